// Undo and redo as the screen follows them, fills, inserts and deletes of lines, and the question before an edit
// too large to undo.

#include "ui/edit/editcmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Sets up small workbooks, acts on them through keys and commands as a user would, and checks the
// note, the sheet on screen and the cells. The undo question is the exception: askUndoCost is
// called directly with a limit at or just below the real cost, so no gigabyte of undo is needed to
// open it. Sizes in words are checked first, with full columns and full rows named as such and not
// by their cells.
TEST(EditWords, CountCellsAndByteSize) {
  struct tc {
    Rect r;
    std::string want;
  } cases[] = {
      {{{0, 0}, {0, 0}}, "1 cell"},
      {{{0, 0}, {2, 1}}, "6 cells"},
      {{{2, 0}, {2, formula::MaxRows - 1}}, "1 column"},
      {{{2, 0}, {4, formula::MaxRows - 1}}, "3 columns"},
      {{{0, 2}, {formula::MaxCols - 1, 6}}, "5 rows"},
      {{{0, 2}, {formula::MaxCols - 1, 2}}, "1 row"},
      {{{0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}}, "the whole sheet"},
  };
  for (const tc& c : cases) EXPECT_EQ(countCells(c.r), c.want) << c.r.String();
  // Half of 3 GiB is 1.5. The next case is 1,000/1,024, about 0.98, which rounds to 1.0, and in
  // the last the five odd bytes are dropped.
  EXPECT_EQ(byteSize(std::int64_t(3) << 29), "1.5 GB");
  EXPECT_EQ(byteSize(std::int64_t(1000) << 20), "1.0 GB");
  EXPECT_EQ(byteSize((std::int64_t(999) << 20) + 5), "999 MB");
}

TEST(Undo, FollowsTheStepToItsSheet) {
  fixture f(0, 0, 2);
  sheet::Sheet* second = f.wb->Sheet(1);
  f.m->showSheet(second);
  f.m->cur = {1, 2};
  f.type("42");
  f.keys({"enter"});
  // The edit was made on the second sheet; leaving it makes the undo bring that sheet back, with
  // the cursor on B3.
  f.m->showSheet(f.wb->Sheet(0));
  f.keys({"ctrl+z"});
  EXPECT_EQ(f.m->sheet, second);
  EXPECT_EQ(f.m->cur, (Addr{1, 2}));
  EXPECT_EQ(f.m->note, "Undid: edit B3");
  EXPECT_FALSE(second->Filled({1, 2}));
  f.keys({"ctrl+y"});
  EXPECT_EQ(f.m->note, "Redid: edit B3");
  EXPECT_TRUE(second->Filled({1, 2}));
  // The first key takes the edit back, the second finds the history empty. The redo pair below
  // works the same way through the other key.
  f.keys({"ctrl+z", "ctrl+z"});
  EXPECT_EQ(f.m->note, "Nothing to undo");
  f.keys({"ctrl+shift+z", "ctrl+shift+z"});
  EXPECT_EQ(f.m->note, "Nothing to redo");
}

// An edit too large for the undo budget beside the steps before it drops them: the screen says so once, and the
// workbook stays changed after the edit is undone, so quitting still asks.
TEST(Undo, PastATrimmedHistoryTheWorkbookStaysChanged) {
  fixture f(0, 0, 1);
  sheet::Sheet* s = f.m->sheet;
  // Formulas of long text cost an undo step 17 bytes a character: 1,700 of 10,000 characters pass the budget.
  f.wb->WithoutUndo([&] {
    // The formula is 10,000 characters long: =" and the closing quote make three, the number four
    // and the x's 9,993. At 17 bytes each, 1,700 of them cost 289,000,000 bytes.
    for (std::int64_t r = 0; r < 1700; ++r)
      ASSERT_TRUE(s->Set({0, r}, "=\"" + std::to_string(1000 + r) + std::string(9993, 'x') + "\""));
  });
  f.m->saved = f.wb->StateID();  // as the workbook was opened
  f.m->changed = false;
  // A small step in G2 comes first, so that the large delete has something to push out of the
  // history.
  f.m->cur = {6, 1};
  f.type("precious");
  f.keys({"enter"});
  f.m->gotoText("A1:A1700");
  f.keys({"delete"});
  ASSERT_FALSE(s->Filled({0, 0}));
  EXPECT_EQ(f.m->note, "Earlier steps can no longer be undone");
  f.keys({"ctrl+z"});
  EXPECT_TRUE(f.m->note.starts_with("Undid: ")) << f.m->note;
  EXPECT_EQ(s->ShownText({6, 1}), "precious");
  EXPECT_TRUE(f.m->changed);
  // The delete was undone, but the step for G2 had been dropped. "precious" therefore stays, and
  // the workbook still differs from the saved state.
  f.keys({"ctrl+z"});
  EXPECT_EQ(f.m->note, "Nothing to undo");
  EXPECT_TRUE(f.m->changed) << "G2 is not saved";
  EXPECT_FALSE(quits(f.keys({"ctrl+q"})));
  EXPECT_EQ(f.m->mode_, ModeMenu) << "quitting asks about the unsaved changes";
  f.keys({"esc"});
  f.type("1");
  f.keys({"enter"});
  EXPECT_EQ(f.m->note.find("earlier steps"), std::string::npos) << "said once: " << f.m->note;
}

TEST(Undo, MovesOffASheetItTakesAway) {
  fixture f(0, 0, 1);
  // Added through the workbook, with the new sheet then shown, so that undoing removes the very
  // sheet the model points to.
  auto added = f.wb->AddSheet("Extra", 1);
  ASSERT_TRUE(added);
  f.m->showSheet(*added);
  f.m->cur = {3, 3};
  f.keys({"ctrl+z"});
  ASSERT_EQ(f.wb->Len(), 1);
  EXPECT_EQ(f.m->sheet, f.wb->Sheet(0)) << "the sheet on screen is one the workbook still has";
  EXPECT_EQ(f.m->note, "Undid: insert sheet Extra");
}

TEST(Fill, DownContinuesASeriesAndCopiesOtherwise) {
  fixture f(0, 0, 1);
  sheet::Sheet* s = f.m->sheet;
  ASSERT_TRUE(s->Set({0, 0}, "1"));
  ASSERT_TRUE(s->Set({0, 1}, "2"));
  ASSERT_TRUE(s->Set({1, 0}, "=A1*10"));
  f.m->gotoText("A1:A4");
  f.keys({"ctrl+d"});
  // 1 and 2 in the top cells are continued as a series, so A4 becomes 4.
  EXPECT_EQ(s->ShownText({0, 3}), "4");
  f.m->gotoText("B1:B4");
  f.keys({"ctrl+d"});
  // The formula is copied with its reference moved: A1 in row 1 becomes A4 in row 4.
  EXPECT_EQ(s->Cell({1, 3})->Input, "=A4*10");
  f.m->gotoText("A1:C1");
  f.keys({"ctrl+r"});
  // Only the left column is the source, so C1 gets A1's 1 and not B1's formula.
  EXPECT_EQ(s->Cell({2, 0})->Input, "1");
}

TEST(InsertDelete, LinesOfTheSelection) {
  fixture f(0, 0, 1);
  sheet::Sheet* s = f.m->sheet;
  ASSERT_TRUE(s->Set({1, 0}, "b"));
  // Whole columns are selected, so the key inserts columns and "b" moves from B1 to D1. The block
  // B2:C3 below is not, so there the same key inserts two rows, and A2 moves to A4.
  f.m->gotoText("B:C");
  f.keys({"ctrl+alt+="});
  EXPECT_EQ(s->ShownText({3, 0}), "b") << "two columns before B";
  f.m->gotoText("B2:C3");
  ASSERT_TRUE(s->Set({0, 1}, "r2"));
  f.keys({"ctrl+alt+="});
  EXPECT_EQ(s->ShownText({0, 3}), "r2") << "two rows above row 2";
  f.keys({"ctrl+alt+-"});
  EXPECT_EQ(s->ShownText({0, 1}), "r2");

  // The last row, then the last column: there is no place after either, so the command ends in
  // ERROR mode.
  f.m->gotoText({"A1048576"});
  f.m->runCommand("insert.row_below");
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "There's data at the edge of the sheet that would be pushed off");
  f.keys({"esc"});
  f.m->gotoText({"XFD1"});
  f.m->runCommand("insert.col_right");
  EXPECT_EQ(f.m->errMsg, "There's data at the edge of the sheet that would be pushed off");
}

TEST(UndoCost, AsksBeforeAnEditTooLargeToUndo) {
  fixture f(50, 3, 1);
  sheet::Sheet* s = f.m->sheet;
  Rect r{{0, 0}, {2, 49}};
  // Gives the history one step, which the agreed run must forget for the final undo to find
  // nothing.
  f.type("1");
  f.keys({"enter"});
  std::int64_t cost = s->UndoCost(r);
  ASSERT_GT(cost, 0);
  auto clearAll = [](Model& m) -> tui::Cmd {
    m.sheet->EraseRange(m.selection());
    return {};
  };
  // clearAll erases the selection, not r, so the two must be the same cells.
  f.m->selectRect(r.From, r.To);
  EXPECT_FALSE(askUndoCost(*f.m, r, clearAll, cost)) << "at the limit no question";
  // One byte under the cost is enough to ask; a cost equal to the limit is not.
  ASSERT_TRUE(askUndoCost(*f.m, r, clearAll, cost - 1));
  EXPECT_EQ(f.m->mode_, ModeMenu);
  f.keys({"esc"});
  EXPECT_TRUE(s->Filled({0, 0})) << "Cancel leaves the sheet";
  ASSERT_TRUE(askUndoCost(*f.m, r, clearAll, cost - 1));
  f.keys({"enter"});
  EXPECT_FALSE(s->Filled({0, 0}));
  // The permission ended with the run, so the next large edit would ask again.
  EXPECT_FALSE(f.m->undoOK);
  f.keys({"ctrl+z"});
  EXPECT_EQ(f.m->note, "Nothing to undo") << "the history was forgotten";
}

}  // namespace
}  // namespace qel::ui
