// The built qel in a real terminal when something goes wrong: a fault after typing keeps the work and writes a
// report, and the next start offers the kept work back. And the theme picker, which previews, restores on Esc and
// keeps the picked theme in the configuration file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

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
  // The process id of qel in the window: the child of the window's shell.
  std::string qelPid() {
    std::string pid = ui::shellOutput("ps -o pid= --ppid " + tmux_->format("#{pane_pid}"));
    pid.erase(0, pid.find_first_not_of(' '));
    pid.erase(pid.find_last_not_of(" \n") + 1);
    return pid;
  }
  // Whether the process has gone within ms.
  static bool gone(const std::string& pid, int ms) {
    return ui::waitUntil([&] { return ::kill(std::stoi(pid), 0) != 0; }, ms);
  }
  // What the kept files hold, one after another.
  std::string keptText() {
    std::string all;
    for (const fs::path& p : files("recovery")) all += ReadFile(p.string()).value_or("");
    return all;
  }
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
  std::string pid = qelPid();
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

// A formula that runs for minutes, far past any wait of these tests.
constexpr const char* kMinutesLong =
    "'=LET(s,SEQUENCE(30000),REDUCE(0,SEQUENCE(20000),LAMBDA(a,b,a+REDUCE(0,s,LAMBDA(x,y,x+y)))))'";

// A nested REDUCE over a SEQUENCE of two million made afresh at every step: minutes of arrays built and dropped.
constexpr const char* kFreshArrays =
    "'=REDUCE(0,SEQUENCE(20000),LAMBDA(a,b,a+REDUCE(0,SEQUENCE(2000000),LAMBDA(x,y,x+y))))'";

// A signal during a recalculation that would run for minutes stops it as Esc would, keeps the work and ends the
// program in the time a server's stop promises (2 s, with room for a loaded machine). A logout's second signal,
// half a second after the first, waits for the work to be kept rather than ending the process with it lost.
TEST_F(Recovery, ASignalDuringALongRecalculationKeepsTheWorkAndEndsInTime) {
  for (auto [formula, twice] : {std::pair{kMinutesLong, false}, {kMinutesLong, true}, {kFreshArrays, false}}) {
    SCOPED_TRACE(fmt::format("{} {}", formula, twice ? "SIGHUP, then SIGTERM" : "SIGHUP"));
    fs::remove_all(dir_ + "/cfg/qel/recovery");
    start("book.qel");
    tmux_->await("READY");
    tmux_->keys("precious Enter");
    tmux_->awaitScreen([](const std::string& now) { return ui::lineOf(now, 1).starts_with(" A2"); });
    tmux_->keys(std::string("-l ") + formula);
    tmux_->keys("Enter");
    std::string s = tmux_->await("Esc stops it");
    ASSERT_NE(s.find("Calculating"), std::string::npos) << s;
    std::string pid = qelPid();
    ASSERT_FALSE(pid.empty());
    ui::shellOutput("kill -HUP " + pid);
    if (twice) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ui::shellOutput("kill -TERM " + pid);
    }
    EXPECT_TRUE(gone(pid, 6000)) << "still running\n" << tmux_->screen();
    s = tmux_->await("exit=");
    // The second signal may find the work kept and the process on its way out, which it then ends itself.
    if (!twice || s.find("exit=143") == std::string::npos) {
      EXPECT_NE(s.find("exit=129"), std::string::npos) << s;
      EXPECT_NE(s.find("qel: stopped by SIGHUP"), std::string::npos) << s;
      EXPECT_NE(s.find("open book.qel again to restore them"), std::string::npos) << s;
    }
    std::string kept = keptText();
    EXPECT_NE(kept.find("precious"), std::string::npos) << kept;
    EXPECT_NE(kept.find("SEQUENCE(20000)"), std::string::npos) << kept;
    if (!gone(pid, ui::kScreenWait)) ui::shellOutput("kill -KILL " + pid);
  }
}

// Keys typed while Restore reads the kept file wait for it, with a word on screen, and go into the restored
// workbook rather than into the one it replaces.
TEST_F(Recovery, KeysTypedWhileTheKeptChangesAreReadGoIntoTheRestoredWorkbook) {
  // Large enough that its read takes a while after the keys have come.
  std::string cells = R"("A1": "top")";
  for (int r = 2; r <= 250000; ++r) cells += fmt::format(R"(, "B{0}": "{0}", "C{0}": "row {0}")", r);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.qel", R"({"version": 6, "sheets": [{"name": "Sheet1", "cells": {)" +
                                                      cells + "}}]}"));
  start("book.qel");
  tmux_->await("READY");
  tmux_->keys("Down kept Enter");
  tmux_->awaitScreen([](const std::string& now) { return ui::lineOf(now, 1).starts_with(" A3"); });
  std::string pid = qelPid();
  ASSERT_FALSE(pid.empty());
  ui::shellOutput("kill -TERM " + pid);
  tmux_->await("exit=");
  ASSERT_EQ(files("recovery").size(), 1u);

  start("book.qel");
  tmux_->await("Unsaved changes to book.qel were kept.");
  tmux_->keys("Enter");
  tmux_->keys("typed Enter");
  // The word shows while the read lasts, which on a quick machine can be shorter than a look at the screen: what
  // must hold is where the typed key lands.
  std::string s = tmux_->awaitScreen([](const std::string& now) {
    return now.find("Restoring") == std::string::npos && ui::lineOf(now, 1).starts_with(" A2");
  });
  EXPECT_NE(ui::lineOf(s, 4).find("typed"), std::string::npos) << "the key went into the restored workbook\n" << s;
  EXPECT_NE(ui::lineOf(s, 5).find("kept"), std::string::npos) << s;
  EXPECT_NE(s.find("modified"), std::string::npos) << s;
}

// A save into a FIFO that no one reads says that it waits for a reader; Esc ends the wait, in the grid and while
// quitting waits for it, and a signal does too: the workbook stays changed and its work is kept. The FIFO's
// reader that never came gets nothing, and no temporary is left.
TEST_F(Recovery, ASaveIntoAFIFOWithNoReaderWaitsUntilEscOrASignal) {
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.qel").c_str(), 0600), 0);
  ASSERT_TRUE(MakeDirs(dir_ + "/tmp", 0700));
  auto saveIntoFIFO = [&] {
    tmux_->keys("C-s");
    tmux_->await("Save as:");
    tmux_->keys("C-u pipe.qel Enter");
    tmux_->await("pipe.qel exists.");
    tmux_->keys("Enter");
    return tmux_->await("Saving pipe.qel waits for a reader…");
  };
  start("", "TMPDIR=" + dir_ + "/tmp");
  tmux_->await("READY");
  tmux_->keys("precious Enter");
  tmux_->awaitScreen([](const std::string& now) { return ui::lineOf(now, 1).starts_with(" A2"); });
  std::string s = saveIntoFIFO();
  ASSERT_NE(s.find("Saving pipe.qel waits for a reader…"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("Stopped waiting for a reader");
  EXPECT_NE(s.find("Stopped waiting for a reader of pipe.qel: nothing was saved"), std::string::npos) << s;
  EXPECT_NE(s.find("modified"), std::string::npos) << s;

  // Quitting waits for the save under way, with the same word, until Esc: then it asks about the unsaved work.
  saveIntoFIFO();
  tmux_->keys("C-q");
  s = tmux_->await("Esc stops waiting");
  EXPECT_NE(s.find("Saving pipe.qel waits for a reader…"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("You have unsaved changes.");
  EXPECT_NE(s.find("You have unsaved changes."), std::string::npos) << s;

  // A signal ends the wait too, and keeps the work.
  tmux_->keys("Escape");
  tmux_->awaitGone("You have unsaved changes.");
  saveIntoFIFO();
  std::string pid = qelPid();
  ASSERT_FALSE(pid.empty());
  ui::shellOutput("kill -TERM " + pid);
  bool ended = gone(pid, 6000);
  if (!ended) ui::shellOutput("cd " + dir_ + " && (timeout 5 cat pipe.qel) >/dev/null 2>&1 &");
  EXPECT_TRUE(ended) << "still running\n" << tmux_->screen();
  s = tmux_->await("exit=");
  EXPECT_NE(s.find("exit=143"), std::string::npos) << s;
  EXPECT_NE(keptText().find("precious"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir_ + "/tmp")) << "the save's temporary is gone";
  if (!gone(pid, ui::kScreenWait)) ui::shellOutput("kill -KILL " + pid);
}

// A download into a FIFO that no one reads takes the road of a save: it says that it waits for a reader, Esc ends
// the wait (from File › Download and from the command line's w), quitting waits for it with the same word until
// Esc, and a reader that comes gets the whole file.
TEST_F(Recovery, ADownloadIntoAFIFOWithNoReaderWaitsAsASaveDoes) {
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.csv").c_str(), 0600), 0);
  ASSERT_TRUE(MakeDirs(dir_ + "/tmp", 0700));
  start("", "TMPDIR=" + dir_ + "/tmp");
  tmux_->await("READY");
  tmux_->keys("precious Enter");
  tmux_->awaitScreen([](const std::string& now) { return ui::lineOf(now, 1).starts_with(" A2"); });
  auto fromTheMenu = [&] {
    tmux_->keys("C-k");
    tmux_->await("Search the menus");
    tmux_->keys("'download as csv' Enter");
    tmux_->await("Download as CSV:");
    tmux_->keys("C-u pipe.csv Enter");
    tmux_->await("pipe.csv exists.");
    tmux_->keys("Enter");
    return tmux_->await("Downloading pipe.csv waits for a reader…");
  };
  auto fromTheCommandLine = [&] {
    tmux_->keys("C-k");
    tmux_->await("Search the menus");
    tmux_->keys("'command line' Enter");
    tmux_->await("COMMAND");
    tmux_->keys("'w! pipe.csv' Enter");
    return tmux_->await("Downloading pipe.csv waits for a reader…");
  };
  for (bool menu : {true, false}) {
    SCOPED_TRACE(menu ? "File › Download" : "w! pipe.csv");
    std::string s = menu ? fromTheMenu() : fromTheCommandLine();
    ASSERT_NE(s.find("Downloading pipe.csv waits for a reader…"), std::string::npos) << s;
    tmux_->keys("Escape");
    s = tmux_->await("Stopped waiting for a reader");
    EXPECT_NE(s.find("Stopped waiting for a reader of pipe.csv: nothing was written"), std::string::npos) << s;
  }

  // A reader that comes gets the whole file.
  fromTheCommandLine();
  std::string got = ui::shellOutput("cd " + dir_ + " && timeout 60 cat pipe.csv");
  EXPECT_EQ(got, "precious\n");
  std::string s = tmux_->await("Wrote pipe.csv");
  EXPECT_NE(s.find("Wrote pipe.csv (1 row)"), std::string::npos) << s;

  // Quitting waits for the download under way, with the same word, until Esc: then it asks about the unsaved work.
  fromTheMenu();
  tmux_->keys("C-q");
  s = tmux_->await("Esc stops waiting");
  EXPECT_NE(s.find("Downloading pipe.csv waits for a reader…"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("You have unsaved changes.");
  EXPECT_NE(s.find("You have unsaved changes."), std::string::npos) << s;
  tmux_->keys("d");
  s = tmux_->await("exit=");
  EXPECT_NE(s.find("exit=0"), std::string::npos) << s;
  EXPECT_TRUE(fs::is_empty(dir_ + "/tmp")) << "the download's temporary is gone";
}

// Restoring kept work whose recalculation would run for minutes: Esc during that recalculation cancels the restore
// at once, and so does one termination signal, which then ends the program with the work still kept.
TEST_F(Recovery, ARestoreWhoseRecalculationIsLongStopsOnEscOrOneSignal) {
  start("book.qel");
  tmux_->await("READY");
  tmux_->keys("precious Enter");
  tmux_->awaitScreen([](const std::string& now) { return ui::lineOf(now, 1).starts_with(" A2"); });
  tmux_->keys(std::string("-l ") + kMinutesLong);
  tmux_->keys("Enter");
  tmux_->await("Esc stops it");
  tmux_->keys("Escape");
  tmux_->await("Calculation stopped");
  std::string pid = qelPid();
  ASSERT_FALSE(pid.empty());
  ui::shellOutput("kill -TERM " + pid);
  tmux_->await("exit=");
  ASSERT_EQ(files("recovery").size(), 1u);

  start("book.qel");
  tmux_->await("Unsaved changes to book.qel were kept.");
  tmux_->keys("Enter");
  std::string s = tmux_->await("Esc cancels");
  ASSERT_NE(s.find("Restoring book.qel…"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("Restore cancelled");
  EXPECT_NE(s.find("Restore cancelled; the kept changes are offered again next time"), std::string::npos) << s;
  tmux_->keys("C-q");
  tmux_->await("exit=");

  start("book.qel");
  tmux_->await("Unsaved changes to book.qel were kept.");
  tmux_->keys("Enter");
  tmux_->await("Esc cancels");
  pid = qelPid();
  ASSERT_FALSE(pid.empty());
  ui::shellOutput("kill -TERM " + pid);
  EXPECT_TRUE(gone(pid, 6000)) << "still running\n" << tmux_->screen();
  s = tmux_->await("exit=");
  EXPECT_NE(s.find("exit=143"), std::string::npos) << s;
  std::string kept = keptText();
  EXPECT_NE(kept.find("precious"), std::string::npos) << kept;
  EXPECT_NE(kept.find("SEQUENCE(20000)"), std::string::npos) << kept;
  if (!gone(pid, ui::kScreenWait)) ui::shellOutput("kill -KILL " + pid);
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
