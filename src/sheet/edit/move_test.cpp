/*
 * Checks that moving a block, within a sheet or to another one, carries along its cells, merged
 * areas and names and rewrites the formulas that read them. The tests compare the formula text
 * after the move, and in places the computed value, then undo to see that one step restores both
 * sheets. Moves that would pass the edge of the grid must be refused before a step is opened.
 */
#include <gtest/gtest.h>

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *ParseAddr(s); }

// GoogleTest builds a new fixture for each test, so each one starts with its own book and history.
class MoveTest : public ::testing::Test {
 public:
  std::shared_ptr<Workbook> wb = NewBook();
  // Must stay declared after wb, since members are initialised in order of declaration.
  Sheet* s = wb->Sheet(0);

  std::string input(Sheet* on, std::string_view a) {
    auto c = on->Cell(A(a));
    return c ? c->Input : "<none>";
  }
  void set(Sheet* on, std::string_view a, std::string_view text) { ASSERT_TRUE(on->Set(A(a), text)); }
};

TEST_F(MoveTest, WithinASheetReferencesFollowTheBlock) {
  struct Case {
    std::string from, to, at;
    std::string formula, want;  // a formula in F9, outside both blocks
  };
  // In the overlapping case A3 lies both in the block and in its destination A2:A4. The block is
  // asked first, so the reference follows to A4 instead of turning into an error. A single
  // reference to an overwritten cell becomes #REF!, but a range over it keeps its address.
  const Case cases[] = {
      {"A1", "A3", "C1", "=SUM(A1:A3)", "=SUM(C1:C3)"},
      {"A1", "A3", "C1", "=A2", "=C2"},
      {"A1", "A3", "A2", "=A1+A3", "=A2+A4"},            // overlapping blocks
      {"A1", "A3", "C1", "=SUM(A2:A9)", "=SUM(A2:A9)"},  // only partly inside: stays
      {"A1", "A3", "D1", "=D1", "=#REF!"},               // lands on D1
      {"A1", "A3", "D1", "=SUM(D1:D9)", "=SUM(D1:D9)"},
      {"A1", "A3", "C1", "=$A$2", "=$C$2"},
  };
  // Each case gets a new book, because a move changes the cells that the next case would start
  // from.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula + " " + c.at);
    auto fresh = NewBook();
    Sheet* sh = fresh->Sheet(0);
    for (auto [a, v] : {std::pair{"A1", "1"}, {"A2", "2"}, {"A3", "3"}, {"D1", "4"}}) ASSERT_TRUE(sh->Set(A(a), v));
    ASSERT_TRUE(sh->Set(A("F9"), c.formula));
    auto dest = sh->Move(A(c.from), A(c.to), A(c.at));
    ASSERT_TRUE(dest);
    EXPECT_EQ(sh->Cell(A("F9"))->Input, c.want);
    EXPECT_EQ(fresh->checkIndexes(), "");
  }
}

TEST_F(MoveTest, BlockCellsAndUndo) {
  set(s, "A1", "5");
  set(s, "A2", "=A1*2");
  set(s, "A3", "x");
  auto dest = s->Move(A("A1"), A("A3"), A("A2"));
  ASSERT_TRUE(dest);
  EXPECT_EQ(dest->String(), "A2:A4");
  EXPECT_EQ(wb->UndoLabel(), "move A1:A3 to A2:A4");
  EXPECT_EQ(input(s, "A1"), "<none>");
  // The formula moved from A2 to A3, and the cell it reads moved from A1 to A2, so it still gives
  // 5 * 2.
  EXPECT_EQ(input(s, "A3"), "=A2*2");
  EXPECT_EQ(s->Value(A("A3")).Num, 10);
  EXPECT_EQ(input(s, "A4"), "x");
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(input(s, "A1"), "5");
  EXPECT_EQ(input(s, "A2"), "=A1*2");
  EXPECT_EQ(input(s, "A4"), "<none>");
  EXPECT_EQ(wb->checkIndexes(), "");

  set(s, "C1", "=A1*2");  // moving A1:A3 to C1: the formula inside the block moves along
  ASSERT_TRUE(s->Move(A("A1"), A("A3"), A("C1")));
  // The formula just typed in C1 is overwritten by the 5 from A1. The one from A2 lands here and
  // reads C1.
  EXPECT_EQ(input(s, "C2"), "=C1*2");
}

TEST_F(MoveTest, ToAnotherSheet) {
  Sheet* s2 = *wb->AddSheet("Sheet2", 1);
  Sheet* s3 = *wb->AddSheet("Sheet3", 2);
  set(s, "A1", "4");
  set(s, "B2", "=A1");
  set(s, "C3", "=B2");
  set(s3, "A1", "=Sheet1!B2");
  set(s2, "A1", "=Sheet1!B2");
  set(s2, "B2", "old");
  set(s3, "A2", "=Sheet2!B2");
  // Source and destination have the same address, so only the sheet part of the references can
  // change.
  auto dest = s->MoveTo(s2, A("B2"), A("B2"), A("B2"));
  ASSERT_TRUE(dest);
  EXPECT_EQ(wb->UndoLabel(), "move B2 to Sheet2!B2");
  EXPECT_EQ(input(s, "B2"), "<none>");
  // A1 stayed behind, so the moved formula now has to name its sheet.
  EXPECT_EQ(input(s2, "B2"), "=Sheet1!A1");
  EXPECT_EQ(s2->Value(A("B2")).Num, 4);
  EXPECT_EQ(input(s, "C3"), "=Sheet2!B2");
  EXPECT_EQ(input(s3, "A1"), "=Sheet2!B2");
  // The reader and the moved cell are now on the same sheet, so the sheet part is dropped.
  EXPECT_EQ(input(s2, "A1"), "=B2");
  EXPECT_EQ(input(s3, "A2"), "=#REF!");  // the cell the block landed on
  EXPECT_EQ(s->Value(A("C3")).Num, 4);
  EXPECT_EQ(wb->checkIndexes(), "");

  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(input(s, "B2"), "=A1");
  EXPECT_EQ(input(s2, "B2"), "old");
  EXPECT_EQ(input(s, "C3"), "=B2");
  EXPECT_EQ(input(s3, "A2"), "=Sheet2!B2");
  EXPECT_EQ(wb->checkIndexes(), "");
}

TEST_F(MoveTest, LabelQuotesTheTargetSheet) {
  Sheet* data = *wb->AddSheet("My data", 1);
  set(s, "A1", "1");
  ASSERT_TRUE(s->MoveTo(data, A("A1"), A("B2"), A("C3")));
  // The label gives the whole 2 by 2 destination although only A1 held a value.
  EXPECT_EQ(wb->UndoLabel(), "move A1:B2 to 'My data'!C3:D4");
  EXPECT_EQ(input(data, "C3"), "1");
}

TEST_F(MoveTest, MergedAreasGoWithTheBlock) {
  Sheet* s2 = *wb->AddSheet("Sheet2", 1);
  ASSERT_TRUE(s->Merge(A("A1"), A("B1"), 0));
  ASSERT_TRUE(s->Move(A("A1"), A("B2"), A("D4")));
  EXPECT_EQ(s->Merges(), (std::vector<Rect>{{A("D4"), A("E4")}}));
  ASSERT_TRUE(s->MoveTo(s2, A("D4"), A("E5"), A("A1")));
  EXPECT_TRUE(s->Merges().empty());
  EXPECT_EQ(s2->Merges(), (std::vector<Rect>{{A("A1"), A("B1")}}));
  // Undoes only the move between sheets, so the area returns to D4:E4 and not to A1:B1.
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s->Merges(), (std::vector<Rect>{{A("D4"), A("E4")}}));
  EXPECT_TRUE(s2->Merges().empty());
}

TEST_F(MoveTest, NamesInsideTheBlockFollow) {
  Sheet* s2 = *wb->AddSheet("Sheet2", 1);
  set(s, "A1", "1");
  ASSERT_TRUE(s->DefineName("Inside", A("A1"), A("A2")));
  // Reaches past the end of the block at A3. A name follows only when both its corners are inside,
  // so this one stays.
  ASSERT_TRUE(s->DefineName("Across", A("A2"), A("A5")));
  ASSERT_TRUE(s->Move(A("A1"), A("A3"), A("C1")));
  EXPECT_EQ(s->LookupName("Inside")->Range, (Rect{A("C1"), A("C2")}));
  EXPECT_EQ(s->LookupName("Across")->Range, (Rect{A("A2"), A("A5")}));
  ASSERT_TRUE(s->MoveTo(s2, A("C1"), A("C3"), A("E5")));
  EXPECT_EQ(s->LookupName("Inside")->Sheet, s2);
  // The second move shifts by two columns and four rows, taking C1:C2 to E5:E6.
  EXPECT_EQ(s->LookupName("Inside")->Range, (Rect{A("E5"), A("E6")}));
  EXPECT_EQ(s->LookupName("Across")->Sheet, s);
}

TEST_F(MoveTest, PastTheEdgeIsRefused) {
  set(s, "A1", "1");
  std::int64_t state = wb->StateID();
  // The addresses count from zero, so these are the last row and the last column. A block of two
  // rows and two columns passes the edge from either.
  for (Addr at : {Addr{0, formula::MaxRows - 1}, Addr{formula::MaxCols - 1, 0}}) {
    auto r = s->Move(A("A1"), A("B2"), at);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "The paste doesn't fit: it would go past the edge of the sheet");
  }
  // The sheet is added while the arguments are evaluated, so it counts as a change even though the
  // move is refused.
  EXPECT_FALSE(s->MoveTo(*wb->AddSheet("Other", 1), A("A1"), A("A2"), Addr{0, formula::MaxRows - 1}));
  EXPECT_EQ(input(s, "A1"), "1");
  EXPECT_EQ(wb->StateID(), state + 1);  // only the added sheet
}

}  // namespace
}  // namespace qel::sheet
