/*
 * Checks comparison and merge of workbook files from the raw model up to the printed lists of
 * changes. Texts are read by mustRead or parseRaw, compared or merged, and the result is mostly
 * checked as the text that WriteChanges gives, so one expected string fixes content, order and
 * wording together. Where a quicker road exists, its result is held against the plain road's for
 * the same input instead of a written list. Some tests shrink the globals stretchBytes and
 * walkCells so that small texts take the threaded roads. Each puts the old value back before its
 * next ASSERT, which could leave the test early.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "diff/diff_internal.h"
#include "qjson/qjson.h"
#include "sheet/file/file.h"
#include "sheet/formulaops.h"
#include "sheet/history.h"
#include "sheet/sort.h"
#include "sheet/workbook.h"

namespace qel::diff {
namespace {

// Opens in binary mode so that the bytes reach the reader unchanged on each platform. A file that
// can't be opened gives an empty string, not a failure at this place.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QEL_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Uses EXPECT because ASSERT macros return without a value and so can't stand in a function that
// returns a Book. After a failure the caller goes on with an empty Book, and the recorded message
// tells why the later checks fail too.
Book mustRead(std::string_view text) {
  auto b = Read(text);
  EXPECT_TRUE(b) << b.error().Message();
  return b ? std::move(*b) : Book{};
}

// Joins the changes into the text form, one line for each, which most expected results below are
// written in. Colour is off unless asked for, so those strings hold no terminal escapes.
std::string text(const std::vector<Change>& cs, bool color = false) {
  std::ostringstream out;
  EXPECT_TRUE(WriteChanges(out, cs, "text", color));
  return out.str();
}

// --- Raw model ---

// The text the writer gives the workbook of a file text.
std::string writerTextOf(std::string_view file) {
  // Reads the text into the raw model and writes it back through normalize, so a case can be typed
  // freely and still be tested in the writer's own layout. A failure at either step is recorded
  // and gives an empty string.
  auto b = parseRaw(file);
  EXPECT_TRUE(b) << b.error().Message();
  if (!b) return "";
  auto t = normalize(*b);
  EXPECT_TRUE(t) << t.error().Message();
  return t ? *t : "";
}

// In the form without a sheets list, members such as widths and the unknown x go to the one sheet,
// named Sheet1 here, while version and names stay with the book. Names are made to say their
// sheet: A1:A3 becomes Sheet1!A1:A3, but #REF! and the already qualified Other!B2 are left alone.
// The names object also comes out with its keys ascending.
TEST(Raw, SingleSheetForm) {
  auto b = parseRaw(R"({"version": 3, "widths": {"A": 4}, "x": 1,
    "names": {"Total": "A1:A3", "Gone": "#REF!", "Far": "Other!B2"}, "cells": {"A1": "5"}})");
  ASSERT_TRUE(b) << b.error().Message();
  ASSERT_EQ(b->sheets.size(), 1u);
  EXPECT_EQ(b->sheets[0].name, "Sheet1");
  EXPECT_EQ(b->sheets[0].fields.at("widths"), R"({"A":4})");
  EXPECT_TRUE(b->sheets[0].fields.contains("x"));
  EXPECT_EQ(b->top.at("names"), R"({"Far":"Other!B2","Gone":"#REF!","Total":"Sheet1!A1:A3"})");
  EXPECT_EQ(b->top.at("version"), "3");
}

// With a sheets list, the unknown top member x belongs to no sheet and is dropped, where the
// single-sheet form keeps it. A null for cells or for sheets counts as none and is no error.
TEST(Raw, MultiSheetForm) {
  auto b = parseRaw(R"({"version": 4, "x": 1, "sheets": [{"name": "A", "cells": null}]})");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->top.contains("x"));
  ASSERT_EQ(b->sheets.size(), 1u);
  EXPECT_TRUE(b->sheets[0].cells.empty());
  auto none = parseRaw(R"({"sheets": null})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->sheets.empty());
}

TEST(Raw, ScannedAndDecodedFilesAgree) {
  // A second "sheets" member sends the reading down the decoder's road; the later list wins there, so each file
  // must read the same either way.
  const char* files[] = {
      R"({"version": 4, "sheets": [{"name": "A", "cells": {"A2": "x", "A10": {"input": "=1", "bold" : true},
        "A2": "y", "\u0042\u0031": "\u003d2", "C1": 5, "D1": [1, [2, {}]], "E1": null, "F1": "tab\there"}}]})",
      R"({"x": {"deep": [1, 2]}, "sheets": [null, {"name": null, "widths": {"A": 4}, "cells": null},
        {"cells": {}, "tab": "red", "tab": "blue", "name": "Z"}], "names": {"T": "A!A1"}, "cells": 5})",
      R"({"sheets": [{"name": "Q", "cells": {"A1": "caf\u00e9", "A2": "1e5", "A3": -0.5e-3, "A4": true}}]})",
  };
  // Compares the sheets by position through sameSheet, so a sheet that is skipped or moved by one
  // of the roads shows up as a difference.
  auto same = [](const rawBook& a, const rawBook& b) {
    if (a.top != b.top || a.sheets.size() != b.sheets.size()) return false;
    for (std::size_t i = 0; i < a.sheets.size(); ++i)
      if (!sameSheet(a.sheets[i], b.sheets[i])) return false;
    return true;
  };
  for (std::string f : files) {
    auto scanned = parseRaw(f);
    // f.substr(1) drops the opening brace, so the file's own members follow the added empty list
    // inside one object.
    auto decoded = parseRaw(R"({"sheets": [], )" + f.substr(1));
    ASSERT_TRUE(scanned && decoded) << f;
    EXPECT_TRUE(same(*scanned, *decoded)) << f;
  }
  auto b = parseRaw(files[0]);
  ASSERT_TRUE(b);
  const RawMap& cells = b->sheets[0].cells;
  EXPECT_EQ(cells.at("A2"), R"("y")");
  EXPECT_EQ(cells.at("A10"), R"({"input":"=1","bold":true})");
  EXPECT_EQ(cells.at("B1"), R"("\u003d2")");
  EXPECT_EQ(cells.at("D1"), "[1,[2,{}]]");
}

// The road that keeps the cells out of the raw sheets reads what the scanner reads, or leaves the text to it: the
// same members and, cell for cell, the same records, however its stretches fall.
TEST(Raw, PlacedCellsAreTheScannersOrNone) {
  // The flag placed says whether parsePlaced should take the text with anyOrder left false. Order
  // means row, then column, so A2 before A10 is in order although the bytes sort the other way.
  // Keys that are not the plain spelling of an address inside the grid, whose last cell is
  // XFD1048576, leave the text to the scanner, as do repeated cells and broken JSON.
  struct {
    const char* name;
    std::string text;
    bool placed;
    // A member over several lines: stretches that begin inside it leave the text to the scanner.
    bool split = false;
  } cases[] = {
      {"the writer's", writerTextOf(R"js({"version": 4, "sheets": [{"name": "A", "widths": {"A": 4}, "cells": {
    "A1": "x",
    "B1": {"input":"2025-01-03","format":"date","pattern":"yyyy-mm-dd"},
    "A2": "caf\u00e9 \"q\" \\ ok",
    "C2": "=SUM(A1:A3)",
    "AA10": {"input":"n","note":"two\nlines"}
  }}, {"name": "B", "cells": {}}, {"name": "C"}]})js"),
       true},
      {"one sheet, records spaced", R"({"version": 2, "name": "S", "cells": {"A1": { "input" : "a b" , "bold":true },
        "A2": 5, "A3": -0.5e-3, "A4": true, "A5": null, "A6": [1, [2, {}]], "A7": "tab\there", "B7": "é"}})",
       true},
      {"a record over several lines",
       "{\"cells\": {\"A1\": \"x\",\n\"A2\": {\n\"input\": \"y\",\n\"bold\": true\n},\n"
       "\"A3\": \"z\"\n}}",
       true, true},
      {"a record over several lines that holds an address",
       "{\"cells\": {\"A1\": \"x\",\n\"A2\": {\n\"B5\": \"y\"\n},\n\"A3\": \"z\"\n}}", true, true},
      {"empty cells", R"({"sheets": [{"name": "A", "cells": {}}, {"name": "B", "cells": null}, null]})", true},
      {"out of order", R"({"cells": {"A2": "x", "A1": "y"}})", false},
      {"A10 before A2", R"({"cells": {"A2": "x", "A10": "y"}})", true},
      {"a cell twice", R"({"cells": {"A1": "x", "A1": "y"}})", false},
      {"another spelling", R"({"cells": {"A1": "x", "$B$1": "y"}})", false},
      {"lower case", R"({"cells": {"a1": "x"}})", false},
      {"an escaped key", R"({"cells": {"\u0041\u0031": "x"}})", false},
      {"a leading zero", R"({"cells": {"A01": "x"}})", false},
      {"past the last row", R"({"cells": {"A1048577": "x"}})", false},
      {"past the last column", R"({"cells": {"XFE1": "x"}})", false},
      {"four letters", R"({"cells": {"AAAA1": "x"}})", false},
      {"the last cell", R"({"cells": {"A1": "x", "XFD1048576": "y"}})", true},
      {"records of every kind", R"({"cells": {"A1": {}, "A2": {"input":"a","bold":true,"x":false,"y":null},
        "A3": {"input":"café"}, "A4": {"input":"é"}, "A5": {"input":"a","n":1.5}, "A6": {"input":"a"x},
        "A7": {"input":"a",}}})",
       false},
      {"flat records", R"({"cells": {"A1": {}, "A2": {"input":"a","bold":true,"x":false,"y":null},
        "A3": {"input":"café"}, "A4": {"input":"é"}, "A5": {"input":"a","n":1.5}, "A6": {"input":"a","n":[1]}}})",
       true},
      {"cells twice", R"({"sheets": [{"name": "A", "cells": {"A1": "x"}, "cells": {"A2": "y"}}]})", false},
      {"a second sheets list", R"({"sheets": [], "sheets": [{"name": "A", "cells": {"A1": "x"}}]})", false},
      {"invalid UTF-8", "{\"cells\": {\"A1\": \"a\xff\"}}", true},
      {"a bad escape", R"({"cells": {"A1": "a\q"}})", false},
      {"a bad literal", R"({"cells": {"A1": tru}})", false},
      {"a comma before the brace", R"({"cells": {"A1": "x",}})", false},
      {"strings that stop at every place of a word", [] {
         // Plain runs of each length, then a closing quotation mark, an escape, a byte of eight bits (valid UTF-8 or
         // not) or the last byte of seven.
         std::string t = "{\"cells\": {";
         // Each stop is set at offsets 0 to 17 among 17 plain bytes, so 8 stops make 144 cells, A1
         // to A144. A string scan that takes several bytes at once thus meets each kind of stop at
         // each place in its step. The byte 0x7f is the highest that still has seven bits and must
         // pass as plain text.
         const std::string_view stops[] = {"", "\\\"", "\\\\", "\\u0041", "\\t", "\xc3\xa9", "\x7f", "\xff"};
         int row = 0;
         for (std::string_view stop : stops)
           for (int k = 0; k <= 17; ++k, ++row)
             t += fmt::format("{}\"A{}\": \"{}{}{}\"", row ? ", " : "", row + 1, std::string(std::size_t(k), 'x'), stop,
                              std::string(std::size_t(17 - k), 'y'));
         return t + "}}";
       }(),
       true},
  };
  // Leaves the cells out of the comparison, since parsePlaced returns raw sheets without cells.
  // They are compared one by one further down.
  auto same = [](const rawBook& a, const rawBook& b) {
    if (a.top != b.top || a.sheets.size() != b.sheets.size()) return false;
    for (std::size_t i = 0; i < a.sheets.size(); ++i)
      if (a.sheets[i].name != b.sheets[i].name || a.sheets[i].fields != b.sheets[i].fields) return false;
    return true;
  };
  const std::size_t whole = stretchBytes;
  for (const auto& c : cases) {
    // The first size is the normal one, under which these short texts are not cut up. Sizes 1, 7
    // and 40 cut at many line ends, so members fall at the start, middle and end of a stretch.
    for (std::size_t bytes : {whole, std::size_t(1), std::size_t(7), std::size_t(40)}) {
      SCOPED_TRACE(fmt::format("{}, stretches of {}", c.name, bytes));
      stretchBytes = bytes;
      std::vector<placedCells> placed;
      placedRecords records;
      auto got = parsePlaced(c.text, placed, records);
      // Put back before the first ASSERT: a failed one returns from the test at once, and the
      // small size would stay set for the tests that run after it.
      stretchBytes = whole;
      auto want = parseRaw(c.text);
      // A stretch that starts inside a record of several lines may be refused, which is allowed
      // for the marked cases. At the normal size they still have to be placed, and whenever a
      // result is given it is checked in full.
      if (c.split && bytes != whole && !got) continue;
      ASSERT_EQ(got.has_value(), c.placed);
      if (!got) continue;
      ASSERT_TRUE(want) << want.error().Message();
      EXPECT_TRUE(same(*got, *want));
      ASSERT_EQ(placed.size(), want->sheets.size());
      for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_TRUE(got->sheets[i].cells.empty());
        // Builds from the placed cells the map the scanner would have filled. Addresses are
        // written out again and records fetched through records.of, so wrong positions in the text
        // show as differing records.
        RawMap cells;
        for (const placedCell& p : placed[i]) cells[p.addr().String()] = std::string(records.of(p));
        EXPECT_EQ(cells, want->sheets[i].cells);
      }
    }
  }
}

// Messages lead with the place of the trouble, such as the sheet's name and then the member, and
// the cases check that start alone. The empty prefix for the array [1] fits any message, so that
// case asks only that reading fails. The last two are a raw line break inside a string and text
// after the closing brace.
TEST(Raw, Errors) {
  struct {
    const char* in;
    const char* prefix;
  } cases[] = {
      {R"({"sheets": 5})", "sheets: "},
      {R"({"sheets": [{"name": 3}]})", "sheet name: "},
      {R"({"sheets": [{"name": "Q", "cells": 5}]})", "sheet Q: cells: "},
      {R"({"names": {"a": 1}})", "names: "},
      {R"([1])", ""},
      {R"({"cells": {"A1": tru}})", "invalid JSON"},
      {"{\"cells\": {\"A1\": \"a\nb\"}}", "invalid JSON"},
      {R"({"cells": {}} x)", "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto b = parseRaw(c.in);
    ASSERT_FALSE(b) << c.in;
    EXPECT_TRUE(b.error().Message().starts_with(c.prefix)) << b.error().Message();
  }
}

TEST(Raw, SplitAndJoin) {
  cellParts p = splitCell(R"({"input":"5","bold":true,"note":"n"})");
  EXPECT_EQ(p.input, "5");
  EXPECT_EQ(p.note, "n");
  EXPECT_EQ(p.format, R"({"bold":true})");
  EXPECT_FALSE(splitCell(R"({"input":"5"})").format);
  EXPECT_EQ(splitCell(R"("=1+1")").input, "=1+1");
  EXPECT_EQ(splitCell("7").input, "");
  EXPECT_FALSE(joinCell("", "", std::nullopt));
  EXPECT_EQ(joinCell("x", "", std::nullopt), R"("x")");
  EXPECT_EQ(joinCell("x", "n", std::nullopt), R"({"input":"x","note":"n"})");
  EXPECT_EQ(joinCell("<", "", R"({"bold":true})"), R"({"bold":true,"input":"\u003c"})");
}

// The number 3 is raised to 4 on writing, and so is "6" when it is given as a string. The number 6
// is kept as it is.
TEST(Raw, MarshalVersions) {
  struct {
    const char* version;
    const char* want;
  } cases[] = {{"3", "4"}, {"\"6\"", "4"}, {"6", "6"}};
  for (const auto& c : cases) {
    rawBook b;
    b.top["version"] = c.version;
    EXPECT_EQ(b.marshal(), std::string("{\n\"version\": ") + c.want + ",\n\"sheets\": []\n}\n") << c.version;
  }
}

// Two rules on names meet here. sameSheet sees Data and data as different, so a change of letter
// case is a change, while sheetIndex ignores case and returns the first match, 0 for SHEET1. A
// field holding null differs from a field that isn't there. compact hands back text it can't read
// as JSON unchanged.
TEST(Raw, SameSheetAndIndex) {
  rawSheet a{"Data", {}, {}}, b{"data", {}, {}};
  EXPECT_FALSE(sameSheet(a, b));
  rawSheet c = a;
  c.fields["hidden"] = "null";
  EXPECT_FALSE(sameSheet(a, c));
  rawBook book;
  book.sheets = {{"SHEET1", {}, {}}, {"Sheet1", {}, {}}};
  EXPECT_EQ(book.sheetIndex("sheet1"), 0);
  EXPECT_EQ(book.sheetIndex("nope"), -1);
  EXPECT_EQ(compact("{ \"a b\" : [1, 2] }"), R"({"a b":[1,2]})");
  EXPECT_EQ(compact("{ bad"), "{ bad");
}

// --- Change record ---

TEST(Change, Where) {
  struct {
    Change c;
    const char* want;
  } cases[] = {
      {{"cell", "My Sheet", "B7"}, "'My Sheet'!B7"}, {{"cell", "Sheet1", "B7"}, "Sheet1!B7"},
      {{"name", "", "Total"}, "name Total"},          {{"sheet", "Data"}, "sheet Data"},
      {{"table", "Data", "Sales"}, "Data table Sales"}, {{"layout", "Data", "widths"}, "Data widths"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.c.Where(), c.want);
}

// --- Comparison ---

TEST(Compare, SameFileIsEmpty) {
  Book a = mustRead(fixture("base.qel"));
  EXPECT_TRUE(Compare(a, a).empty());
}

TEST(Compare, VolatileResultsAreNotChanges) {
  // Each side computes its own random numbers: neither the formula's cells, its spilled cells nor the cells that
  // read them are reported, but a plain cell beside them is.
  const char* one = R"j({"version": 2, "cells": {"A1": "=SEQUENCE(3)*RAND()", "B2": "=A2*2", "C1": "=1+1"}})j";
  const char* two = R"j({"version": 2, "cells": {"A1": "=SEQUENCE(3)*RAND()", "B2": "=A2*2", "C1": "=1+2"}})j";
  // A1 spills into A2 and A3, and B2 reads A2, so the random numbers reach four cells and none is
  // listed. C1 shows that a changed formula gives two lines, its input and the value it now has.
  Book a = mustRead(one), b = mustRead(two);
  EXPECT_EQ(text(Compare(a, b)), "Sheet1!C1  input  =1+1 → =1+2\nSheet1!C1  value  2 → 3\n");
}

// Fixes the order of a whole list: the sheet's renaming, then cells by row and column (C1 before
// A2), then layouts, names and the book's own members. A1's new constant gives an input line and
// no value line, as its value says nothing more. A2 has a value line because its result moved
// while its text did not.
TEST(Compare, EditedWorkbook) {
  Book a = mustRead(fixture("base.qel")), b = mustRead(fixture("edited.qel"));
  EXPECT_EQ(text(Compare(a, b)),
            "sheet Notes  renamed from Sheet2\n"
            "Data!A1  input  10 → 11\n"
            "Data!C1  input  + 5\n"
            "Data!C1  format  + bold\n"
            "Data!C1  note  + n\n"
            "Data!A2  value  20 → 22\n"
            "Data!B2  input  =B1+1 → =B1+2\n"
            "Data widths  A  12 → 14\n"
            "name Total  added  + Data!A1:A2\n"
            "workbook locale  + de-DE\n");
}

TEST(Compare, CellsByAddressWhateverTheirSpelling) {
  // Keys in file order are not in address order (A10 before A2 by bytes); a cell given twice is its later text; a
  // key spelled $D$1 is no cell D1 of the raw model; an input written with an escape is the same input; a formula
  // left alone reports the value it reads when that changed, as do the cells of a spill.
  const char* one = R"j({"version": 2, "cells": {"A10": "1", "A2": "=A10*2", "B1": "=SEQUENCE(2)*A10",
    "C1": "x", "C1": "y", "$D$1": "7", "E1": "\u003d1+1", "F1": {"input": "=A10", "bold": true}}})j";
  const char* two = R"j({"version": 2, "cells": {"A2": "=A10*2", "A10": "2", "B1": "=SEQUENCE(2)*A10",
    "C1": "y", "$D$1": "8", "E1": "=1+1", "F1": {"bold": true, "input": "=A10"}}})j";
  Book a = mustRead(one), b = mustRead(two);
  // A10 goes from 1 to 2, which doubles A2 and B2 to 4 and takes B1 and F1 to 2. D1 has a value
  // line and no input line, because the key $D$1 gives the raw model no cell D1 whose input could
  // be compared. E1 and C1 give no line, and F1's members in another order are no change of
  // format.
  EXPECT_EQ(text(Compare(a, b)),
            "Sheet1!B1  value  1 → 2\n"
            "Sheet1!D1  value  7 → 8\n"
            "Sheet1!F1  value  1 → 2\n"
            "Sheet1!A2  value  2 → 4\n"
            "Sheet1!B2  value  2 → 4\n"
            "Sheet1!A10  input  1 → 2\n");
}

// The range an array formula was entered over is the array's, reported as the range, apart from the cell's look.
TEST(Compare, ArrayRangesAreNoFormat) {
  const char* one = R"j({"version": 2, "cells": {"A1": "1", "A2": "2", "A3": "3",
    "K1": {"input": "=A1:A3*2", "arrayRows": 2, "arrayCols": 1}, "M1": {"input": "=A1:A3*2", "arrayRows": 2,
    "arrayCols": 1}}})j";
  const char* two = R"j({"version": 2, "cells": {"A1": "1", "A2": "2", "A3": "3",
    "K1": {"input": "=A1:A3*2", "arrayRows": 3, "arrayCols": 1}, "M1": {"input": "=A1:A3*2", "bold": true,
    "arrayRows": 2, "arrayCols": 1}, "P1": {"input": "=A1:A3*2", "arrayRows": 1, "arrayCols": 1}}})j";
  Book a = mustRead(one), b = mustRead(two);
  // K1 grows by one row, so its range is reported and the newly covered K3, which has no record of
  // its own, appears with 3*2 = 6. M1 keeps its range and shows only the bold. A range of a single
  // cell, as at P1, is written as P1 and not P1:P1.
  EXPECT_EQ(text(Compare(a, b)),
            "Sheet1!K1  array  K1:K2 → K1:K3\n"
            "Sheet1!M1  format  + bold\n"
            "Sheet1!P1  input  + =A1:A3*2\n"
            "Sheet1!P1  value  + 2\n"
            "Sheet1!P1  array  + P1\n"
            "Sheet1!K3  value  + 6\n");
}

TEST(Compare, ManyCellsComeByRowThenColumn) {
  // Enough cells, written from the last to the first, that ordering them takes the counting road.
  auto book = [](const char* input) {
    std::string cells;
    // Both loops run down, so the file starts with C30 and ends with A1. The 90 changes expected
    // below start with A1 and end with C30.
    for (int row = 30; row >= 1; --row)
      for (char col = 'C'; col >= 'A'; --col)
        cells += fmt::format("{}\"{}{}\": \"{}\"", cells.empty() ? "" : ", ", col, row, input);
    return mustRead(R"({"version": 2, "cells": {)" + cells + "}}");
  };
  std::string want;
  for (int row = 1; row <= 30; ++row)
    for (char col = 'A'; col <= 'C'; ++col) want += fmt::format("Sheet1!{}{}  input  1 → 2\n", col, row);
  EXPECT_EQ(text(Compare(book("1"), book("2"))), want);
}

TEST(Compare, RecordsThatDifferInTheirInputs) {
  // Texts and flat records whose inputs differ, beside the rest of their records alike, unlike or alike in another
  // order, and inputs that are formulas, signed, escaped or beyond ASCII.
  const char* one = R"j({"version": 2, "cells": {"A1": "x", "A2": {"input": "1", "format": "date"},
    "A3": {"input": "1", "bold": true}, "A4": "5", "A5": {"input": "a", "note": "n"},
    "A6": {"input": "a", "note": "n"}, "A7": "-5", "A8": "x", "A9": "caf\u00e9", "A10": "é",
    "A11": {"bold": true, "input": "q"}, "A12": {"input": "p", "format": "date", "pattern": "yyyy-mm-dd"},
    "A13": {"input": "t", "note": "a\"b"}}})j";
  const char* two = R"j({"version": 2, "cells": {"A1": "y", "A2": {"input": "2", "format": "date"},
    "A3": {"input": "2", "italic": true}, "A4": {"input": "5", "bold": true}, "A5": {"input": "b", "note": "m"},
    "A6": {"input": "b", "note": "n"}, "A7": "-6", "A8": "=1+1", "A9": "café", "A10": "ü",
    "A11": {"input": "q", "bold": true}, "A12": {"input": "p", "format": "date", "pattern": "dd/mm"},
    "A13": {"input": "u", "note": "a\"b"}}})j";
  // Several pairs must give no line for the part that is alike: A9 is the same text escaped and
  // plain, A11 the same record in another order. A4 turns from a string into a record with the
  // same input, so only the format is new. A7 shows that a leading minus sign makes no formula,
  // hence no value line, while A8 becomes a formula and gets one.
  EXPECT_EQ(text(Compare(mustRead(one), mustRead(two))),
            "Sheet1!A1  input  x → y\n"
            "Sheet1!A2  input  1 → 2\n"
            "Sheet1!A3  input  1 → 2\n"
            "Sheet1!A3  format  bold → italic\n"
            "Sheet1!A4  format  + bold\n"
            "Sheet1!A5  input  a → b\n"
            "Sheet1!A5  note  n → m\n"
            "Sheet1!A6  input  a → b\n"
            "Sheet1!A7  input  -5 → -6\n"
            "Sheet1!A8  input  x → =1+1\n"
            "Sheet1!A8  value  x → 2\n"
            "Sheet1!A10  input  é → ü\n"
            "Sheet1!A12  format  date, pattern yyyy-mm-dd → date, pattern dd/mm\n"
            "Sheet1!A13  input  t → u\n");
}

TEST(Compare, EqualValuesShownDifferently) {
  // B1's value stays 0.5 but it shows through the format it takes from A1, and every number through the locale.
  const char* one = R"j({"version": 2, "cells": {"A1": "0.5", "B1": "=A1", "C1": "=1/4"}})j";
  const char* two = R"j({"version": 2, "cells": {"A1": {"input": "0.5", "format": "percent"}, "B1": "=A1",
    "C1": "=1/4"}})j";
  const char* three = R"j({"version": 2, "locale": "de-DE", "cells": {"A1": "0.5", "B1": "=A1", "C1": "=1/4"}})j";
  Book a = mustRead(one), b = mustRead(two), c = mustRead(three);
  // A1 itself gives no value line: its constant is the same and the format line covers the new
  // look. The same holds for A1 under the German locale, where only the cells with formulas are
  // listed as showing 0,5 and 0,25.
  EXPECT_EQ(text(Compare(a, b)), "Sheet1!A1  format  + percent\nSheet1!B1  value  0.5 → 50%\n");
  EXPECT_EQ(text(Compare(a, c)),
            "Sheet1!B1  value  0.5 → 0,5\nSheet1!C1  value  0.25 → 0,25\nworkbook locale  + de-DE\n");
}

// One sheet taken to the end is one move, told with places counted from 1, and not three sheets
// that each shifted. Against a book without sheets, the whole sheet is added or removed and its
// cells are still listed after it.
TEST(Compare, SheetMovesAndEmptySide) {
  Book three = mustRead(R"({"version": 4, "sheets": [{"name": "A"}, {"name": "B"}, {"name": "C"}]})");
  Book moved = mustRead(R"({"version": 4, "sheets": [{"name": "B"}, {"name": "C"}, {"name": "A"}]})");
  EXPECT_EQ(text(Compare(three, moved)), "sheet A  moved from 1 to 3\n");
  Book empty = mustRead("");
  Book one = mustRead(R"({"version": 2, "cells": {"A1": "5"}})");
  EXPECT_EQ(text(Compare(empty, one)), "sheet Sheet1  added\nSheet1!A1  input  + 5\n");
  EXPECT_EQ(text(Compare(one, empty)), "sheet Sheet1  removed\nSheet1!A1  input  - 5\n");
}

// The numbers 2, 0, 1 are where sheets A, B and C of the test above end up, by old position.
// Keeping 0 and 1 leaves A as the one out of order, the sheet reported there as moved. For 1, 0
// either entry alone would do, and the first is the one marked.
TEST(Compare, Increasing) {
  std::vector<bool> want = {false, true, true};
  EXPECT_EQ(increasing({2, 0, 1}), want);
  std::vector<bool> swap = {true, false};
  EXPECT_EQ(increasing({1, 0}), swap);
}

// An object against a list can't be compared member by member, so it makes a single change with no
// Field. Of two list records named r the later stands for the name, which is why one removal with
// b.csv is expected and not two. firstLine cuts after 120 characters, so 121 of them lose one and
// gain the ellipsis.
TEST(Compare, FieldShapes) {
  std::vector<Change> out;
  fieldChanges(out, "layout", "S", "merges", R"({"a":1})", R"([1])");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Field, "");
  out.clear();
  listChanges(out, "region", "S", R"([{"name":"r","path":"a.csv"},{"name":"r","path":"b.csv"}])", std::nullopt);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].oldText, "b.csv");
  EXPECT_EQ(summary(R"({"output":true})"), "a notebook cell's output");
  EXPECT_EQ(firstLine("ab\ncd"), "ab…");
  EXPECT_EQ(firstLine(std::string(121, 'x')), std::string(120, 'x') + "…");
}

// A space inside a text needs no quotes, but one at either end would be invisible without them.
// formatText puts the format's name first whatever the order of the members, then a flag as its
// bare name and other members with their values.
TEST(Compare, QuotedAndFormatText) {
  EXPECT_EQ(quoted("a b"), "a b");
  EXPECT_EQ(quoted("a "), "\"a \"");
  EXPECT_EQ(quoted("a\nb\t\"c\""), "\"a\\nb\\t\\\"c\\\"\"");
  EXPECT_EQ(quoted(" \xc2\xa0x"), "\" \\u00a0x\"");
  // No control character or invalid byte reaches the terminal, wherever it stands in the text.
  EXPECT_EQ(quoted("x\x1b[2Jy"), "\"x\\x1b[2Jy\"");
  EXPECT_EQ(quoted("x\x7fy"), "\"x\\x7fy\"");
  EXPECT_EQ(quoted("x\xc2\x9by"), "\"x\\u009by\"");
  EXPECT_EQ(quoted("x\xffy"), "\"x\\xffy\"");
  // printable escapes the control characters but adds no quotes and leaves spaces and é as they
  // are, since names are shown bare.
  EXPECT_EQ(printable("Sheet\x1b]0;x\x07 \xc3\xa9"), "Sheet\\x1b]0;x\\x07 \xc3\xa9");
  EXPECT_EQ(formatText(R"({"decimals":0,"format":"currency"})"), "currency, decimals 0");
  EXPECT_EQ(formatText(R"({"bold":true,"decimals":2,"format":"number"})"), "number, bold, decimals 2");
}

// Two large notebooks that share only their first and last cells: the common ends still pair, and the middle is
// compared without a table of every pair of cells (25 million entries here).
TEST(Compare, LargeNotebooksStayBounded) {
  auto notebook = [](const std::string& tag, int n) {
    std::string out = R"([{"source":"first"},)";
    for (int i = 0; i < n; ++i) out += R"({"source":")" + tag + std::to_string(i) + R"("},)";
    return out + R"({"source":"last"}])";
  };
  std::vector<Change> out;
  notebookChanges(out, "N", notebook("old", 5000), notebook("new", 5000));
  // The unpaired middle cells meet place by place, so each shows as a changed source; the ends show nothing.
  ASSERT_EQ(out.size(), 5000u);
  // Each notebook has 5002 cells, with first as cell 1 and last as cell 5002, so the middle runs
  // from cell 2 to cell 5001. The loop uses ASSERT to stop at the first wrong change instead of
  // reporting thousands.
  EXPECT_EQ(out.front().Item, "cell 2");
  EXPECT_EQ(out.back().Item, "cell 5001");
  for (const Change& c : out) ASSERT_EQ(c.Field, "source");
}

// Cells are paired by content before place, so a cell put in front is one addition and not four
// changes. An added cell is numbered by its place in the new notebook (1) and a removed one by its
// place in the old (2). sources drops the outputs, so a notebook that was merely run again
// compares equal. In a dump, an error takes the place of the output 42.
TEST(Compare, Notebook) {
  const char* three = R"([{"source":"a"},{"source":"b"},{"source":"c"}])";
  std::vector<Change> out;
  notebookChanges(out, "N", three, R"([{"source":"z"},{"source":"a"},{"source":"b"},{"source":"c"}])");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Item, "cell 1");
  EXPECT_EQ(out[0].Field, "added");
  out.clear();
  notebookChanges(out, "N", three, R"([{"source":"a"},{"source":"c"}])");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Item, "cell 2");
  EXPECT_EQ(out[0].Field, "removed");
  EXPECT_EQ(sources(R"([{"source":"a","output":"1"}])"), sources(R"([{"source":"a","output":"2"}])"));
  std::vector<std::string> lines = dumpNotebook("N", R"([{"source":"x","error":"boom","output":"42"}])");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "N cell 1  x  error: boom");
}

// --- Output ---

TEST(Output, Forms) {
  // The last four members are the old and new value and then the old and new text. JSON takes the
  // values, with null where a side has none, and the text form takes the texts.
  std::vector<Change> cs = {{"cell", "Data", "B7", "input", {}, nuon::StringValue("5"), "", "5"},
                            {"workbook", "", "locale", "", {}, nuon::StringValue("de"), "", "de"}};
  EXPECT_EQ(text({cs[0]}, true), "\x1b[1mData!B7\x1b[0m  \x1b[36minput\x1b[0m  \x1b[32m+ 5\x1b[0m\n");
  std::ostringstream json, nu, bad;
  // Colour is asked for here on purpose: JSON must come out without escapes all the same.
  ASSERT_TRUE(WriteChanges(json, cs, "json", true));
  EXPECT_EQ(json.str(),
            "[\n{\"kind\":\"cell\",\"sheet\":\"Data\",\"item\":\"B7\",\"field\":\"input\",\"old\":null,\"new\":\"5\"},\n"
            "{\"kind\":\"workbook\",\"sheet\":\"\",\"item\":\"locale\",\"field\":\"\",\"old\":null,\"new\":\"de\"}\n]\n");
  ASSERT_TRUE(WriteChanges(nu, {}, "nuon", false));
  EXPECT_EQ(nu.str(), "[]\n");
  // The name of a form is matched by exact letter case, and a refused name must leave the stream
  // untouched.
  auto st = WriteChanges(bad, cs, "JSON", false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "--format JSON: qel diff writes text, json, nuon");
  EXPECT_EQ(bad.str(), "");
  // An old value that is there but empty is not the same as an absent one. It keeps the arrow,
  // with nothing before it, where an absent old value would give a plus sign.
  Change changed{"cell", "D", "A1", "value", nuon::StringValue(""), nuon::IntValue(1), "", "1"};
  EXPECT_EQ(text({changed}, true), "\x1b[1mD!A1\x1b[0m  \x1b[36mvalue\x1b[0m   → \x1b[32m1\x1b[0m\n");
}

TEST(Output, Dump) {
  Book b = mustRead(R"j({"version": 4, "sheets": [{"name": "My Sheet", "widths": {"A": 3},
    "cells": {"A10": "=1+1", "A2": {"input": "x", "bold": true}, "B1": "=NOW()"}}], "locale": "de-DE",
    "names": {"T": "'My Sheet'!A1"}})j");
  std::ostringstream out;
  ASSERT_TRUE(Dump(out, b));
  // NOW() is listed without a result, since it would differ from run to run, while A10 shows its
  // formula and = 2. Cells go by row and then column here too, so B1 comes first and A10 last.
  EXPECT_EQ(out.str(),
            "sheet My Sheet\n"
            "My Sheet widths  {\"A\":3}\n"
            "'My Sheet'!B1  =NOW()\n"
            "'My Sheet'!A2  x  [bold]\n"
            "'My Sheet'!A10  =1+1  = 2\n"
            "name T  'My Sheet'!A1\n"
            "workbook locale  \"de-DE\"\n");
  std::ostringstream none;
  ASSERT_TRUE(Dump(none, mustRead("")));
  EXPECT_EQ(none.str(), "");
}

// --- Merge ---

std::string sheetOf(const char* cells) { return std::string(R"({"version": 4, "sheets": [{"name": "S", "cells": )") + cells + "}]}"; }

TEST(Merge, Cells) {
  std::string base = sheetOf(R"({"A1": "10", "B1": "b"})");
  auto same = Merge(base, base, base);
  // Err holds a status that is true on success. Conflicts don't make it false: the merge below
  // succeeds, gives its bytes and lists one conflict beside them.
  ASSERT_TRUE(same.Err) << same.Err.error().Message();
  EXPECT_TRUE(same.Conflicts.empty());
  ASSERT_TRUE(same.Bytes);

  // Ours changes A1 to 11 and adds C1, while theirs changes A1 to 12 and drops B1. Both changed
  // A1, so ours is kept and a note in the cell records what theirs had. C1 and B1 were each
  // touched by one side alone, so the addition and the removal both go through without a conflict.
  auto m = Merge(base, sheetOf(R"({"A1": "11", "B1": "b", "C1": "c"})"), sheetOf(R"({"A1": "12"})"));
  ASSERT_TRUE(m.Err) << m.Err.error().Message();
  ASSERT_EQ(m.Conflicts.size(), 1u);
  EXPECT_EQ(m.Conflicts[0].String(), "S!A1 input: ours 11, theirs 12, base 10");
  ASSERT_TRUE(m.Bytes);
  auto merged = parseRaw(*m.Bytes);
  ASSERT_TRUE(merged);
  const RawMap& cells = merged->sheets[0].cells;
  EXPECT_EQ(cells.at("A1"), R"({"input":"11","note":"Merge conflict, kept ours; theirs had input 12"})");
  EXPECT_TRUE(cells.contains("C1"));
  EXPECT_FALSE(cells.contains("B1"));
}

// Both sides set a locale the base lacks, so the conflict shows (none) for the base, and the sheet
// only theirs has is still taken over. Three empty texts merge without error but give no bytes, so
// callers have to check Bytes as well as Err. A side that can't be read makes Err false.
TEST(Merge, SheetsAndBook) {
  const char* base = R"({"version": 4, "sheets": [{"name": "Sheet1", "cells": {"A1": "1"}}]})";
  const char* ours = R"({"version": 4, "locale": "en-GB", "sheets": [{"name": "Sheet1", "cells": {"A1": "1"}}]})";
  const char* theirs =
      R"({"version": 4, "locale": "de-DE", "sheets": [{"name": "Sheet1", "cells": {"A1": "1"}}, {"name": "New", "cells": {"A1": "n"}}]})";
  auto m = Merge(base, ours, theirs);
  ASSERT_TRUE(m.Err) << m.Err.error().Message();
  ASSERT_EQ(m.Conflicts.size(), 1u);
  EXPECT_EQ(m.Conflicts[0].String(), "workbook locale: ours en-GB, theirs de-DE, base (none)");
  auto merged = parseRaw(*m.Bytes);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->sheets.size(), 2u);
  EXPECT_EQ(merged->sheets[1].name, "New");

  auto empty = Merge("", "", "");
  EXPECT_TRUE(empty.Err);
  EXPECT_FALSE(empty.Bytes);
  EXPECT_TRUE(empty.Conflicts.empty());
  auto bad = Merge("", R"({"sheets": 1})", "");
  EXPECT_FALSE(bad.Err);
}

TEST(Merge, ConflictText) {
  // The third to fifth members are base, ours and theirs, but the line prints ours, theirs, base.
  // A last member that is not empty replaces all three, as in the second case.
  Conflict c{"S!A1", "note", "a", "", "x\ny", ""};
  EXPECT_EQ(c.String(), "S!A1 note: ours (none), theirs \"x\\ny\", base a");
  Conflict w{"Data notebook", "", "", "", "", "cells changed on both sides"};
  EXPECT_EQ(w.String(), "Data notebook: cells changed on both sides");
}


// --- Comparing texts that share their start and end ---

// The writer's text of a book of two sheets, with constants, records, formulas reading across the sheet, a volatile
// formula and what reads it, a spill whose cells have no records, and a number the locale shows.
rawBook sharedBase() {
  rawBook b;
  // Formulas reach across the sheet on purpose: D1 reads B79 and D80 reads B1 to B3, so an edit
  // near one end changes a value near the other, outside the bytes that differ. B holds ten times
  // the row, so B40 is 400, the text some cases look for and replace.
  rawSheet data{"Data", {{"widths", R"({"A":14})"}}, {}};
  for (int r = 1; r <= 80; ++r) {
    const std::string row = std::to_string(r);
    data.cells["A" + row] = jsonString("row" + row);
    data.cells["B" + row] = jsonString(std::to_string(r * 10));
    // The remainder keeps the day between 1 and 28, valid in January. Row 30 gets 30 % 28 + 1 = 3,
    // so the case that writes 2025-01-03 to C30 changes nothing but its bold.
    data.cells["C" + row] = fmt::format(R"({{"input":"2025-01-{:02}","bold":true}})", r % 28 + 1);
  }
  data.cells["D1"] = "\"=B79*2\"";
  data.cells["D40"] = "\"=NOW()\"";
  data.cells["D41"] = "\"=D40*0+B41\"";
  data.cells["D80"] = "\"=SUM(B1:B3)\"";
  data.cells["E1"] = "\"=SEQUENCE(3)\"";
  data.cells["F1"] = R"("2.5")";
  rawSheet notes{"Notes", {}, {{"A1", R"("x")"}, {"A2", R"("y")"}, {"B1", R"({"input":"n","note":"hello"})"}}};
  b.sheets = {data, notes};
  return b;
}

// Sends both sides through the same writer, so that equal cells become equal bytes and the two
// texts share a long start and end.
std::string writerText(const rawBook& b) {
  auto t = normalize(b);
  EXPECT_TRUE(t) << t.error().Message();
  return t ? *t : "";
}

// The old text with from replaced by to, once; the case is void when from is missing.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  // When the text isn't found the failure is recorded and s returned as it was, because replacing
  // at npos would throw.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(Shared, SameChangesAsReadingWhole) {
  using edit = std::function<void(rawBook&)>;
  using retext = std::function<std::string(std::string)>;
  // Captures by value, as the returned edit is stored in the table and runs after this call has
  // ended. The pointers it copies are to string literals.
  auto cell = [](const char* key, const char* raw) -> edit {
    return [=](rawBook& b) { b.sheets[0].cells[key] = raw; };
  };
  struct {
    const char* name;
    edit old, neu;
    retext oldText;
    // Cells may be left out only when the sheets match in number, order and exact name. A shared
    // cell given again where the texts differ also rules it out, in either spelling of its
    // address, because the later text would win over the shared one.
    bool windowed;  // whether the comparison may leave shared cells out
  } cases[] = {
      {"identical", {}, {}, {}, true},
      {"the first cell", {}, cell("A1", R"("row1x")"), {}, true},
      {"a cell a formula at the end reads", {}, cell("B1", R"("11")"), {}, true},
      {"a cell in the middle", {}, cell("B40", R"("999")"), {}, true},
      {"a cell a formula at the start reads", {}, cell("B79", R"("1")"), {}, true},
      {"the last cell of the book", {}, [](rawBook& b) { b.sheets[1].cells["B1"] = R"({"input":"n","note":"bye"})"; },
       {}, true},
      {"a record's format, inside it", {}, cell("C30", R"({"input":"2025-01-03","bold":false})"), {}, true},
      {"a text made shorter inside its record", {}, cell("A30", R"("row3")"), {}, true},
      {"a constant made a formula", {}, cell("A30", "\"=B30\""), {}, true},
      {"a volatile formula", {}, cell("D40", "\"=TODAY()\""), {}, true},
      {"a cell a volatile formula reads", {}, cell("B41", R"("7")"), {}, true},
      {"a spill grown", {}, cell("E1", "\"=SEQUENCE(4)\""), {}, true},
      {"a cell gone", {}, [](rawBook& b) { b.sheets[0].cells.erase("A50"); }, {}, true},
      {"a layout", {}, [](rawBook& b) { b.sheets[0].fields["widths"] = R"({"A":20})"; }, {}, true},
      {"the locale", {}, [](rawBook& b) { b.top["locale"] = R"("de-DE")"; }, {}, true},
      {"rows inserted",
       {},
       [](rawBook& b) {
         RawMap moved;
         for (auto& [k, v] : b.sheets[0].cells) {
           auto a = *sheet::ParseAddr(k);
           // Row and Col count from 0, so this moves row 20 and those below down by one in columns
           // A to C, leaving the formulas in D to F in place. A new map is filled because changing
           // keys in the one being walked would let a moved cell overwrite the next. A80 becomes
           // A81, and the old A20 is A21.
           if (a.Row >= 19 && a.Col < 3) a.Row++;
           moved[a.String()] = v;
         }
         moved["A20"] = R"("new")";
         b.sheets[0].cells = moved;
       },
       {}, true},
      {"a sheet added", {}, [](rawBook& b) { b.sheets.push_back({"Extra", {}, {{"A1", R"("1")"}}}); }, {}, false},
      {"a sheet removed", {}, [](rawBook& b) { b.sheets.pop_back(); }, {}, false},
      {"a sheet renamed", {}, [](rawBook& b) { b.sheets[1].name = "Memo"; }, {}, false},
      {"a sheet renamed in letter case", {}, [](rawBook& b) { b.sheets[1].name = "NOTES"; }, {}, false},
      {"sheets reordered", {}, [](rawBook& b) { std::swap(b.sheets[0], b.sheets[1]); }, {}, false},
      {"old gives a shared cell again where the texts differ",
       {},
       cell("B40", R"("999")"),
       [](std::string s) { return replaced(s, R"("B40": "400",)", R"("B40": "400", "A1": "dup",)"); },
       false},
      {"old gives a shared cell again in another spelling",
       {},
       cell("B40", R"("999")"),
       [](std::string s) { return replaced(s, R"("B40": "400",)", R"("B40": "400", "$B$2": "zz",)"); },
       false},
      {"old written compact", {}, cell("B40", R"("999")"), [](std::string s) { return qjson::Compact(s); }, false},
      {"old spaced otherwise in the middle",
       {},
       {},
       [](std::string s) { return replaced(s, R"("B40": "400")", "\"B40\"\t:   \"400\""); },
       true},
      {"the same bytes a cell on one side and a layout's on the other",
       {},
       {},
       [](std::string s) { return replaced(s, R"("A1": "x",)", R"("A1": "x"}, "w": {)"); },
       false},
      {"no old file", {}, {}, [](std::string) { return std::string(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rawBook o = sharedBase(), n = sharedBase();
    if (c.old) c.old(o);
    if (c.neu) c.neu(n);
    std::string oldText = writerText(o), newText = writerText(n);
    // Applied to the finished text and not to the raw book, which lets a case hold what the writer
    // wouldn't give: a cell twice, other spacing, or cells that turn into members of a layout.
    if (c.oldText) oldText = c.oldText(oldText);
    auto wb = Read(newText);
    ASSERT_TRUE(wb && wb->wb);
    auto full = Of(newText, wb->wb);
    ASSERT_TRUE(full);
    // The reference list: both texts are read whole, so no cell is left out and no shared bytes
    // are used.
    const std::vector<Change> want = Compare(mustRead(oldText), *full);
    bool windowed = false;
    auto got = compareTexts(oldText, newText, wb->wb, {}, &windowed);
    ASSERT_TRUE(got) << got.error().Message();
    // Without this check a comparison that always read everything would pass too, and one that
    // left out cells where it must not could go unnoticed when the lists happen to agree.
    EXPECT_EQ(windowed, c.windowed);
    EXPECT_EQ(text(*got), text(want));
    // Told on several threads, stretch by stretch, the cells make the same list.
    for (std::size_t cells : {std::size_t(1), std::size_t(7), std::size_t(100)}) {
      const std::size_t whole = walkCells;
      walkCells = cells;
      auto told = compareTexts(oldText, newText, wb->wb, {}, nullptr);
      walkCells = whole;
      ASSERT_TRUE(told);
      EXPECT_EQ(text(*told), text(want)) << cells << " cells";
    }
    // The text form shows only how values look. JSON carries the values themselves, so a number on
    // one road and a string on the other would be caught here.
    std::ostringstream gj, wj;
    ASSERT_TRUE(WriteChanges(gj, *got, "json", false));
    ASSERT_TRUE(WriteChanges(wj, want, "json", false));
    EXPECT_EQ(gj.str(), wj.str());
  }
}

// A workbook read from a file and changed in undo steps, compared with the file through the change undone, with its
// cells told on one thread or several, makes the list comparing the two texts read whole makes.
TEST(Shared, TheWorkbookUndoneMakesTheTextsChanges) {
  const std::string oldText = writerText(sharedBase());
  const std::size_t whole = walkCells;
  for (std::size_t cells : {whole, std::size_t(1), std::size_t(7), std::size_t(100)}) {
    SCOPED_TRACE(fmt::format("{} cells", cells));
    auto b = Read(oldText);
    ASSERT_TRUE(b && b->wb);
    std::shared_ptr<sheet::Workbook> wb = b->wb;
    // The batch makes one undo step of both edits, which matters because the callback passed below
    // calls Undo once and must reach the state of oldText. Addresses are column, then row, from 0:
    // B11 is set to 999 and A1 to C80 are sorted by column B. D to F stay, so the formulas there
    // read moved cells.
    ASSERT_TRUE(wb->Batch(sheet::Change{"sort", {}, wb->Sheet(0)}, [&]() -> Status {
      QEL_TRY(wb->Sheet(0)->Set({1, 10}, "999"));
      wb->Sheet(0)->SortRange({0, 0}, {2, 79}, {sheet::SortKey{1, true}});
      return Ok();
    }));
    std::string newText;
    ASSERT_TRUE(sheet::Write(*wb, newText));
    walkCells = cells;
    auto got = ChangesUndone(
        oldText, newText, wb, [&] { return wb->Undo().has_value(); }, [&] { return wb->Redo().has_value(); });
    walkCells = whole;
    ASSERT_TRUE(got) << got.error().Message();
    // The call can succeed and still hold no list, so the optional inside the result is checked
    // apart from the error.
    ASSERT_TRUE(*got);
    const std::vector<Change> all = Compare(mustRead(oldText), mustRead(newText));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(text(**got), text(all));
    // Cut after a few, the list is the first few and the count the whole list's, however the cells are told.
    for (std::size_t keep : {std::size_t(0), std::size_t(1), std::size_t(3), all.size() - 1, all.size()}) {
      SCOPED_TRACE(fmt::format("{} kept", keep));
      std::size_t asked = 0;
      // Answers yes to the first keep changes and no to the next. With keep at 1, the second
      // change is refused, sets cut and is counted, and those after it are only counted, so total
      // still reaches the length of the whole list.
      ChangeCut cut{[&](const Change&) { return asked++ < keep; }};
      walkCells = cells;
      // Starts from the same wb as the call before, so each call has to redo what it undid, or the
      // workbook would no longer match newText.
      auto few = ChangesUndone(
          oldText, newText, wb, [&] { return wb->Undo().has_value(); }, [&] { return wb->Redo().has_value(); }, &cut);
      walkCells = whole;
      ASSERT_TRUE(few && *few);
      EXPECT_EQ(text(**few), text(std::vector<Change>(all.begin(), all.begin() + std::ptrdiff_t(keep))));
      EXPECT_EQ(cut.total, std::int64_t(all.size()));
      EXPECT_EQ(cut.cut, keep < all.size());
    }
  }
}

// The writer's text with each sheet's cells given in the order reorder puts their lines in (one member a line).
std::string cellsReordered(const std::string& text,
                           const std::function<void(std::vector<std::string>&)>& reorder) {
  std::string out;
  std::size_t at = 0;
  // Finds the next cells object that has members. An empty one is written without a line break
  // after the brace, so it isn't matched and is copied along with the text around it.
  for (std::size_t open; (open = text.find("\"cells\": {\n", at)) != std::string::npos;) {
    // Stops just before the line break after the brace, so body and close both stand on a line
    // break and each member's line runs from close + 1 to the next one.
    const std::size_t body = open + std::string_view("\"cells\": {").size();
    // The members end at the line that closes the object.
    std::size_t close = body;
    std::vector<std::string> lines;
    for (std::size_t next; (next = text.find('\n', close + 1)) != std::string::npos; close = next) {
      std::string line = text.substr(close + 1, next - close - 1);
      // The closing line is the one whose first character after the spaces is a brace. A member's
      // line starts with a quotation mark, so a brace ending its record doesn't stop the walk.
      if (line.find_first_not_of(' ') == line.find('}')) break;
      // Commas come off before the lines are moved and are put back by position below. Otherwise
      // the line that was last would lack one in its new place and the new last line would have
      // one too many.
      lines.push_back(line.back() == ',' ? line.substr(0, line.size() - 1) : line);
    }
    reorder(lines);
    out += text.substr(at, body - at);
    for (std::size_t i = 0; i < lines.size(); ++i) out += "\n" + lines[i] + (i + 1 < lines.size() ? "," : "");
    // close still stands on the line break before the closing brace, so the brace and what follows
    // are copied by the next round or by the return.
    at = close;
  }
  return out + text.substr(at);
}

// A file whose cells are not in the order of their addresses (a table written after the rows beside it, every cell
// backwards) is compared through the change undone as a file of the writer's order is: the same list as reading both
// texts whole, its cells put in order rather than read into a map. A cell given twice leaves it to the map, whose
// later text wins.
TEST(Shared, CellsOutOfOrderMakeTheSameChanges) {
  struct {
    const char* name;
    std::function<void(std::vector<std::string>&)> reorder;
    bool placed;
  } cases[] = {
      {"a column after the rest",
       [](std::vector<std::string>& l) {
         // The first quotation mark of a line opens its key, so the two positions are equal just
         // when the key starts with C. Those lines go behind the others, and the stable form keeps
         // the order within both groups.
         std::stable_partition(l.begin(), l.end(), [](const std::string& x) { return x.find("\"C") != x.find('"'); });
       },
       true},
      {"every cell backwards", [](std::vector<std::string>& l) { std::reverse(l.begin(), l.end()); }, true},
      {"a cell given twice",
       [](std::vector<std::string>& l) {
         std::reverse(l.begin(), l.end());
         // After the reversal the front line is the cell the writer put last, D80 in the first
         // sheet. Its key is given again at the end with 5, so the later text replaces the formula
         // and the reading with cells in order has to give way to the map.
         l.push_back(l.front().substr(0, l.front().find(':')) + ": \"5\"");
       },
       false},
  };
  const std::size_t whole = stretchBytes;
  for (const auto& c : cases) {
    const std::string oldText = cellsReordered(writerText(sharedBase()), c.reorder);
    for (std::size_t bytes : {whole, std::size_t(40)}) {
      SCOPED_TRACE(fmt::format("{}, stretches of {}", c.name, bytes));
      stretchBytes = bytes;
      PlacedText read = ReadPlaced(oldText);
      stretchBytes = whole;
      // The result says which road was taken. The list compared at the end must be right on both,
      // so it alone couldn't tell.
      ASSERT_EQ(read.raw.has_value(), c.placed);
      auto raw = parseRaw(oldText);
      ASSERT_TRUE(raw) << raw.error().Message();
      for (std::size_t i = 0; i < read.placed.size(); ++i) {
        RawMap cells;
        std::uint64_t last = 0;
        for (const placedCell& p : read.placed[i]) {
          // Strictly greater means ascending with no address twice. The first cell is let through,
          // as its order may be the 0 that last starts from.
          EXPECT_TRUE(cells.empty() || p.order > last) << p.addr().String();
          last = p.order;
          cells[p.addr().String()] = std::string(read.records.of(p));
        }
        EXPECT_EQ(cells, raw->sheets[i].cells);
      }
      auto b = Read(oldText);
      ASSERT_TRUE(b && b->wb);
      std::shared_ptr<sheet::Workbook> wb = b->wb;
      ASSERT_TRUE(wb->Batch(sheet::Change{"sort", {}, wb->Sheet(0)}, [&]() -> Status {
        QEL_TRY(wb->Sheet(0)->Set({1, 10}, "999"));
        wb->Sheet(0)->SortRange({0, 0}, {2, 79}, {sheet::SortKey{1, true}});
        return Ok();
      }));
      std::string newText;
      ASSERT_TRUE(sheet::Write(*wb, newText));
      const std::vector<Change> all = Compare(mustRead(oldText), mustRead(newText));
      ASSERT_FALSE(all.empty());
      // ChangesUndone reads oldText itself, so the small stretches are set again around this call
      // and put back before the checks.
      stretchBytes = bytes;
      auto got = ChangesUndone(
          oldText, newText, wb, [&] { return wb->Undo().has_value(); }, [&] { return wb->Redo().has_value(); });
      stretchBytes = whole;
      ASSERT_TRUE(got) << got.error().Message();
      ASSERT_TRUE(*got);
      EXPECT_EQ(text(**got), text(all));
    }
  }
}

}  // namespace
}  // namespace qel::diff
