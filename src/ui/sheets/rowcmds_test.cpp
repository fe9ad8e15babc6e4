// Whole rows copied, cut, pasted and opened, and row heights set in the prompt or fitted again.

#include "ui/sheets/rowcmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Runs the row commands on a sheet of eight items and checks the first column's texts, the notes
// and the undo history. The fixture starts with an empty history, so a failing CanUndo after one
// Undo shows that a whole action was a single step. Cursor and selection are set directly on the
// model, then the command runs by its id or its function is called.
constexpr std::int64_t lastRow = formula::MaxRows - 1;

struct rowsFixture : fixture {
  rowsFixture() : fixture(8, 2, 1) { s().ClearHistory(); }
  sheet::Sheet& s() { return *wb->Sheet(0); }
  // The first n shown texts of column A joined by commas, so one comparison shows the order of the
  // rows.
  std::string colA(std::int64_t n) {
    std::string out;
    for (std::int64_t r = 0; r < n; ++r) out += (r ? "," : "") + s().ShownText({0, r});
    return out;
  }
  bool available(std::string_view id) { return pkg().find(id)->available(*m); }
  // Spans every column, as fitRows widens its reach only for a selection of whole rows.
  void selectRows(std::int64_t a, std::int64_t b) { m->selectRect({0, a}, {formula::MaxCols - 1, b}); }
};

TEST(RowCommands, CutThenPasteMovesRowsWithTheirFormulas) {
  rowsFixture f;
  // Refers to its own row, so its text must be the same again once the row is back in its old
  // place.
  ASSERT_TRUE(f.s().Set({2, 2}, "=B3*2"));
  // Nothing has been copied yet, and an empty register never counts as copied.
  EXPECT_FALSE(f.available("row.paste_below"));
  f.selectRows(2, 4);
  f.m->runCommand("row.cut");
  EXPECT_EQ(f.m->note, "Deleted 3 rows; p pastes them back");
  EXPECT_EQ(f.colA(5), "Item 1,Item 2,Item 6,Item 7,Item 8");
  ASSERT_TRUE(f.available("row.paste_below"));
  // Below row index 1 means insertion at index 2, just where the cut rows began.
  f.m->cur = {1, 1};
  f.m->runCommand("row.paste_below");
  EXPECT_EQ(f.m->note, "Pasted 3 rows");
  EXPECT_EQ(f.colA(8), "Item 1,Item 2,Item 3,Item 4,Item 5,Item 6,Item 7,Item 8");
  EXPECT_EQ(f.m->cur, (Addr{1, 2})) << "the cursor goes to the first pasted row";
  EXPECT_EQ(f.s().Cell({2, 2})->Input, "=B3*2");
  EXPECT_EQ(f.s().Value({2, 2}).Num, f.s().Value({1, 2}).Num * 2);
  ASSERT_TRUE(f.s().Undo());
  EXPECT_EQ(f.colA(5), "Item 1,Item 2,Item 6,Item 7,Item 8") << "the insert and the paste are one step";
}

TEST(RowCommands, YankPasteAboveAndTheSheetsEdge) {
  rowsFixture f;
  f.m->cur = {0, 3};
  f.m->runCommand("row.yank");
  EXPECT_EQ(f.m->note, "Copied 1 row");
  f.m->cur = {0, 0};
  f.m->runCommand("row.paste_above");
  EXPECT_EQ(f.colA(3), "Item 4,Item 1,Item 2");

  // From the last row, both "below" commands ask for a row past the end and are refused.
  f.m->cur = {0, lastRow};
  f.m->runCommand("row.paste_below");
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "There's data at the edge of the sheet that would be pushed off");
  f.keys({"x"});
  f.m->runCommand("row.open_below");
  EXPECT_EQ(f.m->errMsg, "There's data at the edge of the sheet that would be pushed off");
}

TEST(RowCommands, ACountPastesTheRowsThatManyTimes) {
  rowsFixture f;
  f.m->cur = {0, 1};
  f.m->runCommand("row.yank");
  // One copied row three times over fills indices 2 to 4 under the original Item 2.
  pasteRows(*f.m, 2, 3);
  EXPECT_EQ(f.m->note, "Pasted 3 rows");
  EXPECT_EQ(f.colA(6), "Item 1,Item 2,Item 2,Item 2,Item 2,Item 3");
  EXPECT_EQ(f.s().ShownText({1, 4}), f.s().ShownText({1, 1}));
  // Three rows from lastRow - 1 would end one past the last row.
  pasteRows(*f.m, lastRow - 1, 3);
  EXPECT_EQ(f.m->errMsg, "There's data at the edge of the sheet that would be pushed off");
}

TEST(RowCommands, OpenARowAndTypeIntoIt) {
  rowsFixture f;
  // In D7, below the insertion point: the new second row moves it to D8 and stretches its range by
  // one.
  ASSERT_TRUE(f.s().Set({3, 6}, "=SUM(B1:B6)"));
  f.m->cur = {0, 1};
  f.m->runCommand("row.open_above");
  EXPECT_EQ(f.m->mode_, ModeEnter);
  EXPECT_EQ(f.m->cur, (Addr{0, 1}));
  EXPECT_EQ(f.s().Cell({3, 7})->Input, "=SUM(B1:B7)") << "formulas below follow the inserted row";
  f.type("new");
  f.keys({"enter"});
  EXPECT_EQ(f.colA(3), "Item 1,new,Item 2");
}

TEST(RowHeights, PromptPreviewsAndEscRestoresEachRow) {
  rowsFixture f;
  // Of the three rows selected below, only this one has its own height, so the restore has to
  // treat them differently.
  f.s().SetRowHeight(1, 1, 3);
  f.s().ClearHistory();
  f.selectRows(1, 3);
  f.m->runCommand("row.height");
  ASSERT_EQ(f.m->mode_, ModePrompt);
  EXPECT_EQ(f.m->prompt->label, "Row height (1-50 lines):");
  EXPECT_EQ(f.m->indicator(), "HEIGHT");
  EXPECT_EQ(f.m->entry.line.Text(), "3") << "the lines the active cell's row takes now";
  f.keys({"right", "right"});
  EXPECT_EQ(f.s().RowHeight(1), 5);
  EXPECT_EQ(f.s().RowHeight(3), 5);
  f.keys({"esc"});
  EXPECT_EQ(f.s().RowHeight(1), 3);
  EXPECT_EQ(f.s().RowHeight(2), std::nullopt) << "a row without a height fits its contents again";
  EXPECT_EQ(f.s().RowHeight(3), std::nullopt);

  f.m->runCommand("row.height");
  // The arrow takes 3 down to 2, and the 7 typed after it is appended, making 27.
  f.keys({"left"});
  f.type("7");
  f.keys({"enter"});
  EXPECT_EQ(f.s().RowHeight(2), 27);
  ASSERT_TRUE(f.s().Undo());
  EXPECT_EQ(f.s().RowHeight(1), 3);
  EXPECT_EQ(f.s().RowHeight(2), std::nullopt);
  EXPECT_FALSE(f.s().CanUndo()) << "the prompt's steps join into one";

  f.m->runCommand("row.height");
  // Previews 4, then empties the line so that 51, one above the limit, is the whole answer.
  f.keys({"right", "backspace"});
  f.m->Update(tui::Msg(tui::PasteMsg{"51"}));
  f.keys({"enter"});
  EXPECT_EQ(f.m->errMsg, "Row height must be between 1 and 50 lines");
  // The saved 3 and not the previewed 4: a refused answer restores just as esc does.
  EXPECT_EQ(f.s().RowHeight(1), 3);
  EXPECT_EQ(f.s().RowHeight(2), std::nullopt);
}

TEST(RowHeights, FitReportsEvenWithoutHeightsAndTheEdgeFitsSelectedRows) {
  rowsFixture f;
  // None of these rows has its own height, yet the command still reports on them.
  f.selectRows(2, 6);
  f.m->runCommand("row.fit");
  EXPECT_EQ(f.m->note, "Rows 3:7 fit their contents");
  f.m->cur = f.m->ext = {0, 3};
  f.m->clearSelection();
  f.m->runCommand("row.fit");
  EXPECT_EQ(f.m->note, "Row 4 fits its contents");

  // Three rows inside the selection made next and one, index 7, just outside it.
  for (std::int64_t r : {2, 4, 6, 7}) f.s().SetRowHeight(r, r, 2);
  f.selectRows(2, 6);
  fitRows(*f.m, 4);
  for (std::int64_t r : {2, 4, 6}) EXPECT_EQ(f.s().RowHeight(r), std::nullopt) << r;
  EXPECT_EQ(f.s().RowHeight(7), 2) << "outside the selection";
  // Rows 3:7 are still selected, but this row isn't among them, so it is fitted alone.
  fitRows(*f.m, 7);
  EXPECT_EQ(f.m->note, "Row 8 fits its contents");
}

}  // namespace
}  // namespace qel::ui
