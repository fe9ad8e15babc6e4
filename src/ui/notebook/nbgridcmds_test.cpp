// Output grids on the notebook tab over a real workbook and model: the grid drawn under its cell, entering and
// leaving it, keys and commands inside it (those that run on its copy, on the notebook, on a sheet, and those
// refused), the copy that pastes on a sheet, sorting and filtering that never touch the workbook, and the
// indicator, context line and labels.

#include "ui/notebook/nbgridcmds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notebook/book.h"
#include "sheet/edit/clip.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/notebook/nbcmds.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kFruit =
    "[{name: apple, price: 3, qty: 10}, {name: pear, price: 12, qty: 4}, {name: fig, price: 7, qty: 25}]";

// A workbook of one data sheet and a notebook whose cells are "a", "b" and "c"; the first two hold table outputs.
struct gridFixture : fixture {
  explicit gridFixture(int w = 100, int h = 30) : fixture(3, 3, 1, w, h) {
    OpenNotebook(*m);
    notebook::SetNotebookCells(
        *m->sheet, "cells",
        {{0, notebook::Kind::Code, "a"}, {0, notebook::Kind::Code, "b"}, {0, notebook::Kind::Code, "c"}});
    for (int i = 0; i < 3; ++i) ids.push_back(notebook::NotebookCells(*m->sheet)[static_cast<std::size_t>(i)].ID);
    output(0, std::string(kFruit));
    output(1, "[{x: 1}, {x: 2}]");
    output(2, std::string(kFruit));
    wb->ClearHistory();
    m->saved = wb->StateID();
    before = wb->StateID();
  }
  void output(int i, std::string nuon) {
    notebook::Output o;
    o.NUON = std::make_shared<const std::string>(std::move(nuon));
    o.Count = i + 1;
    notebook::SetOutput(*wb, ids[static_cast<std::size_t>(i)], o);
  }
  nbview::View& view() { return *notebookView(*m); }
  std::string screen() { return plain(m->View().Content); }
  // The cell's output selected and its grid entered with Enter.
  Model& enter(int i) {
    screen();
    view().Select(i, true);
    keys({"enter"});
    EXPECT_NE(gridIn(*m), nullptr);
    return child();
  }
  Model& child() { return *gridChild(gridIn(*m)); }
  std::vector<std::int64_t> ids;
  std::int64_t before = 0;
};

TEST(OutputGrid, ATableOutputIsDrawnWithItsColumnNamesAndRecordNumbers) {
  gridFixture f;
  std::string s = f.screen();
  EXPECT_THAT(s, HasSubstr("name"));
  EXPECT_THAT(s, HasSubstr("price"));
  EXPECT_THAT(s, HasSubstr("apple"));
  EXPECT_THAT(s, HasSubstr("pear"));
  EXPECT_THAT(s, Not(HasSubstr("  A  ")));
  // The records count from 1: the third is fig.
  bool numbered = false;
  for (const auto& line : tui::Wrap(s, 1000))
    if (line.find("fig") != std::string::npos && line.find(" 3 ") != std::string::npos) numbered = true;
  EXPECT_TRUE(numbered) << s;
}

TEST(OutputGrid, EnterMovesInsideAndEscLeaves) {
  gridFixture f;
  Model& c = f.enter(0);
  EXPECT_EQ(notebookIndicator(*f.m), "OUTPUT");
  EXPECT_EQ(c.cur, (Addr{0, 1}));
  // The header row and the empty sheet around the data can't be reached.
  f.keys({"up", "left"});
  EXPECT_EQ(c.cur, (Addr{0, 1}));
  f.keys({"ctrl+end"});
  EXPECT_EQ(c.cur, (Addr{2, 3}));
  f.keys({"down", "right"});
  EXPECT_EQ(c.cur, (Addr{2, 3}));
  f.keys({"shift+up"});
  EXPECT_TRUE(c.hasRange());
  f.keys({"esc"});  // the range goes first
  EXPECT_FALSE(c.hasRange());
  EXPECT_NE(gridIn(*f.m), nullptr);
  f.keys({"esc"});
  EXPECT_EQ(gridIn(*f.m), nullptr);
  EXPECT_EQ(notebookIndicator(*f.m), "NOTEBOOK");
  EXPECT_EQ(f.wb->StateID(), f.before);
}

TEST(OutputGrid, EnterInsideOpensTheOutputFullScreenAndEscComesBack) {
  gridFixture f;
  f.enter(0);
  f.keys({"enter"});
  EXPECT_TRUE(f.view().FullOpen());
  EXPECT_NE(gridIn(*f.m), nullptr);
  EXPECT_THAT(f.screen(), HasSubstr("fig"));
  f.keys({"esc"});
  EXPECT_FALSE(f.view().FullOpen());
  EXPECT_NE(gridIn(*f.m), nullptr);  // its output is still the selected one
}

TEST(OutputGrid, MovingTheSelectionAwayLeavesTheGrid) {
  gridFixture f;
  f.enter(0);
  f.view().Select(1, false);
  EXPECT_EQ(gridIn(*f.m), nullptr);
}

TEST(OutputGrid, CommandsThatWouldChangeTheOutputAreRefused) {
  gridFixture f;
  Model& c = f.enter(0);
  struct {
    std::vector<std::string_view> keys;
    std::string note;
  } cases[] = {
      {{"delete"}, "Clear would change the output: G sends it to a sheet, where its copy can change"},
      {{"x"}, "An output can't be changed: G sends it to a sheet, where its copy can"},
      {{"ctrl+v"}, "Paste would change the output: G sends it to a sheet, where its copy can change"},
  };
  // Text the terminal pastes is an edit too.
  f.m->Update(tui::Msg(tui::PasteMsg{"x\ty\n1\t2"}));
  EXPECT_EQ(c.note, "An output can't be changed: G sends it to a sheet, where its copy can");
  f.m->Update(tui::Msg(tui::PasteMsg{"word"}));
  if (c.mode_ != ModeReady) f.keys({"esc"});
  for (const auto& t : cases) {
    for (std::string_view k : t.keys) f.m->Update(tui::Msg(keyPress(k)));
    if (c.mode_ != ModeReady) f.keys({"esc"});
    EXPECT_EQ(c.note, t.note) << t.keys[0];
    EXPECT_EQ(c.sheet->ShownText({0, 1}), "apple");
    EXPECT_THAT(f.screen(), HasSubstr(t.note.substr(0, 20)));
  }
  EXPECT_EQ(f.wb->StateID(), f.before);
}

TEST(OutputGrid, TheNotebooksOwnKeysRunOnTheNotebook) {
  gridFixture f;
  f.enter(0);
  f.keys({"ctrl+k"});
  ASSERT_TRUE(f.m->overlay);  // the palette of the notebook, not of the grid
  EXPECT_FALSE(f.child().overlay);
  f.keys({"esc"});
  f.keys({"alt+f"});
  EXPECT_TRUE(f.m->overlay);
}

TEST(OutputGrid, ACopyPastesOnASheet) {
  gridFixture f;
  Model& c = f.enter(0);
  f.keys({"shift+right", "shift+down"});
  f.keys({"ctrl+c"});
  EXPECT_EQ(c.note, "Copied 4 cells: Ctrl+V pastes them on a sheet");
  ASSERT_TRUE(f.m->copied.clip);
  f.m->showSheet(f.wb->Sheet(0));
  f.m->cur = {0, 9};
  f.keys({"ctrl+v"});
  EXPECT_EQ(f.wb->Sheet(0)->ShownText({0, 9}), "apple");
  EXPECT_EQ(f.wb->Sheet(0)->ShownText({1, 10}), "12");
}

TEST(OutputGrid, SortsAndFiltersChangeOnlyTheGridsCopy) {
  gridFixture f;
  Model& c = f.enter(0);
  f.m->runCommand("data.sort_sheet_za");
  EXPECT_EQ(c.sheet->ShownText({0, 1}), "pear");
  EXPECT_EQ(c.note, "Sorted name to qty, rows 1 to 3 by name Z→A");  // told by column names and records
  EXPECT_EQ(c.sheet->ShownText({0, 0}), "name");
  EXPECT_EQ(f.wb->StateID(), f.before);
  f.keys({"ctrl+z"});
  EXPECT_EQ(c.sheet->ShownText({0, 1}), "apple");
  EXPECT_EQ(f.wb->StateID(), f.before);

  // A filter that hides every record: the view says so.
  c.sheet->CreateFilter({{0, 0}, {2, 3}});
  c.sheet->FilterColumn(0, {"apple", "pear", "fig"}, sheet::CondNone, "");
  EXPECT_EQ(f.view().SelectedGrid()->Rows(), 0);
  EXPECT_THAT(f.screen(), HasSubstr("no rows"));
}

TEST(OutputGrid, PromptsAndPickersOfTheGridTakeTheKeys) {
  gridFixture f;
  Model& c = f.enter(0);
  f.m->runCommand("column.width");
  ASSERT_EQ(c.mode_, ModePrompt);
  EXPECT_EQ(notebookIndicator(*f.m), "WIDTH");
  EXPECT_THAT(f.screen(), HasSubstr("Column width"));
  f.keys({"backspace", "backspace", "backspace"});
  f.type("20");
  f.keys({"enter"});
  EXPECT_EQ(c.mode_, ModeReady);
  EXPECT_EQ(c.sheet->ColWidth(0), 20);
  EXPECT_EQ(f.wb->StateID(), f.before);
  f.keys({"ctrl+z"});  // the width was the grid's own undo step
  EXPECT_NE(c.sheet->ColWidth(0), 20);

  f.m->runCommand("data.filter");
  EXPECT_TRUE(c.sheet->Filter());
  EXPECT_EQ(c.note, "Created a filter on name to qty, rows 1 to 3");
}

TEST(OutputGrid, OnlyTheGridsCommandsAreAvailable) {
  gridFixture f;
  const registry& t = pkg();
  EXPECT_FALSE(t.find("edit.copy")->available(*f.m));
  f.enter(0);
  EXPECT_TRUE(t.find("edit.copy")->available(*f.m));
  EXPECT_TRUE(t.find("data.sort_sheet_az")->available(*f.m));
  EXPECT_FALSE(t.find("clear")->available(*f.m));
  EXPECT_FALSE(t.find("edit.paste")->available(*f.m));
  // The grid's menus leave out what would change it.
  EXPECT_TRUE(gridOffers((f.child()).out, "data.filter"));
  EXPECT_TRUE(gridOffers((f.child()).out, "insert.chart"));
  EXPECT_TRUE(gridOffers((f.child()).out, "file.save"));
  EXPECT_FALSE(gridOffers((f.child()).out, "clear"));
  EXPECT_FALSE(gridOffers((f.child()).out, "format.bold"));
  EXPECT_TRUE(gridOffers(f.m->out, "clear"));
}

TEST(OutputGrid, AChartOfTheGridNamesTheCellAndSendsItsOutput) {
  gridFixture f;
  Model& c = f.enter(2);
  c.cur = {1, 1};
  c.ext = {2, 3};
  c.selecting = true;
  f.m->runCommand("insert.chart");
  EXPECT_EQ(gridIn(*f.m), nullptr);
  EXPECT_EQ(notebook::NotebookCells(*f.wb->Sheet(1))[2].Source.find("cell3") != std::string::npos, true)
      << notebook::NotebookCells(*f.wb->Sheet(1))[2].Source;
  ASSERT_FALSE(notebook::IsNotebook(*f.m->sheet));
  auto table = sheet::RegionTable(*f.m->sheet, "cell3");
  ASSERT_TRUE(table);
  // The chart is of the two columns selected in the grid, over the whole table.
  Rect chosen{{table->From.Col + 1, table->From.Row}, {table->From.Col + 2, table->To.Row}};
  EXPECT_THAT(f.screen(), HasSubstr(chosen.String()));
  std::int64_t sheets = f.wb->Len();

  // A second chart reuses the sent region.
  if (f.m->overlay) closeOverlay(*f.m, f.m->entry, f.m->mode_);
  f.m->showSheet(f.wb->Sheet(1));
  f.enter(2);
  f.m->runCommand("insert.chart");
  EXPECT_EQ(f.wb->Len(), sheets);
}

TEST(OutputGrid, AnOutputThatDoesNotImportSaysWhy) {
  gridFixture f;
  auto g = newOutGrid(*f.m, f.ids[0], "[{name: ", 1);
  std::string line = plain(g->Line(0, 0, 1, 60));
  EXPECT_THAT(line, HasSubstr("The output isn't a table: "));
  EXPECT_FALSE(enterGrid(*f.m, g));
  EXPECT_THAT(f.m->note, HasSubstr("The output isn't a table: "));
  EXPECT_EQ(gridIn(*f.m), nullptr);
}

TEST(OutputGrid, StreamedRowsGrowTheGridButNotSizedColumns) {
  gridFixture f;
  f.screen();
  auto g = f.view().shown(notebook::NotebookCells(*f.m->sheet)[0])->grid;
  ASSERT_TRUE(g);
  g->Line(0, 0, 3, 80);  // built
  Model* c = gridChild(g);
  ASSERT_NE(c, nullptr);
  c->sheet->setWidth(1, 5);
  std::string wide(20, 'w');
  g->Append("[{name: " + wide + ", price: " + wide + ", qty: 1}]", 1, "");
  g->Line(0, 0, 4, 80);
  EXPECT_EQ(g->Rows(), 4);
  EXPECT_EQ(c->sheet->ColWidth(0), 22);
  EXPECT_EQ(c->sheet->ColWidth(1), 5);
}

TEST(OutputGrid, ContextLineAndLabels) {
  gridFixture f(140);
  Model& c = f.enter(0);
  std::string line = plain(gridContext(*f.m, f.view()));
  EXPECT_THAT(line, HasSubstr("Output of cell 1"));
  EXPECT_THAT(line, HasSubstr("select"));
  EXPECT_THAT(line, HasSubstr("full-screen"));
  EXPECT_THAT(line, HasSubstr("back"));
  EXPECT_EQ(rangeLabel(c.out, {{1, 3}, {1, 3}}), "price, row 3");
  EXPECT_EQ(rangeLabel(c.out, {{0, 1}, {2, 2}}), "name to qty, rows 1 to 2");
  EXPECT_EQ(rangeLabel(f.m->out, {{0, 1}, {2, 2}}), "A2:C3");

  gridFixture narrow(60, 30);
  narrow.enter(0);
  line = plain(gridContext(*narrow.m, narrow.view()));
  EXPECT_THAT(line, Not(HasSubstr("select")));
  EXPECT_THAT(line, HasSubstr("back"));
}

TEST(OutputGrid, AClickOnAGridEntersIt) {
  gridFixture f;
  f.screen();
  auto g = f.view().shown(notebook::NotebookCells(*f.m->sheet)[0])->grid;
  auto o = f.view().GridOrigin(g.get());
  ASSERT_TRUE(o);
  int y = static_cast<int>(o->second) + 3 + 2;  // the second record
  f.m->Update(tui::Msg(tui::MouseClickMsg{{o->first + 8, y, tui::MouseLeft, 0}}));
  ASSERT_NE(gridIn(*f.m), nullptr);
  EXPECT_EQ(f.child().cur.Row, 2);

  // A right click opens the grid's own menu, over the screen where it was clicked.
  f.m->Update(tui::Msg(tui::MouseClickMsg{{o->first + 8, y, tui::MouseRight, 0}}));
  ASSERT_TRUE(f.child().overlay);
  std::string s = f.screen();
  EXPECT_THAT(s, HasSubstr("Sort A to Z"));
  EXPECT_THAT(s, HasSubstr("Chart"));
  EXPECT_THAT(s, Not(HasSubstr("Clear")));
  EXPECT_EQ(notebookIndicator(*f.m), "MENU");
  f.keys({"esc"});
  EXPECT_FALSE(f.child().overlay);
  EXPECT_NE(gridIn(*f.m), nullptr);
}

}  // namespace
}  // namespace qel::ui
