/*
 * Checks the XLSX writer, and the importer beside it, by writing packages into a temporary
 * directory and judging what comes out. Most export tests build a workbook or a hand-made
 * snapshot, export it and then look at it in up to three ways: the raw XML of the package's
 * entries, the book the importer makes of it, and what a python script using openpyxl prints. The
 * import tests go the other way, from small packages assembled in memory to the sheet and the
 * notes they produce. Some tests skip the package and call the writer's helpers for formulas,
 * escaping, sheet names and rules directly. Expected XML is matched as exact substrings, so a
 * change in attribute order or spacing in the writer shows up here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "qjson/scanner.h"
#include "sheet/file/file.h"
#include "sheet/file/lookupbook_testing.h"
#include "fileio/builder_internal.h"
#include "fileio/snapshot.h"
#include "fileio/xlsx/testpkg_internal.h"
#include "fileio/xlsx/writer_internal.h"
#include "fileio/xlsx/xlsx.h"
#include "sheet/tables/tables.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

namespace fs = std::filesystem;
using value::FormatKind;

// Dereferences the parse result without a check, so the text must be a valid address. Addr holds
// the column first and the row second, both from zero: A4 is {0, 3}, which matters where tests
// below write addresses as bare pairs.
formula::Addr A(std::string_view s) { return *formula::ParseAddr(s); }
// Same precondition as A: only for literals known to parse. Both corners belong to the range.
formula::Rect R(std::string_view s) { return *formula::ParseRange(s); }

// Owns one fresh directory for the length of a test and deletes it at scope end, whether the test
// passed or returned early from an ASSERT. Pass it by reference, since a copy's destructor would
// delete the directory under the original.
struct TempDir {
  fs::path dir;
  TempDir() {
    // mkdtemp replaces the X's in place with the name it chose, so the template has to be a
    // writable array and not a pointer to a literal.
    char tmpl[] = "/tmp/qel-xlsx-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  // Removal is recursive, which also clears targets that are directories with files in them, as
  // the failed export test makes.
  ~TempDir() { fs::remove_all(dir); }
  std::string path(std::string_view name) const { return (dir / name).string(); }
};

// The entries of a written package, by name.
std::map<std::string, std::string> entries(const std::string& path) {
  // Reads each entry whole into memory, keyed by its path inside the package. The map sorts by
  // name, so the order of entries in the archive is lost.
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << "zip_open " << err;
  // After a failed open the caller gets an empty map. Looking up a part with [] then gives an
  // empty string, so the test fails on its substring checks instead of crashing.
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, zip_uint64_t(i), 0, &st);
    // st.size is the uncompressed size, so one read should fill the buffer. Comparing the returned
    // count below catches a short read as well as the -1 libzip gives on an error.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
    EXPECT_EQ(zip_fread(f, data.data(), st.size), zip_int64_t(st.size));
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(z);
  return out;
}

// A failed export is recorded but doesn't stop the test: the caller goes on with an empty result.
// That is why callers that need only the file can ignore what is returned.
ExportResult exportOk(const std::string& path, const Snapshot& snap) {
  auto r = exportXLSX(Ctx::Background(), path, snap, "");
  EXPECT_TRUE(r) << r.error().Message();
  return r ? *r : ExportResult{};
}

// Unlike exportOk this ends the whole test program on failure, after printing the message, because
// callers go straight through r.Sheet to the book and there would be none to follow.
fileio::Result importOk(const std::string& path) {
  auto r = importXLSX(Ctx::Background(), path, {});
  EXPECT_TRUE(r) << r.error().Message();
  if (!r) std::abort();
  return std::move(*r);
}

// A python script run with openpyxl on the package; its output is compared by the test.
std::string openpyxl(const std::string& pkg, const std::string& script, const TempDir& tmp) {
  // The script gets a two-line head that imports sys and opens the package as wb, so the scripts
  // in the tests begin with wb ready. Both files land in the test's temporary directory and go
  // away with it.
  std::string py = tmp.path("check.py"), out = tmp.path("out.txt");
  std::ofstream(py) << "import sys, openpyxl\nwb = openpyxl.load_workbook(sys.argv[1])\n" << script;
  // The paths reach the shell unquoted, so package names used here must be free of spaces and
  // shell characters. Standard error goes into the same file, so that a Python traceback becomes
  // part of the returned text and is printed when the exit code isn't 0.
  std::string cmd = "/usr/bin/python3 " + py + " " + pkg + " > " + out + " 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(rc, 0) << text;
  return text;
}

// A book whose export and import should agree in every family the writer carries.
std::shared_ptr<sheet::Workbook> sampleBook() {
  // The inputs are picked for their edges. "'007" must stay text and keep its zeros, "x_x0041_y"
  // is plain text that looks like an OOXML character escape, 1900-02-28 is the last real day
  // before the 1900 date system's invented 29 February, and "1/0" gives an error value. B1 and the
  // note need XML escaping.
  auto wb = sheet::NewBook();
  sheet::Sheet& s = *wb->Sheet(0);
  for (auto [a, in] : std::initializer_list<std::pair<const char*, const char*>>{
           {"A1", "12.5"}, {"B1", "text & <tags>"}, {"C1", "TRUE"}, {"D1", "=A1*2"}, {"E1", "=B1&\"!\""},
           {"A2", "1900-02-28"}, {"B2", "5%"}, {"C2", "'007"}, {"D2", "=SUM(A1..A2)"}, {"E2", "=1/0"},
           {"A3", "=Other!A1+1"}, {"B3", "x_x0041_y"}})
    EXPECT_TRUE(s.Set(A(a), in)) << a;
  s.SetFormat(A("A1"), A("A1"), value::Format{FormatKind::Number, 2, {}});
  s.SetStyle(A("B1"), A("B1"), [](sheet::Style& st) {
    st.Bold = true;
    st.Italic = true;
    st.Align = sheet::Align::Center;
    st.VAlign = sheet::VAlign::Middle;
    st.Wrap = sheet::Wrap::Wrap;
  });
  s.SetBorderStroke(A("C1"), A("C1"), sheet::BorderKind::Outer, sheet::Line::Thick, sheet::Color::Red);
  s.SetColWidth(0, 20);
  s.SetColWidth(1, 20);
  // Rows count from zero and the height is in lines: this is row 5 at three lines, which the
  // openpyxl test sees as 45 points, 15 for each line.
  s.SetRowHeight(4, 4, 3);
  EXPECT_TRUE(s.Merge(A("A6"), A("B7"), 0));
  EXPECT_TRUE(s.SetNote(A("B2"), "first & <note>\nline two"));
  // Rows come first, then columns: one frozen row and two frozen columns make C2 the first cell
  // that scrolls, the "pane C2" the openpyxl test expects.
  s.SetFrozen(1, 2);
  auto other = wb->AddSheet("Other", 1);
  EXPECT_TRUE(other);
  EXPECT_TRUE((*other)->Set(A("A1"), "41"));
  auto hidden = wb->AddSheet("Secret", 2);
  EXPECT_TRUE(hidden);
  EXPECT_TRUE((*hidden)->Set(A("B2"), "secret"));
  EXPECT_TRUE(wb->HideSheet(*hidden));
  EXPECT_TRUE(wb->DefineName("Prices", &s, A("A1"), A("A2")));
  // A3 was entered before the sheet Other that it names was added, so the book is recalculated
  // once its sheets, cells and names are in place. Snapshots carry values beside formulas, and
  // these have to be current before one is taken.
  wb->RecalcAll();
  return wb;
}

// Compares the imported book with the source book itself and not with literals where it can, so
// sampleBook can change its values without this test changing too. A new cell there is checked
// only if its address is added to the list below.
TEST(ExportXLSX, BookComesBackThroughOurImport) {
  TempDir tmp;
  auto wb = sampleBook();
  sheet::Sheet& src = *wb->Sheet(0);
  // One sheet is passed but the snapshot covers its whole book, as the three sheets found after
  // the import show.
  auto snap = SnapBook(src);
  std::string out = tmp.path("out.xlsx");
  ExportResult er = exportOk(out, *snap);
  // An empty list means that the writer dropped or converted nothing. Adding something to
  // sampleBook that XLSX can't hold breaks this line first.
  EXPECT_THAT(er.Notes, ::testing::IsEmpty());

  fileio::Result r = importOk(out);
  sheet::Workbook& back = *r.Sheet->Book();
  ASSERT_EQ(back.Sheets().size(), 3u);
  const sheet::Sheet& s = *back.Sheet(0);
  for (const char* a : {"A1", "B1", "C1", "D1", "E1", "A2", "B2", "C2", "D2", "A3", "B3"}) {
    SCOPED_TRACE(a);
    auto want = src.Cell(A(a));
    auto got = s.Cell(A(a));
    // ASSERT and not EXPECT, since got is dereferenced right after.
    ASSERT_TRUE(got);
    // Inputs come back in their canonical spelling (5% as 0.05 in the percent format, A1..A2 as A1:A2).
    EXPECT_EQ(got->Input.starts_with('='), want->Input.starts_with('='));
    EXPECT_EQ(s.Value(A(a)), src.Value(A(a)));
    // A cell is written in the format it is shown in, so an inferred format comes back as the cell's own.
    EXPECT_EQ(s.CellFormat(A(a)), snap->Cells.Find(A(a))->Format);
  }
  // E2 isn't in the list above: the error is compared by its text alone.
  EXPECT_EQ(s.Value(A("E2")).Str, "#DIV/0!");
  EXPECT_EQ(s.CellStyle(A("B1")), src.CellStyle(A("B1")));
  EXPECT_EQ(s.CellStyle(A("C1")).Borders, src.CellStyle(A("C1")).Borders);
  EXPECT_EQ(s.ColWidth(0), 20);
  EXPECT_EQ(s.ColWidth(1), 20);
  EXPECT_EQ(s.RowHeight(4), 3);
  EXPECT_EQ(s.Merges(), src.Merges());
  EXPECT_EQ(s.Note(A("B2")), "first & <note>\nline two");
  EXPECT_EQ(s.Frozen(), src.Frozen());
  EXPECT_EQ(back.Sheet(1)->Name(), "Other");
  EXPECT_EQ(back.Sheet(2)->Name(), "Secret");
  EXPECT_TRUE(back.Sheet(2)->Hidden());
  EXPECT_FALSE(back.Sheet(0)->Hidden());
  const sheet::Name* n = back.LookupName("Prices");
  ASSERT_NE(n, nullptr);
  // The name must point at the sheet of the imported book, the same object and not just one with
  // an equal name.
  EXPECT_EQ(n->Sheet, back.Sheet(0));
  EXPECT_EQ(n->Range, (formula::Rect{A("A1"), A("A2")}));
}

TEST(ExportXLSX, LookupColumnsComeBackAsTheyWere) {
  // Columns of lookups into fixed tables and of a fixed cell on another sheet, as a file brings them (no record per
  // cell), written and read back: the same texts and the same values.
  constexpr int table = 20, rows = 300;
  const std::string t = sheet::testing::LookupBookText(table, rows, true);
  qjson::Reader reader(t);
  auto wb = sheet::readBook(reader);
  ASSERT_TRUE(wb) << wb.error().Message();
  sheet::Sheet& src = *(*wb)->Sheet(0);
  // A precondition, not the thing under test. With 300 rows the bound is 3 * 299 = 897, times 9
  // and divided by 10 in integers, 807, so at least 808 cells must be held in the shaped form.
  // Without it the round trip could pass on ordinary cells and prove nothing about that form.
  ASSERT_GT(src.cells().shapedLive(), std::size_t(3 * (rows - 1)) * 9 / 10);
  TempDir tmp;
  const std::string out = tmp.path("lookups.xlsx");
  exportOk(out, *SnapBook(src));
  fileio::Result r = importOk(out);
  sheet::Workbook& back = *r.Sheet->Book();
  ASSERT_EQ(back.Len(), 2);
  for (std::int64_t k = 0; k < 2; ++k)
    for (formula::Addr a : (*wb)->Sheet(k)->cellsIn(formula::Rect{{0, 0}, {8, rows}})) {
      SCOPED_TRACE(back.Sheet(k)->Name() + "!" + a.String());
      auto got = back.Sheet(k)->Cell(a);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->Input, (*wb)->Sheet(k)->Cell(a)->Input);
      const value::Value v = back.Sheet(k)->Value(a), want = (*wb)->Sheet(k)->Value(a);
      // Num is compared just for numbers, as it carries no meaning that must survive in the other
      // kinds. Kind and text have to agree in each case.
      EXPECT_TRUE(v.Kind == want.Kind && v.Str == want.Str && (v.Kind != value::KindNumber || v.Num == want.Num))
          << v.String() << ", was " << want.String();
    }
}

// A sheet counts up to its last used row, gaps included: cells in rows 1 and 4 make 4, not 2. The
// empty sheet adds 0, where counting its default A1 range would have added 1.
TEST(ExportXLSX, RowsCountOnlyWhatTheSheetsHold) {
  TempDir tmp;
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->Sheet(0)->Set({0, 0}, "Item"));
  ASSERT_TRUE(wb->Sheet(0)->Set({0, 3}, "pen"));
  ASSERT_TRUE(wb->AddSheet("Empty", 1));
  EXPECT_EQ(exportOk(tmp.path("rows.xlsx"), *SnapBook(*wb->Sheet(0))).Rows, 4) << "the empty sheet holds no row";
}

// Has a reader that shares no code with the importer look at the package, so that a mistake made
// alike in writing and reading doesn't cancel out.
TEST(ExportXLSX, OpenpyxlReadsWhatWasWritten) {
  TempDir tmp;
  auto wb = sampleBook();
  auto snap = SnapBook(*wb->Sheet(0));
  std::string out = tmp.path("out.xlsx");
  exportOk(out, *snap);
  std::string got = openpyxl(out, R"(
ws = wb.worksheets[0]
for a in ["A1", "B1", "C1", "D1", "E1", "A2", "B2", "C2", "D2", "E2", "A3", "B3"]:
    c = ws[a]
    print(a, repr(c.value), c.number_format)
print("bold", ws["B1"].font.b, ws["B1"].font.i, ws["B1"].alignment.horizontal, ws["B1"].alignment.vertical,
      ws["B1"].alignment.wrap_text)
print("border", ws["C1"].border.left.style, ws["C1"].border.left.color.rgb)
print("width", ws.column_dimensions["A"].width, "height", ws.row_dimensions[5].height)
print("merges", [str(m) for m in ws.merged_cells.ranges])
print("pane", ws.freeze_panes)
print("note", repr(ws["B2"].comment.text))
print("sheets", [(w.title, w.sheet_state) for w in wb.worksheets])
print("names", [(d.name, d.attr_text) for d in wb.defined_names.definedName])
)",
                             tmp);
  // Some values change form on the way. D1 and D2 show the number format taken over from A1,
  // A1..A2 has become A1:A2, and B2 is 0.05 with a percent format. The thick line is written as
  // Excel's medium, the width of 20 reads as 19.0, and the defined name has absolute references.
  EXPECT_EQ(got,
            "A1 12.5 #,##0.00\n"
            "B1 'text & <tags>' General\n"
            "C1 True General\n"
            "D1 '=A1*2' #,##0.00\n"
            "E1 '=B1&\"!\"' General\n"
            "A2 datetime.datetime(1900, 2, 28, 0, 0) yyyy-mm-dd\n"
            "B2 0.05 0%\n"
            "C2 '007' General\n"
            "D2 '=SUM(A1:A2)' #,##0.00\n"
            "E2 '=1/0' General\n"
            "A3 '=Other!A1+1' General\n"
            "B3 'x_x005F_x0041_y' General\n"  // openpyxl leaves the escape as written
            "bold True True center center True\n"
            "border medium FFCC0000\n"
            "width 19.0 height 45.0\n"
            "merges ['A6:B7']\n"
            "pane C2\n"
            "note 'first & <note>\\nline two'\n"
            "sheets [('Sheet1', 'visible'), ('Other', 'visible'), ('Secret', 'hidden')]\n"
            "names [('Prices', 'Sheet1!$A$1:$A$2')]\n");
}

// A snapshot built by hand for what a workbook can't easily be made to hold.
Snapshot handSnap(std::initializer_list<std::pair<const char*, SnapCell>> cells) {
  // Fills a single sheet and grows the range from its default start to the greatest address, by
  // Addr's own ordering. The corner is therefore one of the listed cells, not a box computed per
  // axis: list the bottom right cell whenever a test depends on the range.
  Snapshot s;
  s.Name = "Sheet1";
  for (const auto& [a, c] : cells) {
    s.Cells.Set(A(a), c);
    s.Range.To = std::max(s.Range.To, A(a));
  }
  return s;
}

// The input text is derived from the number, so that the two agree as they would in a cell
// somebody typed. The writer itself sees no difference between this and a snapshot of a real
// sheet.
SnapCell num(double x, value::Format f = {}) {
  SnapCell c;
  c.Value = {value::KindNumber, x, ""};
  c.Input = numInput(x);
  c.Format = f;
  return c;
}
// Nothing here evaluates the formula or reads sheet names out of it. The value is the result the
// writer will store beside the formula, or in its place, and sheets must list the sheets the
// formula names if the test is about a missing one.
SnapCell formulaCell(std::string input, value::Value v, std::vector<std::string> sheets = {}) {
  SnapCell c;
  c.Input = std::move(input);
  c.Value = std::move(v);
  c.Formula = true;
  c.Sheets = std::move(sheets);
  return c;
}

TEST(ExportXLSX, CellsAsWritten) {
  TempDir tmp;
  value::Format date{FormatKind::Date, 0, {}};
  SnapCell text;
  // The literal is split after \x01 because a hex escape takes as many hex digits as follow, and
  // the b would be read as one of them.
  text.Value = {value::KindText, 0, "a\x01" "b\rc\t"};
  SnapCell err;
  err.Value = {value::KindError, 0, "#N/A"};
  SnapCell styled;
  styled.Style.Bold = true;
  SnapCell b;
  b.Value = {value::KindBool, 1, ""};
  // A1 to C1 pin the date shift. Serial 60 in the 1900 date system is a 29 February that never
  // was, while here 60 is 28 February. So a date of 60 is written as 59, 61 is 1 March on both
  // sides and stays, and 60 without a date format is a plain number and stays too.
  Snapshot s = handSnap({{"A1", num(60, date)},
                         {"B1", num(61, date)},
                         {"C1", num(60)},
                         {"D1", num(std::numeric_limits<double>::infinity())},
                         {"E1", num(1e21)},
                         {"A2", text},
                         {"B2", err},
                         {"C2", styled},
                         {"D2", b},
                         {"E2", formulaCell("=A1\t+ 1", {value::KindNumber, 2, ""})},
                         {"XFD1048576", num(7)}});
  std::string out = tmp.path("c.xlsx");
  exportOk(out, s);
  // Sheet parts are numbered from 1 in book order. Should the part be missing, [] makes an empty
  // string and the checks below fail one by one.
  std::string sheet = entries(out)["xl/worksheets/sheet1.xml"];
  // Style 0 is the default and is left off the cell, so the date format gets s="1" and the bold
  // one s="2". C2 has no value but is still written, or its style would be lost. Infinity has no
  // number form and goes as #NUM!. A carriage return becomes a character reference, as an XML
  // parser would turn a raw one into a line feed.
  for (const char* want : {
           R"(<dimension ref="A1:XFD1048576"/>)",
           R"(<c r="A1" s="1"><v>59</v></c>)",
           R"(<c r="B1" s="1"><v>61</v></c>)",
           R"(<c r="C1"><v>60</v></c>)",
           R"(<c r="D1" t="e"><v>#NUM!</v></c>)",
           R"(<c r="E1"><v>1E+21</v></c>)",
           R"(<c r="A2" t="inlineStr"><is><t xml:space="preserve">a_x0001_b&#xd;c	</t></is></c>)",
           R"(<c r="B2" t="e"><v>#N/A</v></c>)",
           R"(<c r="C2" s="2"/>)",
           R"(<c r="D2" t="b"><v>1</v></c>)",
           "<c r=\"E2\"><f>A1\t+ 1</f><v>2</v></c>",
           R"(<row r="1048576"><c r="XFD1048576"><v>7</v></c></row>)",
       })
    EXPECT_THAT(sheet, ::testing::HasSubstr(want));
}

// An error goes as an error value, whether a formula's result or held alone (a cell of a spill), not as a text
// that tests as no error: openpyxl and the import read them back as errors. An error value read from a file comes
// with a formula that gives the same error in every reader (LibreOffice computes SQRT(-1) as an error of its own).
TEST(ExportXLSX, ErrorsGoAsErrors) {
  TempDir tmp;
  auto err = [](const char* e) {
    SnapCell c;
    c.Value = {value::KindError, 0, e};
    return c;
  };
  // The first row holds bare error values, the second errors that come from formulas. C2 names a
  // sheet that isn't in the snapshot, so it loses its formula and ends as a bare error like those
  // above it.
  Snapshot s = handSnap({{"A1", err("#NUM!")},
                         {"B1", err("#VALUE!")},
                         {"C1", err("#SPILL!")},  // no file holds it as an error: its text, as before
                         {"A2", formulaCell("=SQRT(-1)", {value::KindError, 0, "#NUM!"})},
                         {"B2", formulaCell("=\"x\"+0", {value::KindError, 0, "#VALUE!"})},
                         {"C2", formulaCell("=Gone!A1", {value::KindError, 0, "#REF!"}, {"Gone"})}});
  std::string out = tmp.path("e.xlsx");
  exportOk(out, s);
  std::string sheet = entries(out)["xl/worksheets/sheet1.xml"];
  for (const char* want : {
           R"(<c r="A1" t="e"><v>#NUM!</v></c>)",
           R"(<c r="B1" t="e"><v>#VALUE!</v></c>)",
           R"(<c r="C1" t="inlineStr"><is><t xml:space="preserve">#SPILL!</t></is></c>)",
           R"(<c r="A2" t="e"><f>SQRT(-1)</f><v>#NUM!</v></c>)",
           R"(<c r="B2" t="e"><f>"x"+0</f><v>#VALUE!</v></c>)",
           R"(<c r="C2" t="e"><v>#REF!</v></c>)",  // its sheet isn't written: the formula goes as its value
       })
    EXPECT_THAT(sheet, ::testing::HasSubstr(want));
  // The package is opened a second time with data_only, because openpyxl gives either the formula
  // or the stored result of a cell, not both from one load. C1 is left out of the loop as it is
  // text by design.
  std::string got = openpyxl(out, R"(
values = openpyxl.load_workbook(sys.argv[1], data_only=True).worksheets[0]
for a in ["A1", "B1", "A2", "B2", "C2"]:
    print(a, wb.worksheets[0][a].value, values[a].value, values[a].data_type)
)",
                             tmp);
  EXPECT_EQ(got,
            "A1 #NUM! #NUM! e\n"
            "B1 #VALUE! #VALUE! e\n"
            "A2 =SQRT(-1) #NUM! e\n"
            "B2 =\"x\"+0 #VALUE! e\n"
            "C2 #REF! #REF! e\n");
  // Read back, each error value comes with a formula that gives it.
  fileio::Result back = importOk(out);
  // A bare error needs a formula that yields it again: 10^400 is past the largest double, about
  // 1.8e308, and gives #NUM!, and text plus 0 gives #VALUE!. A2 and B2 already had formulas and
  // keep them.
  for (auto [a, input] : std::initializer_list<std::pair<const char*, const char*>>{
           {"A1", "=10^400"}, {"B1", "=\"#VALUE!\"+0"}, {"A2", "=SQRT(-1)"}, {"B2", "=\"x\"+0"}, {"C2", "=#REF!"}}) {
    SCOPED_TRACE(a);
    EXPECT_EQ(back.Sheet->Cell(A(a))->Input, input);
    // The imported value is checked against the snapshot's, so the formula the importer chose must
    // really compute to the same error.
    EXPECT_EQ(back.Sheet->Value(A(a)), s.Cells.Find(A(a))->Value);
  }
}

// XLSX keeps a pivot table as a cache and a definition of its own: the pivot's cells go out as values, and the note
// says its definition stayed behind.
TEST(ExportXLSX, PivotTablesGoAsTheirValues) {
  TempDir tmp;
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->Sheet(0)->Set(A("A1"), "Region"));
  ASSERT_TRUE(wb->Sheet(0)->Set(A("A2"), "North"));
  auto made = wb->AddSheet("Pivot Table 1", 1);
  ASSERT_TRUE(made);
  sheet::Sheet& p = **made;
  ASSERT_TRUE(p.Set(A("A1"), "Region"));
  ASSERT_TRUE(p.Set(A("A2"), "North"));
  // The definition and output range are set by hand and the cells above typed in, so the test
  // needs no pivot calculation. The exported cells are these typed ones. The note gives the top
  // left of the output range, with the sheet name quoted for its spaces.
  p.pivot().def = sheet::Pivot{.Source = "Sheet1", .Range = R("A1:A2")};
  p.pivot().out = R("A1:A2");
  std::string out = tmp.path("p.xlsx");
  ExportResult r = exportOk(out, *SnapBook(*wb->Sheet(0)));
  EXPECT_THAT(r.Notes, ::testing::ElementsAre("1 pivot table written as values, without the definition, e.g. "
                                              "'Pivot Table 1'!A1"));
  EXPECT_THAT(entries(out)["xl/worksheets/sheet2.xml"], ::testing::HasSubstr(R"(<t xml:space="preserve">North</t>)"));
}

// The writer writes no chart drawing: the note says how many were left out and where the first stood.
TEST(ExportXLSX, ChartsLeftOutAreNoted) {
  TempDir tmp;
  auto wb = sheet::NewBook();
  sheet::Sheet& s = *wb->Sheet(0);
  ASSERT_TRUE(s.Set(A("A1"), "1"));
  ASSERT_TRUE(s.Set(A("A2"), "2"));
  // The order of the two matters: the note names the chart that comes first in the list, the one
  // at C2.
  s.charts().push_back(sheet::Chart{.Data = R("A1:A2"), .At = A("C2"), .W = 20, .H = 8});
  s.charts().push_back(sheet::Chart{.Data = R("A1:A2"), .At = A("C20"), .W = 20, .H = 8});
  std::string out = tmp.path("c.xlsx");
  ExportResult r = exportOk(out, *SnapBook(s));
  EXPECT_THAT(r.Notes, ::testing::ElementsAre("2 charts left out, e.g. the one at C2"));
}

TEST(ExportXLSX, FormulasWithoutAnExcelFormBecomeValues) {
  TempDir tmp;
  // Each cell fails for its own reason, and the notes are grouped by reason with a first example
  // each. In both cases the stored result is written in place of the formula, keeping its type: a
  // boolean for B2, a number for C2.
  Snapshot s = handSnap({{"B2", formulaCell("=A1#AND#A2", {value::KindBool, 1, ""})},
                         {"C2", formulaCell("=Gone!A1", {value::KindNumber, 3, ""}, {"Gone"})}});
  std::string out = tmp.path("f.xlsx");
  ExportResult r = exportOk(out, s);
  EXPECT_THAT(r.Notes, ::testing::ElementsAre("1 formula with no Excel equivalent saved as values, e.g. B2",
                                              "1 formula naming a sheet that doesn't exist saved as values, e.g. "
                                              "C2 (Gone)"));
  std::string sheet = entries(out)["xl/worksheets/sheet1.xml"];
  EXPECT_THAT(sheet, ::testing::HasSubstr(R"(<c r="B2" t="b"><v>1</v></c><c r="C2"><v>3</v></c>)"));
}

TEST(ExportXLSX, ExcelFormulaText) {
  // Maps a sheet's name in the book to the name written in the file, here because Excel allows no
  // slash in a sheet name. A name without an entry, such as My Data, passes through unchanged.
  std::unordered_map<std::string, std::string> sheets{{"Q1/Q2", "Q1_Q2"}};
  // ok tells whether there is an Excel form at all, and with it false the text must be empty.
  // spill tells whether the result may cover more than one cell, in which case the writer has to
  // use an array formula.
  struct Case {
    const char* in;
    const char* want;
    bool spill, ok;
  } cases[] = {
      {"=SUM(A1..B3)", "SUM(A1:B3)", false, true},
      {"=@PI", "PI()", false, true},
      {"=@sum(A1..A3)", "SUM(A1:A3)", false, true},
      {"=ifna(A1, \"a..b\")", "_xlfn.IFNA(A1, \"a..b\")", false, true},
      {"=SORT(A1:A3)", "_xlfn._xlws.SORT(A1:A3)", true, true},
      {"='Q1/Q2'!A1+'My Data'!B2", "'Q1_Q2'!A1+'My Data'!B2", false, true},
      {"=#ref!+1", "#REF!+1", false, true},
      {"=A1#AND#B1", "", false, false},
      {"=SPLIT(A1,\",\")", "", false, false},
      {"=WEK.SCORE(A1)", "", false, false},
      {"=\"open", "", false, false},
      {"=ARRAYFORMULA(A1:A3*2)", "A1:A3*2", true, true},
      {"=LET(x, 1, x+1)", "_xlfn.LET(_xlpm.x,1,_xlpm.x+1)", true, true},
      {"=MAP(A1:A3,LAMBDA(v,v*2))", "_xlfn.MAP(A1:A3,_xlfn.LAMBDA(_xlpm.v,_xlpm.v*2))", true, true},
      {"=SUM({1,-2;3,4})", "SUM({1,-2;3,4})", true, true},
      {"={A1,2}", "", false, false},
  };
  // Newer functions need the _xlfn. prefix in the file and the parameters of LET and LAMBDA need
  // _xlpm., or Excel would show them as unknown names. So LET(x, 1, x+1) becomes
  // _xlfn.LET(_xlpm.x,1,_xlpm.x+1). ARRAYFORMULA has no Excel form: the wrapper is dropped and
  // spill set instead. Text inside quotes, like "a..b", isn't touched by the range rewriting.
  for (const Case& c : cases) {
    excelText t = excelFormula(c.in, sheets);
    EXPECT_EQ(t.ok, c.ok) << c.in;
    EXPECT_EQ(t.text, c.want) << c.in;
    if (c.ok) {
      EXPECT_EQ(t.spill, c.spill) << c.in;
    }
  }
}

TEST(ExportXLSX, Escaping) {
  // With ooxml set, characters XML can't carry are written as _xHHHH_, and text that already looks
  // like such an escape has its first underscore escaped, or a reader would decode it. "_x00G1_"
  // has no valid hex digits and is left alone. Without the flag a control character becomes
  // U+FFFD, as does a byte that isn't valid UTF-8.
  struct Case {
    const char* in;
    bool ooxml;
    const char* want;
  } cases[] = {
      {"a&b<c>\"d'", false, "a&amp;b&lt;c&gt;\"d'"},
      {"_x0041_", true, "_x005F_x0041_"},
      {"_x00G1_", true, "_x00G1_"},
      {"\x01", true, "_x0001_"},
      {"\x01", false, "\xEF\xBF\xBD"},
      {"\xFF", true, "\xEF\xBF\xBD"},
      {"tab\tcr\r", false, "tab\tcr&#xd;"},
      {"é€", true, "é€"},
  };
  for (const Case& c : cases) {
    std::string b;
    EXPECT_EQ(appendEscaped(b, c.in, c.ooxml), c.want) << c.in;
  }
  // In an attribute the quote must be escaped, and so must line breaks and tabs: a parser turns
  // raw ones into spaces when it normalizes attribute values. In element text, tested above,
  // quotes and tabs stay as they are.
  std::string attr;
  EXPECT_EQ(appendXML(attr, "\"a\"\n\t", true), "&quot;a&quot;&#xa;&#x9;");
}

TEST(ExportXLSX, UniqueSheetNames) {
  // Carries the names taken so far from call to call, so the order of the cases is part of the
  // test. "data" gets (3) because "DATA" took (2): names are compared without regard to case but
  // keep their own spelling.
  std::unordered_set<std::string> used;
  // 31 characters is the most Excel allows in a sheet name, so a suffix has to cut into the name:
  // 27 + 4 for " (2)" is 31.
  std::string longName(31, 'n');
  struct Case {
    std::string in, want;
  } cases[] = {{"Data", "Data"},           {"DATA", "DATA (2)"}, {"data", "data (3)"},
               {longName, longName},       {longName, longName.substr(0, 27) + " (2)"}};
  for (const Case& c : cases) EXPECT_EQ(uniqueSheetName(c.in, used), c.want);
  // Uses up (3) to (9), so the next suffix is " (10)", one character longer, and the name is cut
  // to 26 to stay at 31.
  for (int k = 3; k <= 9; ++k) uniqueSheetName(longName, used);
  EXPECT_EQ(uniqueSheetName(longName, used), longName.substr(0, 26) + " (10)");
}

// Fixes the smallest package the writer makes. A part written without need, such as an empty
// relationships file, fails the list of names below.
TEST(ExportXLSX, PackageFrame) {
  TempDir tmp;
  Snapshot s = handSnap({{"A1", num(1)}});
  std::string out = tmp.path("p.xlsx");
  exportOk(out, s);
  auto e = entries(out);
  std::vector<std::string> names;
  for (const auto& [n, d] : e) {
    names.push_back(n);
    EXPECT_TRUE(d.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n")) << n;
  }
  // No notes, no tables, no dynamic arrays: no relationships of the sheet, no metadata part.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("xl/worksheets/sheet1.xml", "xl/styles.xml",
                                                     "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                                     "xl/_rels/workbook.xml.rels"));
  // fullCalcOnLoad asks the program that opens the file to recalculate, so the stored results are
  // just what is shown until then.
  EXPECT_THAT(e["xl/workbook.xml"], ::testing::HasSubstr(R"(<calcPr calcId="191029" fullCalcOnLoad="1"/>)"));
  EXPECT_THAT(e["xl/styles.xml"],
              ::testing::HasSubstr(R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"));
  EXPECT_THAT(e["xl/styles.xml"], ::testing::HasSubstr(R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"));
}

TEST(ExportXLSX, FailedExportLeavesNoFileBehind) {
  TempDir tmp;
  // A target that can't be replaced: the whole package is written before the rename refuses it.
  std::string out = tmp.path("busy.xlsx");
  // The target is a directory with a file in it, which a rename of the finished file can't
  // replace. The failure thus comes at the very last step, when a complete temporary file exists
  // and has to be cleaned up.
  fs::create_directory(out);
  std::ofstream(out + "/inside") << "old";
  Snapshot s = handSnap({{"A1", num(1)}});
  EXPECT_FALSE(exportXLSX(Ctx::Background(), out, s, ""));
  EXPECT_TRUE(fs::is_directory(out));
  // Counts directory entries, as the empty braces are the end iterator. One entry in the temporary
  // directory means that just busy.xlsx is left and no half-made file stands beside it. The next
  // line shows that the old content is still inside.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.dir), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), 1);
}

TEST(ExportXLSX, TablesTravelBothWays) {
  // Comes before any table is loaded or imported; the other tests that use tables keep this order
  // too.
  sheet::tables::Attach();
  TempDir tmp;
  auto wb = sheet::NewBook();
  sheet::Sheet& s1 = *wb->Sheet(0);
  // B1 is typed as 2024 and so holds a number, while the table below has a column named "2024".
  // XLSX wants header cells to be text that matches the column name, which is why the sheet XML is
  // checked for an inline string there.
  for (auto [a, in] : std::initializer_list<std::pair<const char*, const char*>>{
           {"A1", "Item"}, {"B1", "2024"}, {"A2", "Tea"}, {"B2", "3"}, {"A3", "Cake"}, {"B3", "4"}})
    ASSERT_TRUE(s1.Set(A(a), in));
  ASSERT_TRUE(sheet::tables::LoadTable(s1, "Sales", A("A1"), A("B3"), {"Item", "2024"}, true, true));
  // Refers to the column by its header, so it works only if the number 2024 is also accepted as a
  // column name. The sum is 3 + 4 = 7, checked again after the import.
  ASSERT_TRUE(s1.Set(A("D1"), "=SUM(Sales[2024])"));
  auto s2 = wb->AddSheet("Two", 1);
  ASSERT_TRUE(s2);
  ASSERT_TRUE((*s2)->Set(A("C3"), "Name"));
  ASSERT_TRUE((*s2)->Set(A("C4"), "x"));
  // The second table differs from the first on purpose: it starts away from A1 and has both flags
  // off, which openpyxl sees as no style name and no row stripes.
  ASSERT_TRUE(sheet::tables::LoadTable(**s2, "Plain", A("C3"), A("C4"), {"Name"}, false, false));
  wb->RecalcAll();
  std::string out = tmp.path("t.xlsx");
  ExportResult er = exportOk(out, *SnapBook(s1));
  EXPECT_THAT(er.Notes, ::testing::IsEmpty());

  auto e = entries(out);
  // The header holding a number is written as text; the table parts count across the package.
  EXPECT_THAT(e["xl/worksheets/sheet1.xml"],
              ::testing::HasSubstr(R"(<c r="B1" t="inlineStr"><is><t xml:space="preserve">2024</t></is></c>)"));
  EXPECT_THAT(e["xl/worksheets/sheet1.xml"],
              ::testing::HasSubstr(R"(<tableParts count="1"><tablePart r:id="rIdTable1"/></tableParts>)"));
  EXPECT_THAT(e["xl/tables/table1.xml"], ::testing::HasSubstr(R"(name="Sales" displayName="Sales" ref="A1:B3")"));
  // Called directly to reach a name with an ampersand and a free choice of id, without building a
  // book for it.
  EXPECT_THAT(tablePartXML({"A&B", *formula::ParseRange("A1:A2"), {"x<y"}, false, false}, 3),
              ::testing::HasSubstr(R"(id="3" name="A&amp;B" displayName="A&amp;B")"));
  // The relationship id starts again at 1 for each sheet, while the part's number goes on across
  // the package, so the first table of sheet 2 is rIdTable1 pointing at table2.xml. Mixing up the
  // two counters would link a sheet to another sheet's table.
  EXPECT_THAT(e["xl/worksheets/_rels/sheet2.xml.rels"], ::testing::HasSubstr(R"(Id="rIdTable1")"));
  EXPECT_THAT(e["xl/worksheets/_rels/sheet2.xml.rels"], ::testing::HasSubstr(R"(Target="../tables/table2.xml")"));
  EXPECT_THAT(e["[Content_Types].xml"], ::testing::HasSubstr(R"(PartName="/xl/tables/table2.xml")"));

  fileio::Result r = importOk(out);
  EXPECT_THAT(r.Notes, ::testing::IsEmpty());
  sheet::Workbook& back = *r.Sheet->Book();
  auto t1 = sheet::tables::Tables(*back.Sheet(0));
  auto t2 = sheet::tables::Tables(*back.Sheet(1));
  // Both sizes are asserted before the first elements are read below.
  ASSERT_EQ(t1.size(), 1u);
  ASSERT_EQ(t2.size(), 1u);
  EXPECT_EQ(t1[0], sheet::tables::Tables(s1)[0]);
  EXPECT_EQ(t2[0], sheet::tables::Tables(**s2)[0]);
  EXPECT_EQ(back.Sheet(0)->Value(A("D1")).Num, 7);

  std::string got = openpyxl(out, R"(
for ws in wb.worksheets:
    for t in ws.tables.values():
        print(ws.title, t.name, t.ref, [c.name for c in t.tableColumns], t.tableStyleInfo.name,
              t.tableStyleInfo.showRowStripes)
print(wb.worksheets[0]["D1"].value)
)",
                             tmp);
  EXPECT_EQ(got,
            "Sheet1 Sales A1:B3 ['Item', '2024'] TableStyleMedium2 True\n"
            "Two Plain C3:C4 ['Name'] None False\n"
            "=SUM(Sales[2024])\n");
}

TEST(ImportXLSX, TableHeads) {
  sheet::tables::Attach();
  // Builds a one-sheet package whose single cell lies inside the table, with the given table part
  // hooked up through the sheet's relationships. The id t1 has to be the same in the tablePart and
  // in the relationship, or the part would never be found.
  auto pkgWith = [](const std::string& table) {
    testing::BookSpec b;
    testing::SheetSpec sh{"Sheet1", testing::worksheet(
                                        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c>"
                                        "</row></sheetData><tableParts count=\"1\"><tablePart r:id=\"t1\"/>"
                                        "</tableParts>")};
    b.sheets.push_back(sh);
    b.extra.push_back(
        {"xl/worksheets/_rels/sheet1.xml.rels", testing::rels(testing::rel("t1", "table", "../tables/table1.xml"))});
    b.extra.push_back({"xl/tables/table1.xml", table});
    return testing::bookBytes(b);
  };
  struct Case {
    const char* table;
    const char* name;  // empty: left out
    const char* range;
  } cases[] = {
      {R"(<table name="Table1" displayName="Orders" ref="$A$1:$C$10"/>)", "Orders", "A1:C10"},
      {R"(<table name="T" ref="A1:C10" totalsRowCount="1"/>)", "T", "A1:C9"},
      {R"(<table name="T" ref="A1:C2" totalsRowCount="1"/>)", "", ""},
      {R"(<table name="T" ref="A1:C10" headerRowCount="0"/>)", "", ""},
      {R"(<table name="T" ref="nowhere"/>)", "", ""},
      {R"(<table name="nu.x" ref="A1:C10"/>)", "", ""},
  };
  // displayName wins over name, and the dollar signs go. A totals row is cut off, so A1:C10
  // becomes A1:C9, but A1:C2 with a totals row has nothing left below its header and is refused. A
  // table without a header row, with a range that doesn't parse or with a name that isn't allowed
  // is refused as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    auto r = importXLSXBytes(Ctx::Background(), pkgWith(c.table), {});
    ASSERT_TRUE(r) << r.error().Message();
    auto ts = sheet::tables::Tables(*r->Sheet);
    // An empty name in the case stands for a table left out: then none may be loaded and the note
    // must say so. Contains is used because the test doesn't care about further notes.
    if (*c.name == 0) {
      EXPECT_TRUE(ts.empty());
      EXPECT_THAT(r->Notes, ::testing::Contains("1 table left out: without a header row, or named as a range or "
                                                "another table is"));
      continue;
    }
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0].Name, c.name);
    EXPECT_EQ(ts[0].Range, *formula::ParseRange(c.range));
  }
}

namespace rl = sheet::rules;

// Gives each rule the same look, bold on a red fill, so that tests can count on the rules sharing
// one differential style. The second argument stays empty for operators that take one.
rl::CondFormat styleRule(const char* range, rl::RuleOp op, std::string a1, std::string a2 = {}) {
  rl::CondFormat r;
  r.Ranges = {*formula::ParseRange(range)};
  r.Op = op;
  r.Args = {std::move(a1), std::move(a2)};
  r.Style.Bold = true;
  r.Style.Fill = sheet::Color::Red;
  return r;
}

TEST(ExportXLSX, ConditionalFormats) {
  // Starts with no renamed sheets. The list of styles after it is shared by the cases and filled
  // by cfRule, which returns the index of an equal style already there; that is why dxfId is 0
  // throughout.
  ruleWriter rw{{}};
  std::vector<rl::RuleStyle> dxfs;
  struct Case {
    rl::CondFormat rule;
    const char* want;  // empty: left out
  } cases[] = {
      {styleRule("B2:B9", rl::OpGT, "5"),
       R"(<cfRule type="cellIs" dxfId="0" priority="1" stopIfTrue="1" operator="greaterThan"><formula>5</formula></cfRule>)"},
      {styleRule("B2", rl::OpBetween, "1", "10"), R"(operator="between"><formula>1</formula><formula>10</formula>)"},
      {styleRule("B2", rl::OpEQ, "yes"), R"(<formula>"yes"</formula>)"},
      {styleRule("B2", rl::OpLT, "1900-01-15"), "<formula>15</formula>"},
      {styleRule("B2", rl::OpLT, "1900-03-01"), "<formula>61</formula>"},
      {styleRule("B2", rl::OpDateBefore, "1900-01-15"),
       R"(type="expression" dxfId="0" priority="1" stopIfTrue="1"><formula>INT(B2)&lt;DATE(1900,1,15)</formula>)"},
      {styleRule("A1", rl::OpDateIs, "this month"),
       R"(type="timePeriod" dxfId="0" priority="1" stopIfTrue="1" timePeriod="thisMonth"><formula>AND(INT(A1)&gt;=DATE(YEAR(TODAY()),MONTH(TODAY()),1),INT(A1)&lt;=DATE(YEAR(TODAY()),MONTH(TODAY())+1,0))</formula>)"},
      {styleRule("A1", rl::OpDateIs, "in the past week"),
       R"(type="expression" dxfId="0" priority="1" stopIfTrue="1"><formula>AND(INT(A1)&gt;=TODAY()-6,INT(A1)&lt;=TODAY())</formula>)"},
      {styleRule("A1", rl::OpDateIs, "last year"),
       "AND(INT(A1)&gt;=DATE(YEAR(TODAY())-1,1,1),INT(A1)&lt;=DATE(YEAR(TODAY())-1,12,31))"},
      {styleRule("A1", rl::OpTopPercent, "10"), R"(type="top10" dxfId="0" priority="1" stopIfTrue="1" rank="10" percent="1"/>)"},
      {styleRule("A1", rl::OpBelowAverage, ""), R"(type="aboveAverage" dxfId="0" priority="1" stopIfTrue="1" aboveAverage="0"/>)"},
      {styleRule("A2:A50", rl::OpFormula, "=$C2>100"), "<formula>$C2&gt;100</formula>"},
      {styleRule("A1", rl::OpContains, "a\"b"),
       R"(type="containsText" dxfId="0" priority="1" stopIfTrue="1" operator="containsText" text="a&quot;b"><formula>NOT(ISERROR(SEARCH("a""b",A1)))</formula>)"},
      {styleRule("A1", rl::OpEmpty, ""), "<formula>LEN(TRIM(A1))=0</formula>"},
      {styleRule("A1", rl::OpContains, "=B1"), ""},
      {styleRule("A1", rl::OpDateIs, "someday"), ""},
      {styleRule("A1", rl::OpFormula, "=A1#AND#B1"), ""},
  };
  // Formulas are written relative to the range's top left cell. Dates use the file's serials:
  // 1900-01-15 is 15, and 1900-03-01 is 61 as 60 is the invented day. "in the past week" runs from
  // TODAY()-6 to TODAY(), seven days, and a month ends at day 0 of the next. A quote in a search
  // text is doubled in the formula but is an entity in the attribute.
  for (const Case& c : cases) {
    auto x = rw.cfRule(1, c.rule, dxfs);
    // An empty want means that the rule must be refused: a text comparison against a formula, an
    // unknown period, or a formula with no Excel form.
    if (*c.want == 0) {
      EXPECT_FALSE(x) << *x;
    } else {
      ASSERT_TRUE(x) << c.want;
      EXPECT_THAT(*x, ::testing::HasSubstr(c.want));
    }
  }
  // Every rule shares one look; none is left behind by the rules left out.
  EXPECT_EQ(dxfs.size(), 1u);

  // Bars and icons carry no differential style, so their XML has no dxfId, and no stopIfTrue
  // either. With BarOnly set the cell's number is hidden through showValue="0".
  rl::CondFormat bar;
  bar.Ranges = {*formula::ParseRange("A1:A9")};
  bar.Bar = sheet::Color::Blue;
  bar.BarOnly = true;
  bar.Scale = {{rl::PointMin, "", sheet::Color::None}, {rl::PointMax, "", sheet::Color::None}};
  EXPECT_EQ(*rw.cfRule(3, bar, dxfs),
            R"(<cfRule type="dataBar" priority="3"><dataBar showValue="0"><cfvo type="min"/><cfvo type="max"/><color rgb="FF5A8AC6"/></dataBar></cfRule>)");
  rl::CondFormat icons;
  icons.Ranges = bar.Ranges;
  icons.Icons = rl::IconsArrows;
  // Two thresholds make three icons, as the format also wants the lower end of the first one,
  // written as 0. The blanks around 33 are trimmed.
  icons.Scale = {{rl::PointPercent, " 33 ", sheet::Color::None}, {rl::PointPercent, "67", sheet::Color::None}};
  EXPECT_EQ(*rw.cfRule(4, icons, dxfs),
            R"(<cfRule type="iconSet" priority="4"><iconSet iconSet="3Arrows"><cfvo type="percent" val="0"/><cfvo type="percent" val="33"/><cfvo type="percent" val="67"/></iconSet></cfRule>)");
  // A third threshold asks for four icons, and this set has no such form in the file, so the rule
  // is refused instead of being written with the wrong set.
  icons.Icons = rl::IconsSymbols;
  icons.Scale.push_back({rl::PointPercent, "90", sheet::Color::None});
  EXPECT_FALSE(rw.cfRule(4, icons, dxfs));
}

// The shared base of the validation helpers. The range starts at C1, which is the cell that
// relative references in a custom formula are read from.
rl::Validation validationOf(rl::ValidKind k, std::vector<std::string> items = {}) {
  rl::Validation v;
  v.Ranges = {*formula::ParseRange("C1:C5")};
  v.Kind = k;
  v.Items = std::move(items);
  return v;
}

// DropPlain comes out as showDropDown="1". In this format the attribute works against its name: 1
// hides the arrow in the cell.
rl::Validation rangeList(std::string source) {
  rl::Validation v = validationOf(rl::ValidRange);
  v.Source = std::move(source);
  v.Display = rl::DropPlain;
  return v;
}
// Reject decides the error style, stop when set and warning when not. The one help text is written
// twice, as the prompt shown on entering the cell and as the error message.
rl::Validation numberBetween(std::string help) {
  rl::Validation v = validationOf(rl::ValidNumber);
  v.Op = rl::OpBetween;
  v.Args = {"1", "10"};
  v.Reject = true;
  v.Help = std::move(help);
  return v;
}
rl::Validation shortText() {
  rl::Validation v = validationOf(rl::ValidFormula);
  v.Args[0] = "=LEN(C1)<5";
  return v;
}

TEST(ExportXLSX, DataValidations) {
  std::unordered_map<std::string, std::string> names{{"Q1/Q2", "Q1_Q2"}};
  ruleWriter rw{names};
  rl::Validation range = rangeList("Q1/Q2!A1:A5");
  rl::Validation plainRange = rangeList("=$D$1:$D$9");
  rl::Validation num = numberBetween(" Pick 1 to 10 & go ");
  rl::Validation anyDate = validationOf(rl::ValidDate);
  rl::Validation custom = shortText();
  // Inputs for the 255 limit. Thirty items of 9 characters are 270, and with 29 commas 299. The
  // other is a single item of 150 accented letters, which is 300 bytes in UTF-8 and is refused
  // too, so the length is measured in bytes.
  std::string nine(9, 'x'), two;
  for (int i = 0; i < 150; ++i) two += "é";
  struct Case {
    rl::Validation v;
    const char* want;
  } cases[] = {
      {validationOf(rl::ValidList, {"a", "b"}),
       R"(<dataValidation type="list" allowBlank="1" showErrorMessage="1" errorStyle="warning" sqref="C1:C5"><formula1>"a,b"</formula1></dataValidation>)"},
      {range, R"(<formula1>Q1_Q2!$A$1:$A$5</formula1>)"},
      {plainRange, R"(type="list" showDropDown="1" allowBlank="1")"},
      {plainRange, R"(<formula1>$D$1:$D$9</formula1>)"},
      {validationOf(rl::ValidCheckbox), R"(<formula1>"TRUE,FALSE"</formula1>)"},
      {validationOf(rl::ValidCheckbox, {"Yes", "No"}), R"(<formula1>"Yes,No"</formula1>)"},
      {validationOf(rl::ValidCheckbox, {"Yes"}), R"(<formula1>"Yes"</formula1>)"},
      {num,
       R"(<dataValidation type="decimal" operator="between" allowBlank="1" showErrorMessage="1" errorStyle="stop" showInputMessage="1" prompt="Pick 1 to 10 &amp; go" error="Pick 1 to 10 &amp; go" sqref="C1:C5"><formula1>1</formula1><formula2>10</formula2>)"},
      {anyDate, R"(type="date" operator="greaterThan")"},
      {anyDate, "<formula1>0</formula1>"},
      {custom, R"(type="custom" allowBlank="1")"},
      {custom, "<formula1>LEN(C1)&lt;5</formula1>"},
      {validationOf(rl::ValidList, {"a,b", "c"}), ""},
      {validationOf(rl::ValidList, {"say \"hi\""}), ""},
      {validationOf(rl::ValidList, std::vector<std::string>(30, nine)), ""},
      {validationOf(rl::ValidList, {two}), ""},
  };
  // A list goes out as one quoted string with commas between the items, so an item holding a comma
  // or a quote can't be written. A checkbox without items of its own becomes the list TRUE,FALSE.
  // A date rule without a comparison is written as greater than 0, which any date meets.
  for (const Case& c : cases) {
    auto x = rw.validation(c.v);
    if (*c.want == 0) {
      EXPECT_FALSE(x) << *x;
    } else {
      ASSERT_TRUE(x) << c.want;
      EXPECT_THAT(*x, ::testing::HasSubstr(c.want));
    }
  }
}

TEST(ExportXLSX, RulesOfASheet) {
  TempDir tmp;
  Snapshot s = handSnap({{"A1", num(1)}});
  // The first rule of each kind can't be written and the second can. The refused format still uses
  // up priority 1, so the other keeps its place in the sheet's list and is written with priority
  // 2, while its style is still the first, dxfId 0.
  s.CondFormats = {styleRule("B2", rl::OpContains, "=A1"), styleRule("A1:A3", rl::OpGT, "5")};
  // A second range on the rule: the ranges share one sqref, separated by a space, and the rule
  // isn't written twice.
  s.CondFormats[1].Ranges.push_back(*formula::ParseRange("C1"));
  s.Validations = {validationOf(rl::ValidList, {"a,b"}), validationOf(rl::ValidList, {"x", "y"})};
  std::string out = tmp.path("r.xlsx");
  ExportResult r = exportOk(out, s);
  EXPECT_THAT(r.Notes,
              ::testing::ElementsAre("1 conditional format with no Excel equivalent left out, e.g. B2",
                                     "1 data validation rule Excel can't hold left out, e.g. C1 (list items with "
                                     "commas or quotes, or over 255 characters, or a formula with no Excel "
                                     "equivalent)"));
  auto e = entries(out);
  EXPECT_THAT(e["xl/worksheets/sheet1.xml"],
              ::testing::HasSubstr(R"(<conditionalFormatting sqref="A1:A3 C1"><cfRule type="cellIs" dxfId="0" priority="2")"));
  // The count is of the rules written, not of the rules in the sheet.
  EXPECT_THAT(e["xl/worksheets/sheet1.xml"], ::testing::HasSubstr(R"(<dataValidations count="1">)"));
  EXPECT_THAT(e["xl/styles.xml"],
              ::testing::HasSubstr(R"(<dxfs count="1"><dxf><font><b/></font><fill><patternFill patternType="solid"><fgColor rgb="FFF4CCCC"/><bgColor rgb="FFF4CCCC"/></patternFill></fill></dxf></dxfs>)"));
  std::string got = openpyxl(out, R"(
ws = wb.worksheets[0]
for cf in ws.conditional_formatting:
    for rule in cf.rules:
        print(cf.sqref, rule.type, rule.operator, rule.formula, rule.priority, rule.dxf.font.b, rule.dxf.fill.fgColor.rgb)
for dv in ws.data_validations.dataValidation:
    print(dv.sqref, dv.type, dv.formula1)
)",
                             tmp);
  EXPECT_EQ(got,
            "A1:A3 C1 cellIs greaterThan ['5'] 2 True FFF4CCCC\n"
            "C1:C5 list \"x,y\"\n");
}

TEST(ExportXLSX, RulesComeBackThroughOurImport) {
  TempDir tmp;
  auto wb = sheet::NewBook();
  sheet::Sheet& s = *wb->Sheet(0);
  ASSERT_TRUE(s.Set(A("A1"), "1"));
  rl::CondFormat scale;
  scale.Ranges = {*formula::ParseRange("D1:D9")};
  scale.Scale = {{rl::PointMin, "", sheet::Color::Red}, {rl::PointPercentile, "50", sheet::Color::Yellow},
                 {rl::PointMax, "", sheet::Color::Green}};
  rl::CondFormat bar;
  bar.Ranges = {*formula::ParseRange("E1:E9")};
  bar.Bar = sheet::Color::Blue;
  bar.Scale = {{rl::PointMin, "", sheet::Color::None}, {rl::PointNum, "100", sheet::Color::None}};
  rl::CondFormat icons;
  icons.Ranges = {*formula::ParseRange("F1:F9")};
  icons.Icons = rl::IconsRating;
  icons.Reverse = true;
  icons.Scale = {{rl::PointPercent, "25", sheet::Color::None},
                 {rl::PointPercent, "50", sheet::Color::None},
                 {rl::PointPercent, "75", sheet::Color::None}};
  // Thirteen rules, ten of them with a style and then a scale, a bar and icons. The number is
  // repeated in the openpyxl check at the end, so a rule added here has to be added there too.
  std::vector<rl::CondFormat> formats = {
      styleRule("B2:B9", rl::OpGT, "5"),          styleRule("B2:B9", rl::OpBetween, "1", "10"),
      styleRule("A1:A9", rl::OpExactly, "abc"),   styleRule("A1:A9", rl::OpContains, "tea"),
      styleRule("A1:A9", rl::OpDateBefore, "2026-09-30"), styleRule("A1:A9", rl::OpDateIs, "this month"),
      styleRule("A1:A9", rl::OpDateIs, "tomorrow"), styleRule("A1:A9", rl::OpBottomPercent, "10"),
      styleRule("A2:A50", rl::OpFormula, "=$C2>100"), styleRule("A1:A9", rl::OpNotEmpty, ""),
      scale, bar, icons};
  // Gives one rule a look of its own, so that at least two styles are in the file and a wrong
  // index would show.
  formats[1].Style = {sheet::Color::Blue, sheet::Color::None, false, true, true, true};
  ASSERT_EQ(rl::LoadCondFormats(s, formats), 0);
  // The values are spelled the way the import gives them back, or the comparison below would fail
  // on form alone: the source as D1:D9 without an equals sign or dollars, and the help text
  // without outer blanks, as the writer trims those.
  std::vector<rl::Validation> valids = {validationOf(rl::ValidList, {"a", "b"}), rangeList("D1:D9"),
                                        numberBetween("Pick 1 to 10"), validationOf(rl::ValidDate),
                                        validationOf(rl::ValidCheckbox), shortText()};
  ASSERT_EQ(rl::LoadValidations(s, valids), 0);
  std::string out = tmp.path("rules.xlsx");
  ExportResult er = exportOk(out, *SnapBook(s));
  EXPECT_THAT(er.Notes, ::testing::IsEmpty());
  fileio::Result r = importOk(out);
  EXPECT_THAT(r.Notes, ::testing::IsEmpty());
  // Whole lists are compared, so the order of the rules has to survive as well as their content.
  EXPECT_EQ(rl::CondFormats(*r.Sheet), rl::CondFormats(s));
  EXPECT_EQ(rl::Validations(*r.Sheet), rl::Validations(s));

  std::string got = openpyxl(out, R"(
ws = wb.worksheets[0]
print(sum(len(cf.rules) for cf in ws.conditional_formatting), len(ws.data_validations.dataValidation))
)",
                             tmp);
  EXPECT_EQ(got, "13 6\n");
}

TEST(ImportXLSX, ConditionalFormatsAndValidations) {
  // The stylesheet holds exactly one differential style, bold unless the caller gives another. A
  // rule that points at any index but 0 therefore has no look.
  auto book = [](const std::string& rules, const std::string& dxfs = "") {
    testing::BookSpec b;
    b.styles = testing::styleSheet("<dxfs count=\"1\">" +
                                   (dxfs.empty() ? std::string("<dxf><font><b/></font></dxf>") : dxfs) + "</dxfs>");
    b.sheets.push_back({"Sheet1", testing::worksheet("<sheetData/>" + rules)});
    return testing::bookBytes(b);
  };
  auto cf = [](const std::string& rule) {
    return "<conditionalFormatting sqref=\"B2:B9\">" + rule + "</conditionalFormatting>";
  };
  struct Case {
    std::string xml;
    rl::RuleOp op;
    std::string arg;  // or, with op none, the note
  } cases[] = {
      {cf(R"(<cfRule type="cellIs" dxfId="0" operator="equal"><formula>"a""bc"</formula></cfRule>)"), rl::OpExactly, "a\"bc"},
      {cf(R"(<cfRule type="cellIs" dxfId="0" operator="notEqual"><formula>"abc"</formula></cfRule>)"), rl::OpNE, "abc"},
      {cf(R"(<cfRule type="cellIs" dxfId="0" operator="lessThan"><formula>A1*2</formula></cfRule>)"), rl::OpLT, "=A1*2"},
      {cf(R"(<cfRule type="expression" dxfId="0"><formula>INT(B2) &lt; DATE(2026,9,30)</formula></cfRule>)"), rl::OpDateBefore, "2026-09-30"},
      {cf(R"(<cfRule type="expression" dxfId="0"><formula>INT($B$2)=TODAY()+1</formula></cfRule>)"), rl::OpDateIs, "tomorrow"},
      {cf(R"(<cfRule type="expression" dxfId="0"><formula>INT(B2)&lt;TODAY()-6</formula></cfRule>)"), rl::OpFormula, "=INT(B2)<TODAY()-6"},
      {cf(R"(<cfRule type="timePeriod" dxfId="0" timePeriod="last7Days"/>)"), rl::OpDateIs, "past week"},
      {cf(R"(<cfRule type="top10" dxfId="0" bottom="1" percent="1"/>)"), rl::OpBottomPercent, "10"},
      {cf(R"(<cfRule type="cellIs" dxfId="0" operator="between"><formula>1</formula></cfRule>)"), rl::OpNone,
       "1 conditional format left out: comparisons qel can't read (1)"},
      {cf(R"(<cfRule type="aboveAverage" dxfId="0" stdDev="1"/>)"), rl::OpNone,
       "1 conditional format left out: above or below average by deviations, or equal to it (1)"},
      {cf(R"(<cfRule type="timePeriod" dxfId="0" timePeriod="lastQuarter"/>)"), rl::OpNone,
       "1 conditional format left out: dates in periods qel doesn't know (1)"},
      {cf(R"(<cfRule type="containsErrors" dxfId="0"/><cfRule type="containsErrors" dxfId="0"/><cfRule type="foo" dxfId="0"/>)"),
       rl::OpNone, "3 conditional formats left out: errors (2), foo rules (1)"},
      {cf(R"(<cfRule type="iconSet"><iconSet iconSet="3Stars"><cfvo type="percent" val="0"/><cfvo type="percent" val="33"/><cfvo type="percent" val="67"/></iconSet></cfRule>)"),
       rl::OpNone, "1 conditional format left out: icon sets qel has no icons for (1)"},
      {cf(R"(<cfRule type="dataBar"><dataBar><cfvo type="formula" val="A1"/><cfvo type="max"/><color rgb="FF0000FF"/></dataBar></cfRule>)"),
       rl::OpNone, "1 conditional format left out: data bars set by formulas (1)"},
      {cf(R"(<cfRule type="cellIs" dxfId="7" operator="equal"><formula>1</formula></cfRule>)"), rl::OpNone,
       "1 conditional format left out: without a text color, fill or text style qel draws (1)"},
      {R"(<dataValidations><dataValidation type="time" sqref="A1"/><dataValidation type="list" sqref="A1"><formula1>Choices</formula1></dataValidation><dataValidation sqref="A2"/></dataValidations>)",
       rl::OpNone, "2 data validation rules left out: lists from named ranges or formulas (1), time rules (1)"},
  };
  // Some formulas are recognized as rules of their own: INT(B2) < DATE(2026,9,30) is a date
  // before, and $B$2 counts as B2. INT(B2)<TODAY()-6 fits no known period and stays a formula. A
  // top10 without a rank means 10. Rules that can't be read are counted by reason in one note, and
  // a validation without a type restricts nothing and isn't counted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    auto r = importXLSXBytes(Ctx::Background(), book(c.xml), {});
    ASSERT_TRUE(r) << r.error().Message();
    auto got = rl::CondFormats(*r->Sheet);
    // These cases look at the notes alone, which is how the case with validations fits in among
    // the formats.
    if (c.op == rl::OpNone) {
      EXPECT_THAT(r->Notes, ::testing::ElementsAre(c.arg));
      continue;
    }
    EXPECT_THAT(r->Notes, ::testing::IsEmpty());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Op, c.op);
    EXPECT_EQ(got[0].Args[0], c.arg);
    EXPECT_TRUE(got[0].Style.Bold);
  }

  // Priorities order the rules; a fill from only a foreground colour; scale colours read back as themselves.
  auto r = importXLSXBytes(
      Ctx::Background(),
      book("<conditionalFormatting sqref=\"A1\"><cfRule type=\"cellIs\" dxfId=\"0\" priority=\"2\" "
           "operator=\"greaterThan\"><formula>2</formula></cfRule><cfRule type=\"cellIs\" dxfId=\"0\" "
           "priority=\"1\" operator=\"greaterThan\"><formula>1</formula></cfRule></conditionalFormatting>",
           "<dxf><font><b/><u val=\"none\"/></font><fill><patternFill><fgColor rgb=\"FF0000FF\"/></patternFill>"
           "</fill></dxf>"),
      {});
  ASSERT_TRUE(r);
  auto got = rl::CondFormats(*r->Sheet);
  ASSERT_EQ(got.size(), 2u);
  // The rule with priority 2 stands first in the file, so finding 1 here shows that the priorities
  // were sorted and the file's order wasn't just kept.
  EXPECT_EQ(got[0].Args[0], "1");
  EXPECT_EQ(got[1].Args[0], "2");
  // An underline element with the value none turns underlining off, so its mere presence mustn't
  // set the flag. The fill names no pattern type and only a foreground colour, and still counts as
  // blue.
  EXPECT_EQ(got[0].Style, (rl::RuleStyle{sheet::Color::None, sheet::Color::Blue, true, false, false, false}));
}

TEST(ImportXLSX, ValidationForms) {
  struct Case {
    const char* xml;
    rl::ValidKind kind;
    std::vector<std::string> items;
    std::string source, arg0;
    rl::RuleOp op;
    bool reject;
  } cases[] = {
      {R"(<dataValidation type="list" sqref="A1"><formula1>"a, b, ,c"</formula1></dataValidation>)", rl::ValidList,
       {"a", "b", "c"}, "", "", rl::OpNone, false},
      {R"(<dataValidation type="list" sqref="A1"><formula1>"TRUE,FALSE"</formula1></dataValidation>)",
       rl::ValidCheckbox, {}, "", "", rl::OpNone, false},
      {R"(<dataValidation type="list" sqref="A1"><formula1>"false,true"</formula1></dataValidation>)", rl::ValidList,
       {"false", "true"}, "", "", rl::OpNone, false},
      {R"(<dataValidation type="list" sqref="A1"><formula1>$D$1:$D$9</formula1></dataValidation>)", rl::ValidRange,
       {}, "D1:D9", "", rl::OpNone, false},
      {R"(<x14:dataValidation type="list"><x14:formula1><xm:f>Lists!$A$1:$A$5</xm:f></x14:formula1><xm:sqref>A1</xm:sqref></x14:dataValidation>)",
       rl::ValidRange, {}, "Lists!A1:A5", "", rl::OpNone, false},
      {R"(<dataValidation type="whole" showErrorMessage="1" sqref="A1"><formula1>1</formula1><formula2>10</formula2></dataValidation>)",
       rl::ValidNumber, {}, "", "1", rl::OpBetween, true},
      {R"(<dataValidation type="date" operator="lessThan" showErrorMessage="1" errorStyle="warning" sqref="A1"><formula1>366</formula1></dataValidation>)",
       rl::ValidDate, {}, "", "1900-12-31", rl::OpLT, false},
      {R"(<dataValidation type="date" operator="lessThan" sqref="A1"><formula1>60</formula1></dataValidation>)",
       rl::ValidDate, {}, "", "1900-02-28", rl::OpLT, false},
      {R"(<dataValidation type="date" operator="greaterThan" sqref="A1"><formula1>0</formula1></dataValidation>)",
       rl::ValidDate, {}, "", "", rl::OpNone, false},
  };
  // List items are trimmed and empty ones dropped, so "a, b, ,c" gives three. Exactly TRUE,FALSE
  // is a checkbox, while "false,true" stays a list. A missing operator means between. Serial 366
  // is 1900-12-31, and 60, a day that never was, falls to 1900-02-28. A date greater than 0 is
  // taken as any date, the reverse of what the writer does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    testing::BookSpec b;
    b.sheets.push_back({"Sheet1", testing::worksheet(std::string("<sheetData/><dataValidations>") + c.xml +
                                                     "</dataValidations>")});
    auto r = importXLSXBytes(Ctx::Background(), testing::bookBytes(b), {});
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_THAT(r->Notes, ::testing::IsEmpty());
    auto got = rl::Validations(*r->Sheet);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Kind, c.kind);
    EXPECT_EQ(got[0].Items, c.items);
    EXPECT_EQ(got[0].Source, c.source);
    EXPECT_EQ(got[0].Args[0], c.arg0);
    EXPECT_EQ(got[0].Op, c.op);
    // Input is rejected only with showErrorMessage on and a style other than warning; a missing
    // style means stop. With the message off the rule is a hint, as most of the cases are.
    EXPECT_EQ(got[0].Reject, c.reject);
  }
}

TEST(ExportXLSX, FiltersComeBack) {
  TempDir tmp;
  auto wb = sheet::NewBook();
  sheet::Sheet& s = *wb->Sheet(0);
  for (auto [a, in] : std::initializer_list<std::pair<const char*, const char*>>{
           {"A1", "Item"}, {"B1", "Qty"}, {"A2", "Tea"}, {"B2", "3"}, {"A3", "Cake"}, {"B3", "12"}, {"A4", "Jam"},
           {"B4", "7"}})
    ASSERT_TRUE(s.Set(A(a), in));
  // The values given for column 0 are the hidden ones, but the file lists those still shown, so
  // leaving out Cake is written as Jam and Tea. Together with more than 5 in the second column,
  // Tea falls out with 3 and Cake by name, and only Jam with 7 stays. That gives the hidden flags
  // False, True, True, False.
  s.CreateFilter(*formula::ParseRange("A1:B4"));
  s.FilterColumn(0, {"Cake"}, sheet::CondNone, "");
  s.FilterColumn(1, {}, sheet::CondGT, "5");
  wb->RecalcAll();
  std::string out = tmp.path("f.xlsx");
  exportOk(out, *SnapBook(s));
  auto e = entries(out);
  EXPECT_THAT(e["xl/worksheets/sheet1.xml"], ::testing::HasSubstr(R"(<sheetPr filterMode="1"/>)"));
  EXPECT_THAT(e["xl/worksheets/sheet1.xml"],
              ::testing::HasSubstr(R"(<autoFilter ref="A1:B4"><filterColumn colId="0"><filters><filter val="Jam"/><filter val="Tea"/></filters></filterColumn><filterColumn colId="1"><customFilters><customFilter operator="greaterThan" val="5"/></customFilters></filterColumn></autoFilter>)"));
  // Excel keeps a sheet's filter range in this hidden name as well, local to the sheet. The import
  // must take it as part of the filter and raise no note about it.
  EXPECT_THAT(e["xl/workbook.xml"],
              ::testing::HasSubstr(R"(<definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">Sheet1!$A$1:$B$4</definedName>)"));
  fileio::Result r = importOk(out);
  EXPECT_THAT(r.Notes, ::testing::IsEmpty());
  EXPECT_EQ(r.Sheet->Filter(), s.Filter());
  for (std::int64_t row = 0; row < 4; ++row) EXPECT_EQ(r.Sheet->RowHidden(row), s.RowHidden(row)) << row;
  std::string got = openpyxl(out, R"(
ws = wb.worksheets[0]
print(ws.auto_filter.ref, [ws.row_dimensions[i].hidden for i in range(1, 5)])
)",
                             tmp);
  EXPECT_EQ(got, "A1:B4 [False, True, True, False]\n");

  // A filter over exactly a table's range travels inside that table.
  sheet::tables::Attach();
  // Same range as the filter. XLSX puts a table's filter in the table part, so the sheet's
  // autoFilter and the hidden name both have to disappear, or the range would be filtered twice.
  ASSERT_TRUE(sheet::tables::LoadTable(s, "Stock", A("A1"), A("B4"), {"Item", "Qty"}, true, true));
  exportOk(out, *SnapBook(s));
  e = entries(out);
  EXPECT_THAT(e["xl/worksheets/sheet1.xml"], ::testing::Not(::testing::HasSubstr("<autoFilter")));
  EXPECT_THAT(e["xl/workbook.xml"], ::testing::Not(::testing::HasSubstr("_FilterDatabase")));
  EXPECT_THAT(e["xl/tables/table1.xml"], ::testing::HasSubstr(R"(totalsRowShown="0"><autoFilter ref="A1:B4">)"));
  fileio::Result t = importOk(out);
  EXPECT_EQ(t.Sheet->Filter(), s.Filter());
}

TEST(ExportXLSX, LineFormatsAndRows) {
  TempDir tmp;
  auto wb = sheet::NewBook();
  sheet::Sheet& s = *wb->Sheet(0);
  ASSERT_TRUE(s.Set(A("B3"), "x"));
  // The whole sheet is italic and row 20 bold on top of it, so the file needs just a column style
  // over all 16384 columns and a row style that combines the two. Writing a cell for each styled
  // address would be hopeless at this size.
  s.SetStyle({0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}, [](sheet::Style& st) { st.Italic = true; });
  s.SetStyle({0, 19}, {formula::MaxCols - 1, 19}, [](sheet::Style& st) { st.Bold = true; });
  s.SetRowHeight(0, 0, 2);
  wb->RecalcAll();
  std::string out = tmp.path("l.xlsx");
  exportOk(out, *SnapBook(s));
  std::string sheet = entries(out)["xl/worksheets/sheet1.xml"];
  EXPECT_THAT(sheet, ::testing::HasSubstr(R"(<cols><col min="1" max="16384" style="1"/></cols>)"));
  // Rows with attributes come out in order around the rows with cells.
  EXPECT_THAT(sheet, ::testing::ContainsRegex(R"(<row r="1" ht="30" customHeight="1"></row>)"
                                              R"(<row r="3"[^>]*><c r="B3" s="1" t="inlineStr">.*</row>)"
                                              R"(<row r="20" s="2" customFormat="1"></row></sheetData>)"));
  fileio::Result r = importOk(out);
  // The last cell of the sheet isn't in the file, so its style can come only from the column, and
  // that of C20 only from its row.
  EXPECT_EQ(r.Sheet->CellStyle(A("XFD1048576")).Italic, true);
  EXPECT_EQ(r.Sheet->CellStyle(A("C20")).Bold, true);
  EXPECT_EQ(r.Sheet->RowHeight(0), 2);
}

// An array formula from another program computes its whole range (a range in arithmetic, a function of single
// values over a range), and goes back out as an array formula over the same range.
TEST(ExportXLSX, ImportedArrayFormulasComputeTheirRangeAndGoBackAsArrays) {
  TempDir tmp;
  // The numbers can be followed by hand: B7:B9 holds 3, 1, 2, so times 10 it is 30, 10, 20, the
  // sum of the squares is 9 + 1 + 4 = 14, and the distances from 2 are 1, 1, 0. E9 and E10 aren't
  // in the file, so their values must come from computing the formula.
  testing::BookSpec b;
  b.sheets.push_back({"Sheet1", testing::worksheet(
                                    "<sheetData>"
                                    R"(<row r="7"><c r="B7"><v>3</v></c></row>)"
                                    R"(<row r="8"><c r="B8"><v>1</v></c><c r="C8"><f t="array" ref="C8:C10">B7:B9*10</f>)"
                                    R"(<v>30</v></c><c r="D8"><f t="array" ref="D8">SUM(B7:B9*B7:B9)</f><v>14</v></c>)"
                                    R"(<c r="E8"><f t="array" ref="E8:E10">ABS(B7:B9-2)</f><v>1</v></c></row>)"
                                    R"(<row r="9"><c r="B9"><v>2</v></c><c r="C9"><v>10</v></c></row>)"
                                    R"(<row r="10"><c r="C10"><v>20</v></c></row>)"
                                    "</sheetData>")});
  // The stream below is a temporary that closes at the end of its statement, so the bytes are on
  // disk before the import opens the path.
  std::string in = tmp.path("in.xlsx");
  { std::ofstream(in, std::ios::binary) << testing::bookBytes(b); }
  auto check = [](const sheet::Sheet& s, std::string_view when) {
    struct Case {
      std::string_view cell;
      double want;
    } cases[] = {{"C8", 30}, {"C9", 10}, {"C10", 20}, {"D8", 14}, {"E8", 1}, {"E9", 1}, {"E10", 0}};
    for (const Case& c : cases) EXPECT_EQ(s.Value(A(c.cell)).Num, c.want) << when << " " << c.cell;
  };
  fileio::Result first = importOk(in);
  // As the result has the size of the range entered over, the formula is wrapped in ARRAYFORMULA.
  // The export takes the wrapper off again and writes the plain formula with its range.
  EXPECT_EQ(first.Sheet->Cell(A("C8"))->Input, "=ARRAYFORMULA(B7:B9*10)");
  check(*first.Sheet, "imported");
  std::string out = tmp.path("out.xlsx");
  exportOk(out, *SnapBook(*first.Sheet));
  std::string part = entries(out)["xl/worksheets/sheet1.xml"];
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<f t="array" ref="C8:C10">B7:B9*10</f>)"));
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<f t="array" ref="D8">SUM(B7:B9*B7:B9)</f>)"));
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<f t="array" ref="E8:E10">ABS(B7:B9-2)</f>)"));
  fileio::Result again = importOk(out);
  EXPECT_EQ(again.Sheet->Cell(A("C8"))->Input, "=ARRAYFORMULA(B7:B9*10)");
  check(*again.Sheet, "exported and imported again");
}

// An array formula entered over a range fills exactly that range: a longer result is cut, a shorter one padded as
// it reads against the range (a single column repeats, the rest is #N/A), and it goes back out over the same
// range. A dynamic array's range is only where it last spilled, so it spills as its result says.
TEST(ExportXLSX, ArrayFormulasFillTheRangeEnteredOver) {
  TempDir tmp;
  // A1:A3*2 is 2, 4, 6 in all three formulas. K1:K2 takes the first two, and the 7 in K3 must
  // survive. M1:N4 repeats the column in N and pads row 4 with #N/A. P1 is marked as dynamic by
  // cm="1", so its stored range P1:P2 doesn't bind it and it spills on to P3.
  testing::BookSpec b;
  b.sheets.push_back({"Sheet1", testing::worksheet(
                                    "<sheetData>"
                                    R"(<row r="1"><c r="A1"><v>1</v></c><c r="K1"><f t="array" ref="K1:K2">A1:A3*2</f><v>2</v></c>)"
                                    R"(<c r="M1"><f t="array" ref="M1:N4">A1:A3*2</f><v>2</v></c>)"
                                    R"(<c r="P1" cm="1"><f t="array" ref="P1:P2">A1:A3*2</f><v>2</v></c></row>)"
                                    R"(<row r="2"><c r="A2"><v>2</v></c><c r="K2"><v>4</v></c></row>)"
                                    R"(<row r="3"><c r="A3"><v>3</v></c><c r="K3"><v>7</v></c></row>)"
                                    "</sheetData>")});
  std::string in = tmp.path("in.xlsx");
  { std::ofstream(in, std::ios::binary) << testing::bookBytes(b); }
  auto check = [](const sheet::Sheet& s, std::string_view when) {
    struct Case {
      std::string_view cell, want;
    } cases[] = {{"K1", "2"}, {"K2", "4"}, {"K3", "7"}, {"M1", "2"}, {"M3", "6"}, {"M4", "#N/A"},
                 {"N1", "2"}, {"N3", "6"}, {"N4", "#N/A"}, {"M5", ""}, {"O1", ""}, {"P3", "6"}};
    for (const Case& c : cases) EXPECT_EQ(s.Value(A(c.cell)).String(), c.want) << when << " " << c.cell;
    // The area is fixed by the range entered over and not by the size of the result. M5 and O1
    // above show that nothing leaks past it.
    EXPECT_EQ(s.SpillArea(A("K1")), R("K1:K2")) << when;
    EXPECT_EQ(s.SpillArea(A("M1")), R("M1:N4")) << when;
    // Each keeps its formula as written, which is what the cell shows and what an edit starts from.
    for (std::string_view cell : {"K1", "M1"}) EXPECT_EQ(s.Cell(A(cell))->Input, "=A1:A3*2") << when << " " << cell;
  };
  fileio::Result first = importOk(in);
  check(*first.Sheet, "imported");
  // Counts K1 and M1. The dynamic array in P1 changed its size as well but is free to do so.
  EXPECT_THAT(first.Notes,
              ::testing::ElementsAre("2 array formulas with a result of another size than the range entered over, "
                                     "cut or padded to fill it, e.g. K1:K2"));
  std::string out = tmp.path("out.xlsx");
  exportOk(out, *SnapBook(*first.Sheet));
  std::string part = entries(out)["xl/worksheets/sheet1.xml"];
  // They go back as they came, the formula as written over its range, which every reader fits to it.
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<c r="K1"><f t="array" ref="K1:K2">A1:A3*2</f>)"));
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<c r="M1"><f t="array" ref="M1:N4">A1:A3*2</f>)"));
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<f t="array" ref="P1:P3">A1:A3*2</f>)"));
  fileio::Result again = importOk(out);
  check(*again.Sheet, "exported and imported again");
}

// An array formula whose range is blocked, by a value or by another array in the way, goes out over the cells it
// fills, its anchor alone: over its whole range a reader would write over the cells in the way.
TEST(ExportXLSX, BlockedArrayFormulasGoOutOverTheirAnchor) {
  TempDir tmp;
  auto wb = sheet::NewBook();
  sheet::Sheet& s = *wb->Sheet(0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.Set(formula::Addr{0, i}, std::to_string(i + 1)));
  ASSERT_TRUE(s.Set(A("K2"), "9"));
  // The last two arguments are rows and then columns. This one wants K1:K2 and meets the 9 in K2.
  // M2 fills M2:M4, so M1, wanting M1:M3, runs into it. P1 has a free range of two by two and is
  // the case that must go out whole, as P1:Q2.
  ASSERT_TRUE(s.SetArray(A("K1"), "=A1:A3*2", 2, 1));
  ASSERT_TRUE(s.SetArray(A("M2"), "=A1:A3*2", 3, 1));
  ASSERT_TRUE(s.SetArray(A("M1"), "=A1:A3*2", 3, 1));
  ASSERT_TRUE(s.SetArray(A("P1"), "=A1:A3*2", 2, 2));
  wb->RecalcAll();
  std::string out = tmp.path("b.xlsx");
  exportOk(out, *SnapBook(s));
  std::string part = entries(out)["xl/worksheets/sheet1.xml"];
  // A blocked formula shows #REF!, and its ref is cut to the anchor so that K2 keeps its 9 in any
  // reader.
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<c r="K1" t="e"><f t="array" ref="K1">A1:A3*2</f><v>#REF!</v>)"));
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<c r="K2"><v>9</v></c>)"));
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<c r="M1" t="e"><f t="array" ref="M1">A1:A3*2</f><v>#REF!</v>)"));
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<c r="M2"><f t="array" ref="M2:M4">A1:A3*2</f>)"));
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<c r="P1"><f t="array" ref="P1:Q2">A1:A3*2</f>)"));
}

// An array formula entered in one cell shows its result's first entry there alone, leaving the cells below it as
// they are, and goes back over that one cell.
TEST(ExportXLSX, OneCellArrayFormulasKeepToTheirCell) {
  TempDir tmp;
  // A1:A3 holds 3, 1, 2, so the doubled result starts with 6, and K1 shows just that. K2 has a
  // value that must stay, and K3 is empty and must stay so. L1 reduces the array to one number, (3
  // + 1 + 2) * 2 = 12, and so fits its cell without a cut.
  testing::BookSpec b;
  b.sheets.push_back({"Sheet1", testing::worksheet(
                                    "<sheetData>"
                                    R"(<row r="1"><c r="A1"><v>3</v></c><c r="K1"><f t="array" ref="K1">A1:A3*2</f><v>6</v></c>)"
                                    R"(<c r="L1"><f t="array" ref="L1">SUM(A1:A3*2)</f><v>12</v></c></row>)"
                                    R"(<row r="2"><c r="A2"><v>1</v></c><c r="K2"><v>9</v></c></row>)"
                                    R"(<row r="3"><c r="A3"><v>2</v></c></row>)"
                                    "</sheetData>")});
  std::string in = tmp.path("in.xlsx");
  { std::ofstream(in, std::ios::binary) << testing::bookBytes(b); }
  auto check = [](const sheet::Sheet& s, std::string_view when) {
    EXPECT_EQ(s.Value(A("K1")).String(), "6") << when;
    EXPECT_EQ(s.Value(A("K2")).String(), "9") << when;
    EXPECT_EQ(s.Value(A("K3")).String(), "") << when;
    EXPECT_EQ(s.Value(A("L1")).String(), "12") << when;
    EXPECT_EQ(s.Cell(A("K1"))->Input, "=A1:A3*2") << when;
  };
  fileio::Result first = importOk(in);
  check(*first.Sheet, "imported");
  std::string out = tmp.path("out.xlsx");
  exportOk(out, *SnapBook(*first.Sheet));
  std::string part = entries(out)["xl/worksheets/sheet1.xml"];
  EXPECT_THAT(part, ::testing::HasSubstr(R"(<f t="array" ref="K1">A1:A3*2</f>)"));
  // The formula must go out as entered, neither wrapped in a function that picks the first row nor
  // marked with cm as a dynamic array, which would let it spill over K2.
  EXPECT_THAT(part, ::testing::Not(::testing::HasSubstr("CHOOSEROWS")));
  EXPECT_THAT(part, ::testing::Not(::testing::HasSubstr(R"(<c r="K1" cm="1")")));
  fileio::Result again = importOk(out);
  check(*again.Sheet, "exported and imported again");
}

TEST(ExportXLSX, SpillsAreDynamicArrays) {
  TempDir tmp;
  auto wb = sheet::NewBook();
  sheet::Sheet& s = *wb->Sheet(0);
  // SEQUENCE(3) fills A1:A3, and just the anchor is given a formula. The cm attribute points into
  // the metadata part, which tells Excel that this is a dynamic array and not one entered over a
  // fixed range. So the part has to be written, given a content type and linked from the workbook,
  // or the mark leads nowhere.
  ASSERT_TRUE(s.Set(A("A1"), "=SEQUENCE(3)"));
  ASSERT_TRUE(s.Set(A("B1"), "=TRANSPOSE(5)"));
  wb->RecalcAll();
  std::string out = tmp.path("d.xlsx");
  exportOk(out, *SnapBook(s));
  auto e = entries(out);
  EXPECT_THAT(e["xl/worksheets/sheet1.xml"],
              ::testing::HasSubstr(R"(<c r="A1" cm="1"><f t="array" ref="A1:A3">_xlfn.SEQUENCE(3)</f><v>1</v></c>)"));
  // A formula that may spill is an array formula even when its result is one cell.
  EXPECT_THAT(e["xl/worksheets/sheet1.xml"], ::testing::HasSubstr(R"(<c r="B1" cm="1"><f t="array" ref="B1">)"));
  EXPECT_THAT(e["xl/metadata.xml"], ::testing::HasSubstr(R"(<xda:dynamicArrayProperties fDynamic="1" fCollapsed="0"/>)"));
  EXPECT_THAT(e["[Content_Types].xml"], ::testing::HasSubstr("sheetMetadata+xml"));
  // With a single sheet, the sheet and the styles account for two relationships of the workbook,
  // and the metadata part is the third.
  EXPECT_THAT(e["xl/_rels/workbook.xml.rels"], ::testing::HasSubstr(R"(Id="rId3")"));
  fileio::Result r = importOk(out);
  // Both the _xlfn. prefix and the array form are gone after the import, and A3 has its value from
  // the spill.
  EXPECT_EQ(r.Sheet->Cell(A("A1"))->Input, "=SEQUENCE(3)");
  EXPECT_EQ(r.Sheet->Value(A("A3")).Num, 3);
}

}  // namespace
}  // namespace qel::fileio
