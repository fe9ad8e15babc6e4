// Linked sources read by the headless API: paths are kept inside the workbook's folder, links followed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "fileio/parts.h"
#include "headless/chart.h"
#include "headless/describe.h"
#include "headless/edit.h"
#include "headless/file.h"
#include "headless/pivot.h"
#include "headless/query.h"
#include "headless/read.h"
#include "functions/registry.h"
#include "parquet/testwriter.h"
#include "sheet/file/file.h"
#include "sheet/links/links.h"
#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/store/limits.h"
#include "sheet/workbook.h"

namespace qel::headless {
namespace {

namespace fs = std::filesystem;
namespace pw = parquet::testwriter;

std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A source's tab written as CSV a part at a time is the file its whole snapshot writes, with the same rows and notes.
void expectPartsAsWhole(const Target& t, const fs::path& dir) {
  std::vector<std::string> wholeNotes, partNotes;
  auto snap = SnapSource(t, formula::MaxRows, &wholeNotes);
  ASSERT_TRUE(snap) << snap.error().Message();
  auto whole = fileio::Export(Ctx::Background(), (dir / "whole.csv").string(), fileio::KindCSV, **snap, "");
  ASSERT_TRUE(whole) << whole.error().Message();
  SourceParts parts(t, &partNotes);
  auto inParts = fileio::ExportDelimitedParts((dir / "parts.csv").string(), fileio::KindCSV, [&] { return parts.Next(); });
  ASSERT_TRUE(inParts) << inParts.error().Message();
  EXPECT_EQ(inParts->Rows, whole->Rows);
  EXPECT_EQ(inParts->Notes, whole->Notes);
  EXPECT_EQ(partNotes, wholeNotes);
  EXPECT_TRUE(fileText(dir / "parts.csv") == fileText(dir / "whole.csv")) << "the parts write the whole's bytes";
}

void sqliteFile(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

struct ReadSources : ::testing::Test {
  ReadSources() {
    sheet::AttachRegions();
    sheet::AttachLinks();
    sheet::AttachPivots();
    root = fs::temp_directory_path() / ("qel-readsources-" + std::to_string(::getpid()));
    fs::create_directories(root / "book" / "data");
    fs::create_directories(root / "elsewhere");
    for (const fs::path& p : {root / "data.db", root / "elsewhere" / "real.db", root / "book" / "data" / "ok.db"})
      std::ofstream(p) << "";
    fs::create_symlink(root / "elsewhere" / "real.db", root / "book" / "escape.db");
    fs::create_symlink("data/ok.db", root / "book" / "inside.db");
  }
  // Saves b.qel in the book's folder with one source linked to a table of a SQLite file there, and gives its path.
  std::string bookWith(std::string_view name, std::string_view file, std::string_view table,
                       std::string_view formula = "") {
    std::string path = (root / "book" / "b.qel").string();
    auto f = Open(path, true);
    EXPECT_TRUE(f);
    EXPECT_TRUE(sheet::AddSource(*f->Book, std::string(name), nullptr,
                                 sheet::LinkSource{.Path = std::string(file), .Table = std::string(table)}));
    if (!formula.empty()) {
      EXPECT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, 0}, std::string(formula)));
    }
    EXPECT_TRUE(f->Save());
    return path;
  }
  ~ReadSources() override {
    sheet::DetachPivots();
    sheet::DetachLinks();
    sheet::DetachRegions();
    fs::remove_all(root);
  }
  fs::path root;
};

TEST_F(ReadSources, PathsLeavingTheWorkbooksFolderAreNotRead) {
  auto f = Open((root / "book" / "b.qel").string(), true);
  ASSERT_TRUE(f);
  sheet::Workbook& wb = *f->Book;
  struct Case {
    std::string name, path;
    bool outside;
  } cases[] = {
      {"up", "../data.db", true},
      {"abs", (root / "data.db").string(), true},
      {"back", "data/../../data.db", true},
      {"escape", "escape.db", true},
      {"ok", "data/ok.db", false},
      {"inside", "inside.db", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sheet::AddSource(wb, c.name, nullptr, sheet::LinkSource{.Path = c.path})) << c.name;
    ASSERT_TRUE(wb.Sheet(0)->Set(formula::Addr{0, std::int64_t(&c - cases)}, "=" + c.name + "!A2"));
    ASSERT_TRUE(wb.Sheet(0)->Set(formula::Addr{1, std::int64_t(&c - cases)}, "=SUM(" + c.name + "!A:A)"));
  }
  f->ReadSources(Ctx{});
  for (const Case& c : cases) {
    auto in = sheet::LookupSource(wb, c.name);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->Err == "Not read: outside the workbook's folder", c.outside) << c.name << ": " << in->Err;
    for (std::int64_t col : {0, 1}) {
      formula::Addr at{col, std::int64_t(&c - cases)};
      EXPECT_EQ(wb.Sheet(0)->Value(at).String(), "#REF!") << c.name;
      // A streamed call over the source gives the source's reason, as a cell read of it does.
      if (c.outside) {
        EXPECT_EQ(sheet::SourceFailure(*wb.Sheet(0), at), c.name + ": " + in->Err) << at.String();
      }
    }
  }
}

TEST_F(ReadSources, OpeningAWorkbookFileReadsItsSources) {
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "escape", nullptr, sheet::LinkSource{.Path = "escape.db"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "ok", nullptr, sheet::LinkSource{.Path = "data/ok.db"}));
    ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, 0}, "=escape!A1"));
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(sheet::LookupSource(*f->Book, "escape")->Err, "Not read: outside the workbook's folder");
  auto ok = sheet::LookupSource(*f->Book, "ok");
  ASSERT_TRUE(ok);
  EXPECT_NE(ok->Err, "Not read: outside the workbook's folder") << "read from the workbook's folder";
  EXPECT_EQ(f->Book->Sheet(0)->Value(formula::Addr{0, 0}).String(), "#REF!");
}

TEST_F(ReadSources, AWorkbookWithoutSourcesReadsNothing) {
  auto f = Open((root / "book" / "b.qel").string(), true);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, 0}, "=1+1"));
  f->ReadSources(Ctx{});
  EXPECT_TRUE(sheet::Sources(*f->Book).empty());
  EXPECT_EQ(f->Book->Sheet(0)->Value(formula::Addr{0, 0}).String(), "2");
}


// What the open read is read again by every later computation of the same workbook: a whole recalculation and a
// formula tried at a cell give the source's values, not "#N/A".
TEST_F(ReadSources, RecalculatingAndEvaluatingReadTheSourcesAsTheOpenDoes) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root / "book" / "stock.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(name TEXT, qty REAL); INSERT INTO items VALUES('a',3),('b',4);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "stock", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
    ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, 0}, "=SUM(stock!B:B)"));
    ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, 1}, "=stock!A3"));
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  sheet::Sheet& s = *f->Book->Sheet(0);
  EXPECT_EQ(s.Value(formula::Addr{0, 0}).String(), "7");
  auto [problems, circular] = Recalc(*f->Book);
  for (const Problem& p : problems) ADD_FAILURE() << p.At() << ": " << p.Value << " " << p.Why;
  EXPECT_EQ(s.Value(formula::Addr{0, 0}).String(), "7");
  EXPECT_EQ(s.Value(formula::Addr{0, 1}).String(), "b");
  auto [ev, st] = Evaluate(*f->Book, "=SUM(stock!B2:B3)*2", "C1");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(ev.Text, "14") << ev.Error;
  auto [again, st2] = Evaluate(*f->Book, "=COUNTA(stock!A:A)", "");
  ASSERT_TRUE(st2);
  EXPECT_EQ(again.Text, "3") << again.Error;
}

// A source's own tab reads as formulas read it: the column names at row 1, then the rows, typed by their columns,
// as far as the source reaches; only the rows handed back are asked for. A source that can't be read is refused,
// naming its file, never printed as blanks.
TEST_F(ReadSources, ASourcesTabReadsItsRowsAsFormulasDo) {
  sqliteFile(root / "book" / "stock.db",
             "CREATE TABLE items(name TEXT, qty REAL); INSERT INTO items VALUES('a',3),('b',4.5),(NULL,7);");
  {
    pw::Writer w({{.name = "id", .type = parquet::Type::Int64},
                  {.name = "day", .type = parquet::Type::Int32, .converted = parquet::ConvertedType::DATE}});
    std::vector<std::int64_t> ids{1, 2, 3};
    std::vector<std::int32_t> days{20458, 20459, 20460};  // 2026-01-05 on
    w.group(3, {{pw::Page{.numValues = 3, .values = pw::plain(ids)}},
                {pw::Page{.numValues = 3, .values = pw::plain(days)}}});
    std::ofstream(root / "book" / "days.parquet", std::ios::binary) << w.finish();
  }
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "stock", nullptr, sheet::LinkSource{.Path = "stock.db", .Table = "items"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "days", nullptr, sheet::LinkSource{.Path = "days.parquet"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "gone", nullptr, sheet::LinkSource{.Path = "gone.db", .Table = "t"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "up", nullptr, sheet::LinkSource{.Path = "../data.db"}));
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  auto read = [&](std::string_view ref, std::int64_t limit, bool valuesOnly) -> Result<Range> {
    auto t = Resolve(*f->Book, ref);
    if (!t) return std::unexpected(t.error());
    return ReadRange(*t, limit, valuesOnly);
  };
  struct Case {
    std::string ref;
    std::int64_t limit;
    std::string json;
  } cases[] = {
      {"stock!A1:B9", 0,
       R"({"range":"stock!A1:B4","rows":4,"cols":2,"values":[["name","qty"],["a",3],["b",4.5],[null,7]],)"
       R"("formulas":{},"truncated":false})"},
      {"stock", 0,
       R"({"range":"stock!A1:B4","rows":4,"cols":2,"values":[["name","qty"],["a",3],["b",4.5],[null,7]],)"
       R"("formulas":{},"truncated":false})"},
      {"stock!B3:C9", 0,
       R"({"range":"stock!B3:B4","rows":2,"cols":1,"values":[[4.5],[7]],"formulas":{},"truncated":false})"},
      {"stock!C5", 0, R"({"range":"stock!C5","rows":1,"cols":1,"values":[[null]],"formulas":{},"truncated":false})"},
      {"days!A1:B4", 4,
       R"({"range":"days!A1:B4","rows":2,"cols":2,"values":[["id","day"],[1,{"date":"2026-01-05"}]],)"
       R"("formulas":{},"truncated":true})"},
  };
  for (const Case& c : cases) {
    auto r = read(c.ref, c.limit, true);
    ASSERT_TRUE(r) << c.ref << ": " << r.error().Message();
    EXPECT_EQ(JSON(*r), c.json) << c.ref;
  }
  // Shown as the sheet shows it, each column by its format.
  auto shown = read("days!A3:B3", 0, false);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Text, (std::vector<std::vector<std::string>>{{"2", "1/6/2026"}}));
  // What a formula reads there, a read gives.
  auto [ev, st] = Evaluate(*f->Book, "=days!B4", "C1");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(ev.Value.JSON, R"({"date":"2026-01-07"})") << ev.Error;
  EXPECT_EQ(read("days!B4", 0, true)->Values[0][0].JSON, ev.Value.JSON);

  // A read larger than max-cells allows is refused before a row is asked for, the whole table counted.
  sheet::SetMaxCells(5);
  std::ostringstream out;
  Status big = Get(out, *Resolve(*f->Book, "stock"), {});
  sheet::SetMaxCells(0);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "stock!A1:B4 holds 8 cells, more than max-cells allows (5)");
  EXPECT_EQ(out.str(), "");

  // Described by what is known of it: a source that can't be read has no rows and no header, and says why.
  Description d = Describe(*f->Book);
  auto up = std::find_if(d.Sheets.begin(), d.Sheets.end(), [](const SheetDescription& x) { return x.Name == "up"; });
  ASSERT_NE(up, d.Sheets.end());
  EXPECT_EQ(up->Header, 0);
  EXPECT_EQ(up->Rows, 0);
  EXPECT_EQ(up->Error, "can't be read: Not read: outside the workbook's folder");
  std::ostringstream text;
  ASSERT_TRUE(WriteDescription(text, d));
  EXPECT_THAT(text.str(), ::testing::HasSubstr("up (source)  can't be read: Not read: outside the workbook's folder\n"));
  EXPECT_THAT(JSON(d), ::testing::HasSubstr(R"("error":"can't be read: Not read: outside the workbook's folder")"));

  for (const auto& [ref, why] : {
           std::pair{"gone!A1:B2", "gone is the tab of the linked source gone.db, which can't be read: "},
           std::pair{"up",
                     "up is the tab of the linked source ../data.db, which can't be read: Not read: outside the "
                     "workbook's folder"},
       }) {
    auto r = read(ref, 0, false);
    ASSERT_FALSE(r) << ref;
    EXPECT_TRUE(r.error().Message().starts_with(why)) << r.error().Message();
  }
}

// A pivot over a source's tab reads the rows of its own range, as on a plain sheet, named by the range's first
// row; a whole tab is named by the source's columns. In a decimal workbook its sums are exact, as SUM's are.
TEST_F(ReadSources, PivotsOverASourceReadTheirRange) {
  sqliteFile(root / "book" / "s.sqlite",
             "create table t(region text, amount real); insert into t values('north',10),('south',0.2),"
             "('north',0.1),('east',4),('south',1);");
  std::string path = bookWith("src", "s.sqlite", "t");
  struct Case {
    std::string source, row, value;
    bool decimal;
    std::string json;
  } cases[] = {
      {"src!A3:B6", "A", "B", false,
       R"([["south","SUM of 0.2"],["east",4],["north",0.1],["south",1],["Grand Total",5.1]])"},
      {"src", "region", "amount", false,
       R"([["region","SUM of amount"],["east",4],["north",10.1],["south",1.2],["Grand Total",15.3]])"},
      {"src!A1:B3", "region", "B", true,
       R"([["region","SUM of amount"],["north",10],["south",0.2],["Grand Total",10.2]])"},
      {"src", "A", "amount", true,
       R"([["region","SUM of amount"],["east",4],["north",10.1],["south",1.2],["Grand Total",15.3]])"},
  };
  for (const Case& c : cases) {
    auto f = Open(path, false);
    ASSERT_TRUE(f) << f.error().Message();
    f->Book->SetDecimal(c.decimal);
    auto made = AddPivot(*f->Book, {.Source = c.source, .Rows = {c.row}, .Values = {{c.value, ""}}, .Totals = true});
    ASSERT_TRUE(made) << c.source << ": " << made.error().Message();
    Recalc(*f->Book);
    auto t = Resolve(*f->Book, "'" + *made + "'");
    ASSERT_TRUE(t);
    if (c.source == "src") {
      // A whole tab is the whole source, as the screen's pivot reads it: it follows the file as it grows.
      auto [p, is] = sheet::PivotOf(*t->Sheet);
      ASSERT_TRUE(is);
      EXPECT_EQ(formula::Qualified(p.Source, p.Range), "src!A:B");
    }
    auto r = ReadRange(*t, 0, true);
    ASSERT_TRUE(r) << r.error().Message();
    std::string got = JSON(*r);
    auto at = got.find("\"values\":");
    ASSERT_NE(at, std::string::npos) << got;
    EXPECT_EQ(got.substr(at + 9, c.json.size()), c.json) << c.source << (c.decimal ? " decimal" : "");
  }
}

// A source's name with a column reads that column's rows, as a formula reading it does.
TEST_F(ReadSources, AColumnOfASourceReadsAsFormulasDo) {
  sqliteFile(root / "book" / "stock.db",
             "CREATE TABLE items(name TEXT, qty REAL); INSERT INTO items VALUES('a',3),('b',4.5);");
  std::string path = bookWith("stock", "stock.db", "items", "=SUM(stock[qty])");
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->Book->Sheet(0)->Value(formula::Addr{0, 0}).String(), "7.5");
  for (const auto& [ref, want] : {std::pair{"stock[qty]", "3\n4.5\n"}, std::pair{"stock[[#All],[name]]", "name\na\nb\n"}}) {
    auto t = Resolve(*f->Book, ref);
    ASSERT_TRUE(t) << ref << ": " << t.error().Message();
    std::ostringstream out;
    Status st = Get(out, *t, {.Format = "csv"});
    ASSERT_TRUE(st) << ref << ": " << st.error().Message();
    EXPECT_EQ(out.str(), want) << ref;
  }
}

// A source longer than a sheet: the cells and ranges inside the grid read, down to its last row; only the whole
// tab or column is more than a sheet holds, and a refusal names the tab as it can be typed back.
TEST_F(ReadSources, ASourceLongerThanASheetReadsInsideTheGrid) {
  constexpr std::int64_t rows = 1048600;
  sqliteFile(root / "book" / "big.db",
             "create table t(n integer, m integer);"
             "with recursive k(i) as (select 1 union all select i + 1 from k where i < 1048600)"
             "insert into t select i, i * 2 from k;");
  {
    // The same rows in row groups of 100,000, so that the grid's last row falls inside a group.
    pw::Writer w({{.name = "n", .type = parquet::Type::Int64}, {.name = "m", .type = parquet::Type::Int64}});
    for (std::int64_t from = 1; from <= rows; from += 100000) {
      const std::int64_t k = std::min<std::int64_t>(100000, rows - from + 1);
      std::vector<std::int64_t> n(static_cast<std::size_t>(k)), m(static_cast<std::size_t>(k));
      for (std::int64_t i = 0; i < k; ++i) n[std::size_t(i)] = from + i, m[std::size_t(i)] = 2 * (from + i);
      w.group(k, {{pw::Page{.numValues = k, .values = pw::plain(n)}},
                  {pw::Page{.numValues = k, .values = pw::plain(m)}}});
    }
    std::ofstream(root / "book" / "big.parquet", std::ios::binary) << w.finish();
  }
  for (const auto& [file, table] : {std::pair{"big.db", "t"}, std::pair{"big.parquet", ""}}) {
    SCOPED_TRACE(file);
    fs::remove(root / "book" / "b.qel");
    std::string path = bookWith("t", file, table);
    // A range that ends on a sheet's last row is that range, as the same range read whole through "*1" is; only a
    // whole column reads down to the source's end.
    struct Last {
      std::string formula, twin, want;
    } last[] = {
        {"ROWS(t!A1048575:A1048576)", "ROWS(t!A1048575:A1048576*1)", "2"},
        {"COUNT(t!A1048575:A1048576)", "COUNT(t!A1048575:A1048576*1)", "2"},
        {"SUM(t!A1048575:A1048576)", "SUM(t!A1048575:A1048576*1)", "2097149"},
        {"MAX(t!A2:A1048576)", "MAX(t!A2:A1048576*1)", "1048575"},
        {"MATCH(1048590,t!A2:A1048576,0)", "MATCH(1048590,t!A2:A1048576*1,0)", "#N/A"},
        {"INDEX(t!A2:A1048576,1048580)", "INDEX(t!A2:A1048576*1,1048580)", "#NUM!"},
        {"XLOOKUP(1048590,t!A2:A1048576,t!B2:B1048576,\"none\")",
         "XLOOKUP(1048590,t!A2:A1048576*1,t!B2:B1048576*1,\"none\")", "none"},
        {"COUNTIFS(t!A2:A1048576,\">1048575\")", "SUM(--(t!A2:A1048576*1>1048575))", "0"},
        {"ROWS(SORT(t!A2:A1048576))", "ROWS(SORT(t!A2:A1048576*1))", "1048575"},
        {"SUM(t!A:A)", "SUM(t!A2:A1048576*1)+26214700", "549781504300"},
    };
    {
      auto w = Open(path, false);
      ASSERT_TRUE(w) << w.error().Message();
      for (std::size_t i = 0; i < std::size(last); ++i) {
        ASSERT_TRUE(w->Book->Sheet(0)->Set(formula::Addr{1, std::int64_t(i)}, "=" + last[i].formula));
        ASSERT_TRUE(w->Book->Sheet(0)->Set(formula::Addr{2, std::int64_t(i)}, "=" + last[i].twin));
      }
      ASSERT_TRUE(w->Save());
    }
    auto f = Open(path, false);
    ASSERT_TRUE(f) << f.error().Message();
    for (std::size_t i = 0; i < std::size(last); ++i) {
      EXPECT_EQ(f->Book->Sheet(0)->Value(formula::Addr{1, std::int64_t(i)}).String(), last[i].want) << last[i].formula;
      EXPECT_EQ(f->Book->Sheet(0)->Value(formula::Addr{2, std::int64_t(i)}).String(), last[i].want) << last[i].twin;
    }
    for (const auto& [ref, want] : {std::pair{"t!A1048576", "1048575\n"},
                                    std::pair{"t!A1048575:B1048576", "1048574,2097148\n1048575,2097150\n"}}) {
      std::ostringstream out;
      Status st = Get(out, *Resolve(*f->Book, ref), {.Format = "csv"});
      ASSERT_TRUE(st) << ref << ": " << st.error().Message();
      EXPECT_EQ(out.str(), want) << ref;
    }
    std::ostringstream out;
    Status whole = Get(out, *Resolve(*f->Book, "t!A:A"), {.Format = "csv"});
    ASSERT_FALSE(whole);
    EXPECT_THAT(whole.error().Message(), ::testing::HasSubstr("more than a sheet holds"));
    sheet::SetMaxCells(5);
    Status big = CheckReadSize(*Resolve(*f->Book, "t"));
    sheet::SetMaxCells(0);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().Message(), "t holds 2,097,202 cells, more than max-cells allows (5)");

    // Described by its table, as its tab's context line counts it, never as empty.
    Description d = Describe(*f->Book);
    auto tab = std::find_if(d.Sheets.begin(), d.Sheets.end(), [](const SheetDescription& x) { return x.Name == "t"; });
    ASSERT_NE(tab, d.Sheets.end());
    EXPECT_EQ(tab->Used, "A:B") << "named by its columns, which reach its end";
    std::ostringstream text;
    ASSERT_TRUE(WriteDescription(text, d));
    EXPECT_THAT(text.str(), ::testing::HasSubstr("t (source)  A:B, 1,048,600 rows, 2 columns\n"));
    // An export of the tab is cut at a sheet's last row, with a note.
    std::vector<std::string> notes;
    auto snap = SnapSource(*Resolve(*f->Book, "t"), formula::MaxRows, &notes);
    ASSERT_TRUE(snap) << snap.error().Message();
    EXPECT_EQ((*snap)->Range.To.Row, formula::MaxRows - 1);
    EXPECT_EQ(notes, (std::vector<std::string>{"t reaches below a sheet's last row: its last 25 rows were left out"}));
    expectPartsAsWhole(*Resolve(*f->Book, "t"), root);
    // A read of the whole tab names it so that it can be sent back.
    auto tabRead = ReadRange(*Resolve(*f->Book, "t"), 4, true);
    ASSERT_TRUE(tabRead) << tabRead.error().Message();
    EXPECT_EQ(tabRead->Range, "t!A:B");
    EXPECT_TRUE(Resolve(*f->Book, tabRead->Range));

  }
}

// A text that reads as a date is a date in every reading of the tab, as the source's screen shows it: the same
// value, type and format whatever the column's declared type.
TEST_F(ReadSources, DatesOfATextColumnReadAsTheScreenShowsThem) {
  sqliteFile(root / "book" / "d.db", "create table t(d date, t text); insert into t values('2024-01-05', '2024-01-05');");
  auto f = Open(bookWith("days", "d.db", "t"), false);
  ASSERT_TRUE(f) << f.error().Message();
  auto r = ReadRange(*Resolve(*f->Book, "days!A2:B2"), 0, false);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->Values.size(), 1u);
  EXPECT_EQ(r->Values[0][0].JSON, R"({"date":"2024-01-05"})");
  EXPECT_EQ(r->Values[0][1].JSON, R"({"date":"2024-01-05","format":"yyyy-mm-dd"})");
  EXPECT_EQ(r->Text[0][1], "2024-01-05");
  std::ostringstream out;
  ASSERT_TRUE(Get(out, *Resolve(*f->Book, "days!B2"), {}));
  EXPECT_EQ(out.str(), "2024-01-05\n");
}

// A formula over a source shows its result in the format the same cells give on a sheet: a date column whose first
// row is empty starts its ranges with a cell of no format, and a date and time written long before 1970 reads as
// written, as the tab shows it.
TEST_F(ReadSources, AFormulasFormatOverASourceIsTheTabs) {
  sqliteFile(root / "book" / "d.db",
             "create table t(d date, ts datetime); insert into t values(NULL, '1000-01-01 00:00:00'), "
             "('2024-01-05', '2024-01-06 00:00:00'), ('2024-01-07', '2024-01-08 09:30:00');");
  const char* formulas[] = {"SUM({})", "MAX({})", "MIN({})", "INDEX({},3)", "XLOOKUP(MAX({0}),{0},{0})", "SORT({})",
                            "{}"};
  std::string path = bookWith("t", "d.db", "t");
  {
    auto f = Open(path, false);
    ASSERT_TRUE(f) << f.error().Message();
    // The same cells on a sheet, typed as a person types them, beside the formulas over the source.
    std::vector<Entry> entries{{.Ref = "Sheet1!Z3", .Input = "1/5/2024"}, {.Ref = "Sheet1!Z4", .Input = "1/7/2024"},
                               {.Ref = "Sheet1!C1", .Input = "=t!B2"}};
    for (std::size_t i = 0; i < std::size(formulas); ++i) {
      bool one = i + 1 == std::size(formulas);
      entries.push_back({.Ref = "Sheet1!A" + std::to_string(i + 1),
                         .Input = "=" + fmt::format(fmt::runtime(formulas[i]), one ? "t!A3" : "t!A2:A4")});
      entries.push_back({.Ref = "Sheet1!B" + std::to_string(i + 1),
                         .Input = "=" + fmt::format(fmt::runtime(formulas[i]), one ? "Z3" : "Z2:Z4")});
    }
    ASSERT_TRUE(Set(*f->Book, entries, false));
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  sheet::Workbook& wb = *f->Book;
  for (std::int64_t i = 0; i < std::int64_t(std::size(formulas)); ++i)
    EXPECT_EQ(wb.Sheet(0)->ShownText(formula::Addr{0, i}), wb.Sheet(0)->ShownText(formula::Addr{1, i}))
        << formulas[i];
  std::ostringstream tab;
  ASSERT_TRUE(Get(tab, *Resolve(wb, "t!B2"), {}));
  EXPECT_EQ(wb.Sheet(0)->ShownText(formula::Addr{2, 0}) + "\n", tab.str());
  EXPECT_EQ(tab.str(), "1/1/1000\n") << "the day as written, past what 64-bit nanoseconds from 1970 reach";
}

// A Parquet source's tab exported as CSV gives each kind of column as its tab shows it: nulls as empty fields,
// texts quoted where they need it from dictionary and plain pages alike, dates, times, decimals and booleans in
// their formats, a text column of dates as dates, over several row groups; the same bytes its snapshot writes.
TEST_F(ReadSources, AParquetSourcesTabExportsEveryKindOfColumn) {
  {
    using parquet::ConvertedType;
    using parquet::Type;
    auto text = [](const char* name) {
      return pw::Leaf{.name = name, .type = Type::ByteArray, .optional = true, .converted = ConvertedType::UTF8};
    };
    pw::Writer w(
        {{.name = "id", .type = Type::Int64, .optional = true},
         text("name"),
         {.name = "day", .type = Type::Int32, .converted = ConvertedType::DATE},
         {.name = "at", .type = Type::Int64, .converted = ConvertedType::TIMESTAMP_MILLIS},
         {.name = "price", .type = Type::Int32, .converted = ConvertedType::DECIMAL, .scale = 2, .precision = 9},
         {.name = "ok", .type = Type::Boolean},
         {.name = "x", .type = Type::Double},
         text("when")});
    const std::vector<bool> all{true, true, true}, gap{true, false, true};
    auto texts = [](const std::vector<std::string>& vs, const std::vector<bool>& present) {
      return pw::Page{.numValues = 3, .defs = pw::defLevels(present), .values = pw::plainBytes(vs)};
    };
    // 2024-01-05 and on; 2024-03-01 08:15:00 and midnight of the next day.
    w.group(
        3,
        {{pw::Page{.numValues = 3, .defs = pw::defLevels(gap), .values = pw::plain(std::vector<std::int64_t>{1, 3})}},
         {pw::Page{.numValues = 3, .values = pw::plainBytes({"plain", "a,b", "say \"hi\""}), .dictionary = true},
          pw::Page{.numValues = 3, .defs = pw::defLevels(all), .values = pw::dictIndices({1, 0, 2}), .encoding = 8}},
         {pw::Page{.numValues = 3, .values = pw::plain(std::vector<std::int32_t>{19727, 19728, 19729})}},
         {pw::Page{.numValues = 3, .values = pw::plain(std::vector<std::int64_t>{1709280900000, 1709337600000, 0})}},
         {pw::Page{.numValues = 3, .values = pw::plain(std::vector<std::int32_t>{1999, -5, 100000})}},
         {pw::Page{.numValues = 3, .values = std::string(1, '\x05')}},
         {pw::Page{.numValues = 3, .values = pw::plain(std::vector<double>{0.1, 1e20, -2.5})}},
         {texts({"2024-01-05", "soon", "2024-02-29"}, all)}});
    w.group(3,
            {{pw::Page{
                 .numValues = 3, .defs = pw::defLevels(all), .values = pw::plain(std::vector<std::int64_t>{4, 5, 6})}},
             {texts({" lead", "two lines"}, gap)},
             {pw::Page{.numValues = 3, .values = pw::plain(std::vector<std::int32_t>{0, -1, 20000})}},
             {pw::Page{.numValues = 3, .values = pw::plain(std::vector<std::int64_t>{1, 2, 3})}},
             {pw::Page{.numValues = 3, .values = pw::plain(std::vector<std::int32_t>{0, 1, 2})}},
             {pw::Page{.numValues = 3, .values = std::string(1, '\x06')}},
             {pw::Page{.numValues = 3, .values = pw::plain(std::vector<double>{1.0 / 3, 0, 123456789012.5})}},
             {texts({"", "x,y"}, gap)}});
    std::ofstream(root / "book" / "kinds.parquet", std::ios::binary) << w.finish();
  }
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "k", nullptr, sheet::LinkSource{.Path = "kinds.parquet"}));
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  Target t = *Resolve(*f->Book, "k");
  std::vector<std::string> notes;
  SourceParts parts(t, &notes);
  auto r = fileio::ExportDelimitedParts((root / "k.csv").string(), fileio::KindCSV, [&] { return parts.Next(); });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Rows, 7);
  EXPECT_EQ(fileText(root / "k.csv"),
            "id,name,day,at,price,ok,x,when\n"
            "1,\"a,b\",1/5/2024,3/1/2024 8:15:00,19.99,TRUE,0.1,2024-01-05\n"
            ",plain,1/6/2024,3/2/2024 0:00:00,-0.05,FALSE,100000000000000000000,soon\n"
            "3,\"say \"\"hi\"\"\",1/7/2024,1/1/1970 0:00:00,\"1,000.00\",TRUE,-2.5,2024-02-29\n"
            "4,\" lead\",1/1/1970,1/1/1970 0:00:00,0.00,FALSE,0.333333333333333,\n"
            "5,,12/31/1969,1/1/1970 0:00:00,0.01,TRUE,0,\n"
            "6,two lines,10/4/2024,1/1/1970 0:00:00,0.02,TRUE,123456789012.5,\"x,y\"\n");
  EXPECT_EQ(notes, std::vector<std::string>{});
  expectPartsAsWhole(t, root);

  // Where the decimal mark is a comma the fields are separated by semicolons, and the note says so.
  ASSERT_TRUE(f->Book->SetLocale("de-DE"));
  auto de = fileio::ExportDelimitedParts((root / "k.csv").string(), fileio::KindCSV,
                                         [p = SourceParts(t, nullptr)]() mutable { return p.Next(); });
  ASSERT_TRUE(de) << de.error().Message();
  EXPECT_EQ(de->Notes, std::vector<std::string>{"separated by semicolons"});
  std::string text = fileText(root / "k.csv");
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1)),
            "id;name;day;at;price;ok;x;when\n1;a,b;5.1.2024;1.3.2024 08:15:00;19,99;TRUE;0,1;2024-01-05");
  expectPartsAsWhole(t, root);
}

// A date column's cell that holds a time of day shows it, as the source's screen does, in every reading.
TEST_F(ReadSources, ATimeInADateColumnIsShownWithIt) {
  sqliteFile(root / "book" / "d.db",
             "create table t(d date, ts timestamp); insert into t values('2024-03-01 08:15:00', "
             "'2024-03-01 08:15:00'), ('2024-03-02', '2024-03-02');");
  auto f = Open(bookWith("days", "d.db", "t"), false);
  ASSERT_TRUE(f) << f.error().Message();
  auto r = ReadRange(*Resolve(*f->Book, "days!A2:B3"), 0, false);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Text, (std::vector<std::vector<std::string>>{{"3/1/2024 8:15:00", "3/1/2024 8:15:00"},
                                                            {"3/2/2024", "3/2/2024"}}))
      << "each cell in its own format, as the screen shows it";
  std::ostringstream out;
  ASSERT_TRUE(Get(out, *Resolve(*f->Book, "days!A2:A3"), {}));
  EXPECT_EQ(out.str(), "3/1/2024 8:15:00\n        3/2/2024\n");
  expectPartsAsWhole(*Resolve(*f->Book, "days"), root);
}

// A formula that reads a source's cell, or returns one from a range, shows it in the format its tab shows: a date
// in a text column as a date, a time of day in a date column with it; on opening, in a recalculation and alone.
TEST_F(ReadSources, FormulasShowASourcesCellAsItsTabShowsIt) {
  sqliteFile(root / "book" / "d.db",
             "create table t(d date, t text, n real); insert into t values('2024-03-01 08:15:00', '2024-01-05', 1), "
             "('2024-03-02', '2024-01-07', 2);");
  struct Case {
    const char* formula;
    const char* shown;
  } cases[] = {
      {"=days!A2", "3/1/2024 8:15:00"},
      {"=days!B2", "2024-01-05"},
      {"=INDEX(days!B2:B3,1)", "2024-01-05"},
      {"=MAX(days!B2:B3)", "2024-01-07"},
      {"=SORT(days!B3:B4)", "2024-01-07"},
      {"=UNIQUE(days!A2:A3)", "3/1/2024 8:15:00"},
      {"=XLOOKUP(2,days!C2:C3,days!B2:B3)", "2024-01-07"},
      {"=days!B2+1", "2024-01-06"},
  };
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "days", nullptr, sheet::LinkSource{.Path = "d.db", .Table = "t"}));
    for (std::size_t i = 0; i < std::size(cases); ++i)
      ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, std::int64_t(i) * 3}, cases[i].formula));
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  sheet::Sheet& s = *f->Book->Sheet(0);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(s.ShownText(formula::Addr{0, std::int64_t(i) * 3}), cases[i].shown) << cases[i].formula << " on opening";
  Recalc(*f->Book);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(s.ShownText(formula::Addr{0, std::int64_t(i) * 3}), cases[i].shown)
        << cases[i].formula << " after a recalculation";
  auto alone = Open(path, false);
  ASSERT_TRUE(alone);
  for (const Case& c : cases) {
    auto [ev, st] = Evaluate(*alone->Book, c.formula, "C1");
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(ev.Text, c.shown) << c.formula << " alone";
  }
}

// The agents' tools on a source's tab do what the screen does there: sorting and filtering set the order of the
// rows it shows; what would write cells or place a chart is refused with the tab's sentence; a search says why it
// finds nothing there.
TEST_F(ReadSources, ToolsOnASourcesTabOrderItsRowsOrRefuse) {
  sqliteFile(root / "book" / "stock.db",
             "CREATE TABLE items(name TEXT, qty REAL); INSERT INTO items VALUES('a',3),('b',4.5),('c',1);");
  auto f = Open(bookWith("stock", "stock.db", "items"), false);
  ASSERT_TRUE(f) << f.error().Message();
  sheet::Workbook& wb = *f->Book;
  auto order = [&] { return sheet::LookupSource(wb, "stock")->Source.Order; };

  ASSERT_TRUE(Sort(wb, "stock", {{"qty", true}}, true));
  ASSERT_TRUE(order());
  EXPECT_EQ(order()->Sort, (std::vector<sheet::SourceSort>{{1, true}}));
  ASSERT_TRUE(Filter(wb, "stock!A:B", {{"A", "contains", "b", {}}}, false));
  ASSERT_EQ(order()->Filter.size(), 1u);
  EXPECT_EQ(order()->Filter[0].Col, 0);
  EXPECT_EQ(order()->Filter[0].Cond.Op, sheet::CondContains);
  EXPECT_EQ(order()->Sort.size(), 1u) << "the sort stays";
  EXPECT_FALSE(Filter(wb, "stock", {{"name", "", "", {"a"}}}, false)) << "no values to hide";
  ASSERT_TRUE(Filter(wb, "stock", {}, true));
  EXPECT_TRUE(order()->Filter.empty());
  Status unknown = Sort(wb, "stock", {{"price", false}}, true);
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().Message(), ::testing::HasSubstr("\"name\", \"qty\""));

  constexpr std::string_view readOnly = "A linked source is read-only: its rows are the file's";
  auto chart = AddChart(wb, ChartSpec{.Data = "stock!A1:B4"});
  ASSERT_FALSE(chart);
  EXPECT_EQ(chart.error().Message(), readOnly);
  EXPECT_TRUE(sheet::LookupSource(wb, "stock")->Sheet->charts().empty());
  for (const char* op : {"clear", "insert_rows", "delete_columns"}) {
    Written w = Apply(wb, {Operation{.Op = op, .Ref = "stock!A2:B3"}}, false);
    ASSERT_FALSE(w.Err) << op;
    EXPECT_THAT(w.Err.error().Message(), ::testing::HasSubstr(readOnly)) << op;
  }
  // A format alone, on a cell or a range, is a write there too: kept, it would make a file no reader opens.
  for (const char* ref : {"stock!B2", "stock!A2:B3"}) {
    Written w = Apply(wb, {Operation{.Op = "set", .Ref = ref, .Format = "0.00"}}, false);
    ASSERT_FALSE(w.Err) << ref;
    EXPECT_THAT(w.Err.error().Message(), ::testing::HasSubstr(readOnly)) << ref;
    auto set = Set(wb, {Entry{.Ref = ref, .Format = "0.00"}}, false);
    ASSERT_FALSE(set) << ref;
    EXPECT_THAT(set.error().Message(), ::testing::HasSubstr(readOnly)) << ref;
  }
  EXPECT_EQ(sheet::LookupSource(wb, "stock")->Sheet->cells().len(), 0);
  // A file that holds one all the same, from a writer that let it through, opens without it; a value there keeps
  // the file refused.
  for (bool value : {false, true}) {
    sheet::Sheet& tab = *sheet::LookupSource(wb, "stock")->Sheet;
    tab.SetFormat({1, 1}, {1, 2}, FormatOfCode("0.00"));
    if (value) {
      ASSERT_TRUE(sheet::LoadNumber(tab, {2, 2}, "7", {}, {}));
    }
    Status saved = f->Save();
    ASSERT_TRUE(saved) << saved.error().Message();
    auto again = Open(f->Path, false);
    if (value) {
      ASSERT_FALSE(again);
      EXPECT_THAT(again.error().Message(), ::testing::HasSubstr("a linked source's tab holds its source alone"));
      continue;
    }
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(sheet::LookupSource(*again->Book, "stock")->Sheet->cells().len(), 0);
    tab.cells().Delete({1, 1});
    tab.cells().Delete({1, 2});
  }
  auto found = Find(wb, "b", FindOptions{.Ref = "stock"});
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error().Message(), ::testing::HasSubstr("filter it with a condition"));
  // Over every sheet, and filtered with no column, it says so too.
  auto everywhere = Find(wb, "b", FindOptions{});
  ASSERT_TRUE(everywhere) << everywhere.error().Message();
  EXPECT_EQ(everywhere->Notes, (std::vector<std::string>{found.error().Message()}));
  EXPECT_THAT(JSON(*everywhere), ::testing::HasSubstr("\"notes\":["));
  Status none = Filter(wb, "stock", {}, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "name a column of stock to filter it by, with a condition: one of \"name\", \"qty\"");
}

// Several formulas reading one range of a source as an array: each gets the rows, on opening, in a whole
// recalculation and in a read of their cells.
TEST_F(ReadSources, EveryReaderOfASourcesRangeGetsItsRows) {
  sqliteFile(root / "book" / "s.db", "create table t(a text, b real); insert into t values('x',1.5),('yy',-2),"
                                      "('z',4);");
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "t", nullptr, sheet::LinkSource{.Path = "s.db", .Table = "t"}));
    sheet::Sheet& s = *f->Book->Sheet(0);
    for (auto [col, text] : {std::pair{0, "=SUM(t!B2:B4*2)"}, std::pair{1, "=SUM(t!B2:B4*2)"},
                             std::pair{2, "=TEXTJOIN(\",\",FALSE,t!B2:B4*1)"}, std::pair{3, "=MAX(t!B2:B4+0)"},
                             std::pair{4, "=FILTER(t!A2:A4,ISNUMBER(t!B2:B4))"},
                             std::pair{5, "=SUM(LEN(t!A2:A4))"}})
      ASSERT_TRUE(s.Set(formula::Addr{col, 0}, text));
    ASSERT_TRUE(f->Save());
  }
  const std::string want = R"([[7,7,"1.5,-2,4",4,"x",4]])";
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  auto read = [&] {
    auto r = ReadRange(*Resolve(*f->Book, "Sheet1!A1:F1"), 0, true);
    EXPECT_TRUE(r) << r.error().Message();
    std::string got = JSON(*r);
    auto at = got.find("\"values\":");
    return got.substr(at + 9, got.find(",\"formulas\"") - at - 9);
  };
  EXPECT_EQ(read(), want) << "on opening";
  auto [problems, circular] = Recalc(*f->Book);
  for (const Problem& p : problems) ADD_FAILURE() << p.At() << ": " << p.Value << " " << p.Why;
  EXPECT_EQ(read(), want) << "after a whole recalculation";
}

// The same formulas over a source's range, in a SQLite table and a Parquet file, and over the same rows pasted on
// a sheet: every function of the registry, called plainly and element by element (ARRAYFORMULA, where a range in a
// scalar argument is read whole), must give the same values in the same formats, over texts, numbers, dates and
// times of day. Each source formula is read alone (a formula tried at a cell) and as three readers of one range in
// one recalculation. Over a source that can't be read, a formula whose answer depends on the rows gives neither
// the rows' answer nor that of an empty sheet.
TEST_F(ReadSources, FormulasOverASourcesRangeGiveWhatTheyGiveOverASheet) {
  // a: texts, one of them digits, one missing; b: numbers; c: dates as texts; d: dates with and without a time.
  sqliteFile(root / "book" / "s.db",
             "create table t(a text, b real, c text, d text); insert into t values('x',1.5,'2024-01-05',"
             "'2024-03-01 08:15:00'),('yy',-2,'2024-02-29','2024-03-02'),('12',4,'2023-12-31','2024-03-03 23:59:59'),"
             "('Ab',0.25,'2024-07-04','2024-03-04 12:00'),(NULL,0,NULL,NULL);");
  const std::vector<std::string> days{"2024-01-05", "2024-02-29", "2023-12-31", "2024-07-04"};
  const std::vector<std::string> times{"2024-03-01 08:15:00", "2024-03-02", "2024-03-03 23:59:59", "2024-03-04 12:00"};
  {
    auto text = [](const char* name) {
      return pw::Leaf{.name = name, .type = parquet::Type::ByteArray, .optional = true,
                      .converted = parquet::ConvertedType::UTF8};
    };
    pw::Writer w({text("a"), {.name = "b", .type = parquet::Type::Double}, text("c"), text("d")});
    std::vector<double> b{1.5, -2, 4, 0.25, 0};
    auto page = [](const std::vector<std::string>& vs) {
      return pw::Page{.numValues = 5, .defs = pw::defLevels({true, true, true, true, false}),
                      .values = pw::plainBytes(vs)};
    };
    w.group(5, {{page({"x", "yy", "12", "Ab"})}, {pw::Page{.numValues = 5, .values = pw::plain(b)}}, {page(days)},
                {page(times)}});
    std::ofstream(root / "book" / "q.parquet", std::ios::binary) << w.finish();
  }
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "t", nullptr, sheet::LinkSource{.Path = "s.db", .Table = "t"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "q", nullptr, sheet::LinkSource{.Path = "q.parquet"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "gone", nullptr, sheet::LinkSource{.Path = "gone.db", .Table = "t"}));
    auto p = f->Book->AddSheet("P", f->Book->Len());
    ASSERT_TRUE(p);
    ASSERT_TRUE(f->Book->AddSheet("E", f->Book->Len()));
    std::vector<std::vector<std::string>> rows{{"a", "b", "c", "d"}, {"x", "1.5"}, {"yy", "-2"}, {"'12", "4"},
                                               {"Ab", "0.25"}, {"", "0", "", ""}};
    for (std::size_t r = 1; r <= 4; ++r) {
      rows[r].push_back(days[r - 1]);
      rows[r].push_back(times[r - 1]);
    }
    for (std::int64_t r = 0; r < 6; ++r)
      for (std::int64_t c = 0; c < 4; ++c)
        if (!rows[std::size_t(r)][std::size_t(c)].empty()) {
          ASSERT_TRUE((*p)->Set(formula::Addr{c, r}, rows[std::size_t(r)][std::size_t(c)]));
        }
    ASSERT_TRUE(f->Save());
  }

  // The formulas, with S standing for the sheet read.
  std::vector<std::string> formulas{
      "=SUM(ABS(S!B2:B3))", "=SUM(LEN(S!A2:A3))", "=SUM(--ISNUMBER(S!B2:B3))", "=ISERROR(S!B2:B3)",
      "=FILTER(S!A2:A3,ISNUMBER(S!B2:B3))", "=SUM(S!B2:B4*2)", "=TEXTJOIN(\",\",FALSE,S!B2:B4*1)",
      "=MAX(S!B2:B4+0)", "=COUNT(S!A:A)/8", "=ROWS(S!A2:A11)/4", "=COUNTA(S!A:A)", "=COUNTBLANK(S!A2:A6)",
      "=COUNTIF(S!B:B,\">0\")/3", "=COUNTIFS(S!A:A,\"x\")", "=COLUMNS(S!A:B)", "=SUM(LEN(UPPER(S!A2:A6)))",
      "=SUMPRODUCT((S!B2:B6>0)*S!B2:B6)", "=INDEX(S!B:B,MATCH(\"yy\",S!A:A,0))", "=S!C2", "=S!D2", "=S!D3+1",
      "=MAX(S!C2:C6)", "=SORT(S!D2:D5)", "=XLOOKUP(4,S!B2:B6,S!C2:C6)", "=COUNTIF(S!C2:C6,\">2024-01-01\")",
  };
  for (const functions::FuncDef* d : functions::Funcs()) {
    if (d->Volatile || d->Remote() || d->binds != formula::BindNone || d->Max == 0) continue;
    std::int64_t n = std::max<std::int64_t>(d->Min, 1);
    for (const char* col : {"A", "B", "C", "D"}) {
      std::string args = fmt::format("S!{}2:{}6", col, col);
      for (std::int64_t i = 1; i < n; ++i) args += ",1";
      formulas.push_back(fmt::format("={}({})", d->Name, args));
      formulas.push_back(fmt::format("=ARRAYFORMULA({}({}))", d->Name, args));
    }
  }
  auto over = [](std::string f, std::string_view sheet) {
    for (std::size_t at = f.find("S!"); at != std::string::npos; at = f.find("S!", at + sheet.size()))
      f.replace(at, 1, sheet);
    return f;
  };
  // Each formula gets a block of 8 rows; per block, the sheet's in column A, three readers of each source 8
  // columns apart, room for what they spill, then the empty sheet's and the unreadable source's.
  constexpr std::int64_t gap = 8;
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  sheet::Sheet& calc = *f->Book->Sheet(0);
  const char* sources[] = {"t", "q"};
  for (std::size_t i = 0; i < formulas.size(); ++i) {
    auto row = std::int64_t(i) * gap;
    ASSERT_TRUE(calc.Set(formula::Addr{0, row}, over(formulas[i], "P"))) << formulas[i];
    for (std::int64_t k = 0; k < 6; ++k)
      ASSERT_TRUE(calc.Set(formula::Addr{(1 + k) * gap, row}, over(formulas[i], sources[k / 3])));
    ASSERT_TRUE(calc.Set(formula::Addr{7 * gap, row}, over(formulas[i], "E")));
    ASSERT_TRUE(calc.Set(formula::Addr{8 * gap, row}, over(formulas[i], "gone")));
  }
  auto [problems, circular] = Recalc(*f->Book);
  (void)problems;
  auto block = [&](std::int64_t col, std::int64_t row) {
    std::string out = fmt::format("{}", static_cast<int>(calc.DisplayFormat(formula::Addr{col, row}).Kind)) + ":" +
                      std::to_string(calc.DisplayFormat(formula::Addr{col, row}).Decimals);
    for (std::int64_t r = 0; r < gap; ++r)
      for (std::int64_t c = 0; c < gap; ++c) out += "|" + calc.ShownText(formula::Addr{col + c, row + r});
    return out;
  };
  for (std::size_t i = 0; i < formulas.size(); ++i) {
    auto row = std::int64_t(i) * gap;
    std::string want = block(0, row);
    for (std::int64_t k = 0; k < 6; ++k)
      EXPECT_EQ(block((1 + k) * gap, row), want)
          << over(formulas[i], sources[k / 3]) << " as reader " << k % 3 + 1 << " of its range";
    std::string empty = block(7 * gap, row), gone = block(8 * gap, row);
    if (empty != want) {
      EXPECT_NE(gone, empty) << over(formulas[i], "gone") << " reads the source as blanks";
      EXPECT_NE(gone, want) << over(formulas[i], "gone");
    }
  }
  // Alone: each source formula tried at a cell of a fresh open, with no other reader.
  auto alone = Open(path, false);
  ASSERT_TRUE(alone) << alone.error().Message();
  for (std::size_t i = 0; i < formulas.size(); ++i) {
    auto row = std::int64_t(i) * gap;
    std::string want = calc.ShownText(formula::Addr{0, row});
    for (const char* src : sources) {
      auto [ev, st] = Evaluate(*alone->Book, over(formulas[i], src), "A1");
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(ev.Text, want) << over(formulas[i], src) << " alone";
    }
  }
}

// A Parquet file whose later row group is damaged: the reads of the intact first group give their values, read whole
// or streamed; only a read that reaches the damaged group fails.
TEST_F(ReadSources, ADamagedLaterRowGroupFailsOnlyTheReadsThatReachIt) {
  {
    pw::Writer w({{.name = "a", .type = parquet::Type::Double}, {.name = "b", .type = parquet::Type::Double}});
    std::vector<double> a(600), b(600);
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = double(i + 1);
      b[i] = double(2 * (i + 1));
    }
    w.group(600, {{pw::Page{.numValues = 600, .values = pw::plain(a)}}, {pw::Page{.numValues = 600, .values = pw::plain(b)}}});
    std::size_t intact = w.pages().size();
    w.group(600, {{pw::Page{.numValues = 600, .values = pw::plain(a)}}, {pw::Page{.numValues = 600, .values = pw::plain(b)}}});
    std::fill(w.pages().begin() + std::ptrdiff_t(intact), w.pages().end(), '\xff');
    std::ofstream(root / "book" / "two.parquet", std::ios::binary) << w.finish();
  }
  struct Case {
    std::string formula, want;
  } cases[] = {
      {"=SUM(t!A2:A500)", "124750"},
      {"=SUM(t!A2:A500*1)", "124750"},
      {"=SUMPRODUCT(t!A2:A500,t!B2:B500)", "83083500"},
      {"=ROWS(SORT(t!A2:A500))", "499"},
      {"=SUM(t!A2:A1000*1)", "#REF!"},
      {"=SUM(t!A:A)", "#REF!"},
  };
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "t", nullptr, sheet::LinkSource{.Path = "two.parquet"}));
    for (std::size_t i = 0; i < std::size(cases); ++i)
      ASSERT_TRUE(f->Book->Sheet(0)->Set(formula::Addr{0, std::int64_t(i)}, cases[i].formula));
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(f->Book->Sheet(0)->Value(formula::Addr{0, std::int64_t(i)}).String(), cases[i].want) << cases[i].formula;
  std::ostringstream out;
  Status st = Get(out, *Resolve(*f->Book, "t!A1:B3"), {.Format = "csv"});
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(out.str(), "a,b\n1,2\n2,4\n");
}

// A source that can't be read gives its failure to every read of its ranges, through operators as in the streamed
// calls, and recalc lists the cells with the source's reason: a missing file, a missing table, a path outside the
// workbook's folder, a Parquet file cut short.
TEST_F(ReadSources, ASourceThatCantBeReadFailsEveryReadOfItsRanges) {
  sqliteFile(root / "book" / "s.db", "create table t(a real, b real); insert into t values(1,2),(3,4),(5,6);");
  {
    pw::Writer w({{.name = "a", .type = parquet::Type::Double}, {.name = "b", .type = parquet::Type::Double}});
    std::vector<double> v{1, 2, 3};
    w.group(3, {{pw::Page{.numValues = 3, .values = pw::plain(v)}}, {pw::Page{.numValues = 3, .values = pw::plain(v)}}});
    std::string bytes = w.finish();
    std::ofstream(root / "book" / "cut.parquet", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  struct Src {
    const char* name;
    sheet::LinkSource link;
  } srcs[] = {
      {"gone", {.Path = "gone.db", .Table = "t"}},
      {"notable", {.Path = "s.db", .Table = "nosuch"}},
      {"outside", {.Path = "../data.db", .Table = "t"}},
      {"cut", {.Path = "cut.parquet"}},
  };
  const char* formulas[] = {"=SUM(S!A2:A4*2)",          "=TEXTJOIN(\",\",FALSE,S!A2:A4*1)", "=MAX(S!A2:A4+0)",
                            "=SUM(IF(S!A2:A4>0,1,0))", "=AND(S!B2:B4*1=0)",               "=SUM(S!A2:A4)",
                            "=S!A2"};
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    sheet::Sheet& s = *f->Book->Sheet(0);
    for (std::size_t k = 0; k < std::size(srcs); ++k) {
      ASSERT_TRUE(sheet::AddSource(*f->Book, srcs[k].name, nullptr, srcs[k].link)) << srcs[k].name;
      for (std::size_t i = 0; i < std::size(formulas); ++i) {
        std::string text = formulas[i];
        text.replace(text.find("S!"), 1, srcs[k].name);
        if (auto at = text.find("S!"); at != std::string::npos) text.replace(at, 1, srcs[k].name);
        ASSERT_TRUE(s.Set(formula::Addr{std::int64_t(k), std::int64_t(i)}, text)) << text;
      }
    }
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  sheet::Sheet& s = *f->Book->Sheet(0);
  for (std::size_t k = 0; k < std::size(srcs); ++k) {
    auto in = sheet::LookupSource(*f->Book, srcs[k].name);
    ASSERT_TRUE(in);
    EXPECT_FALSE(in->Err.empty()) << srcs[k].name;
    EXPECT_EQ(in->Err.find(root.string()), std::string::npos) << "the file as the workbook names it: " << in->Err;
    for (std::size_t i = 0; i < std::size(formulas); ++i) {
      formula::Addr at{std::int64_t(k), std::int64_t(i)};
      EXPECT_EQ(s.ShownText(at), "#REF!") << srcs[k].name << " " << formulas[i];
      EXPECT_EQ(sheet::SourceFailure(s, at), std::string(srcs[k].name) + ": " + in->Err)
          << srcs[k].name << " " << formulas[i];
    }
  }
  auto [problems, circular] = Recalc(*f->Book);
  std::size_t listed = 0;
  for (const Problem& p : problems) {
    EXPECT_EQ(p.Value, "#REF!") << p.At();
    EXPECT_THAT(p.Why, ::testing::HasSubstr(": ")) << p.At();
    ++listed;
  }
  EXPECT_EQ(listed, std::size(srcs) * std::size(formulas));
}

// A list from a source's column checks an entry on every road without a screen as on the screen: the source's read
// is waited for, since nothing would deliver it later; over a source that can't be read the refusal says why, as a
// formula over it explains its error.
TEST_F(ReadSources, ListsOverASourceCheckEntriesWithoutAScreen) {
  sheet::rules::AttachRules();
  sqliteFile(root / "book" / "s.db", "create table t(name text); insert into t values('north'),('south'),('east');");
  {
    pw::Writer w({{.name = "name", .type = parquet::Type::ByteArray, .converted = parquet::ConvertedType::UTF8}});
    w.group(2, {{pw::Page{.numValues = 2, .values = pw::plainBytes({"pen", "ink"})}}});
    std::string bytes = w.finish();
    std::ofstream(root / "book" / "q.parquet", std::ios::binary) << bytes;
    std::ofstream(root / "book" / "cut.parquet", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "t", nullptr, sheet::LinkSource{.Path = "s.db", .Table = "t"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "gone", nullptr, sheet::LinkSource{.Path = "gone.db", .Table = "t"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "q", nullptr, sheet::LinkSource{.Path = "q.parquet"}));
    ASSERT_TRUE(sheet::AddSource(*f->Book, "cut", nullptr, sheet::LinkSource{.Path = "cut.parquet"}));
    sheet::Sheet& s = *f->Book->Sheet(0);
    for (auto [col, from] : {std::pair{2, "t!A2:A4"}, std::pair{3, "gone!A2:A4"}, std::pair{5, "q!A2:A3"},
                             std::pair{6, "cut!A2:A4"}}) {
      sheet::rules::Validation list{.Ranges = {formula::Rect{{col, 0}, {col, 9}}}, .Kind = sheet::rules::ValidRange,
                                    .Source = from, .Reject = true};
      ASSERT_TRUE(sheet::rules::AddValidation(s, list));
    }
    sheet::rules::Validation named{.Ranges = {formula::Rect{{4, 0}, {4, 9}}}, .Kind = sheet::rules::ValidFormula,
                                   .Args = {"=COUNTIF(t!$A:$A,E1)>0", ""}, .Reject = true};
    ASSERT_TRUE(sheet::rules::AddValidation(s, named));
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  sheet::Workbook& wb = *f->Book;
  auto set = [&](const char* ref, const char* input) { return Set(wb, {Entry{.Ref = ref, .Input = input}}, false); };
  auto ok = set("C1", "south");
  EXPECT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(wb.Sheet(0)->ShownText(formula::Addr{2, 0}), "south");
  auto refused = set("C2", "west");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "Sheet1!C2: Input must fall within specified range");
  EXPECT_EQ(sheet::rules::DropdownItems(*wb.Sheet(0), formula::Addr{2, 3}),
            (std::vector<std::string>{"north", "south", "east"}));

  // A rule's own formula over the source waits for its answer too.
  auto counted = set("E1", "east");
  EXPECT_TRUE(counted) << counted.error().Message();
  EXPECT_FALSE(set("E2", "west"));

  const std::string why = "gone!A2:A4 gives #REF! (gone: the file isn't there)";
  auto failed = set("D1", "north");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "Sheet1!D1: Input must fall within specified range: " + why);
  EXPECT_EQ(sheet::rules::DropdownFailure(*wb.Sheet(0), formula::Addr{3, 0}), why);
  EXPECT_EQ(sheet::rules::DropdownFailure(*wb.Sheet(0), formula::Addr{2, 0}), "") << "a list that reads";

  // The same over Parquet files.
  auto inked = set("F1", "ink");
  EXPECT_TRUE(inked) << inked.error().Message();
  EXPECT_FALSE(set("F2", "cap"));
  auto cut = set("G1", "pen");
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().Message(),
              ::testing::StartsWith("Sheet1!G1: Input must fall within specified range: cut!A2:A4 gives #REF! (cut: "));
}

// A snapshot of a sheet colours the cells a conditional format over a linked source picks, once the source's
// answer is read, as the screen does.
TEST_F(ReadSources, ASnapshotColoursRulesOverASource) {
  sheet::rules::AttachRules();
  sqliteFile(root / "book" / "s.db", "create table t(name text); insert into t values('north'),('south');");
  std::string path = bookWith("t", "s.db", "t");
  {
    auto f = Open(path, false);
    ASSERT_TRUE(f) << f.error().Message();
    sheet::Sheet& s = *f->Book->Sheet(0);
    ASSERT_TRUE(s.Set(formula::Addr{0, 0}, "north"));
    ASSERT_TRUE(s.Set(formula::Addr{0, 1}, "west"));
    ASSERT_TRUE(sheet::rules::AddCondFormat(s, {.Ranges = {formula::Rect{{0, 0}, {0, 1}}},
                                                .Op = sheet::rules::OpFormula,
                                                .Args = {"=COUNTIF(t!$A:$A,$A1)>0", ""}, .Style = {.Bold = true}}));
    ASSERT_TRUE(f->Save());
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f) << f.error().Message();
  auto snap = SnapSheet(*f->Book->Sheet(0), {}, {}, "Sheet1");
  ASSERT_TRUE(snap);
  ASSERT_TRUE(snap->Looks.contains(formula::Addr{0, 0}));
  EXPECT_TRUE(snap->Looks.at(formula::Addr{0, 0}).Style.Bold);
  EXPECT_FALSE(snap->Looks.contains(formula::Addr{0, 1}));
}

// A list from a source's column and a rule formula over a source check an entry alike on every road that writes
// without a screen: each waits for the source's read and then takes "south" and refuses "west".
TEST_F(ReadSources, ListsAndRuleFormulasOverASourceCheckOnEveryRoad) {
  sheet::rules::AttachRules();
  sqliteFile(root / "book" / "s.db", "create table t(name text); insert into t values('north'),('south'),('east');");
  std::string path = (root / "book" / "b.qel").string();
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(sheet::AddSource(*f->Book, "t", nullptr, sheet::LinkSource{.Path = "s.db", .Table = "t"}));
    sheet::Sheet& s = *f->Book->Sheet(0);
    // Below row 1, where a table's header goes.
    ASSERT_TRUE(sheet::rules::AddValidation(s, {.Ranges = {formula::Rect{{2, 1}, {2, 9}}},
                                                .Kind = sheet::rules::ValidRange, .Source = "t!A2:A4", .Reject = true}));
    ASSERT_TRUE(sheet::rules::AddValidation(s, {.Ranges = {formula::Rect{{4, 1}, {4, 9}}},
                                                .Kind = sheet::rules::ValidFormula,
                                                .Args = {"=COUNTIF(t!$A:$A,E2)>0", ""}, .Reject = true}));
    ASSERT_TRUE(f->Save());
  }
  using Road = std::function<Status(sheet::Workbook&, const std::string& col, const std::string& input)>;
  auto row = [](const std::string& input) { return std::vector<Row>{Row{"{\"name\": \"" + input + "\"}"}}; };
  std::pair<std::string, Road> roads[] = {
      {"Set", [](sheet::Workbook& wb, const std::string& col, const std::string& input) -> Status {
         auto w = Set(wb, {Entry{.Ref = col + "2", .Input = input}}, false);
         return w ? Ok() : Status(std::unexpected(w.error()));
       }},
      {"WriteTable", [&](sheet::Workbook& wb, const std::string& col, const std::string& input) {
         return WriteTable(wb, false, col + "1", {"name"}, row(input), {}).Err;
       }},
      {"Apply set", [](sheet::Workbook& wb, const std::string& col, const std::string& input) {
         return Apply(wb, {Operation{.Op = "set", .Ref = col + "2", .Input = input}}, false).Err;
       }},
      {"Apply write_table", [&](sheet::Workbook& wb, const std::string& col, const std::string& input) {
         return Apply(wb, {Operation{.Op = "write_table", .Ref = col + "1", .Columns = {"name"}, .Rows = row(input)}},
                      false)
             .Err;
       }},
  };
  for (const auto& [name, road] : roads)
    for (const std::string col : {"C", "E"}) {
      SCOPED_TRACE(name + " into " + col);
      // Opened afresh each time, so that no earlier write has read the source for this one.
      auto f = Open(path, false);
      ASSERT_TRUE(f) << f.error().Message();
      Status ok = road(*f->Book, col, "south");
      EXPECT_TRUE(ok) << ok.error().Message();
      EXPECT_EQ(f->Book->Sheet(0)->ShownText(*formula::ParseAddr(col + "2")), "south");
      f = Open(path, false);
      ASSERT_TRUE(f) << f.error().Message();
      Status refused = road(*f->Book, col, "west");
      ASSERT_FALSE(refused);
      EXPECT_THAT(refused.error().Message(), ::testing::HasSubstr(col + "2: "));
      EXPECT_THAT(refused.error().Message(), ::testing::Not(::testing::HasSubstr("still being read")));
    }
}

}  // namespace
}  // namespace qel::headless
