/*
 * Drives row and column inserts and deletes through the public sheet calls and checks what follows
 * the moved lines: cells, references from the same and another sheet, values, widths, heights,
 * names and merged areas. Tests typically fill a sheet, restructure it, compare, and in several
 * cases undo to see the old state return. Line arguments count from 0 while addresses in text
 * count from 1, so DeleteRows(4, 2) removes rows 5 and 6. The workbook's checkIndexes gives an
 * empty string when its indexes agree.
 */
#include <gtest/gtest.h>

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

// Dereferences the parse result without a check, so the text must be a valid address.
Addr A(std::string_view s) { return *ParseAddr(s); }

// The framework builds a new fixture for each test, so workbooks and undo history are not shared
// between tests.
class StructureTest : public ::testing::Test {
 public:
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);
  Sheet* other = *wb->AddSheet("Other", 1);

  std::string input(Sheet* on, std::string_view a) {
    auto c = on->Cell(A(a));
    return c ? c->Input : "<none>";
  }
};

// The references of a formula on the sheet itself and on another sheet naming it follow the lines alike.
TEST_F(StructureTest, ReferencesFollowInsertAndDelete) {
  struct Case {
    bool insert;
    std::string ref, want;
  };
  // A range that loses an end shrinks to the lines that survive: with rows 5 and 6 gone, A5:A10
  // starts at old row 7, now 5, and ends at old row 10, now 8. On insert a single cell pushed past
  // row 1048576 becomes #REF!, while a range has its end held at the last row.
  const Case cases[] = {
      // Deleting rows 5 and 6.
      {false, "A1:A10", "A1:A8"},
      {false, "A5:A6", "#REF!"},
      {false, "A5:A10", "A5:A8"},
      {false, "A3:A5", "A3:A4"},
      {false, "A7:A10", "A5:A8"},
      {false, "A5", "#REF!"},
      {false, "A7", "A5"},
      {false, "A:A", "A:A"},
      {false, "3:3", "3:3"},
      // Inserting 2 rows before row 5.
      {true, "A5:A10", "A7:A12"},
      {true, "A4:A10", "A4:A12"},
      {true, "A1:A4", "A1:A4"},
      {true, "A1048575", "#REF!"},
      {true, "A1048576", "#REF!"},
      {true, "A1048570:A1048576", "A1048572:A1048576"},
      {true, "$A$5", "$A$7"},
      {true, "A:A", "A:A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    // A new workbook for each case keeps one case's shift from moving the formulas of the next.
    auto fresh = NewBook();
    Sheet* s1 = fresh->Sheet(0);
    Sheet* s2 = *fresh->AddSheet("Other", 1);
    // Z1 lies in row 1, above the edit, so the formula stays in place and only its reference
    // changes.
    ASSERT_TRUE(s1->Set(A("Z1"), "=SUM(" + c.ref + ")"));
    ASSERT_TRUE(s2->Set(A("A1"), "=SUM(Sheet1!" + c.ref + ")"));
    if (c.insert) {
      ASSERT_TRUE(s1->InsertRows(4, 2));
    } else {
      s1->DeleteRows(4, 2);
    }
    // A lost reference carries no sheet name, so the prefix is added only to surviving ones.
    std::string qualified = c.want == "#REF!" ? c.want : "Sheet1!" + c.want;
    EXPECT_EQ(s1->Cell(A("Z1"))->Input, "=SUM(" + c.want + ")");
    EXPECT_EQ(s2->Cell(A("A1"))->Input, "=SUM(" + qualified + ")");
    EXPECT_EQ(fresh->checkIndexes(), "");
  }
}

TEST_F(StructureTest, CellsMoveAndRecalculateAndUndoPutsThemBack) {
  for (int r = 1; r <= 10; ++r) ASSERT_TRUE(s->Set(A("A" + std::to_string(r)), std::to_string(r)));
  ASSERT_TRUE(s->Set(A("B1"), "=SUM(A1:A10)"));
  ASSERT_TRUE(other->Set(A("A1"), "=Sheet1!A10"));
  s->DeleteRows(4, 2);  // 5 and 6 go
  EXPECT_EQ(input(s, "A5"), "7");
  EXPECT_EQ(input(s, "A9"), "<none>");
  // The sum drops by the two deleted values, to 44, which shows that the shortened range was
  // recalculated.
  EXPECT_EQ(s->Value(A("B1")).Num, 55 - 5 - 6);
  EXPECT_EQ(input(other, "A1"), "=Sheet1!A8");
  EXPECT_EQ(other->Value(A("A1")).Num, 10);
  EXPECT_EQ(wb->UndoLabel(), "delete 2 rows");

  // One undo must restore the moved cells, the shortened range and the formula on the other sheet.
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(input(s, "A5"), "5");
  EXPECT_EQ(input(s, "A10"), "10");
  EXPECT_EQ(input(s, "B1"), "=SUM(A1:A10)");
  EXPECT_EQ(s->Value(A("B1")).Num, 55);
  EXPECT_EQ(input(other, "A1"), "=Sheet1!A10");
  EXPECT_EQ(wb->checkIndexes(), "");

  ASSERT_TRUE(wb->Redo());
  EXPECT_EQ(input(s, "A5"), "7");
  EXPECT_EQ(wb->checkIndexes(), "");
}

TEST_F(StructureTest, InsertedColumnsShiftCellsRight) {
  ASSERT_TRUE(s->Set(A("C2"), "3"));
  ASSERT_TRUE(s->Set(A("A1"), "=C2*2"));
  // Two columns go in before B, so C2 becomes E2 and A1 stays to the left of the insert.
  ASSERT_TRUE(s->InsertCols(1, 2));
  EXPECT_EQ(input(s, "E2"), "3");
  EXPECT_EQ(input(s, "C2"), "<none>");
  EXPECT_EQ(input(s, "A1"), "=E2*2");
  EXPECT_EQ(s->Value(A("A1")).Num, 6);
}

TEST_F(StructureTest, Labels) {
  struct Case {
    bool rows, insert;
    std::int64_t n;
    std::string label;
  };
  const Case cases[] = {
      {true, true, 1, "insert 1 row"},
      {true, true, 2, "insert 2 rows"},
      {false, false, 1, "delete 1 column"},
      {false, false, 16, "delete 16 columns"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(s->Set(A("A1"), "x"));  // something to move, so the step is filed
    if (c.insert) {
      ASSERT_TRUE(c.rows ? s->InsertRows(0, c.n) : s->InsertCols(0, c.n));
    } else if (c.rows) {
      s->DeleteRows(0, c.n);
    } else {
      s->DeleteCols(0, c.n);
    }
    EXPECT_EQ(wb->UndoLabel(), c.label);
  }
}

// A refused insert must leave no trace: the state number and the note are compared with those from
// before the call.
TEST_F(StructureTest, InsertRefusedWhenDataWouldBePushedOff) {
  const std::int64_t last = formula::MaxRows - 1;
  ASSERT_TRUE(s->SetNote({0, last}, "only a note"));  // a stored cell without content still counts
  std::int64_t state = wb->StateID();
  auto st = s->InsertRows(0, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "There's data at the edge of the sheet that would be pushed off");
  EXPECT_EQ(wb->StateID(), state);
  EXPECT_EQ(s->Note({0, last}), "only a note");
  auto cols = s->InsertCols(5, 1);  // the last column is empty
  EXPECT_TRUE(cols);

  // Only the lines from at down are looked at when at lies inside the last n lines.
  auto fresh = NewBook();
  Sheet* f = fresh->Sheet(0);
  ASSERT_TRUE(f->Set({0, last - 1}, "7"));
  // With n = 2 the search starts at last - 1, exactly where the 7 is stored, so the insert is
  // refused.
  EXPECT_FALSE(f->InsertRows(last - 1, 2));
  ASSERT_TRUE(f->InsertRows(last, 5));  // the cell lies above at
  EXPECT_EQ(f->Value({0, last - 1}).Num, 7);
  // Only the last row would fall off and it is empty, so the 7 moves down into it.
  ASSERT_TRUE(f->InsertRows(last - 2, 1));
  EXPECT_EQ(f->Value({0, last}).Num, 7);
}

TEST_F(StructureTest, WidthsHeightsAndNamesFollow) {
  s->SetColWidth(2, 20);                     // C
  s->SetColWidth(3, 30);                     // D
  s->SetColWidth(formula::MaxCols - 1, 15);  // XFD
  ASSERT_TRUE(s->InsertCols(2, 1));
  // Column 2 itself is new and has no width of its own, so it reads as the default of 10.
  EXPECT_EQ(s->ColWidth(2), 10);
  EXPECT_EQ(s->ColWidth(3), 20);
  EXPECT_EQ(s->ColWidth(4), 30);
  EXPECT_EQ(s->ColWidth(formula::MaxCols - 1), 10);  // pushed off
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s->ColWidth(2), 20);
  EXPECT_EQ(s->ColWidth(formula::MaxCols - 1), 15);
  s->DeleteCols(2, 1);
  EXPECT_EQ(s->ColWidth(2), 30);
  EXPECT_EQ(s->ColWidth(3), 10);

  s->SetRowHeight(9, 9, 3);  // row 10
  ASSERT_TRUE(s->DefineName("Tail", A("A10"), A("A10")));
  ASSERT_TRUE(s->DefineName("Gone", A("A5"), A("A6")));
  s->DeleteRows(4, 2);
  EXPECT_EQ(s->RowHeight(7), 3);
  // Row 10's height moved to row 8, and the old row must not keep a copy.
  EXPECT_FALSE(s->RowHeight(9));
  EXPECT_EQ(s->LookupName("Tail")->Range, (Rect{A("A8"), A("A8")}));
  EXPECT_TRUE(s->LookupName("Gone")->Lost);
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s->RowHeight(9), 3);
  EXPECT_EQ(s->LookupName("Tail")->Range, (Rect{A("A10"), A("A10")}));
  EXPECT_FALSE(s->LookupName("Gone")->Lost);
}

TEST_F(StructureTest, MergedAreasFollowTheLines) {
  ASSERT_TRUE(s->Merge(A("A5"), A("B6"), 0));
  ASSERT_TRUE(s->InsertRows(0, 2));
  EXPECT_EQ(s->Merges(), (std::vector<Rect>{{A("A7"), A("B8")}}));
  // Rows 7 and 8 hold the whole merged area, so it disappears instead of shrinking.
  s->DeleteRows(6, 2);
  EXPECT_TRUE(s->Merges().empty());
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s->Merges(), (std::vector<Rect>{{A("A7"), A("B8")}}));
}

TEST_F(StructureTest, StepMarksTheShiftedSheet) {
  ASSERT_TRUE(s->Set(A("A1"), "1"));
  bool seen = false;
  // The insert joins the step already open, and the mark is read inside the callback while that
  // step is still open. If the inner ASSERT fails it leaves just the lambda, and seen stays false.
  wb->change(s, "outer", Rect{}, [&] {
    ASSERT_TRUE(s->InsertRows(0, 1));
    const Step* st = wb->hist().open.get();
    seen = st && st->shifts && st->shifts->at(s);
  });
  EXPECT_TRUE(seen);
  EXPECT_EQ(input(s, "A2"), "1");
}

}  // namespace
}  // namespace qel::sheet
