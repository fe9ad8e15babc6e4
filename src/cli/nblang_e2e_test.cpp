// The notebook editor's help with Nushell in the built program, with the real nu, as a user types in a terminal:
// Tab completes another cell's name, and F1 opens the whole help of the command at the caret.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/screen_testing.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

class NotebookLanguage : public screenTest {
 protected:
  NotebookLanguage() : screenTest("nblang") {}

  void start(const std::string& args) { tmux_->start(command(args, "PATH=" + nuDir() + ":$PATH"), 100, 40); }
};

TEST_F(NotebookLanguage, CompletionAndTheHelpOfACommand) {
  if (nuDir().empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
  start("nu book.qel");
  tmux_->await("EDIT");
  tmux_->keys("-l 'total = [1 2]'");
  tmux_->keys("Escape");
  tmux_->await("NOTEBOOK");
  tmux_->keys("b Enter");
  tmux_->await("EDIT");
  tmux_->keys("-l '$to'");
  tmux_->keys("Tab");
  std::string s = tmux_->await("$total");
  EXPECT_NE(s.find("EDIT"), std::string::npos) << s;

  // The help of the command under the caret, asked of nu, with its page in nu's docs; Esc goes back to the cell.
  tmux_->keys("-l ' | length'");
  // nu answers each question within 1.5 s; on a loaded machine it may not, and F1 asks again as a user would.
  for (int i = 0; i < 4; ++i) {
    tmux_->keys("F1");
    s = tmux_->await("commands/docs/length.html", 8000);
    if (s.find("HELP") != std::string::npos) break;
  }
  s = tmux_->await("commands/docs/length.html");
  EXPECT_NE(s.find("HELP"), std::string::npos) << s;
  EXPECT_NE(s.find("Count the number of items"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("EDIT");
  EXPECT_NE(s.find("$total | length"), std::string::npos) << s;
}

}  // namespace
}  // namespace qel::cli
