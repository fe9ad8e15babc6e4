/*
 * Feeds made-up mouse messages through the model's Update and checks the mode, cursor, selection,
 * sizes and commands that come of them. Positions are plain screen coordinates counted from 0,
 * worked out from the fixture's starting layout, so a change to the gutter width, the default
 * column width or the top lines moves most of them. Commands are checked by running them: rawOf
 * collects the bytes they write and ticks looks for an autoscroll message, both going down into
 * batches. Presses that must not pair into a double click are kept apart by forget, which sets the
 * remembered click time back instead of waiting.
 */
#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Serves clicks, motions, releases and wheel turns alike, since the function only needs a message
// type with these four fields. The button defaults to the left one, so a motion counts as a drag
// unless a test passes MouseNone.
template <typename M>
tui::Msg mouseAt(int x, int y, std::uint8_t button = tui::MouseLeft, std::uint8_t mod = 0) {
  M m;
  m.X = x;
  m.Y = y;
  m.Button = button;
  m.Mod = mod;
  return tui::Msg(m);
}

// Both press and move hand back the command of the update, so a test can run it; release drops its
// command.
struct mouseFixture : fixture {
  using fixture::fixture;
  tui::Cmd press(int x, int y, std::uint8_t mod = 0, std::uint8_t button = tui::MouseLeft) {
    return m->Update(mouseAt<tui::MouseClickMsg>(x, y, button, mod)).cmd;
  }
  tui::Cmd move(int x, int y, std::uint8_t button = tui::MouseLeft) {
    return m->Update(mouseAt<tui::MouseMotionMsg>(x, y, button)).cmd;
  }
  void release(int x, int y) { m->Update(mouseAt<tui::MouseReleaseMsg>(x, y)); }
  // A press long enough after the last one not to make a double click.
  void forget() { m->mouse.lastClick -= std::chrono::seconds(1); }
};

// The raw bytes a command writes, batches included.
std::string rawOf(const tui::Cmd& c) {
  // An empty command writes nothing, which lets a test compare "no output" with "".
  if (!c) return {};
  tui::Msg msg = c();
  if (auto* r = msg.As<tui::RawMsg>()) return r->Bytes;
  std::string out;
  if (auto* nested = tui::NestedCmds(msg))
    for (const tui::Cmd& each : *nested) out += rawOf(each);
  return out;
}

// Whether the command, or one in its batch, is the autoscroll tick.
bool ticks(const tui::Cmd& c) {
  // A tick can sit beside other commands of the same motion, such as a pointer shape, so a batch
  // is searched to its depth.
  if (!c) return false;
  tui::Msg msg = c();
  if (msg.Is<autoscrollMsg>()) return true;
  if (auto* nested = tui::NestedCmds(msg))
    for (const tui::Cmd& each : *nested)
      if (ticks(each)) return true;
  return false;
}

// Screen positions on an 80 × 24 screen with a 6-column gutter: column A spans x 6 to 15, row 1 is line 4.
TEST(Mouse, HitTestKinds) {
  mouseFixture f;
  struct row {
    int x, y;
    int kind;
    Addr addr;
  } rows[] = {
      {3, 0, HitBars, {}},        {14, 1, HitFormulaBar, {}}, {5, 1, HitBars, {}},      {2, 3, HitCorner, {0, 0}},
      {8, 3, HitColHeader, {0, 0}}, {15, 3, HitColEdge, {0, 0}}, {16, 3, HitColHeader, {1, 0}},
      {2, 4, HitRowHeader, {0, 0}}, {5, 4, HitRowEdge, {0, 0}},  {6, 4, HitCell, {0, 0}},
      {17, 6, HitCell, {1, 2}},    {40, 23, HitStatus, {}},
  };
  for (const row& r : rows) {
    hit h = hitTest(*f.m, f.m->mode_, f.m->findTab(), r.x, r.y);
    EXPECT_EQ(h.kind, r.kind) << r.x << "," << r.y;
    EXPECT_EQ(h.addr, r.addr) << r.x << "," << r.y;
  }
  // The bar's text starts at column 12, so column 14 gives 14 - 12 = 2.
  EXPECT_EQ(hitTest(*f.m, f.m->mode_, f.m->findTab(), 14, 1).x, 2);
  EXPECT_EQ(hitTest(*f.m, f.m->mode_, f.m->findTab(), 2, 23).kind, HitTab);
  // Typing opens an entry, and the same stretch of the bar then answers as the edit line.
  f.type("x");
  EXPECT_EQ(hitTest(*f.m, f.m->mode_, f.m->findTab(), 13, 1).kind, HitEditLine);
}

TEST(Mouse, DoubleClickEditsOnlyTheSameCellInTime) {
  mouseFixture f;
  f.press(17, 5);
  f.release(17, 5);
  EXPECT_EQ(f.m->cur, (Addr{1, 1}));
  f.press(17, 5);
  EXPECT_EQ(f.m->mode_, ModeEdit) << "a second press within 400 ms";
  f.keys({"esc"});

  f.forget();
  // These two presses come quickly one after the other but on columns B and C, so only the
  // differing cell keeps them from pairing.
  f.press(17, 6);
  f.press(27, 6);
  EXPECT_EQ(f.m->mode_, ModeReady) << "another cell";
  f.forget();
  f.press(27, 6);
  EXPECT_EQ(f.m->mode_, ModeReady) << "400 ms apart";
}

TEST(Mouse, ColumnAndRowEdgesResize) {
  mouseFixture f;
  f.press(15, 3);
  EXPECT_EQ(f.m->mouse.drag, mouseState::DragColWidth);
  // With column A starting at x 6, a pointer at x 25 makes it 25 - 6 + 1 = 20 wide; x 0 would give
  // -5 and x 400 would give 395, which the limits turn into 1 and 240.
  f.move(25, 3);
  EXPECT_EQ(f.m->sheet->ColWidth(0), 20);
  EXPECT_EQ(plain(f.m->contextLineText()), "Column A width 20   double-click the border to fit");
  f.move(0, 3);
  EXPECT_EQ(f.m->sheet->ColWidth(0), 1) << "never 0";
  f.move(400, 3);
  EXPECT_EQ(f.m->sheet->ColWidth(0), 240);
  f.release(400, 3);
  EXPECT_EQ(f.m->mouse.resizeCol, -1);
  EXPECT_TRUE(f.m->sheet->Book()->Undo()) << "the drag is one step";
  EXPECT_EQ(f.m->sheet->ColWidth(0), 10);

  f.forget();
  f.press(5, 5);  // the bottom edge of row 2
  EXPECT_EQ(f.m->mouse.drag, mouseState::DragRowHeight);
  f.move(5, 8);
  EXPECT_EQ(f.m->sheet->RowHeight(1), 4);
  EXPECT_EQ(plain(f.m->contextLineText()), "Row 2 height 4 lines   double-click the corner to fit");
  f.move(5, 200);
  EXPECT_EQ(f.m->sheet->RowHeight(1), 50);
  f.move(5, 0);
  EXPECT_EQ(f.m->sheet->RowHeight(1), 1);
  f.release(5, 0);

  // A row cut by the bottom of the screen has no resize edge.
  f.m->sheet->SetRowHeight(18, 18, 5);
  band last = f.m->bands().back();
  ASSERT_EQ(last.row, 18);
  ASSERT_LT(last.shown, last.lines);
  EXPECT_EQ(hitTest(*f.m, f.m->mode_, f.m->findTab(), 5, last.y + last.shown - 1).kind, HitRowHeader);
}

TEST(Mouse, DragSelectsAndAutoscrolls) {
  mouseFixture f(200, 5);
  f.press(8, 4);
  EXPECT_FALSE(ticks(f.move(28, 6)));
  EXPECT_EQ(f.m->selection(), (Rect{{0, 0}, {2, 2}}));
  // The first motion past the edge starts the ticking and sets autoscrolling; the repeated motion
  // below finds the flag set and must not start a second chain of ticks.
  tui::Cmd tick = f.move(28, 23);  // the status line: below the grid
  EXPECT_TRUE(f.m->mouse.autoscrolling);
  EXPECT_TRUE(ticks(tick));
  EXPECT_FALSE(ticks(f.move(28, 23))) << "one tick at a time";
  std::int64_t before = f.m->ext.Row;
  // Each tick handled past the edge moves the selection's end by one row and returns the next
  // tick, which is how the scrolling goes on without further motions.
  EXPECT_TRUE(ticks(f.m->Update(tui::Msg(autoscrollMsg{})).cmd));
  EXPECT_EQ(f.m->ext.Row, before + 1);
  EXPECT_GT(f.m->top, 0) << "the view follows";
  f.move(28, 10);
  EXPECT_FALSE(ticks(f.m->Update(tui::Msg(autoscrollMsg{})).cmd)) << "back inside: the ticks stop";
  EXPECT_FALSE(f.m->mouse.autoscrolling);
  f.release(28, 10);
  EXPECT_TRUE(f.m->hasRange());

  // A press and release on one cell leaves no range.
  f.forget();
  // Columns 8 and 9 both lie in column A, so this drag never leaves its cell.
  f.press(8, 4);
  f.move(9, 4);
  f.release(9, 4);
  EXPECT_FALSE(f.m->selecting);
}

TEST(Mouse, HeadersSelectWholeLinesAndShiftExtends) {
  mouseFixture f;
  f.press(18, 3);
  EXPECT_EQ(f.m->whole, WholeCols);
  f.forget();
  // The first press anchored column B; x 38 lies in column D, so the selection becomes columns 1
  // to 3.
  f.press(38, 3, tui::ModShift);
  EXPECT_EQ(f.m->selection().From.Col, 1);
  EXPECT_EQ(f.m->selection().To.Col, 3) << "shift extends whole columns";
  f.release(38, 3);

  f.forget();
  f.press(8, 6);
  // This leaves a range of cells selected, so that the shifted header press below meets a
  // selection that isn't made of whole columns.
  f.press(38, 8, tui::ModShift);
  f.release(38, 8);
  f.forget();
  f.press(28, 3, tui::ModShift);
  EXPECT_EQ(f.m->whole, WholeCols);
  EXPECT_EQ(f.m->cur.Col, 2) << "over cells, a new column selection starts";
  EXPECT_EQ(f.m->selection().From.Col, 2);
}

TEST(Mouse, ClicksWhileTyping) {
  mouseFixture f;
  // After the open bracket a reference can follow, so a press on a cell points at it instead of
  // committing the entry.
  f.type("=SUM(");
  f.press(28, 6);
  EXPECT_EQ(f.m->mode_, ModePoint);
  EXPECT_EQ(f.m->point.at, (Addr{2, 2}));
  f.move(28, 8);
  f.release(28, 8);
  f.press(20, 1);
  EXPECT_EQ(f.m->mode_, ModeEnter);
  EXPECT_EQ(f.m->entry.line.Text(), "=SUM(C3:C5");
  f.keys({"esc"});

  // No reference can follow this text, so the press on another cell commits it to A1 and moves the
  // cursor.
  f.type("hello");
  f.forget();
  f.press(38, 8);
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(f.m->sheet->Value({0, 0}).Str, "hello") << "committed";
  EXPECT_EQ(f.m->cur, (Addr{3, 4})) << "and moved";

  // READY: a click on the formula bar edits, the caret where it was clicked.
  f.m->cur = {0, 0};
  // Column 14 is 2 past the start of the bar's text, so the caret goes to position 2 of "hello".
  f.press(14, 1);
  EXPECT_EQ(f.m->mode_, ModeEdit);
  EXPECT_EQ(f.m->entry.line.Pos, 2);
}

TEST(Mouse, PointerShapeOnlyWhenItChangesAndResetOnExit) {
  mouseFixture f;
  // No shape has been asked for yet, so the first motion has to send one; the next stays on the
  // same kind of cell and sends nothing.
  EXPECT_EQ(rawOf(f.move(8, 6, tui::MouseNone)), "\x1b]22;cell\a");
  EXPECT_EQ(rawOf(f.move(9, 6, tui::MouseNone)), "");
  EXPECT_EQ(rawOf(f.move(15, 3, tui::MouseNone)), "\x1b]22;col-resize\a");
  EXPECT_EQ(rawOf(f.move(20, 1, tui::MouseNone)), "\x1b]22;text\a");
  std::string out = rawOf(f.m->exit());
  // Position 0 means that the shape reset comes before everything else that leaving writes.
  EXPECT_EQ(out.find("\x1b]22;default\a"), 0u);
  EXPECT_NE(out.find("\x1b[>0s"), std::string::npos);
  EXPECT_TRUE(quits(f.m->exit()));
}

TEST(Mouse, WheelScrollsThreeRows) {
  mouseFixture f(100, 3);
  // The direction of a wheel turn travels in the message's button field.
  f.m->Update(mouseAt<tui::MouseWheelMsg>(20, 10, tui::MouseWheelDown));
  EXPECT_EQ(f.m->top, 3);
  f.m->Update(mouseAt<tui::MouseWheelMsg>(20, 10, tui::MouseWheelUp));
  EXPECT_EQ(f.m->top, 0);
}

}  // namespace
}  // namespace qel::ui
