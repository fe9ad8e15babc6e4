// Freezing rows and columns: the refusal through merged cells, the counts the commands take, the notes, one undo
// step, and a freeze read from a workbook file staying on screen while the rest scrolls.

#include "ui/sheets/freezecmds.h"

#include <sstream>

#include <gtest/gtest.h>

#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Runs the freeze commands by their ids on small sheets and checks the notes, the errors and the
// counts the sheet keeps. The "current" commands freeze one line more than the active cell's
// zero-based index, so the tests place the cursor to choose the count. The last test goes through
// a workbook file and the drawn screen instead of a command.
bool available(Model& m, std::string_view id) { return pkg().find(id)->available(m); }

TEST(Freeze, MergedCellsAcrossTheLineRefuseIt) {
  struct row {
    std::int64_t activeRow;  // view.freeze_rows_cur freezes down to it
    std::string want;
  };
  // The merge covers zero-based rows 2 to 5, and active row r freezes r + 1 rows. Counts 3 to 5
  // put the line inside it; 2 and 6 run along its upper and lower edge and cut nothing.
  const row rows[] = {
      {1, "Froze 2 rows"},
      {2, "ERROR Can't freeze through the merged cells B3:C6; unmerge them first"},
      {3, "ERROR Can't freeze through the merged cells B3:C6; unmerge them first"},
      {4, "ERROR Can't freeze through the merged cells B3:C6; unmerge them first"},
      {5, "Froze 6 rows"},
      {0, "Froze 1 row"},
  };
  for (const row& r : rows) {
    fixture f(10, 4, 1);
    f.wb->Sheet(0)->LoadMerge({1, 2}, {2, 5});
    f.m->cur = {0, r.activeRow};
    f.m->runCommand("view.freeze_rows_cur");
    std::string got = f.m->mode_ == ModeError ? "ERROR " + f.m->errMsg : f.m->note;
    EXPECT_EQ(got, r.want) << "active row " << r.activeRow + 1;
    if (f.m->mode_ == ModeError) {
      EXPECT_EQ(f.m->sheet->Frozen().first, 0);
    }
  }
  fixture f(10, 4, 1);
  f.wb->Sheet(0)->LoadMerge({1, 2}, {2, 5});
  // Column B active means two columns, and the line between B and C cuts the merge.
  f.m->cur = {1, 0};
  f.m->runCommand("view.freeze_cols_cur");
  EXPECT_EQ(f.m->errMsg, "Can't freeze through the merged cells B3:C6; unmerge them first");
  f.keys({"x"});
  f.m->runCommand("view.freeze_cols0");
  EXPECT_EQ(f.m->note, "Unfroze columns") << "unfreezing never fails";
}

TEST(Freeze, CurrentLineCommandsStopAtFifty) {
  fixture f(0, 0, 1);
  // Zero-based row 50 asks for 51 rows, one more than may be frozen.
  f.m->cur = {0, 50};
  EXPECT_FALSE(available(*f.m, "view.freeze_rows_cur")) << "row 51";
  // This command's count is fixed at 1, so the cursor's place doesn't matter to it.
  EXPECT_TRUE(available(*f.m, "view.freeze_rows1"));
  // Index 49 asks for exactly 50 in both directions, and the limit itself is still allowed.
  f.m->cur = {49, 49};
  EXPECT_TRUE(available(*f.m, "view.freeze_rows_cur"));
  EXPECT_TRUE(available(*f.m, "view.freeze_cols_cur")) << "column AX";
  f.m->cur = {50, 0};
  EXPECT_FALSE(available(*f.m, "view.freeze_cols_cur"));
}

TEST(Freeze, MoreThanFitKeepsTheCountAndSaysHowManyShow) {
  fixture f(100, 3, 1);
  f.m->cur = {0, 29};
  f.m->runCommand("view.freeze_rows_cur");
  // The sheet keeps the full count asked for; only the model's frozen() is cut down to what the
  // window holds.
  EXPECT_EQ(f.m->sheet->Frozen().first, 30);
  EXPECT_EQ(f.m->note, "Froze 30 rows (" + std::to_string(f.m->frozen().first) + " fit in this window)");
  // Makes sure the window really is too small, since the note mentions the fit only when fewer
  // rows show than were frozen.
  EXPECT_LT(f.m->frozen().first, 30);
  f.m->runCommand("view.freeze_rows0");
  EXPECT_EQ(f.m->note, "Unfroze rows");
  f.m->runCommand("view.freeze_cols2");
  EXPECT_EQ(f.m->note, "Froze 2 columns");
}

TEST(Freeze, RunningTwiceIsOneUndoStep) {
  fixture f(5, 2, 1);
  f.m->runCommand("view.freeze_rows1");
  f.m->runCommand("view.freeze_rows1");
  EXPECT_EQ(f.m->note, "Froze 1 row");
  EXPECT_TRUE(f.m->changed);
  ASSERT_TRUE(f.m->sheet->Undo());
  EXPECT_EQ(f.m->sheet->Frozen().first, 0);
  // One undo empties the history, so the second run, which sets the count already in place, added
  // no step.
  EXPECT_FALSE(f.m->sheet->CanUndo());
}

// A workbook saved with its first row frozen opens with that row on screen however far the rest scrolls.
TEST(Freeze, AFrozenRowReadFromTheFileStaysOnScreen) {
  std::string cells;
  // Every entry starts with a comma because the text is spliced in after A1 in the JSON below.
  for (int r = 2; r <= 80; ++r) cells += ", \"A" + std::to_string(r) + "\": \"" + std::to_string(r) + "\"";
  std::istringstream in(R"({"version": 6, "sheets": [{"name": "Sheet1", "freeze": {"rows": 1},
    "cells": {"A1": "Head")" + cells + "}}]}");
  auto s = sheet::Read(in);
  ASSERT_TRUE(s) << s.error().Message();
  auto m = Model::New(s->get(), "f.qel");
  m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
  // A window of 12 lines against 80 filled rows leaves plenty to scroll through.
  m->Update(tui::Msg(tui::WindowSizeMsg{40, 12}));
  for (int i = 0; i < 3; ++i) m->Update(tui::Msg(keyPress("pgdown")));
  std::string screen = plainLines(m->View().Content, 4, 7, true);
  EXPECT_EQ(screen.substr(0, screen.find('\n')), "    1  Head") << screen;
  // Without this the check on the first line would prove little: "Head" is there too when nothing
  // has scrolled.
  EXPECT_GT(m->top, 10);
  EXPECT_EQ(m->bands().front().row, 0);
}

}  // namespace
}  // namespace qel::ui
