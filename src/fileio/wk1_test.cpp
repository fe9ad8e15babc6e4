/*
 * Builds 1-2-3 worksheets in memory, byte by byte, and checks what the reader makes of them. Small
 * helpers return records and formula code as strings, so a test joins them with + in stream order.
 * The formula tests hand code straight to lotusFormula through decode, while most file tests send
 * a whole stream through readWK1 and look at the sheet, the notes and the row count. The last test
 * writes a real file and goes through Import. Texts, messages and notes are compared exactly, so
 * rewording them in the reader means changing them here too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "fileio/wk1_internal.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

using namespace std::string_literals;

using bytes = std::string;

// Low byte first, whatever the byte order of the machine: 0x0406 is written as 06 04.
void le16(bytes& b, std::uint16_t v) {
  b += char(v & 0xFF);
  b += char(v >> 8);
}

// The length field comes from the data itself, so a record built here agrees with its own header.
// Tests that need a cut record shorten the result afterwards or write the header by hand.
bytes rec(std::uint16_t op, const bytes& data) {
  bytes b;
  le16(b, op);
  le16(b, std::uint16_t(data.size()));
  return b + data;
}

// The revision decides how wide the row fields in formulas are: the default gives 13 bits, 0x0404
// gives 11.
bytes bof(std::uint16_t rev = 0x0406) {
  bytes d;
  le16(d, rev);
  return rec(0x00, d);
}

const bytes eof = rec(0x01, "");

// The five bytes that open a cell record. Column and row count from 0, so (0, 0) is A1.
bytes head(std::uint8_t fmt, std::uint16_t col, std::uint16_t row) {
  bytes d(1, char(fmt));
  le16(d, col);
  le16(d, row);
  return d;
}

// Copies the bit pattern unchanged, so infinity and negative numbers arrive exactly as given.
bytes f64(double x) {
  bytes d(8, '\0');
  std::memcpy(d.data(), &x, 8);
  return d;
}

bytes number(std::uint8_t fmt, std::uint16_t col, std::uint16_t row, double x) {
  return rec(0x0E, head(fmt, col, row) + f64(x));
}
// The cast keeps the two's complement bits of a negative value: -7 is written as F9 FF.
bytes integer(std::uint8_t fmt, std::uint16_t col, std::uint16_t row, std::int16_t v) {
  bytes d = head(fmt, col, row);
  le16(d, std::uint16_t(v));
  return rec(0x0D, d);
}
// The caller's text includes the alignment prefix, if there is one. The closing zero is added as
// bytes(1, '\0') because a plain "\0" literal would append nothing.
bytes label(std::uint16_t col, std::uint16_t row, const bytes& text) {
  return rec(0x0F, head(0xFF, col, row) + text + bytes(1, '\0'));
}
bytes width(std::uint16_t col, std::uint8_t w) {
  bytes d;
  le16(d, col);
  d += char(w);
  return rec(0x08, d);
}
// The code's own length stands between the stored value and the code, which therefore starts at
// byte 15 of the data (5 + 8 + 2).
bytes formulaRec(std::uint8_t fmt, std::uint16_t col, std::uint16_t row, double cached, const bytes& code) {
  bytes d = head(fmt, col, row) + f64(cached);
  le16(d, std::uint16_t(code.size()));
  return rec(0x10, d + code);
}
// Carries the text result of the formula record before it. It has a cell address of its own, so a
// test can aim it at the wrong cell.
bytes stringRec(std::uint16_t col, std::uint16_t row, const bytes& text) {
  return rec(0x33, head(0, col, row) + text + bytes(1, '\0'));
}

// Code pieces.
bytes cInt(std::int16_t v) {
  bytes b(1, '\x05');
  le16(b, std::uint16_t(v));
  return b;
}
// Column and row are raw fields: each is absolute unless the caller sets rel on it, independently
// of the other.
bytes cRef(std::uint16_t col, std::uint16_t row) {
  bytes b(1, '\x01');
  le16(b, col);
  le16(b, row);
  return b;
}
// The two corners carry their flags separately, so one range can mix them: in B2, cRange(0, 0, rel
// | 1, rel | 1) is $A$1:C3.
bytes cRange(std::uint16_t c1, std::uint16_t r1, std::uint16_t c2, std::uint16_t r2) {
  bytes b(1, '\x02');
  le16(b, c1);
  le16(b, r1);
  le16(b, c2);
  le16(b, r2);
  return b;
}
// The s suffix keeps the zero opcode; as a C string, "\x00" would be empty and the byte would be
// lost.
bytes cNum(double x) { return "\x00"s + f64(x); }
bytes op(std::uint8_t o) { return bytes(1, char(o)); }
// For functions whose argument count is stored in the code. The braces make a string of these two
// characters; parentheses would mean a repeat count and a fill character.
bytes fn(std::uint8_t o, std::uint8_t n) { return bytes{char(o), char(n)}; }

// With this bit set, the lower bits are a signed offset from the formula's cell; without it they
// are an index from 0.
constexpr std::uint16_t rel = 0x8000;
constexpr std::uint8_t dateFmt = 0x72;  // d-mmm-yy

// A missing cell gives "", so a wrong address fails the comparison instead of dereferencing null.
std::string input(const sheet::Sheet& s, formula::Addr a) {
  sheet::Cell scratch;
  const sheet::Cell* c = s.cellAt(a, scratch);
  return c ? c->Input : "";
}

qel::Result<wk1Read> read(const bytes& file) {
  StringReader r(file);
  return readWK1(Ctx::Background(), r, [](std::int64_t) {});
}

// The default cell is B2, which leaves room for an offset of -1 in both directions, while -2 falls
// off the grid.
std::pair<std::string, bool> decode(const bytes& code, formula::Addr at = {1, 1}, int version = 1) {
  return lotusFormula({reinterpret_cast<const std::uint8_t*>(code.data()), code.size()}, at, version);
}

// Text and flag are checked separately because a refused formula can still have a text: @SIN($A$1)
// is refused but readable, and the reader quotes it in its note. Code that can't be decoded, such
// as a cut reference, gives an empty text.
TEST(WK1Formula, Translations) {
  struct Case {
    std::string name;
    bytes code;
    // Where the two languages count or order differently, the text carries the correction. FIND's
    // start 0 becomes 1 and its result loses 1; CHOOSE adds 1 to its selector; INDEX with column 2
    // and row 3 becomes row 4, column 3; DATE adds 1900 to the year.
    std::string text;
    bool ok;
    formula::Addr at{1, 1};
    // Sets the width of the row offset: -1 is 0x1FFF in version 1 and 0x07FF in version 0. From B2
    // both lead to B1.
    int version = 1;
  } cases[] = {
      {"relative reference", cRef(rel, rel) + op(0x03), "B2", true},
      {"absolute reference", cRef(1, 4), "$B$5", true},
      {"relative row offset -1 (13 bits)", cRef(rel, rel | 0x1FFF), "B1", true},
      {"relative row offset -1 (11 bits)", cRef(rel, rel | 0x07FF), "B1", true, {1, 1}, 0},
      {"above row 1", cRef(rel, rel | 0x1FFE), "#REF!", false},
      {"left of column A", cRef(rel | 0xFE, rel), "#REF!", false},
      {"range", cRange(0, 0, rel | 1, rel | 1), "$A$1:C3", true},
      {"left-associative subtraction", cInt(2) + cInt(3) + op(0x0A) + cInt(4) + op(0x0A), "2-3-4", true},
      {"right operand keeps parentheses", cInt(2) + cInt(3) + cInt(4) + op(0x0A) + op(0x0A), "2-(3-4)", true},
      {"unary minus over a power", cInt(2) + cInt(3) + op(0x0D) + op(0x08), "-(2^3)", true},
      {"negative base", cInt(-2) + cInt(2) + op(0x0D), "-2^2", true},
      {"explicit parentheses", cInt(1) + cInt(2) + op(0x09) + op(0x04) + cInt(3) + op(0x0B), "(1+2)*3", true},
      {"number constant", cNum(0.5) + cNum(-1.5) + op(0x0B), "0.5*-1.5", true},
      {"logic", cRef(0, 0) + cInt(1) + op(0x13) + op(0x16) + cInt(0) + op(0x15), "#NOT#$A$1>1#OR#0", true},
      {"string with a quote", "\x06" "say \"hi\"" "\0"s + cRef(0, 0) + op(0x18), "\"say \"\"hi\"\"\"&$A$1", true},
      {"latin-1 string", "\x06" "caf\xe9" "\0"s, "\"caf\xc3\xa9\"", true},
      {"INT", cRef(0, 0) + op(0x22), "TRUNC($A$1)", true},
      {"DATE", cInt(99) + cInt(12) + cInt(31) + op(0x36), "DATE(1900+99,12,31)", true},
      {"YEAR", cRef(0, 0) + op(0x3E), "(YEAR($A$1)-1900)", true},
      {"FIND", cRef(1, 1) + cRef(1, 0) + cInt(0) + op(0x4C), "(FIND($B$2,$B$1,1)-1)", true},
      {"CHOOSE", cRef(0, 0) + cInt(5) + cInt(6) + fn(0x30, 3), "CHOOSE(($A$1)+1,5,6)", true},
      {"PMT", cRef(0, 0) + cInt(1) + op(0x09) + cNum(0.1) + cInt(12) + op(0x38), "PMT(0.1,12,-($A$1+1))", true},
      {"INDEX", cRange(0, 0, 2, 8) + cInt(2) + cInt(3) + fn(0x62, 3), "INDEX($A$1:$C$9,4,3)", true},
      {"INDEX of two arguments", cRange(0, 0, 2, 8) + cInt(2) + fn(0x62, 2), "@INDEX($A$1:$C$9,2)", false},
      {"IRR", cNum(0.1) + cRange(0, 0, 0, 8) + op(0x59), "IRR($A$1:$A$9,0.1)", true},
      {"SUM", cRange(0, 0, 0, 8) + cInt(1) + fn(0x50, 2), "SUM($A$1:$A$9,1)", true},
      {"PI", op(0x26), "PI()", true},
      {"SUM of nothing", fn(0x50, 0), "@SUM", false},
      {"SIN", cRef(0, 0) + op(0x27), "@SIN($A$1)", false},
      {"empty code", "", "", false},
      {"two expressions", cInt(1) + cInt(2), "", false},
      {"bytes after end are ignored", cInt(1) + op(0x03) + "\xff\xff", "1", true},
      {"unknown opcode", cInt(1) + op(0xEE), "", false},
      {"operator without operands", cInt(1) + op(0x09), "", false},
      {"cut reference", "\x01\x00"s, "", false},
      {"string without its end", "\x06" "abc", "", false},
      {"infinite number", cNum(std::numeric_limits<double>::infinity()), "", false},
      {"function without its count", "\x50", "", false},
  };
  for (const Case& c : cases) {
    auto [text, ok] = decode(c.code, c.at, c.version);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

// Codes of many thousand steps around one operand come out as the short ones do, written from both ends; a nesting
// past the parser's 1,024 levels keeps the cell's value as the parser would.
TEST(WK1Formula, LongCodesAroundOneOperand) {
  auto times = [](const bytes& b, int n) {
    bytes out;
    for (int k = 0; k < n; ++k) out += b;
    return out;
  };
  // An empty close serves prefix operators: text("-", 3, "1", "") is ---1, and text("-(", 2, "1",
  // ")") is -(-(1)).
  auto text = [](std::string_view open, int n, std::string_view mid, std::string_view close) {
    std::string out;
    for (int k = 0; k < n; ++k) out += open;
    out += mid;
    for (int k = 0; k < n; ++k) out += close;
    return out;
  };
  // 1-(2-(3-…)) written from the innermost out.
  bytes rightDeep;
  std::string rightText = "900";
  // All the operands come before the first operator, so 900 is on top of the stack and the first
  // subtraction joins 899 and 900.
  for (int k = 1; k < 900; ++k) rightDeep += cInt(std::int16_t(k));
  rightDeep += cInt(900);
  for (int k = 899; k >= 1; --k) {
    rightDeep += op(0x0A);
    // The innermost pair has no parentheses; from then on the right operand is itself a
    // subtraction and needs them: 899-900, then 898-(899-900), and so on out to 1.
    rightText = std::to_string(k) + "-" + (k == 899 ? rightText : "(" + rightText + ")");
  }
  // A long argument between short ones, and a long left operand joined to a short right one.
  const bytes parens = cInt(5) + times(op(0x04), 300);
  const std::string parensText = text("(", 300, "5", ")");
  struct Case {
    std::string name;
    bytes code;
    // Empty once the nesting passes the limit: 1,024 parentheses or calls translate, 1,025 give
    // nothing. A run of 30,000 minus signs does not count as such nesting.
    std::string text;
    bool ok;
  } cases[] = {
      {"parentheses to the parser's limit", cInt(1) + times(op(0x04), 1024), text("(", 1024, "1", ")"), true},
      {"parentheses past it", cInt(1) + times(op(0x04), 1025), "", false},
      {"a long run of unary minus", cInt(1) + times(op(0x08), 30000), text("-", 30000, "1", ""), true},
      {"unary minus over parentheses in turn", cInt(1) + times(op(0x04) + op(0x08), 500), text("-(", 500, "1", ")"),
       true},
      {"right-nested subtraction", rightDeep, rightText, true},
      {"nested calls to the limit", cRef(0, 0) + times(op(0x21), 1024), text("ABS(", 1024, "$A$1", ")"), true},
      {"nested calls past it", cRef(0, 0) + times(op(0x21), 1025), "", false},
      {"a long argument in the middle", cInt(1) + parens + cInt(2) + fn(0x50, 3), "SUM(1," + parensText + ",2)", true},
      {"a long first argument", parens + cInt(2) + cInt(3) + fn(0x50, 3), "SUM(" + parensText + ",2,3)", true},
      {"a translated call over a long argument", parens + op(0x3E), "(YEAR(" + parensText + ")-1900)", true},
      {"a long left operand", parens + cInt(2) + op(0x0B), parensText + "*2", true},
      {"a long right operand", cInt(2) + parens + op(0x0B), "2*" + parensText, true},
      {"an untranslated call over a long argument", parens + op(0x27), "@SIN(" + parensText + ")", false},
  };
  for (const Case& c : cases) {
    auto [got, ok] = decode(c.code);
    EXPECT_EQ(got, c.text) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

// In most of these bytes the low four bits are the number of decimals: 0x13 is scientific with 3,
// 0x31 percent with 1. From 0x70 on they choose the format instead, and 0x82, with the top bit
// set, is still fixed with 2.
TEST(WK1, Formats) {
  struct Case {
    std::uint8_t byte;
    value::Format want;
  } cases[] = {
      {0x00, {value::FormatKind::Custom, 0, "0"}},     {0x82, {value::FormatKind::Custom, 0, "0.00"}},
      {0x13, {value::FormatKind::Scientific, 3, ""}},   {0x22, {value::FormatKind::Currency, 2, ""}},
      {0x31, {value::FormatKind::Percent, 1, ""}},      {0x40, {value::FormatKind::Number, 0, ""}},
      {0x55, {}},                                        {0x72, {value::FormatKind::Date, 0, "d-mmm-yy"}},
      {0x77, {value::FormatKind::Time, 0, "h:mm:ss AM/PM"}}, {0x79, {value::FormatKind::Date, 0, "mm/dd/yy"}},
      {0x7C, {value::FormatKind::Time, 0, "hh:mm"}},    {0x7F, {}},
  };
  // The cast prints the byte as a number in a failure message, not as a character.
  for (auto& c : cases) EXPECT_EQ(lotusFormat(c.byte), c.want) << int(c.byte);
}

TEST(WK1, RefusesWhatIsNotAWorksheet) {
  struct Case {
    std::string name;
    bytes file;
    // A first record of the wrong kind or length is "not a worksheet", but a BOF whose header
    // promises two bytes and delivers one is reported as cut off.
    std::string err;
  } cases[] = {
      {"empty", "", "not a Lotus 1-2-3 worksheet: the file is empty"},
      {"short header", "\x00\x00"s, "not a Lotus 1-2-3 worksheet: the file is empty"},
      {"BOF of length 4", rec(0x00, "\x06\x04\x00\x00"s), "not a Lotus 1-2-3 worksheet: it doesn't start with a BOF record"},
      {"other first record", label(0, 0, "x"), "not a Lotus 1-2-3 worksheet: it doesn't start with a BOF record"},
      {"BOF cut off", "\x00\x00\x02\x00\x06"s, "record 1 (opcode 0x00) is cut off"},
  };
  for (auto& c : cases) {
    auto r = read(c.file);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.err) << c.name;
  }
  // The seventh record, a label, loses its last byte: reported, not imported as if whole.
  bytes file = bof() + width(0, 5) + width(1, 5) + number(0, 0, 0, 1) + number(0, 0, 1, 2) + number(0, 0, 2, 3);
  bytes cut = label(0, 3, "abc");
  // The header still announces 9 bytes of data and only 8 follow.
  cut.pop_back();
  auto r = read(file + cut);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "record 7 (opcode 0x0F) is cut off");
}

// One stream holds all the cases, so the row count and the notes at the end also show which
// records left no trace.
TEST(WK1, CellsAndLabels) {
  bytes file = bof() + width(1, 9) + width(2, 4) + width(3, 0) + number(dateFmt, 0, 0, 59) + number(dateFmt, 0, 1, 60) +
               number(dateFmt, 0, 2, 0.5) + integer(dateFmt, 0, 3, 59) + integer(0x40, 0, 4, -7) +
               number(0x22, 0, 5, 1234.5) + label(1, 0, "\\-") + label(2, 0, "\\-") + label(5, 0, "\\ab") +
               label(1, 1, "^Total") + label(1, 2, "'123") + label(1, 3, "\"") + label(1, 4, "^") + label(1, 5, "'") +
               label(1, 6, "|") + label(1, 7, "\\") + label(1, 8, "plain") + label(1, 9, "\"right") +
               label(1, 10, "caf\xe9") + rec(0x0C, head(0x22, 2, 2)) + rec(0x0C, head(0x55, 2, 3)) +
               rec(0x0B, "named") + rec(0x0D, head(0, 3, 3)) + rec(0x0F, "\x00\x01"s) + rec(0x99, "skipped") + eof +
               label(0, 30, "after the end");
  auto r = read(file);
  ASSERT_TRUE(r) << r.error().Message();
  const sheet::Sheet& s = *r->sheet;
  auto v = [&](std::int64_t c, std::int64_t row) { return s.Value({c, row}); };
  // 1-2-3 counts a 29 February 1900 that never was, as day 60. Day 59, 28 February, therefore
  // moves up to 60 in a calendar that starts on 1899-12-30, while 60 itself stays, and so does
  // 0.5, a time without a day.
  EXPECT_EQ(v(0, 0).Num, 60);
  EXPECT_EQ(v(0, 1).Num, 60);
  EXPECT_EQ(v(0, 2).Num, 0.5);
  EXPECT_EQ(v(0, 3).Num, 59);
  EXPECT_EQ(s.DisplayFormat({0, 0}).Pattern, "d-mmm-yy");
  EXPECT_EQ(v(0, 4).Num, -7);
  EXPECT_EQ(s.DisplayFormat({0, 5}).Kind, value::FormatKind::Currency);
  EXPECT_EQ(v(1, 0).Str, "---------");   // width 9 stored as the default 10
  EXPECT_EQ(v(2, 0).Str, "----");        // width 4 stored as 5
  // Only whole repeats go in: 9 / 2 is 4, hence 8 characters.
  EXPECT_EQ(v(5, 0).Str, "abababab");    // no width record: room for 9
  EXPECT_EQ(s.ColWidth(1), 10);
  EXPECT_EQ(s.Widths().count(1), 0u) << "the default width is not stored";
  EXPECT_EQ(s.ColWidth(2), 5);
  // A width record of 0 leaves the column at the default.
  EXPECT_EQ(s.ColWidth(3), 10);
  EXPECT_EQ(v(1, 1).Str, "Total");
  EXPECT_EQ(s.effective({1, 1}).Style.Align, sheet::Align::Center);
  // The prefix makes it text, so 123 must not turn into a number.
  EXPECT_EQ(v(1, 2), (value::Value{value::KindText, 0, "123"}));
  // A label that is only a prefix has no text, but this one still leaves its alignment on the
  // empty cell.
  EXPECT_EQ(s.effective({1, 3}).Style.Align, sheet::Align::Right);
  EXPECT_EQ(v(1, 3).Kind, value::KindEmpty);
  EXPECT_EQ(s.effective({1, 4}).Style.Align, sheet::Align::Center);
  for (std::int64_t row : {5, 6, 7}) {
    EXPECT_FALSE(s.Filled({1, row})) << row;
    EXPECT_TRUE(s.effective({1, row}).Style.IsZero()) << row;
  }
  EXPECT_EQ(v(1, 8).Str, "plain");
  EXPECT_EQ(v(1, 9).Str, "right");
  EXPECT_EQ(v(1, 10).Str, "caf\xc3\xa9");
  EXPECT_EQ(s.DisplayFormat({2, 2}).Kind, value::FormatKind::Currency);  // a blank cell with a format
  EXPECT_FALSE(s.Filled({2, 3}));    // a blank cell without one
  EXPECT_FALSE(s.Filled({3, 3}));    // an integer record too short
  EXPECT_FALSE(s.Filled({0, 30}));
  // The last used row is that of the label in B11. The label after the end-of-file record, at row
  // index 30, does not count.
  EXPECT_EQ(r->rows, 11);
  EXPECT_EQ(r->notes, (std::vector<std::string>{"1 named range not imported"}));
}

TEST(WK1, FormulasAndTheirValues) {
  // In 13 bits the offsets are -2 and -1; from A3, row index 2, they reach rows 0 and 1.
  bytes sum = cRange(rel, rel | 0x1FFE, rel, rel | 0x1FFF) + fn(0x50, 1);  // @SUM of the two cells above
  bytes sin = cRef(0, 0) + op(0x27);
  // Four fates of a string record: in C1 it replaces the stored 7, in D1 it is empty and the 8
  // stays, in E1 the formula was translated and the text is ignored, and after F1 it names G1, so
  // neither cell takes it.
  bytes file = bof() + number(0, 0, 0, 2) + number(0, 0, 1, 3) + formulaRec(0, 0, 2, 5, sum) +
               formulaRec(0x40, 1, 0, 0.25, sin) + formulaRec(0, 2, 0, 7, sin) + stringRec(2, 0, "seven") +
               formulaRec(0, 3, 0, 8, sin) + stringRec(3, 0, "") + formulaRec(0, 4, 0, 9, cInt(1)) +
               stringRec(4, 0, "ignored") + formulaRec(0, 5, 0, 4, sin) + stringRec(6, 0, "elsewhere") + eof;
  auto r = read(file);
  ASSERT_TRUE(r) << r.error().Message();
  const sheet::Sheet& s = *r->sheet;
  EXPECT_EQ(input(s, {0, 2}), "=SUM(A1:A2)");
  EXPECT_EQ(s.Value({0, 2}).Num, 5);
  EXPECT_EQ(s.Value({1, 0}).Num, 0.25);
  EXPECT_EQ(s.DisplayFormat({1, 0}).Kind, value::FormatKind::Number);
  EXPECT_EQ(s.Value({2, 0}).Str, "seven");
  EXPECT_EQ(s.Value({3, 0}).Num, 8);
  EXPECT_EQ(input(s, {4, 0}), "=1");
  EXPECT_EQ(s.Value({5, 0}).Num, 4);
  EXPECT_FALSE(s.Filled({6, 0}));
  // B1, C1, D1 and F1 are counted, and the first of them is the example.
  EXPECT_EQ(r->notes, (std::vector<std::string>{"4 formulas kept as values, e.g. B1 @SIN($A$1)"}));
}

TEST(WK1, NamedRangesAndEndlessFiles) {
  bytes file = bof();
  // Enough of them to need the thousands separator in the note.
  for (int i = 0; i < 1200; i++) file += rec(0x0B, "n");
  file += number(0, 0, 0, 1);  // no end-of-file record: imported as if it had one
  auto r = read(file);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->sheet->Value({0, 0}).Num, 1);
  EXPECT_EQ(r->notes, (std::vector<std::string>{"1,200 named ranges not imported"}));

  // The input ending inside a later record's header ends the worksheet there: the records before it are kept.
  for (const bytes& tail : {"\x0e"s, "\x0e\x00\x0d"s}) {
    // One and three bytes are both short of the four-byte record header. A complete header with
    // missing data is an error instead.
    auto cut = read(bof() + number(0, 0, 0, 1) + tail);
    ASSERT_TRUE(cut) << cut.error().Message();
    EXPECT_EQ(cut->sheet->Value({0, 0}).Num, 1);
    EXPECT_TRUE(cut->notes.empty());
  }

  auto empty = read(bof() + eof);
  ASSERT_TRUE(empty);
  // An empty worksheet still counts one row, though A1 is not filled.
  EXPECT_EQ(empty->rows, 1);
  EXPECT_FALSE(empty->sheet->Filled({0, 0}));
}

TEST(WK1, ImportsAFileKeepingItsWidths) {
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("qel_wk1_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "Budget.WK1").string();
  {
    // The inner block closes the stream, so the bytes are on disk before Import opens the file.
    std::ofstream f(path, std::ios::binary);
    f << bof(0x0404) + width(0, 3) + label(0, 0, "a long label that would widen the column") +
             formulaRec(0, 1, 0, 0, cRef(rel, rel | 0x07FF)) + eof;
  }
  Progress p;
  Options o;
  o.Progress = &p;
  auto res = Import(Ctx::Background(), path, o);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Kind, KindWK1);
  EXPECT_EQ(res->Sheet->Name(), "Budget");
  // The file's 3 plus 1; the 40-character label must not widen it.
  EXPECT_EQ(res->Sheet->ColWidth(0), 4);
  // An 11-bit row offset of -1 on row 1 lands off the grid, so the stored value stands in.
  EXPECT_EQ(res->Sheet->Value({1, 0}).Num, 0);
  EXPECT_EQ(res->Notes, (std::vector<std::string>{"1 formula kept as values, e.g. B1 #REF!"}));
  // Progress counts cells: the label and the formula share one row.
  EXPECT_EQ(p.rows.load(), 2);
}

}  // namespace
}  // namespace qel::fileio
