/*
 * Drives row and column inserts and deletes on small workbooks and checks that what is tied to a
 * line moves with it: cells, references on the same and on another sheet, names, merged areas,
 * widths and heights. The edit calls take a zero-based line and a count, while addresses are
 * one-based text, so DeleteRows(4, 2) takes rows 5 and 6. Undo takes back the latest filed step,
 * so the order of edits inside a test decides what an undo must restore. Where checkIndexes() or
 * check() is called, an empty string is the passing answer.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

// Dereferences the parse result unchecked, so the text must be a valid single-cell address.
Addr A(std::string_view s) { return *ParseAddr(s); }

class StructureTest : public ::testing::Test {
 public:
  // Members are initialized in this order, and s and other are raw pointers taken from wb, so wb
  // must stay declared first. gtest builds a new fixture for each test, so cells and undo history
  // do not carry over.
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
  // A range end inside the deleted rows moves to the nearest surviving line of the range: A5:A10
  // starts at old row 7, now 5, and ends at 10 - 2 = 8, while A3:A5 falls back to row 4. With no
  // survivor it is #REF!. On insert, A1048575 would need row 1048577, past the last row 1048576,
  // so a single cell is lost, but a range end is held at the last row.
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
    auto fresh = NewBook();
    Sheet* s1 = fresh->Sheet(0);
    Sheet* s2 = *fresh->AddSheet("Other", 1);
    // Z1 is in row 1, above the edited lines, so the formula stays put and just its reference
    // changes. Its column also keeps it out of the A ranges it sums.
    ASSERT_TRUE(s1->Set(A("Z1"), "=SUM(" + c.ref + ")"));
    ASSERT_TRUE(s2->Set(A("A1"), "=SUM(Sheet1!" + c.ref + ")"));
    if (c.insert) {
      ASSERT_TRUE(s1->InsertRows(4, 2));
    } else {
      s1->DeleteRows(4, 2);
    }
    // A lost reference drops its sheet name too: the other sheet reads =SUM(#REF!), without
    // Sheet1! in front.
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
  // Old rows 7 to 10 now fill rows 5 to 8, so nothing may be left in row 9.
  EXPECT_EQ(input(s, "A9"), "<none>");
  EXPECT_EQ(s->Value(A("B1")).Num, 55 - 5 - 6);
  EXPECT_EQ(input(other, "A1"), "=Sheet1!A8");
  EXPECT_EQ(other->Value(A("A1")).Num, 10);
  EXPECT_EQ(wb->UndoLabel(), "delete 2 rows");

  // One undo must bring back the deleted cells and also the formulas rewritten on both sheets,
  // since the delete is a single step.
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
  ASSERT_TRUE(s->InsertCols(1, 2));
  // C is column index 2, at or after the insert point 1, so it moves by 2 to index 4, which is E.
  // A1 lies before that point and stays, but its reference follows.
  EXPECT_EQ(input(s, "E2"), "3");
  EXPECT_EQ(input(s, "C2"), "<none>");
  EXPECT_EQ(input(s, "A1"), "=E2*2");
  EXPECT_EQ(s->Value(A("A1")).Num, 6);
}

// Cells that ride along with their store blocks and cells that move one by one (formulas, notes, wrapped and
// bordered cells, formatted blanks) land on the same lines, and undo and redo bring each state back exactly.
TEST_F(StructureTest, MixedCellsSurviveShiftsAndTheirUndo) {
  struct Case {
    const char* name;
    bool rows;
    std::int64_t at, n;  // n < 0 deletes
  };
  const Case cases[] = {
      {"insert a row at the top", true, 0, 1},
      {"insert a block of rows", true, 1024, 1024},
      {"insert rows across a block edge", true, 1020, 9},
      {"delete rows", true, 2, -3},
      {"delete rows across a block edge", true, 1020, -8},
      {"insert columns", false, 1, 2},
      {"delete a column", false, 0, -1},
  };
  // Everything a cell shows: input, value, look and note, by address.
  auto snapshot = [](Sheet* sh) {
    std::map<std::string, std::string> out;
    sh->cells().all([&](Addr a, const Cell& c) {
      // Input must come first, because the comparison further down tells a formula by the first
      // character. The separators also keep the text of a blank cell from being empty, so reading
      // shown[0] is valid.
      out[a.String()] = c.Input + "|" + c.Value.String() + "|" + (c.Style.Bold ? "b" : "") +
                        (c.Style.Wrap == Wrap::Wrap ? "w" : "") + "|" + c.Note;
      return true;
    });
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto book = NewBook();
    Sheet* sh = book->Sheet(0);
    Sheet* reader = *book->AddSheet("Reader", 1);
    // Every seventh row gets a number, and i % 5 spreads them over columns A to E, so the shifts
    // cut through runs with gaps.
    for (std::int64_t i = 0; i < 3000; i += 7) {
      Addr a{i % 5, i};
      ASSERT_TRUE(sh->Set(a, std::to_string(i)));
    }
    ASSERT_TRUE(sh->Set(A("B1031"), "text"));
    // The sum sits in column F, outside the A to E block it reads, so it does not refer to itself.
    ASSERT_TRUE(sh->Set(A("F1"), "=SUM(A1:E3000)"));
    ASSERT_TRUE(sh->Set(A("F1030"), "=A1030+1"));
    ASSERT_TRUE(sh->SetNote(A("C1026"), "kept"));
    ASSERT_TRUE(sh->Set(A("D1025"), "wrapped"));
    // D1026 has no content, so this makes it a wrapped blank beside the wrapped text in D1025. E4
    // below likewise becomes a bold blank, as row index 3 is not a multiple of 7.
    sh->SetStyle(A("D1025"), A("D1026"), [](Style& st) { st.Wrap = Wrap::Wrap; });
    sh->SetStyle(A("E4"), A("E4"), [](Style& st) { st.Bold = true; });
    ASSERT_TRUE(reader->Set(A("A1"), "=Sheet1!A1030"));
    const auto before = snapshot(sh);
    const double sum = sh->Value(A("F1")).Num;

    if (c.n > 0) {
      ASSERT_TRUE(c.rows ? sh->InsertRows(c.at, c.n) : sh->InsertCols(c.at, c.n));
    } else if (c.rows) {
      sh->DeleteRows(c.at, -c.n);
    } else {
      sh->DeleteCols(c.at, -c.n);
    }
    EXPECT_EQ(book->checkIndexes(), "");
    EXPECT_EQ(sh->cells().check(), "");

    // Where each old cell must be now, built from the old snapshot.
    std::map<std::string, std::string> want;
    for (const auto& [text, shown] : before) {
      Addr a = *formula::ParseAddr(text);
      std::int64_t line = c.rows ? a.Row : a.Col;
      if (c.n < 0 && line >= c.at && line < c.at - c.n) continue;
      std::int64_t to = line < c.at ? line : line + c.n;
      Addr moved = c.rows ? Addr{a.Col, to} : Addr{to, a.Row};
      want[moved.String()] = shown;
    }
    auto after = snapshot(sh);
    // The equal count rules out extra cells, so checking the expected addresses below is enough.
    ASSERT_EQ(after.size(), want.size());
    for (const auto& [text, shown] : want) {
      // Formulas are rewritten and recalculated; the rest must be as it was.
      if (shown[0] == '=') continue;
      // For an address that is missing, operator[] yields an empty string, which cannot equal
      // shown.
      EXPECT_EQ(after[text], shown) << text;
    }
    // Gives the new place of an old address by the same rule as above. The answer has meaning just
    // for a line that survived, which is what kept tells.
    auto formulaAt = [&](std::string_view old) {
      Addr a = *formula::ParseAddr(old);
      std::int64_t line = c.rows ? a.Row : a.Col;
      std::int64_t to = line < c.at ? line : line + c.n;
      return c.rows ? Addr{a.Col, to} : Addr{to, a.Row};
    };
    auto kept = [&](std::string_view old) {
      Addr a = *formula::ParseAddr(old);
      std::int64_t line = c.rows ? a.Row : a.Col;
      return !(c.n < 0 && line >= c.at && line < c.at - c.n);
    };
    EXPECT_TRUE(sh->Cell(formulaAt("F1"))) << "the sum moved with its line";
    if (c.rows && kept("A1030")) {
      EXPECT_EQ(sh->Value(formulaAt("F1030")).Num, sh->Value(formulaAt("A1030")).Num + 1);
      EXPECT_EQ(reader->Value(A("A1")).Num, sh->Value(formulaAt("A1030")).Num);
    }
    if (c.rows && kept("D1025")) {
      std::vector<std::int64_t> wrapped;
      sh->WrappedIn(formulaAt("D1025").Row, wrapped);
      EXPECT_EQ(wrapped, (std::vector<std::int64_t>{3})) << "the row-shape index follows the wrapped cell";
      std::vector<std::int64_t> left;
      sh->shapersIn(1024, [&](std::int64_t col) { left.push_back(col); });
      bool stays = formulaAt("D1025").Row == 1024 || formulaAt("D1026").Row == 1024;
      EXPECT_EQ(left, stays ? std::vector<std::int64_t>{3} : std::vector<std::int64_t>{}) << "nothing stays behind";
    }

    ASSERT_TRUE(book->Undo());
    EXPECT_EQ(snapshot(sh), before);
    EXPECT_EQ(sh->Value(A("F1")).Num, sum);
    EXPECT_EQ(book->checkIndexes(), "");
    EXPECT_EQ(sh->cells().check(), "");
    // Redo is compared with the state taken right after the edit, so it must give the same result
    // as the first run, formulas included.
    ASSERT_TRUE(book->Redo());
    EXPECT_EQ(snapshot(sh), after);
    EXPECT_EQ(book->checkIndexes(), "");
  }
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
    // The previous round moved or deleted the x, so A1 is filled anew each time.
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

TEST_F(StructureTest, InsertRefusedWhenDataWouldBePushedOff) {
  const std::int64_t last = formula::MaxRows - 1;
  ASSERT_TRUE(s->SetNote({0, last}, "only a note"));  // a stored cell without content still counts
  std::int64_t state = wb->StateID();
  auto st = s->InsertRows(0, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "There's data at the edge of the sheet that would be pushed off");
  // An unchanged state id shows that the refused insert filed no step.
  EXPECT_EQ(wb->StateID(), state);
  EXPECT_EQ(s->Note({0, last}), "only a note");
  auto cols = s->InsertCols(5, 1);  // the last column is empty
  EXPECT_TRUE(cols);

  // Only the lines from at down are looked at when at lies inside the last n lines.
  auto fresh = NewBook();
  Sheet* f = fresh->Sheet(0);
  ASSERT_TRUE(f->Set({0, last - 1}, "7"));
  // Two new lines at last - 1 would push the 7 to last + 1, off the sheet.
  EXPECT_FALSE(f->InsertRows(last - 1, 2));
  ASSERT_TRUE(f->InsertRows(last, 5));  // the cell lies above at
  EXPECT_EQ(f->Value({0, last - 1}).Num, 7);
  // Here the 7 moves by one, from last - 1 to last, and still fits.
  ASSERT_TRUE(f->InsertRows(last - 2, 1));
  EXPECT_EQ(f->Value({0, last}).Num, 7);
}

TEST_F(StructureTest, WidthsHeightsAndNamesFollow) {
  s->SetColWidth(2, 20);                     // C
  s->SetColWidth(3, 30);                     // D
  s->SetColWidth(formula::MaxCols - 1, 15);  // XFD
  // Unlike data, a width on the last column does not block the insert: it drops off, and the new
  // column C starts at the default 10.
  ASSERT_TRUE(s->InsertCols(2, 1));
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
  // Row index 9 lies below the two deleted rows, so its height moves to index 7.
  EXPECT_EQ(s->RowHeight(7), 3);
  EXPECT_FALSE(s->RowHeight(9));
  EXPECT_EQ(s->LookupName("Tail")->Range, (Rect{A("A8"), A("A8")}));
  // A name whose whole area is deleted can still be looked up; it is marked Lost, and undo clears
  // the mark.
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
  s->DeleteRows(6, 2);
  EXPECT_TRUE(s->Merges().empty());
  // This takes back just the delete, so the area returns to A7:B8, where the insert had put it,
  // not to A5:B6.
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s->Merges(), (std::vector<Rect>{{A("A7"), A("B8")}}));
}

TEST_F(StructureTest, StepMarksTheShiftedSheet) {
  ASSERT_TRUE(s->Set(A("A1"), "1"));
  bool seen = false;
  wb->change(s, "outer", Rect{}, [&] {
    ASSERT_TRUE(s->InsertRows(0, 1));
    // The step is looked at inside the body because it is open just while change runs it. A failed
    // ASSERT_TRUE here leaves the lambda alone, but seen then stays false and the check after it
    // fails.
    const Step* st = wb->hist().open.get();
    seen = st && st->shifts && st->shifts->at(s);
  });
  EXPECT_TRUE(seen);
  EXPECT_EQ(input(s, "A2"), "1");
}

}  // namespace
}  // namespace qel::sheet
