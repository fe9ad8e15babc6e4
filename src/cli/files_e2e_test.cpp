// Files in the built qel in a real terminal: a large CSV imported as a new sheet and in place of the current one
// with its progress on screen, a table picked out of a database, downloads as CSV and as a web page with the rows
// their notes count, and a table piped through the screen and back out after an edit.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/ctx.h"
#include "base/file.h"
#include "fileio/fileio.h"
#include "fileio/snapshot.h"
#include "sheet/workbook.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

// How long a screen may take to show what a key asked for, on a machine busy with other work.
constexpr int kWait = ui::kScreenWait;

class FilesScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/qel-files-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    tmux_ = std::make_unique<ui::tmuxSession>("qelfiles");
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/b.qel", R"({
  "version": 6,
  "sheets": [{"name": "Sheet1", "cells": {"A1": "Item", "B1": "Price", "A2": "pen", "B2": "2"}}]
})"));
  }
  void TearDown() override {
    tmux_.reset();
    ui::removeTestDir(dir_);
  }
  void start(const std::string& cmd, int w = 100, int h = 30) {
    tmux_->start("cd " + dir_ + " && XDG_CONFIG_HOME=" + dir_ + "/cfg TERM=xterm-256color " + cmd +
                     "; echo exit=$?; sleep 30",
                 w, h);
  }
  void open(const std::string& file = "b.qel") {
    start(std::string(QEL_BINARY) + " " + file);
    std::string s = tmux_->await("READY", kWait);
    ASSERT_NE(s.find("READY"), std::string::npos) << s;
  }
  // Runs a command by its title through the palette.
  void run(const std::string& title) {
    tmux_->keys("C-k");
    std::string s = tmux_->await("Search the menus", kWait);
    ASSERT_NE(s.find("Type a command"), std::string::npos) << s;
    tmux_->keys("'" + title + "'");
    s = tmux_->await(title, kWait);
    tmux_->keys("Enter");
  }
  // Imports the named file of the root from File > Import, to the place of that title.
  void importTo(const std::string& file, const std::string& place) {
    run("Import");
    std::string s = tmux_->await("Type to filter, or a path", kWait);
    ASSERT_NE(s.find(file), std::string::npos) << s;
    tmux_->keys("'" + file + "' Enter");
    s = tmux_->await("Import location", kWait);
    ASSERT_NE(s.find(place), std::string::npos) << s;
    tmux_->keys("'" + place + "' Enter");
  }
  // Waits for the progress line of the running import, then for the note that ends it. An import that ends
  // between two looks at the screen shows no progress line to see: then only its note is checked (the progress
  // line of a long import is the cancel test's).
  std::string progressThen(const std::string& note) {
    std::string s;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      s = tmux_->screen();
      if (s.find("Importing big.csv") != std::string::npos || s.find(note) != std::string::npos) break;
    }
    EXPECT_TRUE(s.find("Importing big.csv") != std::string::npos || s.find(note) != std::string::npos)
        << "the progress line\n" << s;
    return tmux_->await(note, 60000);
  }
  void bigCSV(int rows = 200000) {
    std::ofstream out(dir_ + "/big.csv");
    out << "id,name,amount\n";
    for (int i = 1; i < rows; ++i) out << i << ",item " << i << "," << (i % 97) * 1.5 << "\n";
  }

  std::string dir_;
  std::unique_ptr<ui::tmuxSession> tmux_;
};

TEST_F(FilesScreen, ImportsALargeCSVAsANewSheetAndInPlaceOfTheCurrentOne) {
  bigCSV();
  open();
  importTo("big.csv", "Insert new sheet");
  std::string s = progressThen("Imported big.csv as");
  EXPECT_NE(s.find("Imported big.csv as big (200,000 rows)"), std::string::npos) << s;
  EXPECT_NE(s.find("Sheet1"), std::string::npos) << "the old sheet stays in the tabs\n" << s;

  tmux_->keys("C-PageUp");
  s = tmux_->await("pen", kWait);
  ASSERT_NE(s.find("pen"), std::string::npos) << s;
  importTo("big.csv", "Replace current sheet");
  s = progressThen("Imported big.csv into");
  EXPECT_NE(s.find("Imported big.csv into Sheet1 (200,000 rows)"), std::string::npos) << s;
  EXPECT_EQ(s.find("pen"), std::string::npos) << "the current sheet's cells gave way\n" << s;
}

TEST_F(FilesScreen, AFileOfTheCommandLineIsImportedOnceTheScreenIsUp) {
  bigCSV();
  start(std::string(QEL_BINARY) + " big.csv");
  std::string s = progressThen("Imported big.csv (");
  EXPECT_NE(s.find("Imported big.csv (200,000 rows)"), std::string::npos) << s;
  EXPECT_NE(s.find("item 1"), std::string::npos) << s;
}

TEST_F(FilesScreen, EscCancelsAnImport) {
  bigCSV(2000000);  // long enough to be still running when Esc arrives
  open();
  importTo("big.csv", "Insert new sheet");
  std::string s = tmux_->await("Importing big.csv", kWait);
  ASSERT_NE(s.find("Importing big.csv"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("cancelled", kWait);
  EXPECT_NE(s.find("Import of big.csv cancelled"), std::string::npos) << s;
}

TEST_F(FilesScreen, PicksATableOfADatabase) {
  auto a = sheet::NewBook();
  ASSERT_TRUE(a->Sheet(0)->Set({0, 0}, "city"));
  ASSERT_TRUE(a->Sheet(0)->Set({0, 1}, "Oslo"));
  auto b = sheet::NewBook();
  ASSERT_TRUE(b->Sheet(0)->Set({0, 0}, "sku"));
  ASSERT_TRUE(b->Sheet(0)->Set({0, 1}, "X-1"));
  ASSERT_TRUE(b->Sheet(0)->Set({0, 2}, "X-2"));
  std::string db = dir_ + "/shop.sqlite";
  ASSERT_TRUE(fileio::Export(Ctx::Background(), db, fileio::KindSQLite, *fileio::SnapBook(*a->Sheet(0)), "cities"));
  ASSERT_TRUE(fileio::Export(Ctx::Background(), db, fileio::KindSQLite, *fileio::SnapBook(*b->Sheet(0)), "parts"));
  open();
  importTo("shop.sqlite", "Insert new sheet");
  std::string s = tmux_->await("Import from shop.sqlite", kWait);
  ASSERT_NE(s.find("Run a query"), std::string::npos) << s;
  EXPECT_NE(s.find("1 row, 1 column"), std::string::npos) << s;
  EXPECT_NE(s.find("2 rows, 1 column"), std::string::npos) << s;
  tmux_->keys("parts Enter");
  s = tmux_->await("Imported parts from shop.sqlite", kWait);
  EXPECT_NE(s.find("Imported parts from shop.sqlite as"), std::string::npos) << s;
  EXPECT_NE(s.find("X-2"), std::string::npos) << s;
}

// Keys typed while File › Open reads a large workbook wait for it and go into the workbook opened, not into the
// one it replaces; Esc while an open recalculates for minutes cancels it and leaves the workbook on screen as it was.
TEST_F(FilesScreen, KeysTypedWhileAWorkbookOpensGoIntoItAndEscCancelsAnOpen) {
  std::string cells = R"("A1": "top")";
  for (int r = 2; r <= 250000; ++r) cells += fmt::format(R"(, "B{0}": "{0}", "C{0}": "row {0}")", r);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/big.qel", R"({"version": 6, "sheets": [{"name": "Sheet1", "cells": {)" +
                                                     cells + "}}]}"));
  ASSERT_TRUE(WriteFileAtomic(
      dir_ + "/slow.qel",
      R"j({"version": 6, "sheets": [{"name": "Sheet1", "cells": {"A1": "slow", "B1": "=LET(s,SEQUENCE(30000),)j"
      R"j(REDUCE(0,SEQUENCE(20000),LAMBDA(a,b,a+REDUCE(0,s,LAMBDA(x,y,x+y)))))"}}]})j"));
  open();
  tmux_->keys("C-o");
  tmux_->await("Open file:", kWait);
  tmux_->keys("C-u big.qel Enter");
  tmux_->keys("Down typed Enter");
  // The word shows while the read lasts, which on a quick machine can be shorter than a look at the screen: what
  // must hold is where the typed keys land.
  std::string s = tmux_->awaitScreen([](const std::string& now) {
    return now.find("Opening") == std::string::npos && ui::lineOf(now, 1).starts_with(" A3");
  });
  EXPECT_NE(ui::lineOf(s, 5).find("typed"), std::string::npos) << "the keys went into the opened workbook\n" << s;
  EXPECT_NE(ui::lineOf(s, 4).find("top"), std::string::npos) << s;
  EXPECT_NE(s.find("big.qel"), std::string::npos) << s;

  tmux_->keys("C-q");
  tmux_->await("You have unsaved changes.", kWait);
  tmux_->keys("d");
  tmux_->await("exit=", kWait);
  tmux_ = std::make_unique<ui::tmuxSession>("qelfiles");
  open();
  tmux_->keys("C-o");
  tmux_->await("Open file:", kWait);
  tmux_->keys("C-u slow.qel Enter");
  s = tmux_->await("Esc cancels", kWait);
  ASSERT_NE(s.find("Opening slow.qel…"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("Opening slow.qel cancelled", kWait);
  EXPECT_NE(ui::lineOf(s, 4).find("Item"), std::string::npos) << "the workbook on screen stays\n" << s;
  EXPECT_NE(s.find("b.qel"), std::string::npos) << s;
}

// Under a small address space (a service manager's limit) the threads an import would start on every core can't
// all start: a small CSV is read all the same, by the threads that did.
TEST_F(FilesScreen, ACSVOpensUnderASmallAddressSpace) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/three.csv", "city,people\nOslo,700000\nBergen,290000\nTromso,77000\n"));
  start("ulimit -v 500000; " + std::string(QEL_BINARY) + " three.csv");
  std::string s = tmux_->awaitScreen([](const std::string& now) {
    return now.find("exit=") != std::string::npos || now.find("Imported three.csv") != std::string::npos;
  });
  EXPECT_NE(s.find("Imported three.csv (4 rows)"), std::string::npos) << s;
  EXPECT_NE(s.find("Tromso"), std::string::npos) << s;
  tmux_->keys("C-q");
  s = tmux_->awaitScreen([](const std::string& now) {
    return now.find("exit=") != std::string::npos || now.find("unsaved changes") != std::string::npos;
  });
  if (s.find("unsaved changes") != std::string::npos) tmux_->keys("d");
  s = tmux_->await("exit=", kWait);
  EXPECT_NE(s.find("exit=0"), std::string::npos) << s;
}

TEST_F(FilesScreen, DownloadsAsCSVAndAsAWebPage) {
  open();
  run("Download as CSV");
  std::string s = tmux_->await("Download as CSV:", kWait);
  ASSERT_NE(s.find("b.csv"), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("Wrote b.csv", kWait);
  EXPECT_NE(s.find("Wrote b.csv (2 rows)"), std::string::npos) << s;
  EXPECT_EQ(ReadFile(dir_ + "/b.csv").value_or(""), "Item,Price\npen,2\n");

  run("Download as HTML");
  s = tmux_->await("Download as HTML:", kWait);
  tmux_->keys("Enter");
  s = tmux_->await("Wrote b.html", kWait);
  EXPECT_NE(s.find("Wrote b.html (2 rows)"), std::string::npos) << s;
  std::string page = ReadFile(dir_ + "/b.html").value_or("");
  EXPECT_NE(page.find("pen"), std::string::npos);
}

TEST_F(FilesScreen, DownloadNotesCountTheRowsWritten) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/h.qel", R"({
  "version": 6,
  "sheets": [{"name": "Sheet1", "cells": {"A1": "Item", "B1": "Price"}}, {"name": "Sheet2", "cells": {}}]
})"));
  open("h.qel");
  run("Download as XLSX");
  tmux_->await("Download as XLSX:", kWait);
  tmux_->keys("Enter");
  std::string s = tmux_->await("Wrote h.xlsx", kWait);
  EXPECT_NE(s.find("Wrote h.xlsx (1 row)"), std::string::npos) << "the empty sheet holds no row\n" << s;

  run("Download as JSON");
  tmux_->await("Download as JSON:", kWait);
  tmux_->keys("Enter");
  s = tmux_->await("Wrote h.json", kWait);
  EXPECT_NE(s.find("Wrote h.json (0 rows)"), std::string::npos) << s;
  EXPECT_EQ(ReadFile(dir_ + "/h.json").value_or(""), "[]\n");
}

TEST_F(FilesScreen, PipeModeSendsTheEditedTableBack) {
  start("printf \"a,b\\n1,2\\n\" | " + std::string(QEL_BINARY) + " --pipe --send sheet > out.csv");
  std::string s = tmux_->await("from standard input", kWait);
  ASSERT_NE(s.find("Read 2 rows of CSV from standard input"), std::string::npos) << s;
  EXPECT_NE(s.find("send the sheet as CSV"), std::string::npos) << "the status hint\n" << s;
  tmux_->keys("Down");
  tmux_->keys("7 Enter");
  s = tmux_->await("READY", kWait);
  tmux_->keys("C-q");
  s = tmux_->await("exit=", kWait);
  EXPECT_NE(s.find("exit=0"), std::string::npos) << s;
  EXPECT_EQ(ReadFile(dir_ + "/out.csv").value_or(""), "a,b\n7,2\n");
}

TEST_F(FilesScreen, PipeModeQuitWithoutSendingExitsOne) {
  start("printf \"a,b\\n1,2\\n\" | " + std::string(QEL_BINARY) + " --pipe > out.csv");
  std::string s = tmux_->await("from standard input", kWait);
  ASSERT_NE(s.find("from standard input"), std::string::npos) << s;
  tmux_->keys("C-q");
  s = tmux_->await("Send the sheet as CSV?", kWait);
  ASSERT_NE(s.find("Don't send"), std::string::npos) << s;
  tmux_->keys("d");
  s = tmux_->await("exit=", kWait);
  EXPECT_NE(s.find("exit=1"), std::string::npos) << s;
  EXPECT_EQ(ReadFile(dir_ + "/out.csv").value_or("x"), "");
}

// A table piped in exists nowhere else: quitting asks about it as unsaved work, changed or not, and so does a table
// read from a FIFO named on the command line, which can't be read again either.
TEST_F(FilesScreen, ATableFromStandardInputOrAFIFOCountsAsUnsaved) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/r.csv", "a,b\n1,2\n"));
  start("cat r.csv | " + std::string(QEL_BINARY) + " -");
  std::string s = tmux_->await("from standard input", kWait);
  ASSERT_NE(s.find("Read 2 rows of CSV from standard input"), std::string::npos) << s;
  tmux_->keys("C-q");
  s = tmux_->awaitScreen([](const std::string& t) {
    return t.find("exit=") != std::string::npos || t.find("unsaved changes") != std::string::npos;
  });
  EXPECT_NE(s.find("You have unsaved changes."), std::string::npos) << s;
  tmux_->keys("d");
  tmux_->await("exit=0", kWait);

  ASSERT_EQ(::mkfifo((dir_ + "/x.csv").c_str(), 0600), 0);
  tmux_ = std::make_unique<ui::tmuxSession>("qelfiles");
  start(std::string(QEL_BINARY) + " x.csv");
  ui::shellOutput("cd " + dir_ + " && (cat r.csv > x.csv) >/dev/null 2>&1 &");
  s = tmux_->await("Imported x.csv", kWait);
  ASSERT_NE(s.find("Imported x.csv (2 rows)"), std::string::npos) << s;
  tmux_->keys("C-q");
  s = tmux_->awaitScreen([](const std::string& t) {
    return t.find("exit=") != std::string::npos || t.find("unsaved changes") != std::string::npos;
  });
  EXPECT_NE(s.find("You have unsaved changes."), std::string::npos) << s;
}

// A table handed over as a file name by the shell (qel <(…)) is read as one from standard input is.
TEST_F(FilesScreen, ATableOfAProcessSubstitutionIsRead) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/run.sh", std::string(QEL_BINARY) + " <(printf 'a,b\\n1,2\\n')\n"));
  start("bash run.sh");
  std::string s = tmux_->awaitScreen([](const std::string& t) {
    return t.find("exit=") != std::string::npos || t.find("of CSV") != std::string::npos;
  });
  EXPECT_NE(s.find("Read 2 rows of CSV"), std::string::npos) << s;
  EXPECT_EQ(s.find("isn't a regular file"), std::string::npos) << s;
  EXPECT_NE(ui::lineOf(s, 4).find("a   b"), std::string::npos) << s;
}

// A table read from standard input has no name: saving it proposes the name the title gives it.
TEST_F(FilesScreen, SavingATableFromStandardInputProposesTheTitlesName) {
  start("printf \"a,b\\n1,2\\n\" | " + std::string(QEL_BINARY) + " -");
  std::string s = tmux_->await("from standard input", kWait);
  ASSERT_NE(s.find("Read 2 rows of CSV from standard input"), std::string::npos) << s;
  tmux_->keys("C-s");
  s = tmux_->await("Save as:", kWait);
  EXPECT_NE(s.find("Save as: untitled.qel"), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("Saved untitled.qel", kWait);
  EXPECT_NE(s.find("Saved untitled.qel"), std::string::npos) << s;
  EXPECT_TRUE(fs::exists(dir_ + "/untitled.qel"));
}

// A name from a cloned or served folder may hold ESC, OSC and C1 bytes: the screen shows the name without them, so
// that the terminal is neither retitled nor cleared.
// Another program holds the workbook's write lock (as `qel set` and agents hold it while they change the file): the
// screen's Ctrl+S waits with a word, Esc ends the wait with the book still changed and the file as it was, and a
// lock let go lets the next save through.
TEST_F(FilesScreen, ASaveWaitsForAnotherWritersLockAndEscEndsTheWait) {
  if (ui::shellOutput("command -v flock").empty()) GTEST_SKIP() << "flock is not installed";
  open();
  tmux_->keys("Down 42 Enter");
  tmux_->await("42", kWait);
  const std::string before = ReadFile(dir_ + "/b.qel").value_or("");
  auto hold = [&] {
    std::string pid = ui::shellOutput("cd " + dir_ + " && (flock -o b.qel sleep 120 >/dev/null 2>&1 & echo $!)");
    EXPECT_TRUE(ui::waitUntil([&] { return std::system(("flock -n " + dir_ + "/b.qel true").c_str()) != 0; }));
    return std::stoi(pid);
  };
  int holder = hold();
  tmux_->keys("C-s");
  std::string s = tmux_->await("waits for another program", kWait);
  EXPECT_NE(s.find("Saving b.qel waits for another program that is changing it…"), std::string::npos) << s;
  EXPECT_NE(s.find("Esc"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("Stopped waiting", kWait);
  EXPECT_NE(s.find("Stopped waiting for another program to finish with b.qel: nothing was saved"), std::string::npos)
      << s;
  EXPECT_NE(s.find("modified"), std::string::npos) << "the book is still changed\n" << s;
  EXPECT_EQ(ReadFile(dir_ + "/b.qel").value_or(""), before);

  tmux_->keys("C-s");
  tmux_->await("waits for another program", kWait);
  EXPECT_EQ(ReadFile(dir_ + "/b.qel").value_or(""), before) << "a save went over the lock";
  ::kill(holder, SIGTERM);
  s = tmux_->await("Saved b.qel", kWait);
  EXPECT_NE(s.find("Saved b.qel"), std::string::npos) << s;
  EXPECT_NE(ReadFile(dir_ + "/b.qel").value_or("").find("42"), std::string::npos);
}

TEST_F(FilesScreen, AFileNameHoldingEscapesIsShownWithoutThem) {
  const std::string raw = "f\x1b]0;pwn\a\x1b[2Jx\xc2\x9by";
  const std::string shown = "f]0;pwn[2Jxy";
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/" + raw + ".qel", R"({"version": 2, "cells": {"A1": "1"}})"));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/" + raw + ".csv", "a,b\n1,2\n"));
  // The shell's glob hands qel the name with its bytes as they are.
  const std::string arg = "f*";
  open(arg + ".qel");
  std::string s = tmux_->await(shown + ".qel");
  EXPECT_NE(ui::lineOf(s, 0).find("File"), std::string::npos) << "the screen was not cleared under the frame\n" << s;
  EXPECT_NE(s.find(shown + ".qel"), std::string::npos) << s;
  EXPECT_EQ(tmux_->format("#{pane_title}"), "qel - " + shown + ".qel");
  tmux_->keys("C-q");
  tmux_->await("exit=0");

  tmux_ = std::make_unique<ui::tmuxSession>("qelfiles");
  start(std::string(QEL_BINARY) + " " + arg + ".csv");
  tmux_->await("READY");
  tmux_->keys("C-s");
  s = tmux_->await(shown + ".csv was imported.");
  EXPECT_NE(s.find(shown + ".csv was imported."), std::string::npos) << s;
  EXPECT_NE(ui::lineOf(s, 0).find("File"), std::string::npos) << s;
  EXPECT_NE(tmux_->format("#{pane_title}").find("qel - "), std::string::npos);
}

}  // namespace
}  // namespace qel::cli
