/*
 * Runs the text forms of references through fixed tables: column letters, cells, rectangles, whole
 * lines and sheet names. Expected values are written out, so a printer and a parser that are wrong
 * in the same way still fail. Many cases sit on the edges of the grid, column index 16,383 and row
 * index 1,048,575, or just past them. Texts a parser must refuse are expected to give an empty
 * optional. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "formula/ref.h"

namespace qel::formula {
namespace {

// The indexes sit where a letter is added or carried. There is no zero digit, so 25 is Z and 26 is
// AA; 701 is ZZ because 701 + 1 = 26 * 26 + 26, and 702 is the first index with three letters.
TEST(Ref, ColumnNames) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& [col, name] : cases) {
    EXPECT_EQ(ColName(col), name);
    char buf[ColNameMax];
    // The string takes its length from the returned count, so nothing here relies on a terminating
    // zero in buf.
    EXPECT_EQ(std::string(buf, ColNameTo(col, buf)), name);
    EXPECT_EQ(ParseCol(name), col) << name;
  }
  EXPECT_EQ(ParseCol("xfd"), 16383);
  // XFE has an allowed number of letters but would be index 16,384, one past the last column.
  for (std::string_view bad : {"", "XFE", "AAAA", "A1", "$A", "é"}) EXPECT_FALSE(ParseCol(bad)) << bad;
}

TEST(Ref, ParseRef) {
  struct Case {
    std::string text;
    Addr addr;
    Abs abs;
  };
  const std::vector<Case> ok = {
      {"a1", {0, 0}, 0},      {"$a$1", {0, 0}, 3},           {"A$1", {0, 0}, 2},
      {"$A1", {0, 0}, 1},     {"XFD1048576", {16383, 1048575}, 0}, {"A007", {0, 6}, 0},
  };
  for (const auto& c : ok) {
    auto r = ParseRef(c.text);
    // Stops the test on an empty result, since the lines below dereference r.
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->Addr, c.addr) << c.text;
    EXPECT_EQ(r->Abs, c.abs) << c.text;
    EXPECT_EQ(ParseAddr(c.text), c.addr) << c.text;
  }
  // A1048577 is one row too far. The long run of nines does not fit in 64 bits, so it must be
  // refused, not wrapped into some valid row.
  for (std::string_view bad :
       {"XFE1", "A0", "A1048577", "AAAA1", "A", "1", "$$A1", "A$$1", "A+1", " A1", "A1 ", "", "A99999999999999999999"}) {
    EXPECT_FALSE(ParseRef(bad)) << bad;
  }
}

TEST(Ref, Printing) {
  EXPECT_EQ((Addr{1, 6}).String(), "B7");
  EXPECT_EQ(RefString({0, 0}, AbsCol | AbsRow), "$A$1");
  EXPECT_EQ(RefString({27, 9}, AbsRow), "AB$10");
  const std::vector<std::pair<Rect, std::string>> rects = {
      {{{0, 0}, {0, 0}}, "A1"},
      {{{2, 0}, {2, MaxRows - 1}}, "C:C"},
      {{{0, 4}, {MaxCols - 1, 4}}, "5:5"},
      {{{0, 0}, {MaxCols - 1, MaxRows - 1}}, "A:XFD"},
      {{{0, 0}, {1, 1}}, "A1:B2"},
  };
  for (const auto& [r, want] : rects) EXPECT_EQ(r.String(), want);
  EXPECT_EQ(RangeString({0, 0}, {0, 0}, 0, 0), "A1:A1");
  EXPECT_EQ(RangeString({0, 0}, {2, MaxRows - 1}, AbsCol, 0), "$A:C");
  // Columns 0 to 16,383 make these whole rows: row indexes 0 and 4 print as 1 and 5, and the flag
  // of the second corner marks only the 5.
  EXPECT_EQ(RangeString({0, 0}, {MaxCols - 1, 4}, 0, AbsRow), "1:$5");
  EXPECT_EQ(RangeString({0, 0}, {1, 1}, 3, 0), "$A$1:B2");
}

TEST(Ref, Rects) {
  // D2 and B5 are the top right and bottom left corners, so each axis has to be sorted on its own:
  // columns 1 to 3, rows 1 to 4.
  Rect r = NewRect({3, 1}, {1, 4});
  EXPECT_EQ(r, (Rect{{1, 1}, {3, 4}}));
  EXPECT_TRUE(r.Contains({1, 1}));
  EXPECT_TRUE(r.Contains({3, 4}));
  EXPECT_FALSE(r.Contains({0, 2}));
  EXPECT_FALSE(r.Contains({2, 5}));
  EXPECT_TRUE((Rect{{0, 0}, {0, MaxRows - 1}}).AllRows());
  EXPECT_FALSE((Rect{{0, 1}, {0, MaxRows - 1}}).AllRows());
  EXPECT_TRUE((Rect{{0, 3}, {MaxCols - 1, 3}}).AllCols());
  EXPECT_TRUE((Addr{16383, 1048575}).Valid());
  EXPECT_FALSE((Addr{16384, 0}).Valid());
  EXPECT_FALSE((Addr{0, -1}).Valid());
}

TEST(Ref, ParseRange) {
  const Rect a1b2{{0, 0}, {1, 1}};
  // A2:B1 names the other diagonal, where swapping whole corners would not give A1:B2.
  for (std::string_view s : {"A1..B2", "A1:B2", "B2:A1", "A2:B1", " A1:B2 ", "$A$1:B$2", "a1..b2"}) {
    EXPECT_EQ(ParseRange(s), a1b2) << s;
  }
  for (std::string_view bad : {"A1 : B2", "A1:B2:C3", "A:5", "A1:C", "", "A1:", ":B2", "Sheet1!A1"}) {
    EXPECT_FALSE(ParseRange(bad)) << bad;
  }
  EXPECT_EQ(ParseRange("C:A"), (Rect{{0, 0}, {2, MaxRows - 1}}));
  EXPECT_EQ(ParseRange("$5:$1"), (Rect{{0, 0}, {MaxCols - 1, 4}}));
  EXPECT_EQ(ParseRange("A1"), (Rect{{0, 0}, {0, 0}}));
  EXPECT_EQ(ParseRange("A1..B2:C3"), std::nullopt);  // ".." wins; "B2:C3" is no cell
}

TEST(Ref, ParseLines) {
  auto l = ParseLines("C", "$A");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Rect, (Rect{{0, 0}, {2, MaxRows - 1}}));
  EXPECT_EQ(l->FromAbs, AbsCol);  // the flags follow their ends
  EXPECT_EQ(l->ToAbs, 0);
  l = ParseLines("$3", "3");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Rect, (Rect{{0, 2}, {MaxCols - 1, 2}}));
  EXPECT_EQ(l->FromAbs, AbsRow);
  EXPECT_EQ(l->ToAbs, 0);
  // The first pair spells out its type so that the braced list has an element type; the bare pairs
  // after it convert to that.
  for (auto [a, b] : {std::pair{"A", "5"}, {"A1", "C"}, {"0", "1"}, {"1", "1048577"}, {"$$A", "B"}, {"", "A"}}) {
    EXPECT_FALSE(ParseLines(a, b)) << a << ":" << b;
  }
}

TEST(Ref, LooksLike) {
  for (std::string_view s : {"A1", "FY2024", "ABCD12", "R", "R1", "RC", "R12C", "R1C1", "C", "C12"}) {
    EXPECT_TRUE(LooksLikeRef(s)) << s;
  }
  for (std::string_view s : {"", "A", "1", "A1B", "R1X", "RC1X", "a1", "C1C"}) EXPECT_FALSE(LooksLikeRef(s)) << s;
  // RATE2024 has four letters and still counts, because its R brings in the wider LooksLikeRef
  // test; DATA2024 below has the same form and does not.
  for (std::string_view s : {"Q1", "FY2024", "ZZZ9", "RATE2024", "R1C1", "C"}) EXPECT_TRUE(LooksLikeCell(s)) << s;
  for (std::string_view s : {"DATA2024", "R2D2", "C3PO", "SHEET1", "RATES", "A1B"}) {
    EXPECT_FALSE(LooksLikeCell(s)) << s;
  }
}

TEST(Ref, QuoteSheet) {
  // Rate2024 needs quotes although it is in mixed case, so the cell test behind the quoting must
  // not depend on case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Sheet1", "Sheet1"},  {"My sheet", "'My sheet'"}, {"O'Brien", "'O''Brien'"}, {"2024", "'2024'"},
      {"_tmp.x", "_tmp.x"},  {"Q1", "'Q1'"},             {"", "''"},                {"ABC1", "'ABC1'"},
      {"R", "'R'"},          {"RC", "'RC'"},             {"C12", "'C12'"},          {"Rate2024", "'Rate2024'"},
      {"Data2024", "Data2024"}, {"R2D2", "R2D2"},        {"C3PO", "C3PO"},          {"Rates", "Rates"},
      {"A1B", "A1B"},        {"a-b", "'a-b'"},           {"Müller", "'Müller'"},    {"x..y", "'x..y'"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(QuoteSheet(name), want) << name;
  EXPECT_EQ(Qualified("My sheet", {{0, 0}, {1, 1}}), "'My sheet'!A1:B2");
  EXPECT_EQ(Qualified("Data", {{2, 0}, {2, MaxRows - 1}}), "Data!C:C");
  EXPECT_EQ(Qualified("", {{0, 0}, {0, 0}}), "''!A1");
}

TEST(Ref, SplitSheet) {
  struct Case {
    std::string text, sheet, rest;
  };
  // Only the outer white space goes: " x !A1" keeps the blank before its "!" as part of the sheet
  // name.
  const std::vector<Case> cases = {
      {"'My sheet'!A1", "My sheet", "A1"}, {"'It''s'!B2", "It's", "B2"}, {"''!A1", "", "''!A1"},
      {"'x'A1", "", "'x'A1"},              {"a!b!C3", "a!b", "C3"},     {"!A1", "", "!A1"},
      {"A1", "", "A1"},                    {"  Sheet1!A1:B2 ", "Sheet1", "A1:B2"}, {"'x", "", "'x"},
      {" x !A1", "x ", "A1"},
  };
  for (const auto& c : cases) {
    SheetSplit s = SplitSheet(c.text);
    EXPECT_EQ(s.Sheet, c.sheet) << c.text;
    EXPECT_EQ(s.Rest, c.rest) << c.text;
  }
}

TEST(Ref, SheetKey) {
  // The sharp s becomes two letters, so a key can have more letters than its name.
  EXPECT_EQ(SheetKey("Straße"), "STRASSE");
  EXPECT_EQ(SheetKey("sheet1"), SheetKey("SHEET1"));
}

}  // namespace
}  // namespace qel::formula
