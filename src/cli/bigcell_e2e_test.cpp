// A cell of several megabytes in the built program: the file opens to the grid, the cell's text spills over its
// empty neighbours, and the formula bar shows the beginning of its entry.

#include <gtest/gtest.h>

#include <string>

#include "base/file.h"
#include "cli/screen_testing.h"

namespace qel::cli {
namespace {

class BigCell : public screenTest {
 protected:
  BigCell() : screenTest("bigcell") {}
};

TEST_F(BigCell, OpensWithTheGridAndTheBarShowsItsBeginning) {
  // Words, so that the text reads the same wherever a line of it is cut.
  std::string text = "BEGIN-";
  while (text.size() < (std::size_t{6} << 20)) text += "the quick brown fox jumps over the lazy dog ";
  text += "-END";
  std::string file = R"({"version":2,"cells":{"A1":"name","A2":"alpha","B2":")" + text + R"(","A3":"beta"}})";
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/big.qel", file, 0644));
  tmux_->start(command("big.qel"), 100, 30);
  std::string s = tmux_->awaitAll({"READY", "alpha", "beta"});
  ASSERT_NE(s.find("BEGIN-the quick brown fox"), std::string::npos) << s;  // in the grid, over C, D, …
  tmux_->keys("Down Right");
  s = tmux_->awaitScreen([](const std::string& screen) { return ui::lineOf(screen, 1).starts_with(" B2"); });
  std::string bar = ui::lineOf(s, 1);
  EXPECT_NE(bar.find("BEGIN-the quick brown fox jumps over the lazy dog the quick"), std::string::npos) << s;
  EXPECT_EQ(s.find("-END"), std::string::npos) << s;
  EXPECT_NE(s.find("READY"), std::string::npos) << s;
}

}  // namespace
}  // namespace qel::cli
