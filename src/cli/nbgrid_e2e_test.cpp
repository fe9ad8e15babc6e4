// Output grids in the built program with the real nu, in a real terminal: a cell's table shown as a grid of its
// column names, entered and worked in (moving, selecting, copying, sorting through the palette, a refused change,
// leaving), and a streaming cell whose grid fills as its rows arrive.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/screen_testing.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

class OutputGridScreen : public screenTest {
 protected:
  OutputGridScreen() : screenTest("nbgrid") {}

  void start(const std::string& args) { tmux_->start(command(args, "PATH=" + nuDir() + ":$PATH"), 100, 40); }
  // The screen line that holds the text, or empty.
  static std::string lineWith(const std::string& s, const std::string& text) {
    std::size_t at = s.find(text);
    if (at == std::string::npos) return "";
    std::size_t from = s.rfind('\n', at);
    std::size_t to = s.find('\n', at);
    from = from == std::string::npos ? 0 : from + 1;
    return s.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
};

TEST_F(OutputGridScreen, ATableOutputIsAGridToWorkIn) {
  if (nuDir().empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
  start("nu book.qel");
  tmux_->await("EDIT");
  tmux_->keys("-l '[[fruit price]; [apple 3] [pear 12] [fig 7]]'");
  tmux_->keys("Escape");
  tmux_->await("NOTEBOOK");
  tmux_->keys("r");
  std::string s = tmux_->awaitAll({"Out[1]:", "fig"});
  // The header names the columns and the records count from 1.
  std::string header = lineWith(s, "fruit");
  EXPECT_NE(header.find("price"), std::string::npos) << s;
  EXPECT_NE(s.find("1  apple"), std::string::npos) << s;
  EXPECT_NE(s.find("3  fig"), std::string::npos) << s;

  // Into the grid: the output selected, then Enter.
  tmux_->keys("j");
  tmux_->keys("Enter");
  s = tmux_->await("Output of cell 1");
  EXPECT_NE(s.find("OUTPUT"), std::string::npos) << s;
  EXPECT_NE(s.find("Esc"), std::string::npos) << s;

  // A change is refused and says where a copy can change.
  tmux_->keys("Delete");
  s = tmux_->await("would change the output");
  EXPECT_NE(s.find("apple"), std::string::npos) << s;

  // Selecting and copying.
  tmux_->keys("S-Down");
  tmux_->keys("S-Right");
  tmux_->keys("C-c");
  tmux_->await("Copied 4 cells: Ctrl+V pastes them on a sheet");

  // Ctrl+S inside the grid saves the workbook.
  tmux_->keys("C-s");
  EXPECT_TRUE(ui::waitUntil([&] { return fs::exists(dir_ + "/book.qel"); }));
  EXPECT_NE(tmux_->settled().find("OUTPUT"), std::string::npos);

  // Sorting through the palette reorders the grid's copy only. (Esc first clears the range; the palette's key
  // waits until it has, so that the terminal doesn't read the two as one Alt key.)
  tmux_->keys("Escape");
  tmux_->await("Output of cell 1");
  tmux_->keys("C-k");
  tmux_->await("Search the menus");
  tmux_->keys("-l 'Sort sheet Z to A'");
  tmux_->await("Sort sheet Z to A");
  tmux_->keys("Enter");
  // The screen from the output on, once the first text stands above the second there.
  auto gridWith = [&](const std::string& first, const std::string& second) {
    std::string grid;
    ui::waitUntil([&] {
      std::string all = tmux_->screen();
      std::size_t at = all.find("Out[1]:");
      grid = at == std::string::npos ? std::string() : all.substr(at);
      return grid.find(first) < grid.find(second);
    });
    return grid;
  };
  s = gridWith("pear", "apple");
  EXPECT_LT(s.find("pear"), s.find("apple")) << s;
  // The note names the key column by its header, as the label names the range.
  s = tmux_->await(" Z→A");
  EXPECT_TRUE(s.find("by fruit Z→A") != std::string::npos || s.find("by price Z→A") != std::string::npos) << s;
  s = tmux_->settled();
  EXPECT_NE(s.find("OUTPUT"), std::string::npos) << s;

  // Undo inside the grid takes the sort back.
  tmux_->keys("C-z");
  s = gridWith("apple", "pear");
  EXPECT_LT(s.find("apple"), s.find("pear")) << s;
  s = tmux_->settled();

  // Esc clears the range the undo selected, and then leaves the grid.
  for (int i = 0; i < 2 && s.find("NOTEBOOK") == std::string::npos; ++i) {
    tmux_->keys("Escape");
    s = tmux_->await("NOTEBOOK", 2000);
  }
  s = tmux_->awaitGone("Output of cell 1");
  EXPECT_EQ(s.find("Output of cell 1"), std::string::npos) << s;
}

TEST_F(OutputGridScreen, AStreamingCellFillsItsGridAsRowsArrive) {
  if (nuDir().empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
  start("nu book.qel");
  tmux_->await("EDIT");
  tmux_->keys("-l '1..4 | each {|i| sleep 700ms; {n: ($i * 1000 + 7), sq: ($i * $i)}}'");
  tmux_->keys("Escape");
  tmux_->await("NOTEBOOK");
  tmux_->keys("f");
  // The first row shows under the column names while the pipeline still runs.
  std::string s = tmux_->await("1007");
  EXPECT_NE(s.find("live"), std::string::npos) << s;
  EXPECT_NE(s.find("n    sq"), std::string::npos) << s;
  EXPECT_EQ(s.find("4007"), std::string::npos) << s;
  s = tmux_->await("4007");
  EXPECT_NE(s.find("3007"), std::string::npos) << s;
  EXPECT_NE(lineWith(s, "4007").find("16"), std::string::npos) << s;
}

}  // namespace
}  // namespace qel::cli
