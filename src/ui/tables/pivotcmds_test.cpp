// The pivot commands as a user runs them: the pivot editor's panel, its actions and the three ways it closes, and
// the frequency command with its new sheet, its note and its refusals.

#include "ui/tables/tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/tables/pivot/pivot.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Ties the pivot hooks to an object's lifetime, so they're detached however a test ends, a failed
// ASSERT included.
struct attached {
  attached() { sheet::AttachPivots(); }
  ~attached() { sheet::DetachPivots(); }
};

struct pivotFixture : fixture {
  // A member is built after the base fixture and destroyed before it, so pivots are attached once
  // the workbook exists and detached while it's still there.
  attached a;
  explicit pivotFixture(int w = 100, int h = 30) : fixture(0, 0, 1, w, h) {}
  sheet::Sheet* s() { return wb->Sheet(0); }
  // Writes all the cells in one change, so a test's data is a single undo step labelled "fill".
  // ASSERT_TRUE leaves only the lambda: a refused cell fails the test and skips the cells after
  // it, but the caller carries on.
  void fill(std::vector<std::pair<std::string, std::string>> cells) {
    wb->change(s(), "fill", Rect{}, [&] {
      for (const auto& [ref, text] : cells) ASSERT_TRUE(s()->put(*formula::ParseAddr(ref), text));
    });
  }
  // Reads the cell's value as a string, without number formatting: a share of one half reads
  // "0.5", even under a Percent header.
  std::string text(const sheet::Sheet* on, std::string_view ref) {
    return on->Value(*formula::ParseAddr(ref)).String();
  }
  // Region, Item, Amount over A1:C5 of the first sheet.
  void sales() {
    // The tests count on these figures: East sums to 4 + 5 = 9 over two rows and West to 6 + 1 =
    // 7. Definitions name the columns by offset: 0 is Region, 1 is Item and 2 is Amount.
    fill({{"A1", "Region"}, {"B1", "Item"}, {"C1", "Amount"}, {"A2", "East"}, {"B2", "pen"}, {"C2", "4"},
          {"A3", "West"}, {"B3", "ink"}, {"C3", "6"}, {"A4", "East"}, {"B4", "ink"}, {"C4", "5"},
          {"A5", "West"}, {"B5", "pen"}, {"C5", "1"}});
  }
  // Asks the model on each call, because the field picker and the prompts take the panel's place.
  // A pointer kept across keys might no longer be the open overlay.
  pivot::Editor* editor() { return pivot::Editor::Of(m->overlay.get()); }
  // data.pivot over the sales, the editor open on the new sheet.
  sheet::Sheet* created() {
    sales();
    // With no selection, the command takes the block of filled cells around the active cell, so A1
    // is enough to reach A1:C5.
    m->cur = {0, 0};
    m->runCommand("data.pivot");
    // EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a
    // function that returns a sheet.
    EXPECT_NE(editor(), nullptr);
    return m->sheet;
  }
  // A pivot sheet over the sales holding the definition, and the editor opened on it by data.pivot_edit.
  sheet::Sheet* editing(sheet::Pivot p) {
    // The source and range are filled in here, over whatever the caller set, so a test gives only
    // the groups, values, filters and flags it cares about.
    sales();
    p.Source = "Sheet1";
    p.Range = *formula::ParseRange("A1:C5");
    auto made = sheet::CreatePivot(*wb, *s(), p.Range.From, p.Range.To, "P", p);
    EXPECT_TRUE(made);
    // The pivot's sheet has to be showing before data.pivot_edit runs: the command works on the
    // shown sheet and refuses one without a pivot.
    m->showSheet(*made);
    m->runCommand("data.pivot_edit");
    EXPECT_NE(editor(), nullptr);
    return *made;
  }
  // Reads the definition stored with the shown sheet, not the panel's state, so a check on it
  // proves that an edit reached the workbook. The pivot's sheet must be the one showing.
  sheet::Pivot def() { return sheet::PivotOf(*m->sheet).first; }
  // Selects the panel line of the item.
  void select(pivot::Item it) {
    // Sets the selection directly instead of pressing arrows, so a test doesn't depend on how many
    // lines lie between. An item that isn't listed fails the test and leaves the selection where
    // it was.
    std::vector<pivot::Item> its = editor()->items();
    auto at = std::find(its.begin(), its.end(), it);
    ASSERT_NE(at, its.end());
    editor()->List.Sel = int(at - its.begin());
  }
  // The first box's lines with their styling stripped. The frame's edges are lines too, so item i
  // of an unscrolled panel is at index i + 1.
  std::vector<std::string> panel() {
    std::vector<std::string> out;
    std::vector<overlay::Box> boxes = editor()->Layout();
    for (const std::string& l : boxes.at(0).Lines) out.push_back(plain(l));
    return out;
  }
  // Sends a left press straight to the overlay. The row counts from the box's top edge, so item i
  // of an unscrolled panel is row i + 1; an empty box name stands for a press outside every box.
  tui::Cmd click(int row, const std::string& box = "pivot") {
    overlay::MouseEvent e;
    e.Kind = overlay::MousePress;
    e.Button = tui::MouseLeft;
    e.Box = box;
    e.Row = row;
    return m->overlay->Mouse(e);
  }
};

// The panel item for entry i of a section, counted from 0, as against the section's own heading
// line.
constexpr pivot::Item field(int sect, int i) { return {pivot::itemField, sect, i}; }

TEST(PivotEditor, NewPivotOpensOnRowsWithNineLines) {
  pivotFixture f;
  sheet::Sheet* ps = f.created();
  EXPECT_EQ(ps->Name(), "Pivot Table 1");
  // The new sheet goes in right after its source, which is at index 0.
  EXPECT_EQ(f.wb->Index(ps), 1);
  EXPECT_EQ(f.m->overlay->Indicator(), "PIVOT");
  EXPECT_EQ(f.m->mode_, ModeMenu);
  EXPECT_EQ(f.editor()->items().size(), 9u);
  EXPECT_EQ(f.editor()->current(), (pivot::Item{pivot::itemSection, pivot::SectRows, 0}));
  std::vector<std::string> lines = f.panel();
  // Nine items and the two edges of the frame make eleven lines, so the Rows heading, item 2, is
  // read at lines[3].
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_THAT(lines[0], HasSubstr("Pivot table"));
  EXPECT_THAT(lines[1], HasSubstr(" Data  Sheet1!A1:C5"));
  EXPECT_THAT(lines[3], HasSubstr(" Rows"));
  EXPECT_THAT(lines[3], HasSubstr("Space add"));
  EXPECT_THAT(lines[8], HasSubstr("[x] Grand total row"));
  EXPECT_THAT(lines[9], HasSubstr("[x] Grand total column"));
  // "up" on the source line and "down" on the last switch do nothing; home and end reach both ends.
  f.keys({"up", "up", "up"});
  EXPECT_EQ(f.editor()->current().kind, pivot::itemSource);
  f.keys({"end", "down"});
  EXPECT_EQ(f.editor()->current(), (pivot::Item{pivot::itemTotals, 0, 1}));
  f.keys({"a"});  // not on a section or an entry
  EXPECT_NE(f.editor(), nullptr);
  f.keys({"home"});
  EXPECT_EQ(f.editor()->current().kind, pivot::itemSource);
}

TEST(PivotEditor, BuildsFromTheFieldPickerAndUndoesStepByStep) {
  pivotFixture f;
  sheet::Sheet* ps = f.created();
  f.keys({"space"});  // on Rows: the field picker
  auto* fp = dynamic_cast<pivot::FieldPicker*>(f.m->overlay.get());
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fp->List().Title(), "Add to Rows");
  // Typing narrows the picker's list, so Enter then takes the field that was typed.
  f.type("Region");
  f.keys({"enter"});
  ASSERT_NE(f.editor(), nullptr);
  EXPECT_EQ(f.wb->UndoLabel(), "add Region to Rows");
  // The selection moves from the heading to the entry just added, so the arrows can adjust it at
  // once.
  EXPECT_EQ(f.editor()->current(), field(pivot::SectRows, 0));
  f.select({pivot::itemSection, pivot::SectValues, 0});
  f.keys({"+"});
  f.type("Amount");
  f.keys({"enter"});
  EXPECT_EQ(f.editor()->current(), field(pivot::SectValues, 0));
  // Amount holds numbers and comes in as a SUM, which gives East its 4 + 5 = 9 in B2.
  EXPECT_EQ(f.def().Values.at(0).Summarize, sheet::Summarize::Sum);
  EXPECT_EQ(f.text(ps, "A2"), "East");
  EXPECT_EQ(f.text(ps, "B2"), "9");
  // One step on from SUM is COUNTA, and the sheet is recomputed at once: East has two rows, so B2
  // turns from 9 to 2.
  f.keys({"right"});
  EXPECT_EQ(f.wb->UndoLabel(), "summarize by");
  EXPECT_EQ(f.text(ps, "B2"), "2");  // COUNTA
  EXPECT_THAT(f.panel(), ::testing::Contains(HasSubstr("‹ COUNTA ›")));
  // Enter closes the panel and keeps the changes, so each step is still there to be undone below.
  f.keys({"enter"});
  EXPECT_EQ(f.m->overlay, nullptr);
  EXPECT_EQ(f.m->mode_, ModeReady);
  // Each change was a step of its own.
  for (std::string label : {"summarize by", "add Amount to Values", "add Region to Rows", "create Pivot Table 1"}) {
    // The labels run from the newest step to the oldest. Undoing the last of them, the creation,
    // takes the pivot's sheet away and leaves one sheet.
    EXPECT_EQ(f.wb->UndoLabel(), label);
    f.wb->Undo();
  }
  EXPECT_EQ(f.wb->Len(), 1);
}

TEST(PivotEditor, EscUndoesBackToWhereItOpened) {
  {
    SCOPED_TRACE("after data.pivot");
    pivotFixture f;
    f.created();
    f.keys({"a", "enter"});  // the first field to Rows
    ASSERT_EQ(f.def().Rows.size(), 1u);
    // The panel was opened by the command that made the sheet, so Esc goes back past the creation
    // too: the sheet is gone, the source shows again and the newest step is the fill.
    f.keys({"esc"});
    EXPECT_EQ(f.wb->Len(), 1);
    EXPECT_EQ(f.m->sheet, f.s());
    EXPECT_EQ(f.m->overlay, nullptr);
    EXPECT_EQ(f.wb->UndoLabel(), "fill");
  }
  {
    SCOPED_TRACE("after data.pivot_edit");
    pivotFixture f;
    sheet::Pivot p;
    p.Rows = {{0, false, 0}};
    sheet::Sheet* ps = f.editing(p);
    f.select(field(pivot::SectRows, 0));
    // Two changes: the order is turned to descending, then the entry is removed. Esc has to take
    // back both, so the group returns and is ascending again.
    f.keys({"right", "x"});
    EXPECT_TRUE(f.def().Rows.empty());
    f.keys({"esc"});
    // Here the sheet existed before the panel opened, so Esc undoes the edits and leaves the sheet
    // in place.
    EXPECT_EQ(f.m->sheet, ps);
    EXPECT_EQ(f.def().Rows.size(), 1u);
    EXPECT_FALSE(f.def().Rows[0].Desc);
  }
}

TEST(PivotEditor, StepsSummariesOrdersAndShowAs) {
  using S = sheet::Summarize;
  struct Case {
    std::string name;
    S from;
    std::string key;
    S want;
  };
  // The arrows step through a ring in which MIN and SUM are neighbours. They lead out of ROWS, to
  // MAX or to SUM, but left from SUM goes to MIN and not back to ROWS.
  for (const Case& c : std::vector<Case>{{"rows, left", S::Rows, "left", S::Max},
                                         {"rows, right", S::Rows, "right", S::Sum},
                                         {"min wraps to sum", S::Min, "right", S::Sum},
                                         {"sum wraps to min", S::Sum, "left", S::Min}}) {
    SCOPED_TRACE(c.name);
    pivotFixture f;
    sheet::Pivot p;
    // A value is a column offset, a summary, a way to show it and a name. Offset 2 is Amount, and
    // the empty name leaves the default one.
    p.Values = {{2, c.from, sheet::ShowAs::Plain, ""}};
    f.editing(p);
    f.select(field(pivot::SectValues, 0));
    f.keys({c.key});
    EXPECT_EQ(f.def().Values.at(0).Summarize, c.want);
  }
  {
    SCOPED_TRACE("order without values alternates");
    pivotFixture f;
    sheet::Pivot p;
    // A group is a column offset, a descending flag and what to sort by: 0 for its own labels, n
    // for the nth value counted from 1.
    p.Rows = {{0, false, 0}};
    f.editing(p);
    f.select(field(pivot::SectRows, 0));
    f.keys({"right"});
    EXPECT_EQ(f.wb->UndoLabel(), "order Rows");
    EXPECT_THAT(f.panel(), ::testing::Contains(HasSubstr("Z→A")));
    // With no values there are only two orders, so a second step is back at the start.
    f.keys({"right"});
    EXPECT_EQ(f.def().Rows[0], (sheet::PivotGroup{0, false, 0}));
  }
  {
    SCOPED_TRACE("order beyond the last value goes to A-Z either way");
    for (std::string key : {"left", "right"}) {
      pivotFixture f;
      sheet::Pivot p;
      // Sorts by value 3 where only one value exists. The panel shows such a group as sorted by
      // its labels, and the first step in either direction resets it to ascending labels.
      p.Columns = {{0, true, 3}};
      p.Values = {{2, S::Sum, sheet::ShowAs::Plain, ""}};
      f.editing(p);
      EXPECT_THAT(f.panel(), ::testing::Contains(HasSubstr("Z→A")));
      f.select(field(pivot::SectColumns, 0));
      f.keys({key});
      EXPECT_EQ(f.def().Columns[0], (sheet::PivotGroup{0, false, 0}));
    }
  }
  {
    SCOPED_TRACE("order by the values");
    pivotFixture f;
    sheet::Pivot p;
    p.Rows = {{0, false, 0}};
    p.Values = {{2, S::Sum, sheet::ShowAs::Plain, ""}};
    f.editing(p);
    f.select(field(pivot::SectRows, 0));
    // One value makes a ring of four orders. Three steps from ascending labels reach descending by
    // value 1, a fourth wraps to the start, and one step left from there lands on the same last
    // order.
    f.keys({"right", "right", "right"});
    EXPECT_EQ(f.def().Rows[0], (sheet::PivotGroup{0, true, 1}));
    EXPECT_THAT(f.panel(), ::testing::Contains(HasSubstr("SUM of Amount ↓")));
    f.keys({"right"});
    EXPECT_EQ(f.def().Rows[0], (sheet::PivotGroup{0, false, 0}));
    f.keys({"left"});
    EXPECT_EQ(f.def().Rows[0], (sheet::PivotGroup{0, true, 1}));
  }
  {
    SCOPED_TRACE("show as");
    pivotFixture f;
    sheet::Pivot p;
    p.Values = {{2, S::Sum, sheet::ShowAs::Plain, ""}};
    f.editing(p);
    f.select(field(pivot::SectValues, 0));
    std::vector<sheet::ShowAs> seen;
    // Four presses go once round, so the last one has to bring back the plain numbers.
    for (int i = 0; i < 4; ++i) {
      f.keys({"s"});
      seen.push_back(f.def().Values[0].ShowAs);
    }
    EXPECT_THAT(seen, ElementsAre(sheet::ShowAs::PercentOfRow, sheet::ShowAs::PercentOfColumn,
                                  sheet::ShowAs::PercentOfTotal, sheet::ShowAs::Plain));
    f.keys({"S", "R", "A"});  // upper case does nothing
    // A lower-case "a" would open the field picker over the panel, so the panel still being there
    // shows that the upper-case letter wasn't taken for it.
    ASSERT_NE(f.editor(), nullptr);
    EXPECT_EQ(f.def().Values[0].ShowAs, sheet::ShowAs::Plain);
  }
}

TEST(PivotEditor, RemovingAndMovingValuesKeepsGroupOrders) {
  using S = sheet::Summarize;
  sheet::Pivot p;
  // Rows are sorted by the second value, the MAX, and Columns by the first, the SUM, so removing
  // the first value touches both groups in different ways.
  p.Rows = {{0, true, 2}};
  p.Columns = {{1, false, 1}};
  p.Values = {{2, S::Sum, sheet::ShowAs::Plain, ""}, {2, S::Max, sheet::ShowAs::Plain, ""}};
  {
    SCOPED_TRACE("remove the first value");
    pivotFixture f;
    f.editing(p);
    f.select(field(pivot::SectValues, 0));
    // Sort positions count from 1. With value 1 gone, the MAX moves from 2 to 1 and Rows follows
    // it, while Columns has lost the value it was sorted by and falls back to 0, its labels.
    f.keys({"delete"});
    EXPECT_EQ(f.wb->UndoLabel(), "remove Amount from Values");
    EXPECT_EQ(f.def().Rows[0], (sheet::PivotGroup{0, true, 1}));     // still by MAX
    EXPECT_EQ(f.def().Columns[0], (sheet::PivotGroup{1, false, 0}));  // back to its labels
    EXPECT_EQ(f.editor()->current(), field(pivot::SectValues, 0));   // the line that followed
  }
  {
    SCOPED_TRACE("move the first value down");
    pivotFixture f;
    f.editing(p);
    f.select(field(pivot::SectValues, 0));
    f.keys({"shift+down"});
    EXPECT_EQ(f.wb->UndoLabel(), "move Amount");
    EXPECT_EQ(f.def().Values[0].Summarize, S::Max);
    EXPECT_EQ(f.def().Rows[0].SortBy, 2);
    // The selection goes along with the moved value, so repeated presses keep moving the same one.
    EXPECT_EQ(f.editor()->current(), field(pivot::SectValues, 1));
    std::string label = f.wb->UndoLabel();
    f.keys({"shift+down"});  // already last
    EXPECT_EQ(f.def().Values[1].Summarize, S::Sum);
    EXPECT_EQ(f.wb->UndoLabel(), label);
  }
}

TEST(PivotEditor, RenamesAValueThroughAPrompt) {
  struct Case {
    std::string typed;
    std::string name;
  };
  // Typing the default name, here "SUM of Amount", stores an empty name just as clearing the line
  // does. Only a name that differs from the default is kept.
  for (const Case& c : std::vector<Case>{{"Total", "Total"}, {"SUM of Amount", ""}, {"", ""}}) {
    SCOPED_TRACE(c.typed);
    pivotFixture f;
    sheet::Pivot p;
    p.Values = {{2, sheet::Summarize::Sum, sheet::ShowAs::Plain, "Old"}};
    f.editing(p);
    f.select(field(pivot::SectValues, 0));
    f.keys({"r"});
    ASSERT_NE(f.m->prompt, nullptr);
    EXPECT_EQ(f.m->prompt->label, "Value name:");
    EXPECT_EQ(f.m->entry.line.Text(), "Old");
    // The text is put in the line directly, with no key typed, so the prompt's fresh flag is
    // cleared by hand as well.
    f.m->entry.line.Set(c.typed);
    f.m->prompt->fresh = false;
    f.keys({"enter"});
    ASSERT_NE(f.editor(), nullptr);
    EXPECT_EQ(f.def().Values[0].Name, c.name);
  }
  pivotFixture f;
  sheet::Pivot p;
  p.Values = {{2, sheet::Summarize::Sum, sheet::ShowAs::Plain, ""}};
  f.editing(p);
  f.select(field(pivot::SectValues, 0));
  // Esc in the prompt cancels only the renaming. It comes back to the panel with the same value
  // selected instead of closing the panel too.
  f.keys({"f2", "esc"});
  ASSERT_NE(f.editor(), nullptr);
  EXPECT_EQ(f.editor()->current(), field(pivot::SectValues, 0));
}

TEST(PivotEditor, FieldPickerOffersTheFreeColumns) {
  sheet::Pivot p;
  p.Columns = {{1, false, 0}};
  p.Values = {{2, sheet::Summarize::Sum, sheet::ShowAs::Plain, ""}};
  // Lists the open picker's titles, marking those that can't be chosen. The cast gives null for
  // any other overlay, so call it only while the field picker is up.
  auto offs = [](pivotFixture& f) {
    std::vector<std::string> out;
    for (const picker::Item& it : dynamic_cast<pivot::FieldPicker*>(f.m->overlay.get())->List().Items())
      out.push_back(it.Title + (it.Off ? " off" : ""));
    return out;
  };
  pivotFixture f;
  f.editing(p);
  f.select({pivot::itemSection, pivot::SectRows, 0});
  f.keys({"a"});
  // Item already groups the columns, so it can't group the rows as well. Amount is used only as a
  // value and stays free.
  EXPECT_THAT(offs(f), ElementsAre("Region", "Item off", "Amount"));
  f.keys({"esc"});
  ASSERT_NE(f.editor(), nullptr);
  f.select(field(pivot::SectValues, 0));
  f.keys({"a"});
  // For Values every column is on offer, Amount included, since one column may be summarized more
  // than once.
  EXPECT_THAT(offs(f), ElementsAre("Region", "Item", "Amount"));
  // A click outside the list goes back to the panel, adding nothing.
  f.click(0, "");
  ASSERT_NE(f.editor(), nullptr);
  EXPECT_EQ(f.def().Values.size(), 1u);

  pivotFixture lost;
  sheet::Pivot l = p;
  // A pivot whose source range is lost has no columns to name: the panel shows #REF! in place of
  // the range, and the picker opens with an empty list.
  l.Lost = true;
  lost.editing(l);
  EXPECT_THAT(lost.panel(), ::testing::Contains(HasSubstr("Sheet1!#REF!")));
  lost.select({pivot::itemSection, pivot::SectRows, 0});
  lost.keys({"a"});
  EXPECT_TRUE(offs(lost).empty());
}

TEST(PivotEditor, SwitchesAndClicks) {
  pivotFixture f;
  // An empty definition has both grand totals off, unlike one made by data.pivot, so the click and
  // the key below each turn a switch on.
  f.editing(sheet::Pivot{});
  std::vector<pivot::Item> its = f.editor()->items();
  // The two switches are the last items. With nine items the row switch is item 7, clicked at row
  // 8.
  int rowTotals = int(its.size()) - 2;
  f.editor()->Layout();
  f.click(rowTotals + 1);  // the frame's top edge is row 0
  EXPECT_TRUE(f.def().RowTotals);
  EXPECT_EQ(f.wb->UndoLabel(), "change grand totals");
  f.keys({"end", "left"});
  EXPECT_TRUE(f.def().ColumnTotals);
  // An entry: the first click selects, the second acts.
  sheet::Pivot p = f.def();
  p.Rows = {{0, false, 0}};
  // The group is stored behind the open panel while the selection is still on the last switch, so
  // the first click below has a selection to move.
  ASSERT_TRUE(sheet::SetPivot(*f.m->sheet, "", p));
  f.click(4);  // the Rows heading is line 2, its entry line 3
  EXPECT_EQ(f.editor()->current(), field(pivot::SectRows, 0));
  EXPECT_FALSE(f.def().Rows[0].Desc);
  f.click(4);
  EXPECT_TRUE(f.def().Rows[0].Desc);
  // A click outside keeps the changes and closes the panel.
  f.click(0, "");
  EXPECT_EQ(f.m->overlay, nullptr);
  EXPECT_TRUE(f.def().Rows[0].Desc);
}

TEST(PivotEditor, GeometryAndStatusFollowTheScreen) {
  struct Case {
    int w, h;
    int x, inner, lines;
  };
  // The panel keeps to the right edge: 54 + 44 + 2 = 100. A 40-column screen leaves 38 inside the
  // frame, starting at 0. On 10 rows, a box from row 4 with 3 lines and 2 edges ends on row 8,
  // leaving the bottom row free.
  for (const Case& c : std::vector<Case>{{100, 30, 54, 44, 9}, {40, 30, 0, 38, 9}, {100, 10, 54, 44, 3}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    pivotFixture f(c.w, c.h);
    f.created();
    overlay::Box b = f.editor()->Layout().at(0);
    EXPECT_EQ(b.ID, "pivot");
    EXPECT_EQ(b.X, c.x);
    EXPECT_EQ(b.Y, 4);
    EXPECT_EQ(b.Width(), c.inner + 2);
    EXPECT_EQ(b.Height(), c.lines + 2);
  }
  // On a short screen the list scrolls to keep the selection in view.
  pivotFixture f(100, 10);
  f.created();
  f.keys({"end"});
  // Only three items fit, at indexes 1 to 3 between the edges, so the last item has to be at index
  // 3 once the list has scrolled.
  EXPECT_THAT(f.panel()[3], HasSubstr("Grand total column"));

  sheet::Pivot p;
  p.Values = {{2, sheet::Summarize::Sum, sheet::ShowAs::Plain, ""}};
  std::vector<std::string> hints;
  // As the screen narrows, the description on the left goes first, then remove, name, show as and
  // summary in turn. Enter and Esc stay to the last, even at 20 columns.
  for (int w : {200, 90, 70, 60, 50, 20}) {
    pivotFixture g(w, 30);
    g.editing(p);
    g.select(field(pivot::SectValues, 0));
    auto [left, right] = g.m->overlay->Status();
    hints.push_back(plain(left) + "|" + plain(right));
  }
  EXPECT_THAT(hints, ElementsAre("Add the numbers| ←/→  summary   S  show as   R  name   Del  remove   Enter  done   Esc  cancel",
                                 "| ←/→  summary   S  show as   R  name   Del  remove   Enter  done   Esc  cancel",
                                 "| ←/→  summary   S  show as   R  name   Enter  done   Esc  cancel",
                                 "| ←/→  summary   S  show as   Enter  done   Esc  cancel",
                                 "| ←/→  summary   Enter  done   Esc  cancel", "| Enter  done   Esc  cancel"));
}

TEST(PivotEditor, ShowsAFailedRefreshAndRefusedSources) {
  pivotFixture f;
  sheet::Sheet* ps = f.created();
  f.keys({"a", "enter"});
  f.m->showSheet(f.s());
  // The overlay is closed directly because Esc would undo the work, the pivot's sheet included.
  closeOverlay(*f.m, f.m->entry, f.m->mode_);
  // Data under the pivot's results stops its refresh.
  f.wb->change(ps, "block", Rect{}, [&] { ASSERT_TRUE(ps->put(*formula::ParseAddr("A3"), "in the way")); });
  sheet::Pivot p = sheet::PivotOf(*ps).first;
  p.Rows[0].Desc = true;
  // Storing the definition succeeds though the results can't be written. The failure is kept with
  // the pivot and read through PivotError.
  ASSERT_TRUE(sheet::SetPivot(*ps, "", p));
  ASSERT_FALSE(sheet::PivotError(*ps).empty());
  f.m->showSheet(ps);
  f.m->runCommand("data.pivot_edit");
  // The nine usual items, the Region entry under Rows and a line for the error, which comes right
  // after the source line.
  EXPECT_EQ(f.editor()->items().size(), 11u);
  EXPECT_EQ(f.editor()->current().kind, pivot::itemSource);  // line 2 is the divider
  EXPECT_THAT(f.panel()[2], HasSubstr("overwrite"));
  EXPECT_THAT(f.panel().back(), ::testing::Not(HasSubstr("results")));
  // The source sheet gone, Space on the source line says so.
  ASSERT_TRUE(f.wb->DeleteSheet(f.s()));
  // Without its source sheet there's nowhere to point at a range, so the panel stays open and
  // gives the reason in its status line.
  f.keys({"space"});
  EXPECT_EQ(f.editor()->Message(), "The source sheet Sheet1 doesn't exist");
  EXPECT_EQ(plain(f.m->overlay->Status().first), "The source sheet Sheet1 doesn't exist");
}

TEST(PivotEditor, PointsAtANewSourceRange) {
  pivotFixture f;
  sheet::Pivot p;
  p.Rows = {{0, false, 0}};
  p.Values = {{2, sheet::Summarize::Sum, sheet::ShowAs::Plain, ""}};
  p.Lost = true;
  sheet::Sheet* ps = f.editing(p);
  f.keys({"home", "space"});
  ASSERT_NE(f.m->prompt, nullptr);
  // Pointing happens on the source sheet, so the prompt switches to it. Esc must bring back both
  // the pivot's sheet and the panel.
  EXPECT_EQ(f.m->sheet, f.s());
  EXPECT_EQ(f.m->prompt->label, "Pivot data:");
  f.keys({"esc"});
  EXPECT_EQ(f.m->sheet, ps);
  ASSERT_NE(f.editor(), nullptr);
  f.keys({"space"});
  // Addresses are column first and count from 0, so {0, 0} to {1, 4} is A1:B5.
  f.m->point.anchor = {0, 0};
  f.m->point.at = {1, 4};
  f.m->point.anchored = true;
  f.keys({"enter"});
  EXPECT_EQ(f.m->sheet, ps);
  ASSERT_NE(f.editor(), nullptr);
  EXPECT_EQ(f.wb->UndoLabel(), "change the pivot's data to A1:B5");
  sheet::Pivot now = f.def();
  // A new range mends the lost source. Region, at offset 0, is still inside and keeps its group;
  // offset 2 is past the two columns left, so its value is dropped.
  EXPECT_FALSE(now.Lost);
  EXPECT_EQ(now.Range.String(), "A1:B5");
  EXPECT_EQ(now.Rows.size(), 1u);
  EXPECT_TRUE(now.Values.empty());  // Amount lies outside
}

TEST(PivotEditor, FiltersThroughTheValuesPicker) {
  pivotFixture f;
  sheet::Pivot p;
  p.Rows = {{0, false, 0}};
  // A filter on Item with empty criteria hides nothing, which the panel words as "showing all".
  p.Filters = {{1, {}}};
  f.editing(p);
  f.select(field(pivot::SectFilters, 0));
  EXPECT_THAT(f.panel(), ::testing::Contains(HasSubstr("showing all")));
  f.keys({"shift+up"});  // filters don't move
  f.keys({"space"});
  ASSERT_NE(f.m->overlay, nullptr);
  EXPECT_EQ(f.m->overlay->Indicator(), "FILTER");
  // Esc in the values picker goes back one level, to the panel, and leaves the filter as it was.
  f.keys({"esc"});
  ASSERT_NE(f.editor(), nullptr);
  sheet::Sheet* ps = f.m->sheet;
  // Enter comes back to the panel with the filter stored.
  f.keys({"space", "down", "space", "enter"});  // untick the first value
  ASSERT_NE(f.editor(), nullptr);
  EXPECT_EQ(f.wb->UndoLabel(), "filter Item");
  EXPECT_EQ(f.def().Filters[0].Criteria.Hidden.size(), 1u);
  EXPECT_THAT(f.panel(), ::testing::Contains(HasSubstr("1 hidden")));
  EXPECT_EQ(f.m->sheet, ps);
}

TEST(PivotCommands, ScriptedAnswersAndRefusals) {
  {
    SCOPED_TRACE("data.pivot with a definition");
    pivotFixture f;
    f.sales();
    const command* c = pkg().find("data.pivot");
    ASSERT_NE(c, nullptr);
    // A definition given with the command takes the place of the panel: the pivot is made and
    // shown with no overlay open.
    auto [cmd, st] = c->answer(*f.m, R"({"source":"Sheet1!A1:C5","rows":[{"column":"A"}]})");
    EXPECT_TRUE(st) << st.error().Message();
    EXPECT_EQ(f.m->overlay, nullptr);
    EXPECT_EQ(f.def().Rows.size(), 1u);
    EXPECT_EQ(f.wb->UndoLabel(), "edit pivot table");
  }
  {
    SCOPED_TRACE("data.pivot without data");
    pivotFixture f;
    // On an empty sheet the command gives an error to its caller and adds no sheet.
    auto [cmd, st] = pkg().find("data.pivot")->answer(*f.m, "{}");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "Select the data to summarize first: a row of headers and the rows below it");
    EXPECT_EQ(f.wb->Len(), 1);
  }
  {
    SCOPED_TRACE("data.pivot_edit without a pivot");
    pivotFixture f;
    f.sales();
    EXPECT_FALSE(pkg().find("data.pivot_edit")->available(*f.m));
    // The command is unavailable here, and answering it directly is refused as well, with a
    // message that names the sheet.
    auto [cmd, st] = pkg().find("data.pivot_edit")->answer(*f.m, "{}");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "Sheet1 has no pivot table");
  }
  {
    SCOPED_TRACE("a selection past the data is pulled in to it");
    pivotFixture f;
    std::vector<std::pair<std::string, std::string>> cells;
    for (int r = 1; r <= 20; ++r)
      for (std::string col : {"A", "B", "C"}) cells.push_back({col + std::to_string(r), r == 1 ? col + "h" : "1"});
    f.fill(cells);
    f.m->cur = {4, 0};
    // The selection reaches into the data, but it starts in column E, past the last filled column,
    // so there's no column to count.
    f.m->selectRect({4, 0}, {0, 9});
    f.keys({"alt+F"});
    EXPECT_EQ(f.m->note, "Move to a column of data first: a header and the values below it");
    EXPECT_EQ(f.wb->Len(), 1);
    // E1 to A10 is A1:E10 once its corners are in order. The data ends in column C, so the columns
    // are cut to A:C, while the ten rows, fewer than the twenty filled, stay as selected.
    f.m->selectRect({4, 0}, {0, 9});
    f.m->runCommand("data.pivot");
    ASSERT_NE(f.editor(), nullptr);
    EXPECT_EQ(f.def().Range.String(), "A1:C10");
  }
  {
    SCOPED_TRACE("a selection of headers only");
    pivotFixture f;
    f.sales();
    // A selection of several cells is taken as it is and not grown to the block around it, so
    // A1:C1 has headers but no rows.
    f.m->selectRect({0, 0}, {2, 0});
    f.m->runCommand("data.pivot");
    EXPECT_EQ(f.m->note, "Select the data to summarize first: a row of headers and the rows below it");
    EXPECT_EQ(f.wb->Len(), 1);
  }
}

TEST(FrequencyCommand, CountsEachValueMostFrequentFirst) {
  pivotFixture f;
  f.fill({{"A1", "Fruit"}, {"A2", "pear"}, {"A3", "apple"}, {"A4", "pear"}, {"A5", "fig"}, {"B1", "N"}});
  // The active cell is in the middle of the column; the command finds the header and the other
  // values from there.
  f.m->cur = {0, 2};
  f.keys({"alt+F"});
  ASSERT_EQ(f.wb->Len(), 2);
  sheet::Sheet* ps = f.wb->Sheet(1);
  EXPECT_EQ(ps->Name(), "Frequency of Fruit");
  EXPECT_EQ(f.m->sheet, ps);
  EXPECT_THAT(f.m->note, StartsWith("Counted Fruit: 3 distinct values"));
  EXPECT_EQ(f.text(ps, "A1"), "Fruit");
  EXPECT_EQ(f.text(ps, "B1"), "Count");
  EXPECT_EQ(f.text(ps, "C1"), "Percent");
  EXPECT_EQ(f.text(ps, "A2"), "pear");
  EXPECT_EQ(f.text(ps, "B2"), "2");
  // Two of the four values are pear, so its share is 2 / 4.
  EXPECT_EQ(f.text(ps, "C2"), "0.5");
  EXPECT_EQ(f.text(ps, "A3"), "apple");  // equal counts in label order
  // The three distinct values fill rows 2 to 4, which puts the total in row 5.
  EXPECT_EQ(f.text(ps, "A5"), "Grand Total");
  // The second run on the same column names its sheet apart; one undo removes it.
  f.m->showSheet(f.s());
  f.m->cur = {0, 1};
  f.keys({"alt+shift+f"});
  ASSERT_EQ(f.wb->Len(), 3);
  // Each new sheet goes in right after the source, so the second is at index 1 and pushes the
  // first to index 2.
  EXPECT_EQ(f.wb->Sheet(1)->Name(), "Frequency of Fruit 2");
  f.wb->Undo();
  EXPECT_EQ(f.wb->Len(), 2);
}

TEST(FrequencyCommand, OneValueIsSingular) {
  pivotFixture f;
  f.fill({{"A1", "Kind"}, {"A2", "x"}, {"A3", "x"}});
  f.m->cur = {0, 1};
  f.keys({"alt+F"});
  EXPECT_THAT(f.m->note, StartsWith("Counted Kind: 1 distinct value"));
  // The check for "1 distinct value" would also pass on "values", so the plural is ruled out
  // separately.
  EXPECT_THAT(f.m->note, ::testing::Not(HasSubstr("values")));
}

TEST(FrequencyCommand, RefusesWithoutAColumnOfData) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> cells;
  };
  for (const Case& c : std::vector<Case>{{"empty sheet", {}}, {"header only", {{"A1", "Kind"}, {"B1", "N"}}}}) {
    SCOPED_TRACE(c.name);
    pivotFixture f;
    // The empty case makes no change at all, so the command meets an untouched sheet.
    if (!c.cells.empty()) f.fill(c.cells);
    f.keys({"alt+F"});
    EXPECT_EQ(f.m->note, "Move to a column of data first: a header and the values below it");
    EXPECT_EQ(f.wb->Len(), 1);
  }
}

}  // namespace
}  // namespace qel::ui
