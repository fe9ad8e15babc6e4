// The table commands as a user runs them: prompts, notes, refusals in ERROR mode, the context line of a table
// column, the tables picker and the table roles of the grid.

#include "ui/tables/tablecmds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sheet/tables/tables.h"
#include "sheet/tables/testing_internal.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

using ::testing::HasSubstr;
namespace tbl = sheet::tables;

// Drives a model over a one-sheet sample workbook by running commands and pressing keys, then
// checks the workbook, the notes, the prompts and the drawn text. Addresses are written column
// first and counted from zero, so {2, 4} is C5. Some tests make their table through the command
// and its name prompt, others call CreateTable on the sheet directly and start from there. The
// table commands act on the table around the active cell, which is why the tests place cur before
// running them.
struct tableFixture : fixture {
  tbl::testing::Attached a;
  tableFixture() : fixture(10, 3, 1) {}
  sheet::Sheet* s() { return wb->Sheet(0); }
  bool enabled(std::string_view id) { return pkg().find(id)->available(*m); }
  // The text prompt's answer typed over its proposal.
  void answer(std::string_view text) {
    keys({"ctrl+u"});
    type(text);
    keys({"enter"});
  }
};

TEST(TableCommands, ConvertARangeNamesItAndSaysHowToReadIt) {
  tableFixture f;
  EXPECT_TRUE(f.enabled("table.create"));
  EXPECT_FALSE(f.enabled("table.rename"));
  EXPECT_TRUE(f.enabled("data.tables"));
  // Column 2, row 4 is C5, so the prompt's label below speaks of A1:C5.
  f.m->selectRect({0, 0}, {2, 4});
  f.m->runCommand("table.create");
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Name for the table of A1:C5:");
  EXPECT_EQ(f.m->prompt->indicator, "NAME");
  // The prompt opens with a proposed name already in the entry line, so Enter alone accepts it.
  EXPECT_EQ(f.m->entry.line.Text(), "Table1");
  f.keys({"enter"});
  std::optional<tbl::Found> t = tbl::TableNamed(*f.wb, "Table1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Table.Range.String(), "A1:C5");
  EXPECT_EQ(f.m->note, "Table1 is a table: read it by column in formulas, e.g. =SUM(Table1[3])");
  EXPECT_EQ(f.m->selection().String(), "A1:C5");
  EXPECT_TRUE(f.m->changed);

  // Inside the table the other five are enabled and Convert is not.
  f.m->clearSelection();
  // Availability is worked out from the active cell on each call, so the same ids answer
  // differently now that the cell lies in Table1.
  EXPECT_FALSE(f.enabled("table.create"));
  for (const char* id : {"table.rename", "table.resize", "table.banded", "table.header", "table.remove"})
    EXPECT_TRUE(f.enabled(id)) << id;
  // A new table starts with its header styled and its bands off; the toggles further down rely on
  // these starting values.
  EXPECT_TRUE(pkg().find("table.header")->checked(*f.m));
  EXPECT_FALSE(pkg().find("table.banded")->checked(*f.m));
  EXPECT_EQ(pkg().keyMap.at("ctrl+alt+t"), "table.create");
}

TEST(TableCommands, AOneRowRangeGrowsAndARefusalShowsInErrorMode) {
  tableFixture f;
  f.m->selectRect({0, 0}, {2, 0});
  f.m->runCommand("table.create");
  f.answer("Row");
  // A table needs a data row under its header, so the selection A1:C1 is stored as A1:C2.
  EXPECT_EQ(tbl::TableNamed(*f.wb, "Row")->Table.Range.String(), "A1:C2");

  f.m->cur = {0, 6};
  // A7:B8 is clear of the first table's A1:C2, so only the name can be refused.
  f.m->selectRect({0, 6}, {1, 7});
  f.m->runCommand("table.create");
  // Table names are compared without regard to case, and the refusal quotes the existing spelling,
  // Row.
  f.answer("row");
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "There's already a table named Row");
}

TEST(TableCommands, RenameResizeStyleAndRemoveTheActiveCellsTable) {
  tableFixture f;
  ASSERT_TRUE(tbl::CreateTable(*f.s(), "Sales", {0, 0}, {2, 4}));
  // The formula goes in E1, outside A1:C5, so it reads the table without being part of it.
  ASSERT_TRUE(f.s()->Set({4, 0}, "=SUM(Sales[3])"));
  f.m->cur = {1, 2};
  f.m->runCommand("table.rename");
  EXPECT_EQ(f.m->prompt->label, "Rename table Sales:");
  f.answer("Orders");
  EXPECT_EQ(f.m->note, "Renamed Sales to Orders in every formula that reads it");
  // The rename rewrites the stored formula text itself; the column number 3 is kept.
  EXPECT_EQ(f.s()->Cell({4, 0})->Input, "=SUM(Orders[3])");

  f.m->runCommand("table.resize");
  ASSERT_TRUE(f.m->prompt);
  EXPECT_EQ(f.m->prompt->label, "Range for Orders, header row first:");
  EXPECT_EQ(f.m->point.rect().String(), "A1:C5");
  // The prompt starts from the current range and the arrows move its far corner: C5 goes up two
  // rows to C3 and left one column to B3, giving A1:B3.
  f.keys({"up", "up", "left", "enter"});
  EXPECT_EQ(tbl::TableNamed(*f.wb, "Orders")->Table.Range.String(), "A1:B3");
  // The note lists the columns by header name where one is usable and by position otherwise, hence
  // "Item 1" followed by a bare 2.
  EXPECT_EQ(f.m->note, "Orders covers A1:B3: Item 1, 2");

  f.m->clearSelection();
  // A2 lies inside the shrunk range A1:B3, so the commands that follow find Orders.
  f.m->cur = {0, 1};
  f.m->runCommand("table.banded");
  EXPECT_TRUE(tbl::TableNamed(*f.wb, "Orders")->Table.Banded);
  // Both style commands are toggles: banding goes from off to on, and the header style from on to
  // off.
  f.m->runCommand("table.header");
  EXPECT_FALSE(tbl::TableNamed(*f.wb, "Orders")->Table.Header);

  f.m->runCommand("table.remove");
  EXPECT_FALSE(tbl::HasTables(*f.s()));
  EXPECT_THAT(f.m->note, HasSubstr("Removed the table Orders; its cells stay, and formulas read them by address"));
}

TEST(TableCommands, TheContextLineNamesTheColumnAsFormulasWriteIt) {
  tableFixture f;
  f.keys({"esc"});
  // B1 gets its text before the table is made, so the header is in place when the table first
  // covers it.
  ASSERT_TRUE(f.s()->Set({1, 0}, "Unit price"));
  ASSERT_TRUE(tbl::CreateTable(*f.s(), "Sales", {0, 0}, {2, 4}));
  f.m->note.clear();
  f.m->cur = {1, 3};
  // A name with a space takes a second pair of brackets inside the first, as Sales[[Unit price]].
  EXPECT_EQ(plain(tableLine(*f.m, f.m->th)), "Table Sales, column Unit price: Sales[[Unit price]] in formulas");
  f.m->cur = {0, 3};
  EXPECT_EQ(plain(tableLine(*f.m, f.m->th)), "Table Sales, column Item 1: Sales[[Item 1]] in formulas");
  f.m->cur = {2, 3};
  // The third column is known by its position only, and a number needs just one pair of brackets.
  EXPECT_EQ(plain(tableLine(*f.m, f.m->th)), "Table Sales, column 3: Sales[3] in formulas");
  EXPECT_THAT(plain(f.m->contextLineText()), HasSubstr("Sales[3] in formulas"));
  f.m->cur = {3, 3};
  // D4 is one column to the right of the table, so there is nothing to name.
  EXPECT_EQ(tableLine(*f.m, f.m->th), "");
}

TEST(TableCommands, ThePickerGoesToATableAndComesBackAfterARename) {
  tableFixture f;
  auto other = f.wb->AddSheet("Other", 1);
  ASSERT_TRUE(other);
  ASSERT_TRUE(tbl::CreateTable(**other, "Rates", {1, 1}, {2, 3}));
  f.m->runCommand("data.tables");
  EXPECT_EQ(f.m->mode_, ModeMenu);
  ASSERT_TRUE(f.m->overlay);
  // Nothing was typed into B2:C4, and the picker lists its columns as Column1 and Column2.
  EXPECT_EQ(plain(f.m->overlay->Status().first), "Go to it; columns Column1, Column2");
  f.keys({"enter"});
  EXPECT_EQ(f.m->sheet, *other);
  // Picking a table switches to its sheet and selects the whole range, from {1, 1} to {2, 3}.
  EXPECT_EQ(f.m->selection().String(), "B2:C4");
  EXPECT_EQ(f.m->mode_, ModeReady);

  f.m->runCommand("data.tables");
  // F2 acts on the selected row, here the workbook's only table, and closes the picker before the
  // prompt opens.
  f.keys({"f2"});
  ASSERT_TRUE(f.m->prompt);
  f.answer("Prices");
  EXPECT_TRUE(tbl::TableNamed(*f.wb, "Prices"));
  ASSERT_TRUE(f.m->overlay);  // the picker again
  EXPECT_EQ(f.m->mode_, ModeMenu);
}

TEST(TableCommands, TheGridDrawsHeadersAndBandsInTheTableRoles) {
  tableFixture f;
  // E10 is outside the table, and the active cell stays there for every rendering compared below.
  f.m->cur = {4, 9};
  std::string before = f.m->rowLine(2, 0, 1);
  ASSERT_TRUE(tbl::CreateTable(*f.s(), "Sales", {0, 0}, {2, 4}));
  EXPECT_EQ(f.m->rowLine(2, 0, 1), before);  // a new table is not banded
  ASSERT_TRUE(tbl::SetTableStyle(*f.wb, "Sales", true, true));
  const theme::Theme& th = f.m->th;
  // The role is returned as a pointer into the theme, so comparing addresses shows which style was
  // chosen, even if two styles look alike.
  EXPECT_EQ(tableRole(th, *f.s(), {1, 0}), &th.TableHeader);
  EXPECT_EQ(tableRole(th, *f.s(), {1, 1}), nullptr);
  // Bands alternate over the data rows: B2, the first, stays plain and B3, the second, is banded.
  EXPECT_EQ(tableRole(th, *f.s(), {1, 2}), &th.TableBand);
  EXPECT_EQ(tableRole(th, *f.s(), {3, 2}), nullptr);
  std::string banded = f.m->rowLine(2, 0, 1);
  EXPECT_NE(banded, before);
  // Banding changes only the styling; with the escape sequences stripped, both lines read the
  // same.
  EXPECT_EQ(plain(banded), plain(before));
}

}  // namespace
}  // namespace qel::ui
