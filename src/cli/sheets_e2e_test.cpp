// Sheets, rows and columns as a user works them in a real terminal: tabs added, renamed, dragged, hidden and shown
// again, a column fitted by a double click on its header's edge, the first row and column frozen while the rest
// scrolls, and a strip of many tabs that scrolls and switches sheets on a click.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "cli/screen_testing.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

std::vector<std::string> linesOf(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The display column of the text in the line (the screens here are ASCII up to it, but for the box and tab marks).
int columnOf(const std::string& line, const std::string& text) {
  std::size_t at = line.find(text);
  if (at == std::string::npos) return -1;
  int col = 0;
  for (std::size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
  return col;
}

class Sheets : public screenTest {
 protected:
  Sheets() : screenTest("sheets") {}
  void start(const std::string& file) {
    tmux_->start(command(file));
    std::string s = tmux_->await("READY");
    ASSERT_NE(s.find("READY"), std::string::npos) << s;
  }
  std::string statusLine() {
    auto ls = linesOf(tmux_->settled());
    return ls.empty() ? std::string() : ls.back();
  }
  // A mouse event in the terminal's SGR form at the 0-based screen position: button 0 left, 2 right, 32 a drag
  // with the left button held.
  void mouse(int button, int x, int y, bool release = false) {
    std::string seq = "\x1b[<" + std::to_string(button) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) +
                      (release ? "m" : "M");
    std::string hex;
    for (unsigned char ch : seq) {
      static const char* digits = "0123456789abcdef";
      hex += digits[ch >> 4];
      hex += digits[ch & 15];
      hex += ' ';
    }
    tmux_->bytes(hex);
  }
  void click(int x, int y, int button = 0) {
    mouse(button, x, y);
    mouse(button, x, y, true);
  }
  // The screen column of the tab's name on the status line.
  int tab(const std::string& name) { return columnOf(statusLine(), " " + name + " ") + 1; }
};

TEST_F(Sheets, AddRenameMoveHideAndShowAgain) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/s.qel", R"({"version": 6, "sheets": [{"name": "Sheet1",
    "cells": {"A1": "10", "A2": "20", "A3": "=SUM(A1:A2)+Costs!A1"}}, {"name": "Costs", "cells": {"A1": "5"}}]})"));
  start("s.qel");
  tmux_->keys("S-F11");
  std::string s = tmux_->await("Added Sheet3");
  ASSERT_NE(s.find("Added Sheet3"), std::string::npos) << s;
  ASSERT_NE(statusLine().find(" Sheet3 "), std::string::npos) << s;

  // A double click on the tab renames it.
  int x = tab("Sheet3");
  ASSERT_GE(x, 0) << statusLine();
  click(x, 23);
  click(x, 23);
  s = tmux_->await("Rename sheet: Sheet3");
  ASSERT_NE(s.find("Rename sheet: Sheet3"), std::string::npos) << s;
  tmux_->keys("Notes Enter");
  s = tmux_->await("Renamed Sheet3 to Notes");
  ASSERT_NE(s.find("Renamed Sheet3 to Notes"), std::string::npos) << s;

  // Dragged onto the first tab, it becomes the first sheet (pressed late enough not to make a double click of
  // the clicks before).
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  mouse(0, tab("Notes"), 23);
  mouse(32, tab("Sheet1"), 23);
  mouse(0, tab("Sheet1"), 23, true);
  s = tmux_->await("Moved Notes to position 1");
  ASSERT_NE(s.find("Moved Notes to position 1"), std::string::npos) << s;
  EXPECT_LT(tab("Notes"), tab("Sheet1")) << statusLine();

  // Costs hidden from its tab's menu: the tab goes, the formula reading it keeps its value.
  mouse(2, tab("Costs"), 23);
  s = tmux_->await("Hide sheet");
  ASSERT_NE(s.find("Hide sheet"), std::string::npos) << s;
  tmux_->keys("h");
  s = tmux_->await("Hid Costs");
  ASSERT_NE(s.find("Hid Costs; View > Hidden sheets shows it again"), std::string::npos) << s;
  EXPECT_EQ(statusLine().find("Costs"), std::string::npos) << statusLine();
  tmux_->keys("C-s");
  tmux_->await("Saved s.qel");
  EXPECT_EQ(qel("get s.qel Sheet1!A3"), "35\n");

  // View > Hidden sheets shows it again.
  tmux_->keys("M-v h");
  s = tmux_->await("Show Costs again");
  ASSERT_NE(s.find("Hidden sheets"), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("Unhid Costs");
  ASSERT_NE(s.find("Unhid Costs"), std::string::npos) << s;
  EXPECT_NE(statusLine().find(" Costs "), std::string::npos) << statusLine();
  tmux_->keys("C-s");
  tmux_->await("Saved s.qel");
  std::string described = qel("describe s.qel");
  EXPECT_LT(described.find("Notes"), described.find("Sheet1")) << described;
  EXPECT_NE(described.find("Costs (shown)"), std::string::npos) << described;
  tmux_->keys("C-q");
}

// Three rows inserted above row 2 from the palette: the formula below moves down and keeps reading its cells.
TEST_F(Sheets, InsertThreeRowsAboveRowTwoAndFormulasBelowFollow) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/r.qel", R"x({"version": 6, "sheets": [{"name": "Data", "cells": {)x"
                                                R"x("A1": "1", "A2": "2", "A3": "3", "A4": "4", "A6": "=SUM(A1:A4)"}}]})x"));
  start("r.qel");
  tmux_->keys("Down S-Down S-Down");
  tmux_->keys("C-k i n s e r t Space rows Space above Enter");  // "insert" alone would be the Insert key
  std::string s = tmux_->await("modified");
  ASSERT_NE(s.find("modified"), std::string::npos) << s;
  tmux_->keys("C-s");
  tmux_->await("Saved r.qel");
  EXPECT_EQ(qel("get r.qel A9 --input"), "=SUM(A1:A7)\n");
  EXPECT_EQ(qel("get r.qel A9"), "10\n");
  EXPECT_EQ(qel("get r.qel A5"), "2\n");
  tmux_->keys("C-q");
}

TEST_F(Sheets, AutofitAColumnAndFreezeTheFirstRowAndColumn) {
  std::string cells = R"("A1": "Name", "B1": "Amount", "C1": "a rather long heading")";
  for (int r = 2; r <= 80; ++r)
    cells += ", \"A" + std::to_string(r) + "\": \"item " + std::to_string(r) + "\", \"B" + std::to_string(r) +
             "\": \"" + std::to_string(r * 3) + "\"";
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/f.qel", R"({"version": 6, "sheets": [{"name": "Data", "cells": {)" + cells +
                                                   "}}]}"));
  start("f.qel");

  // Column C's right edge, double clicked: C is as wide as its heading and a blank each side.
  std::vector<std::string> ls = linesOf(tmux_->settled());
  int d = columnOf(ls[3], "D");
  ASSERT_GT(d, 0) << ls[3];
  click(d - 5, 3);
  click(d - 5, 3);
  std::string s = tmux_->await("modified");
  ls = linesOf(s);
  EXPECT_GT(columnOf(ls[3], "D"), d + 10) << s;
  EXPECT_NE(s.find("a rather long heading"), std::string::npos) << s;

  // View > Freeze > 1 row, then 1 column; the header row and the names stay while the view scrolls.
  tmux_->keys("M-v Enter 1 Enter");
  s = tmux_->await("Froze 1 row");
  ASSERT_NE(s.find("Froze 1 row"), std::string::npos) << s;
  tmux_->keys("M-v Enter 1 1 Enter");
  s = tmux_->await("Froze 1 column");
  ASSERT_NE(s.find("Froze 1 column"), std::string::npos) << s;
  tmux_->keys("PageDown PageDown PageDown");
  tmux_->keys("Right Right Right Right Right Right Right Right Right Right Right Right");
  s = tmux_->await(" M52");
  ls = linesOf(s);
  ASSERT_GT(ls.size(), 8u) << s;
  EXPECT_EQ(ls[4].find("    1  Name"), 0u) << s;
  EXPECT_NE(ls[5].find("┼"), std::string::npos) << "the divider under the frozen row\n" << s;
  EXPECT_NE(s.find("   52  item 52"), std::string::npos) << s;
  EXPECT_EQ(s.find("Amount"), std::string::npos) << "column B scrolled away\n" << s;
  tmux_->keys("C-s");
  tmux_->await("Saved f.qel");
  std::ifstream in(dir_ + "/f.qel");
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_NE(file.str().find(R"("freeze": {"rows":1,"cols":1})"), std::string::npos) << file.str();
  tmux_->keys("C-q");
}

TEST_F(Sheets, ManyTabsScrollAndAClickSwitches) {
  std::string sheets;
  for (int i = 1; i <= 30; ++i) {
    std::string name = "Sheet" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    sheets += std::string(i > 1 ? ", " : "") + R"({"name": ")" + name + R"(", "cells": {"A1": "on )" + name + R"("}})";
  }
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/m.qel", R"({"version": 6, "sheets": [)" + sheets + "]}"));
  start("m.qel");
  std::string line = statusLine();
  EXPECT_NE(line.find("Sheet01"), std::string::npos) << line;
  EXPECT_EQ(line.find("Sheet30"), std::string::npos) << line;
  EXPECT_NE(line.find("›"), std::string::npos) << "an arrow for the tabs out of view\n" << line;

  for (int i = 0; i < 29; ++i) tmux_->keys("C-PageDown");
  std::string s = tmux_->await("on Sheet30");
  ASSERT_NE(s.find("on Sheet30"), std::string::npos) << s;
  line = statusLine();
  EXPECT_NE(line.find("Sheet30"), std::string::npos) << line;
  EXPECT_EQ(line.find("Sheet01"), std::string::npos) << line;
  EXPECT_NE(line.find("‹"), std::string::npos) << line;

  // A click on a tab in view switches to it; the left arrow steps one sheet back.
  std::string shown;
  for (int i = 29; i >= 20 && shown.empty(); --i)
    if (line.find(" Sheet" + std::to_string(i) + " ") != std::string::npos) shown = "Sheet" + std::to_string(i);
  ASSERT_FALSE(shown.empty()) << line;
  click(tab(shown), 23);
  s = tmux_->await("on " + shown);
  ASSERT_NE(s.find("on " + shown), std::string::npos) << s;
  click(columnOf(statusLine(), "‹"), 23);
  int before = std::stoi(shown.substr(5)) - 1;
  s = tmux_->await("on Sheet" + std::to_string(before));
  EXPECT_NE(s.find("on Sheet" + std::to_string(before)), std::string::npos) << s;
  tmux_->keys("C-q");
}

}  // namespace
}  // namespace qel::cli
