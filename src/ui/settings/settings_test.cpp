// The session's settings: options applied, reloads, the theme kept in the configuration file, and the API key
// dialog against an in-memory credential store.

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "base/file.h"
#include "keyring/keyring.h"
#include "locale/locale.h"
#include "sheet/store/limits.h"
#include "ui/commands.h"
#include "ui/settings/settings.h"
#include "ui/testing_internal.h"
#include "ui/settings/themepick/themepick.h"
#include "wek/wek.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

// Drives the settings through a model as the user would, by commands and keys, and then looks at
// the messages, the model's state and the file on disk. Each test gets its own temporary folder,
// and load writes a configuration there and reads it back with made-up environment variables and
// flags. Background work is run by hand: a test calls the returned command and passes its message
// to Update. The credential store is an in-memory one, so no key reaches the system's own store.
class memStore final : public keyring::Store {
 public:
  Status Delete(const Ctx&) override { return Ok(); }
  Result<std::string> Get(const Ctx&) override { return key; }
  std::string Name() const override { return "test store"; }
  Status Set(const Ctx&, std::string_view k) override {
    key = std::string(k);
    return Ok();
  }
  // Public, so a test can read what Set stored.
  std::string key;
};

class Settings_ : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-settings-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // The cell limit and the default locale belong to the process and would otherwise carry over
    // into the next test.
    sheet::SetMaxCells(sheet::DefaultMaxCells);
    locale::SetDefaultLocale(nullptr);
  }
  // The configuration of a file's text, with environment variables and flags.
  config::Config load(const std::string& text, std::map<std::string, std::string> env = {},
                      config::FlagValues flags = {}) {
    std::string path = dir_ + "/config";
    // With empty text no file is written, and Load meets whatever is at the path, or nothing.
    if (!text.empty()) {
      EXPECT_TRUE(WriteFileAtomic(path, text, 0600));
    }
    // The lookup holds its own copy of env and answers "" for a name that isn't in it, as an unset
    // variable reads in the program.
    return config::Load(path, [env](std::string_view n) {
      auto it = env.find(std::string(n));
      return it == env.end() ? std::string() : it->second;
    }, flags);
  }
  std::string dir_;
};

TEST_F(Settings_, OptionsAreApplied) {
  struct Case {
    // Goes through the `cells <= 0` choice in applyConfig: 5 is kept, 0 and -3 become the default.
    std::string line;
    std::int64_t cells;
  } cases[] = {{"max-cells = 5", 5}, {"max-cells = 0", sheet::DefaultMaxCells}, {"max-cells = -3", sheet::DefaultMaxCells}};
  for (const Case& c : cases) {
    fixture f;
    Settings s;
    s.Config = load(c.line + "\nkeymap = vim\nnotifications = false\nlocale = de-DE\n");
    f.m->Configure(std::move(s));
    EXPECT_EQ(sheet::MaxCells(), c.cells) << c.line;
    EXPECT_TRUE(f.m->prefs.vim);
    EXPECT_TRUE(f.m->term.noNotify);
    // The text has no chart-images line, so this shows that images are on by default.
    EXPECT_FALSE(f.m->term.noImages);
    ASSERT_TRUE(locale::DefaultLocale());
    EXPECT_EQ(locale::DefaultLocale()->Tag, "de-DE");
  }
}

TEST_F(Settings_, ProblemsAreOneWarning) {
  fixture f;
  Settings s;
  s.Config = load("theme = no-such-theme\n");
  s.Notes = {"Config: something"};
  f.m->Configure(std::move(s));
  // Notes come first and the theme's problem last, with three spaces between them; "Theme: " is
  // put in front only at start-up.
  EXPECT_TRUE(f.m->warn.starts_with("Config: something   Theme: no theme")) << f.m->warn;
}

TEST_F(Settings_, ReloadSaysWhatItFound) {
  fixture f;
  Settings s;
  s.Config = load("keymap = vim\n");
  std::string path = dir_ + "/config";
  // Reads the file again at each call, so what the test writes next is what the command finds.
  s.Reload = [this, path]() -> std::optional<config::Config> { return config::Load(path, nullptr, {}); };
  f.m->Configure(std::move(s));
  ASSERT_TRUE(f.m->prefs.vim);
  ASSERT_TRUE(WriteFileAtomic(path, "keymap = default\n", 0600));
  f.m->runCommand("settings.config_reload");
  EXPECT_FALSE(f.m->prefs.vim);
  EXPECT_EQ(f.m->note, "Config reloaded from " + config::Tilde(path));
  // Two bad lines, an unknown name and a value that is no number, because the separator looked for
  // below needs at least two problems.
  ASSERT_TRUE(WriteFileAtomic(path, "bogus = 1\nmax-cells = many\n", 0600));
  f.m->runCommand("settings.config_reload");
  EXPECT_TRUE(f.m->warn.starts_with("Config reloaded with problems: ")) << f.m->warn;
  EXPECT_NE(f.m->warn.find("; "), std::string::npos) << "the problems joined";
}

TEST_F(Settings_, TheEditorRunsOnAFileMadeFirstAndItsEndReloads) {
  fixture f;
  Settings s;
  // The folder sub doesn't exist yet, so making the file has to make its folder as well.
  std::string path = dir_ + "/sub/config";
  s.Config = config::Load(path, nullptr, {});
  s.Reload = [path]() -> std::optional<config::Config> { return config::Load(path, nullptr, {}); };
  f.m->Configure(std::move(s));
  const char* was = std::getenv("VISUAL");
  std::string old = was ? was : "";
  ::setenv("VISUAL", "my-editor --wait", 1);
  tui::Cmd cmd = f.m->runCommand("settings.config_edit");
  // VISUAL can be put back before the command is called: editConfig has read it by then and built
  // the argument list.
  if (old.empty()) ::unsetenv("VISUAL");
  else ::setenv("VISUAL", old.c_str(), 1);
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(fs::exists(path)) << "the file is made before the editor starts";
  // Calling the command gives only the request to run a program. No editor starts; the test plays
  // its end by calling Done.
  tui::Msg m = cmd();
  auto* exec = m.As<tui::ExecMsg>();
  ASSERT_TRUE(exec);
  EXPECT_EQ(exec->Argv, (std::vector<std::string>{"my-editor", "--wait", path}));
  f.m->Update(exec->Done(Ok()));
  EXPECT_EQ(f.m->note, "Config reloaded from " + config::Tilde(path));
  // A failed editor shows its error and reloads nothing.
  f.m->Update(exec->Done(Fail("exit status 1")));
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "The editor failed: exit status 1");
}

TEST_F(Settings_, CommandsNeedWhatTheyUse) {
  // Never configured, so there is no file path, no Reload and no store, and the three commands
  // that need one of them are off. Picking a theme needs none of these.
  fixture f;
  const registry& t = pkg();
  EXPECT_FALSE(t.find("settings.config_edit")->available(*f.m));
  EXPECT_FALSE(t.find("settings.config_reload")->available(*f.m));
  EXPECT_FALSE(t.find("settings.wek_key")->available(*f.m));
  EXPECT_TRUE(t.find("settings.theme")->available(*f.m));
}

TEST_F(Settings_, KeepingAThemeChangesTheHalfOfTheBackground) {
  struct Case {
    std::string was;
    bool dark;
    std::string now;
  } cases[] = {
      {"light:Ayu Light,dark:Dracula", true, "light:Ayu Light,dark:Nord"},
      {"light:Ayu Light,dark:Dracula", false, "light:Nord,dark:Dracula"},
      {"Dracula", true, "Nord"},
      {"", false, "Nord"},
      {"light:Dracula,dark:Dracula", true, "Nord"},
  };
  for (const Case& c : cases) {
    fixture f;
    Settings s;
    s.Config = load(c.was.empty() ? "# nothing\n" : "theme = " + c.was + "\n");
    f.m->Configure(std::move(s));
    // Set after Configure and by hand, since this flag alone decides which half keepTheme changes.
    f.m->term.dark = c.dark;
    keepTheme(*f.m, "Nord");
    EXPECT_EQ(f.m->prefs.Config->String("theme"), c.now) << c.was;
    std::string file = *ReadFile(dir_ + "/config");
    // The line end is part of the search, so a longer value that merely starts the same doesn't
    // pass.
    EXPECT_NE(file.find("theme = " + c.now + "\n"), std::string::npos) << file;
    EXPECT_EQ(f.m->note, "Theme Nord, saved in " + config::Tilde(dir_ + "/config"));
  }
}

TEST_F(Settings_, KeepingAThemeTellsOfStartUpOverridesOnce) {
  fixture f;
  Settings s;
  // The variable wins over the file, so the theme's source is the environment when the first pick
  // is made.
  s.Config = load("theme = Dracula\n", {{"QEL_THEME", "Nord"}});
  f.m->Configure(std::move(s));
  keepTheme(*f.m, "Dracula");
  EXPECT_NE(f.m->note.find(" ($QEL_THEME overrides it at startup)"), std::string::npos) << f.m->note;
  // The first pick replaced that source with its own, so the second has nothing to warn of.
  keepTheme(*f.m, "Nord");
  EXPECT_EQ(f.m->note.find("overrides"), std::string::npos) << "the first pick's override is in force now";

  fixture g;
  Settings flagged;
  // A flag given at start has the name --theme, and its two dashes are what keepTheme tests for.
  flagged.Config = load("theme = Dracula\n", {}, {{"theme", "Nord"}});
  g.m->Configure(std::move(flagged));
  keepTheme(*g.m, "Dracula");
  EXPECT_NE(g.m->note.find(" (--theme overrides it at startup)"), std::string::npos) << g.m->note;
}

// Two screens on this computer started on the same settings file: what each keeps goes into the file beside what
// the other kept meanwhile, and beside the lines neither touched.
TEST_F(Settings_, TwoScreensKeepingSettingsKeepEachOthers) {
  // Both screens get a copy of this one configuration, so neither knows of the other's change
  // until it reloads.
  const config::Config start = load("# mine\nlocale = de-DE\ntheme = Dracula\n");
  const std::string path = dir_ + "/config";
  fixture a, b;
  for (fixture* f : {&a, &b}) {
    Settings s;
    s.Config = start;
    s.Reload = [path]() -> std::optional<config::Config> { return config::Load(path, nullptr, {}); };
    f->m->Configure(std::move(s));
  }
  keepTheme(*a.m, "Nord");
  b.m->runCommand("settings.vim");
  ASSERT_TRUE(b.m->errMsg.empty()) << b.m->errMsg;
  // The second screen still has Dracula in memory, yet the file keeps Nord: only the changed
  // setting is written. The comment and the locale line stay in place, and the new keymap line
  // goes to the end.
  EXPECT_EQ(*ReadFile(path), "# mine\nlocale = de-DE\ntheme = Nord\nkeymap = vim\n");
  // Each sees the other's once it reads the file again.
  a.m->runCommand("settings.config_reload");
  EXPECT_TRUE(a.m->prefs.vim);
  b.m->runCommand("settings.config_reload");
  EXPECT_EQ(b.m->prefs.Config->String("theme"), "Nord");
}

// Where the configuration folder can't be written, a kept theme or vim keys last for the session and the screen says
// why, in the file system's own words: with the folder's place taken by a file, and with a read-only folder.
TEST_F(Settings_, AnUnwritableConfigFolderKeepsTheChoiceForTheSession) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/taken", "not a folder\n", 0600));
  fs::create_directory(dir_ + "/ro");
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/ro/config", "theme = Dracula\n", 0600));
  // The folder can be read and entered but not written, so the configuration loads and only saving
  // fails.
  fs::permissions(dir_ + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string path, why;
  } cases[] = {
      {dir_ + "/taken/config", "open " + dir_ + "/taken/config: not a directory"},
      {dir_ + "/ro/config", "write \"" + dir_ + "/ro/config\": Permission denied; the file is unchanged"},
  };
  for (const Case& c : cases) {
    if (c.path.ends_with("/ro/config") && ::geteuid() == 0) continue;  // root writes any folder
    fixture f;
    Settings s;
    s.Config = config::Load(c.path, nullptr, {});
    f.m->Configure(std::move(s));
    keepTheme(*f.m, "Nord");
    EXPECT_EQ(f.m->errMsg, "Couldn't save the theme: " + c.why);
    // keepTheme applies the pick before it tries to save, so a failed write doesn't undo it.
    EXPECT_EQ(currentTheme(f.m->prefs, f.m->term), "Nord") << "used until the program ends";
    // Cleared so that the next comparison sees only the error of the keymap command.
    f.m->errMsg.clear();
    f.m->runCommand("settings.vim");
    EXPECT_TRUE(f.m->prefs.vim);
    EXPECT_EQ(f.m->errMsg, "Couldn't save the keymap: " + c.why);
  }
  EXPECT_EQ(*ReadFile(dir_ + "/ro/config"), "theme = Dracula\n");
  // A failed save leaves no lock file beside the configuration.
  EXPECT_FALSE(fs::exists(dir_ + "/ro/config.lock"));
  // The owner needs write permission again, or TearDown couldn't remove what is in the folder.
  fs::permissions(dir_ + "/ro", fs::perms::owner_all);
}

TEST_F(Settings_, ABadThemeOrNoFileSavesNothing) {
  fixture f;
  Settings s;
  s.Config = load("theme = Dracula\n");
  f.m->Configure(std::move(s));
  // The unknown name fails in applyTheme, and keepTheme returns before it writes.
  keepTheme(*f.m, "no-such-theme");
  EXPECT_TRUE(f.m->warn.starts_with("no theme")) << f.m->warn;
  EXPECT_EQ(*ReadFile(dir_ + "/config"), "theme = Dracula\n");

  fixture g;
  // Not configured at all: keepTheme makes an empty configuration with no path, which takes the
  // pick but has nowhere to save it.
  keepTheme(*g.m, "Nord");
  EXPECT_EQ(g.m->note, "Theme Nord (not saved: no config file)");
  EXPECT_EQ(currentTheme(g.m->prefs, g.m->term), "Nord") << "used until the program ends";
}

TEST_F(Settings_, ThePickerPreviewsAndEscPutsTheThemeBack) {
  fixture f;
  Settings s;
  s.Config = load("theme = terminal\n");
  f.m->Configure(std::move(s));
  std::string before = f.m->th.Name;
  f.m->runCommand("settings.theme");
  auto* picker = dynamic_cast<themepick::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(picker);
  // The picker opens on the theme in use.
  EXPECT_EQ(picker->selected(), "terminal");
  f.type("dracula");
  EXPECT_EQ(f.m->prefs.preview, "Dracula");
  EXPECT_EQ(f.m->th.Name, "Dracula");
  // Seven times, once for each letter of "dracula", so the paste starts with an empty filter.
  f.keys({"backspace", "backspace", "backspace", "backspace", "backspace", "backspace", "backspace"});
  f.m->Update(tui::Msg(tui::PasteMsg{"drac"}));
  EXPECT_EQ(f.m->entry.line.Text(), "drac") << "a paste goes into the filter";
  EXPECT_EQ(f.m->prefs.preview, "Dracula");
  // A background report while previewing keeps the preview.
  f.m->Update(tui::Msg(tui::BackgroundColorMsg{{255, 255, 255}}));
  EXPECT_EQ(f.m->prefs.preview, "Dracula");
  f.m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
  // Esc clears the preview and applies the configured theme again; nothing was written, so the
  // file below is as it was.
  f.keys({"esc"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->prefs.preview, "");
  EXPECT_EQ(f.m->th.Name, before);
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(*ReadFile(dir_ + "/config"), "theme = terminal\n");
}

TEST_F(Settings_, TheKeyPrompt) {
  fixture f;
  memStore store;
  Settings s;
  s.Keys = &store;
  f.m->Configure(std::move(s));
  f.m->runCommand("settings.wek_key");
  ASSERT_TRUE(f.m->prompt);
  EXPECT_TRUE(f.m->prompt->secret);
  EXPECT_EQ(f.m->prompt->indicator, "KEY");
  // Two spaces count as no key: Enter gives no command, so the store isn't touched.
  f.type("  ");
  EXPECT_FALSE(f.keys({"enter"}));
  EXPECT_EQ(f.m->note, "No key entered; nothing changed");

  f.m->runCommand("settings.wek_key");
  f.type("sk-123");
  // Enter only sets the note and returns the command; the key is stored when save() is called
  // below.
  tui::Cmd save = f.keys({"enter"});
  EXPECT_EQ(f.m->note, "Saving the key in the test store and checking it…");
  ASSERT_TRUE(save);
  f.m->Update(save());
  // Connect was never set, so the command fails after its Set has succeeded, and the error doesn't
  // take the key back.
  EXPECT_EQ(store.key, "sk-123") << "the key stays stored";
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "Couldn't save the API key: WEK isn't available in this session");
}

TEST_F(Settings_, ACheckThatFailsNeverShowsTheKey) {
  fixture f;
  memStore store;
  Settings s;
  s.Keys = &store;
  // A service that answers nothing useful: nothing listens on this port.
  s.Connect = [](std::string_view key) { return wek::NewClient(key, "http://127.0.0.1:9", ""); };
  f.m->Configure(std::move(s));
  f.m->runCommand("settings.wek_key");
  f.type("sk-secret-42");
  tui::Cmd save = f.keys({"enter"});
  ASSERT_TRUE(save);
  f.m->Update(save());
  // Making the client succeeds and only the check fails, so this is a warning and not an error.
  EXPECT_TRUE(f.m->warn.starts_with("Key saved, but the check failed: ")) << f.m->warn;
  EXPECT_EQ(f.m->warn.find("sk-secret-42"), std::string::npos);
  // There was no runner before, so keySaved made one through EnableWEK in spite of the failed
  // check.
  EXPECT_TRUE(f.m->wek) << "the feature is on with the new client";
  EXPECT_TRUE(pkg().find("wek.refresh")->available(*f.m));
}

}  // namespace
}  // namespace qel::ui
