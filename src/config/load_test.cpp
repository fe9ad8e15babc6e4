#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/config_internal.h"
#include "config/testutil_test.h"

namespace qel::config {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeEnv;
using ::testing::IsEmpty;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WarningTexts;

TEST(Load, NothingGivesDefaults) {
  ScopedEnv home("HOME", "/home/tester");
  for (const Config& c : {Load("", nullptr, {}), Config{}}) {
    EXPECT_THAT(c.Warnings, IsEmpty());
    EXPECT_EQ(c.Int("max-cells"), 10000000);
    EXPECT_EQ(c.Duration("nu-timeout"), 30s);
    EXPECT_EQ(c.Duration("serve-idle-timeout"), 30min);
    EXPECT_EQ(c.Theme().Light, "terminal");
    EXPECT_EQ(c.Theme().Dark, "terminal");
    EXPECT_EQ(c.String("serve-authorized-keys"), "/home/tester/.ssh/authorized_keys");
    EXPECT_EQ(c.Get("serve-authorized-keys").Raw, "~/.ssh/authorized_keys");  // stored unexpanded
    EXPECT_TRUE(c.Bool("chart-images"));
    EXPECT_FALSE(c.Bool("serve-shell"));
    EXPECT_EQ(c.String("keymap"), "default");
    EXPECT_EQ(c.String("log-file"), "");
    EXPECT_EQ(c.Get("locale").Src.Kind, FromDefault);
    EXPECT_THAT(c.List("config-file"), IsEmpty());
  }
}

TEST(Load, LayerOrder) {
  TempDir d;
  std::string file = d.write("config", "keymap = vim\ntheme = nord\nlog-level = debug\nlocale = fr-FR\n");
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    FlagValues flags;
    std::string option, want, source;
    std::vector<std::string> warnings;
  } cases[] = {
      {"file beats default", {}, {}, "keymap", "vim", file + ":1", {}},
      {"environment beats file", {{"QEL_KEYMAP", "default"}}, {}, "keymap", "default", "$QEL_KEYMAP", {}},
      {"a bad environment value keeps the file's",
       {{"QEL_KEYMAP", "emacs"}},
       {},
       "keymap",
       "vim",
       file + ":1",
       {"$QEL_KEYMAP: keymap: \"emacs\" isn't one of default, vim"}},
      {"environment values are trimmed", {{"QEL_KEYMAP", "  default \t"}}, {}, "keymap", "default", "$QEL_KEYMAP", {}},
      {"a blank environment value is not set", {{"QEL_KEYMAP", "   "}}, {}, "keymap", "vim", file + ":1", {}},
      {"flag beats environment", {{"QEL_THEME", "dracula"}}, {{"theme", "solar"}}, "theme", "solar", "--theme", {}},
      {"an empty flag drops file and environment",
       {{"QEL_THEME", "dracula"}},
       {{"theme", ""}},
       "theme",
       "terminal",
       "default",
       {}},
      {"a bad flag keeps the environment's",
       {{"QEL_THEME", "dracula"}},
       {{"theme", "light:x"}},
       "theme",
       "dracula",
       "$QEL_THEME",
       {"--theme: theme: theme \"light:x\": give both light: and dark:"}},
      {"flag keys naming no option are ignored",
       {},
       {{"nope", "1"}, {"--theme", "x"}},
       "theme",
       "nord",
       file + ":2",
       {}},
      {"the file's locale beats the POSIX fallback", {{"LANG", "de_DE.UTF-8"}}, {}, "locale", "fr-FR", file + ":4", {}},
      {"QEL_LOCALE beats the file",
       {{"QEL_LOCALE", "ja-JP"}, {"LANG", "de_DE"}},
       {},
       "locale",
       "ja-JP",
       "$QEL_LOCALE",
       {}},
      {"log-level from the file", {}, {}, "log-level", "debug", file + ":3", {}},
  };
  for (const auto& c : cases) {
    Config cfg = Load(file, FakeEnv(c.env), c.flags);
    Value v = cfg.Get(c.option);
    EXPECT_EQ(v.Raw, c.want) << c.what;
    EXPECT_EQ(v.Src.String(), c.source) << c.what;
    EXPECT_EQ(WarningTexts(cfg), c.warnings) << c.what;
  }
}

TEST(Load, PosixLocaleFallback) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want, source;
    std::vector<std::string> warnings;
  } cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, "de-DE", "$LANG", {}},
      {{{"LC_ALL", "C"}, {"LANG", "fr_FR"}}, "fr-FR", "$LANG", {}},
      {{{"LC_ALL", "POSIX"}, {"LC_NUMERIC", "pt_BR.UTF-8@euro"}, {"LANG", "fr_FR"}}, "pt-BR", "$LC_NUMERIC", {}},
      {{{"LC_ALL", " sv_SE "}, {"LANG", "fr_FR"}}, "sv-SE", "$LC_ALL", {}},
      {{{"LANG", "xx_YY.UTF-8"}}, "en-US", "default", {}},
      {{{"LANG", "C.UTF-8"}}, "en-US", "default", {}},
      // A rejected QEL_LOCALE leaves the option unset, so the POSIX locale still picks it.
      {{{"QEL_LOCALE", "german"}, {"LANG", "de_CH.UTF-8"}},
       "de-CH",
       "$LANG",
       {"$QEL_LOCALE: locale: \"german\" isn't one of en-US, en-GB, en-CA, en-AU, de-DE, de-CH, fr-FR, fr-CA, es-ES, "
        "es-MX, it-IT, pt-BR, pt-PT, nl-NL, sv-SE, da-DK, nb-NO, fi-FI, pl-PL, cs-CZ, ru-RU, tr-TR, ja-JP, zh-CN"}},
  };
  for (const auto& c : cases) {
    Config cfg = Load("", FakeEnv(c.env), {});
    EXPECT_EQ(cfg.Get("locale").Raw, c.want) << c.want;
    EXPECT_EQ(cfg.Get("locale").Src.String(), c.source) << c.want;
    EXPECT_EQ(WarningTexts(cfg), c.warnings);
  }
  // Without an environment lookup there is no fallback either.
  EXPECT_EQ(Load("", nullptr, {}).Get("locale").Src.Kind, FromDefault);
}

TEST(Load, FileSyntax) {
  TempDir d;
  std::string file = d.write("config",
                             "# a comment\n"
                             "\n"
                             "   # an indented comment\n"
                             "wek-model = gpt # not a comment\n"
                             "theme = \"  spaced name  \"\n"
                             "log-file = \"bad \\q escape\"\n"
                             "wek-api-key-command = 'single quotes' stay\n"
                             "serve-listen=0.0.0.0:22\r\n"
                             "  keymap   =   vim  \n"
                             "keymap =\n"
                             "serve-share = \"view\"\n"
                             "wek-model = \"caf\\u00e9\\t\\x41\"\n"
                             "notifications = \"\"");
  Config c = Load(file, nullptr, {});
  EXPECT_THAT(WarningTexts(c), IsEmpty());
  EXPECT_EQ(c.Get("wek-model").Src.Line, 12);
  EXPECT_EQ(c.String("wek-model"), "caf\xC3\xA9\tA");
  EXPECT_EQ(c.String("theme"), "  spaced name  ");
  EXPECT_EQ(c.String("log-file"), "\"bad \\q escape\"");  // unquoting failed: the quotes stay
  EXPECT_EQ(c.String("wek-api-key-command"), "'single quotes' stay");
  EXPECT_EQ(c.String("serve-listen"), "0.0.0.0:22");
  EXPECT_EQ(c.Get("serve-listen").Src.Line, 8);
  EXPECT_EQ(c.String("keymap"), "default");  // the empty line undid the vim line
  EXPECT_EQ(c.Get("keymap").Src.Kind, FromDefault);
  EXPECT_EQ(c.String("serve-share"), "view");
  EXPECT_EQ(Load(d.write("hash", "wek-model = gpt # not a comment\n"), nullptr, {}).String("wek-model"),
            "gpt # not a comment");
  EXPECT_EQ(c.Get("notifications").Src.Kind, FromDefault);
}

TEST(Load, FileWarnings) {
  TempDir d;
  std::string file = d.write("config",
                             "keymap = vim\n"
                             "= nothing before\n"
                             "no equals sign\n"
                             "Theme = nord\n"
                             "max-cells = 0\n"
                             "keymap = Vim\n"
                             "chart-images = yes\n"
                             "nu-timeout = 10\n"
                             "serve-listen = 2312\n"
                             "otlp-endpoint = http://\n"
                             "wek-base-url = http://example.com\n"
                             "wek-api-key-command = \"a 'b\"\n");
  Config c = Load(file, nullptr, {});
  const std::string f = file + ":";
  EXPECT_THAT(
      WarningTexts(c),
      ElementsAre(f + "2: expected key = value, got \"= nothing before\"",
                  f + "5: max-cells: \"0\" isn't a whole number of at least 1",
                  f + "6: keymap: \"Vim\" isn't one of default, vim",
                  f + "7: chart-images: \"yes\" isn't true or false",
                  f + "8: nu-timeout: \"10\" isn't a duration like 30m or 1h",
                  f + "9: serve-listen: \"2312\" isn't host:port", f + "10: otlp-endpoint: \"http://\" isn't a URL",
                  f + "11: wek-base-url: the WEK base URL must be https (http only for localhost)",
                  f + "12: wek-api-key-command: command \"a 'b\": unclosed quote",
                  f + "3: 2 more lines are not settings; not shown"));
  // Rejected values keep what was there before.
  EXPECT_EQ(c.String("keymap"), "vim");
  EXPECT_EQ(c.Get("keymap").Src.Line, 1);
  EXPECT_EQ(c.Int("max-cells"), 10000000);
}

// A file that was never a configuration (a password file, a private key) must not be passed on through the
// warnings: only the first line that is not a setting is quoted, and only its start.
TEST(Load, LinesThatAreNotSettingsAreQuotedOnceAndCut) {
  struct Case {
    const char* text;
    std::vector<std::string> want;  // after the file's path and ":"
  };
  const Case cases[] = {
      {"no equals sign\n", {"1: expected key = value, got \"no equals sign\""}},
      {"keymap = vim\nThem = nord\n", {"2: unknown key \"Them\""}},
      {"theme = nord\nthis line is far longer than what a warning shows of it\n",
       {"2: expected key = value, got \"this line is far longer \"…"}},
      // Cut by characters, never inside one.
      {"ééééééééééééééééééééééééééé\n", {"1: expected key = value, got \"éééééééééééééééééééééééé\"…"}},
      {"root:$6$Zq3fT0ab$0GZ5xk8Qy1Jm3uVw9sPq7oLrN2cE4dHfK6gBtYiUvWxA:19000:0:99999:7:::\n"
       "daemon:*:19000:0:99999:7:::\n"
       "bin:*:19000:0:99999:7:::\n",
       {"1: expected key = value, got \"root:$6$Zq3fT0ab$0GZ5xk8\"…", "2: 2 more lines are not settings; not shown"}},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\n"
       "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
       "QyNTUxOQAAACDd3Zm9pYXNzZWNyZXRrZXliYXNlNjRwYWRkZWQ=\n"
       "-----END OPENSSH PRIVATE KEY-----\n",
       {"1: expected key = value, got \"-----BEGIN OPENSSH PRIVA\"…", "2: 3 more lines are not settings; not shown"}},
      // The count is per file, and settings between bad lines still stand.
      {"bad one\nkeymap = vim\nbad two\n",
       {"1: expected key = value, got \"bad one\"", "3: 1 more line is not a setting; not shown"}},
  };
  for (const Case& c : cases) {
    TempDir d;
    std::string file = d.write("config", c.text);
    Config cfg = Load(file, nullptr, {});
    std::vector<std::string> want;
    for (const std::string& w : c.want) want.push_back(file + ":" + w);
    EXPECT_EQ(WarningTexts(cfg), want) << c.text;
  }
}

TEST(Load, Includes) {
  TempDir d;
  std::string top = d.write("main/config",
                            "theme = top\n"
                            "config-file = a.conf\n"
                            "config-file = ?sub/b.conf\n"
                            "config-file = a.conf\n"
                            "wek-model = top\n");
  d.write("main/a.conf", "keymap = vim\nnotifications = false\n");
  // b.conf's own include is relative to b.conf's folder.
  d.write("main/sub/b.conf", "keymap = default\ntheme = from-b\nconfig-file = ../c.conf\n");
  d.write("main/c.conf", "log-level = warn\n");
  Config c = Load(top, nullptr, {});
  EXPECT_THAT(WarningTexts(c), IsEmpty());
  std::vector<std::string> listed;
  for (const Value& v : c.List("config-file")) listed.push_back(v.Raw + " @" + v.Src.String());
  // A file's own lines come first; its includes are read after its last line.
  EXPECT_THAT(listed, ElementsAre("a.conf @" + top + ":2", "?sub/b.conf @" + top + ":3", "a.conf @" + top + ":4",
                                  "../c.conf @" + d.path("main/sub/b.conf") + ":3"));
  // Read order a, b (then c from b), a again: the second a wins keymap; an included file beats its includer.
  EXPECT_EQ(c.String("keymap"), "vim");
  EXPECT_EQ(c.Get("keymap").Src.String(), d.path("main/a.conf") + ":1");
  EXPECT_EQ(c.String("theme"), "from-b");
  EXPECT_EQ(c.String("log-level"), "warn");
  EXPECT_EQ(c.String("wek-model"), "top");
  EXPECT_FALSE(c.Bool("notifications"));
}

TEST(Load, IncludeProblems) {
  TempDir d;
  std::string top = d.write("config",
                            "config-file = ?optional-missing.conf\n"
                            "config-file = missing.conf\n"
                            "config-file = loop.conf\n"
                            "config-file = folder\n");
  d.write("loop.conf", "config-file = " + top + "\nconfig-file = loop.conf\nkeymap = vim\n");
  std::filesystem::create_directories(d.path("folder"));
  Config c = Load(top, nullptr, {});
  EXPECT_THAT(WarningTexts(c), ElementsAre("config-file " + d.path("missing.conf") + " doesn't exist",
                                           "config-file " + top + " includes itself; skipped",
                                           "config-file " + d.path("loop.conf") + " includes itself; skipped",
                                           "read " + d.path("folder") + ": is a directory"));
  EXPECT_EQ(c.String("keymap"), "vim");  // loop.conf itself was read once
}

TEST(Load, MissingTopLevelFileIsQuiet) {
  TempDir d;
  Config c = Load(d.path("nope/config"), nullptr, {});
  EXPECT_THAT(c.Warnings, IsEmpty());
  EXPECT_EQ(c.Path, d.path("nope/config"));
}

TEST(Load, RelativeTopLevelPathIsMadeAbsolute) {
  TempDir d;
  d.write("config", "keymap = vim\n");
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(d.path());
  Config c = Load("./config", nullptr, {});
  std::filesystem::current_path(old);
  EXPECT_EQ(c.Path, "./config");
  EXPECT_EQ(c.Get("keymap").Src.Name, d.path("config"));
}

TEST(Load, TildeInIncludes) {
  TempDir d;
  ScopedEnv home("HOME", d.path("home"));
  d.write("home/extra.conf", "keymap = vim\n");
  std::string top = d.write("etc/config", "config-file = ~/extra.conf\nlog-file = ~/qel.log\n");
  Config c = Load(top, nullptr, {});
  EXPECT_THAT(WarningTexts(c), IsEmpty());
  EXPECT_EQ(c.String("keymap"), "vim");
  EXPECT_EQ(c.String("log-file"), d.path("home/qel.log"));
  EXPECT_EQ(c.Get("log-file").Raw, "~/qel.log");
}

TEST(Load, OverlongLineEndsTheFile) {
  TempDir d;
  std::string file = d.write("config", "keymap = vim\nwek-model = " + std::string(70000, 'x') + "\ntheme = nord\n");
  Config c = Load(file, nullptr, {});
  EXPECT_THAT(c.Warnings, IsEmpty());
  EXPECT_EQ(c.String("keymap"), "vim");
  EXPECT_EQ(c.String("wek-model"), "");
  EXPECT_EQ(c.String("theme"), "terminal");
  // A long line that fits is read.
  std::string fits = d.write("fits", "wek-model = " + std::string(60000, 'y') + "\n");
  EXPECT_EQ(Load(fits, nullptr, {}).String("wek-model").size(), 60000u);
}

TEST(Config, Override) {
  Config c = Load("", FakeEnv({{"QEL_KEYMAP", "default"}}), {});
  ASSERT_TRUE(c.Override("keymap", "vim", "File > Settings > Vim keys"));
  EXPECT_EQ(c.String("keymap"), "vim");
  EXPECT_EQ(c.Get("keymap").Src.Kind, FromFlag);
  EXPECT_EQ(c.Get("keymap").Src.String(), "File > Settings > Vim keys");
  auto bad = c.Override("keymap", "emacs", "File > Settings > Vim keys");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "\"emacs\" isn't one of default, vim");
  EXPECT_EQ(c.String("keymap"), "vim");
  EXPECT_THAT(c.Warnings, IsEmpty());
}

TEST(ConfigDeathTest, UnknownNameIsAProgrammingError) {
  Config c;
  EXPECT_DEATH(c.Get("nope"), "config: no option nope");
  EXPECT_DEATH((void)c.Override("Theme", "x", "y"), "config: no option Theme");
}

TEST(Config, TypedGetters) {
  Config c = Load("", nullptr,
                  {{"theme", "light: day , dark: night"}, {"log-file", "~"}, {"otlp-endpoint", "localhost:4318"}});
  EXPECT_EQ(c.Theme().Light, "day");
  EXPECT_EQ(c.Theme().Dark, "night");
  EXPECT_EQ(c.String("log-file"), config::detail::homeDir());
  EXPECT_EQ(c.Get("otlp-endpoint").Src.String(), "--otlp");
  EXPECT_EQ(c.Get("log-file").Src.String(), "--log");
  Config e = Load("", FakeEnv({{"QEL_MAX_CELLS", "+42"}, {"QEL_NU_TIMEOUT", "1m30s"}, {"QEL_NU_CONFIG", "T"}}), {});
  EXPECT_EQ(e.Int("max-cells"), 42);
  EXPECT_EQ(e.Duration("nu-timeout"), 90s);
  EXPECT_TRUE(e.Bool("nu-config"));
  // An empty text reads as false, 0 and zero.
  EXPECT_FALSE(e.Bool("wek-model"));
  EXPECT_EQ(e.Int("wek-model"), 0);
  EXPECT_EQ(e.Duration("wek-model"), 0s);
}

TEST(Source, Strings) {
  EXPECT_EQ((Source{FromDefault, "", 0}).String(), "default");
  EXPECT_EQ((Source{FromFile, "/etc/qel", 7}).String(), "/etc/qel:7");
  EXPECT_EQ((Source{FromEnv, "QEL_THEME", 0}).String(), "$QEL_THEME");
  EXPECT_EQ((Source{FromFlag, "--theme", 0}).String(), "--theme");
  EXPECT_EQ((Warning{Source{}, "config-file /x doesn't exist"}).String(), "config-file /x doesn't exist");
  EXPECT_EQ((Warning{Source{FromEnv, "QEL_X", 0}, "m"}).String(), "$QEL_X: m");
}

TEST(Folders, DirAndShort) {
  TempDir d;
  ScopedEnv xdg("XDG_CONFIG_HOME", d.path("xdg"));
  ASSERT_EQ(*Dir(), d.path("xdg/qel"));
  ASSERT_EQ(*DefaultPath(), d.path("xdg/qel/config"));
  EXPECT_EQ(ThemesDir(), d.path("xdg/qel/themes"));

  std::string file = d.write("xdg/qel/config", "# one\n# two\nkeymap = emacs\nconfig-file = elsewhere.conf\n");
  std::string other = d.write("elsewhere.conf", "chart-images = maybe\n");
  d.write("xdg/qel/elsewhere.conf", "config-file = " + other + "\n");
  Config c = Load(*DefaultPath(), nullptr, {});
  ASSERT_EQ(c.Warnings.size(), 2u);
  EXPECT_EQ(c.Warnings[0].Short(), "config:3: keymap: \"emacs\" isn't one of default, vim");
  EXPECT_EQ(c.Warnings[0].String(), file + ":3: keymap: \"emacs\" isn't one of default, vim");
  // A file outside the folder keeps its absolute name.
  EXPECT_EQ(c.Warnings[1].Short(), other + ":1: chart-images: \"maybe\" isn't true or false");
  Warning env{Source{FromEnv, "QEL_THEME", 0}, "m"};
  EXPECT_EQ(env.Short(), "$QEL_THEME: m");
}

TEST(Folders, RelativeXdgIsIgnored) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "relative/dir");
  ScopedEnv home("HOME", "/home/tester");
#if defined(__APPLE__)
  EXPECT_EQ(*Dir(), "/home/tester/Library/Application Support/qel");
#else
  EXPECT_EQ(*Dir(), "/home/tester/.config/qel");
#endif
}

}  // namespace
}  // namespace qel::config
