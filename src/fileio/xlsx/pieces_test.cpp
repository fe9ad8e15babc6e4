// A sheet's rows parsed in pieces on all cores against the one stream: the same workbook, notes and rows, or the
// same fault, whatever the pieces the rows are cut into.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fileio/builder_internal.h"
#include "fileio/sheetdiff_test.h"
#include "fileio/xlsx/testpkg_internal.h"
#include "fileio/xlsx/xlsx_internal.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

using testing::BookSpec;

qel::Result<fileio::Result> readWith(const std::string& bytes, std::size_t pieceBytes, std::int64_t budget) {
  auto pkg = xlsxPackage::openBytes(bytes, {});
  if (!pkg) return std::unexpected(pkg.error());
  auto bk = openXLSX(std::move(*pkg), pieceBytes);
  if (!bk) return std::unexpected(bk.error());
  return (*bk)->importBook(Ctx::Background(), {.MaxCells = budget});
}

std::string styles() {
  return testing::styleSheet(
      R"(<fonts><font/><font><b/></font></fonts><borders><border/><border><left style="thin"/></border></borders>)"
      R"(<cellXfs><xf/><xf numFmtId="14"/><xf fontId="1"/><xf borderId="1"/></cellXfs>)");
}

void expectSameBytes(std::string_view name, const std::string& bytes, std::vector<std::size_t> pieces,
                     std::int64_t budget = -1) {
  auto want = readWith(bytes, xlsxBook::kSerialRows, budget);
  for (std::size_t size : pieces) {
    auto got = readWith(bytes, size, budget);
    if (!want) {
      ASSERT_FALSE(got) << name << " in pieces of " << size;
      EXPECT_EQ(got.error().Message(), want.error().Message()) << name << " in pieces of " << size;
      continue;
    }
    ASSERT_TRUE(got) << name << " in pieces of " << size << ": " << got.error().Message();
    EXPECT_EQ(got->Rows, want->Rows) << name << " in pieces of " << size;
    EXPECT_EQ(got->Notes, want->Notes) << name << " in pieces of " << size;
    ASSERT_EQ(got->Book->Len(), want->Book->Len()) << name << " in pieces of " << size;
    for (std::int64_t k = 0; k < want->Book->Len(); k++) {
      const sheet::Sheet& w = *want->Book->Sheet(k);
      const sheet::Sheet& g = *got->Book->Sheet(k);
      EXPECT_EQ(differs(w, g), "") << name << " in pieces of " << size << ", sheet " << w.Name();
      EXPECT_EQ(g.Merges(), w.Merges()) << name << " in pieces of " << size << ", sheet " << w.Name();
      EXPECT_EQ(g.Heights(), w.Heights()) << name << " in pieces of " << size << ", sheet " << w.Name();
      EXPECT_EQ(g.Widths(), w.Widths()) << name << " in pieces of " << size << ", sheet " << w.Name();
      EXPECT_TRUE(g.RowStyles() == w.RowStyles()) << name << " in pieces of " << size << ", sheet " << w.Name();
      EXPECT_TRUE(g.RowFormats() == w.RowFormats()) << name << " in pieces of " << size << ", sheet " << w.Name();
    }
  }
}

// The part as written, so that a test may change its document element.
void expectSame(std::string_view name, const std::string& part, std::vector<std::size_t> pieces,
                std::int64_t budget = -1) {
  BookSpec b;
  b.sst = testing::sst("<si><t>one</t></si><si><t>two words</t></si><si><t>3</t></si><si><t>=x</t></si>");
  b.styles = styles();
  b.sheets.push_back({"Data", part});
  expectSameBytes(name, testing::bookBytes(b), std::move(pieces), budget);
}

std::string rowsOf(int n, int from = 1) {
  std::string out;
  for (int r = from; r < from + n; r++) {
    std::string k = std::to_string(r);
    out += "<row r=\"" + k + "\"><c r=\"A" + k + "\"><v>" + k + "</v></c><c r=\"B" + k + "\" t=\"s\"><v>" +
           std::to_string(r % 4) + "</v></c><c r=\"C" + k + "\" s=\"1\"><v>" + std::to_string(45000 + r) +
           "</v></c><c r=\"D" + k + "\" t=\"inlineStr\"><is><t>w" + std::to_string(r % 3) + "</t></is></c><c r=\"E" + k +
           "\" t=\"b\"><v>" + std::to_string(r % 2) + "</v></c><c r=\"F" + k + "\"><f>A" + k + "*2</f><v>0</v></c></row>";
  }
  return out;
}

TEST(XLSXPieces, SameWorkbookAsOneStream) {
  using testing::worksheet;
  auto data = [](const std::string& rows, const std::string& tail = "") {
    return worksheet("<sheetData>" + rows + "</sheetData>" + tail);
  };
  const std::string ns = testing::mainNS;
  struct Case {
    std::string name, part;
    std::int64_t budget = -1;
  } cases[] = {
      {"mixed values", data(rowsOf(40))},
      {"shared formulas across pieces",
       data("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B30\" si=\"0\">A1+1</f><v>2</v></c></row>" +
            [] {
              std::string s;
              for (int r = 2; r <= 30; r++) {
                std::string k = std::to_string(r);
                s += "<row r=\"" + k + "\"><c r=\"A" + k + "\"><v>" + k + "</v></c><c r=\"B" + k +
                     "\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>";
              }
              return s;
            }())},
      {"rows and cells without references",
       data("<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row><row r=\"7\"><c><v>4</v></c></row>"
            "<row><c t=\"inlineStr\"><is><t>x</t></is></c></row><row><c><v>5</v></c></row>")},
      {"cells out of order and twice",
       data("<row r=\"1\"><c r=\"C1\"><v>3</v></c><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"B2\"><v>1</v></c>"
            "<c r=\"B2\"><v>2</v></c></row><row r=\"3\"><c r=\"A3\"><v>9</v></c></row>")},
      {"rows out of order", data(rowsOf(5, 20) + rowsOf(5, 3) + rowsOf(5, 40))},
      {"row numbers that don't read and rows given twice",
       data(rowsOf(3) + "<row r=\"-5\"><c><v>1</v></c></row><row r=\"7.0\"><c><v>2</v></c></row>" + rowsOf(3, 2) +
            rowsOf(4, 7))},
      {"array formula spills",
       data("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><f t=\"array\" "
            "ref=\"B2:B4\">A1:A3*10</f><v>10</v></c></row><row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"B3\"><v>20</v></c>"
            "</row><row r=\"4\"><c r=\"B4\"><v>30</v></c></row><row r=\"5\"><c r=\"B5\"><v>7</v></c></row>")},
      {"looks of rows, columns and cells",
       worksheet("<cols><col min=\"2\" max=\"2\" style=\"2\" width=\"20\" customWidth=\"1\"/></cols><sheetData>" +
                 rowsOf(3) +
                 "<row r=\"4\" s=\"2\" customFormat=\"1\" ht=\"30\" customHeight=\"1\"><c r=\"A4\"><v>1</v></c>"
                 "<c r=\"C4\" s=\"3\"/></row><row r=\"5\"><c r=\"B5\"><v>5</v></c><c r=\"D5\" s=\"3\"/></row>"
                 "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells>")},
      {"texts that are not plain",
       data("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>12</t></is></c><c r=\"B1\" t=\"s\"><v>2</v></c>"
            "<c r=\"C1\" t=\"s\"><v>3</v></c><c r=\"D1\" t=\"str\"><v>-x</v></c><c r=\"E1\" t=\"e\"><v>#N/A</v></c>"
            "<c r=\"F1\" t=\"s\"><v>9</v></c><c r=\"G1\"><v>1e400</v></c><c r=\"H1\"><v> 7 </v></c>"
            "<c r=\"I1\" t=\"inlineStr\"><is><t>caf\xC3\xA9 a&amp;b &#x41;</t></is></c><c r=\"J1\" t=\"d\"><v>2024-01-02</v></c>"
            "</row>" + rowsOf(3, 2))},
      {"a comment holding a row", data(rowsOf(6) + "<!-- <row r=\"99\"><c><v>1</v></c></row> -->" + rowsOf(6, 7))},
      {"an instruction and a CDATA text",
       data(rowsOf(4) + "<?keep this?><row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t><![CDATA[<row>]]></t></is></c></row>" +
            rowsOf(4, 6))},
      {"an element the reader passes over", data(rowsOf(4) + "<row r=\"5\"><extLst><ext/></extLst><c r=\"A5\"><v>1</v></c></row>" + rowsOf(4, 6))},
      {"prefixed elements",
       "<x:worksheet xmlns:x=\"" + ns + "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>4</x:v></x:c></x:row>"
       "</x:sheetData></x:worksheet>"},
      {"prefixed attributes and line ends",
       "<?xml version=\"1.0\"?>\r\n<worksheet xmlns=\"" + ns + "\" xmlns:q=\"urn:q\">\r\n<sheetData>\r\n" +
           [] {
             std::string s;
             for (int r = 1; r <= 20; r++) {
               std::string k = std::to_string(r);
               s += "<row r=\"" + k + "\" spans=\"1:2\" q:dy=\"0.25\">\r\n  <c r=\"A" + k + "\"><v>" + k + "</v></c>\n</row>\n";
             }
             return s;
           }() +
           "</sheetData>\r\n</worksheet>"},
      {"a fault on a later line",
       "<worksheet xmlns=\"" + ns + "\">\n<sheetData>\n" + rowsOf(10) + "\n<row r=\"11\"><c r=\"A11\"><v>1</v></row>\n" +
           rowsOf(3, 12) + "</sheetData></worksheet>"},
      {"an unknown entity", data(rowsOf(5) + "<row r=\"6\"><c r=\"A6\" t=\"inlineStr\"><is><t>&nope;</t></is></c></row>")},
      {"a row past the last", data(rowsOf(3) + "<row r=\"1048577\"><c><v>1</v></c></row>")},
      {"rows that count past the last", data("<row r=\"1048575\"><c><v>1</v></c></row><row/><row><c><v>2</v></c></row>")},
      {"the part ends inside the rows", "<worksheet xmlns=\"" + ns + "\"><sheetData>" + rowsOf(8)},
      {"no rows", worksheet("<sheetData/>")},
      {"budget ends inside", data(rowsOf(20)), 37},
      {"budget ends on a row's end", data(rowsOf(20)), 36},
      // Cells read at once beside those whose bytes leave them to the tokens: quotes, blanks, references,
      // controls, other attributes, names given twice, text that isn't plain, and cells that don't read.
      {"cells read at once and those that are not",
       data("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>caf\xC3\xA9 \xE6\x97\xA5 _x0041_ a>b</t></is></c>"
            "<c r=\"B1\" t=\"inlineStr\"><is><t></t></is></c><c r=\"C1\"><v></v></c><c r=\"D1\" t=\"s\"><v>1</v></c>"
            "<c r=\"E1\" t=\"inlineStr\"><v>7</v></c><c r=\"F1\" t=\"s\"><is><t>x</t></is></c><c><v>8</v></c>"
            "<c r=\"h1\" s=\"1\"><v>45000</v></c><c r='I1'><v>1</v></c><c r=\"J1\" ><v>2</v></c>"
            "<c  r=\"K1\"><v>3</v></c><c r=\"L1\"><v> 4 </v></c><c r=\"M1\" t=\"inlineStr\"><is><t>a&amp;b</t></is></c>"
            "<c r=\"N1\" t=\"inlineStr\"><is><t>a]]b</t></is></c><c r=\"O1\" t=\"inlineStr\"><is><t>tab\there</t>"
            "</is></c><c r=\"P1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> lead</t></is></c>"
            "<c r=\"Q1\" s=\"x\"><v>5</v></c><c r=\"R1\" t=\"n\" s=\"2\"><v>6</v></c><c r=\"S1\" cm=\"1\"><v>7</v></c>"
            "<c r=\"T1\" t=\"inlineStr\"><is><t>say \"hi\"</t></is></c><c r=\"U1\"><v>9</v></c></row>" + rowsOf(3, 2) +
            "<row r=\"5\"><c r=\"A5\" s=\"1\" s=\"2\"><v>1</v></c></row>" + rowsOf(3, 6))},
      {"a cell whose reference doesn't read, read at once",
       data(rowsOf(3) + "<row r=\"4\"><c r=\"4A\"><v>1</v></c></row>" + rowsOf(3, 5))},
      {"a cell past the last column, read at once", data(rowsOf(3) + "<row r=\"4\"><c r=\"XFE4\"><v>1</v></c></row>")},
      {"text that isn't UTF-8 in a cell read at once",
       data(rowsOf(3) + "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>\xC3(</t></is></c></row>" + rowsOf(3, 5))},
      {"a carriage return in a cell read at once",
       data(rowsOf(3) + "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>a\r\nb</t></is></c></row>" + rowsOf(3, 5))},
      {"a rule after the rows",
       data(rowsOf(12), "<conditionalFormatting sqref=\"A1:A12\"><cfRule type=\"cellIs\" priority=\"1\" operator=\"greaterThan\">"
                        "<formula>5</formula></cfRule></conditionalFormatting>")},
  };
  for (const Case& c : cases) expectSame(c.name, c.part, {1, 40, 300, 4096, 0}, c.budget);
}

// 20,000 generated rows in pieces of a few kilobytes: many batches, each placed while the next is parsed.
TEST(XLSXPieces, GeneratedSheetSameAsOneStream) {
  std::mt19937 rng(7);
  std::string rows;
  for (int r = 1; r <= 20000; r++) {
    std::string k = std::to_string(r);
    rows += "<row r=\"" + k + "\">";
    for (int c = 0; c < 6; c++) {
      std::string ref = std::string(1, char('A' + c)) + k;
      switch (rng() % 7) {
        case 0: rows += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(rng() % 4) + "</v></c>"; break;
        case 1: rows += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(40000 + rng() % 900) + "</v></c>"; break;
        case 2: rows += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>t" + std::to_string(rng() % 50) + "</t></is></c>"; break;
        case 3: rows += "<c r=\"" + ref + "\"><f>A" + k + "+1</f><v>0</v></c>"; break;
        case 4: break;
        default: rows += "<c r=\"" + ref + "\"><v>" + std::to_string(int(rng() % 2000) - 1000) + ".5</v></c>"; break;
      }
    }
    rows += "</row>";
  }
  expectSame("generated", testing::worksheet("<sheetData>" + rows + "</sheetData>"), {5000, 65536, 0});
}

// Cells of many forms mixed at random, those read at once and those left to the tokens side by side in every
// piece.
TEST(XLSXPieces, CellsOfEveryFormSameAsOneStream) {
  static const char* const forms[] = {
      "<c r=\"@\"><v>12.5</v></c>",
      "<c r=\"@\" t=\"s\"><v>2</v></c>",
      "<c r=\"@\" t=\"inlineStr\"><is><t>t\xC3\xA9xt</t></is></c>",
      "<c r=\"@\" s=\"1\" t=\"n\"><v>45000</v></c>",
      "<c r=\"@\" t=\"b\"><v>1</v></c>",
      "<c r=\"@\" t=\"inlineStr\"><is><t>a &amp; b</t></is></c>",
      "<c r='@'><v>3</v></c>",
      "<c r=\"@\" ><v>4</v></c>",
      "<c r=\"@\" t=\"e\"><v>#N/A</v></c>",
      "<c r=\"@\"><f>1+1</f><v>2</v></c>",
      "<c r=\"@\" s=\"3\"/>",
      "<c r=\"@\" t=\"inlineStr\"><is><r><t>rich</t></r></is></c>",
      "<c r=\"@\" t=\"str\"><v>=not a formula</v></c>",
      "<c r=\"@\" t=\"inlineStr\"><is><t>_x0041__x00e9_</t></is></c>",
      "<c><v>9</v></c>",
      "<c r=\"@\"><v>1e400</v></c>",
  };
  std::mt19937 rng(11);
  std::string rows;
  for (int r = 1; r <= 3000; r++) {
    const std::string k = std::to_string(r);
    rows += "<row r=\"" + k + "\">";
    for (char col = 'A'; col <= 'E'; col++) {
      if (rng() % 6 == 0) continue;
      std::string cell = forms[rng() % std::size(forms)];
      if (auto at = cell.find('@'); at != std::string::npos) cell.replace(at, 1, std::string(1, col) + k);
      rows += cell;
    }
    rows += "</row>";
  }
  expectSame("cells of every form", testing::worksheet("<sheetData>" + rows + "</sheetData>"), {300, 4096, 0});
}

// A sheet part of more than a megabyte, inflated ahead of the cutting in runs of its own: rows with and without
// their numbers, inline and shared strings used all through it, and rows whose cells give no reference, cut into
// pieces that fall at every place in the runs. Where the pieces stop (a comment, a fault of the XML, the part
// ending inside the rows) the stream takes the bytes inflated ahead as they come; a fault of the compressed data
// is met where the one stream meets it.
TEST(XLSXPieces, BigPartInflatedAheadSameAsOneStream) {
  auto rows = [](int from, int n) {
    std::string out;
    for (int r = from; r < from + n; r++) {
      const std::string k = std::to_string(r);
      out += r % 97 == 0 ? "<row>" : "<row r=\"" + k + "\">";
      if (r % 89 == 0) {
        out += "<c><v>" + k + "</v></c><c t=\"s\"><v>" + std::to_string(r % 4) + "</v></c></row>";
        continue;
      }
      out += "<c r=\"A" + k + "\"><v>" + k + "</v></c><c r=\"B" + k + "\" t=\"s\"><v>" + std::to_string(r % 4) +
             "</v></c><c r=\"C" + k + "\" t=\"inlineStr\"><is><t>code " + std::to_string(r * 7919 % 100003) +
             "</t></is></c><c r=\"D" + k + "\" s=\"1\"><v>" + std::to_string(40000 + r % 3000) + "</v></c><c r=\"E" + k +
             "\"><v>" + std::to_string(r % 1000) + ".25</v></c></row>";
    }
    return out;
  };
  const std::string ns = testing::mainNS;
  const std::string head = "<worksheet xmlns=\"" + ns + "\">\n<sheetData>";
  const std::string whole = rows(1, 12000);
  const std::string half = rows(1, 6000), rest = rows(6000, 6000);
  struct Case {
    std::string name, part;
  } cases[] = {
      {"whole", head + whole + "</sheetData></worksheet>"},
      {"a comment half way", head + half + "<!-- a note -->" + rest + "</sheetData></worksheet>"},
      {"a fault half way", head + half + "<row r=\"6000\"><c><v>1</v></row>" + rest + "</sheetData></worksheet>"},
      {"the part ends inside the rows", head + whole},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.part.size(), std::size_t(1) << 20) << c.name;
    expectSame(c.name, c.part, {4096, 100000, 0});
  }
  // The compressed bytes cut short, damaged or under a wrong CRC: the fault of the inflation ahead is met where the
  // one stream meets it.
  BookSpec b;
  b.sst = testing::sst("<si><t>one</t></si><si><t>two words</t></si><si><t>3</t></si><si><t>=x</t></si>");
  b.styles = styles();
  b.sheets.push_back({"Data", cases[0].part});
  const std::string bytes = testing::bookBytes(b);
  const std::string name = "xl/worksheets/sheet1.xml";
  // The part's local header and its entry in the central directory, at the offsets of their name.
  auto record = [&](std::string_view sig, std::size_t nameAt) {
    std::size_t at = bytes.find(sig);
    while (at != std::string::npos && bytes.compare(at + nameAt, name.size(), name) != 0) at = bytes.find(sig, at + 4);
    return at;
  };
  const std::size_t local = record("PK\x03\x04", 30), central = record("PK\x01\x02", 46);
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  auto le = [&](const std::string& z, std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; k--) v = v * 256 + static_cast<unsigned char>(z[at + std::size_t(k)]);
    return v;
  };
  auto put = [](std::string& z, std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; k++) z[at + k] = char((v >> (8 * k)) & 0xFF);
  };
  const std::uint32_t size = le(bytes, local + 18);
  const std::size_t data = local + 30 + (le(bytes, local + 26) & 0xFFFF) + (le(bytes, local + 28) & 0xFFFF);
  auto variant = [&](std::string_view what, int percent, int fault) {
    std::string z = bytes;
    if (fault == 0) {  // cut short: the entry's compressed size says less than there is
      const std::uint32_t cut = size * std::uint32_t(percent) / 100;
      put(z, local + 18, cut);
      put(z, central + 20, cut);
    } else if (fault == 1) {
      put(z, local + 14, le(z, local + 14) ^ 1u);
      put(z, central + 16, le(z, central + 16) ^ 1u);
    } else {
      for (std::size_t k = 0; k < 8; k++) z[data + std::size_t(size) * std::size_t(percent) / 100 - k] ^= char(0x5A);
    }
    expectSameBytes(std::string(what) + " at " + std::to_string(percent) + "%", z, {4096, 0});
  };
  for (int at : {30, 70, 99}) variant("cut short", at, 0);
  variant("a wrong CRC", 100, 1);
  for (int at : {30, 90}) variant("damaged", at, 2);
}

// Numbers under a look of a number format alone go in with their column's plain cells: dates of either date
// system (and the serials before Excel's false leap day), percents, a text format that keeps the number as text,
// a format beside a font, and rows whose own look or gaps leave something to place one by one.
TEST(XLSXPieces, FormattedNumbersSameAsOneStream) {
  std::string rows;
  for (int r = 1; r <= 300; r++) {
    std::string k = std::to_string(r);
    rows += r % 50 == 0 ? "<row r=\"" + k + "\" s=\"2\" customFormat=\"1\">" : "<row r=\"" + k + "\">";
    rows += "<c r=\"A" + k + "\" s=\"1\"><v>" + std::to_string(r % 90) + "</v></c>";
    rows += "<c r=\"B" + k + "\" s=\"4\"><v>0." + k + "</v></c>";
    rows += "<c r=\"C" + k + "\" s=\"" + (r % 50 == 0 ? "3" : "5") + "\"><v>" + k + "</v></c>";
    rows += "<c r=\"D" + k + "\" s=\"" + (r % 50 == 0 ? "3" : "6") + "\"><v>" + std::to_string(43000 + r) + "</v></c>";
    if (r % 7 != 0) rows += "<c r=\"E" + k + "\" s=\"1\"><v>" + std::to_string(43000 + r) + ".75</v></c>";
    rows += "<c r=\"F" + k + "\" s=\"1\" t=\"n\"><v>" + (r % 50 == 0 ? "6" : "1e300") + "</v></c><c r=\"G" + k +
            "\" s=\"" + (r % 50 == 0 ? "3" : "0") + "\"><v>" + k + "</v></c></row>";
  }
  for (const char* pr : {"", "date1904=\"1\""}) {
    BookSpec b;
    b.workbookPr = pr;
    b.styles = testing::styleSheet(
        R"(<fonts><font/><font><b/></font></fonts><cellXfs><xf/><xf numFmtId="14"/><xf fontId="1"/><xf/>)"
        R"(<xf numFmtId="10"/><xf numFmtId="49"/><xf numFmtId="14" fontId="1"/></cellXfs>)");
    b.sheets.push_back({"Data", testing::worksheet("<sheetData>" + rows + "</sheetData>")});
    expectSameBytes(pr, testing::bookBytes(b), {1, 700, 4096, 0});
  }
}

// A workbook written by another program's library, openpyxl: 3,000 rows of numbers, shared strings, dates,
// booleans and formulas over two sheets.
TEST(XLSXPieces, OpenpyxlWorkbookSameAsOneStream) {
  testing::openpyxlRun book("qel-openpyxl-pieces-");
  if (book.py.empty()) GTEST_SKIP() << "python3-openpyxl missing";
  ASSERT_TRUE(book.run(R"PY(import datetime, sys
from openpyxl import Workbook
from openpyxl.styles import Font
wb = Workbook()
ws = wb.active
ws.title = "Data"
for r in range(1, 3001):
    ws.append([r, r * 0.25, "name %d" % (r % 50), datetime.date(2024, 1, 1) + datetime.timedelta(days=r % 400),
               r % 2 == 0, "=A%d*2" % r, None if r % 7 else "gap"])
    if r % 100 == 0:
        ws.cell(row=r, column=3).font = Font(bold=True)
other = wb.create_sheet("Other")
for r in range(1, 500):
    other.append(["x%d" % r, -r])
wb.save(sys.argv[1])
)PY"));
  std::ifstream in(book.path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  expectSameBytes("openpyxl", bytes, {700, 4096, 0});
}

// The shared strings read in pieces against the one stream: the same strings, or the same fault, whatever the
// pieces the items are cut into; what the pieces can't judge as the stream would is left to it, the bytes it read
// counted once.
TEST(XLSXPieces, SharedStringsSameAsOneStream) {
  const std::string ns = testing::mainNS;
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
  auto items = [](int n) {
    std::string out;
    for (int k = 0; k < n; k++) out += "<si><t>item " + std::to_string(k) + "</t></si>";
    return out;
  };
  struct Case {
    std::string name, part;
    int pieces;  // 1: read in pieces; 0: left to the stream; -1: either, by where the pieces are cut
  } cases[] = {
      {"plain", testing::sst(items(300)), true},
      {"rich text and phonetic runs",
       testing::sst("<si><r><rPr><b/><sz val=\"11\"/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> and plain</t>"
                    "</r><rPh sb=\"0\" eb=\"1\"><t>skipped</t></rPh><phoneticPr fontId=\"1\"/></si>" +
                    items(40) + "<si><r><t>a</t></r><r><t>b</t></r></si>"),
       true},
      {"markup written as text",
       testing::sst("<si><t>&lt;row r=\"1\"&gt;&lt;si&gt;</t></si><si><t>x &amp; y</t></si>" + items(40)), true},
      {"escapes, references and other scripts",
       testing::sst("<si><t>a_x000D_b_x005F_x0041_</t></si><si><t>&#x41;&#66;caf\xC3\xA9 \xE6\x97\xA5</t></si>" +
                    items(40)),
       true},
      {"empty items and blanks between", testing::sst("<si/><si><t/></si> \n <si><t></t></si>" + items(40) + "\n"),
       true},
      {"other elements around the items",
       testing::sst(items(20) + "<extLst><ext uri=\"x\"><other a=\"1\"/></ext></extLst>" + items(20)), true},
      // The stream takes an item at any depth; a piece cut where one starts inside another element is left to it.
      {"an item inside another element",
       testing::sst(items(20) + "<extLst><ext uri=\"x\"><si><t>inner</t></si></ext></extLst>" + items(20)), -1},
      {"no declaration, blanks after", "<sst xmlns=\"" + ns + "\" count=\"40\">" + items(40) + "</sst>\n\n", true},
      {"a comment", testing::sst(items(20) + "<!-- a note -->" + items(20)), false},
      {"prefixed names", decl + "<x:sst xmlns:x=\"" + ns + "\">" + "<x:si><x:t>one</x:t></x:si>" + "</x:sst>", false},
      {"a prefix inside", decl + "<sst xmlns=\"" + ns + "\" xmlns:x=\"" + ns + "\">" + items(20) +
                              "<x:si><x:t>one</x:t></x:si></sst>", false},
      {"an unbound prefix", testing::sst(items(20) + "<si><t y:z=\"1\">one</t></si>"), false},
      {"another encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><sst xmlns=\"" + ns + "\"><si><t>caf\xE9</t></si></sst>", false},
      {"carriage returns", testing::sst("<si><t>two\r\nlines</t></si>" + items(20)), false},
      {"an item left open", testing::sst(items(20) + "<si><t>open</t>"), false},
      {"an item never closed at the end", decl + "<sst xmlns=\"" + ns + "\">" + items(20) + "<si><t>open</t>", false},
      {"text after the document", testing::sst(items(20)) + "trailing", false},
      {"a bad reference", testing::sst(items(20) + "<si><t>&nope;</t></si>"), false},
      {"a declaration after blanks", " " + testing::sst(items(20)), false},
      {"another version", "<?xml version=\"1.1\"?><sst xmlns=\"" + ns + "\">" + items(20) + "</sst>", false},
  };
  for (const Case& c : cases) {
    const std::string bytes = testing::zipBytes({{"xl/sharedStrings.xml", c.part}});
    for (std::size_t size : {std::size_t(1), std::size_t(100), std::size_t(0)}) {
      auto one = xlsxPackage::openBytes(bytes, {});
      auto many = xlsxPackage::openBytes(bytes, {});
      ASSERT_TRUE(one && many) << c.name;
      sharedStrings want, got;
      Status ws = want.read(**one, "xl/sharedStrings.xml", 1000, kOneStream);
      const bool pieces = got.readPieces(**many, "xl/sharedStrings.xml", 1000, size);
      if (c.pieces >= 0) {
        EXPECT_EQ(pieces, c.pieces == 1) << c.name << ", pieces of " << size;
      }
      Status gs = got.read(**many, "xl/sharedStrings.xml", 1000, size);
      ASSERT_EQ(bool(gs), bool(ws)) << c.name << ", pieces of " << size;
      if (!ws) {
        EXPECT_EQ(gs.error().Message(), ws.error().Message()) << c.name;
        continue;
      }
      EXPECT_EQ(got.buf, want.buf) << c.name << ", pieces of " << size;
      EXPECT_EQ(got.ends, want.ends) << c.name << ", pieces of " << size;
      EXPECT_EQ(got.found, want.found) << c.name;
      // A part left to the stream is counted once, not again for the pieces' tries.
      if (!pieces) {
        EXPECT_EQ((*many)->read, (*one)->read) << c.name;
      }
    }
  }
}

// More strings than the bound, one way or the other, are refused as the stream words it.
TEST(XLSXPieces, SharedStringsPastTheBoundAsOneStream) {
  std::string items;
  for (int k = 0; k < 50; k++) items += "<si><t>s" + std::to_string(k) + "</t></si>";
  const std::string bytes = testing::zipBytes({{"xl/sharedStrings.xml", testing::sst(items)}});
  for (std::int64_t limit : {49, 50}) {
    auto one = xlsxPackage::openBytes(bytes, {});
    auto many = xlsxPackage::openBytes(bytes, {});
    ASSERT_TRUE(one && many);
    sharedStrings want, got;
    Status ws = want.read(**one, "xl/sharedStrings.xml", limit, kOneStream);
    Status gs = got.read(**many, "xl/sharedStrings.xml", limit, 64);
    ASSERT_EQ(bool(gs), bool(ws)) << limit;
    EXPECT_EQ(bool(ws), limit == 50);
    if (!ws) {
      EXPECT_EQ(gs.error().Message(), ws.error().Message());
    } else {
      EXPECT_EQ(got.ends, want.ends);
    }
  }
}

// One string of several megabytes, past many reads of the part: both roads give it whole, and a token bound below
// its length refuses it on both, as the bound is counted from the item's last tag however many reads it spans.
// A formula too long to read keeps its saved value and is named with its whole length, whether its row is parsed
// in a piece or, past what a piece may hold, by the one stream that only counts most of it.
TEST(XLSXPieces, FormulaPastTheBoundKeptAsOneStream) {
  for (std::size_t terms : {std::size_t(600000), std::size_t(5000000)}) {
    std::string chain = "1";
    for (std::size_t k = 1; k < terms; k++) chain += "+1";
    BookSpec b;
    b.sheets.push_back({"S",
                        testing::worksheet("<sheetData><row r=\"1\"><c r=\"A1\"><f>" + chain +
                                           "</f><v>7</v></c><c r=\"B1\"><f>1+2</f><v>3</v></c></row>"
                                           "<row r=\"2\"><c r=\"A2\"><v>5</v></c></row></sheetData>"),
                        "", ""});
    const std::string bytes = testing::bookBytes(b);
    expectSameBytes("a long formula", bytes, {4096, 0});
    auto got = readWith(bytes, xlsxBook::kSerialRows, -1);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_FALSE(got->Notes.empty());
    EXPECT_EQ(got->Notes.front(), "1 formula kept as values, e.g. A1 =1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+"
                                  "1+1+1+1+1+1\xE2\x80\xA6 (" + thousands(std::int64_t(chain.size() + 1)) + " bytes)");
    const sheet::Sheet& s = *got->Book->Sheet(0);
    auto input = [&](formula::Addr a) {
      auto c = s.Cell(a);
      return c ? c->Input : "<none>";
    };
    EXPECT_EQ(input({0, 0}), "7");
    EXPECT_EQ(input({1, 0}), "=1+2");
    EXPECT_EQ(input({0, 1}), "5");
  }
}

TEST(XLSXPieces, LongSharedStringWholeOrPastTheTokenBound) {
  std::string text(std::size_t(5) << 20, 'x');
  for (std::size_t k = 0; k < text.size(); k += 4099) text[k] = char('a' + k % 26);
  const std::string part = testing::sst("<si><t>short</t></si><si><t>" + text + "</t></si><si><t>end</t></si>");
  const std::string bytes = testing::zipBytes({{"xl/sharedStrings.xml", part}});
  for (std::int64_t token : {std::int64_t(33554432), std::int64_t(4) << 20}) {
    xlsxLimits lim;
    lim.token = token;
    auto one = xlsxPackage::openBytes(bytes, lim);
    auto many = xlsxPackage::openBytes(bytes, lim);
    ASSERT_TRUE(one && many);
    sharedStrings want, got;
    Status ws = want.read(**one, "xl/sharedStrings.xml", 1000, kOneStream);
    Status gs = got.read(**many, "xl/sharedStrings.xml", 1000, 0);
    ASSERT_EQ(bool(ws), bool(gs)) << token;
    EXPECT_EQ(bool(ws), token > std::int64_t(text.size())) << token;
    if (!ws) {
      EXPECT_EQ(gs.error().Message(), ws.error().Message());
      continue;
    }
    ASSERT_EQ(got.ends.size(), 3u);
    EXPECT_EQ(got.buf, "short" + text + "end");
    EXPECT_EQ(got.ends, want.ends);
  }
}

}  // namespace
}  // namespace qel::fileio
