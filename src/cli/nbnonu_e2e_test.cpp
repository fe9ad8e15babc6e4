// A notebook where nu is missing, in the built program: the context line of an edited cell and F1 say that cells
// need nu and where to get it, whether a cell is being edited or not.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/screen_testing.h"

namespace qel::cli {
namespace {

constexpr std::string_view kNeedsNu = "nu isn't installed or isn't on your PATH: see docs/nushell/notebooks.md";

class NotebookWithoutNu : public screenTest {
 protected:
  NotebookWithoutNu() : screenTest("nbnonu") {}
};

TEST_F(NotebookWithoutNu, F1AndTheContextLineSayItNeedsNu) {
  // A PATH of one empty folder: no nu on it.
  std::filesystem::create_directory(dir_ + "/nobin");
  tmux_->start(command("nu book.qel", "PATH=" + dir_ + "/nobin"), 120, 30);
  std::string s = tmux_->awaitAll({"EDIT", std::string(kNeedsNu)});
  EXPECT_NE(s.find("Esc  done"), std::string::npos) << s;
  tmux_->keys("F1");
  s = tmux_->awaitAll({std::string(kNeedsNu), "Close"});
  EXPECT_EQ(s.find("Esc  done"), std::string::npos) << s;  // the question stands in for the edit line
  tmux_->keys("Escape");
  s = tmux_->awaitAll({"EDIT", "Esc  done"});
  EXPECT_EQ(s.find("Close"), std::string::npos) << s;
  // Out of the cell, F1 says the same instead of listing the keys.
  tmux_->keys("Escape");
  tmux_->await("NOTEBOOK");
  tmux_->keys("F1");
  s = tmux_->awaitAll({std::string(kNeedsNu), "Close"});
  EXPECT_EQ(s.find("Keyboard shortcuts"), std::string::npos) << s;
}

}  // namespace
}  // namespace qel::cli
