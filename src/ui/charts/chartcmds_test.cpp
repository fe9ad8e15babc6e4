// Charts as a user works them: inserting beside the data, the boxes over the grid, the selection's moves and
// resizes as single undo steps, the editor's options and its Esc, deleting, and the macro answers.

#include "ui/charts/chartcmds.h"

#include <gtest/gtest.h>

#include "sheet/chart/chart.h"
#include "sheet/workbook.h"
#include "ui/charts/chartbox/editor.h"
#include "ui/charts/chartbox/selection.h"
#include "ui/charts/chartimg/chartimg.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

struct chartFixture : fixture {
  explicit chartFixture(int w = 120, int h = 30) : fixture(0, 0, 1, w, h) {
    const char* rows[][3] = {{"Month", "Sales", "Costs"}, {"Jan", "10", "4"}, {"Feb", "12", "5"}, {"Mar", "9", "7"}};
    wb->WithoutUndo([&] {
      for (std::int64_t r = 0; r < 4; ++r)
        for (std::int64_t c = 0; c < 3; ++c) (void)s()->Set({c, r}, rows[r][c]);
    });
  }
  sheet::Sheet* s() { return wb->Sheet(0); }
  const std::vector<sheet::Chart>& charts() { return s()->charts(); }
  // Null both when no overlay is open and when the open one is of another kind, so a test can
  // assert on the pointer alone. The pointer is valid only while that overlay stays open, so fetch
  // it again after each key.
  chartbox::Selection* sel() { return dynamic_cast<chartbox::Selection*>(m->overlay.get()); }
  chartbox::Editor* editor() { return dynamic_cast<chartbox::Editor*>(m->overlay.get()); }
  std::string screen() { return tui::Visible(m->View().Content); }
  // Line y of the screen, counted from 0. It skips y newlines, so y must be below the number of
  // lines: a failed find gives npos, and npos + 1 is 0, which would start again at the first line.
  std::string line(int y) {
    std::string all = screen();
    std::size_t at = 0;
    for (int i = 0; i < y; ++i) at = all.find('\n', at) + 1;
    return all.substr(at, all.find('\n', at) - at);
  }
  // A chart of the sample data added without the editor, and without an undo step.
  void add(sheet::Chart c) {
    wb->WithoutUndo([&] { sheet::AddChart(*s(), c); });
  }
  // The size defaults to 30 by 10 cells, and several tests compute corners from that. Everything
  // but the anchor and size is guessed from A1:C4, so two calls with the same arguments give equal
  // charts as long as the cells are unchanged.
  sheet::Chart chart(formula::Addr at, std::int64_t w = 30, std::int64_t h = 10) {
    sheet::Chart c = sheet::GuessChart(*s(), {0, 0}, {2, 3});
    c.At = at;
    c.W = w;
    c.H = h;
    return c;
  }
};

// Every raw write of a command and the commands nested in it, in order.
std::string rawBytes(const tui::Cmd& c) {
  // Running the command is what yields its message, so a command handed in here is used up as the
  // program would use it. An empty command gives an empty string, which the tests read as nothing
  // written.
  if (!c) return "";
  tui::Msg msg = c();
  std::string out;
  // A batch carries its commands inside the message, so the search has to recurse to find raw
  // writes at any depth.
  if (auto* nested = tui::NestedCmds(msg))
    for (const tui::Cmd& each : *nested) out += rawBytes(each);
  if (auto* r = msg.As<tui::RawMsg>()) out += r->Bytes;
  return out;
}

// The cursor in B2 is enough to find the table. Its data fills columns 0 to 2, so the chart is
// anchored at column 3, row 0.
TEST(ChartCommands, InsertBesideTheDataThenEscRemovesIt) {
  chartFixture f;
  f.m->cur = {1, 1};
  f.m->runCommand("insert.chart");
  ASSERT_EQ(f.charts().size(), 1u);
  const sheet::Chart& c = f.charts()[0];
  EXPECT_EQ(c.Data.String(), "A1:C4") << "the table around the cursor";
  EXPECT_EQ(c.At, (formula::Addr{3, 0})) << "right of its data, level with its top";
  EXPECT_EQ(c.W, 48);
  EXPECT_EQ(c.H, 16);
  ASSERT_TRUE(f.editor());
  EXPECT_EQ(f.m->indicator(), "CHART");
  EXPECT_NE(f.line(4).find("┌─ Sales and Costs ─"), std::string::npos) << f.screen();
  EXPECT_NE(f.line(19).find("A1:C4 ─◢"), std::string::npos) << "drawn as selected while edited:\n" << f.screen();
  f.keys({"esc"});
  EXPECT_TRUE(f.charts().empty()) << "Esc undoes the insertion";
  EXPECT_FALSE(f.m->overlay);
  // The index of the last touched chart has to be dropped with the chart, or a later command would
  // start from a chart that is gone.
  EXPECT_EQ(f.m->charts.last, -1);
}

// Two data columns take 20 cells, and a chart 48 wide beside them would need 68 of the 60 there
// are, so it goes below. The data ends in row index 3, row 4 stays empty and the anchor is row 5.
TEST(ChartCommands, InsertBelowOnANarrowScreenAndRefusals) {
  chartFixture f(60, 30);
  f.m->selectRect({0, 0}, {1, 3});
  f.m->runCommand("insert.chart");
  ASSERT_EQ(f.charts().size(), 1u);
  EXPECT_EQ(f.charts()[0].At, (formula::Addr{0, 5})) << "below the data, one empty row between";
  f.keys({"enter"});
  EXPECT_EQ(f.m->note, "Inserted a chart of A1:B4");
  EXPECT_TRUE(f.sel()) << "Enter keeps the chart and selects it";

  chartFixture g;
  g.m->selectRect({5, 0}, {6, 2});
  g.m->runCommand("insert.chart");
  EXPECT_EQ(g.m->note, "Select the data to chart first");
  EXPECT_TRUE(g.charts().empty());
  // A refused insertion must not leave an empty step behind that the user would then have to undo.
  EXPECT_FALSE(g.wb->CanUndo());
  for (const char* id : {"chart.edit", "chart.delete", "chart.select"})
    EXPECT_FALSE(pkg().find(id)->available(*g.m)) << id << " needs a chart";
}

// One press of Shift+Right widens by 2 columns and one of Shift+Down heightens by 1 line, so 30 by
// 10 becomes 32 by 11. The four keys make four undo steps, taken back below in reverse: height,
// width, then the two moves.
TEST(ChartSelection, ArrowsMoveAndShiftArrowsResizeOneStepEach) {
  chartFixture f;
  f.add(f.chart({4, 1}));
  f.m->runCommand("chart.select");
  ASSERT_TRUE(f.sel());
  f.keys({"right", "down", "shift+right", "shift+down"});
  const sheet::Chart& c = f.charts()[0];
  EXPECT_EQ(c.At, (formula::Addr{5, 2}));
  EXPECT_EQ(c.W, 32);
  EXPECT_EQ(c.H, 11);
  EXPECT_EQ(f.wb->UndoLabel(), "resize chart");
  f.wb->Undo();
  EXPECT_EQ(f.charts()[0].H, 10);
  f.wb->Undo();
  EXPECT_EQ(f.charts()[0].W, 30);
  EXPECT_EQ(f.wb->UndoLabel(), "move chart");
  f.wb->Undo();
  f.wb->Undo();
  EXPECT_EQ(f.charts()[0].At, (formula::Addr{4, 1}));
  EXPECT_FALSE(f.wb->CanUndo());
}

// At the limits a key changes nothing, and then no step may be stored. The upper width is tested
// from 239: a step of 2 would give 241, and the clamp leaves 240, so a partial step still counts
// as a change.
TEST(ChartSelection, ClampedKeysMakeNoStep) {
  chartFixture f;
  f.add(f.chart({0, 6}, 20, 8));
  f.m->runCommand("chart.select");
  f.keys({"left", "shift+left", "shift+up"});
  EXPECT_FALSE(f.wb->CanUndo()) << "column A, 20 wide and 8 high: nothing to change";
  f.wb->WithoutUndo([&] { sheet::SetChart(*f.s(), 0, "edit", f.chart({0, 6}, 239, 8)); });
  f.keys({"shift+right"});
  EXPECT_EQ(f.charts()[0].W, 240);
}

TEST(ChartSelection, TabEscDeleteAndOtherKeys) {
  chartFixture f;
  f.add(f.chart({4, 1}));
  f.add(f.chart({4, 12}));
  f.m->runCommand("chart.select");
  EXPECT_EQ(f.sel()->index(), 0);
  // Running the command again while a chart is selected goes on to the next chart, as Tab does.
  f.m->runCommand("chart.select");
  EXPECT_EQ(f.sel()->index(), 1);
  f.keys({"tab"});
  EXPECT_EQ(f.sel()->index(), 0) << "Tab wraps to the first";
  f.keys({"delete"});
  ASSERT_EQ(f.charts().size(), 1u);
  EXPECT_FALSE(f.m->overlay);
  EXPECT_TRUE(f.m->note.starts_with("Deleted the chart")) << f.m->note;
  // Undo brings the chart back to the sheet but does not reopen the selection, which is why the
  // command is run again below.
  f.wb->Undo();
  EXPECT_EQ(f.charts().size(), 2u);
  f.m->runCommand("chart.select");
  f.keys({"esc"});
  EXPECT_FALSE(f.m->overlay);
  f.m->runCommand("chart.select");
  Addr before = f.m->cur;
  f.keys({"ctrl+down"});
  EXPECT_FALSE(f.m->overlay) << "another key closes the selection";
  EXPECT_NE(f.m->cur, before) << "and acts as in READY mode";
}

TEST(ChartCommands, SelectScrollsTheChartIntoView) {
  chartFixture f;
  f.add(f.chart({30, 100}, 30, 10));
  f.m->runCommand("chart.select");
  // The chart ends on the grid's last line with as many rows above it as fit, and its right edge on screen.
  EXPECT_EQ(f.m->top, 85);
  auto [sx, sy] = chartScreen(*f.m, f.charts()[0]);
  EXPECT_EQ(sy + 10, 4 + 25);
  EXPECT_LE(sx + 30, 120);
  // One more column of 10 cells on the left would push the right edge past column 120, so the
  // scroll went no further than it had to.
  EXPECT_GT(sx + 30 + 10, 120) << "with as many columns left of it as fit";
  std::int64_t top = f.m->top, left = f.m->left;
  showChart(*f.m, 0);
  EXPECT_EQ(f.m->top, top) << "a chart in view does not scroll";
  EXPECT_EQ(f.m->left, left);
}

// The shape is asked for with an OSC 22 sequence among the raw bytes of the update. The motions
// carry no button, so they are plain hovering and not a drag.
TEST(ChartCommands, PointerShapes) {
  chartFixture f;
  f.add(f.chart({4, 1}));
  auto [sx, sy] = chartScreen(*f.m, f.charts()[0]);
  std::string shape = rawBytes(f.m->Update(tui::Msg(tui::MouseMotionMsg{{sx + 3, sy + 3, tui::MouseNone, 0}})).cmd);
  EXPECT_NE(shape.find("\x1b]22;move\a"), std::string::npos) << "a chart can be moved from READY mode";
  EXPECT_EQ(rawBytes(f.m->Update(tui::Msg(tui::MouseMotionMsg{{sx + 4, sy + 3, tui::MouseNone, 0}})).cmd), "")
      << "the same shape is not asked twice";
  f.m->runCommand("chart.select");
  // A chart of 30 by 10 has its last cell at offset 29, 9 from its top left corner, and that cell
  // is the resize handle.
  shape = rawBytes(f.m->Update(tui::Msg(tui::MouseMotionMsg{{sx + 29, sy + 9, tui::MouseNone, 0}})).cmd);
  EXPECT_NE(shape.find("nwse-resize"), std::string::npos) << "the corner of the selected chart resizes";
}

// Walks down the order of choice from the weakest case to the strongest. Adding charts directly to
// the sheet does not mark one as touched, so the cursor decides until charts.last is set by hand.
TEST(ChartCommands, TargetChartOrder) {
  chartFixture f;
  EXPECT_EQ(targetChart(*f.m), -1);
  deleteChart(*f.m, -1);
  f.add(f.chart({4, 1}));
  f.add(f.chart({4, 12}));
  f.m->cur = {1, 1};
  EXPECT_EQ(targetChart(*f.m), 0) << "the first whose data holds the cursor";
  f.m->cur = {9, 40};
  EXPECT_EQ(targetChart(*f.m), 1) << "else the last";
  f.m->charts.last = 7;
  // With two charts, index 7 is out of range. The choice then falls through to the cursor test and
  // from there to the last chart, instead of reading past the list.
  EXPECT_EQ(targetChart(*f.m), 1) << "a stale last is ignored";
  f.m->charts.last = 0;
  EXPECT_EQ(targetChart(*f.m), 0);
}

// The first chart covers columns 4 to 6 and rows 1 to 10, so the second, anchored at column 6, row
// 3, overlaps it. The point 3 left of and 1 above the second chart's corner still lies on the
// first one.
TEST(ChartBoxes, OverlapsAndTheMouse) {
  chartFixture f;
  f.add(f.chart({4, 1}));
  f.add(f.chart({6, 3}));
  auto [sx, sy] = chartScreen(*f.m, f.charts()[1]);
  EXPECT_EQ(chartAt(*f.m, *f.m, sx + 1, sy + 1), 1) << "the later chart lies on top";
  EXPECT_EQ(chartAt(*f.m, *f.m, sx - 3, sy - 1), 0);
  EXPECT_EQ(chartAt(*f.m, *f.m, 1, sy), -1) << "over the gutter";
  std::vector<overlay::Box> boxes = chartBoxes(*f.m, *f.m, f.m->th, f.m->term);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].ID, "chart1");

  // A press selects and a drag moves by the cells dragged over, stored once on release.
  f.m->Update(tui::Msg(tui::MouseClickMsg{{sx + 2, sy, tui::MouseLeft, 0}}));
  ASSERT_TRUE(f.sel());
  EXPECT_EQ(f.sel()->index(), 1);
  // Moving the pointer by 10 cells and 2 lines is one column and two rows, which takes the anchor
  // from column 6, row 3 to column 7, row 5 once the button is released.
  f.m->Update(tui::Msg(tui::MouseMotionMsg{{sx + 2 + 10, sy + 2, tui::MouseLeft, 0}}));
  EXPECT_EQ(f.charts()[1].At, (formula::Addr{6, 3})) << "a drag only previews";
  f.m->Update(tui::Msg(tui::MouseReleaseMsg{{sx + 12, sy + 2, tui::MouseLeft, 0}}));
  EXPECT_EQ(f.charts()[1].At, (formula::Addr{7, 5}));
  EXPECT_EQ(f.wb->UndoLabel(), "move chart");

  // The corner resizes, never below 20 by 8.
  auto [cx, cy] = chartScreen(*f.m, f.charts()[1]);
  int w = int(f.charts()[1].W), h = int(f.charts()[1].H);
  f.m->Update(tui::Msg(tui::MouseClickMsg{{cx + w - 1, cy + h - 1, tui::MouseLeft, 0}}));
  // The pointer goes left of and above the chart's own anchor, which would make the size negative
  // without the lower bound.
  f.m->Update(tui::Msg(tui::MouseMotionMsg{{cx - 5, cy - 5, tui::MouseLeft, 0}}));
  f.m->Update(tui::Msg(tui::MouseReleaseMsg{{cx - 5, cy - 5, tui::MouseLeft, 0}}));
  EXPECT_EQ(f.charts()[1].W, 20);
  EXPECT_EQ(f.charts()[1].H, 8);
  EXPECT_EQ(f.wb->UndoLabel(), "resize chart");

  // A drag that ends where it began stores nothing.
  f.wb->Seal();
  bool could = f.wb->CanRedo();
  // The last stored step is the resize. A click that wrongly stored a move would change this
  // label, which is what the comparison below catches.
  std::string label = f.wb->UndoLabel();
  f.m->Update(tui::Msg(tui::MouseClickMsg{{cx + 1, cy + 1, tui::MouseLeft, 0}}));
  f.m->Update(tui::Msg(tui::MouseReleaseMsg{{cx + 1, cy + 1, tui::MouseLeft, 0}}));
  EXPECT_EQ(f.wb->UndoLabel(), label);
  EXPECT_EQ(f.wb->CanRedo(), could);

  // A right click opens the chart menu one line below the pointer.
  closeOverlay(*f.m, f.m->entry, f.m->mode_);
  f.m->Update(tui::Msg(tui::MouseClickMsg{{cx + 1, cy + 1, tui::MouseRight, 0}}));
  ASSERT_TRUE(f.m->overlay);
  EXPECT_FALSE(f.sel()) << "the menu takes the selection's place";
  // A right click counts as touching the chart, so the commands picked from the menu act on the
  // chart under the pointer.
  EXPECT_EQ(f.m->charts.last, 1);
  EXPECT_NE(f.screen().find("Edit chart"), std::string::npos);
}

// The zoom lasts from the press of Space to its release, so it needs a terminal that reports key
// releases, switched on here by hand.
TEST(ChartBoxes, ZoomWhileSpaceIsHeld) {
  chartFixture f;
  f.m->term.releases = true;
  f.add(f.chart({4, 1}));
  f.add(f.chart({6, 3}));
  f.m->runCommand("chart.select");
  // A held key arrives as repeated presses. The second one must leave the zoom on and not toggle
  // it off.
  f.keys({"space", "space"});
  ASSERT_TRUE(f.sel() && f.sel()->zoomed());
  std::vector<overlay::Box> boxes = chartBoxes(*f.m, *f.m, f.m->th, f.m->term);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes.back().ID, "chart0") << "the zoomed chart is drawn on top";
  // The zoomed box takes the full width of 120 less the row header gutter. It changes the drawn
  // box only, not the stored size.
  EXPECT_EQ(boxes.back().Width(), 120 - f.m->hdrW());
  tui::KeyReleaseMsg up;
  up.Code = tui::KeySpace;
  up.Text = " ";
  f.m->Update(tui::Msg(up));
  EXPECT_FALSE(f.sel()->zoomed());
  EXPECT_FALSE(f.wb->CanUndo()) << "a zoom is never stored";
  f.m->term.releases = false;
  f.keys({"space"});
  EXPECT_FALSE(f.m->overlay) << "without release reports Space closes the selection";
}

// Each window size message runs the picture sync in Update, so the same message sent twice shows
// that an unchanged chart costs no bytes. The first chart has index 0 and gets image id 16.
TEST(ChartBoxes, KittyTerminalsGetPicturesUnderPlaceholders) {
  chartFixture f;
  f.m->term.kitty = true;
  f.add(f.chart({4, 1}));
  std::string sent = rawBytes(f.m->Update(tui::Msg(tui::WindowSizeMsg{120, 30})).cmd);
  EXPECT_NE(sent.find("\x1b_G"), std::string::npos) << "the picture is transmitted";
  EXPECT_NE(sent.find("i=16"), std::string::npos) << "under the first chart's id";
  EXPECT_EQ(rawBytes(f.m->Update(tui::Msg(tui::WindowSizeMsg{120, 30})).cmd), "") << "sent once while unchanged";
  std::vector<overlay::Box> boxes = chartBoxes(*f.m, *f.m, f.m->th, f.m->term);
  ASSERT_EQ(boxes.size(), 1u);
  std::string all;
  for (const std::string& l : boxes[0].Lines) all += l;
  EXPECT_NE(all.find("\U0010EEEE"), std::string::npos) << "the plot area is placeholder cells";
  // Image ids run out after chart 240: later charts keep their text drawing.
  f.wb->WithoutUndo([&] {
    // Adds 240 charts to the one already there, so the indexes run from 0 to 240. Index 239 is the
    // last with an image id, and index 240 is the first without.
    for (int i = 1; i <= 240; ++i) sheet::AddChart(*f.s(), f.chart({4, 1}));
  });
  // Gives an empty string when the chart has no box. A check that placeholders are absent would
  // pass on that too, so the one for chart 240 is paired with a search for a drawn block.
  auto plotOf = [&](int i) {
    std::vector<overlay::Box> bs = chartBoxes(*f.m, *f.m, f.m->th, f.m->term);
    for (const overlay::Box& b : bs)
      if (b.ID == "chart" + std::to_string(i)) {
        std::string all;
        for (const std::string& l : b.Lines) all += l;
        return all;
      }
    return std::string();
  };
  EXPECT_NE(plotOf(239).find("\U0010EEEE"), std::string::npos);
  EXPECT_EQ(plotOf(240).find("\U0010EEEE"), std::string::npos);
  EXPECT_NE(plotOf(240).find("█"), std::string::npos) << "drawn as text";
  f.m->term.noImages = true;
  std::string freed = rawBytes(f.m->Update(tui::Msg(tui::WindowSizeMsg{120, 30})).cmd);
  EXPECT_NE(freed.find("a=d"), std::string::npos) << "pictures turned off free the image: " << freed;
}

// The cell size in pixels has to be set, because sixel pictures are not planned while it is
// unknown.
TEST(ChartBoxes, SixelTerminalsGetPicturesPaintedOverThePlot) {
  chartFixture f;
  f.m->term.sixel = true;
  f.m->term.cellW = 10;
  f.m->term.cellH = 20;
  f.add(f.chart({4, 1}));
  f.m->Update(tui::Msg(tui::WindowSizeMsg{120, 30}));
  ASSERT_TRUE(f.m->pictures);
  ASSERT_EQ(f.m->pictures->six.plan.size(), 1u) << "the chart's picture is planned";
  f.m->View();
  auto later = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Moves the clock one second on, well past the 25 ms the screen has to stand still. The draw
  // message is then sent by hand, so the test neither sleeps nor waits for the timer.
  f.m->pictures->six.now = [later] { return later; };
  std::string painted = rawBytes(f.m->Update(tui::Msg(chartimg::sixelDrawMsg{})).cmd);
  EXPECT_NE(painted.find("\x1bP"), std::string::npos) << "a sixel sequence once the screen is still";
  f.m->term.sixel = false;
  f.m->Update(tui::Msg(tui::WindowSizeMsg{120, 30}));
  EXPECT_TRUE(f.m->pictures->six.plan.empty());
}

// The stack key goes round in three steps: the first press gives Stacked, and two more come back
// to None. Tab and Shift+Tab wrap round the list of types in the same way.
TEST(ChartEditor, OptionKeysAreStepsAndEscUndoesThemAll) {
  chartFixture f;
  f.add(f.chart({4, 1}));
  f.m->runCommand("chart.edit");
  ASSERT_TRUE(f.editor());
  f.keys({"shift+tab"});
  EXPECT_EQ(f.charts()[0].Type, sheet::ChartType::Scatter) << "before column comes scatter";
  f.keys({"tab"});
  EXPECT_EQ(f.charts()[0].Type, sheet::ChartType::Column);
  f.keys({"2", "k"});
  EXPECT_EQ(f.charts()[0].Options.Stack, sheet::ChartStack::Stacked);
  f.keys({"k", "k"});
  EXPECT_EQ(f.charts()[0].Options.Stack, sheet::ChartStack::None);
  f.keys({"4", "k", "e", "9"});
  EXPECT_EQ(f.charts()[0].Options.Stack, sheet::ChartStack::None) << "no stacking on a pie";
  f.keys({"s"});
  auto [left, right] = f.editor()->ContextLine();
  EXPECT_NE(tui::Visible(left).find("Header column"), std::string::npos) << tui::Visible(left);
  EXPECT_NE(tui::Visible(left).find("Labels in row"), std::string::npos);
  EXPECT_EQ(f.wb->UndoLabel(), "edit chart");
  f.keys({"esc"});
  // Compares with a freshly guessed chart, so a change left behind by one of the keys shows up,
  // not only a wrong type.
  EXPECT_EQ(f.charts()[0], f.chart({4, 1}));
  EXPECT_FALSE(f.wb->CanUndo()) << "every step of the visit is undone";
}

// The prompt takes the editor's place and has to bring it back on the page it was opened from. A
// percentage is read as its value, so 5% is stored as 0.05.
TEST(ChartEditor, AxisEndsThroughThePrompt) {
  chartFixture f;
  f.add(f.chart({4, 1}));
  f.m->runCommand("chart.edit");
  f.keys({"a", "n"});
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Axis minimum (blank for auto):");
  f.type("5%");
  f.keys({"enter"});
  EXPECT_TRUE(f.charts()[0].Options.HasMin);
  EXPECT_DOUBLE_EQ(f.charts()[0].Options.Min, 0.05);
  ASSERT_TRUE(f.editor()) << "the editor comes back";
  EXPECT_TRUE(f.editor()->axesPage());
  f.keys({"n"});
  // The prompt opens with the current value, and typing replaces it: after abc the line reads abc
  // and not 0.05abc. A refused answer keeps the typed text, so it can be corrected.
  EXPECT_EQ(f.m->entry.line.Text(), "0.05");
  f.type("abc");
  f.keys({"enter"});
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Not a number. Axis minimum (blank for auto):");
  EXPECT_EQ(f.m->entry.line.Text(), "abc");
  f.keys({"ctrl+a"});
  f.m->entry.line.Clear();
  f.keys({"enter"});
  EXPECT_FALSE(f.charts()[0].Options.HasMin) << "a blank answer makes it automatic";
  // Esc on the axes page goes back to the main page without undoing anything, unlike Esc on the
  // main page. Only then does Enter close the editor.
  f.keys({"p", "g", "esc", "enter"});
  EXPECT_EQ(f.charts()[0].Options.Legend, sheet::ChartLegend::Right);
  EXPECT_TRUE(f.charts()[0].Options.NoGrid);
  EXPECT_TRUE(f.sel()) << "Enter on the main page keeps and selects";
}

// Both prompts leave the editor and must return to it, whether answered or cancelled. For the
// range prompt the chart's data becomes the grid selection, and that selection must be gone again
// afterwards.
TEST(ChartEditor, TitleAndRangePromptsReturnToTheEditor) {
  chartFixture f;
  f.add(f.chart({4, 1}));
  f.m->runCommand("chart.edit");
  f.keys({"t"});
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Chart title:");
  EXPECT_EQ(f.m->entry.line.Text(), "Sales and Costs");
  f.m->entry.line.Clear();
  f.type("Q1");
  f.keys({"enter"});
  EXPECT_EQ(f.charts()[0].Title, "Q1");
  ASSERT_TRUE(f.editor());
  f.keys({"r"});
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Chart data:");
  EXPECT_EQ(f.m->selection().String(), "A1:C4") << "the chart's data is shown selected";
  f.keys({"esc"});
  // Accepts a prompt that needs one Esc as well as one that needs two. The check matters, since a
  // second Esc sent to the reopened editor would undo the visit and close it.
  if (f.m->prompt) f.keys({"esc"});
  EXPECT_TRUE(f.editor()) << "cancelling reopens the editor";
  EXPECT_FALSE(f.m->hasRange());
  // A click on the grid keeps the changes and then acts on the grid.
  f.m->Update(tui::Msg(tui::MouseClickMsg{{f.m->hdrW() + 1, 6, tui::MouseLeft, 0}}));
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->cur, (formula::Addr{0, 2}));
  EXPECT_EQ(f.charts()[0].Title, "Q1");
}

// When the hints do not fit in 50 cells, the data range is dropped first and then lesser hints,
// but the keys that finish or leave the selection have to remain.
TEST(ChartSelection, NarrowStatusKeepsEnterAndEsc) {
  chartFixture f(50, 30);
  f.add(f.chart({1, 1}, 20, 8));
  f.m->runCommand("chart.select");
  auto [left, right] = f.sel()->Status();
  EXPECT_EQ(left, "") << "the range goes first";
  std::string hints = tui::Visible(right);
  EXPECT_NE(hints.find("Enter"), std::string::npos) << hints;
  EXPECT_NE(hints.find("Esc"), std::string::npos) << hints;
  EXPECT_EQ(hints.find("Shift+arrows"), std::string::npos) << hints;
  EXPECT_LE(tui::Width(hints), 50);
}

// With column 5 leftmost, offsets -1 to -10 from the gutter's edge fall in column 4 and -21 to -30
// in column 2, so -25 gives column 2. A drag needs this to move a chart towards cells scrolled out
// on the left.
TEST(ChartSelection, CellsUnderADragReachPastTheScreen) {
  chartFixture f;
  f.m->left = 5;
  int gutter = f.m->hdrW();
  EXPECT_EQ(chartCellAt(*f.m, gutter - 1, 4), (formula::Addr{4, 0})) << "left of the gutter: scrolled out";
  EXPECT_EQ(chartCellAt(*f.m, gutter - 25, 4), (formula::Addr{2, 0}));
  EXPECT_EQ(chartCellAt(*f.m, 0, 4).Col, 4);
  EXPECT_EQ(chartCellAt(*f.m, gutter + 10, 5), (formula::Addr{6, 1}));
  formula::Addr far = chartCellAt(*f.m, 200, 5);
  EXPECT_EQ(far.Col, 5 + f.m->visibleCols(5) - 1) << "right of the last column drawn: the last that fits";
}

TEST(ChartEditor, NarrowScreenCollapsesTheTypeChips) {
  chartFixture f(60, 30);
  f.add(f.chart({4, 1}));
  f.m->runCommand("chart.edit");
  std::string ctx = tui::Visible(f.editor()->ContextLine().first);
  EXPECT_TRUE(ctx.starts_with(" ◂ Column ▸ ")) << ctx;
  auto [l, r] = f.editor()->Status();
  std::string hints = tui::Visible(r);
  EXPECT_NE(hints.find("Enter"), std::string::npos);
  EXPECT_NE(hints.find("cancel"), std::string::npos) << hints;
  EXPECT_LE(tui::Width(hints), 60);
  // A click on the chip acts as its key: on to the next type.
  f.m->Update(tui::Msg(tui::MouseClickMsg{{3, 2, tui::MouseLeft, 0}}));
  EXPECT_EQ(f.charts()[0].Type, sheet::ChartType::Bar);
}

// An answer runs a command without its dialog, so no overlay may be left open. Charts are numbered
// from 1 here, so 2 means index 1, and the number has to be a JSON number: the string "2" is
// refused.
TEST(ChartAnswers, EditAndInsertHooks) {
  chartFixture f;
  const command* edit = pkg().find("chart.edit");
  auto [c0, none] = edit->answer(*f.m, R"({"title":"x"})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "there's no chart on Sheet1");
  f.add(f.chart({4, 1}));
  f.add(f.chart({4, 12}));
  auto [c1, quoted] = edit->answer(*f.m, R"({"chart":"2"})");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().Message(), R"(there's no chart "2" on Sheet1: it has 2)");
  auto [c2, ok] = edit->answer(*f.m, R"({"chart":2,"title":"Two","type":"line"})");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(f.charts()[1].Title, "Two");
  EXPECT_EQ(f.charts()[1].Type, sheet::ChartType::Line);
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->charts.last, 1) << "a following chart.delete finds it";
  // A null title clears the title, which is different from leaving the key out.
  auto [c3, gone] = edit->answer(*f.m, R"({"chart":2,"title":null})");
  ASSERT_TRUE(gone);
  EXPECT_EQ(f.charts()[1].Title, "");
  auto [c4, bad] = edit->answer(*f.m, "[1]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "the answer isn't an object: give a dict");

  // A recorded insertion replays its data and anchor wherever the cursor stands.
  f.m->cur = {0, 0};
  const command* ins = pkg().find("insert.chart");
  auto [c5, st] = ins->answer(*f.m, R"({"type":"pie","data":"B1:B4","at":"K20","width":24,"height":9})");
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_EQ(f.charts().size(), 3u);
  EXPECT_EQ(f.charts()[2].Type, sheet::ChartType::Pie);
  EXPECT_EQ(f.charts()[2].Data.String(), "B1:B4");
  // K is the eleventh column and the rows count from 1, so K20 is column 10, row 19 in an address.
  EXPECT_EQ(f.charts()[2].At, (formula::Addr{10, 19}));
  f.m->selectRect({8, 30}, {9, 31});
  // Without a data key the answer falls back on the selection, which is empty cells here, and it
  // fails with the same words as the command itself.
  auto [c6, nothing] = ins->answer(*f.m, R"({"type":"pie"})");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().Message(), "Select the data to chart first");
}

}  // namespace
}  // namespace qel::ui
