// qel config: the configuration file's path, editing and defaults, the themes, and the judgement key kept in the
// credential store.

#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "base/ctx.h"
#include "base/process.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cli/cli.h"
#include "config/config.h"
#include "keyring/keyring.h"
#include "wek/key.h"
#include "wek/wek.h"
#include "ui/widgets/theme/palette.h"

namespace qel::cli {
namespace {

// Serves the config command and the key lookup behind it. runConfig loads the settings, then acts
// on at most one word; with no word it shows the settings and where the key comes from. The key
// helpers reach the credential store through storeOf, whose null means that the setting is off or
// that env holds no store; setKey and deleteKey turn that null into an error. Failures travel back
// as Result or Status.
constexpr std::string_view kConfigUsage = "usage: qel config [path|edit|default|themes|set-key|delete-key]";

// Text of nothing but whitespace comes back empty, so callers can treat a blank key as no key.
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  // For " ab \n", b is 1 and e is 2, so the length is 2 - 1 + 1 = 2 and "ab" remains.
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

Result<config::Config> loadConfig(const config::FlagValues& flags, const Env& env) {
  auto path = config::DefaultPath();
  if (!path) return FailWrap(path.error(), "finding the config directory: ");
  return config::Load(*path, env.getenv, flags);
}

keyring::Store* storeOf(const config::Config& cfg, const Env& env) {
  // The pointer is borrowed: env keeps ownership and must outlive its use.
  return cfg.Bool("wek-credential-store") ? env.keys.get() : nullptr;
}

Result<std::shared_ptr<wek::Client>> wekClient(const Ctx& ctx, const config::Config& cfg, const Env& env) {
  wek::KeySources src;
  src.Getenv = env.getenv;
  src.Keys = storeOf(cfg, env);
  src.Command = cfg.String("wek-api-key-command");
  auto found = wek::ResolveKey(ctx, src);
  if (!found) return FailWrap(std::move(found.error()), "WEK API key: ");
  // A lookup can succeed and still find no key; that is told apart from a failed lookup, which
  // returned above with its own cause.
  if (found->Key.empty()) return Fail("--wek needs an API key: run qel config set-key, or set VORN_API_KEY");
  wekSettings w = wekConfig(cfg, found->Key);
  return wek::NewClient(w.key, w.baseURL, w.model);
}

// Why storeOf gave none: the setting is off, or it is on and this machine has no store to use.
std::string noStore(const config::Config& cfg) {
  if (!cfg.Bool("wek-credential-store")) return "wek-credential-store is off in the config";
  return "no credential store is available here (it needs a desktop session's Secret Service)";
}

// Names the first source that has a key, in the order environment, store, command. The key itself
// is never part of the answer.
std::string keyStatus(const config::Config& cfg, const Env& env) {
  if (!trim(env.getenv("VORN_API_KEY")).empty()) return "from $VORN_API_KEY";
  if (keyring::Store* store = storeOf(cfg, env)) {
    auto key = store->Get(Ctx::Background().WithTimeout(std::chrono::seconds(10)));
    if (key) return "stored in the " + store->Name();
    // Not found falls through to the next source. Any other error is reported here, so an
    // unreadable store isn't shown as "not set".
    if (!Is(key.error(), keyring::ErrNotFound)) {
      return "the " + store->Name() + " couldn't be read: " + key.error().Message();
    }
  }
  if (!cfg.String("wek-api-key-command").empty()) return "from wek-api-key-command (not run here)";
  // With a store present, this point is reached only after it answered not found and no command is
  // configured.
  if (storeOf(cfg, env)) return "not set; run qel config set-key";
  return "not set; " + noStore(cfg) + ": use wek-api-key-command or VORN_API_KEY";
}

// Reads character by character, so that it stops at the newline and can refuse an overlong line
// before storing more of it.
Result<std::string> firstLine(std::istream& in) {
  constexpr std::size_t kMax = 64 * 1024;
  std::string line;
  char c;
  while (in.get(c)) {
    if (c == '\n') break;
    // The newline is tested first: 65536 characters and a newline pass, while a 65537th character
    // fails.
    if (line.size() >= kMax) return Fail("reading standard input: line too long");
    line += c;
  }
  // Input that ends without a newline is a normal end and keeps what was read; only a broken
  // stream is an error.
  if (in.bad()) return Fail("reading standard input: read failed");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Status editConfig(const std::string& path, const Env& env) {
  // The file has to exist before the editor is started on it.
  QEL_TRY(config::EnsureFile(path));
  auto cmd = config::Editor(path, env.getenv);
  QEL_TRY(cmd);
  ProcessOptions o;
  o.inheritStdio = env.editorIO;
  auto r = RunProcess(cmd->Program, cmd->Args, o);
  QEL_TRY(r);
  // RunProcess succeeding means only that the editor ran; its own failure shows in the exit code.
  if (r->exitCode != 0) return Fail("{}: exit status {}", cmd->Program, r->exitCode);
  return {};
}

// The key is read whole and checked before the store is touched, so a failed read changes nothing; it is never
// written to any output or message.
Status setKey(const config::Config& cfg, const Env& env) {
  keyring::Store* store = storeOf(cfg, env);
  if (store == nullptr) return Fail("{}; use wek-api-key-command or VORN_API_KEY instead", noStore(cfg));
  // The prompt needs both a terminal and a readKey function; otherwise the key is the first line
  // of standard input, as when it is piped in.
  auto raw = env.isTTY && env.readKey ? env.readKey("Vorn API key (not shown): ") : firstLine(*env.stdin_);
  QEL_TRY(raw);
  std::string key = trim(*raw);
  if (key.empty()) return Fail("no key given; nothing changed");
  QEL_TRY(store->Set(Ctx::Background().WithTimeout(std::chrono::seconds(30)), key));
  *env.stdout_ << fmt::format("Saved the WEK API key in the {}.\n", store->Name());
  // The variable is checked after the save, since it doesn't stop the key from being stored; the
  // user is told which one counts.
  if (!trim(env.getenv("VORN_API_KEY")).empty()) {
    *env.stdout_ << fmt::format("${} is set too, and wins while it is.\n", "VORN_API_KEY");
  }
  return {};
}

Status deleteKey(const config::Config& cfg, const Env& env) {
  keyring::Store* store = storeOf(cfg, env);
  if (store == nullptr) return Fail("{}", noStore(cfg));
  auto st = store->Delete(Ctx::Background().WithTimeout(std::chrono::seconds(30)));
  if (!st) {
    // Deleting a key that isn't there counts as success, so the command can be repeated; other
    // errors are passed on.
    if (!Is(st.error(), keyring::ErrNotFound)) return st;
    *env.stdout_ << fmt::format("No WEK API key in the {}.\n", store->Name());
    return {};
  }
  *env.stdout_ << fmt::format("Deleted the WEK API key from the {}.\n", store->Name());
  return {};
}

void listThemes(const config::Config& cfg, const Env& env) {
  config::ThemeChoice chosen = cfg.Theme();
  std::string folder = config::ThemesDir();
  for (const ui::theme::Entry& t : ui::theme::List(folder)) {
    // Light and dark choices are compared separately and without regard to case, so two different
    // choices can star two lines.
    bool marked = unicode::EqualFold(t.Name, chosen.Light) || unicode::EqualFold(t.Name, chosen.Dark);
    std::string about;
    if (t.Name == "terminal") {
      about = "the terminal's own colors";
    } else if (t.Name == "high-contrast") {
      about = "high contrast, dark or light by the terminal";
    } else {
      about = t.Dark ? "dark" : "light";
      // The folder is shown for the user's own themes only, to tell them from the built-in ones.
      if (t.User) about += ", " + folder;
    }
    *env.stdout_ << fmt::format("{} {:<36} {}\n", marked ? "*" : " ", t.Name, about);
  }
}

Status runConfig(std::span<const std::string> args, const Env& env) {
  // Help is answered before the configuration is loaded, so it works even when loading would fail.
  // It must be the sole argument: "--help path" is two and gets the usage error.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    *env.stdout_ << kConfigUsage << "\n";
    return flushed(env);
  }
  if (args.size() > 1) return Fail("{}", usageText());
  auto cfg = loadConfig({}, env);
  QEL_TRY(cfg);
  std::ostream& out = *env.stdout_;
  std::string word = args.empty() ? "" : args[0];
  if (word.empty()) {
    // Control characters in configured values are escaped, so that they show as text instead of
    // acting on the terminal.
    out << EscapeControls(cfg->Show()) << fmt::format("\n# WEK API key: {}\n", keyStatus(*cfg, env));
  } else if (word == "path") {
    out << EscapeControls(cfg->Path) << "\n";
  } else if (word == "edit") {
    QEL_TRY(editConfig(cfg->Path, env));
  } else if (word == "default") {
    out << config::DefaultFile();
  } else if (word == "themes") {
    listThemes(*cfg, env);
  } else if (word == "set-key") {
    QEL_TRY(setKey(*cfg, env));
  } else if (word == "delete-key") {
    QEL_TRY(deleteKey(*cfg, env));
  } else {
    return Fail("{}", usageText());
  }
  // Flushing last lets an output error reach the command's status.
  return flushed(env);
}

}  // namespace qel::cli
