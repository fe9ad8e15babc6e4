// Columns of lookups as a file brings them: their values against the table they read.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qjson/scanner.h"
#include "sheet/calc/agree_testing.h"
#include "sheet/edit/clip.h"
#include "sheet/file/lookupbook_testing.h"
#include "sheet/file/file.h"

namespace qel {
namespace {

using sheet::Addr;
using sheet::Sheet;

Addr A(std::string_view s) { return *formula::ParseAddr(s); }

std::shared_ptr<sheet::Workbook> mustRead(std::string_view t) {
  qjson::Reader r(t);
  auto wb = sheet::readBook(r);
  EXPECT_TRUE(wb) << wb.error().Message();
  return wb ? *wb : sheet::NewBook();
}

TEST(FileRead, LookupColumnsAgreeWithTheirTable) {
  // Columns of VLOOKUP and XLOOKUP exact matches into one table on another sheet, as a file brings them (a tree
  // shared down each column): each value is the table's, read from the file, after an edit of the table and
  // after an edit of a key, and the evaluator gives the same from scratch.
  constexpr int table = 40, rows = 300;
  auto keyOf = [](int r) { return (r * 7) % (table + 3) + 1; };  // a few keys are missing from the table
  std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {\"A1\": \"k\"";
  for (int r = 2; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    t += ",\"A" + n + "\": \"" + std::to_string(keyOf(r)) + "\"";
    t += ",\"B" + n + "\": \"=VLOOKUP(A" + n + ",Lookup!$A$1:$B$" + std::to_string(table) + ",2,FALSE)\"";
    t += ",\"C" + n + "\": \"=XLOOKUP(A" + n + ",Lookup!$A$1:$A$" + std::to_string(table) + ",Lookup!$C$1:$C$" +
         std::to_string(table) + ")\"";
  }
  t += "}}, {\"name\": \"Lookup\", \"cells\": {\"A1\": \"1\"";
  for (int i = 1; i <= table; ++i) {
    const std::string n = std::to_string(i);
    if (i > 1) t += ",\"A" + n + "\": \"" + n + "\"";
    t += ",\"B" + n + "\": \"" + std::to_string(i * 10) + ".5\",\"C" + n + "\": \"" + std::to_string(i * 3) + "\"";
  }
  t += "}}]}";
  auto wb = mustRead(t);
  Sheet* s = wb->Sheet(0);
  Sheet* lookup = wb->Sheet(1);
  auto expectJoined = [&](const char* when) {
    for (int r = 2; r <= rows; ++r) {
      const Addr key{0, r - 1};
      const value::Value k = s->Value(key);
      std::optional<int> at;
      for (int i = 1; i <= table && !at; ++i)
        if (lookup->Value(Addr{0, i - 1}) == k) at = i;
      const value::Value b = s->Value(Addr{1, r - 1}), c = s->Value(Addr{2, r - 1});
      if (at) {
        EXPECT_TRUE(b == lookup->Value(Addr{1, *at - 1})) << when << ": B" << r << " " << b.String();
        EXPECT_TRUE(c == lookup->Value(Addr{2, *at - 1})) << when << ": C" << r << " " << c.String();
      } else {
        EXPECT_EQ(b.String(), "#N/A") << when << ": B" << r;
        EXPECT_EQ(c.String(), "#N/A") << when << ": C" << r;
      }
    }
    sheet::testing::ExpectEvaluatorAgrees(*wb);
    // The readers of the other sheet, counted as the file was read and as each edit went, are those a fresh count
    // finds.
    EXPECT_EQ(wb->checkIndexes(), "") << when;
  };
  expectJoined("read");
  ASSERT_TRUE(lookup->Set(A("B7"), "-1"));
  ASSERT_TRUE(lookup->Set(A("A9"), "42"));  // key 9 leaves the table, key 42 comes in
  expectJoined("the table edited");
  ASSERT_TRUE(s->Set(A("A5"), "43"));
  ASSERT_TRUE(s->Set(A("A6"), "9"));
  expectJoined("keys edited");
}

TEST(FileRead, LargeLookupColumnsAgreeWithTheEvaluator) {
  // Enough lookups that the pass shares them out among the cores, into tables holding what a search must not take
  // from a shortcut: a key twice (the first wins), a text and a boolean among the keys, a missing key, zero, a
  // result that is text, blank or formatted, a formula among the keys or spilling into them, and a table on the
  // formula's own sheet.
  // Each value is the evaluator's, as the file is read and after edits of the table that every lookup reads.
  constexpr int table = 100, rows = 9000;
  auto keyOf = [](int r) { return (r * 13) % (table + 11); };
  std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {\"A1\": \"k\"";
  for (int r = 2; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    t += ",\"A" + n + "\": \"" + std::to_string(keyOf(r)) + "\"";
    t += ",\"B" + n + "\": \"=VLOOKUP(A" + n + ",Lookup!$A$1:$B$100,2,FALSE)\"";
    t += ",\"C" + n + "\": \"=XLOOKUP(A" + n + ",Lookup!$A$1:$A$100,Lookup!$C$1:$C$100)\"";
    t += ",\"D" + n + "\": \"=XLOOKUP(A" + n + ",Lookup!$E$1:$E$100,Lookup!$B$1:$B$100)\"";
    t += ",\"E" + n + "\": \"=VLOOKUP(A" + n + ",$H$1:$I$100,2,FALSE)+1\"";
    t += ",\"F" + n + "\": \"=XLOOKUP(A" + n + ",Lookup!$K$1:$K$100,Lookup!$C$1:$C$100)\"";
    // A fixed cell of the other sheet: a number, one with a format, a formula, a blank, a text.
    for (char col : {'K', 'L', 'M', 'N', 'O'})
      t += ",\"" + std::string(1, col) + n + "\": \"=Lookup!$M$" + std::to_string(col - 'K' + 1) + "+A" + n + "\"";
  }
  std::string own, other;
  for (int i = 1; i <= table; ++i) {
    const std::string n = std::to_string(i);
    own += ",\"H" + n + "\": \"" + n + "\",\"I" + n + "\": \"" + std::to_string(i * 2) + ".25\"";
    const std::string key = i == 50 ? "7" : i == 60 ? "k61" : i == 70 ? "TRUE" : i == 90 ? "0" : n;
    other += ",\"A" + n + "\": \"" + key + "\"";
    const std::string result = i == 20 ? "x" : i == 30 ? "$5.00" : i == 40 ? "" : std::to_string(i * 10) + ".5";
    if (!result.empty()) other += ",\"B" + n + "\": \"" + result + "\"";
    other += ",\"C" + n + "\": \"" + std::to_string(i * 3) + "\"";
    other += ",\"E" + n + "\": \"" + (i == 15 ? std::string("=14+1") : n) + "\"";
    if (i > 3) other += ",\"K" + n + "\": \"" + n + "\"";
  }
  // Keys that a formula's spill writes in the pass, the last of them a key again below.
  other += ",\"J1\": \"=SEQUENCE(3,2,2)\"";
  other += ",\"M1\": \"2.5\",\"M2\": \"$3.00\",\"M3\": \"=M1*2\",\"M5\": \"x\"";
  t += own + "}}, {\"name\": \"Lookup\", \"cells\": {" + other.substr(1) + "}}]}";
  auto wb = mustRead(t);
  Sheet* s = wb->Sheet(0);
  Sheet* lookup = wb->Sheet(1);
  auto expectAgrees = [&](const char* when) {
    SCOPED_TRACE(when);
    sheet::testing::ExpectEvaluatorAgrees(*wb);
    EXPECT_EQ(wb->checkIndexes(), "");
  };
  expectAgrees("read");
  // Rows whose key shows what each search gives: its row's key, the number of another row, nothing.
  struct Case {
    int key;
    std::string b, e, f;
  };
  const Case cases[] = {{7, "70.5", "15.25", "9"},    {60, "#N/A", "121.25", "180"}, {61, "610.5", "123.25", "183"},
                        {105, "#N/A", "#N/A", "#N/A"}, {0, "900.5", "#N/A", "#N/A"},  {20, "x", "41.25", "60"},
                        {5, "50.5", "11.25", "6"}};
  for (const Case& c : cases) {
    int r = 2;
    while (r <= rows && keyOf(r) != c.key) ++r;
    ASSERT_LE(r, rows) << c.key;
    EXPECT_EQ(s->Value(Addr{1, r - 1}).String(), c.b) << "key " << c.key;
    EXPECT_EQ(s->Value(Addr{4, r - 1}).String(), c.e) << "key " << c.key;
    EXPECT_EQ(s->Value(Addr{5, r - 1}).String(), c.f) << "key " << c.key;
  }
  EXPECT_EQ(s->Value(A("K9")).Num, 2.5 + keyOf(9));
  EXPECT_EQ(s->Value(A("M9")).Num, 5.0 + keyOf(9));
  EXPECT_EQ(s->Value(A("N9")).Num, double(keyOf(9)));
  EXPECT_EQ(s->Value(A("O9")).String(), "#VALUE!");
  ASSERT_TRUE(lookup->Set(A("B7"), "-1"));
  ASSERT_TRUE(lookup->Set(A("A9"), "42"));
  expectAgrees("the table edited");
  ASSERT_TRUE(s->Set(A("H3"), "7"));
  ASSERT_TRUE(lookup->Set(A("E15"), "15"));
  expectAgrees("the own sheet's table edited");
}

TEST(FileRead, ColumnsOfRecordsKeepTheirReadersThroughEdits) {
  // Columns a file brings whose formulas read their own row's key, a fixed cell of their sheet and another sheet:
  // what each reads is registered for the whole column at once, and every edit after (a fixed cell read by all,
  // one formula of the column replaced or cleared, rows inserted and deleted through the column, a sort, its
  // undo) leaves the readers a fresh count finds and the values the table gives.
  constexpr int table = 30, rows = 400;
  auto keyOf = [](int r) { return (r * 11) % table + 1; };
  std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {\"A1\": \"k\", \"F1\": \"2\"";
  for (int r = 2; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    t += ",\"A" + n + "\": \"" + std::to_string(keyOf(r)) + "\"";
    t += ",\"B" + n + "\": \"=VLOOKUP(A" + n + ",Lookup!$A$1:$B$" + std::to_string(table) + ",2,FALSE)*$F$1\"";
    t += ",\"C" + n + "\": \"=A" + n + "+Lookup!$C$1+A" + n + "\"";
  }
  t += "}}, {\"name\": \"Lookup\", \"cells\": {\"C1\": \"0.25\"";
  for (int i = 1; i <= table; ++i) {
    const std::string n = std::to_string(i);
    t += ",\"A" + n + "\": \"" + n + "\",\"B" + n + "\": \"" + std::to_string(i * 10) + ".5\"";
  }
  t += "}}]}";
  auto wb = mustRead(t);
  Sheet* s = wb->Sheet(0);
  Sheet* lookup = wb->Sheet(1);
  auto expectJoined = [&](const char* when, int skip = 0) {
    SCOPED_TRACE(when);
    EXPECT_EQ(wb->checkIndexes(), "");
    sheet::testing::ExpectEvaluatorAgrees(*wb);
    const double f = s->Value(A("F1")).Num, rate = lookup->Value(A("C1")).Num;
    for (int r = 2; r <= rows; ++r) {
      if (r == skip) continue;
      const value::Value k = s->Value(Addr{0, r - 1});
      if (k.Kind != value::KindNumber) continue;
      const double want = lookup->Value(Addr{1, std::int64_t(k.Num) - 1}).Num * f;
      EXPECT_EQ(s->Value(Addr{1, r - 1}).Num, want) << "B" << r;
      EXPECT_EQ(s->Value(Addr{2, r - 1}).Num, k.Num + rate + k.Num) << "C" << r;
    }
  };
  expectJoined("read");
  ASSERT_TRUE(s->Set(A("F1"), "3"));
  ASSERT_TRUE(lookup->Set(A("C1"), "1.5"));
  expectJoined("the fixed cells edited");
  ASSERT_TRUE(s->Set(A("B10"), "=A10+1"));
  ASSERT_TRUE(s->Set(A("A10"), "7"));
  EXPECT_EQ(s->Value(A("B10")).Num, 8.0);
  ASSERT_TRUE(s->Set(A("C10"), ""));
  ASSERT_TRUE(s->Set(A("A12"), "5"));
  expectJoined("one formula replaced, one cleared", 10);
  ASSERT_TRUE(s->Set(A("C10"), "=A10+Lookup!$C$1+A10"));
  ASSERT_TRUE(s->Set(A("B10"), "=VLOOKUP(A10,Lookup!$A$1:$B$30,2,FALSE)*$F$1"));
  ASSERT_TRUE(s->InsertRows(49, 3));
  ASSERT_TRUE(s->DeleteRows(199, 5));
  ASSERT_TRUE(s->Set(A("A60"), "4"));
  expectJoined("rows inserted and deleted");
  s->SortRange(A("A2"), Addr{5, rows + 10}, {sheet::SortKey{0, true}});
  expectJoined("sorted");
  ASSERT_TRUE(s->Undo());
  ASSERT_TRUE(s->Set(A("F1"), "4"));
  expectJoined("the sort undone");
}

TEST(FileRead, ColumnsReadingFixedCellsKeepNoRecords) {
  // A file's columns whose formulas read their own row's key and otherwise only fixed cells and tables, on another
  // sheet or their own: each column keeps no record per cell, and after every edit each value is what a fresh read
  // of the book as it stands gives, and what the evaluator gives from scratch.
  constexpr int table = 40, rows = 2000;
  auto keyOf = [](int r) { return sheet::testing::LookupKey(r, table); };
  const std::string T = std::to_string(table);
  auto wb = mustRead(sheet::testing::LookupBookText(table, rows));
  Sheet* s = wb->Sheet(0);
  Sheet* lookup = wb->Sheet(1);
  // Only the lookups of a missing key, whose "#N/A" a slot does not keep, hold records.
  std::size_t missing = 0;
  for (int r = 2; r <= rows; ++r) missing += keyOf(r) > table ? 2 : 0;
  EXPECT_EQ(s->cells().richLive(), missing);
  EXPECT_EQ(s->cells().shapedLive(), std::size_t(3 * (rows - 1)) - missing);
  // Every stored cell's input and value against a fresh read of the book written as it stands.
  auto expectFresh = [&](const char* when, bool evaluator = true) {
    SCOPED_TRACE(when);
    EXPECT_EQ(wb->checkIndexes(), "");
    if (evaluator) sheet::testing::ExpectEvaluatorAgrees(*wb);
    std::string text;
    ASSERT_TRUE(sheet::Write(*wb, text));
    auto back = mustRead(text);
    ASSERT_EQ(back->Len(), wb->Len());
    for (std::int64_t i = 0; i < wb->Len(); ++i) {
      Sheet* was = wb->Sheet(i);
      Sheet* now = back->Sheet(i);
      for (Addr a : was->cellsIn(formula::Rect{{0, 0}, {20, rows + 20}})) {
        const value::Value v = was->Value(a), w = now->Value(a);
        EXPECT_TRUE(v.Kind == w.Kind && v.Str == w.Str && (v.Kind != value::KindNumber || v.Num == w.Num))
            << was->Name() << "!" << a.String() << " " << v.String() << ", fresh " << w.String();
        EXPECT_EQ(was->Cell(a)->Input, now->Cell(a)->Input) << was->Name() << "!" << a.String();
      }
    }
  };
  expectFresh("read");
  EXPECT_EQ(s->Value(A("B2")).Num, double(keyOf(2)) * 10 + 0.5);
  EXPECT_EQ(s->Value(A("C2")).Num, 0.25 + keyOf(2));
  EXPECT_EQ(s->Value(A("D2")).Num, double(keyOf(2)) * 2 + 0.75);

  // The tables, a key and the fixed cell on the other sheet edited.
  ASSERT_TRUE(lookup->Set(A("B7"), "-1"));
  ASSERT_TRUE(lookup->Set(A("A9"), "42"));
  ASSERT_TRUE(lookup->Set(A("C1"), "1.5"));
  ASSERT_TRUE(s->Set(A("I3"), "-3.5"));
  ASSERT_TRUE(s->Set(A("A5"), "43"));
  ASSERT_TRUE(s->Set(A("A6"), "9"));
  EXPECT_EQ(s->Value(A("C6")).Num, 10.5);
  expectFresh("the tables, a key and the rate edited");

  // A cycle through the fixed table: a cell of it reading a lookup that reads it.
  ASSERT_TRUE(s->Set(A("I2"), "=D3"));
  EXPECT_TRUE(wb->Circular());
  EXPECT_EQ(s->Value(A("D3")).String(), "#REF!");
  expectFresh("a cycle through the table", false);
  ASSERT_TRUE(wb->Undo());
  EXPECT_FALSE(wb->Circular());
  expectFresh("the cycle undone");

  // A sort of the key column with its formulas, its undo and its redo.
  s->SortRange(A("A2"), Addr{3, rows - 1}, {sheet::SortKey{0, true}});
  EXPECT_LE(s->Value(A("A2")).Num, s->Value(A("A3")).Num);
  expectFresh("sorted");
  ASSERT_TRUE(wb->Undo());
  expectFresh("the sort undone");
  ASSERT_TRUE(wb->Redo());
  expectFresh("the sort redone");

  // Part of the columns copied and pasted lower down, over formulas of their own shape.
  sheet::Clip clip = s->Copy(A("B10"), A("D30"));
  ASSERT_TRUE(s->Paste(clip, A("B500"), A("B500"), false));
  EXPECT_EQ(s->Cell(A("B505"))->Input, "=VLOOKUP(A505,Lookup!$A$1:$B$" + T + ",2,FALSE)");
  expectFresh("pasted");

  // Rows inserted and deleted: in the other sheet's table, in the columns, and above the own sheet's table.
  ASSERT_TRUE(lookup->InsertRows(4, 2));
  EXPECT_EQ(s->Cell(A("B2"))->Input, "=VLOOKUP(A2,Lookup!$A$1:$B$" + std::to_string(table + 2) + ",2,FALSE)");
  ASSERT_TRUE(lookup->Set(A("A5"), "3"));
  expectFresh("rows inserted in the other sheet's table");
  ASSERT_TRUE(lookup->DeleteRows(2, 3));
  expectFresh("rows deleted from the other sheet's table");
  ASSERT_TRUE(s->InsertRows(99, 3));
  ASSERT_TRUE(s->DeleteRows(300, 2));
  EXPECT_EQ(s->Cell(A("D103"))->Input, "=VLOOKUP(A103,$H$1:$I$" + T + ",2,FALSE)");
  expectFresh("rows inserted and deleted in the columns");
  ASSERT_TRUE(s->InsertRows(0, 1));
  EXPECT_EQ(s->Cell(A("D3"))->Input, "=VLOOKUP(A3,$H$2:$I$" + std::to_string(table + 1) + ",2,FALSE)");
  expectFresh("a row inserted above the own sheet's table");

  // The other sheet renamed, then deleted, and both undone.
  ASSERT_TRUE(wb->RenameSheet(lookup, "Rates"));
  EXPECT_EQ(s->Cell(A("C3"))->Input, "=Rates!$C$1+A3");
  expectFresh("the other sheet renamed");
  ASSERT_TRUE(wb->DeleteSheet(lookup));
  EXPECT_EQ(s->Value(A("B3")).String(), "#REF!");
  EXPECT_EQ(s->Value(A("C3")).String(), "#REF!");
  expectFresh("the other sheet deleted", false);
  ASSERT_TRUE(wb->Undo());
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s->Cell(A("C3"))->Input, "=Lookup!$C$1+A3");
  expectFresh("the rename and the delete undone");
}

TEST(FileRead, BrokenRunsOfShapedColumnsKeepEveryReader) {
  // Columns of one formula down the rows that another formula or a number interrupts, and a column beside of the
  // same formula a column on: each run of rows ends where its column, its formula or its rows stop, so every
  // reader of the other sheet and of its own row is registered, and an edit of what they read reaches them all.
  constexpr int rows = 300;
  std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {\"A1\": \"k\"";
  for (int r = 2; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    t += ",\"A" + n + "\": \"" + std::to_string(r % 9 + 1) + "\"";
    const std::string b = r % 11 == 0 ? std::to_string(r)
                          : r % 7 == 0 ? "=VLOOKUP(A" + n + ",Lookup!$A$1:$B$9,2,FALSE)"
                                       : "=Lookup!$B$1+A" + n;
    t += ",\"B" + n + "\": \"" + b + "\"";
    t += ",\"C" + n + "\": \"=Lookup!$B$1+B" + n + "\"";
  }
  t += "}}, {\"name\": \"Lookup\", \"cells\": {";
  for (int i = 1; i <= 9; ++i) {
    const std::string n = std::to_string(i);
    t += std::string(i == 1 ? "" : ",") + "\"A" + n + "\": \"" + n + "\",\"B" + n + "\": \"" + std::to_string(i * 10) + "\"";
  }
  t += "}}]}";
  auto wb = mustRead(t);
  Sheet* s = wb->Sheet(0);
  ASSERT_GT(s->cells().shapedLive(), 0u);
  auto expectAgrees = [&](const char* when) {
    SCOPED_TRACE(when);
    sheet::testing::ExpectEvaluatorAgrees(*wb);
    EXPECT_EQ(wb->checkIndexes(), "");
  };
  expectAgrees("read");
  EXPECT_EQ(s->Value(A("B3")).Num, 10.0 + 4);
  EXPECT_EQ(s->Value(A("C3")).Num, 10.0 + 14);
  EXPECT_EQ(s->Value(A("B14")).Num, 60.0);
  ASSERT_TRUE(wb->Sheet(1)->Set(A("B1"), "100"));
  expectAgrees("the fixed cell edited");
  EXPECT_EQ(s->Value(A("B3")).Num, 104.0);
  EXPECT_EQ(s->Value(A("C300")).Num, 100.0 + 100 + 4);
  ASSERT_TRUE(s->Set(A("A300"), "8"));
  expectAgrees("a key edited");
  EXPECT_EQ(s->Value(A("C300")).Num, 100.0 + 100 + 8);
  ASSERT_TRUE(wb->RenameSheet(wb->Sheet(1), "Rates"));
  expectAgrees("the other sheet renamed");
  EXPECT_EQ(s->Cell(A("B299"))->Input, "=Rates!$B$1+A299");
  EXPECT_EQ(s->Cell(A("C2"))->Input, "=Rates!$B$1+B2");
  EXPECT_EQ(s->Cell(A("B280"))->Input, "=VLOOKUP(A280,Rates!$A$1:$B$9,2,FALSE)");
}

TEST(FileRead, ReadersOfOtherSheetsAreCountedAsRead) {
  // Cells reading two other sheets by turns, some twice in one formula, some through a name: each sheet's
  // readers are counted as a fresh count finds them, and a rename of one rewrites exactly its readers.
  std::string t = "{\"version\": 4, \"names\": {\"RATE\": \"Other!$A$1\"}, \"sheets\": [{\"name\": \"Sheet1\", "
                  "\"cells\": {\"A1\": \"1\"";
  for (int r = 2; r <= 60; ++r) {
    const std::string n = std::to_string(r);
    t += ",\"B" + n + "\": \"" + (r % 3 == 0   ? "=Lookup!A" + n + "+Lookup!B" + n
                                 : r % 3 == 1 ? "=Other!A1*A1"
                                              : "=RATE+Lookup!A1+Other!A2") + "\"";
  }
  t += "}}, {\"name\": \"Lookup\", \"cells\": {\"A1\": \"2\"}}, {\"name\": \"Other\", \"cells\": {\"A1\": \"3\", "
       "\"A2\": \"4\"}}]}";
  auto wb = mustRead(t);
  EXPECT_EQ(wb->checkIndexes(), "");
  EXPECT_EQ(wb->Sheet(0)->Value(A("B4")).Num, 3.0);
  EXPECT_EQ(wb->Sheet(0)->Value(A("B5")).Num, 9.0);
  ASSERT_TRUE(wb->RenameSheet(wb->Sheet(2), "Rates"));
  EXPECT_EQ(wb->checkIndexes(), "");
  EXPECT_EQ(wb->Sheet(0)->Cell(A("B4"))->Input, "=Rates!A1*A1");
  EXPECT_EQ(wb->Sheet(0)->Cell(A("B3"))->Input, "=Lookup!A3+Lookup!B3");
  EXPECT_EQ(wb->Sheet(0)->Value(A("B5")).Num, 9.0);
  sheet::testing::ExpectEvaluatorAgrees(*wb);
}

TEST(FileRead, LookupsOfWholeKeysCloseTogetherAgreeWithTheEvaluator) {
  // Tables whose keys are whole numbers a few apart, below zero and above it, one of them twice, with gaps; and a
  // table of keys far apart. The keys searched: each of the table's, the gaps, numbers between two keys and just
  // beside one, below the lowest and above the highest, far beyond every key, zero, a text, an error typed and one
  // a formula gives. Enough rows that the pass answers them rather than the evaluator; each value is the
  // evaluator's.
  const std::string keys[] = {"-3", "-1", "2", "5", "7", "9", "11", "-2", "0", "4", "2.5", "5.0000001", "-3.5",
                              "-4", "12", "1E+300", "-1E+300", "0.000001", "x", "8", "#N/A", "=1/0"};
  std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {\"A1\": \"k\"";
  constexpr int rows = 30000;
  for (int r = 2; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    t += ",\"A" + n + "\": \"" + keys[std::size_t(r) % std::size(keys)] + "\"";
    t += ",\"B" + n + "\": \"=VLOOKUP(A" + n + ",Lookup!$A$1:$B$7,2,FALSE)\"";
    t += ",\"C" + n + "\": \"=XLOOKUP(A" + n + ",Lookup!$D$1:$D$4,Lookup!$E$1:$E$4)\"";
  }
  t += "}}, {\"name\": \"Lookup\", \"cells\": {";
  const char* table[][2] = {{"-3", "1.5"}, {"-1", "2.5"}, {"2", "3.5"}, {"5", "4.5"}, {"5", "5.5"}, {"9", "6.5"},
                            {"11", "x"}};
  for (int i = 0; i < 7; ++i) {
    const std::string n = std::to_string(i + 1);
    t += std::string(i ? "," : "") + "\"A" + n + "\": \"" + table[i][0] + "\",\"B" + n + "\": \"" + table[i][1] + "\"";
  }
  const char* far[] = {"-1E+300", "2", "1000000", "1E+300"};
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    t += ",\"D" + n + "\": \"" + far[i] + "\",\"E" + n + "\": \"" + std::to_string(i * 10 + 1) + "\"";
  }
  t += "}}]}";
  auto wb = mustRead(t);
  Sheet* s = wb->Sheet(0);
  EXPECT_EQ(s->Value(A("B3")).Num, 4.5);  // 5, the first of its two rows
  EXPECT_EQ(s->Value(A("B6")).String(), "x");     // 11's result is a text
  EXPECT_EQ(s->Value(A("B7")).String(), "#N/A");  // -2 lies in a gap
  EXPECT_EQ(s->Value(A("B10")).String(), "#N/A");  // 2.5 lies between two keys
  EXPECT_EQ(s->Value(A("B20")).String(), "#N/A");  // the key's own error
  EXPECT_EQ(s->Value(A("B21")).String(), "#DIV/0!");
  sheet::testing::ExpectEvaluatorAgrees(*wb);
}

}  // namespace
}  // namespace qel
