// Running nu: the scripts around a cell, the process contract, the limits and the variables handed back.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/numtext.h"
#include "base/process.h"
#include "base/quote.h"
#include "base/text.h"
#include "nuon/nuon.h"
#include "nushell/nushell.h"
#include "nushell/runner_internal.h"
#include "nushell/text_internal.h"

extern char** environ;

namespace qel::nushell {

::qel::Error ErrNotInstalled() {
  return ::qel::Error("nu isn't installed or isn't on your PATH: see docs/nushell/notebooks.md",
                      std::string(kNotInstalled));
}
::qel::Error ErrTooOld() { return ::qel::Error("nu is too old to ask about pipelines", std::string(kTooOld)); }
::qel::Error ErrTooLarge() { return ::qel::Error("the output is too large to keep", std::string(kTooLarge)); }

const RunError* AsRunError(const ::qel::Error& err) { return Detail<RunError>(err); }

namespace {

::qel::Error runFailure(std::string msg, std::string stderrText) {
  std::string text = msg;
  return ::qel::Error(std::move(text), std::string(kFailed)).WithDetail(RunError{std::move(msg), std::move(stderrText)});
}

}  // namespace

std::string RunError::Help() const {
  for (auto line : detail::splitLines(Stderr)) {
    auto t = TrimSpace(line);
    if (t.starts_with("help:")) return std::string(t);
  }
  return {};
}

std::string Message(std::string_view stderrText, const ::qel::Error& failure) {
  static constexpr std::string_view times = "\xC3\x97";  // ×
  auto all = detail::splitLines(stderrText);
  for (auto line : all) {
    auto t = TrimSpace(line);
    if (t.starts_with(times)) return std::string(TrimSpace(t.substr(times.size())));
  }
  // Without colours (NO_COLOR is always set for a run) nu draws its report in plain ASCII: the headline
  // "Error: <code>" and then the message after an "x " where the sign would stand. Only that pair is read so,
  // lest an ordinary line beginning with "x " be taken for the message.
  bool report = false;
  for (auto line : all) {
    auto t = TrimSpace(line);
    if (t.starts_with("Error:")) report = true;
    if (report && t.starts_with("x ")) return std::string(TrimSpace(t.substr(2)));
  }
  for (auto line : all) {
    auto t = TrimSpace(line);
    if (!t.empty()) return std::string(t);
  }
  return failure.Message();
}

namespace detail {

cancelScope::cancelScope(const Ctx& parent, std::chrono::nanoseconds limit, std::optional<::qel::Error> limitCause)
    : parent_(parent), limitCause_(std::move(limitCause)) {
  ctx_ = parent;
  ctx_.stop = src_.get_token();
  if (limit > std::chrono::nanoseconds::zero()) {
    ctx_ = ctx_.WithTimeout(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
    limitAt_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  }
  if (parent.stop.stop_possible()) {
    link_.emplace(parent.stop, std::function<void()>([this] { src_.request_stop(); }));
  }
}

void cancelScope::Cancel(::qel::Error cause) {
  {
    std::lock_guard lk(mu_);
    if (!cause_) cause_ = std::move(cause);
  }
  src_.request_stop();
}

std::optional<::qel::Error> cancelScope::Ended() const {
  {
    std::lock_guard lk(mu_);
    if (cause_) return cause_;
  }
  if (parent_.stop.stop_requested()) return parent_.Err().error();
  auto now = std::chrono::steady_clock::now();
  if (limitAt_ && now >= *limitAt_ && (!parent_.deadline || *limitAt_ <= *parent_.deadline)) {
    return limitCause_ ? *limitCause_ : ::qel::Error(kDeadlineExceeded, kDeadlineExceeded);
  }
  if (parent_.Done()) return parent_.Err().error();
  if (src_.stop_requested()) return ::qel::Error(kCanceled, kCanceled);
  return std::nullopt;
}

std::string stripEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\x1b') {
      out += s[i++];
      continue;
    }
    if (i + 1 >= s.size()) break;
    char k = s[i + 1];
    if (k == '[') {  // CSI: parameters and intermediates up to a final byte @ to ~
      std::size_t j = i + 2;
      while (j < s.size() && !(s[j] >= '@' && s[j] <= '~')) ++j;
      i = j < s.size() ? j + 1 : s.size();
    } else if (k == ']' || k == 'P' || k == '_' || k == '^') {  // strings: up to BEL or ESC backslash
      std::size_t j = i + 2;
      while (j < s.size() && s[j] != '\x07' && !(s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\')) ++j;
      if (j >= s.size()) {
        i = s.size();
      } else {
        i = s[j] == '\x07' ? j + 1 : j + 2;
      }
    } else {
      i += 2;
    }
  }
  return out;
}

bool secretName(std::string_view name) {
  if (name == "OTEL_EXPORTER_OTLP_HEADERS" || name == "SSH_AUTH_SOCK") return true;
  std::string up(name);
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string_view u = up;
  if (u.ends_with("_KEY")) return true;
  // Credentials go by many names (PGPASSWORD, NPM_CONFIG_AUTHTOKEN, AZURE_CLIENT_SECRET_VALUE, CI_JOB_JWT): a name
  // that holds one of these words anywhere is one.
  // AWS_ACCESS_KEY_ID, AUTHORIZATION, GPG_PASSPHRASE, SESSION_COOKIE and SLACK_WEBHOOK_URL (whose URL is its own
  // secret) too, a SIGNING_PRIVATEKEY, a web session's SESSIONID, and NETRC, the file of a user's logins;
  // sshpass's SSHPASS and a PGPASS.
  static constexpr std::string_view kWords[] = {
      "PASSWORD",   "PASSWD",      "SECRET",        "TOKEN",      "CREDENTIAL", "API_KEY", "APIKEY",
      "PRIVATE_KEY", "JWT",        "ACCESS_KEY",    "AUTHORIZATION", "PASSPHRASE", "COOKIE",  "WEBHOOK",
      "PRIVATEKEY", "SESSIONID",   "NETRC",         "SSHPASS",    "PGPASS"};
  for (std::string_view w : kWords) {
    if (u.find(w) != std::string_view::npos) return true;
  }
  // Shorter ones only as a whole word between underscores, so that GIT_AUTHOR_NAME, PASSAGE, the working folder's
  // PWD and PATH stay: MYSQL_PWD, DB_PASS, NPM_CONFIG__AUTH, SENTRY_DSN, a personal access token's GH_PAT or PAT,
  // a web session's SESSION_ID (not a SESSION_IDLE_TIMEOUT).
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at <= u.size();) {
    std::size_t end = std::min(u.find('_', at), u.size());
    words.push_back(u.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == "DSN" || w == "PAT" || (words.size() > 1 && w == "PWD") || (i > 0 && (w == "PASS" || w == "AUTH")))
      return true;
    if (w == "SESSION" && i + 1 < words.size() && words[i + 1] == "ID") return true;
  }
  return false;
}

bool secretValue(std::string_view value) {
  // A URL's password sits between "scheme://user:" and the "@" that ends its user part, before any "/", "?" or "#".
  for (std::size_t at = value.find("://"); at != std::string_view::npos; at = value.find("://", at + 3)) {
    std::string_view rest = value.substr(at + 3);
    std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?# ,;"), rest.size()));
    std::size_t userEnd = authority.rfind('@');
    if (userEnd != std::string_view::npos && authority.substr(0, userEnd).find(':') != std::string_view::npos)
      return true;
  }
  // A connection string's password: "Server=db;User Id=sa;Password=x", libpq's "host=h password=x", a query's
  // "?pwd=x", an Azure storage account's "AccountKey=x", "SharedAccessKey=x" or "SharedAccessSignature=x", and a
  // signed URL's "?sig=x" or "&sig=x", a presigned S3 or Cloud Storage URL's "X-Amz-Signature=x" or
  // "X-Goog-Signature=x", and a query's "token=x", "access_token=x" or "api_key=x". The key counts only where a key
  // starts, so that "NoPassword=1" is not one, nor "?page_token=x" a token.
  std::string low(value);
  for (char& c : low) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct key {
    std::string_view name, starts;  // the characters a key may follow, besides the value's start (none: only those)
    bool first;
  };
  static constexpr key kKeys[] = {{"password", " ;&?,\t", true},        {"pwd", " ;&?,\t", true},
                                  {"passwd", " ;&?,\t", true},          {"accountkey", " ;&?,\t", true},
                                  {"sharedaccesskey", " ;&?,\t", true}, {"sharedaccesssignature", " ;&?,\t", true},
                                  {"sig", "&?", false},
                                  {"x-amz-signature", "&?", false},
                                  {"x-goog-signature", "&?", false},
                                  {"token", "&?", false},
                                  {"access_token", "&?", false},
                                  {"api_key", "&?", false}};
  for (const key& k : kKeys) {
    for (std::size_t at = low.find(k.name); at != std::string::npos; at = low.find(k.name, at + 1)) {
      std::size_t after = at + k.name.size();
      while (after < low.size() && low[after] == ' ') ++after;
      bool starts = at == 0 ? k.first : k.starts.find(low[at - 1]) != std::string_view::npos;
      if (starts && after < low.size() && low[after] == '=') return true;
    }
  }
  return false;
}

std::optional<std::string> decodeBase64(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int pad = 0;
    if (last && s[i + 3] == '=') pad = s[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = 0;
      if (k < 4 - pad) {
        d = val(s[i + static_cast<std::size_t>(k)]);
        if (d < 0) return std::nullopt;
      } else if (s[i + static_cast<std::size_t>(k)] != '=') {
        return std::nullopt;
      }
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out += static_cast<char>((v >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
    // Bits that padding hides must be zero, as a strict decoder demands.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return std::nullopt;
  }
  return out;
}

}  // namespace detail

namespace {

// The first executable file named name in PATH, or empty.
std::string lookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view p = path;
  std::size_t at = 0;
  while (at <= p.size()) {
    auto colon = p.find(':', at);
    auto dir = p.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  return {};
}

// A private folder removed with everything in it when it goes out of scope.
class tempFolder {
 public:
  static Result<tempFolder> Make() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qel-nu-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return Fail("make a folder for nu: {}", std::strerror(errno));
    return tempFolder(std::move(tmpl));
  }
  tempFolder(tempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  tempFolder& operator=(tempFolder&&) = delete;
  ~tempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  explicit tempFolder(std::string p) : path_(std::move(p)) {}
  std::string path_;
};

Status writePrivate(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("write {}: {}", Quote(path), std::strerror(errno));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail("write {}: {}", Quote(path), std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Fail("write {}: {}", Quote(path), std::strerror(errno));
  return Ok();
}

// The program's environment without secrets, then the given entries, each replacing one of the same name.
std::vector<std::string> runEnv(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    auto eq = entry.find('=');
    auto name = entry.substr(0, eq);
    if (detail::secretName(name) || (eq != std::string_view::npos && detail::secretValue(entry.substr(eq + 1))))
      continue;
    bool replaced = false;
    for (const auto& [k, v] : set) replaced = replaced || k == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  return env;
}

constexpr std::int64_t kStderrMax = 65536;

}  // namespace

std::vector<std::string> sortedNames(const std::map<std::string, std::string>& tables) {
  std::vector<std::string> names;
  names.reserve(tables.size());
  for (const auto& [k, v] : tables) names.push_back(k);  // std::map orders keys by bytes already
  return names;
}

namespace {

std::string letLines(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    s += fmt::format("let {} = (open --raw $env.NUQEL_TABLE_{} | from nuon)\n", names[i], i);
  }
  return s;
}

}  // namespace

std::string Script(const std::vector<std::string>& names, const Job& job) {
  std::string s = letLines(names) + "do {\n" + job.Command + "\n} | ";
  if (job.Vars.empty()) return s + "to nuon\n";
  return s + "items {|k, v| $\"($k) ($v | to nuon | encode base64)\" } | str join \"\\n\"\n";
}

std::string StreamScript(const std::vector<std::string>& names, const Job& job) {
  return letLines(names) + "do {\n" + job.Command + "\n} | each {|row| $row | to nuon --raw | print } | ignore\n";
}

Result<std::vector<std::string>> nuArgs(std::string_view script, const std::string& folder, const Job& job) {
  if (!job.IDE.empty()) {
    std::string file = folder + "/cell.nu";
    QEL_TRY(writePrivate(file, script));
    std::vector<std::string> args{"--no-config-file", "--no-std-lib"};
    args.insert(args.end(), job.IDE.begin(), job.IDE.end());
    args.push_back(file);
    return args;
  }
  if (job.Config) return std::vector<std::string>{"-c", std::string(script)};
  return std::vector<std::string>{"--no-config-file", "-c", std::string(script)};
}

std::string Nu::exe() const { return Path.empty() ? lookPath("nu") : Path; }

bool Nu::Found() const {
  std::string e = exe();
  return !e.empty() && ::access(e.c_str(), X_OK) == 0;
}

Status Nu::Run(const Ctx& ctx, const Job& job, std::string_view script, const Writer& out) {
  if (auto st = ctx.Err(); !st) return st;
  std::string exe = this->exe();
  if (exe.empty()) return std::unexpected(ErrNotInstalled());
  auto folder = tempFolder::Make();
  if (!folder) return std::unexpected(folder.error());

  std::vector<std::pair<std::string, std::string>> set{{"NO_COLOR", "1"}};
  auto names = sortedNames(job.Tables);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string file = fmt::format("{}/{}.nuon", folder->path(), i);
    QEL_TRY(writePrivate(file, job.Tables.at(names[i])));
    set.emplace_back(fmt::format("NUQEL_TABLE_{}", i), file);
  }
  auto args = nuArgs(script, folder->path(), job);
  if (!args) return std::unexpected(args.error());

  // A writer that refuses ends the run too, so a table that no longer wants rows does not keep nu running.
  std::stop_source local;
  std::optional<std::stop_callback<std::function<void()>>> link;
  if (ctx.stop.stop_possible()) link.emplace(ctx.stop, std::function<void()>([&local] { local.request_stop(); }));
  std::optional<::qel::Error> writeErr;

  ProcessOptions opts;
  opts.env = runEnv(set);
  opts.stop = local.get_token();
  opts.maxOutput = kStderrMax;
  opts.streamGrace = std::chrono::milliseconds(2000);
  if (ctx.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - std::chrono::steady_clock::now());
    opts.timeout = std::max(left, std::chrono::milliseconds(1));
  }
  opts.onOut = [&](std::string_view chunk) {
    if (writeErr) return;
    if (auto st = out(chunk); !st) {
      writeErr = st.error();
      local.request_stop();
    }
  };
  auto res = RunProcess(exe, *args, opts);
  if (!res) return std::unexpected(runFailure(res.error().Message(), ""));
  bool clean = res->exitCode == 0 && res->signal == 0 && !res->timedOut && !res->stopped;
  if (clean && !writeErr) return Ok();
  if (ctx.Done()) return ctx.Err();
  if (writeErr) return std::unexpected(*writeErr);
  ::qel::Error failure(res->signal != 0 ? fmt::format("signal {}", res->signal)
                                        : fmt::format("exit status {}", res->exitCode));
  std::string kept = detail::stripEscapes(res->err);
  return std::unexpected(runFailure(Message(kept, failure), kept));
}

Status capped::Write(std::string_view chunk) {
  if (max_ <= 0 || static_cast<std::int64_t>(b_.size() + chunk.size()) <= max_) {
    b_.append(chunk);
    return Ok();
  }
  if (!stopped_) {
    stopped_ = true;
    if (stop_) stop_();
  }
  return std::unexpected(ErrTooLarge());
}

namespace {

// A table's name becomes a variable in the script's own text, so only a plain identifier may pass: anything else
// could run code of its own.
Status checkTableNames(const Job& job) {
  for (const auto& [name, value] : job.Tables) {
    bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    if (!ok) return Fail("{} can't be a variable of a nu run", Quote(name));
  }
  return Ok();
}

}  // namespace

Result<std::string> Exec(const Ctx& ctx, Runner& runner, std::chrono::nanoseconds timeout, std::int64_t max,
                         const Job& job) {
  QEL_TRY(checkTableNames(job));
  std::optional<::qel::Error> limitCause;
  if (timeout > std::chrono::nanoseconds::zero()) {
    limitCause = ::qel::Error("stopped after " + numtext::DurationText(timeout));
  }
  detail::cancelScope scope(ctx, timeout, limitCause);
  capped col(max, [&scope] { scope.Cancel(ErrTooLarge()); });
  auto st = runner.Run(scope.ctx(), job, Script(sortedNames(job.Tables), job),
                       [&col](std::string_view c) { return col.Write(c); });
  if (auto why = scope.Ended()) return std::unexpected(*why);
  if (!st) return std::unexpected(st.error());
  return std::string(TrimSpace(col.bytes()));
}

Result<VarsResult> ExecVars(const Ctx& ctx, Runner& runner, std::chrono::nanoseconds timeout, std::int64_t max,
                            const Job& job) {
  auto out = Exec(ctx, runner, timeout, max, job);
  if (!out) return std::unexpected(out.error());
  if (job.Vars.empty()) return VarsResult{std::move(*out), {}};
  auto all = detail::splitLines(*out);
  std::size_t want = job.Vars.size() + 1;
  std::size_t from = all.size() > want ? all.size() - want : 0;
  std::map<std::string, std::string> got;
  for (std::size_t i = from; i < all.size(); ++i) {
    auto line = TrimSpace(all[i]);
    auto sp = line.find(' ');
    auto name = line.substr(0, sp);
    auto text = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    auto bytes = detail::decodeBase64(text);
    if (!bytes) continue;
    bool wanted = name == "__out";
    for (const auto& v : job.Vars) wanted = wanted || v == name;
    if (wanted) got[std::string(name)] = std::move(*bytes);
  }
  auto o = got.find("__out");
  if (o == got.end() || got.size() != want) return Fail("the run didn't hand back its variables");
  VarsResult r;
  r.Output = std::move(o->second);
  got.erase(o);
  r.Vars = std::move(got);
  return r;
}

Status Stream(const Ctx& ctx, Runner& runner, const Writer& out, const Job& job) {
  QEL_TRY(checkTableNames(job));
  auto st = runner.Run(ctx, job, StreamScript(sortedNames(job.Tables), job), out);
  if (ctx.Done()) return ctx.Err();
  return st;
}

Result<std::vector<std::string>> Commands(const Ctx& ctx, Runner& runner, std::chrono::nanoseconds timeout) {
  Job job;
  job.Command = "help commands | get name";
  auto out = Exec(ctx, runner, timeout, 0, job);
  if (!out) return std::unexpected(out.error());
  auto v = nuon::Parse(*out);
  if (!v) return std::unexpected(v.error());
  std::vector<std::string> names;
  if (v->Kind != nuon::KindList) return names;
  for (auto& item : v->List) {
    if (item.Kind == nuon::KindString) names.push_back(std::move(item.Str));
  }
  return names;
}

}  // namespace qel::nushell
