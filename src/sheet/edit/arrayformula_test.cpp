// Array formulas entered over a range: the cell keeps the formula as written and its range through every edit
// that carries cell content.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sheet/edit/clip.h"
#include "sheet/formulaops.h"
#include "sheet/sort.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *ParseAddr(s); }
Rect R(std::string_view s) { return *ParseRange(s); }

class ArrayFormulaTest : public ::testing::Test {
 public:
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);

  void SetUp() override {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s->Set(Addr{0, i}, std::to_string(i + 1)));
  }

  std::string input(std::string_view a) {
    auto c = s->Cell(A(a));
    return c ? c->Input : "<none>";
  }
  // The input, the range it was entered over (rows x cols, "-" for none) and the spill area.
  std::string state(std::string_view a) {
    wb->recalcAll();
    auto c = s->Cell(A(a));
    if (!c) return "<none>";
    auto area = s->SpillArea(A(a));
    std::string range = IsArrayFormula(&*c) ? std::to_string(c->arrayRows) + "x" + std::to_string(c->arrayCols) : "-";
    return c->Input + " " + range + " " + (area ? area->String() : "-");
  }
  std::string values(std::string_view r) {
    wb->recalcAll();
    std::string out;
    Rect x = R(r);
    for (std::int64_t row = x.From.Row; row <= x.To.Row; ++row)
      for (std::int64_t col = x.From.Col; col <= x.To.Col; ++col) out += s->Value(Addr{col, row}).String() + ",";
    return out;
  }
};

TEST_F(ArrayFormulaTest, ComputesItsResultFittedToTheRange) {
  ASSERT_TRUE(s->SetArray(A("K1"), "=A1:A3*2", 2, 1));
  ASSERT_TRUE(s->SetArray(A("M1"), "=A1:A3*2", 4, 2));
  ASSERT_TRUE(s->SetArray(A("P1"), "=A1:A3*2", 1, 1));
  // A value in the way blocks it as any array result is blocked.
  ASSERT_TRUE(s->Set(A("R2"), "9"));
  ASSERT_TRUE(s->SetArray(A("R1"), "=A1:A3*2", 2, 1));
  EXPECT_EQ(state("K1"), "=A1:A3*2 2x1 K1:K2");
  EXPECT_EQ(values("K1:K3"), "2,4,,");
  EXPECT_EQ(state("M1"), "=A1:A3*2 4x2 M1:N4");
  EXPECT_EQ(values("M1:N5"), "2,2,4,4,6,6,#N/A,#N/A,,,");
  EXPECT_EQ(state("P1"), "=A1:A3*2 1x1 -");
  EXPECT_EQ(values("P1:P2"), "2,,");
  EXPECT_EQ(values("R1:R2"), "#REF!,9,");
  EXPECT_EQ(input("R1"), "=A1:A3*2");
}

TEST_F(ArrayFormulaTest, EnteringTheSameTextKeepsItAndNewTextReplacesIt) {
  ASSERT_TRUE(s->SetArray(A("K1"), "=A1:A3*2", 2, 1));
  ASSERT_TRUE(s->Set(A("K1"), "=A1:A3*2"));
  EXPECT_EQ(state("K1"), "=A1:A3*2 2x1 K1:K2");
  ASSERT_TRUE(s->Set(A("K1"), "=ARRAYFORMULA(A1:A3*3)"));
  EXPECT_EQ(state("K1"), "=ARRAYFORMULA(A1:A3*3) - K1:K3");
  EXPECT_EQ(values("K1:K3"), "3,6,9,");
}

TEST_F(ArrayFormulaTest, UndoAndRedoCarryIt) {
  ASSERT_TRUE(s->SetArray(A("K1"), "=A1:A3*2", 2, 1));
  ASSERT_TRUE(s->Set(A("K1"), "=A1+1"));
  EXPECT_EQ(state("K1"), "=A1+1 - -");
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(state("K1"), "=A1:A3*2 2x1 K1:K2");
  EXPECT_EQ(values("K1:K3"), "2,4,,");
  ASSERT_TRUE(wb->Redo());
  EXPECT_EQ(state("K1"), "=A1+1 - -");
  ASSERT_TRUE(wb->Undo());
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(input("K1"), "<none>");
  ASSERT_TRUE(wb->Redo());
  EXPECT_EQ(state("K1"), "=A1:A3*2 2x1 K1:K2");
}

TEST_F(ArrayFormulaTest, EditsThatMoveCellsCarryIt) {
  ASSERT_TRUE(s->SetArray(A("K1"), "=A1:A3*2", 2, 1));
  ASSERT_TRUE(s->InsertRows(0, 1));
  EXPECT_EQ(state("K2"), "=A2:A4*2 2x1 K2:K3");
  EXPECT_EQ(values("K2:K4"), "2,4,,");

  ASSERT_TRUE(s->Paste(s->Copy(A("K2"), A("K2")), A("L1"), A("L1"), false));
  EXPECT_EQ(state("L1"), "=B1:B3*2 2x1 L1:L2");

  ASSERT_TRUE(s->Move(A("K2"), A("K2"), A("Q5")));
  EXPECT_EQ(state("Q5"), "=A2:A4*2 2x1 Q5:Q6");

  ASSERT_TRUE(s->DeleteRows(0, 1));
  EXPECT_EQ(state("Q4"), "=A1:A3*2 2x1 Q4:Q5");

  // Sorting moves the row with its formula, shifted as a paste shifts it.
  ASSERT_TRUE(s->Set(A("P4"), "2"));
  ASSERT_TRUE(s->Set(A("P10"), "1"));
  s->SortRange(A("P4"), A("Q10"), {SortKey{A("P1").Col}});
  EXPECT_EQ(state("Q5"), "=A2:A4*2 2x1 Q5:Q6");
}


// The range keeps to its lines: what is inserted inside it grows it, what is deleted inside it shrinks it, and
// lines outside it only move it.
TEST_F(ArrayFormulaTest, LinesInsertedOrDeletedInsideCarryTheRange) {
  struct Case {
    const char* name;
    const char* anchor;
    std::int64_t rows, cols;
    std::function<Status(Sheet&)> edit;
    const char* at;
    const char* state;
    const char* values;  // of the range's first column and the cell below its end
  } cases[] = {
      {"delete a row inside", "K1", 2, 1, [](Sheet& x) { return x.DeleteRows(1, 1); }, "K1", "=A1:A2*2 1x1 -",
       "2,,"},
      {"delete a column inside", "M1", 4, 2, [](Sheet& x) { return x.DeleteCols(13, 1); }, "M1",
       "=A1:A3*2 4x1 M1:M4", "2,4,6,#N/A,,"},
      {"delete the third of four rows", "M1", 4, 2, [](Sheet& x) { return x.DeleteRows(2, 1); }, "M1",
       "=A1:A2*2 3x2 M1:N3", "2,4,#N/A,,"},
      {"insert a row inside", "K1", 2, 1, [](Sheet& x) { return x.InsertRows(1, 1); }, "K1", "=A1:A4*2 3x1 K1:K3",
       "2,0,4,,"},
      // Columns inside it that the formula's result doesn't grow into would show only #N/A: the range keeps its
      // size, as it does for rows the formula doesn't read.
      {"insert a column inside", "M1", 2, 2, [](Sheet& x) { return x.InsertCols(13, 2); }, "M1",
       "=A1:A3*2 2x2 M1:N2", "2,4,,"},
      {"insert a row inside that it doesn't read", "K5", 2, 1, [](Sheet& x) { return x.InsertRows(5, 1); }, "K5",
       "=A1:A3*2 2x1 K5:K6", "2,4,,"},
      {"insert a row above", "K2", 2, 1, [](Sheet& x) { return x.InsertRows(0, 1); }, "K3", "=A2:A4*2 2x1 K3:K4",
       "2,4,,"},
      {"delete a row below", "K1", 2, 1, [](Sheet& x) { return x.DeleteRows(2, 1); }, "K1", "=A1:A2*2 2x1 K1:K2",
       "2,4,,"},
      // The anchor's own line goes: the formula goes on at the first cell of what is left of the range.
      {"delete the first row", "K1", 2, 1, [](Sheet& x) { return x.DeleteRows(0, 1); }, "K1", "=A1:A2*2 1x1 -",
       "4,,"},
      {"delete the first column", "M1", 4, 2, [](Sheet& x) { return x.DeleteCols(12, 1); }, "M1",
       "=A1:A3*2 4x1 M1:M4", "2,4,6,#N/A,,"},
      {"delete the first of four rows", "M1", 4, 2, [](Sheet& x) { return x.DeleteRows(0, 1); }, "M1",
       "=A1:A2*2 3x2 M1:N3", "4,6,#N/A,,"},
      {"delete the first two rows of a range lower down", "M2", 4, 2, [](Sheet& x) { return x.DeleteRows(1, 2); },
       "M2", "=A1:A1*2 2x2 M2:N3", "2,2,,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wb = NewBook();
    s = wb->Sheet(0);
    SetUp();
    ASSERT_TRUE(s->SetArray(A(c.anchor), "=A1:A3*2", c.rows, c.cols));
    std::string before = state(c.anchor);
    ASSERT_TRUE(c.edit(*s));
    EXPECT_EQ(state(c.at), c.state);
    Addr at = A(c.at);
    auto cell = s->Cell(at);
    ASSERT_TRUE(cell);
    Rect col{at, Addr{at.Col, at.Row + cell->arrayRows}};
    EXPECT_EQ(values(col.String()), c.values);
    ASSERT_TRUE(wb->Undo());
    EXPECT_EQ(state(c.anchor), before);
  }
}

// No edit carries an array formula's range past the edge of the sheet.
TEST_F(ArrayFormulaTest, NoPasteOrMoveCarriesTheRangePastTheEdge) {
  ASSERT_TRUE(s->SetArray(A("K1"), "=A1:A3*2", 2, 1));
  auto pasted = s->Paste(s->Copy(A("K1"), A("K1")), A("XFD1048576"), A("XFD1048576"), false);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().Message(), "The paste doesn't fit: it would go past the edge of the sheet");
  EXPECT_EQ(input("XFD1048576"), "<none>");
  auto moved = s->Move(A("K1"), A("K1"), A("B1048576"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Message(), "The paste doesn't fit: it would go past the edge of the sheet");
  EXPECT_EQ(state("K1"), "=A1:A3*2 2x1 K1:K2");
  // A fill that repeats it down to the last row would too.
  ASSERT_TRUE(s->Set(A("K1048573"), "1"));
  ASSERT_TRUE(s->SetArray(A("K1048574"), "=A1:A3*2", 2, 1));
  auto filled = s->FillSeries(A("K1048573"), A("K1048574"), A("K1048573"), A("K1048576"));
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error().Message(), "The paste doesn't fit: it would go past the edge of the sheet");
  EXPECT_EQ(input("K1048576"), "<none>");
  // Its values alone fit anywhere, and so does the range where it ends on the last row.
  EXPECT_TRUE(s->Paste(s->Copy(A("K1"), A("K1")), A("XFD1048576"), A("XFD1048576"), true));
  EXPECT_TRUE(s->Move(A("K1"), A("K1"), A("B1048575")));
  EXPECT_EQ(state("B1048575"), "=A1:A3*2 2x1 B1048575:B1048576");
}

}  // namespace
}  // namespace qel::sheet
