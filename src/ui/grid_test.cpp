#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

TEST(Geometry, BodyAndGutter) {
  fixture f;
  grid& g = *f.m;
  for (auto [h, body] : {std::pair{24, 19}, {6, 1}, {5, 1}, {3, 1}}) {
    g.height = h;
    EXPECT_EQ(g.bodyHeight(), body) << h;
  }
  g.height = 24;
  // The bottom row's number decides the width: 9980 + 19 = 9999 has four digits and gives 6, and
  // one row further 10000 gives 7.
  g.top = 9999 - 19;
  EXPECT_EQ(g.hdrW(), 6);
  g.top = 10000 - 19;
  EXPECT_EQ(g.hdrW(), 7);
  // Counting on from the last row would pass the end of the sheet, so the number is capped at
  // MaxRows.
  g.top = formula::MaxRows - 1;
  EXPECT_EQ(g.hdrW(), 9);
}

TEST(Geometry, ColumnsAndRows) {
  fixture f;
  grid& g = *f.m;
  EXPECT_EQ(g.scrollX(), 6);
  // Seven columns end at 6 + 70 = 76; an eighth would end at 86, past the edge.
  EXPECT_EQ(g.visibleCols(0), 7);
  EXPECT_EQ(g.colStart(2), 26);
  auto at = g.colSpan(27);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->first, 2);
  EXPECT_FALSE(g.colSpan(3)) << "the gutter holds no column";
  EXPECT_EQ(g.colSpan(78)->first, 7) << "a column cut by the right edge still takes clicks";
  f.wb->Sheet(0)->SetColWidth(3, 200);
  EXPECT_EQ(g.visibleCols(3), 1) << "a column wider than the screen still counts";
  EXPECT_EQ(g.rowAt(4), std::optional<std::int64_t>(0));
  EXPECT_FALSE(g.rowAt(3));
  EXPECT_EQ(g.rowY(5), std::optional<int>(9));
  EXPECT_EQ(g.bands().size(), 19u);
}

TEST(Geometry, ScrollToBelowPutsRowOnLastLine) {
  fixture f;
  grid& g = *f.m;
  g.scrollTo({0, 100});
  // Row 100 takes the last of the 19 body lines, so 18 rows stand above it.
  EXPECT_EQ(g.top, 100 - 18);
  g.scrollTo({0, 50});
  // Going up, the row becomes the first one shown instead.
  EXPECT_EQ(g.top, 50);
  g.scrollTo({20, 50});
  // Seven columns fit, so column 20 is the last of 14 to 20.
  EXPECT_EQ(g.left, 20 - 6);
}

TEST(Geometry, DragTargets) {
  fixture f;
  grid& g = *f.m;
  auto below = g.dragTarget(10, 23, {0, 0});
  EXPECT_EQ(below.cell.Row, 18);
  EXPECT_EQ(below.dy, 1);
  auto above = g.dragTarget(10, 3, {0, 0});
  EXPECT_EQ(above.cell.Row, 0);
  EXPECT_EQ(above.dy, 0) << "nothing scrolled away: no autoscroll";
  g.top = 40;
  auto scrolled = g.dragTarget(10, 3, {0, 45});
  EXPECT_EQ(scrolled.cell.Row, 40);
  EXPECT_EQ(scrolled.dy, -1);
  // x 79 lies over the cut eighth column, past the last whole one at 76, so the view must scroll.
  auto right = g.dragTarget(79, 10, {0, 45});
  EXPECT_EQ(right.dx, 1);
}

TEST(Move, KeysTable) {
  struct tc {
    Addr from;
    const char* key;
    Addr want;
  };
  // The sample fills A1:E20.
  for (const tc& c : std::initializer_list<tc>{
           {{0, 0}, "up", {0, 0}},
           {{0, 0}, "left", {0, 0}},
           {{formula::MaxCols - 1, 3}, "tab", {formula::MaxCols - 1, 3}},
           {{1, 1}, "end", {4, 1}},
           {{1, 1}, "ctrl+right", {4, 1}},
           {{4, 1}, "ctrl+right", {formula::MaxCols - 1, 1}},
           {{2, 5}, "ctrl+down", {2, 19}},
           {{2, 19}, "ctrl+down", {2, formula::MaxRows - 1}},
           {{2, 5}, "home", {0, 5}},
           {{2, 5}, "ctrl+home", {0, 0}},
           {{0, 0}, "ctrl+end", {4, 19}},
           {{0, 0}, "pgdown", {0, 19}},
       }) {
    // A new fixture for each case, so no scroll position or selection carries over to the next.
    fixture f;
    f.m->cur = c.from;
    f.m->Update(tui::Msg(keyPress(c.key)));
    EXPECT_EQ(f.m->cur, c.want) << c.key << " from " << c.from.String();
  }
}

TEST(Move, PageDownMovesViewToo) {
  fixture f(200);
  f.keys({"pgdown"});
  EXPECT_EQ(f.m->cur.Row, 19);
  EXPECT_EQ(f.m->top, 19);
}

TEST(Move, CtrlEndOnEmptySheet) {
  fixture f(0, 0);
  f.m->cur = {3, 3};
  f.keys({"ctrl+end"});
  EXPECT_EQ(f.m->cur, (Addr{0, 0}));
}

TEST(Selection, ShiftExtendsAndSelectAllGrows) {
  fixture f;
  f.m->cur = {1, 5};
  f.keys({"shift+up"});
  EXPECT_TRUE(f.m->selecting);
  EXPECT_EQ(f.m->ext, (Addr{1, 4}));
  EXPECT_EQ(f.m->cur, (Addr{1, 5}));
  // ext is above the cursor here, yet the range is written with its corners in order.
  EXPECT_EQ(f.m->selection().String(), "B5:B6");
  f.keys({"down"});
  EXPECT_FALSE(f.m->hasRange());
  f.keys({"ctrl+a"});
  EXPECT_EQ(f.m->selection().String(), "A1:E20");
  f.keys({"ctrl+a"});
  EXPECT_EQ(f.m->whole, WholeSheet);
  f.keys({"esc"});
  EXPECT_FALSE(f.m->hasRange());

  fixture empty(0, 0);
  empty.keys({"ctrl+a"});
  EXPECT_EQ(empty.m->whole, WholeSheet) << "an empty sheet selects the whole sheet at once";
}

TEST(Selection, WholeColumnsAndRows) {
  fixture f;
  f.m->cur = {2, 3};
  f.keys({"ctrl+space"});
  EXPECT_EQ(f.m->selection().String(), "C:C");
  f.keys({"esc", "shift+space"});
  EXPECT_EQ(f.m->selection().String(), "4:4");
}

TEST(ExtendKey, Names) {
  EXPECT_EQ(extendKey("shift+down"), "down");
  EXPECT_EQ(extendKey("ctrl+shift+end"), "ctrl+end");
  // Shift+Tab is a plain move to the left and extends nothing.
  EXPECT_FALSE(extendKey("shift+tab"));
  EXPECT_FALSE(extendKey("down"));
  EXPECT_FALSE(extendKey("shift+x"));
}

TEST(Goto, Texts) {
  fixture f;
  Model& m = *f.m;
  EXPECT_TRUE(m.gotoText("C7"));
  EXPECT_EQ(m.cur, (Addr{2, 6}));
  EXPECT_TRUE(m.gotoText("b2:d4"));
  EXPECT_EQ(m.selection().String(), "B2:D4");
  EXPECT_TRUE(m.gotoText("B:C"));
  EXPECT_EQ(m.whole, WholeCols);
  EXPECT_TRUE(m.gotoText("2:3"));
  EXPECT_EQ(m.whole, WholeRows);
  EXPECT_TRUE(m.gotoText("Sheet2!B3"));
  EXPECT_EQ(m.sheet, f.wb->Sheet(1));
  EXPECT_EQ(m.cur, (Addr{1, 2}));
  EXPECT_TRUE(m.gotoText("Sheet1!"));
  EXPECT_EQ(m.sheet, f.wb->Sheet(0));
  // The go-to B2:D4 put the cursor on B2; B:C then kept its row and 2:3 its column, so Sheet1 was
  // left at B2.
  EXPECT_EQ(m.cur, (Addr{1, 1})) << "the sheet's remembered cursor comes back";
  EXPECT_FALSE(m.gotoText("hello"));
  // True means that the text was understood as a place, not that the cursor got there: the unknown
  // sheet is reported as an error, while "hello" is simply refused.
  EXPECT_TRUE(m.gotoText("Nope!A1"));
  EXPECT_EQ(m.mode_, ModeError);
  EXPECT_EQ(m.errMsg, "There's no sheet named Nope");
}

TEST(Goto, PromptAcceptsAndFails) {
  fixture f;
  f.keys({"ctrl+g"});
  ASSERT_EQ(f.m->mode_, ModePrompt);
  EXPECT_EQ(f.m->entry.line.Text(), "A1");
  EXPECT_EQ(f.m->indicator(), "POINT");
  // The prompt opens with the current cell's address, so two backspaces empty it.
  f.keys({"backspace", "backspace"});
  // Spaces around the address and lower case are accepted; row 500 has index 499.
  f.type("  d500 ");
  f.keys({"enter"});
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(f.m->cur, (Addr{3, 499}));
  EXPECT_GT(f.m->top, 400) << "the view follows";
  f.keys({"f5"});
  f.keys({"ctrl+u"});
  f.type("zzz!");
  // Typing goes on after the correction, so the text that fails is "zzz?", as the message shows.
  f.keys({"backspace"});
  f.type("?");
  f.keys({"enter"});
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "Not a cell, range, named range, table or region: zzz?");
  EXPECT_EQ(f.m->cur, (Addr{3, 499})) << "a failed go-to leaves the cursor";
  f.keys({"x"});
  EXPECT_EQ(f.m->mode_, ModeReady) << "the key that clears the error does nothing else";
}

}  // namespace
}  // namespace qel::ui
