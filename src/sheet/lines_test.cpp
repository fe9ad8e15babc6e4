#include <gtest/gtest.h>

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

// Dereferences the parse result unchecked, so it must be given a valid address.
Addr A(std::string_view s) { return *ParseAddr(s); }
constexpr std::int64_t LastRow = formula::MaxRows - 1;
constexpr std::int64_t LastCol = formula::MaxCols - 1;

Style bold() { return Style{.Bold = true}; }
Style italic() { return Style{.Italic = true}; }
value::Format fmtOf(value::FormatKind k) { return value::Format{k}; }

// Whole columns c0..c1 and whole rows r0..r1 as ranges.
std::pair<Addr, Addr> cols(std::int64_t c0, std::int64_t c1) { return {{c0, 0}, {c1, LastRow}}; }
// Both ends are included, as in cols; the full extent in the other direction is what makes
// formatLines treat the range as lines.
std::pair<Addr, Addr> rows(std::int64_t r0, std::int64_t r1) { return {{0, r0}, {LastCol, r1}}; }

// The row has a style but no format, so B3 takes italic from the row and percent from the column,
// while A3, with no column line, falls through to the sheet's date.
TEST(Lines, RowBeatsColumnBeatsSheetAndStylesNeverMerge) {
  auto s = New();
  s->LoadLineFormat(false, 1, fmtOf(value::FormatKind::Percent), bold());
  s->LoadLineFormat(true, 2, {}, italic());
  s->LoadLineFormat(false, -1, fmtOf(value::FormatKind::Date), {});
  EXPECT_EQ(s->effective(A("B3")).Style, italic());  // the row's style hides the column's bold
  EXPECT_EQ(s->effective(A("B3")).Format, fmtOf(value::FormatKind::Percent));
  EXPECT_EQ(s->effective(A("B4")).Style, bold());
  EXPECT_EQ(s->effective(A("A3")).Style, italic());
  EXPECT_EQ(s->effective(A("A3")).Format, fmtOf(value::FormatKind::Date));
  EXPECT_EQ(s->DisplayFormat(A("C9")), fmtOf(value::FormatKind::Date));
  // Asking for a look must not create a cell.
  EXPECT_FALSE(s->cells().has(A("B3")));
}

TEST(Lines, StyleOnWholeColumnGivesCrossingsTheirOwnLook) {
  auto s = New();
  s->LoadLineFormat(true, 2, {}, italic());
  auto [from, to] = cols(1, 1);
  s->SetStyle(from, to, [](Style& st) { st.Bold = true; });
  EXPECT_EQ(s->Book()->UndoLabel(), "style B:B");
  EXPECT_EQ(s->lineAt(false, 1).Style, bold());
  ASSERT_TRUE(s->cells().has(A("B3")));
  EXPECT_EQ(s->effective(A("B3")).Style, (Style{.Bold = true, .Italic = true}));
  // B4 meets no row line, so the column alone gives it bold and no cell is stored.
  EXPECT_FALSE(s->cells().has(A("B4")));
  EXPECT_EQ(s->effective(A("B4")).Style, bold());
  EXPECT_EQ(s->effective(A("C3")).Style, italic());
}

// A zero look under a bold percent column can't be stored as "nothing", since that would inherit;
// the cell has to carry `own`.
TEST(Lines, ClearingACellInAFormattedColumnStandsItAlone) {
  auto s = New();
  auto [from, to] = cols(0, 0);
  s->SetFormat(from, to, fmtOf(value::FormatKind::Percent));
  s->SetStyle(from, to, [](Style& st) { st.Bold = true; });
  ASSERT_TRUE(s->Set(A("A2"), "5"));
  EXPECT_EQ(s->DisplayFormat(A("A2")), fmtOf(value::FormatKind::Percent));
  s->ClearFormatting(A("A2"), A("A2"));
  EXPECT_TRUE(s->cells().look(A("A2")).st.own);
  // Equality with an empty LineFmt also relies on effective clearing the flag it found.
  EXPECT_EQ(s->effective(A("A2")), LineFmt{});
  EXPECT_TRUE(s->DisplayFormat(A("A2")).IsZero());
  // Giving it back exactly what its lines show drops its own look again.
  s->placeFormat(A("A2"), fmtOf(value::FormatKind::Percent), bold());
  EXPECT_EQ(s->cells().look(A("A2")).st, Style{});
  EXPECT_TRUE(s->cells().look(A("A2")).f.IsZero());
  // The number typed before both look changes is still there, because placeFormat rewrites only
  // the look.
  EXPECT_EQ(s->Value(A("A2")).Num, 5);
}

TEST(Lines, AnEmptyCellLeftWithNothingGoes) {
  auto s = New();
  s->SetStyle(A("C3"), A("C3"), [](Style& st) { st.Italic = true; });
  ASSERT_TRUE(s->cells().has(A("C3")));
  s->placeFormat(A("C3"), {}, {});
  EXPECT_FALSE(s->cells().has(A("C3")));
  // The same on a formatted line: following the line needs no cell either.
  s->LoadLineFormat(true, 2, {}, italic());
  // The row already gives italic, so setting it again leaves no difference to store.
  s->SetStyle(A("C3"), A("C3"), [](Style& st) { st.Italic = true; });
  EXPECT_FALSE(s->cells().has(A("C3")));
}

TEST(Lines, ShiftThroughDeleteAndInsert) {
  auto s = New();
  for (std::int64_t r : {1, 2, 4, 5, 6, 9}) s->LoadLineFormat(true, r, fmtOf(value::FormatKind::Number), {});
  s->Book()->change(s.get(), "delete rows", Rect{}, [&] { s->shiftLines(true, formula::Span{4, -3, formula::MaxRows}); });
  auto got = s->RowFormats();
  EXPECT_EQ(got.size(), 3u);
  EXPECT_TRUE(got.contains(1) && got.contains(2) && got.contains(6));
  s->shiftLines(true, formula::Span{2, 2, formula::MaxRows});
  got = s->RowFormats();
  EXPECT_TRUE(got.contains(1) && got.contains(4) && got.contains(8));
  EXPECT_EQ(got.size(), 3u);
  // A line pushed past the grid goes.
  s->LoadLineFormat(false, LastCol, fmtOf(value::FormatKind::Text), {});
  s->shiftLines(false, formula::Span{0, 1, formula::MaxCols});
  EXPECT_TRUE(s->ColFormats().empty());
  // Losing its last line must drop the map itself, not leave an empty one.
  EXPECT_FALSE(s->lines().cols.has_value());
}

TEST(Lines, StepKeepsTheOldestValueAndUnchangedWritesRecordNothing) {
  auto s = New();
  Workbook* wb = s->Book();
  s->LoadLineFormat(false, 2, fmtOf(value::FormatKind::Date), {});
  ASSERT_TRUE(s->Set(A("C5"), "1"));
  std::size_t dirtied = 0;
  std::size_t kept = 0;
  LineFmt first;
  wb->change(s.get(), "two changes", Rect{}, [&] {
    s->setLine(false, 2, LineFmt{fmtOf(value::FormatKind::Percent), {}});
    s->setLine(false, 2, LineFmt{fmtOf(value::FormatKind::Number), {}});
    // Read inside the callback, while the step is still open.
    kept = wb->hist().open->lines.size();
    first = wb->hist().open->lines.at(LineKey{s.get(), false, 2});
    for (const Loc& l : wb->hist().dirty) dirtied += l.a == A("C5");
  });
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(first.Format, fmtOf(value::FormatKind::Date));
  // Each of the two writes lists C5 again; the dirty list isn't thinned out here.
  EXPECT_EQ(dirtied, 2u);
  EXPECT_EQ(wb->UndoLabel(), "two changes");

  // The line already holds number, so setLine returns before recording, and the empty step leaves
  // the undo label as it was.
  wb->change(s.get(), "nothing", Rect{}, [&] {
    s->setLine(false, 2, LineFmt{fmtOf(value::FormatKind::Number), {}});
    kept = wb->hist().open->lines.size();
  });
  EXPECT_EQ(kept, 0u);
  EXPECT_EQ(wb->UndoLabel(), "two changes");
}

// Tries one number beyond each end: for rows the grid's size and -1, for columns the grid's size
// and -2, because -1 is the sheet.
TEST(Lines, LoadIgnoresLinesOutsideTheGrid) {
  auto s = New();
  s->LoadLineFormat(true, formula::MaxRows, fmtOf(value::FormatKind::Date), {});
  s->LoadLineFormat(true, -1, fmtOf(value::FormatKind::Date), {});
  s->LoadLineFormat(false, formula::MaxCols, fmtOf(value::FormatKind::Date), {});
  s->LoadLineFormat(false, -2, fmtOf(value::FormatKind::Date), {});
  EXPECT_TRUE(s->lines().none());
  s->LoadLineFormat(false, -1, fmtOf(value::FormatKind::Date), {});
  EXPECT_EQ(s->SheetFormat().Format, fmtOf(value::FormatKind::Date));
  // Loading runs without an open step, so there is nothing to undo.
  EXPECT_FALSE(s->CanUndo());
}

// Column 3 and row 7 hold only styles at first. The format is written into both as well as the
// sheet, and their styles stay.
TEST(Lines, WholeSheetReachesTheLinesThatWouldHideIt) {
  auto s = New();
  s->LoadLineFormat(false, 3, {}, italic());
  s->LoadLineFormat(true, 7, {}, bold());
  s->SetFormat(Addr{0, 0}, Addr{LastCol, LastRow}, fmtOf(value::FormatKind::Percent));
  EXPECT_EQ(s->SheetFormat().Format, fmtOf(value::FormatKind::Percent));
  EXPECT_EQ(s->lineAt(false, 3).Format, fmtOf(value::FormatKind::Percent));
  EXPECT_EQ(s->lineAt(true, 7).Format, fmtOf(value::FormatKind::Percent));
  EXPECT_EQ(s->lineAt(true, 7).Style, bold());
  EXPECT_EQ(s->Book()->UndoLabel(), "format A:XFD as percent");
}

// Rows 5 and 6 meet the percent column at B5 and B6. Row 7 is outside the range, so B7 keeps the
// column's percent.
TEST(Lines, WholeRowsCrossColumnLines) {
  auto s = New();
  s->LoadLineFormat(false, 1, fmtOf(value::FormatKind::Percent), {});
  auto [from, to] = rows(4, 5);
  s->SetFormat(from, to, fmtOf(value::FormatKind::Date));
  // The row line would otherwise win at B5; the crossing shows the date through its row.
  EXPECT_EQ(s->DisplayFormat(A("B5")), fmtOf(value::FormatKind::Date));
  EXPECT_EQ(s->DisplayFormat(A("B7")), fmtOf(value::FormatKind::Percent));
  EXPECT_EQ(s->DisplayFormat(A("Q6")), fmtOf(value::FormatKind::Date));
  // One line for each of the two rows, numbers 4 and 5.
  EXPECT_EQ(s->RowFormats().size(), 2u);
}

}  // namespace
}  // namespace qel::sheet
