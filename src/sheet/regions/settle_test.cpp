// Writing tables, the settle, the rules against typed cells, arrays and other regions, and row and column edits.

#include <gtest/gtest.h>

#include "sheet/calc/recalc.h"
#include "sheet/edit/clip.h"
#include "sheet/regions/testing_internal.h"

namespace qel::sheet {
namespace {

using testing::A;
using testing::BookFixture;
using testing::linked;
using testing::output;
using testing::RegionsTest;
using testing::Texts;

// A table of `cols` columns and `rows` data rows whose cells read "rRcC".
std::vector<Texts> grid(int rows, int cols) {
  // Numbering starts at 1 and leaves out the header, so row K stands K rows below the anchor: with
  // the anchor at A1, "r7c1" is in A8.
  std::vector<Texts> out;
  for (int r = 1; r <= rows; ++r) {
    Texts line;
    for (int c = 1; c <= cols; ++c) line.push_back("r" + std::to_string(r) + "c" + std::to_string(c));
    out.push_back(line);
  }
  return out;
}
Texts header(int cols) {
  Texts out;
  for (int c = 1; c <= cols; ++c) out.push_back("h" + std::to_string(c));
  return out;
}

// Counts the cells each live batch hands to recalculation.
struct LiveCount {
  // Stays at -1 until a batch reports, which keeps "nothing reported" apart from a batch of 0
  // cells.
  std::int64_t cells = -1;
  LiveCount() {
    // The hook holds this object's address, so the counter must stay where it is until its
    // destructor unhooks it.
    onLive = [this](const std::any&, std::int64_t, std::int64_t n, bool, Elapsed) { cells = n; };
  }
  ~LiveCount() { onLive = nullptr; }
};

// --- Writing and settling ------------------------------------------------------------------------------------------

TEST_F(RegionsTest, EdgeOfTheSheetRefuses) {
  Region r = output("wide", "A1");
  // Columns count from 0, so three columns from 16382 end at index 16382 + 3 - 1 = 16384, past the
  // last one.
  r.At = Addr{16382, 0};
  add(r);
  deliver("wide", header(3), grid(1, 3));
  EXPECT_EQ(status("wide").Why, "can't show: it would go past the edge of the sheet");
  EXPECT_EQ(s->Value(r.At).String(), "#REF!");
}

// Two columns and a header with three rows need B2:C5, so C4 is in the way. Once the table shows,
// C4 is two rows below the header and reads "r2c2".
TEST_F(RegionsTest, TypedValueRefusesUntilItGoes) {
  BookFixture{wb, s}.fill({{"C4", "typed"}});
  add(output("t", "B2"));
  deliver("t", header(2), grid(3, 2));
  EXPECT_EQ(status("t").Why, "can't show: it would overwrite data in C4");
  EXPECT_EQ(shown("B2"), "#REF!");
  EXPECT_EQ(shown("C4"), "typed");

  ASSERT_TRUE(s->Set(A("C4"), ""));
  // Freeing the cell only marks the region stale; its rows have to be delivered again before it
  // shows.
  EXPECT_TRUE(status("t").Stale);
  deliver("t", header(2), grid(3, 2));
  EXPECT_TRUE(status("t").Shows);
  EXPECT_EQ(shown("C4"), "r2c2");
}

TEST_F(RegionsTest, ShrinkingClearsValuesAndKeepsTheUsersLook) {
  add(output("t", "A1"));
  deliver("t", {"h"}, grid(10, 1));
  s->SetFormat(A("A8"), A("A8"), value::Format{value::FormatKind::Percent, 1, ""});
  s->SetStyle(A("A9"), A("A9"), [](Style& st) { st.Italic = true; });
  ASSERT_TRUE(s->SetNote(A("A10"), "keep"));
  // A user format survives every rewrite.
  deliver("t", {"h"}, grid(10, 1));
  EXPECT_EQ(s->CellFormat(A("A8")).Kind, value::FormatKind::Percent);
  EXPECT_EQ(shown("A8"), "r7c1");

  // The table shrinks from A1:A11 to A1:A5, so A6:A11 lose their values, while the format, style
  // and note set there belong to the user and stay.
  deliver("t", {"h"}, grid(4, 1));
  EXPECT_EQ(shown("A5"), "r4c1");
  for (const char* gone : {"A6", "A7", "A8", "A9", "A10", "A11"}) EXPECT_EQ(shown(gone), "") << gone;
  EXPECT_EQ(s->CellFormat(A("A8")).Kind, value::FormatKind::Percent);
  EXPECT_TRUE(s->CellStyle(A("A9")).Italic);
  EXPECT_EQ(s->Note(A("A10")), "keep");
}

// A feed error leaves a table that already shows in place and is reported in the status. A region
// that never had a table shows "#REF!" at its anchor instead.
TEST_F(RegionsTest, FeedErrors) {
  add(output("shows", "A1"));
  add(output("never", "D1"));
  numbers("shows", 2);
  ASSERT_TRUE(ApplyLive(*wb, LiveOp{.Region = "shows", .Reset = true, .Err = "file is gone"}));
  ASSERT_TRUE(ApplyLive(*wb, LiveOp{.Region = "never", .Reset = true, .Err = "file is gone"}));
  EXPECT_EQ(shown("A3"), "2");
  EXPECT_EQ(status("shows").Err, "file is gone");
  EXPECT_EQ(shown("D1"), "#REF!");

  Status st = ApplyLive(*wb, LiveOp{.Region = "nobody", .Reset = true});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "There's no region by that name");
}

// The empty delivery has width 0 and needs just the anchor, so A3 no longer blocks it. The refusal
// is lifted, and writeTable must blank the "#REF!" it had put in A1.
TEST_F(RegionsTest, AnEmptyDeliveryAfterARefusalLeavesNothingAtTheAnchor) {
  BookFixture{wb, s}.fill({{"A3", "x"}});
  add(output("t", "A1"));
  numbers("t", 3);
  ASSERT_EQ(shown("A1"), "#REF!");
  ASSERT_TRUE(ApplyLive(*wb, LiveOp{.Region = "t", .Reset = true}));
  EXPECT_EQ(status("t").Why, "");
  EXPECT_EQ(shown("A1"), "");
}

// The one-row table covers A1:A2, so A3 can be typed in and emptied. The later table covers A1:A4,
// and undo then brings "typed" back inside it. The typed cell wins: the whole table is emptied,
// not just A3.
TEST_F(RegionsTest, UndoBringingATypedCellBackUnderARegionEmptiesIt) {
  add(output("t", "A1"));
  numbers("t", 1);
  ASSERT_TRUE(s->Set(A("A3"), "typed"));
  ASSERT_TRUE(s->Set(A("A3"), ""));
  numbers("t", 3);
  ASSERT_EQ(shown("A3"), "2");
  ASSERT_TRUE(s->Undo());
  EXPECT_EQ(shown("A3"), "typed");
  EXPECT_EQ(shown("A2"), "");
  EXPECT_TRUE(status("t").Stale);
  numbers("t", 3);
  EXPECT_EQ(status("t").Why, "can't show: it would overwrite data in A3");
}

TEST_F(RegionsTest, AppendWritesOnlyTheNewRowsAndAnUnchangedRewriteNothing) {
  add(output("t", "A1"));
  BookFixture{wb, s}.fill({{"D1", "=SUM(nu.t)"}, {"D2", "=A2*10"}});
  numbers("t", 3);
  EXPECT_EQ(shown("D1"), "6");
  // Hooked after the first delivery, so only the identical rewrite and the append are counted.
  LiveCount count;
  deliver("t", {"h"}, {{"1"}, {"2"}, {"3"}});
  EXPECT_EQ(count.cells, 0);

  // Without Reset the rows go below the three shown, into A5 and A6, and the sum becomes 1+2+3+4+5
  // = 15. A2 isn't written, so D2 isn't among the cells handed on.
  LiveOp more{.Region = "t"};
  more.Rows = {testing::row({"4"}), testing::row({"5"})};
  ASSERT_TRUE(ApplyLive(*wb, more));
  EXPECT_EQ(shown("A6"), "5");
  EXPECT_EQ(shown("A1"), "h");  // the shown header stays
  EXPECT_EQ(shown("D1"), "15");
  EXPECT_EQ(shown("D2"), "10");
  // The two new cells, and the reader of the table whose shape changed.
  EXPECT_EQ(count.cells, 3);
}

// --- Against typed cells, arrays and other regions ----------------------------------------------------------------

TEST_F(RegionsTest, EarlierAnchorWins) {
  // The grown B2:D8 and the shown A5:C8 share B5:C8. B2 lies in the higher row and wins, although
  // its column is further right. B5 is three rows below that table's header, hence "r3c1".
  add(output("a", "B2"));
  add(output("c", "A5"));
  deliver("a", header(3), grid(1, 3));  // B2:D3
  deliver("c", header(3), grid(3, 3));  // A5:C8
  ASSERT_TRUE(status("c").Shows);

  // A grows down over C's rows: C gives way, its anchor shows "#REF!" and its refusal names B5.
  deliver("a", header(3), grid(6, 3));  // B2:D8
  EXPECT_TRUE(status("a").Shows);
  EXPECT_EQ(status("c").Why, "can't show: it would overwrite data in B5");
  EXPECT_EQ(shown("A5"), "#REF!");
  EXPECT_EQ(shown("B5"), "r3c1");

  // C growing again over what A owns is refused at the first such cell.
  deliver("c", header(3), grid(3, 3));
  EXPECT_EQ(status("c").Why, "can't show: it would overwrite data in B5");
  EXPECT_TRUE(status("a").Shows);
}

// The table from A1 would cover A1:D5, which holds the other region's anchor C3. Here the earlier
// anchor doesn't win: an anchor inside the rectangle refuses the table.
TEST_F(RegionsTest, AnotherAnchorInsideRefuses) {
  add(output("late", "C3"));
  add(output("early", "A1"));
  numbers("late", 1);
  deliver("early", header(4), grid(4, 4));
  EXPECT_EQ(status("early").Why, "can't show: it would overwrite data in C3");
  EXPECT_TRUE(status("late").Shows);
}

// The array fills C2:C4 and the table needs A1:C4, so C2 is the first cell in the way. Clearing
// the formula frees its whole area, and C3 then takes a table value.
TEST_F(RegionsTest, ShownArrayRefusesUntilItsFormulaGoes) {
  add(output("t", "A1"));
  BookFixture{wb, s}.fill({{"C2", "=SEQUENCE(3)"}});
  deliver("t", header(3), grid(3, 3));
  EXPECT_EQ(status("t").Why, "can't show: it would overwrite data in C2");
  ASSERT_TRUE(s->Set(A("C2"), ""));
  deliver("t", header(3), grid(3, 3));
  EXPECT_TRUE(status("t").Shows);
  EXPECT_EQ(shown("C3"), "r2c3");
}

// The array fills A3:C3 with 1, 2 and 3 and takes B3 and C3 from the shown table. The whole table
// goes, its header in B1 included, and the next delivery is refused at B3.
TEST_F(RegionsTest, ArraySpillingOverARegionEmptiesIt) {
  add(output("t", "B1"));
  deliver("t", header(2), grid(3, 2));  // B1:C4
  ASSERT_TRUE(s->Set(A("A3"), "=SEQUENCE(1,3)"));
  EXPECT_EQ(shown("B3"), "2");
  EXPECT_EQ(shown("C3"), "3");
  EXPECT_FALSE(status("t").Shows);
  EXPECT_TRUE(status("t").Stale);
  EXPECT_EQ(shown("B1"), "");
  deliver("t", header(2), grid(3, 2));
  EXPECT_EQ(status("t").Why, "can't show: it would overwrite data in B3");
}

// An array that would spill over the very region its formula reads is refused, and the region keeps showing;
// one that spills over a region it does not read still wins.
TEST_F(RegionsTest, ArrayOverTheRegionItReadsIsRefused) {
  add(output("t", "B2"));
  deliver("t", header(2), grid(2, 2));  // B2:C4
  // A three by three array from A1 covers A1:C3 and meets the table in B2:C3. The formula below
  // has the same size but doesn't read the table.
  ASSERT_TRUE(s->Set(A("A1"), "=ROWS(nu.t)*SEQUENCE(3,3)"));
  auto it = s->spills().find(A("A1"));
  ASSERT_NE(it, s->spills().end());
  EXPECT_EQ(it->second.why, "Circular dependency: the array would spill over t's table, whose cells its formula reads");
  EXPECT_TRUE(status("t").Shows);
  EXPECT_EQ(shown("C3"), "r1c2");
  ASSERT_TRUE(s->Set(A("A1"), "=SEQUENCE(3,3)"));
  EXPECT_TRUE(s->spills().at(A("A1")).why.empty());
  EXPECT_FALSE(status("t").Shows);
}

// The table shows B2 as empty, yet the cell is still the region's: a value pasted there marks it
// stale and blocks the next delivery.
TEST_F(RegionsTest, PastedValueInsideATableRefusesTheNextDelivery) {
  add(output("t", "A1"));
  deliver("t", header(2), {{"x", ""}, {"y", "z"}});
  BookFixture other;
  other.fill({{"A1", "pasted"}});
  ASSERT_TRUE(s->Paste(other.s->Copy(A("A1"), A("A1")), A("B2"), A("B2"), false));
  EXPECT_TRUE(status("t").Stale);
  deliver("t", header(2), {{"x", ""}, {"y", "z"}});
  EXPECT_EQ(status("t").Why, "can't show: it would overwrite data in B2");
}

// Setting a format isn't typing a value: the cell stays the region's, and only its shown text
// changes from 1 to 1.00.
TEST_F(RegionsTest, FormattingARegionCellKeepsItsValue) {
  add(output("t", "A1"));
  numbers("t", 2);
  s->SetFormat(A("A2"), A("A3"), value::Format{value::FormatKind::Number, 2, ""});
  EXPECT_EQ(shown("A2"), "1");
  EXPECT_EQ(s->ShownText(A("A2")), "1.00");
  EXPECT_TRUE(status("t").Shows);
}

// --- Row and column edits -----------------------------------------------------------------------------------------

TEST_F(RegionsTest, RowsInsertedAboveMoveTheAnchor) {
  add(output("t", "C10"));
  numbers("t", 2);
  // The insert empties the table instead of moving its cells, so C12 and C14 are blank until the
  // next delivery. That one puts the header in C12 and the value 2 in C14.
  ASSERT_TRUE(s->InsertRows(0, 2));
  ASSERT_EQ(Regions(*s)[0].At, A("C12"));
  EXPECT_EQ(shown("C12"), "");
  EXPECT_EQ(shown("C14"), "");
  EXPECT_TRUE(status("t").Stale);
  numbers("t", 2);
  EXPECT_EQ(shown("C14"), "2");

  // Undo puts the anchor back and asks for the rows again.
  ASSERT_TRUE(s->Undo());
  ASSERT_EQ(Regions(*s)[0].At, A("C10"));
  EXPECT_TRUE(status("t").Stale);
  numbers("t", 2);
  EXPECT_EQ(shown("C12"), "2");
}

// Edits count lines from 0: the table takes rows 1 to 3 and columns 1 to 2. Inserts at row 4 and
// column 3 lie past its last line and leave it alone; one at column 2 falls inside.
TEST_F(RegionsTest, EditsBelowOrBesideLeaveARegionAlone) {
  add(output("t", "B2"));
  deliver("t", header(2), grid(2, 2));  // B2:C4
  ASSERT_TRUE(s->InsertRows(4, 3));
  EXPECT_TRUE(status("t").Shows);
  EXPECT_EQ(shown("C4"), "r2c2");
  ASSERT_TRUE(s->InsertCols(3, 1));
  EXPECT_TRUE(status("t").Shows);

  // A column inserted inside the table empties it and keeps the anchor left of it.
  ASSERT_TRUE(s->InsertCols(2, 1));
  EXPECT_FALSE(status("t").Shows);
  EXPECT_EQ(Regions(*s)[0].At, A("B2"));
  EXPECT_EQ(shown("B3"), "");
}

// Row index 2 is the anchor's row 3. Undo restores the region but not its rows, so it is stale
// until a delivery fills it.
TEST_F(RegionsTest, DeletingTheAnchorsRowRemovesTheRegion) {
  add(linked("t", "A3"));
  numbers("t", 2);
  s->DeleteRows(2, 1);
  EXPECT_FALSE(HasRegions(*s));
  EXPECT_EQ(shown("A3"), "");
  ASSERT_TRUE(s->Undo());
  ASSERT_TRUE(HasRegions(*s));
  EXPECT_EQ(Regions(*s)[0].At, A("A3"));
  EXPECT_TRUE(status("t").Stale);
  numbers("t", 2);
  EXPECT_EQ(shown("A5"), "2");
}

// The table wants A2:A7, but a refused region holds just its anchor. The insert at row index 3 is
// inside the wanted rectangle yet past the anchor, so the region is left as it is.
TEST_F(RegionsTest, ARefusedRegionMovesByItsAnchorAlone) {
  BookFixture{wb, s}.fill({{"A4", "x"}});
  add(output("t", "A2"));
  numbers("t", 5);
  ASSERT_FALSE(status("t").Why.empty());
  ASSERT_TRUE(s->InsertRows(3, 1));  // below the anchor
  EXPECT_EQ(Regions(*s)[0].At, A("A2"));
  EXPECT_EQ(shown("A2"), "#REF!");
}

}  // namespace
}  // namespace qel::sheet
