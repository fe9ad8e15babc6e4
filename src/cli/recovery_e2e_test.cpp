// The built qel in a real terminal when something goes wrong: a fault after typing keeps the work and writes a
// report, and the next start offers the kept work back. And the theme picker, which previews, restores on Esc and
// keeps the picked theme in the configuration file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "cli/screen_testing.h"
#include "ui/tmux_testing.h"
#include "vornkit/test_service.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

class Recovery : public screenTest {
 protected:
  Recovery() : screenTest("recovery") {}
  void start(const std::string& args, const std::string& env = "") {
    tmux_ = std::make_unique<ui::tmuxSession>("qel" + name_);
    tmux_->start(command(args, env), 220, 30);
  }
  std::vector<fs::path> files(const std::string& sub) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ + "/cfg/qel/" + sub, ec)) out.push_back(e.path());
    return out;
  }
  // File > Settings, then the entry whose description begins with desc, found by moving down (the menus grow as
  // features arrive, so no count of moves is fixed).
  void settingsCommand(const std::string& desc) {
    tmux_->keys("M-f");
    tmux_->await("Settings");
    auto downTo = [&](const std::string& text) {
      std::string s = tmux_->settled();
      for (int i = 0; i < 30 && s.find(text) == std::string::npos; ++i) {
        std::string before = s;
        tmux_->keys("Down");
        // The frame follows the key a moment later: the next key goes once the entry's description has changed,
        // as looking too soon would move past the entry.
        s = tmux_->awaitScreen([&](const std::string& now) { return now != before; });
      }
    };
    downTo("WEK API key, Open config file");
    tmux_->keys("Right");
    tmux_->await("Reload config");
    downTo(desc);
    tmux_->keys("Enter");
  }
  void endsBySignal(const std::string& name, int status);
  static unsigned modeOf(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
};

TEST_F(Recovery, AFaultKeepsTheTypedCellsAndTheNextStartRestoresThem) {
  start("book.qel", "QEL_TEST_FAULT_KEY=f12");
  tmux_->await("READY");
  tmux_->keys("one Enter two Enter three Enter");
  tmux_->await("three");
  tmux_->keys("F12");
  std::string s = tmux_->await("exit=1");
  ASSERT_NE(s.find("exit=1"), std::string::npos) << s;
  EXPECT_NE(s.find("qel: stopped on an internal error (a panic in update"), std::string::npos) << s;
  EXPECT_NE(s.find("open book.qel again to restore them"), std::string::npos) << s;
  EXPECT_NE(s.find("a report is in"), std::string::npos) << s;
  EXPECT_EQ(s.find("READY"), std::string::npos) << "the terminal is back to its normal screen: " << s;

  auto kept = files("recovery");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(modeOf(kept[0]), 0600u);
  EXPECT_EQ(modeOf(dir_ + "/cfg/qel/recovery"), 0700u);
  auto reports = files("crashes");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(modeOf(reports[0]), 0600u);
  auto report = ReadFile(reports[0].string());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->starts_with("qel stopped on an internal error (a panic in update)\n")) << *report;
  EXPECT_NE(report->find("File:    book.qel\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ + "/book.qel")) << "the workbook itself was never saved";

  start("book.qel");
  s = tmux_->await("Unsaved changes to book.qel were kept.");
  ASSERT_NE(s.find("Restore"), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("Restored the kept changes");
  EXPECT_NE(s.find("one"), std::string::npos) << s;
  EXPECT_NE(s.find("two"), std::string::npos) << s;
  EXPECT_NE(s.find("three"), std::string::npos) << s;
  EXPECT_NE(s.find("modified"), std::string::npos) << "a restored workbook is unsaved: " << s;

  // Saving writes the workbook's own file and lets the kept copy go.
  tmux_->keys("C-s");
  tmux_->await("Saved book.qel");
  EXPECT_TRUE(fs::exists(dir_ + "/book.qel"));
  EXPECT_TRUE(files("recovery").empty());
}

TEST_F(Recovery, LaterKeepsTheOfferAndDiscardDeletesIt) {
  start("", "QEL_TEST_FAULT_KEY=f12");
  tmux_->await("READY");
  tmux_->keys("x Enter F12");
  std::string s = tmux_->await("exit=1");
  EXPECT_NE(s.find("start qel again to restore them"), std::string::npos) << s;
  ASSERT_EQ(files("recovery").size(), 1u);

  start("");
  s = tmux_->await("Unsaved changes to an untitled sheet were kept.");
  tmux_->keys("Escape");
  tmux_->await("READY");
  EXPECT_EQ(files("recovery").size(), 1u) << "Later leaves the kept file";

  start("");
  tmux_->await("Unsaved changes to an untitled sheet were kept.");
  tmux_->keys("d");
  s = tmux_->await("Deleted the kept changes to an untitled sheet");
  EXPECT_NE(s.find("Deleted the kept changes"), std::string::npos) << s;
  EXPECT_TRUE(files("recovery").empty());
}

// A kill (SIGTERM) or a closed terminal (SIGHUP) ends the session in order: the typed cells are kept, the terminal
// is put back (main screen, cursor shown, no mouse reports, line mode), the status is that of the signal, and the
// next start offers the work back.
void Recovery::endsBySignal(const std::string& name, int status) {
  // No core file from a SIGQUIT.
  std::string cmd = "ulimit -c 0; " + command("book.qel");
  // The terminal's mode once qel has gone: "icanon" when line editing is back.
  cmd.replace(cmd.find("echo exit=$?"), 12, "s=$?; echo exit=$s mode=$(stty -a | tr \" \" \"\\n\" | grep -x -e icanon -e -icanon)");
  tmux_ = std::make_unique<ui::tmuxSession>("qel" + name_);
  tmux_->start(cmd, 220, 30);
  tmux_->await("READY");
  tmux_->keys("one Enter two Enter");
  // The signal goes once both entries are in: the formula bar names the cell under the second.
  std::string s = tmux_->awaitScreen([](const std::string& now) { return ui::lineOf(now, 1).starts_with(" A3"); });
  ASSERT_TRUE(ui::lineOf(s, 1).starts_with(" A3")) << s;
  ASSERT_EQ(tmux_->format("#{alternate_on}"), "1");
  std::string pid = ui::shellOutput("ps -o pid= --ppid " + tmux_->format("#{pane_pid}"));
  pid.erase(0, pid.find_first_not_of(' '));
  pid.erase(pid.find_last_not_of(" \n") + 1);
  ASSERT_FALSE(pid.empty());
  ui::shellOutput("kill -" + name + " " + pid);
  s = tmux_->await("exit=");
  EXPECT_NE(s.find("exit=" + std::to_string(status) + " mode=icanon"), std::string::npos) << s;
  EXPECT_NE(s.find("qel: stopped by SIG" + name), std::string::npos) << s;
  EXPECT_NE(s.find("open book.qel again to restore them"), std::string::npos) << s;
  EXPECT_EQ(tmux_->format("#{alternate_on}"), "0") << "the main screen is back";
  EXPECT_EQ(tmux_->format("#{cursor_flag}"), "1") << "the cursor is shown";
  EXPECT_EQ(tmux_->format("#{mouse_any_flag}"), "0") << "the mouse reports no more";
  auto kept = files("recovery");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(modeOf(kept[0]), 0600u);
  EXPECT_EQ(modeOf(dir_ + "/cfg/qel/recovery"), 0700u);

  start("book.qel");
  s = tmux_->await("Unsaved changes to book.qel were kept.");
  ASSERT_NE(s.find("Restore"), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("Restored the kept changes");
  EXPECT_NE(s.find("one"), std::string::npos) << s;
  EXPECT_NE(s.find("two"), std::string::npos) << s;
  tmux_->keys("C-q");
  tmux_->await("You have unsaved changes");
  tmux_->keys("d");
  tmux_->await("exit=0");
}

TEST_F(Recovery, AKillKeepsTheWorkAndPutsTheTerminalBack) { endsBySignal("TERM", 143); }
TEST_F(Recovery, AClosedTerminalKeepsTheWorkAndPutsTheTerminalBack) { endsBySignal("HUP", 129); }
// A quit signal ends as a fault does, the others as a kill: each keeps the work and puts the terminal back first.
TEST_F(Recovery, QuitAlarmAndUserSignalsKeepTheWorkAndPutTheTerminalBack) {
  for (auto [name, status] : {std::pair{"QUIT", 131}, {"USR1", 138}, {"USR2", 140}, {"ALRM", 142}}) {
    SCOPED_TRACE(name);
    endsBySignal(name, status);
    fs::remove_all(dir_ + "/cfg/qel/recovery");
  }
}

TEST_F(Recovery, NothingTypedKeepsNothing) {
  start("book.qel", "QEL_TEST_FAULT_KEY=f12");
  tmux_->await("READY");
  tmux_->keys("F12");
  std::string s = tmux_->await("exit=1");
  EXPECT_EQ(s.find("unsaved changes kept"), std::string::npos) << s;
  EXPECT_NE(s.find("a report is in"), std::string::npos) << s;
  EXPECT_TRUE(files("recovery").empty());
}

TEST_F(Recovery, TheThemePickerPreviewsRestoresOnEscAndKeepsThePick) {
  ASSERT_TRUE(MakeDirs(dir_ + "/cfg/qel", 0700));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/cfg/qel/config", "theme = terminal\n", 0600));
  start("");
  tmux_->await("READY");
  // The escape sequences of the formula bar's line: its colours, whatever the mode and the overlay.
  auto statusLine = [&] {
    std::string styled = tmux_->styledScreen();
    std::size_t from = styled.find('\n') + 1;
    std::string line = styled.substr(from, styled.find('\n', from) - from);
    std::string codes;
    for (std::size_t at = 0; (at = line.find('\x1b', at)) != std::string::npos;) {
      std::size_t end = line.find('m', at);
      codes += line.substr(at, end - at + 1);
      at = end;
    }
    return codes;
  };
  std::string before = statusLine();
  // File > Settings > Theme.
  auto openPicker = [&] {
    settingsCommand("Pick a color theme");
    return tmux_->await("Type a name, dark or light");
  };
  std::string s = openPicker();
  ASSERT_NE(s.find("high-contrast"), std::string::npos) << s;

  tmux_->keys("drac");
  s = tmux_->await("drac   ");
  std::string previewed = statusLine();
  EXPECT_NE(previewed, before) << "moving to a theme shows the screen in it";

  tmux_->keys("Escape");
  tmux_->await("READY");
  EXPECT_EQ(statusLine(), before) << "Esc puts the configured theme back";
  EXPECT_EQ(*ReadFile(dir_ + "/cfg/qel/config"), "theme = terminal\n");

  openPicker();
  tmux_->keys("drac");
  tmux_->await("drac   ");
  tmux_->keys("Enter");
  s = tmux_->await("saved in");
  EXPECT_NE(s.find("Theme Dracula, saved in"), std::string::npos) << s;
  EXPECT_EQ(*ReadFile(dir_ + "/cfg/qel/config"), "theme = Dracula\n");

  // The next start draws in the kept theme.
  tmux_->keys("C-q");
  tmux_->await("exit=0");
  start("");
  tmux_->await("READY");
  EXPECT_EQ(statusLine(), previewed);
}

// A judgement formula typed in the session is asked of the service in the background and its answer shows in the
// cell, with the service standing in on 127.0.0.1.
TEST_F(Recovery, AJudgementFormulaIsAnsweredInTheBackground) {
  vorn::testing::TestService svc([](const vorn::testing::Request&, int) {
    return vorn::testing::Response{
        200, {}, R"({"model":"wek-latest","answers":{"answer":{"type":"noul","noul":0.8}},"usage":{"input_tokens":1,"output_tokens":1}})",
        std::chrono::milliseconds(300)};
  });
  start("", "VORN_API_KEY=sk-e2e VORN_BASE_URL=" + svc.URL());
  tmux_->await("READY");
  tmux_->keys("'=WEK.PROB(\"the sky is blue\",\"Is it true?\")' Enter Up");
  std::string s = tmux_->await("80%");
  EXPECT_NE(s.find("80%"), std::string::npos) << s;
  EXPECT_NE(s.find("WEK: 80% likely yes"), std::string::npos) << "the context line of the cell: " << s;
  EXPECT_EQ(svc.Count(), 1);
}

// The API key typed into the session goes to the credential store (a throwaway Secret Service keyring), is checked
// with the service, and turns the judgement functions on; no file of the configuration holds it.
TEST_F(Recovery, TheAPIKeyGoesToTheCredentialStore) {
  if (::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
    GTEST_SKIP() << "no Secret Service to test with";
  vorn::testing::TestService svc([](const vorn::testing::Request&, int) {
    return vorn::testing::Response{
        200, {}, R"({"model":"wek-latest","answers":{"answer":{"type":"noul","noul":0.99}},"usage":{"input_tokens":1,"output_tokens":1}})"};
  });
  std::string q = QEL_BINARY;
  tmux_->start("cd " + dir_ + " && VORN_BASE_URL=" + svc.URL() + " TERM=xterm-256color dbus-run-session -- sh " +
                   QEL_KEYRING_SCRIPT + " sh -c \"" + q + "; " + q + " config | grep \\\"WEK API key\\\"; grep -rl sk-typed-7 \\$HOME; echo done=\\$?\"; sleep 30",
               220, 30);
  tmux_->await("READY");
  settingsCommand("Store the Vorn API key");
  std::string s = tmux_->await("Vorn API key:");
  ASSERT_NE(s.find("KEY"), std::string::npos) << s;
  tmux_->keys("sk-typed-7");
  s = tmux_->await("•••••");
  EXPECT_EQ(s.find("sk-typed-7"), std::string::npos) << "the key shows as bullets: " << s;
  tmux_->keys("Enter");
  s = tmux_->await("Key saved and checked");
  EXPECT_NE(s.find("Key saved and checked; it's in the Secret Service and WEK functions are on"), std::string::npos)
      << s;
  tmux_->keys("C-q");
  s = tmux_->await("done=");
  EXPECT_NE(s.find("WEK API key: stored in the Secret Service"), std::string::npos) << s;
  EXPECT_NE(s.find("done=1"), std::string::npos) << "no configuration file holds the key: " << s;
  EXPECT_GE(svc.Count(), 1) << "the key was checked";
}

}  // namespace
}  // namespace qel::cli
