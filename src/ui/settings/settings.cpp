// What the session knows of its settings and how it applies them: the start-up settings, the options that change
// the UI, the reload after the user edits the file, the light or dark theme once the terminal has told its
// background, keeping a picked theme, the API key dialog, and the four settings commands.

#include <fmt/format.h>

#include "base/ctx.h"
#include "keyring/keyring.h"
#include "locale/locale.h"
#include "sheet/store/limits.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/settings/settings.h"
#include "ui/settings/themepick/themepick.h"
#include "wek/wek.h"

namespace qel::ui {
namespace {

// Turns the loaded configuration into session state, and writes the user's choices back. Start-up
// and reload both go through applyConfig, which ends in Model::applyTheme; preview and keep set
// their value first and then call applyTheme too. Slow work, such as storing a key or running the
// editor, happens in commands that touch no Model and answer with a message, which handlePrefs
// turns into changes and a line for the user. Results go to note, warn or fail, depending on how
// they ended.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    // Empty parts leave no doubled separator: {"a", "", "b"} with "; " gives "a; b".
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Every occurrence of the key in the text, as "…".
std::string withoutKey(std::string text, std::string_view key) {
  // An empty key would be found at position 0 each time, and the loop below would never end.
  if (key.empty()) return text;
  for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), "…");
  return text;
}

// The result of storing and checking a key.
struct keySavedMsg {
  // Null whenever err is set; a failed check still carries the client.
  std::shared_ptr<wek::Client> client;
  std::string err;
  std::string check;  // empty when the check passed
};

// The editor the configuration was opened in has exited.
struct configEditedMsg {
  std::string err;
};

// The picker's view of the session.
class themeHost final : public themepick::Host {
 public:
  explicit themeHost(Model& m) : m_(m) {}
  void Close() override {
    closeOverlay(m_, m_.entry, m_.mode_);
    m_.entry.line.Clear();
  }
  std::string Current() const override { return currentTheme(m_.prefs, m_.term); }
  void Keep(std::string_view name) override { keepTheme(m_, name); }
  bool KeyReleases() const override { return m_.term.releases; }
  lineedit::Line& Line() override { return m_.entry.line; }
  void Preview(std::string_view name) override { previewTheme(m_, name); }
  std::pair<int, int> Size() const override { return {m_.width, m_.height}; }
  const theme::Theme& Theme() const override { return m_.th; }
  std::string ThemesDir() const override { return m_.prefs.ThemesDir; }

 private:
  Model& m_;
};

}  // namespace

// The lambda owns its copies of the key and of connect, but keys is a bare pointer, so the store
// must outlive the command. Storing comes before connecting: an error from connect leaves the key
// stored.
tui::Cmd saveKeyCmd(keyring::Store* keys, std::string key,
                    std::function<Result<std::shared_ptr<wek::Client>>(std::string_view)> connect) {
  return [keys, key = std::move(key), connect = std::move(connect)]() -> tui::Msg {
    keySavedMsg out;
    {
      // This context ends with its block, so a slow store takes nothing from the 15 seconds the
      // check gets below.
      Ctx ctx = Ctx::Background().WithTimeout(std::chrono::seconds(30));
      if (Status st = keys->Set(ctx, key); !st) {
        // A store's error text may quote what it was given, so the key is cut out before the text
        // can reach the screen.
        out.err = withoutKey(st.error().Message(), key);
        return out;
      }
    }
    if (!connect) {
      out.err = "WEK isn't available in this session";
      return out;
    }
    auto client = connect(key);
    if (!client) {
      out.err = withoutKey(client.error().Message(), key);
      return out;
    }
    Ctx ctx = Ctx::Background().WithTimeout(std::chrono::seconds(15));
    // Goes into check and not err: the key is stored and the client usable as far as is known, so
    // keySaved still turns the feature on and only warns.
    if (Status st = wek::Check(ctx, **client); !st) out.check = withoutKey(st.error().Message(), key);
    out.client = *client;
    return out;
  };
}

void configure(Model& m) {
  std::vector<std::string> notes = m.prefs.Notes;
  // Among the other start-up notes the theme's problem says what it is about.
  if (std::string problem = applyConfig(m); !problem.empty()) notes.push_back("Theme: " + problem);
  // Assigned even when there is nothing to tell, so an earlier warning is cleared.
  m.warn = joined(notes, "   ");
}

// Every option is set from the configuration anew, so a line taken out of the file falls back to
// its default on reload. The cell limit and the locale are set for the whole process, not for this
// model.
std::string applyConfig(Model& m) {
  const config::Config empty;
  const config::Config& cfg = m.prefs.Config ? *m.prefs.Config : empty;
  m.term.noImages = !cfg.Bool("chart-images");
  m.term.noNotify = !cfg.Bool("notifications");
  bool vimWas = m.prefs.vim;
  m.prefs.vim = cfg.String("keymap") == "vim";
  // Only a change of keymap drops the vim state; a reload that leaves it at vim keeps what was
  // going on.
  if (m.prefs.vim != vimWas) m.vim.reset();
  std::int64_t cells = cfg.Int("max-cells");
  // Zero and below mean the default: 5 gives 5, while 0 and -3 give DefaultMaxCells.
  sheet::SetMaxCells(cells <= 0 ? sheet::DefaultMaxCells : cells);
  // A name that Lookup doesn't know leaves the locale as it was.
  if (const locale::Locale* l = locale::Lookup(cfg.String("locale"))) locale::SetDefaultLocale(l);
  return m.applyTheme();
}

void previewTheme(Model& m, std::string_view name) {
  // Kept in prefs and not just applied, so that a later applyTheme, as after a background report,
  // still shows the previewed theme.
  m.prefs.preview = std::string(name);
  m.applyTheme();
}

void reloadConfig(Model& m) {
  if (!m.prefs.Reload) return;
  if (auto cfg = m.prefs.Reload()) m.prefs.Config = std::move(*cfg);
  std::vector<std::string> problems;
  if (m.prefs.Config)
    for (const config::Warning& w : m.prefs.Config->Warnings) problems.push_back(w.Short());
  if (std::string t = applyConfig(m); !t.empty()) problems.push_back(t);
  if (!problems.empty()) {
    m.warn = "Config reloaded with problems: " + joined(problems, "; ");
    return;
  }
  m.note = "Config reloaded from " + config::Tilde(m.prefs.Config ? m.prefs.Config->Path : "");
}

tui::Cmd editConfig(Model& m) {
  if (!m.prefs.Config || m.prefs.Config->Path.empty()) return {};
  const std::string& path = m.prefs.Config->Path;
  // The file is made first, so the editor opens one that exists; if that fails, no editor is
  // started.
  if (Status st = config::EnsureFile(path); !st) {
    m.fail("Can't create " + path + ": " + st.error().Message());
    return {};
  }
  auto cmd = config::Editor(path, [](std::string_view name) {
    // getenv gives null for an unset variable, which a std::string can't be built from; the lookup
    // answers "" instead.
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v ? v : "");
  });
  if (!cmd) {
    m.fail("Can't start the editor: " + cmd.error().Message());
    return {};
  }
  // The program comes first and its arguments follow: with VISUAL "my-editor --wait" the result is
  // my-editor, --wait and the path.
  std::vector<std::string> argv{cmd->Program};
  argv.insert(argv.end(), cmd->Args.begin(), cmd->Args.end());
  return tui::Exec(std::move(argv), [](Status st) -> tui::Msg {
    return configEditedMsg{st ? std::string() : st.error().Message()};
  });
}

void askKey(Model& m) {
  if (!m.prefs.Keys) return;
  ui::prompt& p = openText(m, m.mode_, m.entry, "Vorn API key:", "", [](Model& m, std::string typed) -> tui::Cmd {
    if (typed.empty()) {
      m.note = "No key entered; nothing changed";
      return {};
    }
    // Shown while the command runs; the keySavedMsg it ends in brings the outcome through
    // handlePrefs.
    m.note = "Saving the key in the " + m.prefs.Keys->Name() + " and checking it…";
    return saveKeyCmd(m.prefs.Keys, std::move(typed), m.prefs.Connect);
  });
  p.indicator = "KEY";
  p.secret = true;
}

void keySaved(Model& m, std::shared_ptr<wek::Client> client, const std::string& err, const std::string& check) {
  if (!err.empty()) {
    m.fail("Couldn't save the API key: " + err);
    return;
  }
  // With a runner already there only its client is replaced, so answers in its cache aren't asked
  // for again.
  if (!m.wek) m.EnableWEK(client, std::make_shared<wek::Cache>());
  else
    setWEKClient(m.wek, std::move(client));
  if (m.sheet) m.sheet->RecalcVolatile();
  std::string store = m.prefs.Keys ? m.prefs.Keys->Name() : "credential store";
  if (!check.empty()) m.warn = "Key saved, but the check failed: " + check;
  else m.note = fmt::format("Key saved and checked; it's in the {} and WEK functions are on", store);
}

bool handlePrefs(Model& m, const tui::Msg& msg, tui::Cmd&) {
  if (auto* k = msg.As<keySavedMsg>()) {
    keySaved(m, k->client, k->err, k->check);
    return true;
  }
  if (auto* e = msg.As<configEditedMsg>()) {
    if (!e->err.empty()) m.fail("The editor failed: " + e->err);
    else reloadConfig(m);
    return true;
  }
  if (auto* ke = msg.As<tui::KeyboardEnhancementsMsg>()) {
    m.term.releases = ke->ReportsEventTypes();
    // The flag is stored for the theme picker, which asks its host whether key releases are
    // reported.
    return false;  // the terminal's own handling sees it too
  }
  if (auto* bg = msg.As<tui::BackgroundColorMsg>()) {
    // Color and darkness are stored before applyTheme, since the theme in force may depend on
    // them.
    m.term.bg = bg->Color;
    m.term.dark = bg->IsDark();
    m.term.backgroundKnown();
    // The report comes unasked, so its problem is shown only when no note or warning would be
    // overwritten.
    if (std::string problem = m.applyTheme(); !problem.empty() && m.note.empty() && m.warn.empty()) m.warn = problem;
    return true;
  }
  return false;
}

void keepTheme(Model& m, std::string_view name) {
  closeOverlay(m, m.entry, m.mode_);
  m.entry.line.Clear();
  // With the preview gone, the applyTheme below shows the configured theme again, which by then is
  // the picked one.
  m.prefs.preview.clear();
  // An empty configuration without a path can hold the pick for this session; the test for an
  // empty path below then ends before any file is written.
  if (!m.prefs.Config) m.prefs.Config = config::Load("", nullptr, {});
  config::Config& cfg = *m.prefs.Config;
  config::ThemeChoice was = cfg.Theme();
  config::ThemeChoice now = was;
  std::string picked(name);
  // Equal halves count as one theme, and both change: "Dracula" becomes "Nord". Otherwise only the
  // half for the present background does: "light:Ayu Light,dark:Dracula" on a dark terminal
  // becomes "light:Ayu Light,dark:Nord".
  if (was.Light == was.Dark) {
    now.Light = now.Dark = picked;
  } else if (!m.term.dark) {
    now.Light = picked;
  } else {
    now.Dark = picked;
  }
  // Read before Override, which puts a new source in its place; the remark about start-up needs
  // the old one.
  config::Source before = cfg.Get("theme").Src;
  std::string value = now.String();
  (void)cfg.Override("theme", value, "File > Settings > Theme");
  // A theme that can't be applied ends here, before the file is touched.
  if (std::string problem = m.applyTheme(); !problem.empty()) {
    m.warn = problem;
    return;
  }
  if (cfg.Path.empty()) {
    m.note = "Theme " + picked + " (not saved: no config file)";
    return;
  }
  if (Status st = config::SetInFile(cfg.Path, "theme", value); !st) {
    m.fail("Couldn't save the theme: " + st.error().Message());
    return;
  }
  m.note = "Theme " + picked + ", saved in " + config::Tilde(cfg.Path);
  // A flag counts only when its name starts with "--". The name given to Override above doesn't,
  // so a second pick in the same session adds no remark.
  bool startup = before.Kind == config::FromEnv || (before.Kind == config::FromFlag && before.Name.starts_with("--"));
  if (startup) m.note += " (" + before.String() + " overrides it at startup)";
}

void themeRelease(const dialogs& d, const tui::KeyReleaseMsg& k) {
  // The cast gives null for another kind of overlay and for none, and the release is then ignored.
  if (auto* picker = dynamic_cast<themepick::Picker*>(d.overlay.get())) picker->Release(k);
}

void registerSettings(registry& t) {
  t.add("settings.theme", "Theme", "Pick a color theme, previewing each as you move; Esc keeps the one you had", 2,
        [](Model& m) -> tui::Cmd {
          m.entry.line.Clear();
          // The overlay owns the picker, which owns its host; the host refers back to the model.
          openOverlay(m, m.mode_, std::make_unique<themepick::Picker>(std::make_unique<themeHost>(m)));
          return {};
        });
  t.add("settings.config_edit", "Open config file",
        "Edit the settings file in $VISUAL or $EDITOR; qel reloads it when you close the editor", 2,
        [](Model& m) { return editConfig(m); })
      .enabled = [](Model& m) { return m.prefs.Config && !m.prefs.Config->Path.empty(); };
  t.add("settings.config_reload", "Reload config", "Read the settings file again and apply the theme and display options",
        2,
        [](Model& m) -> tui::Cmd {
          reloadConfig(m);
          return {};
        })
      .enabled = [](Model& m) { return bool(m.prefs.Reload); };
  t.add("settings.wek_key", "WEK API key", "Store the Vorn API key for WEK functions in the OS credential store", 2,
        [](Model& m) -> tui::Cmd {
          askKey(m);
          return {};
        })
      .enabled = [](Model& m) { return m.prefs.Keys != nullptr; };
}

}  // namespace qel::ui
