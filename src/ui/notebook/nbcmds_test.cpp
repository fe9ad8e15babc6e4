// The notebook tab as a user works it: `qel nu` on new and used workbooks, the commands that add, retype and
// delete cells with their undo steps, the refusal of grid commands on the tab, and the frame of the tab.

#include "ui/notebook/nbcmds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "notebook/book.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

using ::testing::HasSubstr;

// Drives a model with key names and typed text, then reads back the cells, the note, the selection
// and the undo state. The cells are read from the sheet and not from the view, so text still being
// typed in a cell does not show until it is stored. Tests that start from notebookFixture get five
// code cells and an empty history, so an undo label comes from the keys the test sends. The view's
// indexes count from 0, while notes and undo labels count cells from 1.
std::vector<std::string> sources(const sheet::Sheet& s) {
  std::vector<std::string> out;
  for (const auto& c : notebook::NotebookCells(s)) out.push_back(c.Source);
  return out;
}

// The history is cleared first so that CanUndo tells only of OpenNotebook. The workbook still has
// one sheet afterwards, and it does not count as changed for merely being opened as a notebook.
TEST(NotebookTab, QelNuOnANewWorkbook) {
  fixture f(0, 0, 1);
  f.wb->ClearHistory();
  OpenNotebook(*f.m);
  ASSERT_TRUE(notebook::IsNotebook(*f.m->sheet));
  EXPECT_EQ(f.m->sheet->Name(), "Notebook");
  EXPECT_EQ(f.wb->Len(), 1);
  EXPECT_EQ(sources(*f.m->sheet), std::vector<std::string>{""});
  EXPECT_FALSE(f.wb->CanUndo());
  EXPECT_FALSE(f.m->changed);
  drive(*f.m, startNotebook(*f.m));
  EXPECT_EQ(notebookIndicator(*f.m), "EDIT");
  f.type("ls");
  f.keys({"esc"});
  EXPECT_EQ(notebookIndicator(*f.m), "NOTEBOOK");
  EXPECT_EQ(sources(*f.m->sheet), std::vector<std::string>{"ls"});
  EXPECT_TRUE(f.m->changed);
}

TEST(NotebookTab, QelNuBesideData) {
  fixture f(3, 3, 1);
  OpenNotebook(*f.m);
  EXPECT_EQ(f.m->sheet->Name(), "Notebook");
  EXPECT_EQ(f.wb->Len(), 2);
  EXPECT_EQ(f.wb->Index(f.m->sheet), 1);

  // Here a plain sheet already holds the name Notebook, so the new notebook has to take a numbered
  // one.
  fixture g(3, 3, 1);
  (void)g.wb->AddSheet("Notebook", 1);
  g.m->showSheet(g.wb->Sheet(0));
  OpenNotebook(*g.m);
  EXPECT_EQ(g.m->sheet->Name(), "Notebook 2");
}

struct notebookFixture : fixture {
  notebookFixture() : fixture(0, 0, 1) {
    OpenNotebook(*m);
    std::vector<notebook::Cell> cells;
    for (const char* s : {"a", "b", "c", "d", "e"}) cells.push_back({0, notebook::Kind::Code, s});
    notebook::SetNotebookCells(*m->sheet, "cells", cells);
    // Clearing the history and taking the present state as the saved one makes the five cells the
    // starting point. Otherwise an undo in a test could reach back past them.
    wb->ClearHistory();
    m->saved = wb->StateID();
  }
  nbview::View& view() { return *notebookView(*m); }
};

TEST(NotebookTab, DeleteARangeAndUndoIt) {
  notebookFixture f;
  // Indexes 1 to 3 are b, c and d, told to the user as cells 2 to 4. Once they are gone the cursor
  // is at index 1, which is now e.
  f.view().SelectRange(1, 3);
  f.keys({"d", "d"});
  EXPECT_EQ(sources(*f.m->sheet), (std::vector<std::string>{"a", "e"}));
  EXPECT_EQ(f.m->note, "Deleted cells 2 to 4: z brings them back");
  EXPECT_EQ(f.view().Selected().first, 1);
  f.keys({"z"});
  EXPECT_EQ(sources(*f.m->sheet), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(NotebookTab, AddAndRetypeCells) {
  notebookFixture f;
  f.view().Select(4, false);
  f.keys({"b"});
  EXPECT_EQ(sources(*f.m->sheet).size(), 6u);
  EXPECT_EQ(f.view().Selected().first, 5);
  // Adding above puts the new cell at index 5 and pushes the one just added to 6, so the cursor's
  // index stays the same while the count goes to 7.
  f.keys({"a"});
  EXPECT_EQ(f.view().Selected().first, 5);
  EXPECT_EQ(sources(*f.m->sheet).size(), 7u);
  std::int64_t before = f.wb->StateID();
  f.keys({"y"});  // already code: no step
  EXPECT_EQ(f.wb->StateID(), before);
  f.keys({"m"});
  EXPECT_EQ(notebook::NotebookCells(*f.m->sheet)[5].Kind, notebook::Kind::Note);
  f.keys({"!"});
  EXPECT_EQ(notebookIndicator(*f.m), "EDIT");
}

TEST(NotebookTab, CopyPasteAndMove) {
  notebookFixture f;
  f.view().SelectRange(0, 1);
  f.keys({"c"});
  EXPECT_EQ(f.m->note, "Copied cells 1 to 2: v pastes below, V above");
  f.keys({"v"});
  EXPECT_EQ(f.wb->UndoLabel(), "paste 2 cells");
  // The pasted cells become the selection, so the second v pastes below index 3 and the third a, b
  // pair lands just before c.
  EXPECT_EQ(f.view().Range(), (std::pair<std::int64_t, std::int64_t>{2, 3}));
  f.keys({"v"});
  EXPECT_EQ(sources(*f.m->sheet), (std::vector<std::string>{"a", "b", "a", "b", "a", "b", "c", "d", "e"}));
  // A pasted cell must not share the ID of the cell it was copied from: nine cells need nine
  // different IDs.
  std::set<std::int64_t> ids;
  for (const auto& c : notebook::NotebookCells(*f.m->sheet)) ids.insert(c.ID);
  EXPECT_EQ(ids.size(), 9u);

  notebookFixture g;
  g.view().SelectRange(3, 2);  // cells 3 to 4, the cursor on 3
  // Cells c and d trade places with e, and the selection goes along: the range from 2 to 3 becomes
  // 3 to 4, and the cursor goes from 2 to 3.
  g.keys({"alt+down"});
  EXPECT_EQ(sources(*g.m->sheet), (std::vector<std::string>{"a", "b", "e", "c", "d"}));
  EXPECT_EQ(g.wb->UndoLabel(), "move cells 3 to 4");
  EXPECT_EQ(g.view().Range(), (std::pair<std::int64_t, std::int64_t>{3, 4}));
  EXPECT_EQ(g.view().Selected().first, 3);
  g.view().Select(0, false);
  EXPECT_FALSE(pkg().find("nb.move_up")->available(*g.m));
  g.keys({"x"});
  EXPECT_EQ(sources(*g.m->sheet), (std::vector<std::string>{"b", "e", "c", "d"}));
  g.keys({"V"});
  EXPECT_EQ(sources(*g.m->sheet), (std::vector<std::string>{"a", "b", "e", "c", "d"}));
}

TEST(NotebookTab, NameACell) {
  sheet::AttachRegions();
  notebook::AttachNotebooks();
  // Declared before the fixture, so it is destroyed after it: the model and workbook are gone
  // before the hooks are detached, in the reverse order of attaching. A destructor also covers the
  // early return of a failed ASSERT.
  struct detach {
    ~detach() {
      notebook::DetachNotebooks();
      sheet::DetachRegions();
    }
  } end;
  notebookFixture f;
  f.view().Select(1, false);
  f.keys({"n"});
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Name the cell:");
  f.m->entry.line.Clear();
  f.type("rows");
  f.keys({"enter"});
  // The name is kept in the cell's own text, as an assignment in front of the pipeline.
  EXPECT_EQ(sources(*f.m->sheet)[1], "rows = b");
  EXPECT_EQ(f.wb->UndoLabel(), "name cell 2");
  f.view().Select(2, false);
  f.keys({"n"});
  f.m->entry.line.Clear();
  f.type("rows");
  f.keys({"enter"});
  EXPECT_EQ(f.m->errMsg, "$rows is taken: another cell or region has that name");
  EXPECT_EQ(sources(*f.m->sheet)[2], "c");
}

TEST(NotebookTab, RightPressOpensTheNotebookMenu) {
  notebookFixture f;
  f.view().SelectRange(0, 1);
  tui::MouseClickMsg c;
  c.X = 20;
  c.Y = 3 + 4 * 3 + 1;  // the source of cell 4, outside the range
  c.Button = tui::MouseRight;
  f.m->Update(tui::Msg(c));
  // A right press outside the selection first moves the selection to the pressed cell, so the menu
  // acts on that one.
  EXPECT_EQ(f.view().Range(), (std::pair<std::int64_t, std::int64_t>{3, 3}));
  ASSERT_TRUE(f.m->overlay);
  EXPECT_THAT(tui::Visible(f.m->View().Content), HasSubstr("Add cell below"));
}

TEST(NotebookTab, CompletesTheNamesOfOtherCells) {
  notebookFixture f;
  f.view().Select(0, false);
  f.keys({"n"});
  f.m->entry.line.Clear();
  f.type("rows");
  f.keys({"enter"});
  f.view().Select(2, false);
  f.keys({"enter", "space"});
  f.type("$ro");
  drive(*f.m, f.keys({"tab"}));
  EXPECT_EQ(sources(*f.m->sheet)[2], "c");  // still being edited
  f.keys({"esc"});
  EXPECT_EQ(sources(*f.m->sheet)[2], "c $rows");
}

TEST(NotebookTab, GridCommandsAreRefused) {
  notebookFixture f;
  EXPECT_FALSE(pkg().find("edit.copy")->available(*f.m));
  EXPECT_TRUE(pkg().find("nb.insert_below")->available(*f.m));
  // Running the command by name in spite of its being unavailable must give the user a reason, not
  // silence.
  f.m->runCommand("edit.copy");
  EXPECT_EQ(f.m->note, "Copy works on a sheet's cells: this tab is a notebook");
}

TEST(NotebookTab, Frame) {
  notebookFixture f;
  std::string frame = f.m->View().Content;
  std::vector<std::string> lines;
  // The bound is inclusive so that the text after the last newline also becomes a line; at then
  // passes the size and the loop ends.
  for (std::size_t at = 0, nl; at <= frame.size(); at = nl + 1) {
    nl = frame.find('\n', at);
    if (nl == std::string::npos) nl = frame.size();
    lines.push_back(tui::Visible(frame.substr(at, nl - at)));
  }
  ASSERT_GE(lines.size(), 6u);
  EXPECT_THAT(lines[0], HasSubstr("NOTEBOOK"));
  EXPECT_THAT(lines[1], HasSubstr("▶ Run"));
  EXPECT_THAT(lines[2], HasSubstr("cell 1: a nushell pipeline"));
  EXPECT_THAT(lines[3], HasSubstr("╭─"));
  EXPECT_THAT(lines[4], HasSubstr("│ a "));
  // Leaving the tab keeps what was typed in the cell being edited.
  f.keys({"enter"});
  f.type("x");
  f.m->showSheet(nullptr);
  (void)f.wb->AddSheet("Grid", 1);
  f.m->showSheet(f.wb->Sheet(1));
  // Esc was never pressed, so the x can only have been stored by the change of sheet.
  EXPECT_EQ(sources(*f.wb->Sheet(0))[0], "ax");
}

}  // namespace
}  // namespace qel::ui
