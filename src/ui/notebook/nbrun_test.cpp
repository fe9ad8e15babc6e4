// Notebook cell runs on screen with the real nu: the run commands, the cells a run needs first, a failure that
// stops the cells after it, a range of the sheet read as a table, the refusal of shell = off, and the view's state.

#include "ui/notebook/nbrun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "base/file.h"
#include "config/config.h"
#include "notebook/book.h"
#include "nushell/nushell.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/notebook/nbcmds.h"
#include "ui/notebook/nbstate.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

using ::testing::HasSubstr;

struct runFixture : fixture {
  explicit runFixture(std::vector<std::string> sources, std::int64_t rows = 0) : fixture(rows, rows ? 3 : 0, 1) {
    const char* nu = std::getenv("QEL_NU");
    if (nu == nullptr || *nu == 0) return;
    have = true;
    OpenNotebook(*m);
    SetShellRunner(*m, std::make_shared<nushell::Nu>(nu));
    std::vector<notebook::Cell> cells;
    for (auto& s : sources) cells.push_back({0, notebook::Kind::Code, std::move(s)});
    notebook::SetNotebookCells(*m->sheet, "cells", cells);
    ids.clear();
    for (const auto& c : notebook::NotebookCells(*m->sheet)) ids.push_back(c.ID);
  }
  nbview::View& view() { return *notebookView(*m); }
  // Runs the command and waits for every cell it started, as the program would.
  void run(std::string_view id) { drive(*m, m->runCommand(id)); }
  notebook::OutputRef out(std::size_t i) { return notebook::OutputOf(*wb, ids[i]); }
  std::string nuon(std::size_t i) {
    auto o = out(i);
    return o && o->NUON ? *o->NUON : "<none>";
  }
  bool have = false;
  std::vector<std::int64_t> ids;
};

#define NEED_NU(f) \
  if (!(f).have) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu"

TEST(NotebookRuns, ACellRunsAfterTheCellsItReads) {
  runFixture f({"cell1 = [[a b]; [1 2] [3 4]]", "$cell1 | get a | math sum", "7"});
  NEED_NU(f);
  f.view().Select(1, false);
  f.run("nb.run");
  EXPECT_THAT(f.nuon(0), HasSubstr("a"));
  EXPECT_EQ(f.nuon(1), "4");
  EXPECT_EQ(f.out(2), nullptr);  // not read, not run
  EXPECT_EQ(f.out(0)->Count, 1);
  EXPECT_EQ(f.out(1)->Count, 2);
  EXPECT_TRUE(f.m->changed);
  EXPECT_FALSE(runsOf(*f.m).runs.Busy());

  // Running it again needs nothing first; Restart counts from 1 and clears every output.
  f.run("nb.run");
  EXPECT_EQ(f.out(1)->Count, 3);
  EXPECT_EQ(f.out(0)->Count, 1);
  f.run("nb.restart");
  EXPECT_EQ(f.out(0), nullptr);
  EXPECT_EQ(f.m->note, "Restarted: every output cleared, runs counted from 1");
  f.run("nb.run_all");
  EXPECT_EQ(f.out(0)->Count, 1);
  EXPECT_EQ(f.nuon(2), "7");
}

TEST(NotebookRuns, AFailureStopsTheCellsAfterIt) {
  runFixture f({"1", "error make {msg: 'boom'}", "3"});
  NEED_NU(f);
  f.run("nb.run_all");
  EXPECT_EQ(f.nuon(0), "1");
  ASSERT_NE(f.out(1), nullptr);
  EXPECT_EQ(f.out(1)->NUON, nullptr);
  EXPECT_THAT(f.out(1)->Err, HasSubstr("boom"));
  EXPECT_EQ(f.out(2), nullptr);
  EXPECT_FALSE(runsOf(*f.m).runs.Busy());
}

TEST(NotebookRuns, RunAndSelectNextAddsACellAtTheEnd) {
  runFixture f({"1", "2"});
  NEED_NU(f);
  f.view().Select(0, false);
  f.run("nb.run_next");
  EXPECT_EQ(f.view().Selected().first, 1);
  f.run("nb.run_next");
  EXPECT_EQ(f.nuon(1), "2");
  EXPECT_EQ(notebook::NotebookCells(*f.m->sheet).size(), 3u);
  EXPECT_EQ(f.view().Selected().first, 2);
  EXPECT_FALSE(f.view().Editing());
  f.view().Select(0, false);
  f.run("nb.run_insert");
  EXPECT_EQ(notebook::NotebookCells(*f.m->sheet).size(), 4u);
  EXPECT_TRUE(f.view().Editing());
}

TEST(NotebookRuns, ASheetRangeIsATableOfTheSheetShownLast) {
  runFixture f({"$sheet.A1:C3 | length", "$selection | length"}, 4);
  NEED_NU(f);
  sheet::Sheet* nb = f.m->sheet;
  sheet::Sheet* grid = f.wb->Sheet(0);
  // Shown last: the data sheet with A1:C4 selected.
  f.m->showSheet(grid);
  f.m->selectRect({0, 0}, {2, 3});
  f.m->showSheet(nb);
  f.view().SelectRange(0, 1);
  f.run("nb.run");
  EXPECT_EQ(f.nuon(0), "2");  // the first row names the columns
  EXPECT_EQ(f.nuon(1), "3");
  EXPECT_THAT(f.out(1)->Selection, HasSubstr("A1:C4"));
}

TEST(NotebookRuns, ShellOffRefusesEveryRun) {
  runFixture f({"1"});
  NEED_NU(f);
  std::string dir = std::filesystem::temp_directory_path() / ("qel-nbrun-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(WriteFileAtomic(dir + "/config", "shell = off\n"));
  auto cfg = config::Load(dir + "/config", [](std::string_view) { return std::string(); }, {});
  std::filesystem::remove_all(dir);
  f.m->prefs.Config = cfg;
  f.run("nb.run");
  EXPECT_EQ(f.out(0), nullptr);
  EXPECT_EQ(f.m->errMsg, "Notebook cells don't run (shell = off in your config)");
  EXPECT_THAT(plain(f.view().Toolbar(120)), HasSubstr("nu ⊘ off"));
  // Set in the environment, the refusal says so.
  f.m->prefs.Config = config::Load(
      "", [](std::string_view name) { return name == "QEL_SHELL" ? std::string("off") : std::string(); }, {});
  f.run("nb.run");
  EXPECT_EQ(f.m->errMsg, "Notebook cells don't run (QEL_SHELL=off in your environment)");
}

TEST(NotebookRuns, ASentOutputRefillsWhenTheCellRunsAgain) {
  runFixture f({"1", "2", "[[a]; [1] [2]]"});
  NEED_NU(f);
  sheet::Sheet* nb = f.m->sheet;
  f.view().Select(2, false);
  f.run("nb.run");
  // An unnamed cell takes the name of its place; the picker's first item adds a sheet right after the notebook.
  f.run("nb.send");
  EXPECT_THAT(notebook::NotebookCells(*nb)[2].Source, HasSubstr("cell3 ="));
  ASSERT_TRUE(f.m->overlay);
  drive(*f.m, f.keys({"enter"}));
  ASSERT_EQ(f.wb->Len(), 2);
  sheet::Sheet* out = f.wb->Sheet(1);
  EXPECT_EQ(f.m->sheet, nb);
  EXPECT_EQ(out->Name(), "cell3");
  EXPECT_EQ(f.m->note, "Sent cell3 to 'cell3'!A1: =SUM(nu.cell3) reads it");  // quoted: CELL3 is a cell
  EXPECT_EQ(out->LocalText({0, 0}), "a");
  EXPECT_EQ(out->LocalText({0, 2}), "2");

  // Sent already: the note says where, and no picker opens.
  f.run("nb.send");
  EXPECT_FALSE(f.m->overlay);
  EXPECT_THAT(f.m->note, HasSubstr("cell3 is on " + out->Name() + " at A1"));

  // A new run refills the region; clearing the output empties it.
  notebook::SetNotebookCells(*nb, "edit", {notebook::NotebookCells(*nb)[0], notebook::NotebookCells(*nb)[1],
                                           {f.ids[2], notebook::Kind::Code, "cell3 = [[a]; [7] [8] [9]]"}});
  f.run("nb.run");
  EXPECT_EQ(out->LocalText({0, 3}), "9");
  f.run("nb.clear_output");
  EXPECT_EQ(f.m->note, "Cleared the output of cell 3");
  EXPECT_EQ(out->LocalText({0, 1}), "");
}

TEST(NotebookRuns, SendToASheetAsksForTheAnchor) {
  runFixture f({"t = [[a]; [1]]"}, 2);
  NEED_NU(f);
  f.run("nb.run");
  sheet::Sheet* grid = f.wb->Sheet(0);
  ASSERT_FALSE(notebook::IsNotebook(*grid));
  struct anchor {
    std::string typed, err;
  };
  for (const anchor& c : {anchor{"B", "B isn't a cell"},
                          anchor{"A1", "An output region needs an empty cell to start in"}, anchor{"E2", ""}}) {
    f.m->errMsg.clear();
    f.run("nb.send");
    ASSERT_TRUE(f.m->overlay) << c.typed;
    f.keys({"down", "enter"});  // the data sheet, under "New sheet t"
    for (int i = 0; i < 4; ++i) f.keys({"backspace"});
    f.type(c.typed);
    drive(*f.m, f.keys({"enter"}));
    EXPECT_EQ(f.m->errMsg, c.err) << c.typed;
  }
  EXPECT_EQ(grid->LocalText({4, 1}), "a");
  EXPECT_EQ(grid->LocalText({4, 2}), "1");

  // The region commands act on the grid under the cursor.
  f.m->showSheet(grid);
  f.m->cur = {4, 2};
  f.run("region.freeze");
  EXPECT_EQ(f.m->note, "Froze t into values: the cell no longer updates them");
  EXPECT_EQ(grid->LocalText({4, 2}), "1");
  EXPECT_FALSE(notebook::OutputRegionAt(*grid, {4, 2}));
}

TEST(NotebookRuns, AStreamFillsTheOutputAndItsRegion) {
  runFixture f({"t = 1..3 | each {|i| {n: $i}}"});
  NEED_NU(f);
  f.view().Select(0, false);
  f.run("nb.run");
  f.run("nb.send");
  drive(*f.m, f.keys({"enter"}));
  sheet::Sheet* out = f.wb->Sheet(1);
  ASSERT_EQ(out->LocalText({0, 3}), "3");

  // The stream's rows replace the output and the region's rows; a pipeline that ends leaves its last rows.
  notebook::SetNotebookCells(*f.m->sheet, "edit", {{f.ids[0], notebook::Kind::Code, "t = 5..6 | each {|i| {n: $i}}"}});
  f.run("nb.stream");
  EXPECT_EQ(f.m->note, "Following cell 1 as a stream: Stop (i i) ends it");
  EXPECT_TRUE(runsOf(*f.m).streams.empty());
  EXPECT_EQ(f.out(0)->Err, "");
  EXPECT_EQ(f.nuon(0), "[{n:5}, {n:6}]");
  EXPECT_EQ(out->LocalText({0, 1}), "5");
  EXPECT_EQ(out->LocalText({0, 2}), "6");
  EXPECT_EQ(out->LocalText({0, 3}), "");
}

}  // namespace
}  // namespace qel::ui
