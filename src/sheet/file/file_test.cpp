#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/file.h"
#include "base/numtext.h"
#include "qjson/scanner.h"
#include "sheet/edit/clip.h"
#include "sheet/file/file.h"
#include "sheet/file/file_internal.h"
#include "sheet/formulaops.h"

namespace qel::sheet {
namespace {

namespace fs = std::filesystem;

Addr A(std::string_view s) { return *ParseAddr(s); }

std::string text(const Workbook& wb) {
  std::string out;
  auto st = Write(wb, out);
  EXPECT_TRUE(st) << st.error().Message();
  return out;
}

Result<std::shared_ptr<Workbook>> readText(std::string_view t) {
  qjson::Reader r(t);
  return readBook(r);
}

std::shared_ptr<Workbook> mustRead(std::string_view t) {
  auto wb = readText(t);
  EXPECT_TRUE(wb) << wb.error().Message() << "\n" << t;
  return wb ? *wb : NewBook();
}

std::string readErr(std::string_view t) {
  auto wb = readText(t);
  return wb ? std::string("no error") : wb.error().Message();
}

// Everything the file carries of a workbook, in a fixed order, so that two workbooks compare as text.
std::string describe(const Workbook& wb) {
  std::ostringstream o;
  o << "active " << wb.Active() << " decimal " << wb.settings().decimal << " locale "
    << (wb.settings().locale ? wb.settings().locale->Tag : "-") << "\n";
  for (const Name& n : wb.Names()) o << "name " << n.Name << " " << n.Ref() << "\n";
  for (const auto& [k, v] : wb.kept().members) o << "kept " << k << " " << v << "\n";
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    const Sheet& s = *wb.Sheet(i);
    o << "sheet " << s.Name() << " hidden " << s.Hidden() << "\n";
    std::vector<std::pair<std::int64_t, std::int64_t>> w(s.Widths().begin(), s.Widths().end());
    std::sort(w.begin(), w.end());
    for (auto [c, n] : w) o << " width " << c << " " << n << "\n";
    if (s.heights()) {
      std::vector<std::pair<std::int64_t, std::int64_t>> h(s.heights()->begin(), s.heights()->end());
      std::sort(h.begin(), h.end());
      for (auto [r, n] : h) o << " height " << r << " " << n << "\n";
    }
    auto look = [&](const value::Format& f, const Style& st) {
      o << " f" << int(f.Kind) << "/" << f.Decimals << "/" << f.Pattern << " s" << st.Bold << st.Italic
        << st.Underline << st.Strikethrough << int(st.Align) << int(st.Wrap) << int(st.VAlign) << st.own << "/"
        << st.Borders.W;
    };
    const LineFormats& lines = s.lines();
    o << " sheetline";
    look(lines.sheet.Format, lines.sheet.Style);
    o << "\n";
    for (bool row : {false, true}) {
      const auto& m = row ? lines.rows : lines.cols;
      if (!m) continue;
      std::vector<std::int64_t> keys;
      for (const auto& kv : *m) keys.push_back(kv.first);
      std::sort(keys.begin(), keys.end());
      for (std::int64_t k : keys) {
        o << (row ? " rowline " : " colline ") << k;
        look(m->at(k).Format, m->at(k).Style);
        o << "\n";
      }
    }
    for (const auto& [k, v] : s.kept().members) o << " kept " << k << " " << v << "\n";
    s.cells().keysIn({0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}, [&](Addr a) {
      Cell scratch;
      const Cell* c = s.cellAt(a, scratch);
      o << " " << a.String() << " [" << c->Input << "] v" << int(c->Value.Kind) << ":"
        << numtext::Shortest(c->Value.Num) << ":" << c->Value.Str << " t" << c->typedText << " n[" << c->Note << "]";
      look(c->Format, c->Style);
      o << "\n";
      return true;
    });
  }
  return o.str();
}

// --- Round trip of the corpus ------------------------------------------------------------------------------------
// Each file is in the writer's form: reading it and writing it again gives its bytes, and the workbook read back
// from those bytes equals the first.

class Corpus : public testing::TestWithParam<std::string> {};

TEST_P(Corpus, RoundTrip) {
  auto file = ReadFile(std::string(QEL_TESTDATA "/files/") + GetParam());
  ASSERT_TRUE(file) << file.error().Message();
  auto first = mustRead(*file);
  std::string once = text(*first);
  EXPECT_EQ(once, *file);
  auto second = mustRead(once);
  EXPECT_EQ(describe(*second), describe(*first));
  EXPECT_EQ(text(*second), once);
}

std::vector<std::string> corpusFiles() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(QEL_TESTDATA "/files"))
    if (e.path().extension() == ".qel") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, testing::ValuesIn(corpusFiles()), [](const auto& info) {
  std::string n = info.param.substr(0, info.param.size() - 4);
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
});

// Every cut of a file and every single changed byte either fails with a message or reads a workbook that writes
// and reads back to itself.
TEST_P(Corpus, DamagedCopies) {
  auto file = ReadFile(std::string(QEL_TESTDATA "/files/") + GetParam());
  ASSERT_TRUE(file);
  auto check = [](const std::string& t) {
    auto wb = readText(t);
    if (!wb) {
      EXPECT_FALSE(wb.error().Message().empty());
      return;
    }
    std::string once = text(**wb);
    auto back = readText(once);
    ASSERT_TRUE(back) << back.error().Message() << "\n" << once;
    EXPECT_EQ(text(**back), once);
  };
  for (std::size_t n = 0; n < file->size(); ++n) check(file->substr(0, n));
  for (std::size_t i = 0; i < file->size(); i += 3) {
    for (char c : {'"', '{', '}', ',', '\\', '\xff', '0'}) {
      std::string t = *file;
      t[i] = c;
      check(t);
    }
  }
}

TEST(FileCorpus, ValuesReadBack) {
  auto file = ReadFile(QEL_TESTDATA "/files/values.qel");
  ASSERT_TRUE(file);
  auto wb = mustRead(*file);
  const Sheet& s = *wb->Sheet(0);
  EXPECT_EQ(s.Name(), "Data");
  EXPECT_EQ(s.Value(A("A3")).Num, 2.0);
  EXPECT_EQ(s.Value(A("B3")).Num, -2.0);
  EXPECT_EQ(s.Value(A("C3")).Str, "xa <b> & c");
  EXPECT_EQ(s.Value(A("E2")).Str, "007");
  EXPECT_EQ(s.Value(A("D1")).Num, 1e5);
  EXPECT_EQ(s.Value(A("A1048576")).Str, "last");
  EXPECT_FALSE(wb->CanUndo());
}

TEST(FileCorpus, KeptPartsGoWithACopy) {
  auto file = ReadFile(QEL_TESTDATA "/files/kept.qel");
  ASSERT_TRUE(file);
  auto wb = mustRead(*file);
  // The view members reach the model; the tables stay kept whole.
  EXPECT_EQ(wb->Sheet(0)->Frozen().first, 1);
  EXPECT_TRUE(wb->Sheet(0)->FilterRange());
  EXPECT_EQ(wb->Sheet(0)->kept().find("freeze"), nullptr);
  EXPECT_NE(wb->Sheet(0)->kept().find("tables"), nullptr);
  auto copy = wb->DuplicateSheet(wb->Sheet(0));
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_NE((*copy)->kept().find("charts"), nullptr);
  EXPECT_EQ((*copy)->Merges().size(), 1u);
  EXPECT_EQ((*copy)->kept().find("tables"), nullptr);
  EXPECT_EQ((*copy)->kept().find("regions"), nullptr);
  std::string once = text(*wb);
  EXPECT_EQ(text(*mustRead(once)), once);
}

// --- Writer ------------------------------------------------------------------------------------------------------

TEST(FileWrite, FormAndVersion) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  ASSERT_TRUE(s->Set(A("A1"), "1"));
  ASSERT_TRUE(wb->RenameSheet(s, "sheet1"));  // the name line is case-sensitive
  EXPECT_EQ(text(*wb), "{\n  \"version\": 2,\n  \"name\": \"sheet1\",\n  \"cells\": {\n    \"A1\": \"1\"\n  }\n}\n");

  ASSERT_TRUE(s->DefineName("Top", A("A1"), A("A1")));
  EXPECT_EQ(text(*wb),
            "{\n  \"version\": 3,\n  \"name\": \"sheet1\",\n  \"names\": {\"Top\": \"A1\"},\n  \"cells\": {\n"
            "    \"A1\": \"1\"\n  }\n}\n");

  // A second sheet: the multi-sheet form, names qualified, the active line only above 0.
  auto two = wb->AddSheet("Two", 1);
  ASSERT_TRUE(two);
  wb->SetActive(*two);
  ASSERT_TRUE(wb->HideSheet(s));
  EXPECT_EQ(text(*wb),
            "{\n  \"version\": 4,\n  \"names\": {\"Top\": \"sheet1!A1\"},\n  \"active\": 1,\n  \"sheets\": [\n    {\n"
            "      \"name\": \"sheet1\",\n      \"hidden\": true,\n      \"cells\": {\n        \"A1\": \"1\"\n      }\n    },\n"
            "    {\n      \"name\": \"Two\",\n      \"cells\": {}\n    }\n  ]\n}\n");
}

TEST(FileWrite, CrossSheetReaderNeedsSheets) {
  auto wb = NewBook();
  auto other = wb->AddSheet("B", 1);
  ASSERT_TRUE(other);
  ASSERT_TRUE(wb->Sheet(0)->Set(A("A1"), "=B!A1"));
  ASSERT_TRUE(wb->DeleteSheet(*other));
  // The formula still names a sheet (now missing), so the single-sheet form cannot hold it.
  EXPECT_EQ(text(*wb).substr(0, 20), "{\n  \"version\": 4,\n  ");
}

TEST(FileWrite, CellRecords) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"1.50", "\"1.50\""},
      {"0.5", "\"0.5\""},
      {"1e5", "\"1e5\""},
      {"-0.25", "\"-0.25\""},
      {"=A2+1", "\"=A2+1\""},
      {"a<b&c>", "\"a\\u003cb\\u0026c\\u003e\""},
      {"true", "\"true\""},
      {"FALSE", "\"FALSE\""},
      {"'x", "\"'x\""},
  };
  for (const Case& c : cases) {
    auto wb = NewBook();
    Sheet* s = wb->Sheet(0);
    ASSERT_TRUE(s->put(A("A1"), c.input));
    std::string out;
    auto wrote = appendSaved(out, s->cells(), A("A1"));
    ASSERT_TRUE(wrote && *wrote) << c.input;
    // Typed numbers with a form of their own (1e5) come with a format; the input is what matters here.
    if (out.front() == '{') {
      EXPECT_NE(out.find("\"input\":" + c.want), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, c.want) << c.input;
    }
  }
}

TEST(FileWrite, FullRecords) {
  Cell bold;
  bold.Style.Bold = true;
  std::string out;
  ASSERT_TRUE(encodeCell(out, bold));
  EXPECT_EQ(out, "{\"bold\":true}");

  Cell c;
  c.Input = "=1+2";
  c.Format.Kind = value::FormatKind::Text;
  c.expr = *formula::Parse("1+2", nullptr);
  out.clear();
  ASSERT_TRUE(encodeCell(out, c));
  EXPECT_EQ(out, "{\"input\":\"=1+2\",\"text\":false,\"format\":\"text\"}");

  Cell p;
  p.Input = "5";
  p.Format = {value::FormatKind::Percent, 0, ""};
  p.Style.Borders = Borders{}.WithStroke(Edge::Top, Line::Thin, Color::Red).WithStroke(Edge::Right, Line::Double, Color::None);
  p.Note = "n";
  out.clear();
  ASSERT_TRUE(encodeCell(out, p));
  EXPECT_EQ(out,
            "{\"input\":\"5\",\"format\":\"percent\",\"decimals\":0,\"borders\":{\"top\":\"thin\",\"right\":\"double\","
            "\"topColor\":\"red\"},\"note\":\"n\"}");
}

// Sheets written a few rows at a time on several threads give the bytes of the cells written one by one, each
// record encoded whole: packed cells with and without looks, formulas filled down (shaped) and others, a spill,
// notes, text held as text, blanks with a look, escapes, gaps of rows, and a second sheet.
TEST(FileWrite, ChunksWriteTheBytesOfOneByOne) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  ASSERT_TRUE(wb->RenameSheet(s, "S"));
  value::Format date{value::FormatKind::Date, 0, "yyyy-mm-dd"}, pct{value::FormatKind::Percent, 1, ""};
  value::Format txt{value::FormatKind::Text, 0, ""};
  Style bold;
  bold.Bold = true;
  Style framed;
  framed.Borders = framed.Borders.WithStroke(Edge(0), Line::Thin, Color(1));
  for (std::int64_t r = 0; r < 400; r += 1 + r % 3) {
    const std::string n = std::to_string(r);
    ASSERT_TRUE(Load(*s, {0, r}, n + ".50", {}, {}));
    ASSERT_TRUE(Load(*s, {1, r}, r % 2 ? "North" : "a<b&\"c\"\n\u00e9", {}, r % 5 ? Style{} : bold));
    ASSERT_TRUE(Load(*s, {2, r}, "2024-03-0" + std::to_string(1 + r % 9), r % 4 ? date : value::Format{}, {}));
    ASSERT_TRUE(Load(*s, {3, r}, r % 7 ? "0.25" : "TRUE", r % 3 ? pct : value::Format{}, r % 11 ? Style{} : framed));
    if (r % 13 == 0) {
      ASSERT_TRUE(Load(*s, {4, r}, "", {}, bold));
    }
    if (r % 17 == 0) {
      ASSERT_TRUE(Load(*s, {4, r}, "0012", txt, {}));
    }
    if (r % 19 == 0) {
      ASSERT_TRUE(Load(*s, {4, r}, "=A1+1", txt, {}));
    }
    ASSERT_TRUE(s->Set({5, r}, "=A" + std::to_string(r + 1) + "*2"));
    if (r % 23 == 0) {
      ASSERT_TRUE(s->Set({6, r}, "=SUM(A1:A" + std::to_string(r + 1) + ")"));
    }
    if (r % 29 == 0) {
      ASSERT_TRUE(s->SetNote({0, r}, "note " + n));
    }
  }
  ASSERT_TRUE(s->Set({8, 3}, "=SEQUENCE(4)"));
  ASSERT_TRUE(s->Set({0, 100000}, "far"));
  auto other = wb->AddSheet("Two", 1);
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->Set({0, 0}, "=S!A1"));

  // Read back, the filled formulas are shaped slots.
  std::string first;
  ASSERT_TRUE(writeBookIn(*wb, first, 0));
  auto back = mustRead(first);
  ASSERT_GT(back->Sheet(0)->cells().shapedLive(), 0u);
  for (const Workbook* book : {wb.get(), back.get()}) {
    std::string one;
    ASSERT_TRUE(writeBookIn(*book, one, 0));
    EXPECT_EQ(one, first);
    EXPECT_EQ(text(*book), one);
    for (std::int64_t rows : {1, 3, 64, 1000}) {
      std::string got;
      ASSERT_TRUE(writeBookIn(*book, got, rows));
      EXPECT_EQ(got, one) << rows << " rows at a time";
    }
  }
}

// Formulas filled down, written a run of rows at a time from each shape's writer, give the bytes of each text
// rebuilt from its key and escaped whole: sheet names with quotes and the bytes JSON escapes for HTML
// around the references, references fixed and relative on either axis, cells on the grid's last columns and rows
// with references onto its edges, a sheet of few cells (written on one thread) beside one of many, and a column
// the reader keeps as records (its text is not ASCII) among the shaped ones.
TEST(FileWrite, ShapedTextsWriteTheBytesOfEachTextEscapedWhole) {
  // Each gives a number, as the formulas a store holds by their shape do.
  const std::vector<std::function<std::string(std::string)>> columns = {
      [](std::string r) { return "=VLOOKUP(A" + r + ",'Q \"x\" <&>'!$A$1:$B$300,2,FALSE)"; },
      [](std::string r) { return "=A" + r + "*'Q \"x\" <&>'!$B$1+A$1"; },
      [](std::string r) { return "='It''s'!$A$1*A" + r + "+$A" + r; },
      [](std::string r) { return "=A" + r + "*'Café ☃ \xe2\x80\xa8'!$A$1"; },
      [](std::string r) { return "=A" + r + "*2+$XFD$1048576"; },
  };
  // With the grid's last rows, the book spans every row, which the writer's row ranges of a few rows would take
  // a million of: those are written of the book without them.
  for (const bool last : {false, true}) {
    std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {\"A1\": \"0\"";
    auto cell = [&](std::int64_t col, std::int64_t row, const std::string& input) {
      t += ", ";
      appendJSONString(t, formula::ColName(col) + std::to_string(row));
      t += ": ";
      appendJSONString(t, input);
    };
    // Column by column, as a reader keeps a filled column's shape from one cell to the next.
    std::vector<std::int64_t> rows;
    for (std::int64_t r = 1; r <= 300; ++r) rows.push_back(r);
    if (last)
      for (std::int64_t r = formula::MaxRows - 9; r <= formula::MaxRows; ++r) rows.push_back(r);
    for (std::int64_t r : rows)
      if (r > 1) cell(0, r, std::to_string(r));
    for (std::size_t k = 0; k < columns.size(); ++k)
      for (std::int64_t r : rows) cell(std::int64_t(k) + 1, r, columns[k](std::to_string(r)));
    // The grid's last columns, the last reading its neighbour and the row above.
    for (std::int64_t r : rows) cell(formula::MaxCols - 2, r, "=A" + std::to_string(r) + "*2");
    for (std::int64_t r : rows)
      if (r > 1) cell(formula::MaxCols - 1, r, "=XFC" + std::to_string(r) + "+XFD" + std::to_string(r - 1));
    t += "}}, {\"name\": \"Q \\\"x\\\" <&>\", \"cells\": {\"A1\": \"1\", \"B1\": \"3\"";
    for (std::int64_t r = 2; r <= 300; ++r) {
      cell(0, r, std::to_string(r));
      cell(1, r, std::to_string(r * 3));
    }
    t += "}}, {\"name\": \"It's\", \"cells\": {\"A1\": \"1\"";
    for (std::int64_t r = 2; r <= 40; ++r) cell(0, r, "=A" + std::to_string(r - 1) + "+'Q \"x\" <&>'!$B$1");
    t += "}}, {\"name\": \"Café ☃ \\u2028\", \"cells\": {\"A1\": \"2\"}}]}";

    auto wb = mustRead(t);
    // The lookups, the fixed cell beside a relative one and the grid's last columns at least are shaped.
    ASSERT_GE(wb->Sheet(0)->cells().shapedLive(), 4u * rows.size() - 1);
    std::string one;
    ASSERT_TRUE(writeBookIn(*wb, one, 0));
    if (last) {
      ASSERT_NE(one.find("\"XFD1048576\": \"=XFC1048576+XFD1048575\""), std::string::npos);
    }
    ASSERT_NE(one.find("\\u2028"), std::string::npos);
    ASSERT_NE(one.find("\"=A300*'Q \\\"x\\\" \\u003c\\u0026\\u003e'!$B$1+A$1\""), std::string::npos);
    EXPECT_EQ(text(*wb), one);
    for (std::int64_t chunk : last ? std::vector<std::int64_t>{8192, 65536} : std::vector<std::int64_t>{1, 2, 7, 64}) {
      std::string got;
      ASSERT_TRUE(writeBookIn(*wb, got, chunk));
      EXPECT_EQ(got, one) << chunk << " rows at a time";
    }
  }
}

// The lines of cells far apart give the same bytes whether written a row range at a time from each column's walk
// or one by one in the row-major walk: columns of one to three letters (the last one too), rows that start or
// end a range or fall in one left empty, a range with no cell at all first, members of a spill (which write
// nothing) at the edges of ranges, and a row of many columns.
TEST(FileWrite, RowRangesOfScatteredCellsWriteTheBytesOfOneByOne) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  const std::int64_t cols[] = {0, 1, 25, 26, 51, 701, 702, 16383};
  for (std::int64_t r : {40, 63, 64, 127, 1023, 1024, 1025, 5000, 8191, 8192, 20000}) {
    for (std::size_t k = 0; k < std::size(cols); ++k) {
      if ((r + std::int64_t(k)) % 3 == 0) continue;
      ASSERT_TRUE(Load(*s, {cols[k], r}, k % 2 ? "t" + std::to_string(r) : std::to_string(r) + ".25", {}, {}));
    }
  }
  ASSERT_TRUE(s->Set({3, 1022}, "=SEQUENCE(4)"));
  ASSERT_TRUE(s->Set({4, 62}, "=SEQUENCE(1,3)"));
  for (std::int64_t c = 100; c < 400; ++c) ASSERT_TRUE(Load(*s, {c, 9000}, std::to_string(c), {}, {}));
  std::string one;
  ASSERT_TRUE(writeBookIn(*wb, one, 0));
  ASSERT_NE(one.find("\"XFD8192\""), std::string::npos);
  for (std::int64_t rows : {1, 2, 7, 64, 1000, 1024, 8192}) {
    std::string got;
    ASSERT_TRUE(writeBookIn(*wb, got, rows));
    EXPECT_EQ(got, one) << rows << " rows at a time";
  }
}

TEST(FileWrite, WidthsAndHeightsSorted) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  s->SetColWidth(27, 12);
  s->SetColWidth(0, 5);
  s->SetRowHeight(9, 9, 2);
  s->SetRowHeight(1, 1, 3);
  EXPECT_EQ(text(*wb),
            "{\n  \"version\": 2,\n  \"widths\": {\"A\": 5, \"AB\": 12},\n  \"heights\": {\"2\": 3, \"10\": 2},\n"
            "  \"cells\": {}\n}\n");
}

TEST(FileWrite, LineRuns) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  Style bold;
  bold.Bold = true;
  for (std::int64_t c = 1; c <= 3; ++c) s->LoadLineFormat(false, c, {}, bold);
  s->LoadLineFormat(false, 5, {}, bold);
  s->LoadLineFormat(true, 2, {value::FormatKind::Percent, 1, ""}, {});
  s->LoadLineFormat(true, 3, {value::FormatKind::Percent, 1, ""}, {});
  s->LoadLineFormat(false, -1, {}, bold);
  EXPECT_EQ(text(*wb),
            "{\n  \"version\": 2,\n  \"lines\": {\"A:XFD\": {\"bold\":true}, \"B:D\": {\"bold\":true}, \"F:F\": "
            "{\"bold\":true}, \"3:4\": {\"format\":\"percent\",\"decimals\":1}},\n  \"cells\": {}\n}\n");
}

// Enough cells for a stream to take the lines of row ranges as the writer threads pass them on, where a text in
// memory takes them all at once: the same bytes either way.
TEST(FileWrite, StreamAndSave) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  for (int r = 0; r < 210000; ++r) ASSERT_TRUE(s->put({0, r}, "text number " + std::to_string(r)));
  std::string direct = text(*wb);
  std::ostringstream os;
  ASSERT_TRUE(Write(*s, os));
  EXPECT_EQ(os.str(), direct);

  auto dir = fs::temp_directory_path() / ("qel_file_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "book.qel").string();
  ASSERT_TRUE(Save(*wb, path));
  auto opened = Open(path);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(text(*(*opened)->Book()), direct);
  auto missing = Open((dir / "none.qel").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("none.qel"), std::string::npos);
  fs::remove_all(dir);
}

TEST(FileWrite, BuiltBookRoundTrips) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  ASSERT_TRUE(s->Set(A("A1"), "12.30"));
  ASSERT_TRUE(s->Set(A("A2"), "=A1*2"));
  ASSERT_TRUE(s->Set(A("A3"), "5%"));
  ASSERT_TRUE(s->Set(A("A4"), "2024-01-31"));
  s->SetFormat(A("B1"), A("B2"), {value::FormatKind::Text, 0, ""});
  ASSERT_TRUE(s->Set(A("B1"), "0012"));
  s->SetStyle(A("C1"), A("C1"), [](Style& st) { st.Wrap = Wrap::Wrap; });
  s->SetBorders(A("D1"), A("E2"), BorderKind::Outer, Line::Thick);
  auto two = wb->AddSheet("Zwei", 1);
  ASSERT_TRUE(two);
  ASSERT_TRUE((*two)->Set(A("A1"), "=Sheet1!A2+1"));
  ASSERT_TRUE(wb->SetLocale("fr-FR"));
  std::string once = text(*wb);
  auto back = mustRead(once);
  EXPECT_EQ(describe(*back), describe(*wb));
  EXPECT_EQ(text(*back), once);
  EXPECT_EQ(back->Sheet(1)->Value(A("A1")).Num, 12.3 * 2 + 1);
}

// --- Reader ------------------------------------------------------------------------------------------------------

TEST(FileRead, Errors) {
  struct Case {
    std::string file;
    std::string want;
  } cases[] = {
      {"", "unexpected EOF"},
      {"null", "unsupported file version 0"},
      {"{}", "unsupported file version 0"},
      {"{\"version\": 8}", "unsupported file version 8"},
      {"{\"version\": 4}", "the file has no sheets"},
      {"{\"version\": 4, \"sheets\": []}", "the file has no sheets"},
      {"{\"version\": 2, \"cells\": {\"A1\": \"1\"}, \"version\": 3}", "the file gives its version or its sheets twice"},
      {"{\"sheets\": [], \"sheets\": [], \"version\": 4}", "the file gives its version or its sheets twice"},
      {"{\"version\": 4, \"sheets\": [], \"sheets\": []}", "the file gives its version or its sheets twice"},
      {"{\"version\": 4, \"sheets\": [{\"name\": \"Data\"}, {\"name\": \"DATA\"}]}",
       "sheet \"DATA\": There's already a sheet named Data"},
      {"{\"version\": 4, \"sheets\": [null]}", "sheet \"\": Enter a sheet name"},
      {"{\"version\": 2, \"name\": \"a\\u0001b\"}", "sheet \"a\\x01b\": A sheet name can't contain control characters"},
      {"{\"version\": 2, \"name\": \"a/b\"}", "sheet \"a/b\": A sheet name can't contain : \\ / ? * [ or ]"},
      {"{\"version\": 2, \"cells\": {\"A0\": \"1\"}}", "invalid cell \"A0\""},
      {"{\"version\": 2, \"cells\": {\"A1:B2\": \"1\"}}", "invalid cell \"A1:B2\""},
      {"{\"version\": 2, \"cells\": {\"b7\": {\"format\": \"bogus\"}}}", "B7: unknown format \"bogus\""},
      {"{\"version\": 2, \"cells\": {\"A1\": {\"format\": \"Number\"}}}", "A1: unknown format \"Number\""},
      {"{\"version\": 2, \"cells\": {\"A1\": {\"align\": \"middle\"}}}", "A1: unknown alignment \"middle\""},
      {"{\"version\": 2, \"cells\": {\"A1\": {\"wrap\": \"yes\"}}}", "A1: unknown wrapping \"yes\""},
      {"{\"version\": 2, \"cells\": {\"A1\": {\"valign\": \"center\"}}}", "A1: unknown vertical alignment \"center\""},
      {"{\"version\": 2, \"cells\": {\"A1\": {\"borders\": {\"top\": \"Thin\"}}}}", "A1: unknown border line \"Thin\""},
      {"{\"version\": 2, \"cells\": {\"A1\": {\"borders\": {\"top\": \"thin\", \"topColor\": \"pink\"}}}}",
       "A1: unknown border color \"pink\""},
      {"{\"version\": 2, \"cells\": {\"A1\": {\"bold\": \"yes\"}}}", "A1: a string where a boolean was expected"},
      {"{\"version\": 2, \"cells\": {\"A1\": \"=SUM(\"}}", "A1: "},
      {"{\"version\": 2, \"cells\": {\"K1\": {\"input\": \"=A1\", \"arrayRows\": 2}}}", "K1: invalid array range"},
      {"{\"version\": 2, \"cells\": {\"K1\": {\"input\": \"=A1\", \"arrayRows\": 1, \"arrayCols\": 16385}}}",
       "K1: invalid array range"},
      {"{\"version\": 2, \"cells\": {\"B1048576\": {\"input\": \"=A1:A3*2\", \"arrayRows\": 3, \"arrayCols\": 1}}}",
       "B1048576: invalid array range"},
      {"{\"version\": 2, \"cells\": {\"XFD1\": {\"input\": \"=A1:A3*2\", \"arrayRows\": 1, \"arrayCols\": 2}}}",
       "XFD1: invalid array range"},
      {"{\"version\": 2, \"cells\": {\"A1048576\": "
       "\"=CHOOSEROWS(CHOOSECOLS(IF(SEQUENCE(2,1),B1),SEQUENCE(1,1)),SEQUENCE(2))\"}}",
       "A1048576: invalid array range"},
      {"{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {\"A1\": {\"format\": \"x\"}}}]}",
       "sheet S: A1: unknown format \"x\""},
      {"{\"version\": 4, \"sheets\": [{\"cells\": {\"A1\": {\"format\": \"x\"}}, \"name\": \"S\"}]}",
       "A1: unknown format \"x\""},
      {"{\"version\": 2, \"widths\": {\"A1\": 3}}", "invalid column \"A1\""},
      {"{\"version\": 2, \"widths\": {\"XFE\": 3}}", "invalid column \"XFE\""},
      {"{\"version\": 2, \"heights\": {\"0\": 3}}", "invalid row \"0\""},
      {"{\"version\": 2, \"heights\": {\"+5\": 3}}", "invalid row \"+5\""},
      {"{\"version\": 2, \"heights\": {\"1048577\": 3}}", "invalid row \"1048577\""},
      {"{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"heights\": {\"x\": 1}}, {\"name\": \"T\"}]}",
       "sheet S: invalid row \"x\""},
      {"{\"version\": 2, \"merges\": [\"A1:\"]}", "sheet Sheet1: invalid merged range \"A1:\""},
      {"{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"filter\": {\"range\": \"nope\"}}]}",
       "sheet S: invalid filter range \"nope\""},
      {"{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"merges\": [\"A1:\"]}, {\"name\": \"T\"}]}",
       "sheet S: invalid merged range \"A1:\""},
      {"{\"version\": 1, \"merges\": [\"A1:\"]}", "invalid merged range \"A1:\""},
      {"{\"version\": 2, \"lines\": {\"B2:C3\": {\"bold\": true}}}", "invalid lines \"B2:C3\""},
      {"{\"version\": 2, \"lines\": {\"A:B\": \"x\"}}", "lines A:B: invalid format"},
      {"{\"version\": 2, \"lines\": {\"A:B\": {\"format\": \"nope\"}}}", "lines A:B: invalid format"},
      {"{\"version\": 3, \"names\": {\"1x\": \"A1\"}}", "name \"1x\": A name must start with a letter or _"},
      {"{\"version\": 3, \"names\": {\"A1\": \"A1\"}}",
       "name \"A1\": A name can't look like a cell reference, e.g. A1 or R1C1"},
      {"{\"version\": 3, \"names\": {\"Rate\": \"A1\", \"RATE\": \"B1\"}}", "name \"RATE\" is defined twice"},
      {"{\"version\": 3, \"names\": {\"Rate\": \"Other!A1\"}}", "name \"Rate\": no sheet \"Other\""},
      {"{\"version\": 3, \"names\": {\"Rate\": \"A1:\"}}", "name \"Rate\": invalid range \"A1:\""},
      {"{\"version\": 2, \"widths\": 5}", "widths: a number where an object was expected"},
      {"{\"version\": \"2\"}", "version: "},
      {"{\"version\": 4, \"cells\": 5, \"sheets\": [{\"name\": \"S\"}]}", "cells: a number where an object was expected"},
      {"{\"version\": 2, \"sheets\": 7}", "sheets: a number where an array was expected"},
      {"{\"version\": 2, \"cells\": {\"A1\": \"1\",}}", "invalid JSON"},
      {"{\"version\": 2, \"cells\": {\"A1\": \"1\"", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    std::string got = readErr(c.file);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.file;
  }
}

// A long cells object is parsed in pieces on all cores. Read in pieces of a few bytes, so that a small file spans
// many pieces and batches, every file reads as it does one member at a time: the same workbook, or the same
// error. The crafted sheet holds what a guessed piece start can fall into (a record with a key like an address,
// texts with commas and quotation marks, pretty-printed records), what order decides (a key given twice, a rich
// cell written over by a number) and every kind of entry.
std::string crafted() {
  std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {";
  auto add = [&, first = true](std::string_view key, std::string_view raw) mutable {
    t += first ? "" : (t.size() % 3 ? ", " : ",\n    ");
    first = false;
    t += '"';
    t += key;
    t += "\": ";
    t += raw;
  };
  for (int r = 1; r <= 40; ++r) {
    std::string row = std::to_string(r);
    add("A" + row, "\"" + std::to_string(r * 7) + "\"");
    add("B" + row, r % 5 ? "\"1.2345678901234567\"" : "\"0.30000000000000004\"");
    add("C" + row, "\"item " + std::to_string(r % 3) + "\"");
    add("D" + row, r % 4 ? "\"2024-01-0" + std::to_string(r % 9 + 1) + "\"" : "\"TRUE\"");
    add("E" + row, "\"=A" + row + "*2+1\"");
    if (r % 6 == 0) add("F" + row, "{\"input\": \"5\", \"G" + row + "\": \"7\", \"bold\": true}");
    if (r % 7 == 0) add("F" + row, "{\n      \"input\": \"x, \\\"H1\\\": \\\"y\",\n      \"note\": \"n, \\\"A1\\\"\"\n    }");
    if (r % 8 == 0) add("A" + std::to_string(r - 3), "\"dup\"");  // given again, later
    if (r % 9 == 0) add("b" + row, "\"low\"");
    if (r % 10 == 0) add("\\u0043" + row, "\"escaped key\"");
    if (r % 11 == 0) add("G" + row, "\"a\\\"b, \\\"C1\\\": \\\"\"");
    if (r % 12 == 0) add("H" + row, "\"45%\"");
    if (r % 13 == 0) add("I" + row, "\"-0\"");
    if (r % 14 == 0) add("F" + row, "\"3\"");  // a number over the record the row had
    // Records whose input packs under their look, the same look in a run and a new one between, and records of
    // nearly that form that do not pack.
    const std::string day = std::to_string(10 + r % 18);
    add("J" + row, r % 9 ? "{\"input\":\"2024-02-" + day + "\",\"format\":\"date\",\"pattern\":\"yyyy-mm-dd\"}"
                         : "{\"input\":\"2024-02-" + day + "\",\"format\":\"date\",\"pattern\":\"d \\\"of\\\" mmm\"}");
    if (r % 4 == 1) add("K" + row, "{\"input\":\"" + row + ".50\",\"format\":\"number\",\"decimals\":2,\"bold\":true}");
    if (r % 5 == 2) add("L" + row, "{\"input\":\"TRUE\",\"align\":\"center\"}");
    if (r % 5 == 3) add("L" + row, "{\"input\":\"North " + row + "\",\"italic\":true,\"wrap\":\"clip\"}");
    if (r % 5 == 4) add("L" + row, "{\"input\":\"12%\",\"format\":\"number\",\"decimals\":0}");
    if (r % 16 == 0) add("E" + row, "{\"input\":\"7\",\"format\":\"percent\",\"decimals\":1}");  // over a formula
    if (r % 6 == 1) add("M" + row, "{\"input\":\"0012\",\"format\":\"text\"}");
    if (r % 6 == 2) add("M" + row, "{\"input\":\"1\",\"format\":\"number\",\"decimals\":2,\"wrap\":\"wrap\"}");
    if (r % 6 == 3) add("M" + row, "{\"input\":\"2\",\"bold\":true,\"note\":\"n\"}");
    if (r % 6 == 4) add("M" + row, "{\"input\":\"3\",\"bold\":true,\"bold\":false}");
    if (r % 6 == 5) add("M" + row, "{\"input\":\"4\", \"bold\":true}");
    if (r % 10 == 7) add("N" + row, "{\"input\":\"5\",\"format\":\"number\",\"decimals\":30,\"underline\":true}");
    if (r % 10 == 8) add("N" + row, "{\"input\":\"=A1\",\"bold\":true}");
    if (r % 10 == 9) add("N" + row, "{\"input\":\"x\",\"borders\":{\"top\":\"thin\"}}");
  }
  t += "}}]}";
  return t;
}

// Plain numbers and texts but for one formula, so that whole pieces in a row are plain: columns that go on down across pieces,
// a column entered again higher up, an address given twice (the later wins), a text among the numbers and texts
// that many cells keep.
std::string plainRuns() {
  std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {";
  bool first = true;
  auto add = [&](std::string_view key, std::string_view value) {
    t += first ? "\"" : ", \"";
    first = false;
    t += key;
    t += "\": \"";
    t += value;
    t += '"';
  };
  for (int r = 1; r <= 300; ++r) {
    std::string row = std::to_string(r);
    add("A" + row, std::to_string(r));
    add("B" + row, r % 17 ? std::to_string(r) + ".25" : "t" + row);
    add("C" + row, "kind " + std::to_string(r % 3));
    if (r % 50 == 0) add("A" + std::to_string(r / 2), "again " + row);
    if (r % 70 == 0) add("D" + std::to_string(r - 60), "1.5" + row);
    // A text given up by the cell that held it once a formula takes its place, and given again after another text
    // may have taken its room in the store.
    if (r == 130) add("E1", "solo");
    if (r == 145) {
      add("E1", "=1+1");
      add("E2", "other");
      add("E3", "solo");
    }
  }
  t += "}}]}";
  return t;
}

// Members in the writer's own form and in forms close to it that the writer never gives, for the reading of pieces
// straight from their bytes: values of every form a number takes in the file and some it never takes, escapes and
// bytes beyond ASCII, keys just outside the grid or in another letter case, white space of every kind, values that
// are no strings. Each value goes in twice, as a bare string and as the input of a record, so that both roads meet
// it; all of them read, so that one member's fault does not hide the rest.
std::string nearForms() {
  const std::string_view values[] = {
      "1", "-1", "0", "-0", "0.0", "1.50", "0.30000000000000004", "1.2345678901234567", "123456789012345678",
      "0.11785191265881334", "-0.11785191265881334", "0.50000000000000000", "12345.678901234567", "9007199254740993",
      "1234567890123456.7", "0.1000000000000000055511151231257827", "-00.12345678901234567",
      "12345678901234567890123", "1e5", "1E+05", "-1.5e-7", "1e400", "-1e400", "1e-400", ".5", "5.", "+5", "00012",
      "0x1F", " 5", "5 ", "1,234.50", "$12.50", "45%", "-12%", "2024-01-05", "2024-02-30", "12:30", "12:30:45 PM",
      "TRUE", "false", "True", "yes", "", " ", "=A1+1", "=1/0", "'007", "'", "item 4", "a\\\"b", "back\\\\slash",
      "tab\\there", "line\\nbreak", "\\u0041", "\\u00e9t\\u00e9", "\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac",
      "\x7f", "\xff", "\xc3", "\\u003c&\\u003e", "\\ud83d\\ude00", "{not}", "[1]", "}", ",\\\"A1\\\": \\\"x\\\""};
  std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {";
  bool first = true;
  auto add = [&](std::string_view key, std::string_view raw, std::string_view between = ": ") {
    t += first ? "\n    \"" : ",\n    \"";
    first = false;
    t += key;
    t += '"';
    t += between;
    t += raw;
  };
  int r = 0;
  for (std::string_view v : values) {
    ++r;
    const std::string row = std::to_string(r), in = "\"" + std::string(v) + "\"";
    add("A" + row, in);
    add("B" + row, "{\"input\":" + in + ",\"format\":\"date\",\"pattern\":\"yyyy-mm-dd\"}");
    add("C" + row, "{\"input\":" + in + ",\"format\":\"number\",\"decimals\":2,\"bold\":true}");
    add("D" + row, "{\"input\":" + in + "}");
    // The same records as other writers space them.
    add("G" + row, "{\"input\": " + in + ", \"format\": \"date\", \"pattern\": \"yyyy-mm-dd\"}");
    add("H" + row, "{ \"input\" :\t" + in + " ,\n \"format\":\"number\" , \"decimals\": 2,\"bold\" :true }");
  }
  // Records of other shapes, keys and white space the writer never gives.
  const std::pair<std::string_view, std::string_view> members[] = {
      {"E4", "null"}, {"E5", "{\"input\": \"7\", \"bold\": true}"},
      {"E6", "{\"input\":\"8\",\"format\":\"date\",\"pattern\":\"d}\\\"{\\\" mmm\"}"},
      {"E7", "{\"input\":\"9\",\"borders\":{\"top\":\"thin\"}}"}, {"E8", "{\"bold\":true}"}, {"E9", "{}"},
      {"E10", "{\"input\":\"x\",\"note\":\"[}\"}"}, {"E11", "\"\""}, {"a12", "\"low\""}, {"E012", "\"zero\""},
      {"\\u0045\\u0031\\u0033", "\"escaped key\""}, {"XFD1048576", "\"last\""},
      {"E14", "{\"input\":\"10\",\"input\":\"11\"}"}, {"E15", "{\"Input\":\"12\",\"Format\":\"date\"}"},
      {"E16", "\"x\" \t\r\n"}, {"E1", "\"again\""}};
  for (auto [key, raw] : members) add(key, raw);
  add("F1", "\"spaced\"", " :\t");
  add("F2", "\"tight\"", ":");
  t += "\n  }}]}";
  return t;
}

// nearForms with one member that fails among them, for each of the faults a member of that form may have: the
// message, and the cell it names, are the same in pieces.
std::vector<std::string> faultyForms() {
  const std::string good = nearForms();
  const std::string_view faults[] = {
      "\"E20\": 5", "\"E20\": -0", "\"E20\": 1e5", "\"E20\": nul", "\"E20\": nulls", "\"E20\": true",
      "\"E20\": [1]", "\"E20\": {\"input\":5}", "\"E20\": {\"input\":\"1\",\"format\":\"bogus\"}",
      "\"E20\": {\"input\":\"=1+\"}", "\"E20\": \"=1+\"", "\"A0\": \"1\"", "\"XFE1\": \"1\"", "\"A1048577\": \"1\"",
      "\"\": \"1\"", "\"E20\" \"1\"", "\"E20\": \"1\" \"E21\": \"2\"", "\"E20\": \"a\\qb\"",
      "\"E20\": \"\\u12\"", "\"E20\": \"a\x01b\"", "\"E20\": {\"input\":\"1\",}", "\"E20\": ,"};
  std::vector<std::string> files;
  const std::size_t mid = good.find("\"C20\"");
  for (std::string_view f : faults) files.push_back(good.substr(0, mid) + std::string(f) + ",\n    " + good.substr(mid));
  return files;
}

TEST(FileRead, PiecesReadAsOneByOne) {
  auto read = [](std::string_view t, std::size_t pieceBytes, std::size_t threads = 0) -> std::string {
    qjson::Reader r(t);
    auto wb = readBookIn(r, pieceBytes, threads);
    return wb ? describe(**wb) : "error: " + wb.error().Message();
  };
  auto same = [&](std::string_view t, std::initializer_list<std::size_t> sizes, std::size_t threads = 0) {
    std::string want = read(t, 0);
    for (std::size_t bytes : sizes) {
      std::string got = read(t, bytes, threads);
      if (got != want) return testing::AssertionFailure() << "pieces of " << bytes << ":\n" << got << "\none by one:\n" << want;
    }
    return testing::AssertionSuccess();
  };
  std::vector<std::string> files{crafted(), plainRuns(), nearForms()};
  for (const std::string& name : corpusFiles()) files.push_back(*ReadFile(std::string(QEL_TESTDATA "/files/") + name));
  for (std::size_t i : {0, 2}) ASSERT_TRUE(read(files[i], 0).find("error") == std::string::npos) << read(files[i], 0);
  for (const std::string& f : faultyForms()) {
    ASSERT_TRUE(read(f, 0).starts_with("error: ")) << f;
    ASSERT_TRUE(same(f, {1, 7, 64, 1000})) << f;
  }
  for (const std::string& f : files) {
    ASSERT_TRUE(same(f, {1, 7, 64, 1000})) << f;
    // Cut and changed copies: the step keeps the long crafted file's count of copies near the short ones'.
    const std::size_t step = f.size() / 120 + 1;
    for (std::size_t n = 0; n < f.size(); n += step) ASSERT_TRUE(same(f.substr(0, n), {5}, 2)) << f.substr(0, n);
    for (std::size_t i = 0; i < f.size(); i += step) {
      for (char c : {'"', '{', '}', ',', '\\', '\n', 'A'}) {
        std::string t = f;
        t[i] = c;
        ASSERT_TRUE(same(t, {5}, 2)) << t;
      }
    }
  }
}

// Batches of pieces of the usual size, each read and parsed while the one before is placed: two sheets of plain
// columns that run on across many batches, their texts repeated from batch to batch and shared by the sheets, with
// empty texts, texts with escapes and formulas here and there (pieces that are placed one by one), and a fault in a
// late batch. The sheets, their strings and the fault are those of the one-by-one reading.
TEST(FileRead, BatchesReadAheadAsOneByOne) {
  auto sheet = [](std::string_view name, int seed) {
    std::string t = "{\"name\": \"" + std::string(name) + "\", \"cells\": {";
    for (int r = 1; r <= 12000; ++r) {
      const std::string row = std::to_string(r);
      t += r > 1 ? ",\n" : "\n";
      t += "\"A" + row + "\": \"P" + std::to_string((r * 7919 + seed) % 9000) + "\", ";
      t += "\"B" + row + "\": {\"input\":\"2024-01-" + std::to_string(10 + r % 19) +
           "\",\"format\":\"date\",\"pattern\":\"yyyy-mm-dd\"}, ";
      t += "\"C" + row + "\": \"" + std::to_string(r % 1000) + "." + std::to_string(r % 7) + "\", ";
      if (r % 2500 == 0) {
        t += "\"D" + row + "\": \"tab\\there " + row + "\", ";
      } else if (r % 3100 == 0) {
        t += "\"D" + row + "\": \"=C" + row + "*2\", ";
      } else if (r % 1900 == 0) {
        t += "\"D" + row + "\": \"\", ";
      } else {
        t += "\"D" + row + "\": \"kind " + std::to_string(r % 40) + "\", ";
      }
      t += "\"E" + row + "\": \"P" + std::to_string((r * 31) % 9000) + "\"";
    }
    return t + "}}";
  };
  const std::string good = "{\"version\": 4, \"sheets\": [" + sheet("S", 0) + ", " + sheet("T", 17) + "]}";
  std::string bad = good;
  bad.insert(bad.find("\"C11000\"", bad.find("\"name\": \"T\"")), "\"C11000\": \"=1+\", ");
  for (const std::string* file : {&good, static_cast<const std::string*>(&bad)}) {
    const std::string& f = *file;
    auto read = [&](std::size_t pieceBytes, std::size_t threads) -> std::string {
      qjson::Reader r(f);
      auto wb = readBookIn(r, pieceBytes, threads);
      if (!wb) return "error: " + wb.error().Message();
      for (std::int64_t i = 0; i < (*wb)->Len(); ++i)
        if (std::string e = (*wb)->Sheet(i)->cells().check(); !e.empty()) return "store: " + e;
      return describe(**wb);
    };
    const std::string want = read(0, 0);
    ASSERT_EQ(want.starts_with("error: "), file == &bad) << want.substr(0, 200);
    for (std::size_t threads : {2, 3, 0}) EXPECT_EQ(read(kPieceBytes, threads), want) << threads << " threads";
  }
}

// Columns of formulas filled down as other programs write them, a text each, read in pieces of the usual size: runs
// of one shape beside plain cells that go on across pieces; broken by a formula of another shape, by other
// spacing, by a number and by a row left out; cells of a run given before it (in its piece and in a piece before
// its own) and given again after it; a run whose formula keeps no shape (it is volatile); texts that no longer
// fit a slot once their row has three digits; a key in lower case; a column whose rows come in descending order.
// The sheet is the one-by-one reading's.
TEST(FileRead, RunsOfFormulasReadAsOneByOne) {
  std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {";
  bool first = true;
  auto add = [&](std::string_view key, std::string_view value) {
    t += first ? "\n\"" : ",\n\"";
    first = false;
    t += key;
    t += "\": \"";
    t += value;
    t += '"';
  };
  add("B40", "7");
  add("B2000", "8");
  // 391 bytes at a row of two digits: with room for its one reference the longest that fits a slot.
  std::string pad;
  for (int i = 0; i < 192; ++i) pad += "+0";
  for (int r = 1; r <= 3000; ++r) {
    const std::string row = std::to_string(r);
    add("A" + row, std::to_string(r % 9 + 1));
    if (r != 90) add("B" + row, r == 50 ? "=A50*3" : r == 70 ? "=A70 *2" : r == 100 ? "12" : "=A" + row + "*2");
    add(r == 1500 ? "c1500" : "C" + row, "=VLOOKUP(A" + row + ",$E$1:$F$9,2,FALSE)+B" + row);
    if (r <= 200) add("D" + row, "=C" + row + "+00" + pad);
    if (r <= 9) {
      add("E" + row, std::to_string(r));
      add("F" + row, std::to_string(r * 10));
    }
    if (r <= 300) add("H" + row, "=NOW()*0+A" + row);
    if (r > 2800) add("G" + std::to_string(5801 - r), "=A" + std::to_string(5801 - r) + "+1");
  }
  add("B40", "=A40*5");
  add("B45", "=A45*2");
  t += "}}]}";
  auto read = [&](std::size_t pieceBytes, std::size_t threads) -> std::string {
    qjson::Reader r(t);
    auto wb = readBookIn(r, pieceBytes, threads);
    if (!wb) return "error: " + wb.error().Message();
    const CellStore& cells = (*wb)->Sheet(0)->cells();
    if (std::string e = cells.check(); !e.empty()) return "store: " + e;
    // Which cells keep a record and which a shaped slot, too: the describing reads both alike.
    std::string kinds;
    cells.keysIn({0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}, [&](Addr a) {
      kinds += a.String() + ":" + std::to_string(int(cells.find(a)->slot().base())) + " ";
      return true;
    });
    return describe(**wb) + kinds;
  };
  const std::string want = read(0, 0);
  ASSERT_FALSE(want.starts_with("error: ")) << want.substr(0, 200);
  for (std::size_t threads : {2, 0}) EXPECT_EQ(read(kPieceBytes, threads), want) << threads << " threads";
}

// Read from a descriptor, a long file goes through the reader's buffer in batches: the sheet is the same as one
// read from memory, and the same again in one member at a time.
TEST(FileRead, LongCellsFromADescriptor) {
  std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {";
  for (int r = 1; r <= 30000; ++r) {
    std::string row = std::to_string(r);
    t += (r > 1 ? ",\n" : "") + std::string("\"A") + row + "\": \"" + std::to_string(r * 0.1) + "\", \"B" + row +
         "\": \"t" + std::to_string(r % 50) + "\", \"C" + row + "\": \"=A" + row + "+1\"";
  }
  t += "}}]}";
  fs::path dir = fs::temp_directory_path() / ("qel-pieces-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "long.qel").string();
  ASSERT_TRUE(WriteFileAtomic(path, t));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  qjson::Reader fromFd(fd, 4096);
  auto wb = readBook(fromFd);
  ::close(fd);
  fs::remove_all(dir);
  ASSERT_TRUE(wb) << wb.error().Message();
  qjson::Reader mem(t);
  auto one = readBookIn(mem, 0, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(describe(**wb), describe(**one));
  EXPECT_EQ((*wb)->Sheet(0)->Value(A("C30000")).Num, 30000 * 0.1 + 1);
}

// An open keeps no more room for slots than its cells take: the blocks of a column loaded one cell at a time, or
// a few rows of each of many columns a piece at a time, give back what their growing left over once the load ends.
TEST(FileRead, LoadedBlocksKeepNoRoomBeyondTheirSlots) {
  auto file = [](int cols, int rows) {
    std::string t = "{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {";
    for (int r = 1; r <= rows; ++r)
      for (int c = 0; c < cols; ++c)
        t += std::string(r > 1 || c > 0 ? ", " : "") + "\"" + formula::RefString({c, r - 1}, 0) + "\": \"" +
             std::to_string(r * 7 + c) + "\"";
    return t + "}}]}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::size_t pieceBytes, threads;
  };
  const Case cases[] = {
      {"a tall column one cell at a time", file(1, 3000), 0, 0},
      {"a short column one cell at a time", file(1, 100), 0, 0},
      {"many columns a few rows a piece", file(300, 40), 256, 3},
      {"a dense block in pieces", file(8, 5000), 1024, 3},
  };
  for (const Case& c : cases) {
    qjson::Reader r(c.text);
    auto wb = readBookIn(r, c.pieceBytes, c.threads);
    ASSERT_TRUE(wb) << c.name << ": " << wb.error().Message();
    const CellStore& cells = (*wb)->Sheet(0)->cells();
    ASSERT_EQ(cells.check(), "") << c.name;
    for (const CellStore::BlockAt& at : cells.blocks())
      ASSERT_EQ(at.blk->vals.capacity(), at.blk->vals.size()) << c.name << ": column " << at.col << " block " << at.num;
  }
}

TEST(FileRead, Accepts) {
  // cells before the version; a repeated equal version; a version 4 top-level cells object ignored.
  auto wb = mustRead("{\"cells\": {\"A1\": \"7\"}, \"version\": 2, \"version\": 2}");
  EXPECT_EQ(wb->Sheet(0)->Value(A("A1")).Num, 7);
  EXPECT_EQ(wb->Sheet(0)->Name(), "Sheet1");
  wb = mustRead("{\"version\": 4, \"cells\": {\"A1\": 1}, \"sheets\": [{\"name\": \"S\"}]}");
  EXPECT_EQ(wb->Sheet(0)->Len(), 0);
  // sheets before the version, keys in any letter case.
  wb = mustRead("{\"SHEETS\": [{\"NAME\": \"S\", \"Cells\": {\"a1\": \"=1+1\"}}], \"Version\": 4}");
  EXPECT_EQ(wb->Sheet(0)->Name(), "S");
  EXPECT_EQ(wb->Sheet(0)->Value(A("A1")).Num, 2);
  // a version 2 file without cells is one empty sheet.
  wb = mustRead("{\"version\": 2}");
  EXPECT_EQ(wb->Len(), 1);
  EXPECT_EQ(wb->Sheet(0)->Name(), "Sheet1");
  // active beyond the list, all sheets hidden.
  wb = mustRead(
      "{\"version\": 4, \"active\": 9, \"sheets\": [{\"name\": \"A\", \"hidden\": true}, {\"name\": \"B\", "
      "\"hidden\": true}]}");
  EXPECT_FALSE(wb->Sheet(0)->Hidden());
  EXPECT_EQ(wb->Active(), 0);
  wb = mustRead("{\"version\": 4, \"active\": 9, \"sheets\": [{\"name\": \"A\"}, {\"name\": \"B\"}]}");
  EXPECT_EQ(wb->Active(), 1);
  // widths 0 and 10 are the default, 500 is 240; settings.
  wb = mustRead(
      "{\"version\": 2, \"arithmetic\": \"Decimal\", \"locale\": \"xx-YY\", \"widths\": {\"A\": 0, \"b\": 10, \"C\": "
      "500}}");
  EXPECT_EQ(wb->Sheet(0)->Widths().size(), 1u);
  EXPECT_EQ(wb->Sheet(0)->ColWidth(2), 240);
  EXPECT_FALSE(wb->settings().decimal);
  EXPECT_EQ(wb->settings().locale, nullptr);
  // decimals clamped; a pattern without a format dropped; a colour without a line dropped.
  wb = mustRead(
      "{\"version\": 2, \"cells\": {\"A1\": {\"input\": \"1\", \"format\": \"number\", \"decimals\": 20}, \"A2\": "
      "{\"input\": \"1\", \"format\": \"number\", \"decimals\": -3}, \"A3\": {\"input\": \"x\", \"pattern\": \"0.0\"}, "
      "\"A4\": {\"input\": \"x\", \"borders\": {\"topColor\": \"Red\"}}}}");
  const Sheet& s = *wb->Sheet(0);
  EXPECT_EQ(s.cells().look(A("A1")).f.Decimals, 15);
  EXPECT_EQ(s.cells().look(A("A2")).f.Decimals, 0);
  EXPECT_TRUE(s.cells().look(A("A3")).f.IsZero());
  EXPECT_TRUE(s.cells().look(A("A4")).st.IsZero());
  // a text-format cell without the flag is typed text; a lost name.
  wb = mustRead(
      "{\"version\": 3, \"names\": {\"Gone\": \"#REF!\"}, \"cells\": {\"A1\": {\"input\": \"=1+2\", \"format\": "
      "\"text\"}}}");
  EXPECT_EQ(wb->Sheet(0)->Value(A("A1")).Str, "=1+2");
  ASSERT_EQ(wb->Names().size(), 1u);
  EXPECT_TRUE(wb->Names()[0].Lost);
  // unknown keys are ignored, null leaves a value empty, bytes after the top object are not read.
  wb = mustRead("{\"version\": 2, \"future\": {\"x\": [1]}, \"widths\": null, \"cells\": {\"A1\": null}} trailing");
  EXPECT_EQ(wb->Sheet(0)->cells().len(), 0);
  // version 1 derives formats from inputs.
  wb = mustRead("{\"version\": 1, \"cells\": {\"A1\": \"5%\"}}");
  EXPECT_EQ(wb->Sheet(0)->cells().look(A("A1")).f.Kind, value::FormatKind::Percent);
  wb = mustRead("{\"version\": 2, \"cells\": {\"A1\": \"5%\"}}");
  EXPECT_EQ(wb->Sheet(0)->cells().look(A("A1")).f.Kind, value::FormatKind::Auto);
}

// An array formula entered over a range keeps its formula as written and its range through a save; a file that
// holds the fitted form an older program wrote for one reads as that array formula.
TEST(FileRead, ArrayFormulasKeepTheirRange) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s->Set(Addr{0, i}, std::to_string(i + 1)));
  ASSERT_TRUE(s->SetArray(A("K1"), "=A1:A3*2", 2, 1));
  ASSERT_TRUE(s->Set(A("M1"), std::string(fittedArrayText("=A1:A3*2", 4, 2))));
  ASSERT_TRUE(s->Set(A("P1"), "=CHOOSEROWS(A1:A3,SEQUENCE(2))"));
  std::string saved = text(*wb);
  EXPECT_NE(saved.find(R"("K1": {"input":"=A1:A3*2","arrayRows":2,"arrayCols":1})"), std::string::npos) << saved;
  struct Case {
    std::string_view cell, input;
    std::int64_t rows, cols;
    std::string_view spill;
  } cases[] = {
      {"K1", "=A1:A3*2", 2, 1, "K1:K2"},
      {"M1", "=A1:A3*2", 4, 2, "M1:N4"},
      {"P1", "=CHOOSEROWS(A1:A3,SEQUENCE(2))", 0, 0, "P1:P2"},
  };
  auto back = mustRead(saved);
  back->RecalcAll();
  const Sheet& b = *back->Sheet(0);
  for (const Case& c : cases) {
    auto cell = b.Cell(A(c.cell));
    ASSERT_TRUE(cell) << c.cell;
    EXPECT_EQ(cell->Input, c.input) << c.cell;
    EXPECT_EQ(cell->arrayRows, c.rows) << c.cell;
    EXPECT_EQ(cell->arrayCols, c.cols) << c.cell;
    EXPECT_EQ(b.SpillArea(A(c.cell)), ParseRange(c.spill)) << c.cell;
  }
  EXPECT_EQ(b.Value(A("M4")).String(), "#N/A");
  EXPECT_EQ(b.Value(A("K3")).String(), "");
  // Written again, the older form becomes the record of its own.
  EXPECT_NE(text(*back).find(R"("M1": {"input":"=A1:A3*2","arrayRows":4,"arrayCols":2})"), std::string::npos);
}

// Formulas filled down a column share one parse: each still computes from its own row, keeps its text as
// written, and a later text of the same shape that does not parse is still refused with its cell.
TEST(FileRead, FilledFormulasReadAsTheirOwnText) {
  std::string cells;
  for (int r = 1; r <= 40; ++r) {
    std::string n = std::to_string(r);
    cells += (r > 1 ? ", " : "") + std::string("\"A") + n + "\": \"" + n + "\", \"B" + n + "\": \"=A" + n +
             "*2+1\", \"C" + n + "\": \"=SUM(A$1:A" + n + ")\", \"D" + n + "\": \"=b" + n + "+$A$2\"";
  }
  auto wb = mustRead("{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {" + cells + "}}]}");
  const Sheet& s = *wb->Sheet(0);
  for (int r = 1; r <= 40; ++r) {
    std::string n = std::to_string(r);
    EXPECT_EQ(s.Value(A("B" + n)).Num, 2.0 * r + 1) << r;
    EXPECT_EQ(s.Value(A("C" + n)).Num, r * (r + 1) / 2.0) << r;
    EXPECT_EQ(s.Value(A("D" + n)).Num, 2.0 * r + 3) << r;
    EXPECT_EQ(s.Cell(A("D" + n))->Input, "=b" + n + "+$A$2") << r;
  }
  EXPECT_EQ(readErr("{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {\"B1\": \"=SUM(A1)\", "
                    "\"B2\": \"=SUM(A2\"}}]}"),
            readErr("{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {\"B2\": \"=SUM(A2\"}}]}"));
}

// The formula cells of a filled column read from a file share their shape's parsed form; every edit, structural
// change, undo, copy, fill, sort and save must treat them as the same formulas typed one by one.
class SharedFormulas : public testing::TestWithParam<bool> {};

TEST_P(SharedFormulas, BehaveAsTyped) {
  const bool decimal = GetParam();
  constexpr int N = 30;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int r = 1; r <= N; ++r) {
    std::string n = std::to_string(r);
    for (auto [col, text] : std::initializer_list<std::pair<const char*, std::string>>{
             {"A", n},
             {"B", "=A" + n + "*2+1"},
             {"C", "=IF(A" + n + ">10,A" + n + "*10,-A" + n + ")"},
             {"D", "=SUM(A$1:A" + n + ")"},
             {"E", "=B" + n + "+C" + n + "+$A$1"},
             {"F", "=Other!A" + n + "+A" + n},
             {"G", "=$A$2*3"},
             {"H", "=A" + n + "*0.1+0.2"}})
      entries.emplace_back(col + n, text);
  }
  std::string cells;
  for (const auto& [at, text] : entries) cells += (cells.empty() ? "\"" : ", \"") + at + "\": \"" + text + "\"";
  auto read = mustRead(std::string("{\"version\": 4, ") + (decimal ? "\"arithmetic\": \"decimal\", " : "") +
                       "\"sheets\": [{\"name\": \"S\", \"cells\": {" + cells +
                       "}}, {\"name\": \"Other\", \"cells\": {\"A3\": \"7\", \"A9\": \"2\"}}]}");
  auto typed = NewBook();
  typed->SetDecimal(decimal);
  Sheet& ts = *typed->Sheet(0);
  ASSERT_TRUE(typed->RenameSheet(&ts, "S"));
  ASSERT_TRUE(typed->AddSheet("Other", 1));
  ASSERT_TRUE(typed->Sheet(1)->Set(A("A3"), "7") && typed->Sheet(1)->Set(A("A9"), "2"));
  for (const auto& [at, text] : entries) ASSERT_TRUE(ts.Set(A(at), text)) << at;
  typed->ClearHistory();
  read->ClearHistory();
  // The cells of the shapes that code computes still share their shape's tree after the open's pass; the others
  // took their own there.
  if (!decimal) {
    for (const char* at : {"B2", "E2", "G2", "H2"}) {
      // Without a record of their own until asked for one.
      EXPECT_TRUE(read->Sheet(0)->cells().shapedAt(A(at))) << at;
      ASSERT_TRUE(read->Sheet(0)->cells().richAt(A(at))->expr.shared()) << at;
    }
    EXPECT_GT(read->Sheet(0)->cells().shapedLive(), std::size_t(3 * N));
  }

  // What the file keeps, and what the pass and the index read of each formula.
  auto state = [](const Workbook& wb) {
    std::string out = describe(wb);
    const Sheet& s = *wb.Sheet(0);
    s.cells().keysIn({0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}, [&](Addr a) {
      Cell scratch;
      const Cell* c = s.cellAt(a, scratch);
      if (!IsFormula(c)) return true;
      out += a.String() + " " + formula::Text(c->expr.tree()) + " auto" + std::to_string(int(c->Auto.get().Kind)) + " refs";
      for (Addr r : c->refs) out += " " + r.String();
      for (const formula::Rect& r : c->ranges) out += " " + r.From.String() + ":" + r.To.String();
      for (const XRef& x : c->xrefs) out += " " + x.key + "!" + x.r.From.String();
      out += "\n";
      return true;
    });
    return out + wb.checkIndexes();
  };
  struct Step {
    std::string what;
    std::function<void(Workbook&)> run;
  };
  auto sheet = [](Workbook& wb) -> Sheet& { return *wb.Sheet(0); };
  const std::vector<Step> steps = {
      {"read", [](Workbook&) {}},
      {"an operand changes", [&](Workbook& wb) { ASSERT_TRUE(sheet(wb).Set(A("A3"), "100")); }},
      {"a shared cell is edited", [&](Workbook& wb) { ASSERT_TRUE(sheet(wb).Set(A("B5"), "=A5*3")); }},
      {"rows inserted above", [&](Workbook& wb) { ASSERT_TRUE(sheet(wb).InsertRows(0, 2)); }},
      {"a row inserted among them", [&](Workbook& wb) { ASSERT_TRUE(sheet(wb).InsertRows(12, 1)); }},
      {"rows deleted", [&](Workbook& wb) { sheet(wb).DeleteRows(3, 2); }},
      {"a column inserted", [&](Workbook& wb) { ASSERT_TRUE(sheet(wb).InsertCols(1, 1)); }},
      {"undone", [&](Workbook& wb) { ASSERT_TRUE(wb.Undo() && wb.Undo() && wb.Undo()); }},
      {"copied and pasted",
       [&](Workbook& wb) {
         Sheet& s = sheet(wb);
         ASSERT_TRUE(s.Paste(s.Copy(A("B7"), A("H9")), A("B40"), A("B40"), false));
       }},
      {"filled down", [&](Workbook& wb) { ASSERT_TRUE(sheet(wb).FillDown(A("B8"), A("H12"))); }},
      {"sorted", [&](Workbook& wb) { sheet(wb).SortRange(A("A1"), A("H32"), {SortKey{0, true}}); }},
      {"all undone", [&](Workbook& wb) {
         while (wb.CanUndo()) ASSERT_TRUE(wb.Undo());
       }},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    st.run(*read);
    st.run(*typed);
    EXPECT_EQ(state(*read), state(*typed));
  }
  // Saved as typed, and read back the same.
  EXPECT_EQ(text(*read), text(*typed));
  EXPECT_EQ(state(*mustRead(text(*read))), state(*typed));
}
INSTANTIATE_TEST_SUITE_P(Arithmetic, SharedFormulas, testing::Bool(),
                         [](const auto& info) { return info.param ? "Decimal" : "Binary"; });

// The readers a file's formula columns register as it is read are those each cell registers on its own, whatever the
// references: moving with the row, fixed in row or column, read twice, a fixed row a moving one also reads, two
// shapes taking turns down a column, a column across blocks of rows broken by a gap. Each then finds its readers.
TEST(FileRead, FormulaColumnsRegisterTheirReaders) {
  constexpr int N = 3000;
  struct Column {
    const char* col;
    std::function<std::string(int)> formula;
  } columns[] = {
      {"B", [](int r) { return fmt::format("=A{}*2", r); }},
      {"C", [](int r) { return fmt::format("=A{}*A{}", r, r); }},
      {"D", [](int r) { return fmt::format("=$A{}+A$7", r); }},
      {"E", [](int r) { return fmt::format("=A$7+A{}", r); }},
      {"F", [](int r) { return r % 2 ? fmt::format("=A{}+1", r) : fmt::format("=A{}-1", r); }},
      {"G", [](int r) { return fmt::format("=$A$1+A{}+A{}", r, r + 1); }},
      {"H", [](int r) { return r > 1500 && r < 1600 ? std::string("7") : fmt::format("=G{}+1", r); }},
  };
  std::string cells;
  for (int r = 1; r <= N; ++r) {
    cells += fmt::format("{}\"A{}\": \"{}\"", r > 1 ? ", " : "", r, r);
    for (const Column& c : columns) cells += fmt::format(", \"{}{}\": \"{}\"", c.col, r, c.formula(r));
  }
  auto wb = mustRead("{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {" + cells + "}}]}");
  Sheet& s = *wb->Sheet(0);
  EXPECT_EQ(wb->checkIndexes(), "");
  EXPECT_GT(s.cells().shapedLive(), std::size_t(6 * N));
  auto readers = [&](std::string_view at) {
    std::vector<std::string> out;
    s.dependents().readers(A(at), [&](Addr u) { out.push_back(u.String()); });
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(readers("A2000"), (V{"B2000", "C2000", "D2000", "E2000", "F2000", "G1999", "G2000"}));
  EXPECT_EQ(readers("G1550"), V{});
  EXPECT_EQ(readers("G1700"), V{"H1700"});
  EXPECT_EQ(readers("A7").size(), std::size_t(2 * N + 5));
  ASSERT_TRUE(s.Set(A("A2000"), "10"));
  EXPECT_EQ(s.Value(A("E2000")).Num, 17);
  EXPECT_EQ(s.Value(A("H1999")).Num, 1 + 1999 + 10 + 1);
  EXPECT_EQ(wb->checkIndexes(), "");
}

// A file's filled columns of plain arithmetic: large enough that the pass computes them level by level and along
// chains. They read as records would, keep no record while their results are numbers without a format, and take one
// when a result is something else.
TEST(FileRead, ShapedColumnsComputeWithoutRecords) {
  constexpr int N = 40000;
  std::string cells;
  for (int r = 1; r <= N; ++r) {
    std::string n = std::to_string(r), next = std::to_string(r + 1);
    cells += (r > 1 ? ", \"A" : "\"A") + n + "\": \"" + std::to_string(r % 97) + "\", \"B" + n + "\": \"=A" + n +
             "*2+1\", \"C" + n + "\": \"=B" + n + "-A" + n + "\", \"D" + n + "\": \"" +
             (r < N ? "=D" + next + "+1" : std::string("1")) + "\"";
  }
  auto wb = mustRead("{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"cells\": {" + cells + "}}]}");
  Sheet& s = *wb->Sheet(0);
  const CellStore& st = s.cells();
  EXPECT_EQ(st.shapedLive(), std::size_t(3 * N - 1));
  EXPECT_EQ(st.richLive(), 0u);
  auto num = [&](std::string_view at) { return s.Value(A(at)).Num; };
  EXPECT_EQ(num("B40000"), 40000 % 97 * 2 + 1);
  EXPECT_EQ(num("C777"), 777 % 97 + 1);
  EXPECT_EQ(num("D1"), double(N));
  EXPECT_EQ(s.Cell(A("C777"))->Input, "=B777-A777");
  EXPECT_EQ(wb->checkIndexes(), "");

  // An operand edited: its readers computed again, still without records.
  ASSERT_TRUE(s.Set(A("A5"), "50"));
  EXPECT_EQ(num("B5"), 101);
  EXPECT_EQ(num("C5"), 51);
  EXPECT_TRUE(st.shapedAt(A("B5")) && st.shapedAt(A("C5")));
  // A result that is no number needs a record, and its readers take the error.
  ASSERT_TRUE(s.Set(A("A6"), "x"));
  EXPECT_EQ(s.Value(A("B6")).String(), "#VALUE!");
  EXPECT_EQ(s.Value(A("C6")).String(), "#VALUE!");
  EXPECT_TRUE(st.recordAt(A("B6")));
  // A result that brings a format is a record's too.
  ASSERT_TRUE(s.Set(A("A7"), "$3.00"));
  EXPECT_EQ(num("B7"), 7);
  EXPECT_FALSE(s.cells().autoAt(A("B7")).IsZero());
  EXPECT_TRUE(st.recordAt(A("B7")));
  // The chain's far end changed: every link computed again.
  ASSERT_TRUE(s.Set(A("D40000"), "10"));
  EXPECT_EQ(num("D1"), double(N + 9));
  ASSERT_TRUE(wb->Undo() && wb->Undo() && wb->Undo() && wb->Undo());
  EXPECT_EQ(num("B6"), 6 * 2 + 1);
  EXPECT_EQ(num("D1"), double(N));
  // Lines inserted above move the formulas with their operands.
  ASSERT_TRUE(s.InsertRows(0, 3));
  EXPECT_EQ(s.Cell(A("C780"))->Input, "=B780-A780");
  EXPECT_EQ(num("B40003"), 40000 % 97 * 2 + 1);
  EXPECT_EQ(num("D4"), double(N));
  EXPECT_GT(st.shapedLive(), std::size_t(3 * N - 10));
  EXPECT_EQ(wb->checkIndexes(), "");
  // Typed or filled, a formula of a shape the sheet knows takes a slot of it.
  ASSERT_TRUE(s.Set(A("B12"), "=A12*2+1"));
  EXPECT_TRUE(st.shapedAt(A("B12")));
  EXPECT_EQ(num("B12"), 9 % 97 * 2 + 1);
  ASSERT_TRUE(s.FillDown(A("B40003"), A("B40013")));
  EXPECT_TRUE(st.shapedAt(A("B40013")));
  EXPECT_EQ(num("B40013"), 1);
  EXPECT_EQ(wb->checkIndexes(), "");
  // A number typed over a shaped formula replaces it whole: its readers follow, undo brings the formula back.
  ASSERT_TRUE(s.Set(A("B20"), "5"));
  EXPECT_FALSE(st.shapedAt(A("B20")));
  EXPECT_EQ(s.Cell(A("B20"))->Input, "5");
  EXPECT_EQ(num("C20"), 5 - 17 % 97);
  EXPECT_EQ(st.check(), "");
  EXPECT_EQ(wb->checkIndexes(), "");
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(s.Cell(A("B20"))->Input, "=A20*2+1");
  EXPECT_EQ(num("C20"), 17 % 97 + 1);
  EXPECT_EQ(st.check(), "");
  // Saved, it reads back the same.
  std::string once = text(*wb);
  EXPECT_EQ(text(*mustRead(once)), once);
}

TEST(FileRead, ControlCharactersAreDropped) {
  auto wb = mustRead("{\"version\": 2, \"cells\": {\"A1\": \"tab\\tand\\nbell\\u0007\", \"A2\": \"\\u0001\"}}");
  EXPECT_EQ(wb->Sheet(0)->Value(A("A1")).Str, "tabandbell");
  EXPECT_FALSE(wb->Sheet(0)->cells().has(A("A2")));
}

TEST(FileRead, NotesAreCleaned) {
  auto wb = mustRead("{\"version\": 2, \"cells\": {\"A1\": {\"note\": \"a\\r\\nb\\u0007  \"}, \"A2\": {\"note\": \"\\u0001\"}}}");
  Cell scratch;
  const Cell* c = wb->Sheet(0)->cellAt(A("A1"), scratch);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Note, "a\nb");
  EXPECT_FALSE(wb->Sheet(0)->cells().has(A("A2")));
}

TEST(FileRead, InvalidUTF8) {
  // Bytes that are not UTF-8 read as U+FFFD wherever they stand: cell texts, keys, sheet names and notes; the
  // writer then gives valid UTF-8 that reads back the same.
  struct Case {
    std::string file;
    std::string cell;
  } cases[] = {
      {"{\"version\": 2, \"cells\": {\"A1\": \"a\xff" "b\"}}", "a\xef\xbf\xbd" "b"},
      {"{\"version\": 2, \"cells\": {\"A1\": \"\xc3\"}}", "\xef\xbf\xbd"},
      {"{\"version\": 2, \"cells\": {\"A1\": \"\xed\xa0\x80\"}}", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"version\": 2, \"cells\": {\"A1\": {\"input\": \"x\xfe\", \"bold\": true}}}", "x\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    auto wb = mustRead(c.file);
    EXPECT_EQ(wb->Sheet(0)->Value(A("A1")).Str, c.cell) << c.file;
    std::string once = text(*wb);
    auto back = mustRead(once);
    EXPECT_EQ(text(*back), once);
  }
  auto wb = mustRead("{\"version\": 2, \"name\": \"N\xff\"}");
  EXPECT_EQ(wb->Sheet(0)->Name(), "N\xef\xbf\xbd");
  EXPECT_EQ(readErr("{\"version\": 2, \"cells\": {\"\xff\": 1}}"), "invalid cell \"\xef\xbf\xbd\"");
}

// A 10 MB key is named by its start and its size, not written back whole into the error.
TEST(FileRead, AHugeBadKeyIsNamedShort) {
  const std::string key(10'485'760, 'Z');
  std::string err = readErr("{\"version\": 2, \"cells\": {\"" + key + "\": 1}}");
  EXPECT_TRUE(err.starts_with("invalid cell \"ZZZZ")) << err.substr(0, 100);
  EXPECT_TRUE(err.ends_with("… (10,485,760 bytes)")) << err.substr(0, 100);
  EXPECT_LT(err.size(), 200u);
}

TEST(FileRead, DepthIsBounded) {
  std::string deep = "{\"version\": 2, \"cells\": {\"A1\": ";
  for (int i = 0; i < 100000; ++i) deep += "[";
  std::string err = readErr(deep);
  EXPECT_NE(err, "no error");
  std::string deepKept = "{\"version\": 4, \"sheets\": [{\"name\": \"S\", \"charts\": ";
  for (int i = 0; i < 100000; ++i) deepKept += "[";
  for (int i = 0; i < 100000; ++i) deepKept += "]";
  deepKept += "}]}";
  EXPECT_NE(readErr(deepKept).find("nesting"), std::string::npos);
}

TEST(FileRead, StreamedFromIstream) {
  auto wb = NewBook();
  for (int r = 0; r < 5000; ++r) ASSERT_TRUE(wb->Sheet(0)->put({r % 7, r}, std::to_string(r * 0.25)));
  std::string once = text(*wb);
  std::istringstream in(once);
  auto s = Read(in);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(text(*(*s)->Book()), once);
}

// --- Loaders -----------------------------------------------------------------------------------------------------

TEST(Loaders, Load) {
  auto wb = NewBook();
  Sheet& s = *wb->Sheet(0);
  EXPECT_TRUE(Load(s, {formula::MaxCols, 0}, "1", {}, {}));
  EXPECT_TRUE(Load(s, {0, formula::MaxRows}, "1", {}, {}));
  EXPECT_EQ(s.cells().len(), 0);
  ASSERT_TRUE(Load(s, A("A1"), "5%", {}, {}));
  EXPECT_EQ(s.cells().look(A("A1")).f.Kind, value::FormatKind::Percent);
  ASSERT_TRUE(Load(s, A("A2"), "5%", {value::FormatKind::Text, 0, ""}, {}));
  EXPECT_EQ(s.Value(A("A2")).Str, "5%");
  ASSERT_TRUE(Load(s, A("A3"), "", {}, {}));
  EXPECT_FALSE(s.cells().has(A("A3")));
  Style bold;
  bold.Bold = true;
  ASSERT_TRUE(Load(s, A("A4"), "", {}, bold));
  EXPECT_TRUE(s.cells().has(A("A4")));
  EXPECT_FALSE(Load(s, A("A5"), "=SUM(", {}, {}));
  EXPECT_FALSE(s.cells().has(A("A5")));
  Unload(s, A("A1"));
  EXPECT_FALSE(s.cells().has(A("A1")));
  EXPECT_FALSE(wb->CanUndo());
}

TEST(Loaders, LoadColWidth) {
  auto wb = NewBook();
  Sheet& s = *wb->Sheet(0);
  LoadColWidth(s, 1, 300);
  EXPECT_EQ(s.ColWidth(1), 240);
  LoadColWidth(s, 1, 10);
  EXPECT_TRUE(s.Widths().empty());
  LoadColWidth(s, 2, 7);
  LoadColWidth(s, 2, 0);
  EXPECT_TRUE(s.Widths().empty());
  LoadColWidth(s, formula::MaxCols, 7);
  EXPECT_TRUE(s.Widths().empty());
}

TEST(Loaders, FrozenAndFilter) {
  auto wb = NewBook();
  Sheet& s = *wb->Sheet(0);
  LoadFrozen(s, 100, -1);
  EXPECT_EQ(s.Frozen(), (std::pair<std::int64_t, std::int64_t>{50, 0}));
  Filter f{*formula::ParseRange("A1:B5"), {}};
  f.Cols[0] = Criteria{{"x"}, {}};
  f.Cols[1] = Criteria{};
  LoadFilter(s, &f);
  f.Cols[0].Hidden.push_back("y");
  auto got = s.Filter();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Cols.size(), 1u);
  EXPECT_EQ(got->Cols.at(0).Hidden, std::vector<std::string>{"x"});
  LoadFilter(s, nullptr);
  EXPECT_FALSE(s.Filter());
  EXPECT_FALSE(wb->CanUndo());
}

}  // namespace
}  // namespace qel::sheet
