// The formatting commands as a user runs them: what each changes, the undo steps they leave and their notes, the
// border line and colour settings, and merging with its question.

#include "ui/format/formatcmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/widgets/picker/picker.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Drives the formatting, border and merge commands through a real model, by command id or by key
// press, and checks the cells, the undo labels, the note line and the changed flag. The fixture
// wraps the steps the tests share: picking a range, running a command and reading the newest undo
// label. Addresses are column first and count from zero, so {3, 8} is D9.
struct formatFixture : fixture {
  formatFixture() : fixture(12, 5, 1) {}
  sheet::Sheet* s() { return wb->Sheet(0); }
  void run(std::string_view id) { m->runCommand(id); }
  // The active cell ends up at the top-left corner of the range. A range that does not parse fails
  // the assertion, which leaves only this helper; the test body goes on.
  void select(std::string_view range) {
    auto r = formula::ParseRange(range);
    ASSERT_TRUE(r) << range;
    m->cur = r->From;
    m->selectRect(r->From, r->To);
  }
  // The label of the newest undo step, taken back and put again.
  std::string lastStep() {
    // Reading the label means undoing, so the Redo below must follow to leave the sheet as it was.
    // With nothing to undo the result is an empty string and no Redo is made.
    auto c = s()->Undo();
    if (!c) return "";
    s()->Redo();
    return c->Label;
  }
};

// Every case builds a fresh fixture, so no format carries over from the case before. {1, 4} is B5,
// a cell inside B2:B9 rather than at its edge.
TEST(FormatCommands, NumberFormatsSetKindAndDecimalsAndSayWhatTheyDid) {
  struct tc {
    const char* id;
    value::FormatKind kind;
    int decimals;
    const char* note;
  };
  // Currency rounded shares its kind with Currency and differs in having 0 decimals, so both
  // fields have to be compared.
  for (const tc& c : {tc{"format.currency_rounded", value::FormatKind::Currency, 0, "Currency rounded format for B2:B9"},
                      tc{"format.percent", value::FormatKind::Percent, 2, "Percent format for B2:B9"},
                      tc{"format.automatic", value::FormatKind::Auto, 0, "Automatic format for B2:B9"},
                      tc{"format.plain_text", value::FormatKind::Text, 0, "Plain text format for B2:B9"}}) {
    formatFixture f;
    f.select("B2:B9");
    f.run(c.id);
    value::Format got = f.s()->CellFormat({1, 4});
    EXPECT_EQ(got.Kind, c.kind) << c.id;
    EXPECT_EQ(got.Decimals, c.decimals) << c.id;
    EXPECT_EQ(got.Pattern, "") << c.id;
    EXPECT_EQ(f.m->note, c.note);
    EXPECT_TRUE(f.m->changed);
  }
}

TEST(FormatCommands, AStyleToggleFollowsTheActiveCellAcrossTheWholeSelection) {
  formatFixture f;
  // Only the active cell's state decides: D9 bold makes every cell of B2:D9 plain, then bold again.
  f.s()->SetStyle({3, 8}, {3, 8}, [](sheet::Style& st) { st.Bold = true; });
  f.select("B2:D9");
  // select leaves the active cell at B2; swapping it with the other corner makes D9 active while
  // the range stays the same.
  std::swap(f.m->cur, f.m->ext);
  ASSERT_EQ(f.m->cur, (Addr{3, 8}));
  ASSERT_EQ(f.m->selection().String(), "B2:D9");
  f.run("format.bold");
  // The three cells are the first corner, one inside and the active corner. B2 and C3 were plain
  // from the start, so a toggle that flipped cells one by one would have made them bold here.
  for (Addr a : {Addr{1, 1}, Addr{2, 2}, Addr{3, 8}}) EXPECT_FALSE(f.s()->CellStyle(a).Bold) << a.String();
  EXPECT_EQ(f.lastStep(), "remove bold from B2:D9");
  EXPECT_EQ(f.m->note, "Bold off for B2:D9");
  f.run("format.bold");
  for (Addr a : {Addr{1, 1}, Addr{2, 2}, Addr{3, 8}}) EXPECT_TRUE(f.s()->CellStyle(a).Bold) << a.String();
  EXPECT_EQ(f.lastStep(), "bold B2:D9");
  EXPECT_EQ(f.m->note, "Bold on for B2:D9");
}

// Two quick toggles must not fold into one step. Undo gives back the newest first, hence the order
// of the two variables.
TEST(FormatCommands, CtrlBTwiceLeavesTwoStepsAndTheCellAsItWas) {
  formatFixture f;
  f.keys({"ctrl+b"});
  EXPECT_TRUE(f.s()->CellStyle({0, 0}).Bold);
  f.keys({"ctrl+b"});
  EXPECT_FALSE(f.s()->CellStyle({0, 0}).Bold);
  auto second = f.s()->Undo();
  auto first = f.s()->Undo();
  ASSERT_TRUE(second && first);
  EXPECT_EQ(second->Label, "remove bold from A1");
  EXPECT_EQ(first->Label, "bold A1");
}

// {1, 900000} is B900001. It has to show the currency format and still not exist as a cell, which
// proves that the format sits on the column and that the command did not fill the cells.
TEST(FormatCommands, WholeColumnsGoToLineFormats) {
  formatFixture f;
  f.m->cur = {1, 0};
  f.m->selectColumns();
  ASSERT_EQ(f.m->selection().String(), "B:B");
  f.run("format.currency");
  // A cell far below the data takes the column's format without being stored.
  EXPECT_EQ(f.s()->CellFormat({1, 900000}).Kind, value::FormatKind::Currency);
  EXPECT_FALSE(f.s()->Cell({1, 900000}));
  EXPECT_EQ(f.m->note, "Currency format for B:B");
}

TEST(FormatCommands, DecimalsOnBlankCellsLeaveNoStepButStillNote) {
  formatFixture f;
  f.select("G20:H22");
  // An equal StateID before and after shows that no edit was recorded, although the note and the
  // changed flag are set all the same.
  std::int64_t before = f.s()->StateID();
  f.run("format.decimals_more");
  EXPECT_EQ(f.s()->StateID(), before);
  EXPECT_EQ(f.m->note, "One more decimal place for G20:H22");
  EXPECT_TRUE(f.m->changed);
}

TEST(FormatCommands, ClearFormattingKeepsTheValue) {
  formatFixture f;
  f.keys({"ctrl+b"});
  f.run("format.borders_all");
  // Confirms that there are borders to clear; without this the zero style below would prove less.
  ASSERT_FALSE(f.s()->CellStyle({0, 0}).Borders.IsZero());
  f.keys({"ctrl+\\"});
  EXPECT_TRUE(f.s()->CellStyle({0, 0}).IsZero());
  EXPECT_EQ(f.s()->Value({0, 0}).Str, "Item 1");
  EXPECT_EQ(f.m->note, "Formatting cleared for A1");
}

// Covers horizontal alignment by key, then the check marks of the vertical and wrapping entries,
// which follow the style of the active cell.
TEST(FormatCommands, AlignmentSetsTheValueAndVerticalAlignmentIsChecked) {
  formatFixture f;
  f.select("B2:D9");
  f.keys({"ctrl+shift+e"});
  EXPECT_EQ(f.s()->CellStyle({2, 3}).Align, sheet::Align::Center);
  EXPECT_EQ(f.lastStep(), "align B2:D9 center");
  EXPECT_EQ(f.m->note, "Aligned center for B2:D9");

  const command* bottom = pkg().find("format.valign_bottom");
  // A cell starts with no vertical alignment chosen, so none of the three entries is checked until
  // one has run.
  for (const char* id : {"format.valign_top", "format.valign_middle", "format.valign_bottom"})
    EXPECT_FALSE(pkg().find(id)->checked(*f.m)) << id;
  std::int64_t before = f.s()->StateID();
  f.run("format.valign_bottom");
  EXPECT_NE(f.s()->StateID(), before);
  EXPECT_EQ(f.lastStep(), "align bottom B2:D9");
  EXPECT_EQ(f.m->note, "Aligned to the bottom for B2:D9");
  EXPECT_TRUE(bottom->checked(*f.m));

  // Overflow, by contrast, is the state of an untouched cell and is checked before any wrapping
  // command has run.
  EXPECT_TRUE(pkg().find("format.wrap_overflow")->checked(*f.m));
  f.run("format.wrap_clip");
  EXPECT_EQ(f.lastStep(), "clip B2:D9");
  EXPECT_EQ(f.m->note, "Wrapping: clip for B2:D9");
  EXPECT_TRUE(pkg().find("format.wrap_clip")->checked(*f.m));
}

// The merge covers B2:C3. Selecting C3:D4 touches its corner C3, so the selection grows to B2:D4
// and B2, outside the range asked for, turns italic too.
TEST(FormatCommands, ASelectionOverPartOfAMergeActsOnTheWholeArea) {
  formatFixture f;
  ASSERT_TRUE(f.s()->Merge({1, 1}, {2, 2}, 0));
  f.select("C3:D4");
  EXPECT_EQ(f.m->selection().String(), "B2:D4");
  f.run("format.italic");
  EXPECT_TRUE(f.s()->CellStyle({1, 1}).Italic);
  EXPECT_EQ(f.m->note, "Italic on for B2:D4");
}

TEST(BorderCommands, TheChosenLineStaysAndClearIgnoresIt) {
  formatFixture f;
  EXPECT_TRUE(pkg().find("format.border_thin")->checked(*f.m));
  f.run("format.border_thick");
  EXPECT_EQ(f.m->note, "Borders draw thick lines now");
  // Choosing a line only changes how later borders are drawn, so the workbook does not count as
  // changed.
  EXPECT_FALSE(f.m->changed);
  EXPECT_TRUE(pkg().find("format.border_thick")->checked(*f.m));
  f.select("B2:D9");
  f.keys({"alt+shift+1"});
  // {2, 1} is C2, whose upper edge is the top of B2:D9; {2, 2} is C3, whose upper edge lies inside
  // and must stay bare.
  EXPECT_EQ(f.s()->StrokeAbove({2, 1}).Line, sheet::Line::Thick);
  EXPECT_EQ(f.s()->StrokeAbove({2, 2}).Line, sheet::Line::None);
  EXPECT_EQ(f.m->note, "Top border for B2:D9");
  f.run("format.border_bottom");
  // The bottom edge of row 9 is read as the edge above C10, which is {2, 9}.
  EXPECT_EQ(f.s()->StrokeAbove({2, 9}).Line, sheet::Line::Thick);
  f.run("format.borders_clear");
  EXPECT_EQ(f.s()->StrokeAbove({2, 1}).Line, sheet::Line::None);
  EXPECT_EQ(f.lastStep(), "remove borders from B2:D9");
  EXPECT_EQ(f.m->note, "Clear borders for B2:D9");
}

TEST(BorderCommands, TheColourPickerSetsTheColourTheNextBordersDrawIn) {
  formatFixture f;
  f.run("format.border_color");
  ASSERT_TRUE(f.m->overlay);
  EXPECT_EQ(f.m->mode_, ModeMenu);
  auto* p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Items().size(), 7u);
  EXPECT_EQ(p->Items()[0].Title, "Automatic");
  EXPECT_EQ(p->Items()[5].Title, "Blue");
  EXPECT_EQ(p->Items()[5].Desc, "Draw borders in blue");
  f.type("blue");
  f.keys({"enter"});
  EXPECT_EQ(f.m->borderColor, sheet::Color::Blue);
  EXPECT_EQ(f.m->note, "Borders draw in blue now");
  EXPECT_FALSE(f.m->overlay);
  f.run("format.borders_outer");
  EXPECT_EQ(f.s()->StrokeAbove({0, 0}).Color, sheet::Color::Blue);
  EXPECT_EQ(f.lastStep(), "outer borders A1 in blue");

  // Opening again highlights the current colour; Automatic says so in its own words.
  f.run("format.border_color");
  // The picker is fetched again because the first one was closed by Enter.
  p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p && p->Selected());
  EXPECT_EQ(p->Selected()->Title, "Blue");
  // Blue is at index 5, so five steps up reach Automatic at index 0.
  f.keys({"ctrl+p", "ctrl+p", "ctrl+p", "ctrl+p", "ctrl+p", "enter"});
  EXPECT_EQ(f.m->borderColor, sheet::Color::None);
  EXPECT_EQ(f.m->note, "Borders draw in the text's color now");
}

// Esc must leave the sheet without merges; Enter then carries out the same merge. Three rows give
// three areas, and each keeps its own leftmost value, so A3 still holds "Item 3". The active cell
// stays at A2.
TEST(MergeCommands, AMergeThatLosesValuesAsksAndNamesTheCell) {
  formatFixture f;
  f.select("A2:C4");
  f.run("format.merge_horizontal");
  auto* bar = dynamic_cast<choicebar::Bar*>(f.m->overlay.get());
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->Msg, "Merging keeps only the top-left value.");
  EXPECT_EQ(bar->Desc, "Merging clears B2 and the other values; undo brings them back");
  f.keys({"esc"});
  EXPECT_TRUE(f.s()->Merges().empty());

  f.run("format.merge_horizontal");
  f.keys({"enter"});
  std::vector<Rect> got = f.s()->Merges();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].String(), "A2:C2");
  EXPECT_EQ(got[2].String(), "A4:C4");
  EXPECT_EQ(f.s()->Value({0, 2}).Str, "Item 3");
  EXPECT_EQ(f.m->note, "Merged A2:C4");
  EXPECT_EQ(f.m->cur, (Addr{0, 1}));
  EXPECT_TRUE(f.m->changed);
}

// G2:G5 is one column wide, so merging by rows would join nothing and is refused with an error.
// G2:H3 is blank and merges without a question.
TEST(MergeCommands, RefusalsAvailabilityAndUnmerge) {
  formatFixture f;
  f.select("G2:G5");
  f.run("format.merge_horizontal");
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "Select more than one cell to merge");
  f.keys({"esc"});

  f.select("G2:H3");
  EXPECT_FALSE(pkg().find("format.unmerge")->available(*f.m));
  f.run("format.merge_all");
  EXPECT_EQ(f.m->note, "Merged G2:H3");
  // The merged area alone counts as one cell.
  for (const char* id : {"format.merge_all", "format.merge_horizontal", "format.merge_vertical"})
    EXPECT_FALSE(pkg().find(id)->available(*f.m)) << id;
  EXPECT_TRUE(pkg().find("format.unmerge")->available(*f.m));
  f.run("format.unmerge");
  EXPECT_EQ(f.m->note, "Unmerged 1 merged cell");
  EXPECT_TRUE(f.s()->Merges().empty());
}

}  // namespace
}  // namespace qel::ui
