// The UI driven through a real pseudo-terminal in tmux: the demo program over a sample workbook.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ui/tmux_testing.h"

namespace {

using qel::ui::kScreenWait;
using qel::ui::lineOf;
using qel::ui::sgr;
using qel::ui::tmuxSession;

class Tmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qel::ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    tmux_ = std::make_unique<tmuxSession>("qelui");
  }
  // The window stays a while after the program ends, so that what it printed last can be read.
  void start(const std::string& args) { tmux_->start(std::string(QEL_UI_DEMO) + " " + args + "; sleep 30"); }
  std::string screen() { return tmux_->screen(); }
  void keys(const std::string& k) { tmux_->keys(k); }
  std::string await(const std::string& text, int ms = kScreenWait) { return tmux_->await(text, ms); }
  std::unique_ptr<tmuxSession> tmux_;
};

TEST_F(Tmux, GridKeysMouseGotoAndAMillionRows) {
  start("1000000 3 2");
  std::string s = await("READY");
  ASSERT_NE(s.find("READY"), std::string::npos) << s;
  EXPECT_NE(s.find("File"), std::string::npos) << "menu bar";
  EXPECT_NE(s.find(" A1         Item 1"), std::string::npos) << "formula bar";
  EXPECT_NE(s.find("Sheet1"), std::string::npos) << "tabs";
  EXPECT_NE(s.find("sample.qel"), std::string::npos) << "status line";

  keys("Down Down Right");
  s = await(" B3 ");
  EXPECT_NE(s.find(" B3         6"), std::string::npos) << s;

  keys("S-Down");
  s = await("B3:B4");
  EXPECT_NE(s.find("Sum"), std::string::npos) << s;

  keys("C-g");
  await("Go to:");
  keys("C-u C999999 Enter");
  s = await(" C999999 ");
  EXPECT_NE(s.find("999999  Item 9999 "), std::string::npos) << s;

  // How fast a page moves over a million rows is the benchmark's to show; here, that the keys land.
  keys("PageUp PageUp PageUp C-Home");
  s = await(" A1         Item 1");
  EXPECT_NE(s.find("    1  Item 1"), std::string::npos) << s;

  keys("C-End");
  s = await(" C1000000 ");
  EXPECT_NE(s.find("1000000"), std::string::npos) << s;

  // A click on B5 of the first screen (column B starts at x 16, row 5 is line 8).
  keys("C-Home");
  await(" A1 ");
  // The SGR mouse report of a left press and release at column 18, line 9 (1-based), written as one burst.
  tmux_->bytes("1b 5b 3c 30 3b 31 38 3b 39 4d 1b 5b 3c 30 3b 31 38 3b 39 6d");
  s = await(" B5 ");
  EXPECT_NE(s.find(" B5 "), std::string::npos) << s;

  keys("C-q");
  s = await("demo done: ok");
  EXPECT_NE(s.find("demo done: ok"), std::string::npos) << s;
}

std::string press(int x, int y) { return sgr(0, x, y); }
std::string drag(int x, int y) { return sgr(32, x, y); }
std::string release(int x, int y) { return sgr(0, x, y, 'm'); }

TEST_F(Tmux, MenusByKeysAndByMouse) {
  start("100 5 2");
  ASSERT_NE(await("READY").find("READY"), std::string::npos);

  // F10 opens File; Alt+E moves to Edit; the letter G runs Go to.
  keys("F10");
  std::string s = await("Save as");
  EXPECT_NE(s.find("MENU"), std::string::npos) << s;
  EXPECT_NE(s.find("Ctrl+O"), std::string::npos) << "entries show their keys\n" << s;
  keys("M-e");
  s = await("Select all");
  EXPECT_NE(s.find("Clear"), std::string::npos) << s;
  keys("g");
  s = await("Go to:");
  keys("C-u C7 Enter");
  s = await(" C7 ");
  EXPECT_NE(s.find("READY"), std::string::npos) << s;

  // A click on the Edit title opens it; a click on its entry Go to, below the find group, runs it.
  tmux_->bytes(press(8, 0) + release(8, 0));
  s = await("Select all");
  EXPECT_NE(lineOf(s, 18).find("Go to"), std::string::npos) << s;
  tmux_->bytes(press(10, 18) + release(10, 18));
  s = await("Go to:");
  keys("C-u B3 Enter");
  s = await(" B3 ");
  EXPECT_NE(s.find("READY"), std::string::npos) << s;

  // A right click on B3 opens the cell's menu; its Clear empties the cell.
  tmux_->bytes(sgr(2, 17, 6) + sgr(2, 17, 6, 'm'));
  s = await("Clear");
  EXPECT_NE(s.find("MENU"), std::string::npos) << "right click\n" << s;
  int clearAt = 0;
  for (int y = 0; y < 24; ++y)
    if (lineOf(s, y).find("│ Clear") != std::string::npos) clearAt = y;
  ASSERT_GT(clearAt, 0) << s;
  tmux_->bytes(press(20, clearAt) + release(20, clearAt));
  s = await("READY");
  EXPECT_NE(s.find("READY"), std::string::npos) << "after Clear\n" << s;
  EXPECT_EQ(lineOf(s, 1).find("6"), std::string::npos) << "B3 is empty\n" << s;

  // Esc and a click outside both close a menu.
  keys("M-f");
  await("Save as");
  keys("Escape");
  s = await("READY");
  EXPECT_EQ(s.find("Save as"), std::string::npos) << s;
  keys("C-q");
  await("unsaved");
  keys("d");
  s = await("demo done");
  EXPECT_NE(s.find("demo done: ok"), std::string::npos) << s;
}

TEST_F(Tmux, DragPastTheBottomScrollsUntilReleased) {
  start("1000 5 2");
  ASSERT_NE(await("READY").find("READY"), std::string::npos);
  // Press on A1, drag onto the status line and hold: the selection grows and the rows scroll.
  tmux_->bytes(press(8, 4) + drag(8, 23));
  std::string s = await("A1:A");
  int first = 0;
  s = tmux_->awaitMoving([&](const std::string& now) { return (first = std::atoi(lineOf(now, 4).c_str())) >= 10; });
  EXPECT_GE(first, 10) << "the first row shown moves down while the button is held\n" << s;
  EXPECT_NE(lineOf(s, 1).find("A1:A"), std::string::npos) << s;
  tmux_->bytes(release(8, 23));
  keys("C-q");
  await("demo done");
}

TEST_F(Tmux, DragSelectResizeAndDoubleClick) {
  start("100 5 2");
  ASSERT_NE(await("READY").find("READY"), std::string::npos);

  // Drag from B2 to D5 (column B spans x 16 to 25, row 2 is line 5).
  tmux_->bytes(press(17, 5) + drag(27, 6) + drag(37, 8) + release(37, 8));
  std::string s = await("B2:D5");
  EXPECT_NE(s.find("Sum"), std::string::npos) << s;

  // Drag the right edge of column A's letter cell (x 15) to x 25: 20 columns wide.
  tmux_->bytes(press(15, 3) + drag(20, 3) + drag(25, 3));
  s = await("width 20");
  EXPECT_NE(s.find("Column A"), std::string::npos) << s;
  tmux_->bytes(release(25, 3));
  s = tmux_->awaitGone("width 20");
  std::string header = lineOf(s, 3);
  EXPECT_EQ(header.find('B'), std::size_t(6 + 20 + 4)) << header;

  // A double click on C3 (x 37 after the wider A, line 6) edits it.
  tmux_->bytes(press(37, 6) + release(37, 6) + press(37, 6) + release(37, 6));
  s = await("EDIT");
  EXPECT_NE(s.find(" C3 "), std::string::npos) << s;
  keys("End 0 Enter");
  s = await("READY");
  EXPECT_NE(s.find("90"), std::string::npos) << "9 became 90\n" << s;
  keys("C-q");
  s = await("unsaved");
  keys("d");
  await("demo done");
}

// Find across sheets with wrap-around, replace all, a sort by two keys under a header row and an autofilter,
// each through its bar or picker.
TEST_F(Tmux, FindReplaceSortAndFilter) {
  start("20 3 2");
  ASSERT_NE(await("READY").find("READY"), std::string::npos);
  auto put = [&](const std::string& cell, const std::string& text) {
    keys("C-g");
    await("Go to:");
    keys("C-u " + cell + " Enter");
    await("READY");
    keys(text + " Enter");
    await("READY");
  };
  put("Sheet2!B4", "needle");
  put("Sheet1!C5", "needle");
  put("B12", "xneedle");
  keys("C-g");
  await("Go to:");
  keys("C-u C15 Enter");
  await(" C15 ");

  // From C15 every visible sheet: past the last match of Sheet1 the search finds Sheet2's, then wraps.
  keys("C-f");
  await("FIND");
  keys("M-s");
  await("in all sheets");
  keys("n e e d l e");
  std::string s = await("3 of 3 on Sheet2");
  EXPECT_NE(lineOf(s, 1).find(" B4 "), std::string::npos) << s;
  keys("Down");
  s = await("1 of 3 on Sheet1");
  EXPECT_NE(lineOf(s, 1).find(" C5 "), std::string::npos) << s;

  // Replace all: the three cells, as one step.
  keys("Escape");
  await("READY");
  keys("C-h");
  await("Replace ›");
  keys("p i n M-a");
  s = tmux_->awaitAll({"  pin", "xpin"});
  EXPECT_NE(s.find("  pin"), std::string::npos) << s;
  EXPECT_NE(s.find("xpin"), std::string::npos) << s;
  keys("Escape");
  await("READY");
  // One Ctrl+Z brings the three cells back.
  keys("C-z");
  s = await("xneedle");
  EXPECT_EQ(s.find("xpin"), std::string::npos) << s;

  // A header row over two keys on Sheet2.
  keys("C-g");
  await("Go to:");
  keys("C-u Sheet2!A1 Enter");
  // The formula bar names the empty cell, with nothing after it.
  tmux_->awaitScreen([](const std::string& now) { return lineOf(now, 1) == " A1"; });
  // Each row goes once the one before is in: Enter after the tabs brings the cursor back to column A below.
  int next = 2;
  for (const char* row : {"Team Tab Pts Tab Name Enter", "b Tab 1 Tab x Enter", "a Tab 2 Tab y Enter",
                          "b Tab 3 Tab z Enter", "a Tab 1 Tab w Enter"}) {
    keys(row);
    std::string at = " A" + std::to_string(next++);
    s = tmux_->awaitScreen([&](const std::string& now) { return lineOf(now, 1) == at; });
    ASSERT_EQ(lineOf(s, 1), at) << s;
  }
  keys("C-g");
  await("Go to:");
  keys("C-u A2 Enter");
  await(" A2 ");
  keys("M-d");
  await("Sort range");
  keys("Down Right");
  await("Advanced range sorting options");
  keys("Down Down Enter");
  s = await("SORT");
  EXPECT_NE(lineOf(s, 2).find("Sort A2:C5 by  A Team  A→Z"), std::string::npos) << s;
  keys("M-a");
  await("B Pts");
  keys("Space");
  await("Z→A");
  keys("Enter");
  s = await("Sorted A2:C5 by A A→Z, then B Z→A");
  EXPECT_NE(lineOf(s, 5).find("a                2  y"), std::string::npos) << s;
  EXPECT_NE(lineOf(s, 8).find("b                1  x"), std::string::npos) << s;

  // An autofilter that hides the rows of one value, counted on the status line.
  keys("M-d");
  await("Create a filter");
  keys("Down Down Enter");
  await("Created a filter on A1:C5");
  keys("M-d");
  await("Filter by column");
  keys("Down Down Enter");
  s = await("Filter A  Team");
  keys("Down Space Enter");
  s = await("Filter hides 2 rows");
  EXPECT_NE(s.find("Filtered column A: 2 rows hidden"), std::string::npos) << s;
  EXPECT_NE(lineOf(s, 5).find("b"), std::string::npos) << "the a rows are hidden\n" << s;
  keys("C-q");
  await("unsaved");
  keys("d");
  await("demo done");
}

}  // namespace
