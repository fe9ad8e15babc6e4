/*
 * Pins how a sheet tracks what shapes its rows: wrapped or bordered cells, formats set on whole
 * rows or columns, rules drawn between rows, and stored row heights. The tests start from a fresh
 * sheet, edit it through the setters and Load calls, then query it row by row. Plain numbers are
 * zero-based, while A1 text goes through A(), so "B5" is row 4, column 1. Undo steps are checked
 * too, and Seal() separates height edits that would otherwise join into one step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

// The parse result is dereferenced unchecked, so pass well-formed addresses only.
Addr A(std::string_view s) { return *ParseAddr(s); }
constexpr std::int64_t LastRow = formula::MaxRows - 1;
constexpr std::int64_t LastCol = formula::MaxCols - 1;

// Sorted so that the expectations don't depend on the order in which shapersIn calls back.
std::vector<std::int64_t> visited(const Sheet& s, std::int64_t row) {
  std::vector<std::int64_t> out;
  s.shapersIn(row, [&](std::int64_t c) { out.push_back(c); });
  std::sort(out.begin(), out.end());
  return out;
}

// Narrower than visited(): a cell that wraps but holds nothing is left out here.
std::vector<std::int64_t> wrapped(const Sheet& s, std::int64_t row) {
  std::vector<std::int64_t> out;
  s.WrappedIn(row, out);
  std::sort(out.begin(), out.end());
  return out;
}

const auto wrap = [](Style& st) { st.Wrap = Wrap::Wrap; };

std::string golden(std::string_view name) {
  // Binary mode keeps line endings as stored, since the result is compared byte for byte. A file
  // that can't be opened reads as an empty string.
  std::ifstream in(std::string(QEL_TESTDATA) + "/" + std::string(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(RowShapes, IndexFollowsPlacedCells) {
  auto s = New();
  EXPECT_FALSE(s->Shaped());
  ASSERT_TRUE(s->Set(A("B5"), "long text"));
  s->SetStyle(A("B5"), A("B5"), wrap);
  EXPECT_TRUE(s->Shaped());
  EXPECT_EQ(visited(*s, 4), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(wrapped(*s, 4), (std::vector<std::int64_t>{1}));
  s->SetStyle(A("D5"), A("D5"), wrap);  // wraps but holds nothing
  EXPECT_EQ(visited(*s, 4), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(wrapped(*s, 4), (std::vector<std::int64_t>{1}));
  // One range covers both styled cells, so the index empties and Shaped() turns false again.
  s->ClearFormatting(A("B5"), A("D5"));
  EXPECT_TRUE(visited(*s, 4).empty());
  EXPECT_FALSE(s->Shaped());
  s->SetStyle(A("B5"), A("B5"), wrap);
  // Placing nullopt takes the cell away without a style edit, and the index has to follow that
  // path as well.
  s->place(A("B5"), std::nullopt);
  EXPECT_FALSE(s->Shaped());
}

TEST(RowShapes, LineFormatsShapeWithoutTheIndex) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("C2"), "x"));
  // With false the format belongs to a column, here index 2 (C); the rules test below passes true
  // for a row.
  s->LoadLineFormat(false, 2, {}, Style{.Borders = Borders{}.With(Edge::Left, Line::Thin)});
  EXPECT_TRUE(s->Shaped());
  EXPECT_EQ(visited(*s, 1), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(visited(*s, 900), (std::vector<std::int64_t>{2}));  // whether or not a cell is stored there
  EXPECT_EQ(s->effective(A("C2")).Style.Borders.Left(), Line::Thin);
  EXPECT_FALSE(s->RuleAbove(5));  // a left edge draws no rule

  auto t = New();
  ASSERT_TRUE(t->Set(A("B3"), "a"));
  ASSERT_TRUE(t->Set(A("F3"), "b"));
  // Index -1 reaches both filled columns, B and F. Unlike the single column format above, it
  // reports nothing for a row without cells.
  t->LoadLineFormat(false, -1, {}, Style{.Wrap = Wrap::Wrap});
  EXPECT_EQ(visited(*t, 2), (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(wrapped(*t, 2), (std::vector<std::int64_t>{1, 5}));
  EXPECT_TRUE(visited(*t, 3).empty());
}

TEST(RowShapes, RulesBetweenRows) {
  auto s = New();
  s->SetBorders(A("C5"), A("C5"), BorderKind::Bottom, Line::Thin);
  // RuleAbove(r) asks about the line between rows r-1 and r, so the bottom edge of C5 (row 4)
  // shows up above row 5.
  EXPECT_TRUE(s->RuleAbove(5));
  EXPECT_FALSE(s->RuleAbove(4));
  EXPECT_FALSE(s->RuleAbove(0));
  s->SetBorders(A("A1"), A("A1"), BorderKind::Top, Line::Thin);
  // Row 0 has no row before it, so its own top edge is what counts.
  EXPECT_TRUE(s->RuleAbove(0));
  EXPECT_FALSE(s->RuleAbove(1));

  auto t = New();
  t->LoadLineFormat(true, 6, {}, Style{.Borders = Borders{}.With(Edge::Bottom, Line::Thin)});
  EXPECT_TRUE(t->RuleAbove(7));
  EXPECT_FALSE(t->RuleAbove(6));
  t->LoadLineFormat(false, 3, {}, Style{.Borders = Borders{}.With(Edge::Top, Line::Thin)});
  EXPECT_TRUE(t->RuleAbove(100));  // a column's horizontal edge draws a rule on every row
}

TEST(RowHeights, SetRowHeightCutsWholeColumnsAtTheLastUsedRow) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("C100"), "x"));
  s->SetRowHeight(0, LastRow, 3);
  EXPECT_EQ(s->Book()->UndoLabel(), "row height");
  // C100 is row 99, so rows 0 to 99 get a height: 100 entries instead of one for each row of the
  // sheet.
  EXPECT_EQ(s->Heights()->size(), 100u);
  EXPECT_EQ(s->RowHeight(99), 3);
  EXPECT_FALSE(s->RowHeight(100));
  EXPECT_TRUE(s->Shaped());
  s->Seal();  // keep the next size step from joining this one
  // Height 0 removes the stored entries, and the undo label changes with it.
  s->SetRowHeight(0, LastRow, 0);
  EXPECT_EQ(s->Book()->UndoLabel(), "fit rows to data");
  EXPECT_TRUE(s->Heights()->empty());
  EXPECT_FALSE(s->Shaped());
  // An empty sheet touches just the first row.
  auto t = New();
  t->SetRowHeight(0, LastRow, 2);
  EXPECT_EQ(t->Heights()->size(), 1u);
  EXPECT_EQ(t->RowHeight(0), 2);
}

TEST(RowHeights, HeightsStopAtFiftyAndUnchangedOnesRecordNothing) {
  auto s = New();
  Workbook* wb = s->Book();
  s->SetRowHeight(4, 4, 80);
  EXPECT_EQ(s->RowHeight(4), 50);
  ASSERT_EQ(wb->hist().undo.size(), 1u);
  // The undo step holds the height from before the edit; 0 means that none was stored.
  EXPECT_EQ(wb->hist().undo.back()->heights->at(RowKey{s.get(), 4}), 0);
  std::uint64_t v = s->Version();
  // Writing the height already in place must leave the version alone.
  s->setHeight(4, 50);
  EXPECT_EQ(s->Version(), v);
  s->Seal();
  s->SetRowHeight(4, 4, 50);
  EXPECT_EQ(wb->hist().undo.size(), 1u);
  s->Seal();
  s->SetRowHeight(4, 4, 2);
  EXPECT_EQ(wb->hist().undo.back()->heights->at(RowKey{s.get(), 4}), 50);
  // MaxRows is one past the last row and -1 is before the first, so both loads are ignored.
  s->LoadRowHeight(formula::MaxRows, 3);
  s->LoadRowHeight(-1, 3);
  EXPECT_EQ(s->Heights()->size(), 1u);
}

TEST(RowHeights, ShiftThroughDeleteAndInsert) {
  auto s = New();
  for (std::int64_t r : {1, 3, 4, 10}) s->setHeight(r, r + 1);
  // Deletes rows 3 and 4: their heights vanish, row 1 stays, and row 10 moves to 8 with its height
  // of 11.
  s->shiftHeights(formula::Span{3, -2, formula::MaxRows});
  EXPECT_EQ(*s->Heights(), (std::unordered_map<std::int64_t, std::int64_t>{{1, 2}, {8, 11}}));
  s->setHeight(3, 7);
  s->setHeight(LastRow, 4);
  // Inserts two rows at 3: 3 moves to 5 and 8 to 10, while the last row's height is pushed off the
  // sheet and dropped.
  s->shiftHeights(formula::Span{3, 2, formula::MaxRows});
  EXPECT_EQ(*s->Heights(), (std::unordered_map<std::int64_t, std::int64_t>{{1, 2}, {5, 7}, {10, 11}}));
}

TEST(RowHeights, FileLineAndSizes) {
  auto s = New();
  std::string out;
  s->writeHeights(out, "    ");
  EXPECT_EQ(out, "");
  s->setHeight(11, 2);
  s->setHeight(0, 3);
  s->writeHeights(out, "    ");
  EXPECT_EQ(out, golden("heights.golden"));
  EXPECT_EQ(*s->heightsIn(0, 5), (std::unordered_map<std::int64_t, std::int64_t>{{0, 3}}));
  // Keys count from the first row asked for, so row 11 comes back as 1.
  EXPECT_EQ(*s->heightsIn(10, 20), (std::unordered_map<std::int64_t, std::int64_t>{{1, 2}}));
  EXPECT_FALSE(s->heightsIn(1, 10));
  s->setWidth(1, 15);
  s->setWidth(7, 4);
  EXPECT_EQ(s->ColsWidth(0, 2), 35);
  // Columns are 10 wide by default: column 1 is 5 over that and column 7 is 6 under.
  EXPECT_EQ(s->ColsWidth(0, LastCol), 10 * formula::MaxCols + 5 - 6);
}

TEST(RowShapes, BorderedBlankCells) {
  auto s = New();
  s->SetBorders(A("B2"), A("C2"), BorderKind::Bottom, Line::Thin);
  ASSERT_TRUE(s->Set(A("B2"), "filled"));
  ASSERT_TRUE(s->Set(A("E2"), "plain"));
  std::vector<Addr> got = s->BorderedIn(A("A1"), A("Z9"));
  // B2 has the border but is filled, and E2 is blank of borders, which leaves C2.
  EXPECT_EQ(got, (std::vector<Addr>{A("C2")}));
  EXPECT_TRUE(s->BorderedIn(A("D1"), A("Z9")).empty());
}

}  // namespace
}  // namespace qel::sheet
