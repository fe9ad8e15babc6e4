/*
 * Builds small .xlsx packages in memory, imports them and checks the sheets, errors and notes that
 * come back. A BookSpec holds XML fragments for each part; run zips them and calls the importer,
 * and ok does the same for books that must import. Tests that need their own limits open the
 * package and the workbook in separate steps, and those that need parts a BookSpec can't express
 * edit the zip entries before packing. Notes are compared word for word and mostly in order, so
 * rewording one or reporting it earlier or later breaks tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fileio/xlsx/testpkg_internal.h"
#include "fileio/xlsx/xlsx.h"
#include "fileio/xlsx/xlsx_internal.h"
#include "formula/limits.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

using testing::BookSpec;
using testing::SheetSpec;
using testing::worksheet;
using value::FormatKind;

// The parse result is dereferenced unchecked, so pass only well-formed addresses such as "B7";
// nothing here reports a bad one.
formula::Addr A(std::string_view s) { return *formula::ParseAddr(s); }

// Returns the error instead of failing the test, so callers can check what a refused workbook
// says. The package bytes sit in a local that lives until the import is done.
qel::Result<fileio::Result> run(const BookSpec& b, const Options& o = {}) {
  std::string bytes = testing::bookBytes(b);
  return importXLSXBytes(Ctx::Background(), bytes, o);
}

// For books that must import. ASSERT_TRUE can't be used in a function that returns a value, so the
// message is logged first and the abort then stops the whole test program rather than moving out
// of a failed result.
fileio::Result ok(const BookSpec& b, const Options& o = {}) {
  auto r = run(b, o);
  EXPECT_TRUE(r) << r.error().Message();
  if (!r) std::abort();
  return std::move(*r);
}

std::string input(const sheet::Sheet& s, std::string_view a) {
  auto c = s.Cell(A(a));
  return c ? c->Input : "<none>";
}

std::string sheetData(const std::string& rows) { return "<sheetData>" + rows + "</sheetData>"; }
// The body is everything inside the worksheet element, so a test can put cols or sheetViews before
// sheetData and autoFilter or mergeCells after it.
SheetSpec one(const std::string& body, std::string name = "Sheet1") { return {std::move(name), worksheet(body)}; }

TEST(Import, ValuesTypesAndDates) {
  BookSpec b;
  // Indexes 0 to 3. Entry 1 joins its three runs into "rich runs" and must not take in the
  // phonetic text of rPh. In entry 3, _x005F_ is an escaped underscore and _x000D_ a carriage
  // return, so the name of an escape has to be decoded once and not read again.
  b.sst = testing::sst(
      R"(<si><t>plain</t></si>)"
      R"(<si><r><rPr><b/></rPr><t>rich </t></r><r><t xml:space="preserve">run</t></r><r><t>s</t></r><rPh><t>ふり</t></rPh></si>)"
      R"(<si><t>123</t></si><si><t>a_x005F_b_x000D_c</t></si>)");
  // Cells with s="1" get the built-in date format 14. The rest use format 0, under which a number
  // is not treated as a date.
  b.styles = testing::styleSheet(R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>)");
  b.sheets.push_back(one(sheetData(
      R"(<row r="1"><c r="A1"><v>1.5</v></c><c r="B1" t="b"><v>true</v></c><c r="C1" t="b"><v>0</v></c>)"
      R"(<c r="D1" t="s"><v>0</v></c><c r="E1" t="s"><v>1</v></c><c r="F1" t="s"><v>2</v></c>)"
      R"(<c r="G1" t="s"><v>99</v></c><c r="H1" t="s"><v>3</v></c></row>)"
      R"(<row r="2"><c r="A2" t="inlineStr"><is><t>inline</t></is></c><c r="B2" t="str"><v>TRUE</v></c>)"
      R"(<c r="C2" t="e"><v>#N/A</v></c><c r="D2" t="d"><v>2024-03-01</v></c><c r="E2" t="d"><v>10:30:00</v></c>)"
      R"(<c r="F2" s="1"><v>59</v></c><c r="G2" s="1"><v>61</v></c><c r="H2"><v>12abc</v></c></row>)")));
  fileio::Result r = ok(b);
  const sheet::Sheet& s = *r.Sheet;
  EXPECT_EQ(s.Value(A("A1")).Num, 1.5);
  EXPECT_EQ(input(s, "B1"), "TRUE");
  EXPECT_EQ(input(s, "C1"), "FALSE");
  EXPECT_EQ(s.Value(A("D1")).Str, "plain");
  EXPECT_EQ(s.Value(A("E1")).Str, "rich runs");
  EXPECT_EQ(s.Value(A("F1")).Kind, value::KindText);  // a shared string that looks like a number stays text
  EXPECT_EQ(s.Value(A("F1")).Str, "123");
  EXPECT_FALSE(s.Filled(A("G1")));  // a shared-string index past the list
  EXPECT_EQ(s.Value(A("H1")).Str, "a_b c");  // the escaped carriage return is flattened as a line break
  EXPECT_EQ(s.Value(A("A2")).Str, "inline");
  EXPECT_EQ(s.Value(A("B2")).Kind, value::KindText);
  EXPECT_EQ(s.Value(A("C2")).Kind, value::KindError);  // an error, not a text that shows as one
  EXPECT_EQ(s.Value(A("C2")).Str, "#N/A");
  // 2024-03-01 as a day serial. The cell has no style, so both the number and the Date format
  // checked next come from its t="d" type.
  EXPECT_EQ(s.Value(A("D2")).Num, 45352);
  EXPECT_EQ(s.CellFormat(A("D2")).Kind, FormatKind::Date);
  // 10:30 is 10.5 of 24 hours, 0.4375 of a day. With no date part the cell gets the Time format
  // rather than Date.
  EXPECT_EQ(s.Value(A("E2")).Num, 0.4375);
  EXPECT_EQ(s.CellFormat(A("E2")).Kind, FormatKind::Time);
  EXPECT_EQ(s.Value(A("F2")).Num, 60);  // serials before the false 29 February 1900 move up one
  // From 61 on, 1 March 1900, the file's serials and the sheet's agree, so this one stays; only
  // the 59 in F2 moved.
  EXPECT_EQ(s.Value(A("G2")).Num, 61);
  EXPECT_EQ(s.Value(A("H2")).Str, "12abc");
  EXPECT_EQ(r.Rows, 2);
  // G1, C2 and H2 each lead to a note of their own kind, which is why every count is 1.
  EXPECT_THAT(r.Notes, ::testing::ElementsAre(
                           "1 cell left blank: the shared strings they name aren't in the file, e.g. G1 (string 99)",
                           "1 error value loaded as formulas that give them, e.g. C2 (#N/A)",
                           "1 number kept as text: they don't read as numbers, e.g. H2 (12abc)"));
}

TEST(Import, Date1904) {
  BookSpec b;
  b.workbookPr = R"(date1904="1")";
  b.styles = testing::styleSheet(R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>)");
  // Both cells hold 0, but only the first has a date style. It moves by the 1,462 days between the
  // two date systems; the second is a plain number and must stay 0.
  b.sheets.push_back(one(sheetData(R"(<row><c s="1"><v>0</v></c><c><v>0</v></c></row>)")));
  fileio::Result r = ok(b);
  EXPECT_EQ(r.Sheet->Value(A("A1")).Num, 1462);  // 1904-01-01
  EXPECT_EQ(r.Sheet->Value(A("B1")).Num, 0);
}

TEST(Import, RowsAndCellsWithoutReferences) {
  BookSpec b;
  // A row without r follows the row before it, and a cell without r the column before it. So the
  // rows are 1, 5, 6 and 7, and the cell after c5 lands in D5. The lower-case c5 also has to read
  // as a reference.
  b.sheets.push_back(one(sheetData(R"(<row><c><v>1</v></c><c><v>2</v></c></row><row r="5"><c r="c5"><v>3</v></c><c><v>4</v></c></row>)"
                              R"(<row><c r="B99"><v>5</v></c></row>)"
                              R"(<row r="7"><c r="B7"><v>6</v></c><c r="B7"><v>7</v></c><c r="A7"><v>8</v></c></row>)")));
  fileio::Result r = ok(b);
  const sheet::Sheet& s = *r.Sheet;
  EXPECT_EQ(s.Value(A("B1")).Num, 2);
  EXPECT_EQ(s.Value(A("C5")).Num, 3);
  EXPECT_EQ(s.Value(A("D5")).Num, 4);
  EXPECT_EQ(s.Value(A("B6")).Num, 5);  // the row number of r is not the row's
  EXPECT_EQ(s.Value(A("B7")).Num, 6);  // of two cells for one column the first read wins
  // A7 comes after B7 in the file, so cells needn't arrive in column order.
  EXPECT_EQ(s.Value(A("A7")).Num, 8);
  // Rows reaches to the last row, gaps included: 7, though the file holds four row elements.
  EXPECT_EQ(r.Rows, 7);
  // The one left out is said.
  EXPECT_THAT(r.Notes, ::testing::ElementsAre("1 cell given twice read as first given, the repeats left out, e.g. B7"));
}

TEST(Import, SharedAndArrayFormulas) {
  BookSpec b;
  // A2 is the master of shared formula 0, and A3 and A4 carry only its index. B1 names shared
  // formula 1 before B2 defines it. C1 is an array formula over C1:C3, with a wrong cached 99 in
  // C2 to show whether the cache or the formula is used. C4 lies just below that range and is an
  // ordinary value.
  b.sheets.push_back(one(sheetData(
      R"(<row r="1"><c r="A1"><v>10</v></c><c r="B1"><f t="shared" si="1"/><v>77</v></c>)"
      R"(<c r="C1"><f t="array" ref="C1:C3">_xlfn.SEQUENCE(3)</f><v>1</v></c></row>)"
      R"(<row r="2"><c r="A2"><f t="shared" ref="A2:A4" si="0">A1*2</f><v>20</v></c><c r="B2"><f t="shared" ref="B2:B3" si="1">A2+1</f><v>21</v></c>)"
      R"(<c r="C2"><v>99</v></c></row>)"
      R"(<row r="3"><c r="A3"><f t="shared" si="0"/><v>40</v></c><c r="C3"><v>3</v></c></row>)"
      R"(<row r="4"><c r="A4"><f t="shared" si="0"/><v>80</v></c><c r="C4"><v>4</v></c><c r="D4"><f>SUM(C1:C3)</f></c>)"
      R"(<c r="E4"><f>1+</f><v>5</v></c></row>)")));
  fileio::Result r = ok(b);
  const sheet::Sheet& s = *r.Sheet;
  EXPECT_EQ(input(s, "A2"), "=A1*2");
  // The master's A1*2 moves with the child: one row down gives A2*2, two rows down A3*2.
  EXPECT_EQ(input(s, "A3"), "=A2*2");
  EXPECT_EQ(input(s, "A4"), "=A3*2");
  // 10 in A1 doubled three times.
  EXPECT_EQ(s.Value(A("A4")).Num, 80);
  EXPECT_EQ(input(s, "B1"), "77");  // a child before its master keeps its cached value
  // The _xlfn. prefix that files put before newer functions is dropped. No ARRAYFORMULA is put
  // round this one, unlike A1*2 and A1:A2*2 in the next test.
  EXPECT_EQ(input(s, "C1"), "=SEQUENCE(3)");
  // Cached array members load empty: the anchor's spill shows them, not the stale cache.
  EXPECT_EQ(s.Value(A("C2")).Num, 2);
  EXPECT_EQ(s.Value(A("C3")).Num, 3);
  EXPECT_EQ(input(s, "C4"), "4");
  // D4 was saved without a value, so this is calculated: 1+2+3. Had the cached 99 stayed in C2,
  // the sum would be 103.
  EXPECT_EQ(s.Value(A("D4")).Num, 6);
  EXPECT_EQ(input(s, "E4"), "5");
  // The two are B1, whose master comes later, and E4, whose text 1+ isn't a complete formula. Both
  // had a saved value to fall back on.
  EXPECT_THAT(r.Notes, ::testing::ElementsAre("2 formulas kept as values, e.g. B1 (shared formula 1)"));
}

// Every cell the import can't take as the file wrote it is counted, and the first named: shared strings the file
// doesn't hold, and formulas qel can't read, kept as their saved values or, with none saved, left blank.
TEST(Import, CellsNotTakenAsWrittenAreCountedAndNamed) {
  // Valid as arithmetic, but 1,100 brackets deep, which is more than the import takes. The cell
  // with a saved value keeps it, and the one without is left blank.
  const std::string deep = std::string(1100, '(') + "1" + std::string(1100, ')');
  // The length starts at 1 and grows by 2, so it is odd when it first passes the limit. The
  // 1,048,578 bytes in the expected note are therefore one more than the chain itself: the leading
  // = is counted too.
  std::string chain = "1";
  while (chain.size() <= formula::MaxFormulaBytes) chain += "+1";
  const std::string strings = testing::sst("<si><t>zero</t></si><si><t>one</t></si>");
  // One workbook with a single sheet for each case. The notes must match as a whole and in order,
  // so a case also proves that nothing else was reported; inputs checks just the cells it lists.
  struct Case {
    std::string name, sst, rows;
    // Problems of one kind share a note that gives their count and the first cell in file order.
    // In the first case B1, A2 and B2 make "3 cells", e.g. B1, while C2, a string cell with no
    // value at all, isn't counted.
    std::vector<std::string> notes;
    // Error values are stored as formulas that produce them, so #NUM! shows up as =10^400 and
    // #VALUE! as a text plus 0. H1 in that case has a formula of its own, 1/0, and so isn't among
    // the four that were loaded this way.
    std::vector<std::pair<std::string, std::string>> inputs;  // cell, input ("<none>" for no cell)
  } cases[] = {
      {"strings past the end, negative and not numbers", strings,
       R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v>7</v></c></row>)"
       R"(<row r="2"><c r="A2" t="s"><v>-1</v></c><c r="B2" t="s"><v>x</v></c><c r="C2" t="s" s="0"/></row>)",
       {"3 cells left blank: the shared strings they name aren't in the file, e.g. B1 (string 7)"},
       {{"A1", "one"}, {"B1", "<none>"}, {"A2", "<none>"}, {"B2", "<none>"}}},
      {"no shared strings part", "", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>5</v></c></row>)",
       {"1 cell left blank: they name shared strings and the file has none, e.g. A1 (string 0)"},
       {{"A1", "<none>"}, {"B1", "5"}}},
      {"formulas kept as values or left blank", "",
       R"(<row r="1"><c r="A1"><f>1+</f><v>5</v></c><c r="B1"><f>SUM((1)</f></c></row>)"
       "<row r=\"2\"><c r=\"A2\"><f>" + deep + "</f></c><c r=\"B2\"><f>" + deep + "</f><v>1</v></c>"
       R"(<c r="C2"><f>1+2</f><v>3</v></c></row>)",
       {"2 formulas kept as values, e.g. A1 =1+", "2 formulas left blank, unreadable and saved without a value, "
                                                  "e.g. B1 =SUM((1)"},
       {{"A1", "5"}, {"B1", "<none>"}, {"A2", "<none>"}, {"B2", "1"}, {"C2", "=1+2"}}},
      // Past a megabyte a formula is not read, only kept.
      {"a formula too long to read", "", "<row r=\"1\"><c r=\"A1\"><f>" + chain + "</f><v>7</v></c>"
       R"(<c r="B1"><f>1+2</f><v>3</v></c></row>)",
       {"1 formula kept as values, e.g. A1 =1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1\xE2\x80\xA6 "
        "(1,048,578 bytes)"},
       {{"A1", "7"}, {"B1", "=1+2"}}},
      {"an array formula's range that doesn't start at its cell", "",
       R"(<row r="1"><c r="A1"><v>1</v></c></row>)"
       R"(<row r="2"><c r="A2"><v>2</v></c><c r="C2"><f t="array" ref="C1:C3">A1:A2*2</f><v>2</v></c></row>)",
       {"1 array formula kept to their cell: the range given doesn't start there, e.g. C2 (range C1:C3)"},
       {{"C2", "=ARRAYFORMULA(A1:A2*2)"}}},
      {"array formulas' ranges past the last row and the last column", "",
       R"(<row r="1"><c r="A1"><v>1</v></c><c r="C1"><f t="array" ref="C1:C1048577">A1*2</f><v>2</v></c>)"
       R"(<c r="D1"><f t="array" ref="D1:XFE1">A1*3</f><v>3</v></c></row>)",
       {"2 array formulas kept to their cell: the range given goes past the sheet's edge, e.g. C1 (range "
        "C1:C1048577)"},
       {{"C1", "=ARRAYFORMULA(A1*2)"}, {"D1", "=ARRAYFORMULA(A1*3)"}}},
      {"error values, and dates, logical values and numbers that don't read", "",
       R"(<row r="1"><c r="A1" t="e"><v>#DIV/0!</v></c><c r="B1" t="e"><v>#N/A</v></c>)"
       R"(<c r="C1" t="e"><v>#NULL!</v></c><c r="D1" t="d"><v>2024-13-45</v></c><c r="E1" t="b"><v>yes</v></c>)"
       R"(<c r="F1"><v>1E400</v></c><c r="G1" t="b"><v>true</v></c><c r="H1"><f>1/0</f><v>#DIV/0!</v></c>)"
       R"(<c r="I1" t="e"><v>#NUM!</v></c><c r="J1" t="e"><v>#VALUE!</v></c></row>)",
       {"4 error values loaded as formulas that give them, e.g. A1 (#DIV/0!)",
        "1 error value kept as text: qel has no such error, e.g. C1 (#NULL!)",
        "1 date kept as written: they don't read as dates, e.g. D1 (2024-13-45)",
        "1 logical value loaded as FALSE: they are neither 1, 0, true nor false, e.g. E1 (yes)",
        "1 number kept as text: too large or too small for a number, e.g. F1 (1E400)"},
       {{"A1", "=1/0"}, {"B1", "=NA()"}, {"E1", "FALSE"}, {"G1", "TRUE"}, {"H1", "=1/0"}, {"I1", "=10^400"},
        {"J1", "=\"#VALUE!\"+0"}}},
      {"dates past their month's end, numbers that don't read and numbers that aren't finite", "",
       R"(<row r="1"><c r="A1" t="d"><v>2024-02-30</v></c><c r="B1"><v>abc</v></c><c r="C1" t="n"><v>0x10</v></c>)"
       R"(<c r="D1"><v>NaN</v></c><c r="E1"><v>-inf</v></c><c r="F1" t="d"><v>2023-02-29</v></c>)"
       R"(<c r="G1" t="d"><v>2024-02-29</v></c></row>)",
       {"2 dates kept as written: they don't read as dates, e.g. A1 (2024-02-30)",
        "2 numbers kept as text: they don't read as numbers, e.g. B1 (abc)",
        "2 numbers read as the error #NUM!: not a finite number, e.g. D1 (NaN)"},
       {{"B1", "abc"}, {"C1", "0x10"}, {"D1", "=10^400"}, {"E1", "=10^400"}}},
      {"row numbers that don't read, and a row given twice", "",
       R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="-5"><c r="A2"><v>2</v></c></row>)"
       R"(<row r="7.0"><c r="A3"><v>3</v></c></row><row r="0"><c r="A4"><v>4</v></c></row>)"
       R"(<row r="123456789012345678901"><c r="A5"><v>5</v></c></row>)"
       R"(<row r="1"><c r="A1"><v>9</v></c><c r="C1"><v>9</v></c></row>)",
       {"1 row given twice read as first given, the repeats left out, e.g. 1:1",
        "4 row numbers that don't read, their rows counted on from the row before, e.g. 2:2 (\"-5\")"},
       {{"A1", "1"}, {"C1", "<none>"}, {"A2", "2"}, {"A3", "3"}, {"A4", "4"}, {"A5", "5"}}},
      {"a shared formula given again by a later cell", "",
       R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>2</v></c></row>)"
       R"(<row r="2"><c r="B2"><f t="shared" ref="B2:B3" si="0">A1+100</f><v>101</v></c></row>)"
       R"(<row r="3"><c r="B3"><f t="shared" si="0"/><v>2</v></c></row>)",
       {"1 shared formula cell read from the formula's first cell, though they give it again, e.g. B2 (shared "
        "formula 0)"},
       {{"B2", "=A2*2"}, {"B3", "=A3*2"}}},
  };
  // In the case of unreadable row numbers, "-5", "7.0", "0" and a number too long to hold become
  // rows 2, 3, 4 and 5 by counting on. The second row 1 is dropped whole: its C1 is lost too,
  // although the first row 1 had no such cell. In the last case B2 gives shared formula 0 a new
  // text, A1+100, but still gets the first master's A1*2 moved down, A2*2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookSpec b;
    b.sst = c.sst;
    b.sheets.push_back(one(sheetData(c.rows)));
    fileio::Result r = ok(b);
    EXPECT_EQ(r.Notes, c.notes);
    for (const auto& [cell, want] : c.inputs) EXPECT_EQ(input(*r.Sheet, cell), want) << cell;
  }
  // With several sheets, the cells are named with their sheet.
  BookSpec b;
  b.sst = strings;
  // The first sheet has nothing to report, so both notes must name the second one. Its name has a
  // space and is therefore quoted in the reference.
  b.sheets.push_back(one(sheetData(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)")));
  b.sheets.push_back(one(sheetData(R"(<row r="3"><c r="C3" t="s"><v>9</v></c><c r="D3"><f>SUM(</f></c></row>)"),
                         "Q 2"));
  fileio::Result r = ok(b);
  EXPECT_THAT(r.Notes, ::testing::ElementsAre(
                           "1 cell left blank: the shared strings they name aren't in the file, e.g. 'Q 2'!C3 (string 9)",
                           "1 formula left blank, unreadable and saved without a value, e.g. 'Q 2'!D3 =SUM("));
}

// A short formula shared by many cells grows into far more text than the file holds, so the
// expansion has its own bound. The 198 children take at least 8 characters each, such as A3+A4+A5:
// no less than 1,584 against a limit of 1,000.
TEST(Import, SharedFormulaExpansionBound) {
  std::string rows = R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A9" si="0">A2+A3+A4</f></c></row>)";
  for (int i = 2; i < 200; i++) rows += "<row r=\"" + std::to_string(i) + R"("><c><f t="shared" si="0"/></c></row>)";
  BookSpec b;
  b.sheets.push_back(one(sheetData(rows)));
  // Options isn't used to set this limit, so the test goes through the import's three stages
  // itself: open the package, open the workbook, import the book. The first two must succeed, as
  // formulas are expanded only in the last.
  xlsxLimits lim;
  lim.shared = 1000;
  std::string bytes = testing::bookBytes(b);
  auto pkg = xlsxPackage::openBytes(bytes, lim);
  ASSERT_TRUE(pkg);
  auto bk = openXLSX(std::move(*pkg));
  ASSERT_TRUE(bk);
  auto res = (*bk)->importBook(Ctx::Background(), {});
  ASSERT_FALSE(res);
  // The limit is shown in whole megabytes, so 1,000 comes out as 0.
  EXPECT_EQ(res.error().Message(), "sheet Sheet1: shared formulas expand to more than 0 MB: past the reader's limits");
}

TEST(Import, SheetsActiveHiddenAndNames) {
  BookSpec b;
  // Of two views the first decides, so tab 2 is active and the 0 is ignored.
  b.views = R"(<bookViews><workbookView activeTab="2"/><workbookView activeTab="0"/></bookViews>)";
  b.sheets.push_back(one(sheetData(R"(<row><c><v>1</v></c></row>)"), "Data"));
  b.sheets.push_back(one(sheetData(""), "Secret"));
  b.sheets.back().attrs = R"(state="veryHidden")";
  b.sheets.push_back(one(sheetData(""), "Shown"));
  b.sheets.back().attrs = R"(state="hidden")";
  // Only names for a plain range on a sheet, valid in the whole book, are kept: Rate and Quoted.
  // Local belongs to one sheet and Calc is a formula, which makes the two in the note; the
  // built-in print area is dropped without being counted.
  b.workbookExtra = R"(<definedNames><definedName name="Rate">Data!$A$1:$A$3</definedName>)"
                    R"(<definedName name="Local" localSheetId="0">Data!$A$1</definedName>)"
                    R"(<definedName name="_xlnm.Print_Area" localSheetId="0">Data!$A$1:$B$2</definedName>)"
                    R"(<definedName name="Calc">1+2</definedName>)"
                    R"(<definedName name="Quoted">'Shown'!B2</definedName></definedNames>)";
  fileio::Result r = ok(b);
  sheet::Workbook& wb = *r.Book;
  ASSERT_EQ(wb.Len(), 3);
  EXPECT_EQ(r.Sheet->Name(), "Shown");
  EXPECT_EQ(wb.Active(), 2);
  EXPECT_TRUE(wb.Sheet(1)->Hidden());
  // The file marks Shown as hidden, but it is also the active tab, and that wins.
  EXPECT_FALSE(wb.Sheet(2)->Hidden());  // the active sheet stays visible
  std::vector<std::string> names;
  // Flattens each name to one text, such as "Rate Data A1:A3", so name, sheet and range are
  // compared together. The order of Names isn't part of the check.
  for (const sheet::Name& n : wb.Names()) names.push_back(n.Name + " " + n.Sheet->Name() + " " + n.Range.String());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Rate Data A1:A3", "Quoted Shown B2"));
  EXPECT_THAT(r.Notes, ::testing::ElementsAre("2 named ranges left out, e.g. Local"));

  // Tab 7 is past the three sheets, so the import falls back to the first one. Shown is then no
  // longer active and its hidden state takes effect.
  b.views = R"(<bookViews><workbookView activeTab="7"/></bookViews>)";
  b.workbookExtra.clear();
  r = ok(b);
  EXPECT_EQ(r.Sheet->Name(), "Data");
  EXPECT_TRUE(r.Book->Sheet(2)->Hidden());
}

TEST(Import, LayoutWidthsHeightsMergesAndPanes) {
  BookSpec b;
  // Two panes, of which only the first counts. Columns 4 and 5 get a width that a later record
  // changes for 5 alone. The records for 20000 to 30000 and for -5 to -1 lie outside the sheet,
  // and must be passed over without an error or a note.
  b.sheets.push_back(one(
      R"(<sheetViews><sheetView><pane xSplit="3.7" ySplit="80" topLeftCell="D81" state="frozen"/>)"
      R"(<pane xSplit="1" state="frozen"/></sheetView></sheetViews>)"
      R"(<sheetFormatPr defaultRowHeight="15"/><cols><col min="2" max="2" width="20.5" customWidth="1"/>)"
      R"(<col min="3" max="3" width="8.43"/><col min="4" max="5" width="30"/><col min="5" max="5" width="3"/>)"
      R"(<col min="20000" max="30000" width="5" style="1"/><col min="-5" max="-1" width="5"/></cols>)" +
      sheetData(R"(<row r="1" customHeight="1" ht="30"><c><v>1</v></c></row><row r="2" ht="30"/>)"
           R"(<row r="3" customHeight="1" ht="22.5"/><row r="4" customHeight="1" ht="15"/><row r="5" customHeight="1" ht="1000"/>)") +
      R"(<mergeCells count="3"><mergeCell ref="$A$1:$B$2"/><mergeCell ref="garbage"/><mergeCell ref="D4:E5"/><mergeCell ref="B2:C3"/></mergeCells>)"));
  // A split pane has the same ySplit but isn't frozen, so no rows are held in place on this sheet.
  b.sheets.push_back(one(R"(<sheetViews><sheetView><pane ySplit="2" state="split"/></sheetView></sheetViews>)" + sheetData(""), "Two"));
  fileio::Result r = ok(b);
  const sheet::Sheet& s = *r.Book->Sheet(0);
  // Rows come first in the pair. The 80 rows asked for are cut to 50, and 3.7 columns become 3.
  EXPECT_EQ(s.Frozen(), (std::pair<std::int64_t, std::int64_t>{50, 3}));
  EXPECT_EQ(r.Book->Sheet(1)->Frozen(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  // Widths come out one larger than in the file and fractions go up: 20.5 gives 22, 30 gives 31
  // and 3 gives 4. Columns count from 0 here and from 1 in the file.
  EXPECT_EQ(s.ColWidth(1), 22);
  EXPECT_EQ(s.ColWidth(2), 10);
  EXPECT_EQ(s.ColWidth(3), 31);
  EXPECT_EQ(s.ColWidth(4), 4);  // the last record covering a column gives its width
  // Heights turn from points into lines of the default 15: 30 is 2 lines, and 22.5, one and a
  // half, also goes up to 2.
  EXPECT_EQ(s.RowHeight(0), 2);
  // This row has ht="30" too, but without customHeight the height isn't taken as set by the user.
  EXPECT_EQ(s.RowHeight(1), std::nullopt);
  EXPECT_EQ(s.RowHeight(2), 2);
  // Exactly one default line, so there is nothing to store.
  EXPECT_EQ(s.RowHeight(3), std::nullopt);
  // 1,000 points would be 67 lines; 50 is the most a row gets.
  EXPECT_EQ(s.RowHeight(4), 50);
  // B2:C3 is left out because it shares B2 with the area A1:B2 read before it. Together with
  // "garbage" that makes the two in the note.
  EXPECT_THAT(s.Merges(), ::testing::ElementsAre(formula::Rect{A("A1"), A("B2")}, formula::Rect{A("D4"), A("E5")}));
  EXPECT_THAT(r.Notes, ::testing::ElementsAre(
                           "2 merged areas left out: unreadable, past 65,536, or over another, e.g. \"garbage\""));
}

// Shared by the two style tests, which pick from its list by index, so new entries belong at the
// end. Style 1 has the custom format, the mixed font and the mixed border; 2 the same font
// switched off; 3 strikethrough; 4 bold alone; 5 bold with a percent format; 6 only a thin bottom
// border.
std::string stylesXML() {
  return testing::styleSheet(
      R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="0.000"/></numFmts>)"
      R"(<fonts count="4"><font><sz val="11"/></font><font><b/><i val="0"/><u val="double"/></font>)"
      R"(<font><strike/><u val="none"/></font><font><b/></font></fonts>)"
      R"(<borders count="3"><border/><border><left style="medium"><color rgb="FFCC0000"/></left>)"
      R"(<right style="dashed"><color rgb="FF000000"/></right><top style="none"><color rgb="FFCC0000"/></top>)"
      R"(<bottom style="double"><color indexed="12"/></bottom><diagonal style="thick"/></border>)"
      R"(<border><bottom style="thin"/></border></borders>)"
      R"(<cellXfs count="7"><xf numFmtId="0" fontId="0"/><xf numFmtId="164" fontId="1" borderId="1"/>)"
      R"(<xf numFmtId="0" fontId="1" applyFont="0"><alignment horizontal="justify" vertical="center" wrapText="1"/></xf>)"
      R"(<xf fontId="2"><alignment horizontal="centerContinuous"/></xf><xf fontId="3"/><xf fontId="3" numFmtId="10"/>)"
      R"(<xf borderId="2"/></cellXfs>)");
}

TEST(Import, StylesOfCellsRowsAndColumns) {
  BookSpec b;
  b.styles = stylesXML();
  // Every column has style 4, bold. D1 asks for style 99, which isn't in the list, and E1 and F1
  // have a style but no value. Row 2 has a style of its own, with its one value out in J2, and row
  // 3 ends in two cells without values, of which only the last has a border.
  b.sheets.push_back(one(
      R"(<cols><col min="1" max="16384" style="4"/></cols>)" +
      sheetData(R"(<row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="2"><v>2</v></c><c r="C1" s="3"><v>3</v></c>)"
           R"(<c r="D1" s="99"><v>4</v></c><c r="E1" s="4"/><c r="F1" s="4"/></row>)"
           R"(<row r="2" s="5" customFormat="1"><c r="J2"><v>1</v></c></row>)"
           R"(<row r="3"><c r="A3"><v>1</v></c><c r="B3" s="4"/><c r="C3" s="6"/></row>)")));
  fileio::Result r = ok(b);
  const sheet::Sheet& s = *r.Sheet;
  sheet::Style a1 = s.CellStyle(A("A1"));
  EXPECT_EQ(s.CellFormat(A("A1")), (value::Format{FormatKind::Custom, 0, "0.000"}));
  EXPECT_TRUE(a1.Bold);
  // The font has an i element, but val="0" turns it off, so finding the element isn't enough.
  EXPECT_FALSE(a1.Italic);
  EXPECT_TRUE(a1.Underline);
  using sheet::Edge;
  // The file's line styles and colours are brought down to the few the sheet has: medium becomes
  // Thick, dashed becomes Thin, CC0000 counts as Red, indexed colour 12 is Blue, and black is kept
  // as no colour.
  EXPECT_EQ(a1.Borders.Stroke(Edge::Left), (sheet::Stroke{sheet::Line::Thick, sheet::Color::Red}));
  EXPECT_EQ(a1.Borders.Stroke(Edge::Right), (sheet::Stroke{sheet::Line::Thin, sheet::Color::None}));
  // A side with style "none" has no stroke, even though the file gives it a colour.
  EXPECT_EQ(a1.Borders.Stroke(Edge::Top), (sheet::Stroke{}));
  EXPECT_EQ(a1.Borders.Stroke(Edge::Bottom), (sheet::Stroke{sheet::Line::Double, sheet::Color::Blue}));
  sheet::Style b1 = s.CellStyle(A("B1"));
  EXPECT_FALSE(b1.Bold);  // applyFont="0"
  // Justify has no counterpart here and is dropped, while the other settings of the same
  // alignment, middle and wrap, still apply.
  EXPECT_EQ(b1.Align, sheet::Align::None);
  EXPECT_EQ(b1.VAlign, sheet::VAlign::Middle);
  EXPECT_EQ(b1.Wrap, sheet::Wrap::Wrap);
  sheet::Style c1 = s.CellStyle(A("C1"));
  EXPECT_TRUE(c1.Strikethrough);
  // u val="none" means no underline, although the element is present; val="double" in A1 counted
  // as one.
  EXPECT_FALSE(c1.Underline);
  EXPECT_EQ(c1.Align, sheet::Align::Center);
  // A look over every column becomes the sheet's format; an index past the list falls back to it.
  EXPECT_TRUE(s.CellStyle(A("D1")).Bold);
  EXPECT_TRUE(s.CellStyle(A("Z900")).Bold);
  // Proves the bold was stored once for the sheet and not repeated for each of the 16,384 columns.
  EXPECT_TRUE(s.ColFormats().empty());
  EXPECT_FALSE(s.Cell(A("E1")));  // trailing cells with a font only are dropped
  // The row's look is its line format and lays itself on the columns before its last value.
  EXPECT_EQ(s.RowFormats().at(1).Kind, FormatKind::Percent);
  // C2 isn't in the file. It lies before J2, the row's last value, so the row's percent format
  // reaches it.
  EXPECT_EQ(s.CellFormat(A("C2")).Kind, FormatKind::Percent);
  // A trailing cell with a border keeps itself and the cells before it.
  EXPECT_EQ(s.CellStyle(A("C3")).Borders.Bottom(), sheet::Line::Thin);
}

TEST(Import, ColumnLooksDifferingAtTheEnds) {
  BookSpec b;
  b.styles = stylesXML();
  // Unlike a look that covers every column, these two can't become the sheet's format and have to
  // stay on their own columns, so D must not turn bold.
  b.sheets.push_back(one(R"(<cols><col min="2" max="3" style="4"/><col min="300" max="300" style="5"/></cols>)" +
                         sheetData(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")));
  fileio::Result r = ok(b);
  const sheet::Sheet& s = *r.Sheet;
  EXPECT_TRUE(s.CellStyle(A("B5")).Bold);
  EXPECT_TRUE(s.CellStyle(A("C5")).Bold);
  EXPECT_FALSE(s.CellStyle(A("D5")).Bold);
  EXPECT_EQ(s.ColFormats().count(299), 0u);  // past the used columns and past IV
}

TEST(Import, Notes) {
  BookSpec b;
  b.sheets.push_back(one(sheetData(R"(<row><c><v>1</v></c></row>)")));
  // B2 joins two runs, the second starting with a line break that has to survive. A range and a
  // reference with a sheet name don't read as one cell and are the two counted below. The note on
  // C3 is only spaces, so it is dropped and not counted.
  b.sheets.back().comments = std::string("<?xml version=\"1.0\"?><comments xmlns=\"") + testing::mainNS +
                             R"("><authors><author>me</author></authors><commentList>)"
                             R"(<comment ref="B2" authorId="0"><text><r><rPr><b/></rPr><t>me:</t></r><r><t xml:space="preserve">
first &amp; _x005F_x0041_</t></r></text></comment>)"
                             R"(<comment ref="A1:B2"><text><t>range</t></text></comment>)"
                             R"(<comment ref="Sheet1!A1"><text><t>qualified</t></text></comment>)"
                             R"(<comment ref="C3"><text><t>   </t></text></comment>)"
                             R"(<comment ref="D4"><text><t>old</t></text></comment><comment ref="D4"><text><t>new</t></text></comment>)"
                             R"(</commentList></comments>)";
  fileio::Result r = ok(b);
  const sheet::Sheet& s = *r.Sheet;
  // _x005F_ gives an underscore, and the _x0041_ this leaves must stay as text. Decoding twice
  // would turn it into the letter A.
  EXPECT_EQ(s.Note(A("B2")), "me:\nfirst & _x0041_");
  EXPECT_EQ(s.Note(A("A1")), "");
  EXPECT_EQ(s.Note(A("C3")), "");
  // Of two notes for one cell the last wins, the reverse of cells given twice, where the first
  // does.
  EXPECT_EQ(s.Note(A("D4")), "new");
  EXPECT_THAT(r.Notes, ::testing::ElementsAre("2 notes left out: their cell doesn't read, e.g. \"A1:B2\""));
}

TEST(Import, AutoFilters) {
  BookSpec b;
  std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Fruit</t></is></c><c r="B1" t="inlineStr"><is><t>N</t></is></c></row>)";
  // Rows 2 to 6 in column A, with 0 to 4 beside them in column B. The empty entry writes no cell,
  // so A5 is really blank and not an empty text.
  const char* fruit[] = {"apple", "Apple", "pear", "", "fig"};
  for (int i = 0; i < 5; i++) {
    std::string n = std::to_string(i + 2);
    rows += "<row r=\"" + n + "\">";
    if (*fruit[i]) rows += "<c r=\"A" + n + "\" t=\"inlineStr\"><is><t>" + fruit[i] + "</t></is></c>";
    rows += "<c r=\"B" + n + "\"><v>" + std::to_string(i) + "</v></c></row>";
  }
  // Only the criterion on the first column can be applied. The notEqual with a wildcard, the top
  // 10 and the one for column 9, which lies outside A:C, are the three in the note.
  b.sheets.push_back(one(sheetData(rows) +
                         R"(<autoFilter ref="$A$1:$C$6"><filterColumn colId="0"><filters><filter val="apple"/></filters></filterColumn>)"
                         R"(<filterColumn colId="1"><customFilters><customFilter operator="notEqual" val="x*"/></customFilters></filterColumn>)"
                         R"(<filterColumn colId="2"><top10 val="3"/></filterColumn><filterColumn colId="9"><filters/></filterColumn></autoFilter>)",
                         "Sales"));
  b.sheets.push_back(one(sheetData("") + R"(<autoFilter ref="garbage"/>)", "My sheet"));
  b.sheets.push_back(one(sheetData(rows) +
                         R"(<autoFilter ref="A1:B6"><filterColumn colId="1"><customFilters><customFilter operator="greaterThan" val="2"/>)"
                         R"(</customFilters></filterColumn></autoFilter>)",
                         "Three"));
  fileio::Result r = ok(b);
  const sheet::Sheet& s = *r.Book->Sheet(0);
  ASSERT_TRUE(s.FilterRange());
  EXPECT_EQ(*s.FilterRange(), (formula::Rect{A("A1"), A("C6")}));
  std::vector<bool> hidden;
  // Rows count from 0, so 1 to 5 are the sheet's rows 2 to 6, below the heading.
  for (int row = 1; row <= 5; row++) hidden.push_back(s.RowHidden(row));
  // "apple" matches both apple and Apple, so case is ignored; pear, the blank and fig are hidden.
  // The criteria that were left out hide nothing.
  EXPECT_THAT(hidden, ::testing::ElementsAre(false, false, true, true, true));
  // A filter whose range doesn't read is dropped without a note, as the single note below shows.
  EXPECT_FALSE(r.Book->Sheet(1)->FilterRange());
  const sheet::Sheet& t = *r.Book->Sheet(2);
  hidden.clear();
  for (int row = 1; row <= 5; row++) hidden.push_back(t.RowHidden(row));
  // Greater than 2 leaves the values 3 and 4, in the last two rows.
  EXPECT_THAT(hidden, ::testing::ElementsAre(true, true, true, false, false));
  EXPECT_THAT(r.Notes, ::testing::ElementsAre(
                           "3 criteria of a filter qel can't apply left out, e.g. column B on Sales (the condition "
                           "notEqual \"x*\")"));
}

TEST(Import, ProtectionAndChartSheets) {
  BookSpec b;
  // Both "1" and "true" switch protection on, and "0" leaves the sheet open, so the note names
  // Locked and Also but not Open.
  b.sheets.push_back(one(sheetData("") + R"(<sheetProtection sheet="1"/>)", "Locked"));
  b.sheets.push_back(one(sheetData("") + R"(<sheetProtection sheet="0"/>)", "Open"));
  b.sheets.push_back(one(sheetData("") + R"(<sheetProtection sheet="true"/>)", "Also"));
  // The chart sheet holds a cell on purpose, so that the check for an empty sheet shows its
  // content isn't read.
  b.extra.push_back({"xl/chartsheets/sheet1.xml", std::string("<chartsheet xmlns=\"") + testing::mainNS +
                                                      "\"><sheetData><row><c><v>1</v></c></row></sheetData></chartsheet>"});
  auto entries = testing::bookEntries(b);
  // The extra part still has to be listed in the workbook and linked to its file. The id rIdC must
  // be the same in both entries, or the sheet wouldn't lead to its part. A replace of length 0
  // inserts the text before the closing tag.
  for (auto& e : entries) {
    if (e.name == "xl/workbook.xml") {
      std::string& w = e.data;
      w.replace(w.find("</sheets>"), 0, R"(<sheet name="Chart" sheetId="9" r:id="rIdC"/>)");
    }
    if (e.name == "xl/_rels/workbook.xml.rels") {
      std::string& w = e.data;
      w.replace(w.find("</Relationships>"), 0, testing::rel("rIdC", "chartsheet", "chartsheets/sheet1.xml"));
    }
  }
  std::string bytes = testing::zipBytes(entries);
  auto r = importXLSXBytes(Ctx::Background(), bytes, {});
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->Book->Len(), 4);
  // The chart sheet keeps its place as the fourth tab but has no cells.
  EXPECT_EQ(r->Book->Sheet(3)->Len(), 0);
  EXPECT_THAT(r->Notes, ::testing::ElementsAre("Protection of Locked, Also left out: Data > Protect sheets and ranges "
                                               "warns before edits"));
}

TEST(Import, BrokenWorkbooksFail) {
  // Gives "imported" when the import unexpectedly works, so the comparison fails with a clear text
  // instead of reading an error that isn't there.
  auto msg = [](const BookSpec& b) {
    auto r = run(b);
    return r ? std::string("imported") : r.error().Message();
  };
  BookSpec b;
  b.sheets.push_back(one(sheetData(R"(<row r="1048577"><c><v>1</v></c></row>)")));
  EXPECT_EQ(msg(b), "sheet Sheet1: row 1,048,577 is past Excel's last row, 1,048,576");
  std::string wide = "<row r=\"1\">";
  // One cell more than a row can have. They carry no references, so the count itself has to be
  // checked and not just the column letters.
  for (int i = 0; i < 16385; i++) wide += "<c><v>1</v></c>";
  b.sheets[0] = one(sheetData(wide + "</row>"));
  EXPECT_EQ(msg(b), "sheet Sheet1: row 1 has more than 16,384 cells");
  b.sheets[0] = one(sheetData(R"(<row r="3"><c r="1A"><v>1</v></c></row>)"));
  EXPECT_EQ(msg(b), "sheet Sheet1: row 3: \"1A\" isn't a cell reference");
  // XFD is the last column, so XFE is the first that can't be a reference.
  b.sheets[0] = one(sheetData(R"(<row><c r="XFE1"><v>1</v></c></row>)"));
  EXPECT_EQ(msg(b), "sheet Sheet1: row 1: \"XFE1\" isn't a cell reference");
  // The elements are left open inside the finished worksheet, so the XML itself is broken. Only
  // the start of the message is compared, up to the name of the part; the next case closes the row
  // but not sheetData.
  b.sheets[0] = one(R"(<sheetData><row><c><v>1</v>)");
  EXPECT_THAT(msg(b), ::testing::StartsWith("sheet Sheet1: xl/worksheets/sheet1.xml: "));
  b.sheets[0] = one(R"(<sheetData><row><c><v>1</v></c></row>)");
  EXPECT_THAT(msg(b), ::testing::StartsWith("sheet Sheet1: xl/worksheets/sheet1.xml: "));
  b.sheets.clear();
  EXPECT_EQ(msg(b), "the workbook has no sheets");

  auto noWorkbook = testing::zipBytes({{"_rels/.rels", testing::rels("")}});
  auto r = importXLSXBytes(Ctx::Background(), noWorkbook, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "not an Excel workbook: no xl/workbook.xml");

  BookSpec missing;
  missing.sheets.push_back(one(sheetData("")));
  auto entries = testing::bookEntries(missing);
  // The workbook still lists the sheet and its relationship, but the part they lead to is gone
  // from the package.
  std::erase_if(entries, [](const testing::Entry& e) { return e.name == "xl/worksheets/sheet1.xml"; });
  r = importXLSXBytes(Ctx::Background(), testing::zipBytes(entries), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "sheet Sheet1: its part is missing");
}

// Packages made to harm a reader are refused as a whole, with what was wrong.
TEST(Import, CraftedPackagesAreRefused) {
  struct {
    std::string what;
    // Changes the entries of a valid one-sheet workbook before they are zipped, so each package
    // has a single thing wrong with it.
    std::function<void(std::vector<testing::Entry>&)> craft;
    std::string want;
    // Whether the error must carry the limits code. Packages that are too big or too deep do;
    // those that hold something not allowed at all don't, which lets callers tell the two apart.
    bool limits;
  } cases[] = {
      {"zip bomb",
       [](auto& e) {
         // 20 MB of spaces shrink to very little, far past the 250 to 1 allowed. The cell before
         // them is valid, so only the ratio can be the reason for refusal.
         e.push_back({"xl/worksheets/sheet1.xml",
                      worksheet("<sheetData><row><c><v>1</v></c></row>" + std::string(20 << 20, ' ') + "</sheetData>")});
       },
       "sheet Sheet1: xl/worksheets/sheet1.xml: xl/worksheets/sheet1.xml is compressed over 250 to 1, like a zip "
       "bomb: past the reader's limits",
       true},
      {"billion laughs",
       [](auto& e) {
         // The entities would expand to only 60 letters. They are refused for being declared, not
         // for their size, so this isn't a limits error.
         for (auto& x : e) {
           if (x.name == "xl/workbook.xml") {
             x.data = R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]>)"
                      R"(<workbook><sheets><sheet name="&b;" sheetId="1"/></sheets></workbook>)";
           }
         }
       },
       "xl/workbook.xml: entity declarations are not allowed", false},
      {"climbing name", [](auto& e) { e.push_back({"xl/../../../etc/cron.d/x", "boom"}); },
       R"(the workbook holds a file with an unsafe name, "xl/../../../etc/cron.d/x")", false},
      {"nesting", [](auto& e) {
         // The 300 elements are never closed either, but the depth has to be noticed first, before
         // the reader gets to the early end of the part.
         std::string deep;
         for (int i = 0; i < 300; i++) deep += "<x>";
         e.push_back({"xl/sharedStrings.xml", "<sst>" + deep});
       },
       "xl/sharedStrings.xml nests elements more than 256 deep: past the reader's limits", true},
      {"tiny elements",
       [](auto& e) {
         // Nested ones count as well as those side by side.
         std::string tiny = "<row><c><v>1</v></c><y>";
         // One pass of the 1,000,001 writes the closing tag of y, which leaves 1,000,000 x
         // elements; with y itself that is one more than allowed. Half of them are inside y and
         // half after it, so missing either half would let the package through.
         for (int i = 0; i < 1000001; i++) tiny += i == 500000 ? "</y>" : "<x/>";
         e.push_back({"xl/worksheets/sheet1.xml", worksheet("<sheetData>" + tiny + "</row></sheetData>")});
       },
       "sheet Sheet1: its rows hold more than 1,000,000 elements qel doesn't know: past the reader's limits", true},
  };
  for (const auto& c : cases) {
    BookSpec b;
    b.sheets.push_back(one(sheetData("")));
    auto entries = testing::bookEntries(b);
    // These two cases bring their own sheet1.xml. The one already there has to go first, or the
    // package would hold two entries of the same name.
    if (c.what == "zip bomb" || c.what == "tiny elements")
      std::erase_if(entries, [](auto& x) { return x.name == "xl/worksheets/sheet1.xml"; });
    c.craft(entries);
    auto r = importXLSXBytes(Ctx::Background(), testing::zipBytes(entries), {});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().Message(), c.want) << c.what;
    EXPECT_EQ(Is(r.error(), ErrLimitsCode), c.limits) << c.what;
  }
}

TEST(Import, WorkbookPartFromRootRelationship) {
  BookSpec b;
  b.sheets.push_back(one(sheetData(R"(<row><c><v>7</v></c></row>)")));
  auto entries = testing::bookEntries(b);
  for (auto& e : entries) {
    if (e.name == "xl/workbook.xml") e.name = "xl/book.xml";
    // The relationships of a part are found by its name, so this entry has to be renamed along
    // with the workbook. Only the root relationship then leads to book.xml, with a path that
    // starts at the package root.
    if (e.name == "xl/_rels/workbook.xml.rels") e.name = "xl/_rels/book.xml.rels";
    if (e.name == "_rels/.rels") e.data = testing::rels(testing::rel("rId1", "officeDocument", "/xl/book.xml"));
  }
  std::string bytes = testing::zipBytes(entries);
  auto r = importXLSXBytes(Ctx::Background(), bytes, {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Sheet->Value(A("A1")).Num, 7);
}

TEST(Import, ListLimits) {
  // Stops after opening the workbook: these lists are counted there, before a sheet is imported.
  auto withLimits = [](const BookSpec& b, xlsxLimits lim) {
    std::string bytes = testing::bookBytes(b);
    auto pkg = xlsxPackage::openBytes(bytes, lim);
    if (!pkg) return pkg.error().Message();
    auto bk = openXLSX(std::move(*pkg));
    return bk ? std::string("read") : bk.error().Message();
  };
  BookSpec b;
  b.sheets.push_back(one(sheetData("")));
  b.sheets.push_back(one(sheetData(""), "Two"));
  b.sst = testing::sst("<si><t>a</t></si><si><t>b</t></si><si><t>c</t></si>");
  b.styles = testing::styleSheet(R"(<fonts><font/><font/></fonts>)");
  b.workbookExtra = R"(<definedNames><definedName name="a">Sheet1!A1</definedName><definedName name="b">Sheet1!A1</definedName></definedNames>)";
  xlsxLimits lim;
  // Exactly as many strings, fonts, names and sheets as the book has, so the first check shows
  // that reaching a limit is still allowed. Each later step lowers one of them by 1.
  lim.strings = 3;
  lim.styles = 2;
  lim.sheets = 2;
  EXPECT_EQ(withLimits(b, lim), "read");
  lim.strings = 2;
  EXPECT_EQ(withLimits(b, lim), "the workbook has more than 2 shared strings: past the reader's limits");
  lim.strings = 3;
  lim.styles = 1;
  // The styles limit also bounds the defined names, and they are reported before the fonts. The
  // names are therefore removed next, so that the same limit of 1 shows the message for fonts.
  EXPECT_EQ(withLimits(b, lim), "the workbook has more than 1 names: past the reader's limits");
  b.workbookExtra.clear();
  EXPECT_EQ(withLimits(b, lim), "the workbook has more than 1 fonts: past the reader's limits");
  lim.styles = 2;
  lim.sheets = 1;
  EXPECT_EQ(withLimits(b, lim), "the workbook has more than 1 sheets: past the reader's limits");
}

TEST(Import, CellBudgetProgressAndCancel) {
  std::string rows;
  for (int i = 1; i <= 300; i++) rows += "<row r=\"" + std::to_string(i) + "\"><c><v>1</v></c><c><v>2</v></c></row>";
  BookSpec b;
  b.sheets.push_back(one(R"(<dimension ref="A1:B300"/>)" + sheetData(rows)));
  Progress p;
  Options o;
  // The import reports through this pointer, so the Progress has to outlive the call.
  o.Progress = &p;
  // At 2 cells a row, 50 rows make 100, and a 51st would make 102. Rows aren't split, so one cell
  // of the budget stays unused.
  o.MaxCells = 101;
  fileio::Result r = ok(b, o);
  EXPECT_EQ(r.Sheet->Len(), 100);
  EXPECT_THAT(r.Notes, ::testing::ElementsAre("only the first 50 rows fit in max-cells (101 cells); 250 rows left out"));
  // Progress counts all rows of the file, including the 250 that were left out, and ends at the
  // full 1,000 per mille.
  EXPECT_EQ(p.rows.load(), 300);
  EXPECT_EQ(p.permille.load(), 1000);

  std::stop_source stop;
  // The stop is asked for before the import begins, so the result doesn't depend on timing.
  stop.request_stop();
  Ctx ctx;
  ctx.stop = stop.get_token();
  auto c = importXLSXBytes(ctx, testing::bookBytes(b), {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "canceled");
}

// The format table imports .xlsx files by extension once the reader is attached, and keeps their widths.
TEST(Import, ThroughTheFormatTable) {
  // Has to come before the CanImport check and the call to Import, which goes by the file's
  // extension.
  AttachXLSX();
  EXPECT_TRUE(KindXLSX.CanImport());
  BookSpec b;
  b.sheets.push_back(one(sheetData(R"(<row><c t="inlineStr"><is><t>a long heading that would be fitted</t></is></c></row>)"), "Mine"));
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("qel-xlsx-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "book.xlsx").string();
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before Import opens it.
  std::ofstream(path, std::ios::binary) << testing::bookBytes(b);
  auto r = Import(Ctx::Background(), path, {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Kind, KindXLSX);
  EXPECT_EQ(r->Sheet->Name(), "Mine");
  // The file gives no width, and the 35-letter heading must not widen the column, so it keeps 10.
  EXPECT_EQ(r->Sheet->ColWidth(0), 10);
  auto missing = Import(Ctx::Background(), (dir / "none.xlsx").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), ::testing::HasSubstr("none.xlsx"));
  std::filesystem::remove_all(dir);
}

// A package written by another program's library, openpyxl, reads with what it holds.
TEST(Import, OpenpyxlWorkbook) {
  testing::openpyxlRun book("qel-openpyxl-");
  // Needs Python with openpyxl on the machine; without them the test is skipped rather than
  // failed.
  if (book.py.empty()) GTEST_SKIP() << "python3-openpyxl missing";
  ASSERT_TRUE(book.run(R"PY(import datetime, sys
from openpyxl import Workbook
from openpyxl.comments import Comment
from openpyxl.styles import Font, Alignment, Border, Side
wb = Workbook()
ws = wb.active
ws.title = "Main"
ws["A1"] = "Name"; ws["B1"] = "Amount"
ws["A2"] = "x"; ws["B2"] = 2.5
ws["A3"] = "y"; ws["B3"] = 4
ws["B4"] = "=SUM(B2:B3)"
ws["C2"] = datetime.date(2024, 3, 1)
ws["D2"] = True
ws["A1"].font = Font(bold=True, italic=True)
ws["B1"].alignment = Alignment(horizontal="right", wrap_text=True)
ws["A2"].border = Border(top=Side(style="thick"))
ws["A2"].comment = Comment("check this", "me")
ws.column_dimensions["A"].width = 25
ws.row_dimensions[3].height = 45
ws.merge_cells("E1:F2")
ws.freeze_panes = "B2"
ws["B2"].number_format = "0.00%"
hidden = wb.create_sheet("Hidden")
hidden["A1"] = "secret"
hidden.sheet_state = "hidden"
from openpyxl.workbook.defined_name import DefinedName
wb.defined_names.append(DefinedName("Amounts", attr_text="Main!$B$2:$B$3"))
wb.save(sys.argv[1])
)PY"));
  auto r = importXLSX(Ctx::Background(), book.path, {});
  ASSERT_TRUE(r) << r.error().Message();
  const sheet::Sheet& s = *r->Sheet;
  EXPECT_EQ(s.Name(), "Main");
  EXPECT_EQ(s.Value(A("A1")).Str, "Name");
  EXPECT_EQ(input(s, "B4"), "=SUM(B2:B3)");
  // openpyxl saves formulas without their results, so the 6.5 is calculated from 2.5 and 4 after
  // loading.
  EXPECT_EQ(s.Value(A("B4")).Num, 6.5);
  EXPECT_EQ(s.Value(A("C2")).Num, 45352);
  // Either kind will do, as the date format is openpyxl's choice and not set by the script.
  EXPECT_TRUE(value::IsTime(s.CellFormat(A("C2")).Kind) || s.CellFormat(A("C2")).Kind == FormatKind::Custom);
  EXPECT_EQ(input(s, "D2"), "TRUE");
  EXPECT_TRUE(s.CellStyle(A("A1")).Bold);
  EXPECT_TRUE(s.CellStyle(A("A1")).Italic);
  EXPECT_EQ(s.CellStyle(A("B1")).Align, sheet::Align::Right);
  EXPECT_EQ(s.CellStyle(A("B1")).Wrap, sheet::Wrap::Wrap);
  EXPECT_EQ(s.CellStyle(A("A2")).Borders.Top(), sheet::Line::Thick);
  // The format code 0.00% is recognised as a percent with 2 decimals and not kept as a custom
  // format.
  EXPECT_EQ(s.CellFormat(A("B2")), (value::Format{FormatKind::Percent, 2, ""}));
  EXPECT_EQ(s.Note(A("A2")).find("check this") != std::string::npos, true);
  // The same rules as in the layout test: width 25 becomes 26, and a height of 45 points is 3
  // lines of 15.
  EXPECT_EQ(s.ColWidth(0), 26);
  EXPECT_EQ(s.RowHeight(2), 3);
  EXPECT_THAT(s.Merges(), ::testing::ElementsAre(formula::Rect{A("E1"), A("F2")}));
  // Freezing at B2 holds what is above and to the left of it: one row and one column.
  EXPECT_EQ(s.Frozen(), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  ASSERT_EQ(r->Book->Len(), 2);
  EXPECT_TRUE(r->Book->Sheet(1)->Hidden());
  ASSERT_EQ(r->Book->Names().size(), 1u);
  EXPECT_EQ(r->Book->Names()[0].Name, "Amounts");
}

}  // namespace
}  // namespace qel::fileio
