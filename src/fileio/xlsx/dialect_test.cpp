/*
 * Checks the small translators between Excel's notation and ours: formulas, number formats,
 * escaped text, ISO dates, filter conditions and cell references. Each is called directly with
 * short strings, so no workbook is opened and no state passes from one test to the next. Most
 * tests are tables of input and expected result, and the input is printed on failure. The number
 * format test also goes both ways, writing a code for each locale in the table and reading it
 * back.
 */
#include <gtest/gtest.h>

#include "fileio/xlsx/xlsx_internal.h"

namespace qel::fileio {
namespace {

using value::Format;
using value::FormatKind;

// The prefixes go in either case, but only outside quotes: text in a string or in a quoted sheet
// name stays, and a doubled quote does not end the quoted part. An "=" is added only where there
// is none.
TEST(Dialect, FromExcelFormula) {
  struct {
    std::string in, want;
  } cases[] = {
      {"_xlfn._xlws.FILTER(A1:A9,B1:B9>0)", "=FILTER(A1:A9,B1:B9>0)"},
      {"_xlfn.LET(_xlpm.x,1,_xlpm.x+1)", "=LET(x,1,x+1)"},
      {"=_XLFN.XLOOKUP(A1,B:B,C:C)", "=XLOOKUP(A1,B:B,C:C)"},
      {R"(CONCAT("_xlfn.",A1))", R"(=CONCAT("_xlfn.",A1))"},
      {R"(CONCAT("a""_xlfn.",A1))", R"(=CONCAT("a""_xlfn.",A1))"},
      {"'_xlfn.Sheet'!A1", "='_xlfn.Sheet'!A1"},
      {"'it''s _xlfn.'!A1+_xlfn.DAYS(A1,B1)", "='it''s _xlfn.'!A1+DAYS(A1,B1)"},
      {"SUM(A1:B3)", "=SUM(A1:B3)"},
      {"", "="},
  };
  for (const auto& c : cases) EXPECT_EQ(fromExcelFormula(c.in), c.want) << c.in;
}

// Only real references move. LOG10 before a parenthesis, the names Rate and A, the exponent in
// 1.5E+10 and a table column all look similar and must stay.
TEST(Dialect, ShiftFormula) {
  struct {
    std::string in;
    // Columns come first: {1, 2} turns A1 into B3, B$2 into C$2 and $C3 into $C5.
    std::int64_t cols, rows;
    // One corner off the grid turns the whole range into a single #REF!, behind the sheet name if
    // there is one. XFD is the last column, so one step right of it is off as well.
    std::string want;
  } cases[] = {
      {"A1+$B$1+B$2+$C3", 1, 2, "B3+$B$1+C$2+$C5"},
      {"SUM(A1:A3)", 0, 1, "SUM(A2:A4)"},
      {"SUM(A:A)", 1, 0, "SUM(B:B)"},
      {"SUM(3:5)", 0, 2, "SUM(5:7)"},
      {"Sheet2!A1", 1, 1, "Sheet2!B2"},
      {"'My Sheet'!A1*2", 1, 0, "'My Sheet'!B1*2"},
      {"A1", 0, -1, "#REF!"},
      {"Sheet2!A1:B2", -1, 0, "Sheet2!#REF!"},
      {R"("A1"&A1)", 0, 1, R"("A1"&A2)"},
      {"Table1[Col]+A1", 0, 1, "Table1[Col]+A2"},
      {"LOG10(A1)", 0, 1, "LOG10(A2)"},
      {"Rate*12+A", 1, 1, "Rate*12+A"},
      {"a1+xfd1", 1, 0, "B1+#REF!"},
      {"1.5E+10", 1, 1, "1.5E+10"},
      {"A1", 0, 0, "A1"},
  };
  for (const auto& c : cases) EXPECT_EQ(shiftFormula(c.in, c.cols, c.rows), c.want) << c.in;
}

TEST(NumberFormats, Reading) {
  struct {
    // Decides alone when the code is empty, as for the built-in formats; 164 is where custom ids
    // begin, and those bring their code. An unknown id without a code gives the default format.
    std::int64_t id;
    std::string code;
    // An empty pattern stands for the kind's usual form: id 14 is just a date, while 22 keeps its
    // pattern.
    Format want;
  } cases[] = {
      {0, "", {}},
      {164, "General", {}},
      {164, "GENERAL", {}},
      {14, "", {FormatKind::Date, 0, ""}},
      {22, "", {FormatKind::DateTime, 0, "m/d/yyyy h:mm"}},
      {19, "", {FormatKind::Time, 0, ""}},
      {18, "", {FormatKind::Time, 0, "h:mm AM/PM"}},
      {4, "", {FormatKind::Number, 2, ""}},
      {2, "", {FormatKind::Custom, 0, "0.00"}},
      {10, "", {FormatKind::Percent, 2, ""}},
      {11, "", {FormatKind::Scientific, 2, ""}},
      {45, "", {FormatKind::Time, 0, "mm:ss"}},
      {46, "", {FormatKind::Duration, 0, ""}},
      {49, "", {FormatKind::Text, 0, ""}},
      {37, "", {FormatKind::Financial, 0, ""}},
      {42, "", {FormatKind::Accounting, 0, ""}},
      {41, "", {FormatKind::Custom, 0, R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))"}},
      {44, "", {FormatKind::Accounting, 2, ""}},
      {164, "[$$-409]#,##0", {FormatKind::Currency, 0, ""}},
      {164, R"(\$#,##0.00)", {FormatKind::Currency, 2, ""}},
      {164, "yyyy-mm-dd", {FormatKind::Date, 0, "yyyy-mm-dd"}},
      {164, "[h]:mm", {FormatKind::Duration, 0, "[h]:mm"}},
      {164, "0.000", {FormatKind::Custom, 0, "0.000"}},
      {164, "0.0%", {FormatKind::Percent, 1, ""}},
      {999, "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(formatOf(c.id, c.code), c.want) << c.id << " " << c.code;
}

TEST(NumberFormats, LocaleCodesRoundTrip) {
  const locale::Locale* de = locale::Lookup("de-DE");
  ASSERT_NE(de, nullptr);
  // 407 is the hexadecimal Windows id of de-DE. It is what lets the reader recognise the code as
  // that locale's own.
  EXPECT_EQ(excelCodeIn(FormatKind::Currency, 2, "", de), "#,##0.00\\ [$€-407]");
  EXPECT_EQ(excelCodeIn(FormatKind::Date, 0, "", de), "[$-407]d.m.yyyy");
  EXPECT_EQ(excelCodeIn(FormatKind::Date, 0, "", nullptr), "m/d/yyyy");
  // A pattern given explicitly is written as it is, without the locale's tag.
  EXPECT_EQ(excelCodeIn(FormatKind::Date, 0, "yyyy", de), "yyyy");
  // Decimals are capped at 15.
  EXPECT_EQ(excelCode(FormatKind::Currency, 20, ""), "\"$\"#,##0." + std::string(15, '0'));
  EXPECT_EQ(excelCode(FormatKind::Auto, 0, ""), "");

  EXPECT_EQ(formatIn(164, "#,##0.00\\ [$€-407]", de), (Format{FormatKind::Currency, 2, ""}));
  EXPECT_EQ(formatIn(164, "[$-407]d.m.yyyy", de), (Format{FormatKind::Date, 0, ""}));
  const locale::Locale* us = &locale::Canonical();
  // Read under another locale, the euro code stays custom: as Currency it would show the reader's
  // own symbol. The date below keeps its full pattern for the same reason.
  EXPECT_EQ(formatIn(164, "#,##0.00\\ [$€-407]", us).Kind, FormatKind::Custom);
  EXPECT_EQ(formatIn(164, "[$-407]d.m.yyyy", us), (Format{FormatKind::Date, 0, "[$-407]d.m.yyyy"}));
  // Every code written for a locale reads back as the same format in that locale.
  for (const locale::Locale& l : locale::Table()) {
    for (Format f : {Format{FormatKind::Currency, 0, ""}, Format{FormatKind::Currency, 3, ""},
                     Format{FormatKind::Date, 0, ""}, Format{FormatKind::Time, 0, ""},
                     Format{FormatKind::DateTime, 0, ""}, Format{FormatKind::Number, 2, ""}}) {
      // The same locale has to go into both calls, since a code is reduced to its plain format
      // only in its own locale.
      EXPECT_EQ(formatIn(164, excelCodeIn(f.Kind, f.Decimals, "", &l), &l), f) << l.Tag << " " << int(f.Kind);
    }
  }
}

TEST(Text, EscapesRunsAndDates) {
  // 005F is the underscore itself, which is how a text that looks like an escape can be written.
  EXPECT_EQ(unescapeOOXML("a_x005F_b"), "a_b");
  EXPECT_EQ(unescapeOOXML("_x000D_"), "\r");
  EXPECT_EQ(unescapeOOXML("_x0041__x00e9_"), "A\xc3\xa9");
  // Half of a surrogate pair is not a character, so it becomes U+FFFD.
  EXPECT_EQ(unescapeOOXML("_xD800_"), "\xef\xbf\xbd");
  // Too few digits, a capital X or a digit that is not hexadecimal: each stays as written.
  EXPECT_EQ(unescapeOOXML("_x12_ _X0041_ _x004G_"), "_x12_ _X0041_ _x004G_");

  struct {
    std::string in;
    // Days since 1899-12-30, with the time as a fraction: 1900-01-01 is 2 and 10:30 is 10.5 / 24 =
    // 0.4375. The zone is dropped, not applied, so midnight at +02:00 stays 0.
    std::optional<std::pair<double, FormatKind>> want;
  } dates[] = {
      {"2024-03-01", std::pair{45352.0, FormatKind::Date}},
      {"10:30:00", std::pair{0.4375, FormatKind::Time}},
      {"T12:00:00", std::pair{0.5, FormatKind::Time}},
      {"2024-03-01T12:00:00", std::pair{45352.5, FormatKind::DateTime}},
      {"2024-03-01T12:00:00.5Z", std::pair{45352.5 + 0.5 / 86400, FormatKind::DateTime}},
      {" 1899-12-30T00:00:00+02:00 ", std::pair{0.0, FormatKind::DateTime}},
      {"1900-01-01", std::pair{2.0, FormatKind::Date}},
      {"2024-3-1", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& d : dates) {
    auto got = isoDate(d.in);
    // Must stop the test on a mismatch, because d.want is dereferenced below whenever got has a
    // value.
    ASSERT_EQ(got.has_value(), d.want.has_value()) << d.in;
    if (got) {
      EXPECT_DOUBLE_EQ(got->first, d.want->first) << d.in;
      EXPECT_EQ(got->second, d.want->second) << d.in;
    }
  }
}

TEST(Filters, ConditionOf) {
  using namespace sheet;
  // Wildcards count only at the ends, and ~ makes the next one literal: *a~*b* means contains
  // "a*b". A ? or an inner * has no matching condition, nor has notEqual with x*. A number
  // compares as a number, other text as exact text.
  struct {
    std::string op, val;
    CondOp want;
    std::string arg;
    bool ok;
  } cases[] = {
      {"equal", "*a~*b*", CondContains, "a*b", true},
      {"equal", "x*", CondStartsWith, "x", true},
      {"equal", "*x", CondEndsWith, "x", true},
      {"equal", "abc", CondExactly, "abc", true},
      {"equal", "5", CondEQ, "5", true},
      {"notEqual", " ", CondNotEmpty, "", true},
      {"notEqual", "*x*", CondNotContains, "x", true},
      {"notEqual", "x", CondNE, "x", true},
      {"greaterThan", "45296", CondGT, "45296", true},
      {"lessThanOrEqual", "3", CondLE, "3", true},
      {"notEqual", "x*", CondNone, "", false},
      {"equal", "a?c", CondNone, "", false},
      {"equal", "a*c", CondNone, "", false},
      {"between", "1", CondNone, "", false},
  };
  for (const auto& c : cases) {
    // A refused condition must also come back as CondNone with an empty argument.
    condOf got = conditionOf(c.op, c.val);
    EXPECT_EQ(got.ok, c.ok) << c.op << " " << c.val;
    EXPECT_EQ(got.op, c.want) << c.op << " " << c.val;
    EXPECT_EQ(got.arg, c.arg) << c.op << " " << c.val;
  }
}

TEST(Rows, HeightAndCellRef) {
  // Column first, then row, both counted from 1.
  EXPECT_EQ(parseCellRef("a1"), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  EXPECT_EQ(parseCellRef("XFD1048576"), (std::pair<std::int64_t, std::int64_t>{16384, 1048576}));
  // XFE1, A0 and A1048577 lie just outside the grid; the others are malformed, and $ is not
  // accepted here.
  for (std::string bad : {"XFE1", "A0", "A1048577", "$A$1", "ABCD1", "A", "1", "A1B"}) {
    EXPECT_FALSE(parseCellRef(bad)) << bad;
  }
}

}  // namespace
}  // namespace qel::fileio
