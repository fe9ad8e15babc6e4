// Texts made from the registry and a loaded configuration, the global flags, and edits of the file.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/file.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "config/config.h"
#include "config/config_internal.h"

namespace qel::config {

namespace fs = std::filesystem;

Result<ParsedFlags> ParseFlags(std::span<const std::string> args) {
  ParsedFlags out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::size_t eq = a.find('=');
    std::string_view head = std::string_view(a).substr(0, eq);
    const Option* flag = nullptr;
    if (head.starts_with("--")) {
      for (const Option& o : Registry()) {
        if (!o.Flag.empty() && o.Flag == head) flag = &o;
      }
    }
    if (flag == nullptr) {
      out.Rest.push_back(a);
      continue;
    }
    if (eq != std::string::npos) {
      out.Values[flag->Name] = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      out.Values[flag->Name] = args[++i];
    } else {
      return Fail("{} needs a value", a);
    }
  }
  return out;
}

std::string FlagUsage() {
  std::string out;
  for (const Option& o : Registry()) {
    if (o.Flag.empty()) continue;
    if (!out.empty()) out += ' ';
    out += fmt::format("[{} {}]", o.Flag, o.Flag.substr(2));
  }
  return out;
}

std::string Config::Show() const {
  std::string out = "# " + Path + "\n";
  for (const std::string& group : Groups()) {
    out += "\n# " + group + "\n";
    for (const Option& o : Registry()) {
      if (o.Group != group) continue;
      std::vector<Value> values = o.Repeat ? List(o.Name) : std::vector<Value>{};
      if (values.empty()) values.push_back(Get(o.Name));
      for (const Value& v : values) {
        std::string shown = (o.Redact != nullptr && !v.Raw.empty()) ? o.Redact(v.Raw) : v.Raw;
        std::size_t used = o.Name.size() + shown.size();
        std::size_t pad = used < 36 ? 37 - used : 1;
        out += o.Name + " = " + shown + std::string(pad, ' ') + "# " + v.Src.String() + "\n";
      }
    }
  }
  for (const Warning& w : Warnings) out += "\n# warning: " + w.String();
  if (!Warnings.empty()) out += "\n";
  return out;
}

std::string DefaultFile() {
  std::string out =
      "# qel configuration. Lines are key = value; # starts a comment.\n"
      "# Flags and environment variables override this file.\n"
      "# See `qel config` for the values in effect and docs/reference/config.md for more.\n";
  for (const std::string& group : Groups()) {
    out += "\n# ---- " + group + " ----\n";
    for (const Option& o : Registry()) {
      if (o.Group != group) continue;
      std::string desc = o.Desc;
      std::erase(desc, '`');
      out += "\n";
      for (const std::string& line : detail::wrap(desc, 74)) out += "# " + line + "\n";
      out += "# " + o.Name + " = " + o.Default + "\n";
    }
  }
  return out;
}

namespace {

std::string sysError(std::string_view op, const std::string& path, int err) {
  std::string t = std::strerror(err);
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return fmt::format("{} {}: {}", op, path, t);
}

// True when the value cannot be written as it is: a line end or another control character would break the
// one-line form (a value could add a line of its own, such as another key), and surrounding blanks or enclosing
// double quotes would not read back as the same text.
bool needsQuoting(std::string_view name, std::string_view v) {
  for (std::size_t i = 0; i < v.size();) {
    utf8::Decoded d = utf8::Decode(v, i);
    if (d.rune < 0x20 || d.rune == 0x7f || (d.rune >= 0x80 && d.rune < 0xa0) || d.rune == 0x2028 || d.rune == 0x2029) {
      return true;
    }
    i += d.size;
  }
  auto back = detail::splitLine(std::string(name) + " = " + std::string(v));
  return !back || back->Value != v;
}

Status makeParent(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return Ok();
  return MakeDirs(parent.string(), 0700);
}

// An exclusive flock on the lock file beside the settings for as long as it lives. Every program that reads the
// file to write it back takes it first, so two screens keeping a choice at the same instant each read the other's
// line before writing its own. The lock file stays (removing it would let a late comer lock a fresh one while the
// first still holds the old). A folder that can't hold it (read-only) gets no lock: the write that follows
// then fails with the file system's own error, as it always did.
class settingsLock {
 public:
  explicit settingsLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  settingsLock(const settingsLock&) = delete;
  settingsLock& operator=(const settingsLock&) = delete;
  ~settingsLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace

Status SetInFile(const std::string& path, std::string_view name, std::string_view value) {
  if (detail::byName(name) == nullptr) return Fail("no option {}", name);
  // The folder first, so that the lock has a place on a fresh computer; a folder that can't be made is reported
  // after the read, whose error says more where a file stands in the folder's place.
  Status parent = makeParent(path);
  std::optional<settingsLock> lock;
  if (parent) lock.emplace(path);
  std::string text;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      if (errno != ENOENT) return Fail("{}", sysError("open", path, errno));
    } else {
      char buf[65536];
      std::size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      bool failed = std::ferror(f) != 0;
      int err = errno;
      std::fclose(f);
      if (failed) return Fail("{}", sysError("read", path, err));
    }
  }
  std::vector<std::string> lines;
  if (!text.empty()) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::size_t pos = 0;
    while (true) {
      std::size_t nl = text.find('\n', pos);
      lines.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  // Quoted values are unquoted by the reader, so the file gives back exactly the text given here.
  std::string shown = needsQuoting(name, value) ? QuoteWhole(value) : std::string(value);
  std::string line = std::string(name) + " = " + shown;
  bool replaced = false;
  for (std::size_t i = lines.size(); i-- > 0;) {
    std::string_view l = lines[i];
    if (l.ends_with('\r')) l.remove_suffix(1);
    auto kv = detail::splitLine(l);
    if (kv && kv->Ok && kv->Key == name) {
      lines[i] = line;
      replaced = true;
      break;
    }
  }
  if (!replaced) lines.push_back(line);
  std::string data;
  for (const std::string& l : lines) data += l + "\n";
  QEL_TRY(parent);
  return WriteFileAtomic(path, data, 0600);
}

Status EnsureFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return Ok();
  if (errno != ENOENT) return Fail("{}", sysError("stat", path, errno));
  QEL_TRY(makeParent(path));
  // Looked at again under the lock: a setting kept meanwhile by another program made the file, which must stay.
  settingsLock lock(path);
  if (::lstat(path.c_str(), &st) == 0) return Ok();
  if (errno != ENOENT) return Fail("{}", sysError("stat", path, errno));
  return WriteFileAtomic(path, DefaultFile(), 0600);
}

Result<Command> Editor(const std::string& path, const Getenv& env) {
  std::string text = env ? env("VISUAL") : std::string();
  if (text.empty() && env) text = env("EDITOR");
  if (text.empty()) {
#if defined(_WIN32)
    text = "notepad";
#else
    text = "vi";
#endif
  }
  auto words = SplitCommand(text);
  if (!words) return std::unexpected(words.error());
  Command c;
  c.Program = (*words)[0];
  c.Args.assign(words->begin() + 1, words->end());
  c.Args.push_back(path);
  return c;
}

std::string Tilde(const std::string& path) {
  std::string home = detail::homeDir();
  if (home.empty()) return path;
  fs::path p = fs::path(path).lexically_normal(), h = fs::path(home).lexically_normal();
  if (p.is_absolute() != h.is_absolute()) return path;
  std::string rel = p.lexically_relative(h).string();
  if (rel.empty() || rel == "." || rel.starts_with("..")) return path;
  while (rel.size() > 1 && rel.back() == '/') rel.pop_back();
  return "~/" + rel;
}

}  // namespace qel::config
