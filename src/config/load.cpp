// Building the layered configuration and reading it back.

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/quote.h"
#include "base/utf8.h"
#include "config/config.h"
#include "config/config_internal.h"

namespace qel::config {

namespace fs = std::filesystem;

namespace detail {

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

std::string expandPath(std::string_view path, std::string_view base) {
  std::string p(path);
  if (p == "~" || p.starts_with("~/") || p.starts_with("~\\")) {
    if (std::string home = homeDir(); !home.empty()) p = home + p.substr(1);
  }
  if (!base.empty() && !fs::path(p).is_absolute()) p = (fs::path(base) / p).string();
  return p;
}

}  // namespace detail

namespace {

// The path made absolute and cleaned lexically; unchanged when that fails.
std::string absolute(std::string_view path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return std::string(path);
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string errnoText(int err) {
  // strerror's texts in lower case read as the rest of our messages.
  std::string t = std::strerror(err);
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

constexpr std::size_t kMaxLine = 65536;
// How much of a line that is not a setting a warning shows: enough to recognise a typo, too little to pass on a
// file that was never a configuration (a password hash, a private key) to whoever reads the warnings.
constexpr std::size_t kShownBad = 24;

std::string shownBad(std::string_view text) {
  std::string_view cut = utf8::Prefix(text, kShownBad);
  return cut.size() < text.size() ? Quote(cut) + "…" : Quote(text);
}

}  // namespace

// The file layer: one reading of the top-level file and its includes.
class Loader {
 public:
  explicit Loader(Config& c) : c_(c) {}

  void readFile(std::string_view path, bool optional) {
    std::string abs = absolute(path);
    if (reading_.contains(abs)) {
      warn({}, "config-file " + abs + " includes itself; skipped");
      return;
    }
    std::FILE* f = std::fopen(abs.c_str(), "rb");
    if (f == nullptr) {
      int err = errno;
      if (err == ENOENT) {
        if (!optional && !reading_.empty()) warn({}, "config-file " + abs + " doesn't exist");
      } else {
        warn({}, fmt::format("open {}: {}", abs, errnoText(err)));
      }
      return;
    }
    reading_.insert(abs);
    std::vector<std::pair<std::string, bool>> includes = parse(f, abs);
    for (const auto& [inc, opt] : includes) readFile(inc, opt);
    reading_.erase(abs);
    std::fclose(f);
  }

 private:
  void warn(Source src, std::string msg) { c_.Warnings.push_back(Warning{std::move(src), std::move(msg)}); }

  std::vector<std::pair<std::string, bool>> parse(std::FILE* f, const std::string& abs) {
    std::vector<std::pair<std::string, bool>> includes;
    const std::string dir = fs::path(abs).parent_path().string();
    std::string line;
    int number = 0;
    bool more = true;
    // Past the first line that is not a setting, the others are only counted.
    int bad = 0;
    Source laterBad;
    auto done = [&] {
      if (bad > 1) {
        warn(laterBad, fmt::format("{} more {}; not shown", bad - 1,
                                   bad == 2 ? "line is not a setting" : "lines are not settings"));
      }
      return includes;
    };
    while (more) {
      line.clear();
      int ch = 0;
      while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
        line.push_back(static_cast<char>(ch));
        // A line longer than the reader's buffer ends the file's reading; the lines before it stand.
        if (line.size() >= kMaxLine) return done();
      }
      if (ch == EOF) {
        if (std::ferror(f)) {
          warn({}, fmt::format("read {}: {}", abs, errnoText(errno)));
          return done();
        }
        more = false;
        if (line.empty()) break;
      }
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto kv = detail::splitLine(line);
      if (!kv) continue;
      Source src{FromFile, abs, number};
      const Option* opt = kv->Ok ? detail::byName(kv->Key) : nullptr;
      if (opt == nullptr) {
        if (++bad > 1) {
          if (bad == 2) laterBad = src;
        } else if (!kv->Ok) {
          warn(src, "expected key = value, got " + shownBad(detail::trimSpace(line)));
        } else {
          warn(src, "unknown key " + shownBad(kv->Key));
        }
        continue;
      }
      if (opt->Name == "config-file" && !kv->Value.empty()) {
        std::string_view v = kv->Value;
        bool optional = v.starts_with('?');
        if (optional) v.remove_prefix(1);
        includes.emplace_back(detail::expandPath(v, dir), optional);
      }
      c_.set(*opt, kv->Value, src);
    }
    return done();
  }

  Config& c_;
  std::set<std::string, std::less<>> reading_;
};

void Config::set(const Option& opt, std::string_view value, const Source& src) {
  if (auto ok = opt.validate(value); !ok) {
    Warnings.push_back(Warning{src, opt.Name + ": " + ok.error().Message()});
    return;
  }
  auto& list = vals[opt.Name];
  if (value.empty()) {
    vals.erase(opt.Name);
  } else if (opt.Repeat && src.Kind == FromFile) {
    list.push_back(Value{std::string(value), src});
  } else {
    list.assign(1, Value{std::string(value), src});
  }
}

Config Load(std::string_view path, const Getenv& env, const FlagValues& flags) {
  Config c;
  c.Path = std::string(path);
  if (!path.empty()) Loader(c).readFile(path, false);
  if (env) {
    for (const Option& opt : Registry()) {
      for (const std::string& var : opt.Env) {
        std::string v(detail::trimSpace(env(var)));
        if (v.empty()) continue;
        c.set(opt, v, Source{FromEnv, var, 0});
        break;
      }
      if (!c.List(opt.Name).empty() || opt.Adopt == nullptr) continue;
      for (const std::string& var : opt.Fallback) {
        std::string v = opt.Adopt(detail::trimSpace(env(var)));
        if (v.empty()) continue;
        c.set(opt, v, Source{FromEnv, var, 0});
        break;
      }
    }
  }
  for (const auto& [name, value] : flags) {
    const Option* opt = detail::byName(name);
    if (opt == nullptr) continue;
    c.set(*opt, value, Source{FromFlag, opt->Flag, 0});
  }
  return c;
}

Status Config::Override(std::string_view name, std::string_view value, std::string_view source) {
  const Option& opt = detail::mustFind(name);
  QEL_TRY(opt.validate(value));
  if (value.empty()) {
    vals.erase(opt.Name);
  } else {
    vals[opt.Name].assign(1, Value{std::string(value), Source{FromFlag, std::string(source), 0}});
  }
  return Ok();
}

Value Config::Get(std::string_view name) const {
  const Option& opt = detail::mustFind(name);
  if (auto it = vals.find(name); it != vals.end() && !it->second.empty()) return it->second.back();
  return Value{opt.Default, Source{}};
}

std::string Config::String(std::string_view name) const {
  const Option& opt = detail::mustFind(name);
  std::string raw = Get(name).Raw;
  if (opt.Kind == KindPath && !raw.empty()) return detail::expandPath(raw, "");
  return raw;
}

bool Config::Bool(std::string_view name) const { return detail::parseBool(Get(name).Raw).value_or(false); }

std::int64_t Config::Int(std::string_view name) const { return detail::parseInt(Get(name).Raw).value_or(0); }

std::chrono::nanoseconds Config::Duration(std::string_view name) const {
  return detail::parseDuration(Get(name).Raw).value_or(std::chrono::nanoseconds(0));
}

std::vector<Value> Config::List(std::string_view name) const {
  detail::mustFind(name);
  if (auto it = vals.find(name); it != vals.end()) return it->second;
  return {};
}

ThemeChoice Config::Theme() const {
  // Stored values passed the theme check, so the parse fails only if the default itself were bad.
  return ParseThemeChoice(Get("theme").Raw).value_or(ThemeChoice{"terminal", "terminal"});
}

// --- Sources and warnings ---

std::string Source::String() const {
  switch (Kind) {
    case FromFile:
      return fmt::format("{}:{}", Name, Line);
    case FromEnv:
      return "$" + Name;
    case FromFlag:
      return Name;
    case FromDefault:
      break;
  }
  return "default";
}

std::string Warning::String() const {
  if (Src.Kind == FromDefault) return Msg;
  return Src.String() + ": " + Msg;
}

std::string Warning::Short() const {
  if (Src.Kind != FromFile) return String();
  Source s = Src;
  if (auto dir = Dir()) {
    std::string rel = fs::path(Src.Name).lexically_relative(fs::path(*dir)).string();
    if (!rel.empty() && !rel.starts_with("..")) s.Name = rel;
  }
  return s.String() + ": " + Msg;
}

// --- Folders ---

Result<std::string> Dir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && fs::path(x).is_absolute()) {
    return (fs::path(x) / "qel").string();
  }
  std::string home = detail::homeDir();
  if (home.empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
#if defined(__APPLE__)
  return (fs::path(home) / "Library" / "Application Support" / "qel").string();
#else
  return (fs::path(home) / ".config" / "qel").string();
#endif
}

Result<std::string> DefaultPath() {
  auto d = Dir();
  if (!d) return d;
  return (fs::path(*d) / "config").string();
}

std::string ThemesDir() {
  auto d = Dir();
  if (!d) return {};
  return (fs::path(*d) / "themes").string();
}

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) { return detail::parseDuration(s); }

}  // namespace qel::config
