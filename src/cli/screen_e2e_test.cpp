// The built qel as a new user meets it: started on a new file in a real terminal, typed into, saved, quit, and
// the saved file read back with a subcommand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "base/file.h"
#include "cli/screen_testing.h"
#include "fileio/xlsx/testpkg_internal.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

using ui::lineOf;

// The slow formulas, each reading the one before: enough that a pass over them stands for a few seconds.
constexpr int kSlowCells = 15;

class Screen : public screenTest {
 protected:
  Screen() : screenTest("screen") {}
  // Starts qel with the arguments in the test's folder, with a configuration folder of its own.
  void start(const std::string& args) {
    tmux_->start(command(args));
  }
};

// A range made a table from the keyboard, a banded table read from the file, and a row typed below that grows the
// table, as the saved file shows.
TEST_F(Screen, ConvertARangeToATableAndSeeTheBands) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/t.qel", R"({
  "version": 6,
  "sheets": [{
    "name": "Sheet1",
    "tables": [{"name":"Stock","range":"E1:F5","banded":true,"header":true}],
    "cells": {"A1": "Item", "B1": "Price", "A2": "pen", "B2": "2", "A3": "ink", "B3": "3",
              "E1": "Part", "F1": "Count", "E2": "bolt", "F2": "1", "E3": "nut", "F3": "2", "E4": "gear", "F4": "3",
              "E5": "cam", "F5": "4"}
  }]
})"));
  start("t.qel");
  std::string s = tmux_->await("READY");
  ASSERT_NE(s.find("READY"), std::string::npos) << s;

  // Every second data row of Stock is shaded: E3 is drawn in a style of its own, E2 is not.
  std::vector<std::string> lines;
  std::string styled = tmux_->styledScreen();
  for (std::size_t at = 0, nl; (nl = styled.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(styled.substr(at, nl - at));
  ASSERT_GT(lines.size(), 6u) << styled;
  EXPECT_NE(lines[5].find(" bolt"), std::string::npos) << lines[5];
  EXPECT_EQ(lines[5].find("m bolt"), std::string::npos) << lines[5];
  EXPECT_NE(lines[6].find("m nut"), std::string::npos) << lines[6];

  tmux_->keys("S-Down S-Down S-Right C-M-t");
  s = tmux_->await("Name for the table of A1:B3:");
  ASSERT_NE(s.find("Name for the table of A1:B3: Table1"), std::string::npos) << s;
  tmux_->keys("C-u Prices Enter");
  s = tmux_->await("Prices is a table");
  EXPECT_NE(s.find("Prices is a table: read it by column in formulas, e.g. =SUM(Prices[Price])"), std::string::npos)
      << s;

  // The context line names the active cell's column; a row typed just below joins the table.
  tmux_->keys("Down Right");
  s = tmux_->await("Table Prices, column Price");
  EXPECT_NE(s.find("Table Prices, column Price: Prices[Price] in formulas"), std::string::npos) << s;
  tmux_->keys("Down Down Left cap Tab 5 Enter C-s");
  s = tmux_->await("Saved t.qel");
  ASSERT_NE(s.find("Saved t.qel"), std::string::npos) << s;
  std::string described = qel("describe t.qel");
  EXPECT_NE(described.find("table Prices  A1:B4  Item, Price"), std::string::npos) << described;
  EXPECT_NE(described.find("table Stock  E1:F5  Part, Count"), std::string::npos) << described;
  tmux_->keys("C-q");
}

// The rules of a workbook read from its file draw on the grid: data bars in proportion, the dropdown's arrow.
TEST_F(Screen, RulesDrawBarsAndDropdowns) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/r.qel", R"({
  "version": 2,
  "cells": {"A1": "1", "A2": "5", "A3": "10", "B1": "Yes", "C1": "No"},
  "widths": {"C": 4},
  "conditionalFormats": [
    {"ranges":"A1:A3","dataBar":{"color":"red","min":{"type":"min"},"max":{"type":"max"}}}
  ],
  "validations": [
    {"ranges":"B1:B9","criteria":"list","items":["Yes","No"]},
    {"ranges":"C1","criteria":"list","items":["Yes","No"],"display":"chip"}
  ]
})"));
  start("r.qel");
  std::string s = tmux_->await("READY");
  ASSERT_NE(s.find("READY"), std::string::npos) << s;
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(s.substr(at, nl - at));
  auto row = [&](std::string_view n) -> std::string {
    for (const std::string& l : lines)
      if (l.find(std::string("    ") + std::string(n) + " ") == 0) return l;
    return {};
  };
  auto blocks = [](const std::string& l) {
    int n = 0;
    for (std::size_t at = 0; (at = l.find("█", at)) != std::string::npos; at += 3) ++n;
    return n;
  };
  EXPECT_LT(blocks(row("2")), blocks(row("3"))) << s;
  EXPECT_GT(blocks(row("3")), 4) << s;
  EXPECT_NE(row("1").find("Yes"), std::string::npos) << s;
  EXPECT_NE(row("1").find("▾"), std::string::npos) << s;
  EXPECT_NE(row("1").find("No▾"), std::string::npos) << "a cell too narrow for its chip keeps the arrow\n" << s;
  tmux_->keys("C-q");
}

// Cells that point somewhere draw in the link look: an address typed as text and a HYPERLINK formula's label. A host
// name typed without a scheme is plain text.
TEST_F(Screen, HyperlinkCellsDrawAsLinks) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/h.qel", R"json({
  "version": 2,
  "cells": {"A1": "https://example.com/docs", "A2": "=HYPERLINK(\"example.org\", \"Docs\")", "A3": "example.com"},
  "widths": {"A": 30}
})json"));
  start("h.qel");
  std::string s = tmux_->await("READY");
  ASSERT_NE(s.find("https://example.com/docs"), std::string::npos) << s;
  tmux_->keys("Down Down Down");
  s = tmux_->await("\n A4\n");
  ASSERT_NE(s.find("\n A4\n"), std::string::npos) << s;
  std::string styled = tmux_->styledScreen();
  auto line = [&](std::string_view text) {
    for (std::size_t at = 0, nl; (nl = styled.find('\n', at)) != std::string::npos; at = nl + 1)
      if (std::string l = styled.substr(at, nl - at); l.find(text) != std::string::npos) return l;
    return std::string();
  };
  // The underline of the link look, in whichever form tmux writes it.
  auto underlined = [](const std::string& l) {
    return l.find("\x1b[4m") != std::string::npos || l.find("\x1b[4;") != std::string::npos ||
           l.find(";4m") != std::string::npos || l.find(";4;") != std::string::npos;
  };
  EXPECT_TRUE(underlined(line("https://example.com/docs"))) << line("https://example.com/docs");
  EXPECT_TRUE(underlined(line("Docs"))) << line("Docs");
  EXPECT_FALSE(underlined(line("example.com "))) << line("example.com ");
  tmux_->keys("C-q");
}

TEST_F(Screen, NewWorkbookTypedSavedAndReadBack) {
  start("new.qel");
  std::string s = tmux_->await("READY");
  ASSERT_NE(s.find("READY"), std::string::npos) << s;
  EXPECT_NE(s.find("new.qel"), std::string::npos) << "the status line names the file\n" << s;

  tmux_->keys("1 Enter 2 Enter 3 Enter");
  s = tmux_->await("    3         3");
  // The sum, its range picked by pointing: up to A1, then the anchor stretched down to A3.
  tmux_->keys("= S U M '(' Up Up Up S-Down S-Down");
  s = tmux_->await("POINT");
  ASSERT_NE(s.find("POINT"), std::string::npos) << s;
  tmux_->keys("')' Enter");
  s = tmux_->await("    4         6");
  ASSERT_NE(s.find("    4         6"), std::string::npos) << s;
  tmux_->keys("Up");
  s = tmux_->await("=SUM(A1:A3)");
  EXPECT_NE(s.find(" A4         =SUM(A1:A3)"), std::string::npos) << s;

  // A1 changes and A4 follows.
  tmux_->keys("Up Up Up");
  tmux_->await(" A1         1");
  tmux_->keys("1 0 Enter");
  s = tmux_->await("    4        15");
  ASSERT_NE(s.find("    4        15"), std::string::npos) << s;
  EXPECT_NE(s.find("modified"), std::string::npos) << s;

  tmux_->keys("C-s");
  s = tmux_->await("Saved new.qel");
  EXPECT_EQ(s.find("modified"), std::string::npos) << s;
  EXPECT_EQ(qel("get new.qel A4"), "15\n");

  // A change after the save: quitting asks first; Esc goes on, Enter saves and quits.
  tmux_->keys("Right 7 Enter C-q");
  s = tmux_->await("You have unsaved changes.");
  ASSERT_NE(s.find("You have unsaved changes."), std::string::npos) << s;
  EXPECT_NE(s.find("Save and quit"), std::string::npos) << s;
  EXPECT_NE(s.find("Discard"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("READY");
  EXPECT_EQ(s.find("exit="), std::string::npos) << s;
  tmux_->keys("C-q");
  tmux_->await("You have unsaved changes.");
  tmux_->keys("Enter");
  s = tmux_->await("exit=0");
  ASSERT_NE(s.find("exit=0"), std::string::npos) << s;
  EXPECT_EQ(qel("get new.qel B2"), "7\n");
  EXPECT_EQ(qel("get new.qel A4"), "15\n");
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

// Ctrl+O with unsaved changes asks once: Save writes the file and the Open prompt follows; after Discard an
// .xlsx opens without a second question about the same changes.
TEST_F(Screen, OpenAsksOnceAboutUnsavedChanges) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.qel", R"({"version": 6, "sheets": [{"name": "Sheet1",
    "cells": {"A1": "before"}}]})"));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/other.qel", R"({"version": 6, "sheets": [{"name": "Sheet1",
    "cells": {"B2": "there"}}]})"));
  ASSERT_EQ(qel("export other.qel other.xlsx"), "");
  start("book.qel");
  tmux_->await("READY");
  tmux_->keys("k e p t Enter C-o");
  std::string s = tmux_->await("You have unsaved changes.");
  ASSERT_NE(s.find("Discard and open"), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("Open file:");
  ASSERT_NE(s.find("Open file:"), std::string::npos) << "the save goes on to open\n" << s;
  EXPECT_EQ(qel("get book.qel A1"), "kept\n");
  tmux_->keys("Escape");
  tmux_->await("READY");

  tmux_->keys("Down a g a i n Enter C-o");
  tmux_->await("You have unsaved changes.");
  tmux_->keys("d");
  tmux_->await("Open file:");
  tmux_->keys("C-u o t h e r . x l s x Enter");
  s = tmux_->await("Imported other.xlsx");
  ASSERT_NE(s.find("Imported other.xlsx"), std::string::npos) << s;
  EXPECT_EQ(s.find("Importing replaces"), std::string::npos) << s;
  EXPECT_EQ(qel("get book.qel A2"), "\n") << "the discarded change is not in the file";
  tmux_->keys("C-q");
  s = tmux_->await("exit=");
}

TEST_F(Screen, RunScriptOpensTheSample) {
  // What the README's run command opens: the sample workbook, its total computed.
  fs::copy_file(std::string(QEL_SOURCE_DIR) + "/examples/sample.qel", dir_ + "/sample.qel");
  start("sample.qel");
  std::string s = tmux_->await("17.75");
  ASSERT_NE(s.find("17.75"), std::string::npos) << s;
  tmux_->keys("C-q");
  s = tmux_->await("exit=0");
  EXPECT_NE(s.find("exit=0"), std::string::npos) << "an unchanged workbook quits at once\n" << s;
}

TEST_F(Screen, ExcelWorkbookOpensAndSavesAsQel) {
  namespace t = fileio::testing;
  t::BookSpec b;
  b.sheets.push_back({"Main", t::worksheet(R"(<sheetData><row><c t="inlineStr"><is><t>hello</t></is></c></row>)"
                                           R"(<row><c><v>2</v></c></row><row><c><f>A2*21</f><v>0</v></c></row></sheetData>)")});
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.xlsx", t::bookBytes(b)));
  start("book.xlsx");
  std::string s = tmux_->await("Main");
  ASSERT_NE(s.find("   42"), std::string::npos) << "the formula is computed\n" << s;
  // An import stays untitled: the save offers a workbook beside it, then asks for the name.
  tmux_->keys("C-s");
  s = tmux_->await("Save as book.qel");
  ASSERT_NE(s.find("book.xlsx was imported."), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("Save as: book.qel");
  tmux_->keys("Enter");
  s = tmux_->await("Saved book.qel");
  ASSERT_NE(s.find("Saved book.qel"), std::string::npos) << s;
  EXPECT_EQ(qel("get book.qel A3"), "42\n");
  EXPECT_EQ(qel("get book.qel A1"), "hello\n");
  tmux_->keys("C-q");
  s = tmux_->await("exit=0");
  EXPECT_NE(s.find("exit=0"), std::string::npos) << s;
}

TEST_F(Screen, AnArrayFormulaOverARangeShowsAsWritten) {
  namespace t = fileio::testing;
  t::BookSpec b;
  b.sheets.push_back({"Main", t::worksheet(R"(<sheetData><row r="1"><c r="A1"><v>1</v></c>)"
                                           R"(<c r="C1"><f t="array" ref="C1:C2">A1:A3*2</f><v>2</v></c></row>)"
                                           R"(<row r="2"><c r="A2"><v>2</v></c></row>)"
                                           R"(<row r="3"><c r="A3"><v>3</v></c></row></sheetData>)")});
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/arr.xlsx", t::bookBytes(b)));
  start("arr.xlsx");
  tmux_->await("Main");
  tmux_->keys("Right Right");
  std::string s = tmux_->await(" C1         =A1:A3*2");
  ASSERT_NE(s.find(" C1         =A1:A3*2"), std::string::npos) << s;
  EXPECT_EQ(s.find("CHOOSEROWS"), std::string::npos) << s;
  // The entry confirmed unchanged stays the array formula over its two cells.
  tmux_->keys("F2");
  tmux_->await("EDIT");
  tmux_->keys("Enter");
  tmux_->await("READY");
  tmux_->keys("C-s");
  tmux_->await("Save as arr.qel");
  tmux_->keys("Enter");
  tmux_->await("Save as: arr.qel");
  tmux_->keys("Enter");
  s = tmux_->await("Saved arr.qel");
  ASSERT_NE(s.find("Saved arr.qel"), std::string::npos) << s;
  EXPECT_EQ(qel("get arr.qel C1 --input"), "=A1:A3*2\n");
  EXPECT_EQ(qel("get arr.qel C2"), "4\n");
  auto saved = ReadFile(dir_ + "/arr.qel");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find(R"("C1": {"input":"=A1:A3*2","arrayRows":2,"arrayCols":1})"), std::string::npos) << *saved;
  tmux_->keys("C-q");
  s = tmux_->await("exit=0");
  EXPECT_NE(s.find("exit=0"), std::string::npos) << s;
}

TEST_F(Screen, PipedTableDrawsOnTheTerminal) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/t.csv", "city,pop\nOslo,700000\n"));
  start("- < t.csv");
  std::string s = tmux_->await("Oslo");
  ASSERT_NE(s.find("Oslo"), std::string::npos) << "the screen is on the terminal while standard input is a file\n"
                                                << s;
  // A table read from standard input is unsaved work: quitting asks first.
  tmux_->keys("C-q");
  tmux_->await("You have unsaved changes.");
  tmux_->keys("d");
  s = tmux_->await("exit=");
  EXPECT_NE(s.find("exit=0"), std::string::npos) << s;
}

// With a log file set, the program logs its start, each user command as a span, and the recalculation a command
// causes as a child span of it, with its attributes in their fixed order; the file is the owner's alone.
// Work that holds the screen says what runs before it starts: a sort of 400,000 rows, its undo and a fill as
// large draw WAIT and their word at once, with the palette they were picked from gone (read from every byte the
// terminal was sent, since such a frame may stand too briefly for a capture).
TEST_F(Screen, LongWorkSaysWhatRunsFirst) {
  std::string csv = "n\n";
  for (int i = 1; i <= 400000; ++i) csv += std::to_string(i) + "\n";
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/big.csv", csv));
  start("big.csv");
  std::string s = tmux_->awaitAll({"READY", "Imported"});
  ASSERT_NE(s.find("READY"), std::string::npos) << s;
  const std::string log = dir_ + "/terminal.log";
  tmux_->pipeTo(log);
  auto logged = [&](const std::string& text) {
    return ui::waitUntil([&] { return ReadFile(log).value_or("").find(text) != std::string::npos; });
  };

  tmux_->keys("C-k");
  tmux_->await("Search the menus");
  tmux_->keys("'sort sheet z to a' Enter");
  s = tmux_->await("Sorted");
  EXPECT_TRUE(logged("Sorting 400,001 rows…")) << ReadFile(log).value_or("").size();
  EXPECT_NE(s.find("\n    2 4E+05"), std::string::npos) << "the largest first, below the header\n" << s;

  tmux_->keys("C-z");
  s = tmux_->await("Undid");
  EXPECT_TRUE(logged("Undoing sort"));

  tmux_->keys("Right");
  tmux_->keys("-l '=A1*2'");
  tmux_->keys("Enter Up");
  tmux_->await("=A1*2");
  tmux_->keys("C-k");
  tmux_->await("Search the menus");
  tmux_->keys("'command line' Enter");
  tmux_->await("COMMAND");
  tmux_->keys("-l 'B1:B400001'");
  tmux_->keys("Enter");
  tmux_->awaitAll({"READY", "B1:B400001"});
  tmux_->keys("C-d");
  EXPECT_TRUE(logged("Filling 400,001 cells…"));
  EXPECT_TRUE(logged("WAIT"));
}

// A sort of many rows that hold formulas moves them a while before anything is calculated: the bottom line names
// that work rather than a calculation Esc would stop, and an Esc meanwhile stops nothing (the sort completes and
// the formulas after it are computed). An array spilling inside the range sends every cell down the cell road, so
// that the sort lasts long enough to be seen.
TEST_F(Screen, ALongSortSaysItSortsAndEscStopsNothing) {
  constexpr int kRows = 1000001;
  std::string cells = R"x("C1": "=SEQUENCE(2)")x";
  cells.reserve(std::size_t(kRows) * 40);
  for (int i = 1; i <= kRows; ++i) cells += fmt::format(R"(, "A{}": "{}", "B{}": "=A{}*2")", i, kRows + 1 - i, i, i);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/many.qel",
                              fmt::format(R"({{"version": 6, "sheets": [{{"name": "Data", "cells": {{{}}}}}]}})", cells)));
  start("many.qel");
  std::string s = tmux_->await("READY");
  ASSERT_NE(s.find("\n    1   1000001   2000002"), std::string::npos) << s;
  const std::string log = dir_ + "/terminal.log";
  tmux_->pipeTo(log);
  tmux_->keys("C-k");
  tmux_->await("Search the menus");
  tmux_->keys("'sort sheet a to z' Enter");
  s = tmux_->awaitScreen([](const std::string& now) {
    return now.find("Sorting 1,000,001 rows…") != std::string::npos &&
           (lineOf(now, 23).find("Sorting 1,000,001 rows…") != std::string::npos ||
            lineOf(now, 23).find("Calculating…") != std::string::npos);
  });
  EXPECT_NE(lineOf(s, 23).find("Sorting 1,000,001 rows…"), std::string::npos) << "the bottom line names the work\n"
                                                                              << s;
  EXPECT_EQ(s.find("Esc stops it"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->awaitAll({"Sorted", "READY"});
  EXPECT_NE(s.find("\n    1         1         2"), std::string::npos) << "sorted and computed\n" << s;
  EXPECT_EQ(s.find("Calculation stopped"), std::string::npos) << s;
  EXPECT_EQ(ReadFile(log).value_or("").find("Stopping the calculation"), std::string::npos);
}

// The undo of a sort selects the rows it put back from their first cell, the active one, which the view shows
// rather than the far end of the range.
TEST_F(Screen, UndoOfASortShowsItsFirstCell) {
  std::string csv = "n\n";
  for (int i = 200; i >= 1; --i) csv += std::to_string(i) + "\n";
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/t.csv", csv));
  start("t.csv");
  // A grid row as the screen shows it: its number, then the value.
  auto row = [](std::int64_t n, const std::string& v) {
    return std::regex("\n +" + std::to_string(n) + " +" + v + " *\n");
  };
  std::string s = tmux_->awaitAll({"READY", "Imported"});
  ASSERT_TRUE(std::regex_search(s, row(2, "200"))) << s;
  tmux_->keys("C-k");
  tmux_->await("Search the menus");
  tmux_->keys("'sort sheet a to z' Enter");
  s = tmux_->awaitScreen([&](const std::string& now) { return now.find("Sorted") != std::string::npos; });
  ASSERT_FALSE(std::regex_search(s, row(2, "200"))) << s;
  tmux_->keys("C-z");
  s = tmux_->await("Undid");
  EXPECT_TRUE(std::regex_search(s, row(2, "200"))) << "the first of the rows put back is in view\n" << s;
  EXPECT_FALSE(std::regex_search(s, std::regex("\n +201 "))) << "not the last\n" << s;
}

// While the formulas that read the changed rows recalculate, the screen shows the sheet as the command left it,
// with the palette it ran from gone: every command, each one, and its undo.
TEST_F(Screen, EveryCommandsRecalculationWaitsOverItsChange) {
  // The formulas on the second sheet read the data column, one after another, each taking a while.
  std::string cells, calc;
  for (int i = 1; i <= 12; ++i) cells += (i > 1 ? ", " : "") + fmt::format(R"("A{}": "{}")", i, 100 - i);
  const std::string slow = "REDUCE(0,SEQUENCE(1000000),LAMBDA(a,b,a+b))";
  for (int i = 1; i <= kSlowCells; ++i) {
    std::string before = i == 1 ? "SUM(Data!A1:A12)" : fmt::format("A{}", i - 1);
    calc += (i > 1 ? ", " : "") + fmt::format(R"("A{}": "={}+{}")", i, before, slow);
  }
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/slow.qel", fmt::format(R"json({{"version": 6, "sheets": [
  {{"name": "Data", "cells": {{{}}}}}, {{"name": "Calc", "cells": {{{}}}}}]}})json", cells, calc)));
  start("slow.qel");
  // The first grid rows as the screen shows them: each row's number, then its cells.
  auto rows = [](const std::string& first, const std::string& second) {
    return std::regex("\n +1" + first + " *\n +2" + second + " *\n");
  };
  const std::regex before = rows(" +99", " +98");
  std::string s = tmux_->await("READY");
  ASSERT_TRUE(std::regex_search(s, before)) << s;
  struct change {
    std::string command;  // its title, typed into the palette
    std::regex after;     // the first rows once it has run
  };
  const change changes[] = {
      {"Sort sheet A to Z", rows(" +88", " +89")},
      {"Insert rows above", rows("", " +99")},
      {"Delete rows", rows(" +98", " +97")},
      {"Insert columns left", rows(" {10,}99", " {10,}98")},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.command);
    tmux_->keys("C-k");
    tmux_->await("Search the menus");
    tmux_->keys("'" + c.command + "'");
    tmux_->awaitScreen([&](const std::string& now) {
      std::size_t first = now.find(c.command);
      return first != std::string::npos && now.find(c.command, first + c.command.size()) != std::string::npos;
    });
    tmux_->keys("Enter");
    s = tmux_->await("Calculating…");
    EXPECT_EQ(s.find("Search the menus"), std::string::npos) << "the palette is gone\n" << s;
    EXPECT_EQ(lineOf(s, 0).find("MENU"), std::string::npos) << s;
    EXPECT_TRUE(std::regex_search(s, c.after)) << "the change is drawn\n" << s;
    s = tmux_->awaitScreen([](const std::string& now) {
      return now.find("READY") != std::string::npos && now.find("Calculating…") == std::string::npos;
    });
    tmux_->keys("C-z");
    s = tmux_->await("Calculating…");
    EXPECT_TRUE(std::regex_search(s, before)) << "the rows as put back\n" << s;
    tmux_->awaitScreen([](const std::string& now) {
      return now.find("Undid") != std::string::npos && now.find("Calculating…") == std::string::npos;
    });
    // The undo selects what it put back: the next command works on the first cell alone.
    tmux_->keys("Escape");
    tmux_->awaitScreen([](const std::string& now) { return lineOf(now, 1).starts_with(" A1 "); });
  }
}

// A book whose formulas take a few seconds to recalculate after any change to the numbers of Data (A1:A12, 99 down
// to 88) or to the sheet Other (A1): the slow formulas of Calc read both, one after another.
void writeSlowBook(const std::string& path) {
  std::string cells, calc;
  for (int i = 1; i <= 12; ++i) cells += (i > 1 ? ", " : "") + fmt::format(R"("A{}": "{}")", i, 100 - i);
  const std::string slow = "REDUCE(0,SEQUENCE(1000000),LAMBDA(a,b,a+b))";
  for (int i = 1; i <= kSlowCells; ++i) {
    std::string before = i == 1 ? "SUM(Data!A1:A12)+IFERROR(COUNT(Other!A1),0)" : fmt::format("A{}", i - 1);
    calc += (i > 1 ? ", " : "") + fmt::format(R"("A{}": "={}+{}")", i, before, slow);
  }
  ASSERT_TRUE(WriteFileAtomic(path, fmt::format(R"json({{"version": 6, "sheets": [
  {{"name": "Data", "cells": {{{}}}}}, {{"name": "Calc", "cells": {{{}}}}},
  {{"name": "Other", "cells": {{"A1": "1"}}}}]}})json", cells, calc)));
}

// The first grid rows as the screen shows them: each row's number, then its cells.
std::regex firstRows(const std::string& first, const std::string& second) {
  return std::regex("\n +1" + first + " *\n +2" + second + " *\n");
}

// An entry committed on a cell that slow formulas read leaves the editor at once: while they recalculate the
// screen shows READY, the cell's new value and the cursor on the next cell, typed or edited with F2.
TEST_F(Screen, ACommittedEntryLeavesTheEditorBeforeTheRecalculation) {
  writeSlowBook(dir_ + "/slow.qel");
  start("slow.qel");
  std::string s = tmux_->await("READY");
  ASSERT_TRUE(std::regex_search(s, firstRows(" +99", " +98"))) << s;
  struct entry {
    std::string keys;  // from READY on A1, up to the commit
    std::regex after;  // the first rows once committed
  };
  const entry entries[] = {
      {"5 Enter", firstRows(" +5", " +98")},
      {"F2 0 Enter", firstRows(" +50", " +98")},
  };
  for (const entry& e : entries) {
    SCOPED_TRACE(e.keys);
    tmux_->keys(e.keys);
    s = tmux_->await("Calculating…");
    EXPECT_NE(lineOf(s, 0).find("READY"), std::string::npos) << "the editor is closed\n" << s;
    EXPECT_TRUE(lineOf(s, 1).starts_with(" A2 ")) << "the cursor moved\n" << s;
    EXPECT_TRUE(std::regex_search(s, e.after)) << "the cell shows its new value\n" << s;
    s = tmux_->awaitScreen([](const std::string& now) {
      return now.find("READY") != std::string::npos && now.find("Calculating…") == std::string::npos;
    });
    EXPECT_TRUE(lineOf(s, 1).starts_with(" A2 ")) << s;
    tmux_->keys("Up");
    tmux_->awaitScreen([](const std::string& now) { return lineOf(now, 1).starts_with(" A1 "); });
  }
}

// A question or a prompt that starts a change closes as it is answered: while the formulas that read the change
// recalculate, the screen shows the change with READY, not the question, the prompt or the old values.
TEST_F(Screen, EveryAnsweredQuestionClosesBeforeTheRecalculation) {
  writeSlowBook(dir_ + "/slow.qel");
  start("slow.qel");
  std::string s = tmux_->await("READY");
  ASSERT_TRUE(std::regex_search(s, firstRows(" +99", " +98"))) << s;
  auto idle = [](const std::string& now) {
    return now.find("Calculating…") == std::string::npos && now.find("WAIT") == std::string::npos;
  };
  auto palette = [&](const std::string& title) {
    tmux_->keys("C-k");
    tmux_->await("Search the menus");
    tmux_->keys("'" + title + "'");
    tmux_->awaitScreen([&](const std::string& now) {
      std::size_t first = now.find(title);
      return first != std::string::npos && now.find(title, first + title.size()) != std::string::npos;
    });
    tmux_->keys("Enter");
  };
  struct answered {
    std::string name;
    std::function<void()> open;         // up to the question or prompt
    std::string asked;                  // what it shows
    std::string answer;                 // the keys that answer it
    std::function<bool(const std::string&)> changed;  // the screen shows the change
    std::string after;                  // the keys that put the book back
    bool closes = true;                 // false: the replace bar stays for the next replacement, Esc closes it
  };
  const answered cases[] = {
      {"merge all", [&] { tmux_->keys("S-Down"); palette("Merge all"); }, "Merging keeps only the top-left value.",
       "Enter", [](const std::string& now) { return !std::regex_search(now, std::regex("\n +2 +98 *\n")); }, "C-z"},
      {"delete sheet", [&] { tmux_->keys("C-PgDn C-PgDn"); tmux_->await("Other"); palette("Delete sheet"); },
       "Delete Other and its", "Enter",
       // Other's one cell gives way to the sheet shown after it.
       [](const std::string& now) { return !std::regex_search(now, std::regex("\n +1 +1 *\n")); }, "C-z"},
      // The new name stands on the tab strip, under the bottom line's word while the formulas recalculate.
      {"rename sheet", [&] { palette("Rename sheet"); }, "Rename sheet:", "'Numbers' Enter",
       [](const std::string& now) { return lineOf(now, 2).find("Rename") == std::string::npos; }, "C-z"},
      {"replace all", [&] { tmux_->keys("C-h"); }, "Replace ›", "C-f C-u '99' Tab C-u '7' M-a",
       [](const std::string& now) { return std::regex_search(now, firstRows(" +7", " +98")); }, "C-z", false},
      {"replace one", [&] { tmux_->keys("C-h"); }, "Replace ›", "C-f C-u '98' Tab C-u '6' Enter",
       [](const std::string& now) { return std::regex_search(now, firstRows(" +99", " +6")); }, "C-z", false},
  };
  for (const answered& c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    tmux_->await(c.asked);
    tmux_->keys(c.answer);
    s = tmux_->await("Calculating…");
    if (c.closes) {
      EXPECT_EQ(s.find(c.asked), std::string::npos) << "the question is gone\n" << s;
      EXPECT_NE(lineOf(s, 0).find("READY"), std::string::npos) << s;
    }
    EXPECT_TRUE(c.changed(s)) << "the change is drawn\n" << s;
    tmux_->awaitScreen(idle);
    // An Esc and a key sent at once would reach the program as the key with Alt.
    if (!c.closes) {
      tmux_->keys("Escape");
      tmux_->awaitGone("Replace ›");
    }
    tmux_->keys(c.after);
    tmux_->awaitScreen([&](const std::string& now) { return idle(now) && now.find("Undid") != std::string::npos; });
    // Back on Data, its first cell alone selected, for the next case.
    tmux_->keys("C-PgUp C-PgUp C-Home");
    s = tmux_->awaitScreen([](const std::string& now) {
      return lineOf(now, 1).starts_with(" A1 ") && now.find("Other") != std::string::npos &&
             std::regex_search(now, firstRows(" +99", " +98"));
    });
    ASSERT_TRUE(std::regex_search(s, firstRows(" +99", " +98"))) << "put back\n" << s;
  }
}

// Deleting a row or inserting a column beside a million formulas moves them a while before anything is
// calculated: the bottom line names that move rather than a calculation Esc would stop, an Esc meanwhile stops
// nothing, and the formulas are computed once the cells have moved.
TEST_F(Screen, AMoveOfAMillionFormulasNamesItselfWithoutEsc) {
  constexpr int kRows = 1000001;
  std::string cells;
  cells.reserve(std::size_t(kRows) * 48);
  for (int i = 1; i <= kRows; ++i)
    cells += fmt::format(R"x({}"A{}": "{}", "B{}": "=A{}*{}+LEN(\"x{}\")")x", i > 1 ? ", " : "", i, i, i, i, i % 7 + 1,
                         i % 13);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/rows.qel",
                              fmt::format(R"({{"version": 6, "sheets": [{{"name": "Data", "cells": {{{}}}}}]}})", cells)));
  start("rows.qel");
  // Row 1: 1 * 2 + LEN("x1"); row 2: 2 * 3 + LEN("x2"); row 3: 3 * 4 + LEN("x3").
  const std::regex before = firstRows(" +1 +4", " +2 +8");
  std::string s = tmux_->await("READY");
  ASSERT_TRUE(std::regex_search(s, before)) << s;
  auto idle = [](const std::string& now) {
    return now.find("READY") != std::string::npos && now.find("Calculating…") == std::string::npos &&
           now.find("WAIT") == std::string::npos;
  };
  struct move {
    std::string command;  // its title, typed into the palette
    std::string word;     // what the bottom line says while the cells move
    std::regex after;     // the first rows once it has run
  };
  const move moves[] = {
      {"Delete rows", "Deleting 1 row…", firstRows(" +2 +8", " +3 +14")},
      {"Insert columns left", "Inserting 1 column…", firstRows(" {12,}1 +4", " {12,}2 +8")},
  };
  for (const move& mv : moves) {
    SCOPED_TRACE(mv.command);
    tmux_->keys("C-k");
    tmux_->await("Search the menus");
    tmux_->keys("'" + mv.command + "'");
    tmux_->awaitScreen([&](const std::string& now) {
      std::size_t first = now.find(mv.command);
      return first != std::string::npos && now.find(mv.command, first + mv.command.size()) != std::string::npos;
    });
    tmux_->keys("Enter");
    s = tmux_->awaitScreen([&](const std::string& now) {
      return lineOf(now, 23).find(mv.word) != std::string::npos ||
             lineOf(now, 23).find("Calculating…") != std::string::npos;
    });
    EXPECT_NE(lineOf(s, 23).find(mv.word), std::string::npos) << "the bottom line names the move\n" << s;
    EXPECT_EQ(s.find("Esc stops it"), std::string::npos) << s;
    EXPECT_EQ(s.find("Search the menus"), std::string::npos) << "the palette is gone\n" << s;
    tmux_->keys("Escape");
    s = tmux_->awaitScreen(idle);
    EXPECT_TRUE(std::regex_search(s, mv.after)) << "the cells moved and computed\n" << s;
    EXPECT_EQ(s.find("#STOPPED!"), std::string::npos) << s;
    EXPECT_EQ(s.find("Calculation stopped"), std::string::npos) << s;
    tmux_->keys("C-z");
    s = tmux_->awaitScreen([&](const std::string& now) {
      return idle(now) && now.find("Undid") != std::string::npos && std::regex_search(now, before);
    });
    ASSERT_TRUE(std::regex_search(s, before)) << "put back\n" << s;
    // The undo selects the whole row it put back: the next command works on the first cell alone.
    tmux_->keys("Escape");
    tmux_->awaitScreen([](const std::string& now) { return lineOf(now, 1).starts_with(" A1 "); });
  }
}

// Keys the help names answer even when they have nothing to do: F9 says what it recalculated, and the key that
// reviews agents' suggestions says, before any agent was invited, that there are none and how to invite one.
TEST_F(Screen, KeysWithNothingToDoSaySo) {
  start("new.qel");
  tmux_->await("READY");
  tmux_->keys("F9");
  std::string s = tmux_->await("Recalculated every formula in the workbook");
  EXPECT_NE(s.find("Recalculated every formula in the workbook"), std::string::npos) << s;
  tmux_->keys("C-M-a");
  s = tmux_->await("No suggestions");
  EXPECT_NE(s.find("No suggestions: File > Invite an agent lets an agent suggest changes"), std::string::npos) << s;
}

// "Replaced N cells" stands whole on the replace bar at 60 and 80 columns, whatever the two fields hold: they give
// way to it.
TEST_F(Screen, ReplacedCellsShowsWholeBesideLongFields) {
  const std::string book = R"({"version": 6, "sheets": [{"name": "Sheet1", "cells": {
    "A1": "the quick brown fox jumps over", "A2": "the quick brown fox jumps over"}}]})";
  const std::string find = "the quick brown fox jumps over", repl = "a lazy dog sleeping under the tree";
  for (int width : {60, 80})
    for (bool longFields : {false, true}) {
      SCOPED_TRACE(std::to_string(width) + (longFields ? " columns, long fields" : " columns"));
      const std::string file = fmt::format("r{}{}.qel", width, longFields ? "long" : "");
      ASSERT_TRUE(WriteFileAtomic(dir_ + "/" + file, book));
      tmux_ = std::make_unique<ui::tmuxSession>("qelscreen");
      tmux_->start(command(file), width, 24);
      tmux_->await("READY");
      std::string f = longFields ? find : "quick", r = longFields ? repl : "slow";
      tmux_->keys("C-h");
      tmux_->await("Replace ›");
      tmux_->keys("'" + f + "' Tab '" + r + "' M-a");
      std::string s = tmux_->await("Replaced 2 cells");
      EXPECT_NE(lineOf(s, 2).find("Replaced 2 cells"), std::string::npos) << s;
      tmux_->keys("Escape");
    }
}

// What a user trips on at 80 × 24: a name with a backslash is shown whole, the palette finds a command by its menu
// and title, resetting a column at the default width says so, and a checkbox over text is refused before anything
// changes.
TEST_F(Screen, SmallThingsAtEightyColumns) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/a\\b.qel",
                              R"({"version": 6, "sheets": [{"name": "Sheet1", "cells": {"A1": "done"}}]})"));
  start("a\\\\b.qel");
  std::string s = tmux_->await("READY");
  EXPECT_NE(lineOf(s, 23).find("a\\b.qel"), std::string::npos) << s;

  tmux_->keys("C-k");
  tmux_->await("Search the menus");
  tmux_->keys("'insert chart'");
  tmux_->await("insert chart");
  s = tmux_->await(" Chart ");
  EXPECT_EQ(s.find("No matches"), std::string::npos) << s;
  EXPECT_NE(s.find(" Chart "), std::string::npos) << s;
  tmux_->keys("Escape");
  tmux_->awaitGone("Search the menus");

  tmux_->keys("C-k");
  tmux_->await("Search the menus");
  tmux_->keys("'reset column width' Enter");
  s = tmux_->await("Column A has the default width already");
  EXPECT_NE(s.find("READY"), std::string::npos) << s;

  tmux_->keys("C-k");
  tmux_->await("Search the menus");
  tmux_->keys("'insert checkbox' Enter");
  s = tmux_->await("A1 holds neither TRUE nor FALSE");
  tmux_->keys("Escape");
  s = tmux_->await("READY");
  EXPECT_NE(s.find("done"), std::string::npos) << "the text stays, drawn as it was\n" << s;
  EXPECT_EQ(s.find("[ ]"), std::string::npos) << s;
}

TEST_F(Screen, LogFileRecordsCommandsAndTheirRecalculations) {
  start("--log " + dir_ + "/qel.log new.qel");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  tmux_->keys("2 Enter = A 1 '*' 3 Enter Up Up DC");  // the clear command empties A1 and A2 follows
  std::string s = tmux_->await("    2         0");
  ASSERT_NE(s.find("    2         0"), std::string::npos) << s;
  tmux_->keys("C-q");
  tmux_->await("You have unsaved changes.");
  tmux_->keys("d");
  ASSERT_NE(tmux_->await("exit=0").find("exit=0"), std::string::npos);

  struct stat st{};
  ASSERT_EQ(::stat((dir_ + "/qel.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto log = ReadFile(dir_ + "/qel.log");
  ASSERT_TRUE(log);
  std::vector<nlohmann::ordered_json> records;
  std::size_t from = 0;
  for (std::size_t nl; (nl = log->find('\n', from)) != std::string::npos; from = nl + 1)
    records.push_back(nlohmann::ordered_json::parse(log->substr(from, nl - from)));
  ASSERT_FALSE(records.empty());
  auto keys = [](const nlohmann::ordered_json& r) {
    std::vector<std::string> out;
    for (const auto& [k, v] : r.items()) out.push_back(k);
    return out;
  };
  auto field = [](const nlohmann::ordered_json& r, const char* k) { return r.contains(k) ? r[k].dump() : ""; };
  EXPECT_EQ(records.front()["msg"], "start") << *log;
  const nlohmann::ordered_json* clear = nullptr;
  for (const auto& r : records)
    if (r["msg"] == "command" && r.value("id", "") == "clear") clear = &r;
  ASSERT_NE(clear, nullptr) << *log;
  const nlohmann::ordered_json* recalc = nullptr;
  for (const auto& r : records)
    if (r["msg"] == "recalc" && field(r, "parent_id") == field(*clear, "span_id")) recalc = &r;
  ASSERT_NE(recalc, nullptr) << "the clear command's recalculation is its child span\n" << *log;
  EXPECT_EQ(field(*recalc, "trace_id"), field(*clear, "trace_id"));
  EXPECT_EQ(keys(*recalc),
            (std::vector<std::string>{"time", "level", "msg", "service", "event", "dur_ms", "trace_id", "span_id",
                                      "parent_id", "full", "evaluated", "cells", "volatile", "circular"}));
  EXPECT_EQ((*recalc)["full"], false);
  EXPECT_EQ((*recalc)["circular"], false);
  EXPECT_EQ((*recalc)["cells"], 1) << "A1 is gone, the formula in A2 stays";
}

// A recalculation the screen waits on says that it runs, stops on Esc at once, and leaves the cells it didn't reach
// saying so; F9 calculates them again, and keys typed meanwhile take effect once it is over.
TEST_F(Screen, EscStopsALongRecalculationAndF9CalculatesAgain) {
  start("slow.qel");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  tmux_->keys("-l '=LET(s,SEQUENCE(30000),REDUCE(0,SEQUENCE(2000),LAMBDA(a,b,a+REDUCE(0,s,LAMBDA(x,y,x+y)))))'");
  tmux_->keys("Enter");
  std::string s = tmux_->await("Esc stops it");
  ASSERT_NE(s.find("Calculating"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("Calculation stopped");
  EXPECT_NE(s.find("Calculation stopped: F9 calculates the #STOPPED! cells again"), std::string::npos) << s;
  EXPECT_NE(ui::lineOf(s, 4).find("#STOPPED!"), std::string::npos) << s;
  EXPECT_EQ(ui::lineOf(s, 1), " A2") << s;

  // F9 runs it again; a key typed meanwhile waits, and moves the cursor once Esc has stopped it.
  tmux_->keys("F9");
  s = tmux_->await("Esc stops it");
  tmux_->keys("Down");
  tmux_->keys("Escape");
  s = tmux_->awaitScreen([](const std::string& now) { return ui::lineOf(now, 1) == " A3"; });
  EXPECT_EQ(ui::lineOf(s, 1), " A3") << s;
  EXPECT_NE(ui::lineOf(s, 4).find("#STOPPED!"), std::string::npos) << s;
  EXPECT_EQ(s.find("Calculating"), std::string::npos) << s;
  tmux_->keys("Up Up");
  s = tmux_->await("=LET(s,SEQUENCE(30000)");
  EXPECT_TRUE(ui::lineOf(s, 1).starts_with(" A1 ")) << s;
}

// An Esc typed right behind Enter, before the screen says that it calculates, stops the calculation all the same.
TEST_F(Screen, AnEscRightAfterEnterStopsTheRecalculation) {
  start("slow.qel");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);
  tmux_->keys("-l '=LET(s,SEQUENCE(30000),REDUCE(0,SEQUENCE(2000),LAMBDA(a,b,a+REDUCE(0,s,LAMBDA(x,y,x+y)))))'");
  tmux_->keys("Enter Escape");
  std::string s = tmux_->await("Calculation stopped");
  EXPECT_NE(s.find("Calculation stopped: F9 calculates the #STOPPED! cells again"), std::string::npos) << s;
  EXPECT_NE(ui::lineOf(s, 4).find("#STOPPED!"), std::string::npos) << s;
  EXPECT_EQ(ui::lineOf(s, 1), " A2") << s;
}

}  // namespace
}  // namespace qel::cli
