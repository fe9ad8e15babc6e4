/*
 * Checks the shortcuts view against a fake host whose screen size and rows each test sets, and
 * which counts the calls to Close. The expected numbers follow from one shared table of two
 * sections, so changing its widths or row count means working them out again. Layout is called
 * before the keys and the mouse in the scrolling test, and the scroll position then carries over
 * from one step to the next. Rendered lines are compared through tui::Visible, which leaves out
 * the styling.
 */
#include "ui/widgets/shortcuts/shortcuts.h"

#include <gtest/gtest.h>

#include "tui/width.h"

namespace qel::ui::shortcuts {
namespace {

struct testHost : Host {
  theme::Theme th = theme::New(true);
  int w = 80, h = 40;
  int closed = 0;
  std::vector<Row> rows;
  void Close() override { ++closed; }
  std::vector<Row> Shortcuts() override { return rows; }
  std::pair<int, int> Size() const override { return {w, h}; }
  const theme::Theme& Theme() const override { return th; }
};

// Builds the message whose String() should give the name back; names without a branch of their own
// are sent as a typed character.
tui::KeyPressMsg key(std::string_view name) {
  tui::KeyPressMsg k;
  if (name == "pgdown") k.Code = tui::KeyPgDown;
  else if (name == "end") k.Code = tui::KeyEnd;
  else if (name == "f1") k.Code = tui::KeyF1;
  else if (name == "ctrl+/") {
    k.Code = '/';
    k.Mod = tui::ModCtrl;
  } else {
    k.Code = static_cast<unsigned char>(name[0]);
    k.Text = std::string(name);
  }
  return k;
}

// Two sections of rows whose widest chips take 20 cells and whose widest action is 30.
std::vector<Row> table() {
  std::string action(30, 'a');
  std::vector<Row> rows = {{"First", {}, ""}};
  for (int i = 0; i < 4; ++i) rows.push_back({"", {std::string(18, 'k')}, action});
  rows.push_back({"Second", {}, ""});
  for (int i = 0; i < 4; ++i) rows.push_back({"", {"Ctrl+G", "F5"}, "Go to"});
  return rows;
}

TEST(Shortcuts, OneOrTwoColumnsByTheRoom) {
  struct tc {
    int screen, width;
    std::size_t lines;
  };
  // One column is 20 + 30 + 3 = 53 cells and two are 2 * 53 + 3 = 109, which a room of 76 cannot
  // hold. The 10 rows and the blank line before "Second" make 11 lines, or 5 a side when split.
  for (tc c : {tc{80, 53, 11}, tc{200, 109, 5}, tc{240, 109, 5}}) {
    testHost h;
    h.w = c.screen;
    h.rows = table();
    View v(h);
    auto [lines, w] = v.Lines();
    EXPECT_EQ(w, c.width) << c.screen;
    EXPECT_EQ(lines.size(), c.lines) << c.screen;
  }
  testHost h;
  h.w = 200;
  h.rows = table();
  View v(h);
  auto [lines, w] = v.Lines();
  EXPECT_EQ(tui::Visible(lines[0]).substr(0, 6), " First");
  // The left column's 53 cells and the gap of 3 put the right one at 56.
  EXPECT_EQ(tui::Visible(lines[0]).substr(56, 7), " Second") << "the right column starts with its heading";
}

TEST(Shortcuts, NarrowRoomCutsActions) {
  testHost h;
  h.w = 30;
  h.rows = table();
  View v(h);
  auto [lines, w] = v.Lines();
  // The screen's 30 cells less 4.
  EXPECT_EQ(w, 26) << "the room";
  std::string row = tui::Visible(lines[1]);
  EXPECT_EQ(row.substr(0, 1 + 15), " " + std::string(15, 'a'));
  // The ellipsis is one cell but three bytes in UTF-8, hence the length of 3.
  EXPECT_EQ(row.substr(16, 3), "…") << "cut to 16 cells";
  auto boxes = v.Layout();
  EXPECT_EQ(boxes[0].Width(), 26 + 3) << "lines wider than the room are cut by the panel";
}

TEST(Shortcuts, ScrollsAndCloses) {
  testHost h;
  // Leaves a page of 6 - 5 = 1 line out of 12: the 11 of the table and the blank one on top.
  h.h = 6;
  h.rows = table();
  View v(h);
  auto boxes = v.Layout();
  EXPECT_EQ(boxes[0].Height(), 3) << "one line shown";
  EXPECT_NE(tui::Visible(boxes[0].Lines.back()).find("1-1 of 12"), std::string::npos);
  v.Key(key("pgdown"));
  EXPECT_EQ(v.Top(), 1);
  v.Key(key("end"));
  EXPECT_EQ(v.Top(), 11);
  v.Key(key("j"));
  EXPECT_EQ(v.Top(), 11) << "held at the last page";
  v.Mouse({overlay::MouseWheel, tui::MouseWheelUp, 0, 0, "shortcuts", 0, 0});
  EXPECT_EQ(v.Top(), 8);
  v.Mouse({overlay::MousePress, tui::MouseLeft, 0, 0, "shortcuts", 0, 0});
  EXPECT_EQ(h.closed, 0) << "a click on the panel";
  for (std::string_view k : {"ctrl+/", "f1", "q"}) v.Key(key(k));
  EXPECT_EQ(h.closed, 3);
  // An empty box id stands for a press outside the panel.
  v.Mouse({overlay::MousePress, tui::MouseLeft, 0, 0, "", 0, 0});
  EXPECT_EQ(h.closed, 4);
  EXPECT_EQ(v.Indicator(), "HELP");
}

}  // namespace
}  // namespace qel::ui::shortcuts
