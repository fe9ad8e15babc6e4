// Tables kept in step with their sheet: growth below a table and header names settled within the step that
// caused them, inserts and deletes, moves, and the readers of tables an undo or redo put back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/tables/tables_internal.h"
#include "sheet/tables/testing_internal.h"

namespace qel::sheet::tables {
namespace {

using testing::A;
using ::testing::ElementsAre;
using testing::R;
using testing::SalesBook;

// ROWS(Sales) counts data rows only, so A1:C10 gives 9 and A1:C11 gives 10. One Undo has to take
// back the typed cell, the new range and the recalculated count together.
TEST(Growth, TypingJustBelowGrowsTheTableInTheSameStep) {
  SalesBook f;
  ASSERT_TRUE(f.s->Set(A("E1"), "=ROWS(Sales)"));
  ASSERT_TRUE(f.s->Set(A("B11"), "11"));
  EXPECT_EQ(f.sales().Range, R("A1:C11"));
  EXPECT_EQ(f.s->Value(A("E1")).Num, 10);
  f.wb->Undo();
  EXPECT_EQ(f.sales().Range, R("A1:C10"));
  EXPECT_FALSE(f.s->Filled(A("B11")));
  EXPECT_EQ(f.s->Value(A("E1")).Num, 9);
}

// D11 lies right of the columns, and B12 leaves row 11 empty between itself and the table, so
// neither is taken in. With A11 and C13 filled, growth stops at row 11 because row 12 is empty.
// Clearing B11 is an edit just below that leaves nothing to grow over.
TEST(Growth, OnlyFilledRowsRightBelowWithinTheColumns) {
  struct Case {
    testing::Cells cells;
    const char* range;
  } cases[] = {
      {{{"B12", "1"}}, "A1:C10"},
      {{{"D11", "1"}}, "A1:C10"},
      {{{"B11", "1"}, {"B12", "2"}}, "A1:C12"},
      {{{"A11", "1"}, {"C13", "3"}}, "A1:C11"},
      {{{"B11", ""}}, "A1:C10"},
  };
  for (const Case& c : cases) {
    SalesBook f;
    f.fill(c.cells);
    EXPECT_EQ(f.sales().Range.String(), c.range) << c.cells[0].first;
  }
}

TEST(Growth, AnotherTableInTheWayStopsIt) {
  SalesBook f;
  ASSERT_TRUE(CreateTable(*f.s, "Side", A("E1"), A("F5")));
  ASSERT_TRUE(f.s->Set(A("B11"), "1"));
  EXPECT_EQ(f.sales().Range, R("A1:C11"));
  // The blank header cells of Below receive generated names, so row 12 is filled before B12 is
  // typed. Sales must still end at row 11, while Side, which shares no column with it, did not
  // hold it back.
  ASSERT_TRUE(CreateTable(*f.s, "Below", A("A12"), A("C13")));
  ASSERT_TRUE(f.s->Set(A("B12"), "1"));
  EXPECT_EQ(f.sales().Range, R("A1:C11"));
}

TEST(Growth, AnAutofilterOverTheTableGrowsWithItInTheSameStep) {
  SalesBook f;
  // The filter covers exactly the table's range, which is the condition followFilter tests before
  // it moves a filter.
  Filter filter{R("A1:C10"), {}};
  filter.Cols[0] = Criteria{{"item2"}, {}};
  f.s->LoadFilter(filter);
  std::int64_t before = f.wb->StateID();
  ASSERT_TRUE(f.s->Set(A("B11"), "11"));
  EXPECT_EQ(f.sales().Range, R("A1:C11"));
  EXPECT_EQ(f.s->Filter()->Range, R("A1:C11"));
  // The label is still that of the typed entry, so the growth and the moved filter joined its step
  // and opened none of their own. The single Undo below relies on that.
  EXPECT_EQ(f.wb->UndoLabel(), "edit B11");
  f.wb->Undo();
  EXPECT_EQ(f.wb->StateID(), before);
  EXPECT_FALSE(f.s->Filled(A("B11")));
  EXPECT_EQ(f.sales().Range, R("A1:C10"));
  EXPECT_EQ(f.s->Filter()->Range, R("A1:C10"));
  // The newest step left is the fixture's own table creation, so LoadFilter added none.
  EXPECT_EQ(f.wb->UndoLabel(), "make table Sales");
}

TEST(HeaderSettling, RetypedHeadersRewriteFormulas) {
  SalesBook f;
  ASSERT_TRUE(f.s->Set(A("E1"), "=SUM(Sales[Amount])"));
  // Amount turns into Total at the same place, which counts as a rename, so the reference in E1 is
  // rewritten. The summed cells do not change and the result stays 540.
  ASSERT_TRUE(f.s->Set(A("C1"), "Total"));
  EXPECT_EQ(f.input("E1"), "=SUM(Sales[Total])");
  EXPECT_THAT(f.sales().Cols, ElementsAre("Item", "Price", "Total"));
  EXPECT_EQ(f.s->Value(A("E1")).Num, 540);
  f.wb->Undo();
  EXPECT_EQ(f.input("E1"), "=SUM(Sales[Amount])");
  EXPECT_EQ(f.input("C1"), "Amount");

  // A change of case renames the column and no formula: names bind ignoring case.
  ASSERT_TRUE(f.s->Set(A("C1"), "amount"));
  EXPECT_EQ(f.input("E1"), "=SUM(Sales[Amount])");
  EXPECT_EQ(f.sales().Cols[2], "amount");
  EXPECT_EQ(f.s->Value(A("E1")).Num, 540);
}

TEST(HeaderSettling, RepeatedAndBlankHeadersAreNamedInTheirCells) {
  SalesBook f;
  ASSERT_TRUE(f.s->Set(A("C1"), "Price"));
  // B1 already held Price at its place and keeps it, so the repeat just typed in C1 is the one
  // that gets a number.
  EXPECT_EQ(f.input("C1"), "Price2");
  ASSERT_TRUE(f.s->Set(A("B1"), ""));
  // A blank header is numbered by its place: B is the table's second column, hence Column2.
  EXPECT_EQ(f.input("B1"), "Column2");
  EXPECT_THAT(f.sales().Cols, ElementsAre("Item", "Column2", "Price2"));
  // One step each: the entry and the name written for it.
  f.wb->Undo();
  EXPECT_EQ(f.input("B1"), "Price");
}

// Inserts n > 0 lines before at, or deletes -n from at.
Status shift(Sheet& s, bool rows, std::int64_t at, std::int64_t n) {
  // Line numbers count from 0, so at = 1 means row 2 or column B.
  if (n > 0) return rows ? s.InsertRows(at, n) : s.InsertCols(at, n);
  if (rows) {
    s.DeleteRows(at, -n);
  } else {
    s.DeleteCols(at, -n);
  }
  return Ok();
}

// Deleting rows 2 to 10 takes every data row, yet the table survives as A1:C2, since it needs one
// row below its header. Losing the header row or all of its columns drops it. Undo must bring back
// A1:C10 in each case, the dropped tables included.
TEST(LineShifts, RowsAndColumnsMoveResizeOrDropTables) {
  struct Case {
    const char* what;
    bool rows;
    std::int64_t at, n;  // insert n > 0 before at, delete -n from at
    const char* range;   // "" when the table is gone
    std::vector<std::string> cols;
  } cases[] = {
      {"delete row 1", true, 0, -1, "", {}},
      {"delete rows 2 to 10", true, 1, -9, "A1:C2", {"Item", "Price", "Amount"}},
      {"delete column B", false, 1, -1, "A1:B10", {"Item", "Amount"}},
      {"delete columns A to C", false, 0, -3, "", {}},
      {"insert a column at B", false, 1, 1, "A1:D10", {"Item", "Column2", "Price", "Amount"}},
      {"insert rows above row 1", true, 0, 2, "A3:C12", {"Item", "Price", "Amount"}},
      {"insert rows inside", true, 4, 3, "A1:C13", {"Item", "Price", "Amount"}},
  };
  for (const Case& c : cases) {
    SalesBook f;
    ASSERT_TRUE(f.s->Set(A("F1"), "=SUM(Sales[Price])"));
    ASSERT_TRUE(shift(*f.s, c.rows, c.at, c.n)) << c.what;
    std::vector<Table> now = Tables(*f.s);
    if (*c.range == 0) {
      EXPECT_TRUE(now.empty()) << c.what;
    } else {
      ASSERT_EQ(now.size(), 1u) << c.what;
      EXPECT_EQ(now[0].Range.String(), c.range) << c.what;
      EXPECT_EQ(now[0].Cols, c.cols) << c.what;
    }
    f.wb->Undo();
    EXPECT_EQ(f.sales().Range, R("A1:C10")) << c.what;
  }
}

TEST(LineShifts, CellsTheShiftMovesBelowATableDoNotGrowIt) {
  struct Case {
    const char* what;
    bool rows;
    std::int64_t at, n;
    const char* range;
  } cases[] = {
      {"insert a row above row 1", true, 0, 1, "A2:C11"},
      {"insert rows inside", true, 4, 2, "A1:C12"},
      {"delete a data row", true, 4, -1, "A1:C9"},
      {"insert a column at A", false, 0, 1, "B1:D10"},
      {"delete column C", false, 2, -1, "A1:B10"},
  };
  for (const Case& c : cases) {
    SalesBook f;
    // A note right below the table, outside it.
    ASSERT_TRUE(f.s->Set(A("A11"), "note"));
    // Typing the note grew Sales to A1:C11. Resizing it back leaves a filled cell directly below
    // the table, and the shift must not take that cell for a new entry. Two rows inserted inside
    // therefore give A1:C12, not A1:C13.
    ASSERT_TRUE(ResizeTable(*f.wb, "Sales", A("A1"), A("C10")));
    ASSERT_TRUE(shift(*f.s, c.rows, c.at, c.n)) << c.what;
    EXPECT_EQ(f.sales().Range.String(), c.range) << c.what;
  }
}

TEST(LineShifts, AnInsertedColumnIsNamedInItsHeaderCell) {
  SalesBook f;
  ASSERT_TRUE(f.s->InsertCols(1, 1));
  EXPECT_EQ(f.input("B1"), "Column2");
  f.wb->Undo();
  EXPECT_EQ(f.input("B1"), "Price");
}

TEST(Moves, TablesWhollyInsideTheBlockMoveWithIt) {
  SalesBook f;
  ASSERT_TRUE(f.s->Set(A("F1"), "=SUM(Sales[Amount])"));
  // A1:B10 holds two of the table's three columns, so the cells move and the table stays behind.
  ASSERT_TRUE(f.s->Move(A("A1"), A("B10"), A("A21")));
  EXPECT_EQ(f.sales().Range, R("A1:C10"));  // only partly inside
  f.wb->Undo();
  ASSERT_TRUE(f.s->Move(A("A1"), A("C10"), A("B21")));
  // From A1 to B21 is one column right and 20 rows down, so A1:C10 lands on B21:D30. F1 lies
  // outside the block and still sums the same amounts.
  EXPECT_EQ(f.sales().Range, R("B21:D30"));
  EXPECT_EQ(f.s->Value(A("F1")).Num, 540);

  auto other = f.wb->AddSheet("Other", 1);
  ASSERT_TRUE(other);
  ASSERT_TRUE(f.s->MoveTo(*other, A("B21"), A("D30"), A("C3")));
  // The table leaves the first sheet's list and joins the other's. The formula in F1 stays where
  // it was and finds the table by name across sheets.
  EXPECT_FALSE(HasTables(*f.s));
  std::optional<Found> found = TableNamed(*f.wb, "Sales");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Sheet, *other);
  EXPECT_EQ(found->Table.Range, R("C3:E12"));
  EXPECT_EQ(f.s->Value(A("F1")).Num, 540);
}

TEST(Restores, UndoAndRedoRecalculateTheReadersOfTablesTheyPutBack) {
  SalesBook f;
  ASSERT_TRUE(f.s->Set(A("E1"), "=ROWS(Sales[Amount])"));
  ASSERT_TRUE(ResizeTable(*f.wb, "Sales", A("A1"), A("C5")));
  // A1:C5 has the data rows 2 to 5, hence 4. Undo and redo swap whole lists without typing a cell,
  // so the count follows only if the readers are recalculated too.
  EXPECT_EQ(f.s->Value(A("E1")).Num, 4);
  f.wb->Undo();
  EXPECT_EQ(f.s->Value(A("E1")).Num, 9);
  f.wb->Redo();
  EXPECT_EQ(f.s->Value(A("E1")).Num, 4);

  // A formula that named the table before it existed reads it once made, and loses it on undo.
  ASSERT_TRUE(f.s->Set(A("E2"), "=SUM(Later[x])"));
  EXPECT_EQ(f.s->Value(A("E2")).String(), "#REF!");
  f.fill({{"G1", "x"}, {"G2", "4"}});
  ASSERT_TRUE(CreateTable(*f.s, "Later", A("G1"), A("G2")));
  EXPECT_EQ(f.s->Value(A("E2")).Num, 4);
  f.wb->Undo();
  EXPECT_EQ(f.s->Value(A("E2")).String(), "#REF!");
}

TEST(HeaderSettling, AHeaderFormulaStaysAndItsReadersFollowIt) {
  SalesBook f;
  ASSERT_TRUE(f.s->Set(A("G1"), "Cost"));
  ASSERT_TRUE(f.s->Set(A("B1"), "=G1"));
  // A generated name must not overwrite the formula, although it shows no text yet when the header
  // is settled.
  EXPECT_EQ(f.input("B1"), "=G1");
  ASSERT_TRUE(f.s->Set(A("E1"), "=INDEX(Sales[#Headers],1,2)&\"/\"&COUNT(Sales[Item])"));
  // The items are text, so COUNT gives 0. That part only shows that Sales[Item] still binds beside
  // a header that is a formula.
  EXPECT_EQ(f.s->Value(A("E1")).String(), "Cost/0");
  // G1 is outside the table. Its change reaches the header through B1's formula and then has to
  // reach E1, which reads the header row.
  ASSERT_TRUE(f.s->Set(A("G1"), "Rate"));
  EXPECT_EQ(f.s->Value(A("E1")).String(), "Rate/0");
}

// A name counts as renamed when the new one at its place is not an old name elsewhere. Swapped
// columns, a column that slid to another place, a change of case and a formerly blank name all
// give no pair.
TEST(RenamedColumns, OnlyANameChangedInItsOwnPlace) {
  struct Case {
    std::vector<std::string> old, next;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {{"A", "B"}, {"A", "C"}, {{"B", "C"}}}, {{"A", "B"}, {"B", "A"}, {}}, {{"A", "B"}, {"a", "B"}, {}},
      {{"A", "B"}, {"B", "B2"}, {}},          {{"", "B"}, {"X", "B"}, {}},
  };
  for (const Case& c : cases) {
    auto got = renamedColumns(c.old, c.next);
    std::vector<std::pair<std::string, std::string>> pairs(got.begin(), got.end());
    EXPECT_EQ(pairs, c.want) << c.next[0];
  }
}

}  // namespace
}  // namespace qel::sheet::tables
