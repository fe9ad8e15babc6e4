// Notebook cells run in the built program with the real nu, as a user runs them in a real terminal: a table typed
// and run, a cell that reads it, a failing cell that keeps the cells after it from running, the question before
// the cells of a file from elsewhere run, and the note of a save that leaves a result over the caps out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/file.h"
#include "cli/screen_testing.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

class NotebookRun : public screenTest {
 protected:
  NotebookRun() : screenTest("nbrun") {}

  void start(const std::string& args) { tmux_->start(command(args, "PATH=" + nuDir() + ":$PATH"), 100, 40); }
  std::string read(const std::string& name) {
    auto text = ReadFile(dir_ + "/" + name);
    return text ? *text : "";
  }
  // Types a new code cell below the selected one and leaves its editor.
  void addCell(const std::string& code) {
    tmux_->keys("b Enter");
    tmux_->await("EDIT");
    tmux_->keys("-l '" + code + "'");
    tmux_->keys("Escape");
    tmux_->await("NOTEBOOK");
  }
};

TEST_F(NotebookRun, RunCellsReadAnOutputAndStopAtAFailure) {
  if (nuDir().empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
  start("nu book.qel");
  tmux_->await("EDIT");
  tmux_->keys("-l 't = [[a b]; [1 2] [3 4]]'");
  tmux_->keys("Escape");
  tmux_->await("NOTEBOOK");
  tmux_->keys("r");
  std::string s = tmux_->awaitAll({"Out[1]:", "nu ○ idle"});
  EXPECT_NE(s.find("nu ○ idle"), std::string::npos) << s;
  EXPECT_NE(s.find("a"), std::string::npos) << s;
  EXPECT_NE(s.find("3"), std::string::npos) << s;

  // A second cell reads the first one's table.
  addCell("$t | get b | math sum");
  tmux_->keys("r");
  s = tmux_->await("Out[2]:");
  EXPECT_NE(s.find("6"), std::string::npos) << s;

  // A failing cell: running everything stops there, and the cell after it keeps no output.
  addCell("error make {msg: \"boom here\"}");
  addCell("\"after\" + \"wards\"");
  tmux_->keys("F9");
  s = tmux_->awaitAll({"boom here", "nu ○ idle"});
  EXPECT_NE(s.find("nu ○ idle"), std::string::npos) << s;
  EXPECT_EQ(s.find("afterwards"), std::string::npos) << s;

  // The outputs are kept in the saved file.
  tmux_->keys("C-s");
  std::string file;
  ui::waitUntil([&] { return (file = read("book.qel")).find("boom here") != std::string::npos; });
  EXPECT_NE(file.find("boom here"), std::string::npos) << file;
  EXPECT_EQ(file.find("afterwards"), std::string::npos) << file;
}

TEST_F(NotebookRun, ASaveSaysWhichResultsItLeftOut) {
  if (nuDir().empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
  tmux_->start(command("nu book.qel", "PATH=" + nuDir() + ":$PATH QEL_NU_SAVE_CELL_KB=1"), 100, 40);
  tmux_->await("EDIT");
  tmux_->keys("-l 'big = 1..1000 | each {|i| {n: $i}}'");
  tmux_->keys("Escape");
  tmux_->await("NOTEBOOK");
  tmux_->keys("r");
  tmux_->awaitAll({"Out[1]:", "nu ○ idle"});
  tmux_->keys("C-s");
  std::string s = tmux_->await("Saved without the outputs of big (over nu-save-cell-kb");
  EXPECT_NE(s.find("Saved without the outputs of big"), std::string::npos) << s;
  EXPECT_NE(read("book.qel").find(R"("unsaved":true)"), std::string::npos) << read("book.qel");
}

TEST_F(NotebookRun, AFileFromElsewhereAsksFirst) {
  if (nuDir().empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
  start("nu book.qel");
  tmux_->await("EDIT");
  tmux_->keys("-l '40 + 2'");
  tmux_->keys("Escape");
  tmux_->await("NOTEBOOK");
  tmux_->keys("C-s");
  ASSERT_TRUE(ui::waitUntil([&] { return read("book.qel").find("40 + 2") != std::string::npos; }));
  tmux_->keys("C-q");
  tmux_->await("exit=");

  // Cells typed here carry this computer's mark. Opened on another computer (another machine id), its cells came
  // with the file: Run asks, Cancel runs nothing, Run runs.
  for (const auto& e : fs::recursive_directory_iterator(dir_ + "/cfg"))
    if (e.path().filename() == "machine-id") fs::remove(e.path());
  tmux_.reset();
  tmux_ = std::make_unique<ui::tmuxSession>("qelnbrun2");
  start("nu book.qel");
  tmux_->await("NOTEBOOK");
  tmux_->keys("r");
  std::string s = tmux_->await("Run this file's notebook cells?");
  tmux_->keys("Escape");
  s = tmux_->await("NOTEBOOK");
  EXPECT_EQ(s.find("Out[1]:"), std::string::npos) << s;
  tmux_->keys("r");
  tmux_->await("Run this file's notebook cells?");
  tmux_->keys("Enter");
  s = tmux_->await("Out[1]:");
  EXPECT_NE(s.find("42"), std::string::npos) << s;
  // Trusted for the rest of the session: no second question.
  tmux_->keys("r");
  s = tmux_->await("Out[2]:");
  EXPECT_EQ(s.find("Run this file's"), std::string::npos) << s;
}

TEST_F(NotebookRun, AStreamFillsItsOutputAsRowsArrive) {
  if (nuDir().empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
  start("nu book.qel");
  tmux_->await("EDIT");
  tmux_->keys("-l '1..4 | each {|i| sleep 700ms; {n: ($i * 111)}}'");
  tmux_->keys("Escape");
  tmux_->await("NOTEBOOK");
  tmux_->keys("f");
  // The first row shows while the pipeline still runs (nu may be slow to start on a loaded machine); the source
  // holds 111 too, so the output's head is what tells the row arrived.
  std::string s = tmux_->await("Out[1]:");
  EXPECT_NE(s.find("live"), std::string::npos) << s;
  EXPECT_NE(s.find("111"), std::string::npos) << s;
  EXPECT_EQ(s.find("444"), std::string::npos) << s;
  s = tmux_->await("444");
  EXPECT_NE(s.find("333"), std::string::npos) << s;
  s = tmux_->await("nu ○ idle");
  EXPECT_NE(s.find("nu ○ idle"), std::string::npos) << s;
}

}  // namespace
}  // namespace qel::cli
