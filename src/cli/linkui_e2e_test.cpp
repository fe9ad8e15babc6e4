// Linked data in the built qel in a real terminal: a large Parquet file linked as a source, sorted and filtered
// with its counts on the context line; a row far down a larger one reached at once; a CSV file that another
// process appends to, its rows arriving on the sheet.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/screen_testing.h"
#include "parquet/testwriter.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;
namespace pw = parquet::testwriter;

constexpr int kWait = ui::kScreenWait;

// A Parquet file of rows rows in groups of 100,000: id (0, 1, …), amount (id * 7 mod 1000) and, with countries,
// a country cycling through NL, DE, FR and BE.
void writeParquet(const std::string& path, std::int64_t rows, bool countries) {
  std::vector<pw::Leaf> leaves{{.name = "id", .type = parquet::Type::Int64},
                               {.name = "amount", .type = parquet::Type::Int64}};
  if (countries)
    leaves.push_back({.name = "country", .type = parquet::Type::ByteArray, .converted = parquet::ConvertedType::UTF8});
  pw::Writer w(leaves);
  const char* names[] = {"NL", "DE", "FR", "BE"};
  for (std::int64_t from = 0; from < rows; from += 100000) {
    std::int64_t n = std::min<std::int64_t>(100000, rows - from);
    std::vector<std::int64_t> id(static_cast<std::size_t>(n)), amount(static_cast<std::size_t>(n));
    std::string text;
    for (std::int64_t i = 0; i < n; ++i) {
      id[std::size_t(i)] = from + i;
      amount[std::size_t(i)] = (from + i) * 7 % 1000;
      const char* c = names[(from + i) % 4];
      std::uint32_t len = 2;
      text.append(reinterpret_cast<const char*>(&len), 4);
      text += c;
    }
    std::vector<std::vector<pw::Page>> pages{{pw::Page{.numValues = n, .values = pw::plain(id)}},
                                             {pw::Page{.numValues = n, .values = pw::plain(amount)}}};
    if (countries) pages.push_back({pw::Page{.numValues = n, .values = text}});
    w.group(n, pages);
  }
  std::ofstream(path, std::ios::binary) << w.finish();
}

class LinkScreen : public screenTest {
 protected:
  LinkScreen() : screenTest("linkui") {}
  void open(int w = 120, int h = 30) {
    tmux_->start(command(""), w, h);
    std::string s = tmux_->await("READY", kWait);
    ASSERT_NE(s.find("READY"), std::string::npos) << s;
  }
  // Runs a command by its title through the palette.
  void run(const std::string& title) {
    tmux_->keys("C-k");
    std::string s = tmux_->await("Search the menus", kWait);
    ASSERT_NE(s.find("Type a command"), std::string::npos) << s;
    tmux_->keys("'" + title + "'");
    // The title stands in the input line at once and in the list once the search has narrowed it.
    tmux_->awaitScreen([&](const std::string& shown) {
      std::size_t first = shown.find(title);
      return first != std::string::npos && shown.find(title, first + title.size()) != std::string::npos;
    });
    tmux_->keys("Enter");
  }
  // Links a file of the folder through a picker opened by the command.
  void pick(const std::string& title, const std::string& file) {
    run(title);
    std::string s = tmux_->await("Type to filter, or a path", kWait);
    ASSERT_NE(s.find(file), std::string::npos) << s;
    tmux_->keys("'" + file + "' Enter");
  }
};

TEST_F(LinkScreen, ALargeParquetSourceIsCountedSortedAndFiltered) {
  writeParquet(dir_ + "/sales.parquet", 1200000, true);
  open();
  pick("Link a source", "sales.parquet");
  std::string s = tmux_->await("Linked sales.parquet as sales", kWait);
  ASSERT_NE(s.find("Linked sales.parquet as sales: formulas read its columns as sales!A:A"), std::string::npos) << s;
  tmux_->keys("Down Up");  // a key clears the note, and the context line shows the source
  s = tmux_->await("1,200,000 rows, 3 columns", kWait);
  ASSERT_NE(s.find("1,200,000 rows, 3 columns"), std::string::npos) << s;
  EXPECT_NE(s.find("country"), std::string::npos) << "the column names line\n" << s;

  tmux_->keys("Right");  // amount
  run("Sort sheet Z to A");
  // The context line tells the order as soon as it is asked for; the rows arrive once the sorted view is built.
  s = tmux_->awaitAll({"sorted by amount Z to A", "999"});
  ASSERT_NE(s.find("1,200,000 rows, 3 columns; sorted by amount Z to A"), std::string::npos) << s;
  EXPECT_NE(s.find("999"), std::string::npos) << "the largest amount comes first\n" << s;

  tmux_->keys("Right");  // country
  run("Create a filter");
  s = tmux_->await("Filter C", kWait);
  ASSERT_NE(s.find("Filter C  country"), std::string::npos) << s;
  for (int i = 0; i < 7; ++i) tmux_->keys("Down");  // text is exactly
  tmux_->keys("NL Enter");
  s = tmux_->awaitScreen([](const std::string& t) {
    return t.find("showing 300,000") != std::string::npos && t.find(" DE ") == std::string::npos;
  });
  EXPECT_NE(s.find("showing 300,000; sorted by amount Z to A, country text is exactly NL"), std::string::npos) << s;
  EXPECT_EQ(s.find(" DE "), std::string::npos) << "only NL rows are shown\n" << s;

  run("Original order");
  // Until the palette has closed and the source's line no longer speaks of an order or a filter.
  s = tmux_->awaitScreen([](const std::string& t) {
    return t.find("1,200,000 rows, 3 columns") != std::string::npos && t.find("sorted by") == std::string::npos &&
           t.find("showing") == std::string::npos;
  });
  EXPECT_EQ(s.find("showing"), std::string::npos) << s;
  EXPECT_NE(s.find("1,200,000 rows, 3 columns"), std::string::npos) << s;
}

TEST_F(LinkScreen, GoesFarDownALargerSourceAtOnce) {
  writeParquet(dir_ + "/huge.parquet", 6000000, false);
  open();
  pick("Link a source", "huge.parquet");
  tmux_->await("Linked huge.parquet", kWait);
  tmux_->keys("Down Up");
  std::string s = tmux_->await("6,000,000 rows, 2 columns", kWait);
  ASSERT_NE(s.find("6,000,000 rows, 2 columns"), std::string::npos) << s;
  tmux_->keys("C-g");
  s = tmux_->await("Go to a row", kWait);
  ASSERT_NE(s.find("Go to a row, or a cell such as C5000000:"), std::string::npos) << s;
  tmux_->keys("'b5,000,000' Enter");
  // Row 5,000,000 of the screen is the source's row 4,999,998 (row 1 names the columns): amount 4999998 * 7 mod 1000.
  s = tmux_->await("B5000000", kWait);
  ASSERT_NE(s.find("B5000000"), std::string::npos) << s;
  s = tmux_->awaitAll({"4999998", "986"}, kWait);
  EXPECT_NE(s.find("4999998"), std::string::npos) << "the row's id is drawn\n" << s;
  EXPECT_NE(s.find("986"), std::string::npos) << s;

  // The file is written anew: the source is read again once it has been still a moment.
  writeParquet(dir_ + "/huge.parquet", 1000, false);
  s = tmux_->await("1,000 rows, 2 columns", kWait);
  EXPECT_NE(s.find("1,000 rows, 2 columns"), std::string::npos) << s;
}

// On a source tab every key that would change a sheet's cells says that this tab is read-only, once, instead of
// doing nothing; so does the palette for the commands it shows off there, and for one picked anyway.
TEST_F(LinkScreen, ASourceTabAnswersTheKeysThatWouldChangeIt) {
  writeParquet(dir_ + "/small.parquet", 1000, false);
  open(80, 24);
  pick("Link a source", "small.parquet");
  tmux_->await("Linked small.parquet", kWait);
  tmux_->keys("Down");
  tmux_->await("1,000 rows, 2 columns", kWait);
  const std::string readOnly = "A linked source is read-only: ";
  struct key {
    std::string keys;   // as tmux names them
    std::string title;  // of the command the key stands for
  };
  const key keys[] = {{"Delete", "Clear"},        {"BSpace", "Clear"}, {"C-v", "Paste"}, {"C-x", "Cut"},
                      {"C-d", "Fill down"},       {"F2", "Edit cell"}, {"x", "Edit cell"}};
  for (const key& k : keys) {
    SCOPED_TRACE(k.keys);
    tmux_->keys("Down");  // a move clears the note the last key left
    tmux_->awaitScreen([&](const std::string& now) { return now.find(readOnly) == std::string::npos; });
    tmux_->keys(k.keys);
    std::string s = tmux_->await(readOnly, kWait);
    std::string note = readOnly + k.title + " works on a sheet's cells";
    std::size_t at = s.find(note);
    ASSERT_NE(at, std::string::npos) << s;
    EXPECT_EQ(s.find(note, at + 1), std::string::npos) << "said once\n" << s;
    EXPECT_NE(s.find("\n    2     0       0"), std::string::npos) << "the tab is as it was\n" << s;
  }

  tmux_->keys("C-k");
  tmux_->await("Search the menus", kWait);
  tmux_->keys("'Paste'");
  const std::string why = "a linked source is read-only";
  std::string s = tmux_->await("(not available now: " + why + ")", kWait);
  EXPECT_NE(ui::lineOf(s, 23).find("(not available now: " + why + ")"), std::string::npos) << "the status says why\n" << s;
  tmux_->keys("Enter");
  s = tmux_->await("Paste isn't available now: " + why, kWait);
  EXPECT_NE(s.find("Search the menus"), std::string::npos) << s;
  tmux_->keys("Escape");
}

// With vim keys a source tab moves as a sheet does, and at 60 columns a key that would edit it still says that
// it is read-only; the keys that aren't moves answer for the command they stand for in vim mode.
TEST_F(LinkScreen, VimKeysMoveOnASourceTab) {
  writeParquet(dir_ + "/small.parquet", 1000, false);
  tmux_->start(command("", "QEL_KEYMAP=vim"), 60, 24);
  std::string s = tmux_->await("NORMAL", kWait);
  ASSERT_NE(s.find("NORMAL"), std::string::npos) << s;
  pick("Link a source", "small.parquet");
  tmux_->await("Linked small.parquet", kWait);
  s = tmux_->awaitScreen([](const std::string& now) { return ui::lineOf(now, 1).starts_with(" A2 "); });
  ASSERT_TRUE(ui::lineOf(s, 1).starts_with(" A2 ")) << s;
  struct move {
    std::string keys;  // as tmux names them
    std::string at;    // the active cell after them, as the bar starts
  };
  const move moves[] = {{"j", " A3 "},   {"l", " B3 "},     {"G", " B1001 "}, {"g g", " B2 "},
                        {"h", " A2 "},   {"3 j", " A5 "},   {"g T", " A1"},  {"g t", " A5 "}};
  for (const move& mv : moves) {
    SCOPED_TRACE(mv.keys);
    tmux_->keys(mv.keys);
    s = tmux_->awaitScreen([&](const std::string& now) { return ui::lineOf(now, 1).starts_with(mv.at); });
    EXPECT_TRUE(ui::lineOf(s, 1).starts_with(mv.at)) << s;
    EXPECT_EQ(s.find("read-only"), std::string::npos) << "a move is no edit\n" << s;
  }
  struct answer {
    std::string keys;
    std::string says;
  };
  const answer answers[] = {{"x", "A linked source is read-only"},
                            {"i", "A linked source is read-only"},
                            {"/", "A linked source is read-only: Find"},
                            {"C-r", "Nothing to redo"},
                            {":", "COMMAND"}};
  for (const answer& a : answers) {
    SCOPED_TRACE(a.keys);
    tmux_->keys("j");  // a move clears the note the last key left
    tmux_->awaitScreen([&](const std::string& now) { return now.find(a.says) == std::string::npos; });
    tmux_->keys(a.keys);
    s = tmux_->await(a.says, kWait);
    EXPECT_NE(s.find(a.says), std::string::npos) << s;
  }
  tmux_->keys("Escape");
}

TEST_F(LinkScreen, RowsAppendedToALinkedCSVArrive) {
  {
    std::ofstream out(dir_ + "/log.csv");
    out << "step,value\n1,alpha\n2,beta\n";
  }
  open();
  pick("Link a table", "log.csv");
  std::string s = tmux_->await("Follow log.csv:", kWait);
  ASSERT_NE(s.find("Keep every row"), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("beta", kWait);
  ASSERT_NE(s.find("beta"), std::string::npos) << s;
  EXPECT_NE(s.find("Following log.csv at A1"), std::string::npos) << s;

  for (int i = 3; i <= 5; ++i) {
    {
      std::ofstream out(dir_ + "/log.csv", std::ios::app);
      out << i << ",row" << i << "\n";
    }
    s = tmux_->await("row" + std::to_string(i), kWait);
    ASSERT_NE(s.find("row" + std::to_string(i)), std::string::npos) << "appended line " << i << "\n" << s;
  }
  tmux_->keys("Down");
  s = tmux_->await("● Following", kWait);
  EXPECT_NE(s.find("● Following log.csv  5 rows"), std::string::npos) << s;

  // Paused, the file is read by nobody: Read again says what would read it.
  run("Follow");
  s = tmux_->await("Paused following log.csv", kWait);
  ASSERT_NE(s.find("Paused following log.csv"), std::string::npos) << s;
  run("Read again");
  s = tmux_->await("Paused: Follow to read it again", kWait);
  EXPECT_NE(s.find("Paused: Follow to read it again"), std::string::npos) << s;
}

TEST_F(LinkScreen, ImportCanFollowTheFileInANewSheet) {
  {
    std::ofstream out(dir_ + "/log.csv");
    out << "step,value\n1,alpha\n";
  }
  open();
  tmux_->keys("x Enter");  // a cell, so that the import asks where to go
  run("Import");
  std::string s = tmux_->await("Type to filter, or a path", kWait);
  tmux_->keys("'log.csv' Enter");
  s = tmux_->await("Follow the file", kWait);
  ASSERT_NE(s.find("live, in a new sheet"), std::string::npos) << s;
  tmux_->keys("'Follow the file' Enter");
  s = tmux_->await("Follow log.csv:", kWait);
  tmux_->keys("l");
  s = tmux_->await("Keep the last how many rows:", kWait);
  tmux_->keys("C-u '2' Enter");
  s = tmux_->await("Following log.csv in log", kWait);
  ASSERT_NE(s.find("Following log.csv in log"), std::string::npos) << s;
  {
    std::ofstream out(dir_ + "/log.csv", std::ios::app);
    out << "2,beta\n3,gamma\n";
  }
  s = tmux_->await("gamma", kWait);
  ASSERT_NE(s.find("gamma"), std::string::npos) << s;
  EXPECT_EQ(s.find("alpha"), std::string::npos) << "only the last 2 rows are kept\n" << s;
}

// A file of every sheet can't hold a linked source's tab, which keeps no cells: the screen's download of a book
// that links a SQLite table refuses it as qel export does, instead of writing the tab empty under formulas that
// read it, and writes nothing.
TEST_F(LinkScreen, ADownloadOfEverySheetRefusesALinkedSourcesTabAsTheCommandLineDoes) {
  ASSERT_EQ(std::system(("sqlite3 " + dir_ +
                         "/stock.db \"CREATE TABLE items(name TEXT, qty INTEGER); INSERT INTO items VALUES "
                         "('pen',3),('ink',4);\"")
                            .c_str()),
            0);
  std::ofstream(dir_ + "/book.qel") << R"({"version": 7, "sheets": [
    {"name": "Sheet1", "cells": {"A1": "=SUM(stock!B:B)*100"}},
    {"name": "stock", "cells": {}, "regions": [{"name":"stock","at":"A1","path":"stock.db","table":"items","paged":true}]}
  ]})";
  tmux_->start(command("book.qel"), 160, 24);
  std::string s = tmux_->awaitAll({"READY", "700"}, kWait);
  ASSERT_NE(s.find("700"), std::string::npos) << "the sum is read from the source\n" << s;
  run("Download as XLSX");
  s = tmux_->await("Download as XLSX: ", kWait);
  tmux_->keys("Enter");
  const std::string refused = "stock is the tab of a linked source, which an XLSX file can't hold whole";
  s = tmux_->await("Couldn't write book.xlsx: " + refused, kWait);
  EXPECT_NE(s.find("Couldn't write book.xlsx: " + refused), std::string::npos) << s;
  EXPECT_FALSE(fs::exists(dir_ + "/book.xlsx"));
  EXPECT_NE(qel("export book.qel book.xlsx 2>&1").find(refused), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ + "/book.xlsx"));
}

}  // namespace
}  // namespace qel::cli
