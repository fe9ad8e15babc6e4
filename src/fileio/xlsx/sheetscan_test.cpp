// The in-place scanner of a sheet's rows against the general reader over the same bytes: where the scanner reads
// rows at all they are the general reader's, and the forms writers use are read in place rather than handed back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/xlsx/scancheck_internal.h"

namespace qel::fileio {
namespace {

using namespace testing;

// One run of rows and what the scanner should do with it. The rows stand alone, without the
// elements around them, so that the same bytes can go to both readers. The name is only printed
// when a check fails.
struct scanCase {
  const char* name;
  std::string rows;
  // False covers two kinds of rows: sound XML that the scanner doesn't take, such as CDATA or a
  // comment, and faults in the XML or in the cells. The flag speaks of the whole run only; a
  // prefix of a false case may well be read in place.
  bool scanned;  // read in place, not left to the general reader
  // The root and data tags go to the general reader alone. The scanner starts at the first row and
  // makes the end of sheetData itself when its bytes run out with no element open. A case whose
  // rows use a prefix must replace both, so that the prefix is declared and sheetData carries it.
  std::string root = std::string("<worksheet xmlns=\"") + mainNS + "\">";
  std::string data = "<sheetData>";
};

// Row 3 with n shared-string cells that give no reference, so each one's column follows from the
// cell before it. A sheet has 16384 columns, so 5000 cells fit and 16385 are one too many.
std::string cells(int n) {
  std::string out = "<row r=\"3\">";
  // The string index cycles through 0 to 4, which keeps it to one digit and each cell at 21 bytes.
  for (int k = 0; k < n; k++) out += "<c t=\"s\"><v>" + std::to_string(k % 5) + "</v></c>";
  return out + "</row>";
}

// The table both tests walk. A new form belongs here with its flag, and is then tried whole and,
// if it is short enough, cut at each byte.
std::vector<scanCase> cases() {
  const std::string prefixed = std::string("<x:worksheet xmlns:x=\"") + mainNS + "\">";
  return {
      {"numbers", R"(<row r="1" spans="1:2"><c r="A1"><v>1</v></c><c r="B1" s="1"><v>-2.5E3</v></c></row>)", true},
      {"shared strings, spaced and missing",
       R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v> 2 </v></c><c r="C1" t="s"><v>9</v></c>)"
       R"(<c r="D1" t="s"><v></v></c></row>)",
       true},
      {"inline strings with runs and phonetics",
       R"(<row r="2"><c r="A2" t="inlineStr"><is><r><rPr><b/><sz val="11"/></rPr><t>Hel</t></r>)"
       R"(<r><t xml:space="preserve">lo </t></r><rPh sb="0" eb="1"><t>ph</t></rPh><phoneticPr fontId="1"/></is></c>)"
       R"(<c r="B2" t="inlineStr"><is><t>a_x000D_b</t></is></c><c r="C2" t="inlineStr"><v>lost</v></c></row>)",
       true},
      {"entities and character references",
       R"(<row r="&#49;"><c r="A&#x31;" t="str"><f>IF(B1&lt;&gt;"",&quot;a&amp;b&quot;,&apos;x&apos;)</f>)"
       R"(<v>a&amp;b&#65;&#x42;&#x20AC;&#128512;&#13;</v></c><c r="B1" t="s" s="&#x31;"><v>&#x30;</v></c></row>)",
       true},
      {"UTF-8 text", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Grüße € 😀 中文</t></is></c></row>", true},
      {"prefixed names", "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\"><x:f>A1</x:f></x:c></x:row>",
       true, prefixed, "<x:sheetData>"},
      {"declarations on cells",
       R"(<row r="1"><c xmlns:y="urn:y" y:r="A1" r="B1"><v>1</v></c><c xmlns="urn:z" r="C1"><v>2</v></c></row>)", true},
      {"self-closed rows and cells", R"(<row r="1"/><row r="2"><c r="A2"/><c r="B2" s="1"/><c r="C2" t="s"/></row>)",
       true},
      {"rows and cells without numbers",
       R"(<row><c><v>1</v></c><c><v>2</v></c></row><row><c t="b"><v>1</v></c></row><row r="7"><c r="C7"/><c/></row>)"
       R"(<row><c r="E8"><v>3</v></c><c/></row>)",
       true},
      {"shared, array and dynamic formulas",
       R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1*2</f><v>0</v></c>)"
       R"(<c r="B1"><f t="array" ref="B1:B2">A1:A2*2</f><v>0</v></c><c r="C1" cm="1"><f t="array" ref="C1:C4">SEQUENCE(4)</f></c></row>)"
       R"(<row r="2"><c r="A2"><f t="shared" si="0"/><v>0</v></c></row><row r="3"><c r="A3"><f t="shared" si="0">B9</f></c>)"
       R"(<c r="B3"><f t="shared" si="7"/></c></row>)",
       true},
      {"blanks in and between tags",
       "\n  <row r=\"1\"\t>\n\t<c  r = \"A1\"\n s='1' ><v> 1 </v ></c >\n<c r=\"B1\" /></row  >\n",
       true},
      {"quotes of either kind", R"(<row r='1'><c r='A1' t='str'><f ref='A1"B1'>"q"</f><v>it's</v></c></row>)", true},
      {"blanks inside attribute values made spaces",
       "<row r=\"1\"><c r=\"A1\" t=\"str\"><f t=\"shared\" si=\"0\" ref=\"A1:A2\tx\ny\">1</f></c></row>", true},
      {"text nested in a value", R"(<row r="1"><c r="A1"><v>1<x>2</x>3</v></c><c r="B1"><f>A<q/>1</f></c></row>)", true},
      {"a wide row", cells(5000), true},
      {"more cells than a row holds", cells(16385), false},
      {"heights and row styles", R"(<row r="4" ht="45" customHeight="1" s="2" customFormat="1"><c r="A4"/></row>)",
       true},
      // What is left to the general reader: its own forms, and faults, which it reports itself.
      {"CDATA", R"(<row r="1"><c r="A1"><v><![CDATA[12]]></v></c></row>)", false},
      {"a comment", R"(<row r="1"><!-- x --><c r="A1"><v>1</v></c></row>)", false},
      {"carriage returns", "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a\r\nb</v></c></row>", false},
      {"an element the reader passes over", R"(<row r="1"><c r="A1"><v>1</v><extLst/></c></row><foo/>)", false},
      {"text in an inline string outside t", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>" + std::string(80, 'x') + "</is></c></row>",
       true},
      {"nesting past the scanner's depth",
       [] {
         std::string s = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>";
         // The 70 nested elements alone pass the scanner's limit of 64, whatever is open around
         // them, so startTag gives up before it reaches the text.
         for (int k = 0; k < 70; k++) s += "<r>";
         s += "<t>deep</t>";
         for (int k = 0; k < 70; k++) s += "</r>";
         return s + "</is></c></row>";
       }(),
       false},
      {"mismatched end", R"(<row r="1"><c r="A1"><v>1</c></row>)", false},
      {"unclosed row", R"(<row r="1"><c r="A1"><v>1</v></c>)", false},
      {"end of sheetData within", R"(<row r="1"/></sheetData><sheetData><row r="2"/>)", false},
      {"undeclared entity", R"(<row r="1"><c r="A1" t="str"><v>&nbsp;</v></c></row>)", false},
      {"bad character references", R"(<row r="1"><c r="A1" t="str"><v>&#0;&#xD800;&#X41;</v></c></row>)", false},
      {"a bare ampersand", R"(<row r="1"><c r="A1" t="str"><v>a & b</v></c></row>)", false},
      {"a less-than in a value", R"(<row r="1"><c r="A1" t="<"><v>1</v></c></row>)", false},
      {"a repeated attribute", R"(<row r="1"><c r="A1" r="B1"><v>1</v></c></row>)", false},
      {"attributes run together", R"(<row r="1"><c r="A1"s="1"><v>1</v></c></row>)", false},
      {"an unquoted attribute", R"(<row r=1><c r="A1"><v>1</v></c></row>)", false},
      {"a control character", "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a\x01</v></c></row>", false},
      {"broken UTF-8", "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xC3(\xED\xA0\x80\xEF\xBF\xBE</v></c></row>", false},
      {"a CDATA end in text", R"(<row r="1"><c r="A1" t="str"><v>]]></v></c></row>)", false},
      {"a reference that isn't one", R"(<row r="1"><c r="1A"><v>1</v></c></row>)", false},
      {"a row past the last", R"(<row r="1048577"><c><v>1</v></c></row>)", false},
      {"a cell past the last column", R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)", false},
      {"a name that isn't ASCII", "<row r=\"1\"><c r=\"A1\" \xC3\xA9=\"1\"><v>1</v></c></row>", false},
  };
}

// The flag is checked in both directions: a form handed back that used to be read in place fails,
// and so does a fault that the scanner lets through. Rows are compared only where the scanner read
// them, since otherwise it has none to offer.
TEST(SheetScan, ReadsRowsAsTheGeneralReaderDoes) {
  scanBook book;
  ASSERT_TRUE(book.bk);
  xlsxBook* bk = book.bk.get();
  for (const scanCase& c : cases()) {
    readRows want = rowsByStream(*bk, c.rows, c.root, c.data);
    readRows got = rowsByScanner(*bk, c.rows);
    EXPECT_EQ(got.ok, c.scanned) << c.name;
    if (got.ok) {
      // The difference comes back as text, empty when the rows agree, so a failure prints what
      // differs.
      EXPECT_EQ(rowsDiffer(want, got), "") << c.name;
    }
  }
}

// Every prefix of a row run stops in a fault or in the general reader's rows, never in rows of its own.
TEST(SheetScan, ACutRunIsNeverReadOtherwise) {
  scanBook book;
  ASSERT_TRUE(book.bk);
  xlsxBook* bk = book.bk.get();
  for (const scanCase& c : cases()) {
    // Trying each prefix costs about half the square of the length: some two million bytes for a
    // run of 2000, but over five billion for the wide row of 105,000. The two long rows are
    // therefore left out.
    if (c.rows.size() > 2000) continue;
    // Starts at the empty run and stops one byte short of the whole, which the test above covers.
    for (std::size_t n = 0; n < c.rows.size(); n++) {
      std::string cut = c.rows.substr(0, n);
      readRows got = rowsByScanner(*bk, cut);
      // Most cuts end inside a tag or an open element, which the scanner refuses. One that falls
      // between rows leaves a complete run: the first 12 bytes of the self-closed rows are <row
      // r="1"/>.
      if (!got.ok) continue;
      EXPECT_EQ(rowsDiffer(rowsByStream(*bk, cut, c.root, c.data), got), "") << c.name << " cut at " << n;
    }
  }
}

}  // namespace
}  // namespace qel::fileio
