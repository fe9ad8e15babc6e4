// qel agent (the skill file and the MCP client entries) and qel nu --module / --install-module.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/process.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/unicode.h"
#include "cli/agent_internal.h"
#include "cli/cli.h"

namespace fs = std::filesystem;

namespace qel::cli {
namespace {

using Json = nlohmann::json;

// Adds a qel entry to the configuration of an MCP host, and installs or prints the skill text and
// the nu module. runAgent and runNuModule check the words and pick a path; installMCP builds the
// command line and writeEntry reads the host's file, has it edited in memory and writes the
// result. The editing functions take and return text without touching the disk: JSON is cut into
// members whose values keep their bytes, TOML into lines. An edit that would change nothing is
// reported as up to date, and no file is then written.
constexpr std::string_view kAgentUsage =
    "usage: qel agent --skill | --install-skill [--force] [dir] | --install-mcp claude-code|claude-desktop|codex "
    "[--root dir]... [--print]";

// --- Raw JSON objects: members whose values keep their bytes -------------------------------------------------------

struct member {
  // rawKey is the key as written, quotes and escapes included, for writing back; key is the
  // decoded name, for comparing and sorting; raw is the value's text.
  std::string rawKey, key, raw;
};

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}
// Takes the index of the opening quote and returns the one after the closing quote. The character
// after a backslash is stepped over, so \" doesn't end the string; without a closing quote the
// result is the text's length.
std::size_t skipString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}
// The end of the value that starts at i; the text is known to be valid JSON.
std::size_t skipValue(std::string_view s, std::size_t i) {
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      // Strings are skipped whole, so a brace or bracket inside one doesn't change the depth.
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  // Numbers, true, false and null have no end mark of their own: they run up to a comma, a closing
  // bracket or white space.
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\n' && s[i] != '\t' &&
         s[i] != '\r') {
    ++i;
  }
  return i;
}

// Parses the text once to check it, then walks the same bytes to cut them up, as the parsed form
// no longer has the original spacing. For {"a": 1} the key ends at 4, the value starts at 6 and
// ends at 7, and raw is "1". A key that occurs twice gives two members.
Result<std::vector<member>> splitObject(std::string_view text) {
  // A byte-order mark is no part of JSON; the rewritten file goes without it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The scan below has no error handling of its own and relies on this check: it steps over the
  // brace and the colon without looking at them.
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return Fail("it doesn't parse");
  if (!parsed.is_object()) return Fail("it is a JSON {}, not an object", parsed.type_name());
  std::vector<member> out;
  std::size_t i = skipSpace(text, 0) + 1;
  for (;;) {
    i = skipSpace(text, i);
    if (i >= text.size() || text[i] == '}') break;
    if (text[i] == ',') {
      ++i;
      continue;
    }
    std::size_t keyEnd = skipString(text, i);
    member m;
    m.rawKey = std::string(text.substr(i, keyEnd - i));
    m.key = Json::parse(m.rawKey).get<std::string>();
    i = skipSpace(text, keyEnd) + 1;  // past ':'
    i = skipSpace(text, i);
    std::size_t end = skipValue(text, i);
    m.raw = std::string(text.substr(i, end - i));
    out.push_back(std::move(m));
    i = end;
  }
  return out;
}

// The object's members one a line, indented to depth, sorted by name; each value as its bytes.
std::string joinObject(std::vector<member> ms, int depth) {
  if (ms.empty()) return "{}";
  // The stable sort leaves members with the same name in the order they had, so which of them
  // comes last doesn't change.
  std::stable_sort(ms.begin(), ms.end(), [](const member& a, const member& b) { return a.key < b.key; });
  // depth is that of the object itself: members get one step more, the closing brace sits at
  // depth, and the opening brace gets no padding because it follows a key or starts the file.
  std::string pad(std::size_t(depth + 1) * 2, ' ');
  std::string out = "{\n";
  for (std::size_t i = 0; i < ms.size(); ++i) {
    out += pad + ms[i].rawKey + ": " + ms[i].raw;
    out += i + 1 < ms.size() ? ",\n" : "\n";
  }
  out += std::string(std::size_t(depth) * 2, ' ') + "}";
  return out;
}

// A dumped value indented to sit at depth.
std::string indented(const Json& v, int depth) {
  std::string d = v.dump(2);
  std::string pad(std::size_t(depth) * 2, ' ');
  std::string out;
  // Line breaks inside JSON strings are dumped as \n escapes, so a real one here comes from the
  // layout and can be padded without changing a value.
  for (char c : d) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

// The typed form also names the stdio transport and an empty env; kHosts says which host gets it.
Json jsonServer(bool typed, const std::string& command, const std::vector<std::string>& args) {
  Json j = {{"command", command}, {"args", args}};
  if (typed) {
    j["type"] = "stdio";
    j["env"] = Json::object();
  }
  return j;
}

// Compares values, not text: spacing and the order of object members make no difference, the order
// of an array does. Text that doesn't parse equals nothing.
bool sameJSON(std::string_view a, std::string_view b) {
  Json x = Json::parse(a, nullptr, false), y = Json::parse(b, nullptr, false);
  return !x.is_discarded() && !y.is_discarded() && x == y;
}

bool blank(std::string_view s) { return skipSpace(s, 0) == s.size(); }

// --- TOML lines ----------------------------------------------------------------------------------------------------

struct line {
  // Both are views into the text given to linesOf, so that text must stay alive and unchanged
  // while the lines are in use.
  std::string_view text;  // with its line end
  std::string_view bare;  // without its line end, or a carriage return before it
};

// Joining the text fields gives back the input byte for byte: "a\r\nb" becomes a line with text
// "a\r\n" and bare "a", then one with "b" for both. A last line without a line end counts; empty
// input gives no lines.
std::vector<line> linesOf(std::string_view s) {
  std::vector<line> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto nl = s.find('\n', i);
    std::size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    std::string_view t = s.substr(i, end - i), b = t;
    if (b.ends_with('\n')) b.remove_suffix(1);
    // Files written on Windows end their lines in CR LF: the carriage return is not part of what a line says.
    if (b.ends_with('\r')) b.remove_suffix(1);
    out.push_back({t, b});
    i = end;
  }
  return out;
}

// Matches [mcp_servers.NAME] with a bare or quoted name, spaces around the parts and a comment
// after it. A deeper table such as [mcp_servers.qel.env] doesn't match, since the name must be
// followed by the closing bracket.
const std::regex& headerRe() {
  static const std::regex re(
      R"(^[ \t]*\[[ \t]*mcp_servers[ \t]*\.[ \t]*("[^"]*"|'[^']*'|[A-Za-z0-9_-]+)[ \t]*\][ \t]*(#.*)?$)");
  return re;
}
// The server table's name as the header writes it, or nullopt for another line.
std::optional<std::string> headerName(std::string_view bare) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(bare.begin(), bare.end(), m, headerRe())) return std::nullopt;
  return m[1].str();
}
std::string unquoted(std::string name) {
  while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.erase(0, 1);
  while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.pop_back();
  return name;
}
// The key has to be followed by blanks and an equals sign, so command_timeout = 5 is not taken for
// command.
bool setsKey(std::string_view bare) {
  static const std::regex re(R"(^[ \t]*(command|args)[ \t]*=.*)");
  return std::regex_match(bare.begin(), bare.end(), re);
}
bool startsTable(std::string_view bare) {
  auto i = bare.find_first_not_of(" \t");
  return i != std::string_view::npos && bare[i] == '[';
}
// The index of the line that ends the table whose body starts at line from.
std::size_t tomlTableEnd(const std::vector<line>& ls, std::size_t from) {
  for (std::size_t i = from; i < ls.size(); ++i) {
    if (startsTable(ls[i].bare)) return i;
  }
  return ls.size();
}

// JSON quoting serves for TOML as well: a basic string there uses the same double quotes and the
// same escapes for quotes and backslashes.
std::string tomlString(const std::string& s) { return Json(s).dump(); }

std::string tomlLines(const std::string& command, const std::vector<std::string>& args) {
  std::string a;
  for (const auto& x : args) a += (a.empty() ? "" : ", ") + tomlString(x);
  return "command = " + tomlString(command) + "\nargs = [" + a + "]\n";
}

std::string joinLines(const std::vector<line>& ls, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += ls[i].text;
  return out;
}

// --- Hosts ---------------------------------------------------------------------------------------------------------

Result<std::string> homeDir(const Env& env) {
  // An empty HOME is treated like one that isn't set; otherwise the paths built from it would be
  // relative to the current folder.
  std::string h = env.getenv("HOME");
  if (h.empty()) return Fail("$HOME is not set");
  return h;
}

// word is what the user types and name what messages print. file works out the configuration path
// when asked, so a variable that one host needs can't stop the set-up of another.
struct host {
  std::string_view word, name;
  bool toml, typed;
  Result<std::string> (*file)(const Env&);
};

Result<std::string> claudeConfig(const Env& env) {
  std::string dir = env.getenv("CLAUDE_CONFIG_DIR");
  if (dir.empty()) {
    auto h = homeDir(env);
    QEL_TRY(h);
    dir = *h;
  }
  return (fs::path(dir) / ".claude.json").string();
}
Result<std::string> codexConfig(const Env& env) {
  std::string dir = env.getenv("CODEX_HOME");
  if (dir.empty()) {
    auto h = homeDir(env);
    QEL_TRY(h);
    dir = (fs::path(*h) / ".codex").string();
  }
  return (fs::path(dir) / "config.toml").string();
}
Result<std::string> desktopConfig(const Env& env) {
  std::string dir = env.getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config, as the XDG base directory rules
  // ask.
  if (dir.empty() || !fs::path(dir).is_absolute()) {
    auto h = homeDir(env);
    QEL_TRY(h);
    dir = (fs::path(*h) / ".config").string();
  }
  return (fs::path(dir) / "Claude" / "claude_desktop_config.json").string();
}

constexpr host kHosts[] = {
    {"claude-code", "Claude Code", false, true, claudeConfig},
    {"codex", "Codex", true, false, codexConfig},
    {"claude-desktop", "Claude Desktop", false, false, desktopConfig},
};

std::string localStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Reads, edits in memory, backs up, then writes. An error on the way returns before the host's
// file is replaced, and the messages come after the step they report.
Status writeEntry(const host& h, const std::string& path, const std::string& command,
                  const std::vector<std::string>& args, const Env& env) {
  std::string old;
  bool exists = true;
  if (auto r = ReadFile(path); r) {
    old = std::move(*r);
  } else if (Is(r.error(), "not-exist")) {
    exists = false;
  } else {
    return std::unexpected(r.error());
  }
  auto edit = h.toml ? tomlEntry(old, command, args) : jsonEntry(old, h.typed, command, args);
  if (!edit) return FailWrap(edit.error(), "{}: ", path);
  std::ostream& out = *env.stdout_;
  if (edit->upToDate) {
    out << fmt::format("{} already runs {} mcp: {} is up to date\n", h.name, command, path);
    return flushed(env);
  }
  if (exists) {
    struct stat st {};
    // The permission bits of the existing file carry over to both the backup and the new content;
    // when they can't be read, owner-only 0600 is used.
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    std::string backup = path + ".bak-" + localStamp();
    // The backup has to be written before the file itself: if it fails, the function returns with
    // the original still in place.
    QEL_TRY(WriteFileAtomic(backup, old, mode));
    ::chmod(backup.c_str(), mode);
    out << "Backed up " << path << " to " << backup << "\n";
    QEL_TRY(WriteFileAtomic(WriteTarget(path), edit->content, mode));
  } else {
    QEL_TRY(MakeDirs(fs::path(path).parent_path().string(), 0755));
    // A file made here is readable by its owner alone, whereas folders made for it get the usual
    // 0755.
    QEL_TRY(WriteFileAtomic(path, edit->content, 0600));
  }
  out << fmt::format("Wrote the qel entry to {}: {} {}\n", path, command, joined(args));
  out << fmt::format(
      "Restart {} to start it; it works on the workbooks in the folders it's given, without naming one.\n", h.name);
  for (const auto& name : otherEntries(h.toml, edit->content, command)) {
    out << fmt::format("{} also starts qel as {}; remove that entry if it was for one workbook.\n", path, Quote(name));
  }
  return flushed(env);
}

Status installMCP(std::string_view word, const std::vector<std::string>& roots, bool print, const Env& env) {
  const host* h = nullptr;
  for (const auto& x : kHosts) {
    if (x.word == word) h = &x;
  }
  if (h == nullptr) {
    return std::unexpected(usageError(
        kAgentUsage, fmt::format("--install-mcp takes claude-code, claude-desktop or codex, not {}", Quote(word))));
  }
  std::error_code ec;
  // The entry records the full path of the running program, so the host can start it whatever its
  // own PATH is.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail("finding this program: {}", ec.message());
  std::vector<std::string> args = {"mcp"};
  for (const auto& r : roots) {
    // The host may start the server in another folder, so roots are made absolute now: "w" given
    // in /home/u is stored as /home/u/w. The folder doesn't have to exist.
    fs::path abs = fs::absolute(r, ec);
    if (ec) return Fail("--root {}: {}", r, ec.message());
    args.push_back("--root");
    args.push_back(abs.lexically_normal().string());
  }
  auto path = h->file(env);
  QEL_TRY(path);
  // Printing stops before the host's file is read, so it works whatever state that file is in, or
  // when there is none.
  if (print) {
    std::string shown = h->toml ? tomlShow(exe.string(), args) : jsonShow(h->typed, exe.string(), args);
    *env.stdout_ << fmt::format("{}, in {}:\n\n{}", h->name, *path, shown);
    return flushed(env);
  }
  return writeEntry(*h, *path, exe.string(), args, env);
}

// A name ending in .md, in upper or lower case, is the file itself; another name is a folder that
// gets SKILL.md. So "skills" gives skills/SKILL.md and "a/My.MD" stays as it is, both made
// absolute.
Result<std::string> skillPath(const std::vector<std::string>& pos, const Env& env) {
  if (!pos.empty()) {
    fs::path p = fs::absolute(pos[0]).lexically_normal();
    std::string ext = unicode::AsciiLower(p.extension().string());
    if (ext == ".md") return p.string();
    return (p / "SKILL.md").string();
  }
  auto h = homeDir(env);
  if (!h) {
    return std::unexpected(Error(fmt::format("finding your home directory: {}; name the folder instead: qel agent "
                                             "--install-skill path/to/skills/qel",
                                             h.error().Message()),
                                 "", h.error()));
  }
  return (fs::path(*h) / ".claude" / "skills" / "qel" / "SKILL.md").string();
}

struct modulePlace {
  // use is the line the user is told to add to config.nu: the full path for a place they named, a
  // path below nu's config directory for the default one.
  std::string path, use;
};

Result<modulePlace> modulePath(const std::vector<std::string>& pos) {
  if (!pos.empty()) {
    // A folder, made when missing, unless the name is a module's own (as --install-skill takes a .md file).
    fs::path p = fs::absolute(pos[0]).lexically_normal();
    std::error_code ec;
    // A folder that exists is a folder even when its name ends in .nu, and a trailing separator
    // leaves no file name. The error code overload makes a missing path answer false instead of
    // throwing.
    if (fs::is_directory(p, ec) || !p.has_filename() || unicode::AsciiLower(p.extension().string()) != ".nu")
      p /= "qel.nu";
    std::string file = p.lexically_normal().string();
    return modulePlace{file, fmt::format("use {} *", QuoteWhole(file))};
  }
  // With no place named, nu itself is asked for its config directory, without loading the user's
  // configuration, whose own output could otherwise mix with the answer.
  auto r = RunProcess("nu", {"--no-config-file", "-c", "$nu.default-config-dir"});
  Status failed = Ok();
  if (!r) {
    failed = std::unexpected(r.error());
  } else if (r->exitCode != 0) {
    std::string err(TrimSpace(r->err));
    failed = Fail("nu exited with status {}{}{}", r->exitCode, err.empty() ? "" : ": ", err);
  }
  // Despite its name, failed holds success until a step goes wrong, so !failed is the error case.
  if (!failed) {
    return std::unexpected(Error(fmt::format("asking nu for its config directory: {}; name the file instead: qel nu "
                                             "--install-module path/to/qel.nu",
                                             failed.error().Message()),
                                 "", failed.error()));
  }
  std::string dir(TrimSpace(r->out));
  if (dir.empty()) return Fail("nu named no config directory");
  return modulePlace{(fs::path(dir) / "scripts" / "qel.nu").string(), "use scripts/qel.nu *"};
}

}  // namespace

// --- Entry editing -------------------------------------------------------------------------------------------------

Result<EntryEdit> jsonEntry(std::string_view old, bool typed, const std::string& command,
                            const std::vector<std::string>& args) {
  std::vector<member> top;
  if (!blank(old)) {
    auto t = splitObject(old);
    if (!t) return FailWrap(t.error(), "not JSON qel can add to: ");
    top = std::move(*t);
  }
  Json entry = jsonServer(typed, command, args);
  auto servers = std::find_if(top.begin(), top.end(), [](const member& m) { return m.key == "mcpServers"; });
  std::vector<member> inner;
  // An mcpServers that is present but null, or an array, is refused and not overwritten.
  if (servers != top.end()) {
    auto s = splitObject(servers->raw);
    if (!s) return FailWrap(s.error(), "mcpServers isn't an object: ");
    inner = std::move(*s);
    for (const auto& m : inner) {
      if (m.key == "qel" && sameJSON(m.raw, entry.dump())) return EntryEdit{std::string(old), true};
    }
  } else {
    top.push_back({"\"mcpServers\"", "mcpServers", ""});
    // push_back can move the elements, so the iterator is taken again.
    servers = top.end() - 1;
  }
  std::erase_if(inner, [](const member& m) { return m.key == "qel"; });
  // The depths follow the nesting: qel's value sits two levels down, mcpServers one, the file's
  // object at none.
  inner.push_back({"\"qel\"", "qel", indented(entry, 2)});
  servers->raw = joinObject(std::move(inner), 1);
  return EntryEdit{joinObject(std::move(top), 0) + "\n", false};
}

std::string jsonShow(bool typed, const std::string& command, const std::vector<std::string>& args) {
  return Json{{"mcpServers", {{"qel", jsonServer(typed, command, args)}}}}.dump(2) + "\n";
}

// With a [mcp_servers.qel] table present, its command and args lines are replaced and the other
// lines of the body follow them; otherwise a new table goes at the end of the file. Text outside
// the table is copied as it was.
Result<EntryEdit> tomlEntry(std::string_view oldView, const std::string& command,
                            const std::vector<std::string>& args) {
  std::string old(oldView);
  auto ls = linesOf(old);
  std::optional<std::size_t> header;
  for (std::size_t i = 0; i < ls.size(); ++i) {
    if (auto n = headerName(ls[i].bare); n && unquoted(*n) == "qel") header = i;
  }
  if (header) {
    if (!ls[*header].text.ends_with('\n')) {
      old += "\n";
      // Adding to old may move its buffer, which the views in ls point into, so the lines are cut
      // again.
      ls = linesOf(old);
    }
    std::size_t from = *header + 1, to = tomlTableEnd(ls, from);
    std::string kept;
    for (std::size_t i = from; i < to; ++i) {
      if (!setsKey(ls[i].bare)) {
        kept += ls[i].text;
        continue;
      }
      auto b = ls[i].bare;
      bool isArgs = b.substr(b.find_first_not_of(" \t")).starts_with("args");
      // More opening than closing brackets means the array goes on below. For args = [ followed by
      // "mcp", and ], the count is 1 to 0, and both following lines are dropped with it.
      if (isArgs && std::count(b.begin(), b.end(), '[') > std::count(b.begin(), b.end(), ']')) {
        // The array goes on to the first line that closes it.
        while (i + 1 < to && ls[i + 1].bare.find(']') == std::string_view::npos) ++i;
        if (i + 1 < to) ++i;
      }
    }
    std::string body = tomlLines(command, args) + kept;
    std::string oldBody = joinLines(ls, from, to);
    // This compares text: the same settings in another order or spacing count as a change, and are
    // up to date once rewritten.
    if (body == oldBody) return EntryEdit{std::string(oldView), true};
    return EntryEdit{joinLines(ls, 0, from) + body + joinLines(ls, to, ls.size()), false};
  }
  // TOML doesn't allow a table to be defined twice, so adding [mcp_servers.qel] beside an inline
  // qel would leave a file the host can't load.
  static const std::regex inlineRe(R"(^[ \t]*(qel|"qel"|'qel')[ \t]*=.*)");
  for (const auto& l : ls) {
    if (std::regex_match(l.bare.begin(), l.bare.end(), inlineRe)) {
      return Fail("qel is set inline in [mcp_servers]; replace it with --print's table");
    }
  }
  std::string out = old;
  // Ends an unfinished last line and puts a blank line before the new table; an empty file starts
  // with the header itself.
  if (!out.empty() && !out.ends_with('\n')) out += "\n";
  if (!out.empty()) out += "\n";
  out += tomlShow(command, args);
  return EntryEdit{out, false};
}

std::string tomlShow(const std::string& command, const std::vector<std::string>& args) {
  return "[mcp_servers.qel]\n" + tomlLines(command, args);
}

// Names the servers other than qel that start the same program. In TOML this looks for the quoted
// command anywhere in the table's body; in JSON the command member must equal it.
std::vector<std::string> otherEntries(bool toml, std::string_view content, const std::string& command) {
  std::vector<std::string> out;
  if (toml) {
    auto ls = linesOf(content);
    std::string quoted = tomlString(command);
    for (std::size_t i = 0; i < ls.size(); ++i) {
      auto n = headerName(ls[i].bare);
      if (!n || unquoted(*n) == "qel") continue;
      if (joinLines(ls, i + 1, tomlTableEnd(ls, i + 1)).find(quoted) != std::string::npos) out.push_back(*n);
    }
    return out;
  }
  Json j = Json::parse(content, nullptr, false);
  if (!j.is_object() || !j.contains("mcpServers") || !j["mcpServers"].is_object()) return out;
  for (const auto& [name, e] : j["mcpServers"].items()) {
    if (name != "qel" && e.is_object() && e.contains("command") && e["command"] == command) out.push_back(name);
  }
  return out;
}

// True when the file was written, false when it already held this text. The comparison comes
// first, so force doesn't rewrite an identical file; without force, a file with other content is
// an error and stays untouched.
Result<bool> installText(const std::string& path, std::string_view text, bool force, std::string_view what) {
  auto r = ReadFile(path);
  if (r && *r == text) return false;
  if (r && !force) return Fail("{} exists and isn't this qel's {}; --force replaces it", path, what);
  if (!r && !Is(r.error(), "not-exist")) return std::unexpected(r.error());
  QEL_TRY(MakeDirs(fs::path(path).parent_path().string(), 0755));
  QEL_TRY(WriteFileAtomic(path, text, 0644));
  return true;
}

// --- The subcommands -----------------------------------------------------------------------------------------------

Status runAgent(std::span<const std::string> args, const Env& env) {
  static constexpr std::string_view kValue[] = {"install-mcp", "root"};
  static constexpr std::string_view kBool[] = {"skill", "install-skill", "force", "print", "help"};
  auto a = parseArgs(args, kValue, kBool);
  if (!a) return std::unexpected(usageError(kAgentUsage, a.error().Message()));
  if (a->Has("help")) {
    *env.stdout_ << kAgentUsage << "\n";
    return flushed(env);
  }
  bool skill = a->Has("skill"), install = a->Has("install-skill");
  if (a->Has("install-mcp")) {
    // The forms exclude each other, and --install-mcp takes no plain words: its folders come
    // through --root, which may be repeated.
    if (skill || install || a->Has("force") || !a->pos.empty()) return std::unexpected(usageError(kAgentUsage, ""));
    auto it = a->all.find("root");
    std::vector<std::string> roots = it == a->all.end() ? std::vector<std::string>{} : it->second;
    return installMCP(a->Flag("install-mcp"), roots, a->Has("print"), env);
  }
  if (a->Has("root") || a->Has("print")) {
    return std::unexpected(usageError(kAgentUsage, "--root and --print go with --install-mcp"));
  }
  if (skill && !install && a->pos.empty()) {
    *env.stdout_ << kSkillText;
    return flushed(env);
  }
  if (install && !skill && a->pos.size() <= 1) {
    auto path = skillPath(a->pos, env);
    QEL_TRY(path);
    auto wrote = installText(*path, kSkillText, a->Has("force"), "skill");
    QEL_TRY(wrote);
    *env.stdout_ << (*wrote ? "Wrote " + *path : *path + " is up to date") << "\n"
                 << "Claude Code finds it in the next session; /skills lists it.\n";
    return flushed(env);
  }
  // Reached when no form was named, when --skill and --install-skill come together, or when there
  // are too many words.
  return std::unexpected(usageError(kAgentUsage, ""));
}

// args must hold at least one word, as args[0] is read without a check. A first word other than
// --module is handled as --install-module, and --help anywhere wins over the rest.
Status runNuModule(std::span<const std::string> args, const Env& env) {
  auto usage = [] { return std::unexpected(ExitError(kExitError, usageText())); };
  for (const std::string& w : args) {
    if (w != "--help" && w != "-h") continue;
    *env.stdout_ << nuUsageText() << "\n";
    return flushed(env);
  }
  if (args[0] == "--module") {
    if (args.size() > 1) return usage();
    *env.stdout_ << kModuleText;
    return flushed(env);
  }
  bool force = false;
  std::vector<std::string> pos;
  for (const auto& w : args.subspan(1)) {
    if (w == "--force") {
      force = true;
    } else {
      pos.push_back(w);
    }
  }
  if (pos.size() > 1) return usage();
  auto place = modulePath(pos);
  QEL_TRY(place);
  auto wrote = installText(place->path, kModuleText, force, "module");
  QEL_TRY(wrote);
  *env.stdout_ << (*wrote ? "Wrote " + place->path : place->path + " is up to date") << "\n"
               << "Add this line to config.nu (config nu opens it):\n"
               << place->use << "\n";
  return flushed(env);
}

}  // namespace qel::cli
