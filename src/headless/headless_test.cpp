#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/fifo_testing.h"
#include "base/file.h"
#include "base/renamein_testing.h"
#include "base/wait_testing.h"
#include "diff/diff.h"
#include "headless/describe.h"
#include "headless/edit.h"
#include "headless/file.h"
#include "headless/query.h"
#include "headless/read.h"
#include "headless/ref.h"
#include "headless/seams_internal.h"
#include "notebook/book.h"
#include "sheet/cellguard.h"
#include "sheet/file/file.h"
#include "sheet/recalchook.h"
#include "sheet/store/limits.h"
#include "sheet/tables/tables.h"
#include "sheet/workbook.h"

namespace qel::headless {
namespace {

// The expected output in testdata; QEL_UPDATE_GOLDEN=1 rewrites the files from what the code gives.
void checkGolden(const std::string& name, const std::string& got) {
  std::string path = std::string(QEL_TESTDATA) + "/" + name;
  if (std::getenv("QEL_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(got, ss.str()) << name;
}

// A sheet "Sales" with a header, texts, numbers under formats and a formula.
std::shared_ptr<sheet::Workbook> sales() {
  auto wb = sheet::NewBook();
  EXPECT_TRUE(wb->RenameSheet(wb->Sheet(0), "Sales"));
  Written w = WriteTable(*wb, false, "A1", {"Item", "Price", "Bought"},
                         {{R"(["Tea", {"currency": 3.5}, {"date": "2026-09-29"}])"},
                          {R"({"Bought": {"date": "2026-10-01"}, "Item": "Milk, whole", "Price": 1.25})"}},
                         {});
  EXPECT_TRUE(w.Err) << w.Err.error().Message();
  EXPECT_TRUE(Set(*wb, {{"D1", "Total", {}, ""}, {"D2", "=B2*2", {}, ""}}, false));
  return wb;
}

Target at(sheet::Workbook& wb, std::string_view ref) {
  auto t = Resolve(wb, ref);
  EXPECT_TRUE(t) << t.error().Message();
  return *t;
}

TEST(Get, Goldens) {
  ::setenv("TZ", "UTC", 1);  // NUON datetimes are told in the local zone
  ::tzset();
  auto wb = sales();
  const std::pair<std::string, GetOptions> cases[] = {
      {"range.txt", {"text", false, false}},  {"range_input.txt", {"text", true, false}},
      {"range.csv", {"csv", false, false}},   {"range.tsv", {"tsv", false, false}},
      {"range.json", {"json", false, false}}, {"range_noheader.json", {"json", false, true}},
      {"range.nuon", {"nuon", false, false}},
  };
  for (const auto& [file, o] : cases) {
    std::ostringstream out;
    ASSERT_TRUE(Get(out, at(*wb, "A1:D3"), o));
    checkGolden(file, out.str());
  }
  std::ostringstream one;
  ASSERT_TRUE(Get(one, at(*wb, "B2"), {"json", false, false}));
  EXPECT_EQ(one.str(), "{\"currency\":3.5}\n");
  std::ostringstream bad;
  auto st = Get(bad, at(*wb, "A1:B2"), {"xml", false, false});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "--format xml: qel get writes text, csv, tsv, json, nuon");
}

TEST(ReadRange, TrimsAndTruncates) {
  auto wb = sales();
  Range r = ReadRange(at(*wb, "A1:Z100"), 0, false).value();
  EXPECT_EQ(r.Range, "Sales!A1:D3");
  EXPECT_EQ(r.Formulas.size(), 1u);
  EXPECT_EQ(r.Formulas["D2"], "=B2*2");
  std::ostringstream out;
  ASSERT_TRUE(Encode(out, "json", r));
  checkGolden("read_range.json", out.str());
  Range cut = ReadRange(at(*wb, "A1:D3"), 9, true).value();
  EXPECT_TRUE(cut.Truncated);
  EXPECT_EQ(cut.Rows, 2);
  EXPECT_TRUE(cut.Text.empty());
  Range empty = ReadRange(at(*wb, "F5:G9"), 0, false).value();
  EXPECT_EQ(empty.Range, "Sales!F5");
  EXPECT_EQ(empty.Values[0][0].JSON, "null");
}

// An export is bounded by the cells its format writes: only those holding something for XLSX and SQLite, the
// whole area for the rest, so that one far cell neither blocks a workbook export nor makes a CSV of empty cells.
TEST(CheckExportSize, CountsTheCellsTheFormatWrites) {
  auto wb = sheet::NewBook();
  sheet::Sheet& s = *wb->Sheet(0);
  ASSERT_TRUE(s.Set(*formula::ParseAddr("A1"), "1"));
  ASSERT_TRUE(s.Set(*formula::ParseAddr("B2"), "2"));
  ASSERT_TRUE(s.Set(*formula::ParseAddr("ZZ10"), "3"));
  Target whole{&s, {}, true};
  struct Case {
    fileio::Kind kind;
    std::int64_t limit;
    std::string refused;  // empty: allowed
  } cases[] = {
      {fileio::KindXLSX, 3, ""},
      {fileio::KindSQLite, 3, ""},
      {fileio::KindXLSX, 2, "Sheet1!A1:ZZ10 holds 3 cells with something in them, more than max-cells allows (2)"},
      {fileio::KindSQLite, 2, "Sheet1!A1:ZZ10 holds 3 cells with something in them, more than max-cells allows (2)"},
      {fileio::KindCSV, 7020, ""},
      {fileio::KindCSV, 7019, "Sheet1!A1:ZZ10 holds 7,020 cells, more than max-cells allows (7,019)"},
      {fileio::KindTSV, 3, "Sheet1!A1:ZZ10 holds 7,020 cells, more than max-cells allows (3)"},
      {fileio::KindHTML, 3, "Sheet1!A1:ZZ10 holds 7,020 cells, more than max-cells allows (3)"},
      {fileio::KindJSON, 3, "Sheet1!A1:ZZ10 holds 7,020 cells, more than max-cells allows (3)"},
      {fileio::KindNUON, 3, "Sheet1!A1:ZZ10 holds 7,020 cells, more than max-cells allows (3)"},
  };
  for (const Case& c : cases) {
    sheet::SetMaxCells(c.limit);
    Status st = CheckExportSize(whole, c.kind);
    EXPECT_EQ(st ? "" : st.error().Message(), c.refused) << c.kind.String() << " " << c.limit;
  }
  sheet::SetMaxCells(1);
  Target one{&s, {*formula::ParseAddr("ZZ10"), *formula::ParseAddr("ZZ10")}, false};
  EXPECT_TRUE(CheckExportSize(one, fileio::KindXLSX));
  Target lone{&s, *formula::ParseRange("B2:C3"), false};
  EXPECT_TRUE(CheckExportSize(lone, fileio::KindXLSX)) << "the area ends at its last filled cell";
  sheet::SetMaxCells(0);
}

TEST(Describe, Goldens) {
  auto wb = sales();
  ASSERT_TRUE(wb->AddSheet("Q3", 1));
  ASSERT_TRUE(wb->DefineName("Prices", wb->Sheet(0), {1, 1}, {1, 2}));
  Description d = Describe(*wb);
  std::ostringstream text, json, nuon;
  ASSERT_TRUE(WriteDescription(text, d));
  checkGolden("describe.txt", text.str());
  ASSERT_TRUE(Encode(json, "json", d));
  checkGolden("describe.json", json.str());
  ASSERT_TRUE(Encode(nuon, "nuon", d));
  checkGolden("describe.nuon", nuon.str());
  std::ostringstream none;
  auto st = Encode(none, "xml", d);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "can't write xml");
  EXPECT_EQ(none.str(), "");
}

TEST(Set, OneStepAndTheFailingCell) {
  auto wb = sheet::NewBook();
  auto undo = [&] { return wb->hist().undo.size(); };
  ASSERT_TRUE(Set(*wb, {{"A1", "1", {}, ""}, {"A2", "", {R"({"percent":0.12})"}, ""}}, false));
  EXPECT_EQ(undo(), 1u);
  EXPECT_EQ(wb->UndoLabel(), "set");
  auto bad = Set(*wb, {{"A3", "=SUM(", {}, ""}}, false);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("Sheet1!A3: ")) << bad.error().Message();
  EXPECT_NE(bad.error().Message().find(", at character "), std::string::npos) << bad.error().Message();
  // A formula of megabytes shows as its start and its length.
  auto huge = Set(*wb, {{"A3", "=SUM(" + std::string(1 << 20, '1'), {}, ""}}, false);
  ASSERT_FALSE(huge);
  EXPECT_LT(huge.error().Message().size(), 300u);
  EXPECT_TRUE(huge.error().Message().ends_with("… (1,048,581 bytes)")) << huge.error().Message().substr(0, 300);
  auto both = Set(*wb, {{"B1", "1", {"2"}, ""}}, false);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().Message(), "Sheet1!B1: give input or value, not both");
  auto range = Set(*wb, {{"A1:B2", "1", {}, ""}}, false);
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().Message(), "A1:B2 is the range A1:B2: name one cell");
  ASSERT_TRUE(Set(*wb, {{"A1:A2", "", {}, "0.0%"}}, false));
  EXPECT_EQ(wb->Sheet(0)->DisplayFormat({0, 0}).Kind, value::FormatKind::Percent);
  ASSERT_TRUE(Set(*wb, {{"A1", "", {"null"}, ""}}, false));
  EXPECT_EQ(wb->Sheet(0)->Value({0, 0}).Kind, value::KindEmpty);
}

TEST(WriteTable, EdgesAndErrors) {
  auto wb = sheet::NewBook();
  Written w = WriteTable(*wb, false, "A1", {"N"}, {{"[1]"}, {"[1, 2]"}}, {});
  ASSERT_FALSE(w.Err);
  EXPECT_EQ(w.Err.error().Message(),
            "row 2 isn't a record of the columns' values, or a list of them in columns' order: [1, 2]");
  Written edge = WriteTable(*wb, false, "XFD1", {"a", "b"}, {}, {});
  ASSERT_FALSE(edge.Err);
  EXPECT_EQ(edge.Err.error().Message(), "a table of 0 rows and 2 columns doesn't fit at XFD1");
  Written typed = WriteTable(*wb, false, "C1", {"P"}, {{R"({"P": {"wat": 1}})"}}, {});
  ASSERT_FALSE(typed.Err);
  EXPECT_TRUE(typed.Err.error().Message().starts_with("row 1, P: \"wat\" isn't a field")) << typed.Err.error().Message();
  Written coded = WriteTable(*wb, false, "E1", {"P"}, {{R"([{"currency": 3}])"}, {"[4]"}}, {{"P", "0.0%"}});
  ASSERT_TRUE(coded.Err);
  EXPECT_EQ(wb->Sheet(0)->DisplayFormat({4, 1}).Kind, value::FormatKind::Percent);
  EXPECT_EQ(wb->Sheet(0)->DisplayFormat({4, 2}).Kind, value::FormatKind::Percent);
  EXPECT_EQ(wb->UndoLabel(), "write table");
  EXPECT_EQ(wb->Sheet(0)->Value({0, 0}).Kind, value::KindEmpty);  // rows are read before anything is written
}

TEST(Apply, OperationsInOneStep) {
  auto wb = sheet::NewBook();
  Written w = Apply(*wb,
                    {{.Op = "add_sheet", .Name = "Q3"},
                     {.Op = "set", .Ref = "Q3!A1", .Input = "x"},
                     {.Op = "rename_sheet", .Ref = "Q3!", .Name = "Q4"},
                     {.Op = "define_name", .Ref = "Q4!A1", .Name = "First"}},
                    false);
  ASSERT_TRUE(w.Err) << w.Err.error().Message();
  EXPECT_EQ(wb->hist().undo.size(), 1u);
  EXPECT_EQ(wb->UndoLabel(), "apply operations");
  ASSERT_TRUE(Apply(*wb, {}, false).Err);
  EXPECT_EQ(wb->hist().undo.size(), 1u);  // an empty list leaves no step
  Written bad = Apply(*wb, {{.Op = "set", .Ref = "A1", .Input = "1"}, {.Op = "set", .Ref = "A2", .Input = "2"},
                            {.Op = "move", .Ref = "A1"}},
                      false);
  ASSERT_FALSE(bad.Err);
  EXPECT_EQ(bad.Err.error().Message(),
            "operation 3 (move): no operation \"move\": set, write_table, clear, insert_rows, delete_rows, "
            "insert_columns, delete_columns, add_sheet, rename_sheet, delete_sheet, define_name or sort");
  Written unknown = Apply(*wb, {{.Op = "delete_sheet", .Ref = "'Q5'"}}, false);
  ASSERT_FALSE(unknown.Err);
  EXPECT_EQ(unknown.Err.error().Message(), "operation 1 (delete_sheet): no sheet named \"'Q5'\" (sheets: Sheet1, Q4)");
}

// A sheet's name in quotes reads as formulas read it, wherever a reference or a sheet is expected; a bare name that
// is also a cell reads as the cell, and an operation that deletes or clears refuses it, naming both readings.
TEST(Apply, SheetNamesAsFormulasWriteThem) {
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->AddSheet("Q4", 1));
  ASSERT_TRUE(wb->AddSheet("Q'1 data", 2));
  ASSERT_TRUE(Set(*wb, {{"A4", "row 4", {}, ""}, {"Q4!A4", "kept", {}, ""}}, false));

  auto whole = Resolve(*wb, " 'Q''1 data' ");
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_TRUE(whole->Whole);
  EXPECT_EQ(whole->Sheet->Name(), "Q'1 data");
  EXPECT_EQ(Resolve(*wb, "'Q4'")->Sheet->Name(), "Q4");
  EXPECT_EQ(Resolve(*wb, "'Nope'").error().Message(), "no sheet named \"Nope\" (sheets: Sheet1, Q4, Q'1 data)");
  // The bare name is the cell, as before.
  EXPECT_EQ(Resolve(*wb, "Q4")->Sheet->Name(), "Sheet1");

  const std::string both =
      "Q4 is the cell Q4 of Sheet1 and also a sheet's name: write Q4! for the sheet, or Q4!A1 for a cell of it";
  for (const char* op : {"delete_rows", "delete_columns", "clear"}) {
    SCOPED_TRACE(op);
    Written w = Apply(*wb, {{.Op = op, .Ref = " Q4"}}, false);
    ASSERT_FALSE(w.Err);
    EXPECT_EQ(w.Err.error().Message(), fmt::format("operation 1 ({}): {}", op, both));
  }
  EXPECT_EQ(wb->Sheet(0)->ShownText(formula::Addr{0, 3}), "row 4");
  ASSERT_TRUE(Apply(*wb, {{.Op = "delete_rows", .Ref = "Q4!4:4"}}, false).Err);
  EXPECT_EQ(wb->Lookup("Q4")->ShownText(formula::Addr{0, 3}), "");
  EXPECT_EQ(wb->Sheet(0)->ShownText(formula::Addr{0, 3}), "row 4");

  Written renamed = Apply(*wb, {{.Op = "rename_sheet", .Ref = "'Q''1 data'", .Name = "Plan"}}, false);
  ASSERT_TRUE(renamed.Err) << renamed.Err.error().Message();
  Written deleted = Apply(*wb, {{.Op = "delete_sheet", .Ref = "'Plan'!"}}, false);
  ASSERT_TRUE(deleted.Err) << deleted.Err.error().Message();
  EXPECT_EQ(wb->Lookup("Plan"), nullptr);
}

TEST(Sort, ByHeaderAndErrors) {
  auto wb = sheet::NewBook();
  ASSERT_TRUE(WriteTable(*wb, false, "A1", {"Name", "N"}, {{R"(["b", 2])"}, {R"(["a", 3])"}, {R"(["c", 1])"}}, {}).Err);
  ASSERT_TRUE(Sort(*wb, "A1:B4", {{"n", false}}, true));
  EXPECT_EQ(wb->Sheet(0)->Value({0, 1}).Str, "c");
  EXPECT_EQ(wb->Sheet(0)->Value({0, 0}).Str, "Name");
  auto st = Sort(*wb, "A1:B4", {{"D", false}}, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "\"D\" isn't a column of A1:B4: name it by its letter or its header");
  auto none = Sort(*wb, "A1:B4", {}, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "name a column to sort Sheet1!A1:B4 by");
}

TEST(Resolve, Cases) {
  auto wb = sales();
  ASSERT_TRUE(wb->AddSheet("Q3 plan", 1));
  ASSERT_TRUE(wb->AddSheet("Q3", 2));
  EXPECT_TRUE(at(*wb, "  ").Whole);
  EXPECT_EQ(at(*wb, "q3!").String(), "'Q3'");
  EXPECT_EQ(at(*wb, "$B$7").String(), "Sales!B7");
  EXPECT_EQ(at(*wb, "'Q3 plan'!A:A").String(), "'Q3 plan'!A:A");
  // A quoted name alone is the whole sheet, as formulas write it.
  EXPECT_EQ(at(*wb, "'Q3 plan'").String(), "'Q3 plan'");
  auto missing = Resolve(*wb, "Nope!A1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "no sheet named \"Nope\" (sheets: Sales, Q3 plan, Q3)");
  auto whole = ResolveCell(*wb, "Sales");
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().Message(), "Sales is a whole sheet: name one cell");
}

TEST(Find, LimitAndTotal) {
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->AddSheet("B", 1));
  ASSERT_TRUE(Set(*wb, {{"A1", "tea", {}, ""}, {"A2", "Tea time", {}, ""}, {"B!C3", "TEA", {}, ""}}, false));
  auto f = Find(*wb, "tea", {.Limit = 2});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Total, 3);
  EXPECT_EQ(f->Matches.size(), 2u);
  EXPECT_EQ(JSON(*f), R"({"matches":[{"cell":"Sheet1!A1","text":"tea","input":"tea"},)"
                      R"({"cell":"Sheet1!A2","text":"Tea time","input":"Tea time"}],"total":3})");
  auto whole = Find(*wb, "tea", {.Ref = "B", .WholeCell = true});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Total, 1);
  auto none = Find(*wb, "", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Total, 0);
}

TEST(Evaluate, BelowTheDataAndErrors) {
  auto wb = sheet::NewBook();
  ASSERT_TRUE(Set(*wb, {{"A1", "1", {}, ""}, {"A10", "2", {}, ""}}, false));
  auto [ev, st] = Evaluate(*wb, "SUM(A1:A10)", "");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(ev.Cell, "Sheet1!A12");
  EXPECT_EQ(ev.Value.JSON, "3");
  EXPECT_EQ(wb->UndoLabel(), "evaluate");
  auto [div, st2] = Evaluate(*wb, "=1/0", "C1");
  ASSERT_TRUE(st2);
  EXPECT_EQ(div.Value.JSON, "\"#DIV/0!\"");
  auto [bad, st3] = Evaluate(*wb, "=1+", "C2");
  ASSERT_FALSE(st3);
  EXPECT_EQ(bad.Cell, "Sheet1!C2");
}

// Without a cell, the formula stands where it reads nothing; where it reads every cell it says where it stood.
TEST(Evaluate, WithoutACellItStandsOutsideWhatItReads) {
  struct Case {
    std::string formula, cell, value;
  };
  const Case cases[] = {
      {"SUM(A:A)", "Sheet1!B12", "3"},
      {"SUM(A:B)*2", "Sheet1!C12", "6"},
      {"SUM(A1:A20)", "Sheet1!A21", "3"},
      {"SUM(A:A)+SUM(B1:B30)", "Sheet1!B31", "3"},
      {"SUM(data)", "Sheet1!A31", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    auto wb = sheet::NewBook();
    ASSERT_TRUE(Set(*wb, {{"A1", "1", {}, ""}, {"A10", "2", {}, ""}}, false));
    ASSERT_TRUE(wb->Sheet(0)->DefineName("data", formula::Addr{0, 0}, formula::Addr{0, 29}));
    auto [ev, st] = Evaluate(*wb, c.formula, "");
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(ev.Cell, c.cell);
    EXPECT_EQ(ev.Value.JSON, c.value);
    EXPECT_EQ(ev.Error, "");
  }
  auto wb = sheet::NewBook();
  ASSERT_TRUE(Set(*wb, {{"A1", "1", {}, ""}}, false));
  auto [all, st] = Evaluate(*wb, "SUM(1:1048576)", "");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(all.Cell, "Sheet1!A3");
  EXPECT_THAT(all.Error, ::testing::EndsWith("(evaluated in Sheet1!A3: give at to evaluate it elsewhere)"));
}

TEST(Recalc, ErrorsAndHistory) {
  auto wb = sheet::NewBook();
  ASSERT_TRUE(Set(*wb, {{"A1", "=1/0", {}, ""}, {"A2", "#N/A", {}, ""}}, false));
  auto [problems, circular] = Recalc(*wb);
  EXPECT_FALSE(circular);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].Value, "#DIV/0!");
  EXPECT_TRUE(wb->hist().undo.empty());
  RecalcResult r{"a.qel", Problems(problems), circular, {}};
  EXPECT_EQ(JSON(r), R"({"file":"a.qel","errors":[{"cell":"Sheet1!A1","sheet":"Sheet1","addr":"A1",)"
                     R"("value":"#DIV/0!","why":"Division by zero in 1/0","wek":false}],"circular":false,"notebook_failures":[]})");
}

// Only formulas are walked for errors, whatever order they were entered in: they come back by row, then column,
// sheet by sheet, and a typed error or a formula that computes stays out.
TEST(Recalc, ErrorsInReadingOrder) {
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->AddSheet("Two", 1));
  ASSERT_TRUE(Set(*wb, {{"Two!A1", "=NA()", {}, ""}, {"C2", "=1/0", {}, ""}, {"A3", "=SQRT(-1)", {}, ""},
                        {"B2", "#N/A", {}, ""}, {"D1", "4", {}, ""}, {"D2", "=D1*2", {}, ""}, {"A2", "=C2+1", {}, ""}},
                  false));
  std::vector<std::string> at;
  for (const Problem& p : Recalc(*wb).first) at.push_back(p.At() + " " + p.Value);
  EXPECT_THAT(at, ::testing::ElementsAre("Sheet1!A2 #DIV/0!", "Sheet1!C2 #DIV/0!", "Sheet1!A3 #NUM!", "Two!A1 #N/A"));
}

// A sheet of a header and three rows: Name, N (2, 3, 1) and a formula reading N.
std::shared_ptr<sheet::Workbook> small() {
  auto wb = sheet::NewBook();
  EXPECT_TRUE(WriteTable(*wb, false, "A1", {"Name", "N"}, {{R"(["b", 2])"}, {R"(["a", 3])"}, {R"(["c", 1])"}}, {}).Err);
  EXPECT_TRUE(Set(*wb, {{"C2", "=B2*10", {}, ""}}, false));
  return wb;
}

std::string at(const sheet::Workbook& wb, std::int64_t col, std::int64_t row) {
  return wb.Sheet(0)->Value({col, row}).String();
}

TEST(Apply, InsertAndDeleteLinesMoveCellsAndReferences) {
  struct Case {
    Operation op;
    std::string cell;  // where C2's formula went
    std::string input;
  };
  const Case cases[] = {
      {{.Op = "insert_rows", .Ref = "B1:B2"}, "C4", "=B4*10"},
      {{.Op = "insert_rows", .Ref = "B1:B2", .Count = 1}, "C3", "=B3*10"},
      {{.Op = "delete_rows", .Ref = "A1"}, "C1", "=B1*10"},
      {{.Op = "insert_columns", .Ref = "A1"}, "D2", "=C2*10"},
      {{.Op = "delete_columns", .Ref = "B:B"}, "B2", "=#REF!*10"},
  };
  for (const Case& c : cases) {
    auto wb = small();
    Written w = Apply(*wb, {c.op}, false);
    ASSERT_TRUE(w.Err) << c.op.Op << ": " << w.Err.error().Message();
    EXPECT_EQ(wb->UndoLabel(), "apply operations") << c.op.Op;
    auto cell = formula::ParseAddr(c.cell);
    auto got = wb->Sheet(0)->Cell(*cell);
    ASSERT_TRUE(got) << c.op.Op;
    EXPECT_EQ(got->Input, c.input) << c.op.Op;
  }
  // A whole sheet deletes every used row; an insert that would push data off the sheet is refused.
  auto wb = small();
  ASSERT_TRUE(Apply(*wb, {{.Op = "delete_rows", .Ref = "Sheet1"}}, false).Err);
  EXPECT_FALSE(wb->Sheet(0)->UsedRange());
  ASSERT_TRUE(Set(*wb, {{"A1048576", "edge", {}, ""}}, false));
  Written off = Apply(*wb, {{.Op = "insert_rows", .Ref = "A1"}}, false);
  ASSERT_FALSE(off.Err);
  EXPECT_EQ(off.Err.error().Message(),
            "operation 1 (insert_rows): There's data at the edge of the sheet that would be pushed off");
}

TEST(Sort, MovesFormulasAndRefusesMerges) {
  auto wb = small();
  ASSERT_TRUE(Sort(*wb, "A1:C4", {{"N", true}}, true));
  EXPECT_EQ(at(*wb, 0, 1), "a");
  EXPECT_EQ(at(*wb, 0, 2), "b");
  EXPECT_EQ(at(*wb, 0, 3), "c");
  EXPECT_EQ(wb->Sheet(0)->Cell({2, 2})->Input, "=B3*10");  // the formula went with its row
  EXPECT_EQ(at(*wb, 2, 2), "20");
  EXPECT_EQ(wb->UndoLabel(), "sort A2:C4");
  ASSERT_TRUE(wb->Sheet(0)->Merge({0, 2}, {1, 2}, 0));
  auto st = Sort(*wb, "A1:C4", {{"A", false}}, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Sheet1!A1:C4 has merged cells, which can't be sorted");
}

TEST(Protection, SetAndClearNeedForce) {
  auto wb = small();
  sheet::Sheet& s = *wb->Sheet(0);
  s.Protect(*formula::ParseRange("B2:B3"), false, "prices");
  auto set = Set(*wb, {{"A2", "x", {}, ""}, {"B3", "9", {}, ""}}, false);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Message(), "Sheet1!B3 is protected (prices): --force sets it anyway");
  ASSERT_TRUE(Set(*wb, {{"B3", "9", {}, ""}}, true));
  EXPECT_EQ(at(*wb, 1, 2), "9");
  Written table = WriteTable(*wb, false, "A5", {"Name", "N"}, {{R"(["d", 4])"}}, {});
  ASSERT_TRUE(table.Err);  // below the protected cells
  Written over = WriteTable(*wb, false, "B1", {"N"}, {{"[5]"}, {"[6]"}}, {});
  ASSERT_FALSE(over.Err);
  EXPECT_EQ(over.Err.error().Message(), "Sheet1!B2 is protected (prices): --force sets it anyway");
  Written clear = Apply(*wb, {{.Op = "clear", .Ref = "A1:B4"}}, false);
  ASSERT_FALSE(clear.Err);
  EXPECT_EQ(clear.Err.error().Message(),
            "operation 1 (clear): Sheet1!A1:B4 is protected (prices): force clears it anyway");
  s.Protect(formula::Rect{}, true, "");
  auto whole = Set(*wb, {{"Z9", "1", {}, ""}}, false);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().Message(), "Sheet1!Z9 is protected (the sheet): --force sets it anyway");
  auto [ev, st] = Evaluate(*wb, "1+1", "Z9");  // a scratch formula goes in regardless
  EXPECT_TRUE(st);
  EXPECT_EQ(ev.Value.JSON, "2");
}

TEST(Filter, ConditionsHiddenValuesAndSteps) {
  auto wb = small();
  sheet::Sheet& s = *wb->Sheet(0);
  ASSERT_TRUE(Filter(*wb, "Sheet1", {{.Column = "N", .Condition = "gt", .Value = "1"}}, false));
  ASSERT_TRUE(s.FilterRange());
  EXPECT_EQ(s.FilterRange()->String(), "A1:C4");
  EXPECT_TRUE(s.RowHidden(3));  // N is 1
  EXPECT_FALSE(s.RowHidden(1));
  // The same range again keeps the other column's condition; hidden values hide their rows.
  ASSERT_TRUE(Filter(*wb, "A1:C4", {{.Column = "A", .Hide = {"b"}}}, false));
  EXPECT_TRUE(s.RowHidden(1));
  EXPECT_TRUE(s.RowHidden(3));
  EXPECT_FALSE(s.RowHidden(2));
  // Another range starts again.
  ASSERT_TRUE(Filter(*wb, "A1:B4", {}, false));
  EXPECT_EQ(s.HiddenRows(), 0);
  auto upper = Filter(*wb, "A1:B4", {{.Column = "N", .Condition = "GT", .Value = "1"}}, false);
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().Message(),
            "no condition \"GT\": empty, not_empty, contains, not_contains, starts_with, ends_with, exactly, gt, ge, "
            "lt, le, eq or ne");
  ASSERT_TRUE(Filter(*wb, "A1", {}, true));
  EXPECT_FALSE(s.FilterRange());
  EXPECT_EQ(wb->UndoLabel(), "remove the filter");
}

TEST(Filter, ComparesInTheWorkbooksLocale) {
  auto wb = sheet::NewBook();
  ASSERT_TRUE(wb->SetLocale("de-DE"));
  ASSERT_TRUE(WriteTable(*wb, false, "A1", {"N"}, {{"[1]"}, {"[1.5]"}, {"[2]"}}, {}).Err);
  ASSERT_TRUE(Filter(*wb, "A1:A4", {{.Column = "A", .Condition = "gt", .Value = "1,5"}}, false));
  sheet::Sheet& s = *wb->Sheet(0);
  EXPECT_TRUE(s.RowHidden(1));
  EXPECT_TRUE(s.RowHidden(2));
  EXPECT_FALSE(s.RowHidden(3));
}

TEST(Find, OptionsAndScope) {
  auto wb = small();
  ASSERT_TRUE(wb->AddSheet("Two", 1));
  ASSERT_TRUE(Set(*wb, {{"Two!A1", "Bee", {}, ""}, {"Two!B2", "=\"b\"&\"x\"", {}, ""}}, false));
  struct Case {
    std::string query;
    FindOptions o;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      {"b", {}, {"Sheet1!A2", "Two!A1", "Two!B2"}},  // C2 holds B2 in its formula, not in its value
      {"b", {.WholeCell = true}, {"Sheet1!A2"}},
      {"b", {.MatchCase = true}, {"Sheet1!A2", "Two!B2"}},
      {"^[ab]$", {.Regex = true}, {"Sheet1!A2", "Sheet1!A3"}},
      {"B2", {.InFormulas = true}, {"Sheet1!C2"}},
      {"b", {.Ref = "Two"}, {"Two!A1", "Two!B2"}},
      {"b", {.Ref = "A1:A3"}, {"Sheet1!A2"}},
  };
  for (const Case& c : cases) {
    auto f = Find(*wb, c.query, c.o);
    ASSERT_TRUE(f) << c.query << ": " << f.error().Message();
    std::vector<std::string> got;
    for (const Match& m : f->Matches) got.push_back(m.Cell);
    EXPECT_EQ(got, std::vector<std::string>(c.cells)) << c.query;
  }
  auto bad = Find(*wb, "(", {.Regex = true});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("missing )"), std::string::npos) << bad.error().Message();
}

TEST(Evaluate, SpillsAndBlockedSpills) {
  auto wb = sheet::NewBook();
  auto [seq, st] = Evaluate(*wb, "SEQUENCE(3)", "B1");
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_TRUE(seq.Spill);
  EXPECT_EQ(seq.Spill->Range, "Sheet1!B1:B3");
  ASSERT_TRUE(Set(*wb, {{"D2", "x", {}, ""}}, false));
  auto [blocked, st2] = Evaluate(*wb, "SEQUENCE(3)", "D1");
  ASSERT_TRUE(st2);
  EXPECT_FALSE(blocked.Spill);
  EXPECT_FALSE(blocked.Error.empty());
}

TEST(Describe, FrozenPanesAndFilter) {
  auto wb = small();
  wb->Sheet(0)->SetFrozen(0, 2);
  ASSERT_TRUE(Filter(*wb, "A1:B4", {}, false));
  Description d = Describe(*wb);
  EXPECT_EQ(d.Sheets[0].Frozen[0], 0);
  EXPECT_EQ(d.Sheets[0].Frozen[1], 2);
  EXPECT_EQ(d.Sheets[0].Filter, "A1:B4");
  std::ostringstream text;
  ASSERT_TRUE(WriteDescription(text, d));
  EXPECT_NE(text.str().find("\n  frozen 0 rows, 2 columns\n  filter A1:B4\n"), std::string::npos) << text.str();
}

// A sheet past a million cells has its formulas and errors counted, in every form of the description.
TEST(Describe, FormulasAndErrorsOfALargeSheetAreCounted) {
  auto wb = sheet::NewBook();
  sheet::Sheet& s = *wb->Sheet(0);
  using formula::Addr;
  ASSERT_TRUE(s.FillEntry(Addr{0, 0}, Addr{0, 999999}, Addr{0, 0}, "=C1+1"));
  ASSERT_TRUE(s.Set(Addr{1, 0}, "=1/0"));
  ASSERT_TRUE(s.Set(Addr{1, 1}, "=SUM(A1:A3)"));
  ASSERT_TRUE(s.Set(Addr{3, 0}, "x"));
  ASSERT_GT(s.Len(), 1000000);
  Description d = Describe(*wb);
  EXPECT_EQ(d.Sheets[0].Formulas, 1000002);
  EXPECT_EQ(d.Sheets[0].Errors, 1);
  std::ostringstream text;
  ASSERT_TRUE(WriteDescription(text, d));
  EXPECT_THAT(text.str(), ::testing::HasSubstr(", 1000002 formulas (1 showing errors)\n"));
  EXPECT_THAT(JSON(d), ::testing::HasSubstr(R"("formulas":1000002,"errors":1,)"));
}

TEST(ReadRange, CellLimitCutsRows) {
  auto wb = sheet::NewBook();
  std::vector<Entry> cells;
  for (int r = 1; r <= 5000; ++r) {
    for (const char* c : {"A", "B", "C"}) cells.push_back({c + std::to_string(r), "1", {}, ""});
  }
  ASSERT_TRUE(Set(*wb, cells, false));
  Range tall = ReadRange(at(*wb, "A1:C5000"), 0, true).value();
  EXPECT_EQ(tall.Rows, 3333);
  EXPECT_TRUE(tall.Truncated);
  Range wide = ReadRange(at(*wb, "A1:C5000"), 2, true).value();
  EXPECT_EQ(wide.Rows, 1);
  EXPECT_EQ(wide.Values[0].size(), 3u);
}

TEST(Get, RowsTheFilterHidesStillPrint) {
  auto wb = small();
  ASSERT_TRUE(Filter(*wb, "A1:C4", {{.Column = "A", .Hide = {"a"}}}, false));
  ASSERT_TRUE(wb->Sheet(0)->RowHidden(2));
  std::ostringstream out;
  ASSERT_TRUE(Get(out, at(*wb, "A1:B4"), {"csv", false, false}));
  EXPECT_EQ(out.str(), "Name,N\nb,2\na,3\nc,1\n");
}

// The file format hands its bytes to the sink as they are made, a piece at a time, so that a save writes and
// compares while the rest is being made; together they are the file's text, and the sink's error ends the writing.
TEST(BookFormat, WritesThePiecesAsTheyAreMade) {
  auto wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  ASSERT_TRUE(s->Batch(
      [&]() -> Status {
        for (std::int64_t r = 0; r < 5000; ++r)
          for (std::int64_t c = 0; c < 4; ++c) QEL_TRY(s->Set({c, r}, std::to_string(r * 4 + c)));
        return Ok();
      },
      sheet::Change{.Label = "fill", .Sheet = s}));
  std::string whole;
  ASSERT_TRUE(sheet::Write(*wb, whole));
  std::string joined;
  int pieces = 0;
  ASSERT_TRUE(detail::bookFormat().write(*wb, [&](std::string_view p) -> Status {
    ++pieces;
    joined += p;
    return Ok();
  }));
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(joined, whole);
  pieces = 0;
  Status st = detail::bookFormat().write(*wb, [&](std::string_view) -> Status {
    return ++pieces == 2 ? Fail("disk full") : Ok();
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "disk full");
  EXPECT_EQ(pieces, 2);
}

// A stand-in file format: one line per sheet and stored cell input.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = detail::bookFormat();
    detail::bookFormat().write = [](const sheet::Workbook& wb, sheet::FnRef<Status(std::string_view)> sink) -> Status {
      for (sheet::Sheet* s : wb.Sheets()) {
        QEL_TRY(sink("sheet " + s->Name() + "\n"));
        for (formula::Addr a : s->Addrs()) QEL_TRY(sink(a.String() + "=" + s->Cell(a)->Input + "\n"));
      }
      return Ok();
    };
    detail::bookFormat().read = [](int fd) -> Result<std::shared_ptr<sheet::Workbook>> {
      auto read = ReadFd(fd, "workbook");
      if (!read) return std::unexpected(read.error());
      const std::string& bytes = *read;
      if (!bytes.starts_with("sheet ")) return Fail("not a workbook");
      auto wb = sheet::NewBook();
      std::istringstream in{std::string(bytes)};
      std::string line;
      while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (auto st = wb->Sheet(0)->Set(*formula::ParseAddr(line.substr(0, eq)), line.substr(eq + 1)); !st) return std::unexpected(st.error());
      }
      wb->ClearHistory();
      return wb;
    };
    // Tests run as parallel processes: each needs a folder of its own.
    std::string tmpl = ::testing::TempDir() + "/headless_file_XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    detail::bookFormat() = saved_;
    std::filesystem::remove_all(dir_);
  }
  std::size_t files() const {
    return std::size_t(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
  }
  detail::BookFormat saved_;
  std::string dir_;
};

TEST_F(FileTest, SaveSkipsUnchangedAndKeepsTheMode) {
  std::string path = dir_ + "/a.qel";
  auto f = Open(path, true);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->New);
  ASSERT_TRUE(Set(*f->Book, {{"A1", "5", {}, ""}}, false));
  ASSERT_TRUE(f->Save());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  auto again = Open(path, false);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->mode, 0600u);
  std::filesystem::last_write_time(path, std::filesystem::file_time_type{});
  ASSERT_TRUE(again->Save());
  EXPECT_EQ(std::filesystem::last_write_time(path), std::filesystem::file_time_type{});
  { std::ofstream(path, std::ios::app) << "\n"; }
  // Changed by someone else since it was read: that change is not written over; read again, it is replaced.
  EXPECT_FALSE(again->Save());
  again = Open(path, false);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->Save());
  EXPECT_NE(std::filesystem::last_write_time(path), std::filesystem::file_time_type{});
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(files(), 1u);
}

// The save compares the workbook's pieces with the file as it writes them: the file is replaced by exactly the
// workbook's bytes wherever they first differ (in the first piece, after pieces that matched, past the part of the
// file read at once, at the end), and left alone, its time kept, only when they are all the same.
TEST_F(FileTest, SaveWritesTheWholeWorkbookFromWhereverTheFileDiffers) {
  const std::string big(1536 * 1024, 'a');  // longer than the file is read at a time
  struct Case {
    const char* name;
    std::string disk;                    // the file as another program left it
    std::vector<Entry> edits;            // made after opening it
    bool written;
  };
  const Case cases[] = {
      {"the same bytes", "sheet Sheet1\nA1=x\n", {}, false},
      {"another first line", "sheet Other\nA1=x\n", {}, true},
      {"a line after those that match", "sheet Sheet1\nA1=x\nB1=y\n", {{"B1", "z", {}, ""}}, true},
      {"a change past the first part read", "sheet Sheet1\nA1=" + big + "\nB1=y\n", {{"B1", "z", {}, ""}}, true},
      {"the same long bytes", "sheet Sheet1\nA1=" + big + "\nB1=y\n", {}, false},
      {"bytes after the workbook's end", "sheet Sheet1\nA1=x\n\n", {}, true},
      {"the workbook's end missing", "sheet Sheet1\nA1=x", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/a.qel";
    ASSERT_TRUE(WriteFileAtomic(path, c.disk));
    std::filesystem::last_write_time(path, std::filesystem::file_time_type{});
    auto f = Open(path, false);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(Set(*f->Book, c.edits, false));
    auto wrote = f->SaveWritten();
    ASSERT_TRUE(wrote) << wrote.error().Message();
    EXPECT_EQ(*wrote, c.written);
    EXPECT_EQ(std::filesystem::last_write_time(path) != std::filesystem::file_time_type{}, c.written);
    EXPECT_EQ(*ReadFile(path), *Serialise(*f->Book));
    EXPECT_EQ(files(), 1u);
  }
}

TEST_F(FileTest, OpenErrorsAndFailedWrites) {
  auto missing = Open(dir_ + "/none.qel", false);
  ASSERT_FALSE(missing);
  auto folder = Open(dir_, true);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Message(), dir_ + " is a folder, not a .qel workbook");
  // A FIFO in the folder answers at once, to the subcommands' reads and their locked changes alike.
  {
    TestFifo fifo(dir_ + "/f.qel");
    ASSERT_TRUE(fifo.Made());
    for (bool locked : {false, true}) {
      auto got = locked ? OpenLocked(fifo.Path(), true) : Open(fifo.Path(), true);
      ASSERT_FALSE(got) << locked;
      EXPECT_EQ(got.error().Message(), fifo.Path() + " isn't a regular file") << locked;
    }
  }
  { std::ofstream(dir_ + "/bad.qel") << "junk"; }
  auto bad = Open(dir_ + "/bad.qel", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), dir_ + "/bad.qel: not a workbook");
  auto st = WriteAtomic(dir_ + "/bad.qel", 0644, [](std::FILE*) -> Status { return Fail("disk full"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(files(), 1u);  // no temporary left, the target untouched
  std::ifstream in(dir_ + "/bad.qel");
  std::string body;
  in >> body;
  EXPECT_EQ(body, "junk");
}

// A file renamed over the path by a writer that takes no lock, in the moment after a save's own rename, is a change
// since the save as any other: the next save refuses it rather than writing over it.
TEST_F(FileTest, SaveRefusesAFileRenamedInRightAfterItsOwn) {
  const std::string path = dir_ + "/a.qel";
  auto f = Open(path, true);
  ASSERT_TRUE(f);
  ASSERT_TRUE(Set(*f->Book, {{"A1", "1", {}, ""}}, false));
  auto theirs = Open(dir_ + "/theirs.qel", true);
  ASSERT_TRUE(Set(*theirs->Book, {{"C1", "y", {}, ""}}, false));
  auto bytes = Serialise(*theirs->Book);
  ASSERT_TRUE(bytes);
  {
    RenameInAfterSave other(*bytes);
    ASSERT_TRUE(f->Save());
    ASSERT_TRUE(other.Renamed());
  }
  ASSERT_TRUE(Set(*f->Book, {{"A1", "2", {}, ""}}, false));
  auto st = f->Save();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), path + " changed on disk since it was read; nothing was written");
  EXPECT_EQ(ReadFile(path).value_or(""), *bytes);
}

// A file another program changed after it was read is not overwritten; a locked File holds off other writers.
TEST_F(FileTest, SaveRefusesAFileChangedSinceRead) {
  std::string path = dir_ + "/a.qel";
  auto made = Open(path, true);
  ASSERT_TRUE(made);
  ASSERT_TRUE(Set(*made->Book, {{"A1", "1", {}, ""}}, false));
  ASSERT_TRUE(made->Save());
  ASSERT_TRUE(Set(*made->Book, {{"A1", "2", {}, ""}}, false));
  ASSERT_TRUE(made->Save());  // its own save is what it read now

  auto f = Open(path, false);
  ASSERT_TRUE(f);
  ASSERT_TRUE(Set(*f->Book, {{"B1", "x", {}, ""}}, false));
  auto other = Open(path, false);
  ASSERT_TRUE(Set(*other->Book, {{"C1", "y", {}, ""}}, false));
  ASSERT_TRUE(other->Save());
  auto st = f->Save();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), path + " changed on disk since it was read; nothing was written");
  EXPECT_EQ(Open(path, false)->Book->Sheets()[0]->Value(formula::Addr{2, 0}).Str, "y");

  // A new workbook whose file appeared meanwhile is not written over it either.
  auto fresh = Open(dir_ + "/b.qel", true);
  ASSERT_TRUE(Set(*fresh->Book, {{"A1", "1", {}, ""}}, false));
  { std::ofstream(dir_ + "/b.qel") << "{}"; }
  EXPECT_FALSE(fresh->Save());

  auto locked = OpenLocked(path, false);
  ASSERT_TRUE(locked);
  ASSERT_TRUE(locked->Lock);
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  locked = Open(path, false);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

// The comparison with the file on disk, in the real file format.
TEST(FileChanges, NewFileAndEdits) {
  std::string tmpl = ::testing::TempDir() + "/headless_changes_XXXXXX";
  std::string dir = ::mkdtemp(tmpl.data());
  std::string path = dir + "/a.qel";
  auto f = Open(path, true);
  ASSERT_TRUE(f);
  ASSERT_TRUE(Set(*f->Book, {{"A1", "5", {}, ""}}, false));
  auto added = f->Changes();
  ASSERT_TRUE(added) << added.error().Message();
  std::vector<Change> recs = Changes(*added);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].Kind, "sheet");
  EXPECT_EQ(recs[0].Old, "null");
  ASSERT_TRUE(f->Save());
  f = Open(path, false);  // a File stays new for its whole life
  ASSERT_TRUE(f);
  auto none = f->Changes();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(Set(*f->Book, {{"A1", "6", {}, ""}}, false));
  auto one = f->Changes();
  ASSERT_TRUE(one);
  recs = Changes(*one);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Kind, "cell");
  EXPECT_EQ(recs[0].Sheet, "Sheet1");
  EXPECT_EQ(recs[0].Item, "A1");
  EXPECT_EQ(recs[0].Old, "\"5\"");  // the input as typed
  EXPECT_EQ(recs[0].New, "\"6\"");
  std::filesystem::remove_all(dir);
}

// A file replaced after the open is not compared with the workbook read from the one before: whether its text is
// read while the change is made or after, the comparison is refused as the save would be, never a mix of both.
TEST(FileChanges, AFileReplacedAfterTheOpenIsRefused) {
  std::string tmpl = ::testing::TempDir() + "/headless_replaced_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl.data());
  const std::string path = dir + "/a.qel";
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(Set(*f->Book, {{"A1", "5", {}, ""}, {"B1", "1", {}, ""}}, false));
    ASSERT_TRUE(f->Save());
  }
  const std::string first = *ReadFile(path);
  std::string other;
  {
    auto o = Open(path, false);
    ASSERT_TRUE(Set(*o->Book, {{"C1", "9", {}, ""}}, false));
    other = *Serialise(*o->Book);
  }
  for (bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "read ahead" : "read after");
    ASSERT_TRUE(WriteFileAtomic(path, first));
    auto f = Open(path, false);
    ASSERT_TRUE(f);
    ASSERT_TRUE(WriteFileAtomic(path, other));
    if (ahead) f->ReadAhead();
    ASSERT_TRUE(Set(*f->Book, {{"A1", "6", {}, ""}}, false));
    auto diff = f->Changes();
    ASSERT_FALSE(diff) << Changes(*diff).size() << " changes";
    EXPECT_EQ(diff.error().Message(), path + " changed on disk since it was read; nothing was written");
    // The file read again is compared as it is.
    f = Open(path, false);
    ASSERT_TRUE(f);
    if (ahead) f->ReadAhead();
    ASSERT_TRUE(Set(*f->Book, {{"A1", "6", {}, ""}}, false));
    auto now = f->Changes();
    ASSERT_TRUE(now) << now.error().Message();
    ASSERT_EQ(Changes(*now).size(), 1u);
    EXPECT_EQ(Changes(*now)[0].Item, "A1");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel::headless

namespace qel::headless {
namespace {

using formula::Addr;

// Validation rules reach the headless API through the model's seams; tables through their own package.
struct SeamRule final : sheet::CellGuard {
  std::optional<sheet::EntryCheck> Check(const sheet::Sheet&, Addr a, std::string_view input) const override {
    if (a != Addr{0, 0} || input == "yes") return std::nullopt;
    return sheet::EntryCheck{"Type yes", input == "no"};
  }
  sheet::Writer WriterOf(const sheet::Sheet&, Addr) const override { return {}; }
};

TEST(Seams, TablesAndEntryChecksComeFromTheAttachedSubsystems) {
  auto wb = sheet::NewBook();
  sheet::tables::Attach();
  SeamRule rule;
  sheet::AttachGuard(rule);
  sheet::Sheet* s = wb->Sheet(0);
  for (auto [at, text] : {std::pair{Addr{1, 0}, "Amount"}, {Addr{1, 1}, "1"}, {Addr{1, 2}, "2"}})
    ASSERT_TRUE(s->Set(at, text));
  ASSERT_TRUE(sheet::tables::CreateTable(*s, "Sales", {1, 0}, {1, 2}));
  auto whole = Resolve(*wb, "Sales");
  auto column = Resolve(*wb, "Sales[Amount]");
  auto missing = Resolve(*wb, "Sales[Nope]");
  auto rejected = Set(*wb, {{"A1", "no", {}, ""}}, false);
  auto warned = Set(*wb, {{"A1", "maybe", {}, ""}}, false);
  Description d = Describe(*wb);
  sheet::DetachGuard(rule);
  sheet::tables::Detach();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->String(), "Sheet1!B1:B3");
  ASSERT_TRUE(column);
  EXPECT_EQ(column->String(), "Sheet1!B2:B3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "Sales has no such column (columns: Amount)");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().Message(), "Sheet1!A1: Type yes");
  ASSERT_TRUE(warned);
  EXPECT_THAT(*warned, ::testing::ElementsAre("Sheet1!A1: Type yes"));
  EXPECT_EQ(wb->Sheet(0)->Value({0, 0}).Str, "maybe");
  ASSERT_EQ(d.Sheets[0].Tables.size(), 1u);
  EXPECT_EQ(d.Sheets[0].Tables[0].Range, "B1:B3");
  EXPECT_THAT(d.Sheets[0].Tables[0].Columns, ::testing::ElementsAre("Amount"));
}

// Every workbook a recalculation settles in, while attached.
class settledIn : public sheet::RecalcHook {
 public:
  settledIn() { sheet::AttachHook(*this); }
  ~settledIn() { sheet::DetachHook(*this); }
  void Closing(sheet::Workbook&) override {}
  std::vector<sheet::Sheet*> Stale(sheet::Workbook&) override { return {}; }
  void Refresh(sheet::Workbook&, const std::vector<sheet::Sheet*>&) override {}
  void Settle(sheet::Workbook& wb) override { books.insert(&wb); }
  std::set<const sheet::Workbook*> books;
};

// The changes of a file opened and changed are those of reading the file and the changed workbook's bytes again,
// and the file's workbook is not read and computed a second time for them: its side is the workbook with the
// change taken back. Done again after, the workbook saves as it was changed.
TEST(FileChanges, TheFileSideIsTheWorkbookUndone) {
  const std::string dir = ::testing::TempDir() + "/headless_undone_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/a.qel";
  auto op = [](std::string name, std::string ref, std::string input = "", std::string arg = "") {
    Operation o;
    o.Op = std::move(name);
    o.Ref = std::move(ref);
    o.Input = std::move(input);
    o.Name = std::move(arg);
    return o;
  };
  // The book each case changes: the usual one holds a volatile formula and formulas that read its rows from elsewhere;
  // a still one neither, so that a sort there only moves rows (its list read where they went, nothing taken back),
  // and one whose other sheet totals the rows a sort moves.
  // The slots one holds columns of formulas a file gives as slots of one shape each: one reading its own row, one a
  // fixed cell beside the rows and a running total, which a sort of its rows recalculates.
  enum class base { usual, still, totalled, slots };
  struct Case {
    const char* name;
    std::vector<Operation> ops;
    base on = base::usual;
    bool readMoved = false;  // the list is read from the rows where they went, nothing undone
  };
  auto formatted = [&](std::string ref, std::string input, std::string code) {
    Operation o = op("set", std::move(ref), std::move(input));
    o.Format = std::move(code);
    return o;
  };
  auto sortBy = [&](std::string ref, std::string col, bool descending = true) {
    Operation o = op("sort", std::move(ref));
    o.Keys = {{std::move(col), descending}};
    o.Header = true;
    return o;
  };
  const Case cases[] = {
      {"a constant", {op("set", "B2", "41")}},
      {"a formula over a constant", {op("set", "B3", "=B2*2")}},
      {"a constant a formula reads", {op("set", "B4", "100")}},
      {"a formula cleared", {op("set", "C2", "")}},
      {"a new cell", {op("set", "F9", "x")}},
      {"a spill", {op("set", "E1", "=SEQUENCE(3)")}},
      {"a spill shrunk", {op("set", "D1", "=SEQUENCE(2)")}},
      {"a note's neighbour formatted", {op("set", "A2", "North"), op("set", "A3", "12%")}},
      {"rows sorted", {sortBy("A1:C5", "B")}},
      // Equal keys keep their order, and a row that moves onto one of the same values changes none of its cells.
      {"rows sorted with equal keys",
       {op("set", "B3", "5"), op("set", "A4", "South"), op("set", "B4", "5"), sortBy("A1:C4", "B", false)}},
      {"formatted rows sorted, a formula reading them",
       {op("set", "A2", "2024-01-05"), op("set", "A3", "2023-02-01"), op("set", "A4", "2024-01-05"),
        formatted("B3", "7", "0.00"), op("set", "E5", "=A2&B3"), sortBy("A1:C4", "A", false)}},
      // Only the cells a change wrote and those it recalculated can show another value: these reach far from
      // the cell written, or change values without a cell's text changing.
      {"a constant read from another sheet and a total", {op("set", "B3", "-2")}},
      {"a format the formulas over it take", {formatted("B2", "5", "0.00%")}},
      {"a spill blocked", {op("set", "D6", "x"), op("set", "D1", "=SEQUENCE(8)")}},
      {"a spill blocked, then freed", {op("set", "D6", "x"), op("set", "D1", "=SEQUENCE(8)"), op("clear", "D6")}},
      {"cells cleared", {op("clear", "B2:B3")}},
      {"a name a formula waits for", {op("define_name", "Data!B4", "", "rate")}},
      {"rows deleted", {op("delete_rows", "A2")}},
      {"rows inserted", {op("insert_rows", "A3", "", "")}},
      {"a sheet added", {op("add_sheet", "", "", "More")}},
      {"a sheet renamed", {op("rename_sheet", "Data!", "", "Figures")}},
      {"a sheet deleted", {op("delete_sheet", "Other!")}},
      {"a random formula", {op("set", "B2", "=RAND()")}},
      {"still rows sorted", {sortBy("A1:C5", "B")}, base::still, true},
      {"still rows sorted ascending, equal keys kept in order", {sortBy("A1:C5", "B", false)}, base::still, true},
      {"still rows sorted by their dates", {sortBy("A1:C5", "A", false)}, base::still, true},
      // Recalculated after both moved, each formula where it landed: not read through the rows.
      {"still rows of two sheets sorted", {sortBy("A1:C5", "B"), sortBy("Other!A1:B4", "A")}, base::still},
      // The formulas beside the keys stay where they are and read other rows now: the old side shows them as noted.
      {"still rows sorted without the formulas beside them", {sortBy("A1:B5", "B")}, base::still, true},
      {"still rows sorted and a cell set", {sortBy("A1:C5", "B"), op("set", "F1", "x")}, base::still},
      // The formulas whose values travel with their rows are read where they went; the running total, recalculated,
      // and the formulas reading the rows from beside them as they showed before.
      {"rows of slots sorted, a running total among them", {sortBy("A1:E1501", "B")}, base::slots, true},
      {"rows of slots sorted without the formulas beside them", {sortBy("A1:B1501", "B", false)}, base::slots, true},
      {"rows of slots sorted by their own formulas", {sortBy("A1:D1501", "C", false)}, base::slots, true},
      {"totalled rows sorted", {sortBy("A1:C5", "B")}, base::totalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto f = Open(path + ".new", true);
      ASSERT_TRUE(f);
      // The still books: a date, a formatted number and a tie among the keys; formulas on the other sheet reading a
      // cell no row move reaches. The totalled one also spills an array beside the keys.
      std::vector<Operation> book;
      if (c.on == base::slots) {
        book = {op("rename_sheet", "Sheet1!", "", "Data"), op("set", "A1", "Key"), op("set", "B1", "Amount"),
                op("set", "C1", "Twice"), op("set", "D1", "Rated"), op("set", "E1", "Total"), op("set", "G1", "0.5"),
                op("add_sheet", "", "", "Other"), op("set", "Other!A1", "=SUM(Data!B2:B1501)")};
        // Enough rows that the formulas noted are many, as on a large book, put in reading order by counting.
        for (int r = 2; r <= 1501; ++r) {
          const std::string n = std::to_string(r);
          book.push_back(op("set", "Data!A" + n, "k" + n));
          book.push_back(op("set", "Data!B" + n, std::to_string((r * 7) % 13 + 1)));
          book.push_back(op("set", "Data!C" + n, "=B" + n + "*2"));
          book.push_back(op("set", "Data!D" + n, "=B" + n + "+$G$1"));
          book.push_back(op("set", "Data!E" + n, r == 2 ? "=B2" : "=E" + std::to_string(r - 1) + "+B" + n));
        }
      } else if (c.on == base::usual)
        book = {op("rename_sheet", "Sheet1!", "", "Data"), op("set", "A1", "Region"), op("set", "B1", "Amount"),
                op("set", "C1", "Twice"), op("set", "A2", "South"), op("set", "B2", "5"), op("set", "C2", "=B2*2"),
                op("set", "A3", "East"), op("set", "B3", "3"), op("set", "C3", "=B3*2"), op("set", "A4", "West"),
                op("set", "B4", "9"), op("set", "C4", "=SUM(B2:B4)"), op("set", "D1", "=SEQUENCE(4)"),
                op("set", "B5", "=NOW()"), op("set", "E7", "=rate*2"), op("add_sheet", "", "", "Other"),
                op("set", "Other!A1", "=Data!B2"), op("set", "Other!B1", "=SUM(Data!B2:B4)")};
      else
        book = {op("rename_sheet", "Sheet1!", "", "Data"), op("set", "A1", "When"), op("set", "B1", "Amount"),
                op("set", "C1", "Twice"), op("set", "A2", "2024-01-05"), op("set", "B2", "5"),
                op("set", "C2", "=B2*2"), op("set", "A3", "2023-02-01"), formatted("B3", "3", "0.00"),
                op("set", "C3", "=B3*2"), op("set", "A4", "2024-03-09"), op("set", "B4", "9"),
                op("set", "C4", "=B4&\"!\""), op("set", "A5", "2022-12-31"), op("set", "B5", "3"),
                op("set", "C5", "=B5*2"), op("set", "F1", "7"), op("add_sheet", "", "", "Other"),
                op("set", "Other!A1", "n"), op("set", "Other!B1", "m"), op("set", "Other!A2", "3"),
                op("set", "Other!B2", "=A2+Data!$F$1"), op("set", "Other!A3", "1"),
                op("set", "Other!B3", "=A3+Data!$F$1"), op("set", "Other!A4", "2"),
                op("set", "Other!B4", "=A4+Data!$F$1")};
      if (c.on == base::totalled) {
        book.push_back(op("set", "Other!C1", "=SUM(Data!B2:B5)"));
        book.push_back(op("set", "D1", "=SEQUENCE(4)"));
      }
      ASSERT_TRUE(Apply(*f->Book, book, false).Err);
      ASSERT_TRUE(f->Save());
      std::filesystem::rename(path + ".new", path);
    }
    auto f = Open(path, false);
    ASSERT_TRUE(f) << f.error().Message();
    if (c.on == base::slots) {
      ASSERT_GT(f->Book->Sheet(0)->cells().shapedLive(), 0u);
    }
    // As a host does before a change that may sort: noted before any change, it leaves the others' lists as they were.
    f->NoteBefore();
    ASSERT_TRUE(Apply(*f->Book, c.ops, false).Err);
    const std::string changed = *Serialise(*f->Book);
    settledIn seen;
    auto got = f->Changes();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_THAT(seen.books, ::testing::Each(f->Book.get()));
    // Read where the rows went, nothing was undone and done again, so nothing was recalculated.
    EXPECT_EQ(seen.books.empty(), c.readMoved);
    EXPECT_EQ(*Serialise(*f->Book), changed);
    auto old = diff::Read(*ReadFile(path)), neu = diff::Read(changed);
    ASSERT_TRUE(old && neu);
    std::vector<std::string> want, have;
    for (const auto& d : diff::Compare(*old, *neu))
      want.push_back(d.Where() + " " + d.Field + " " + d.oldText + " → " + d.newText);
    for (const auto& d : *got) have.push_back(d.Where() + " " + d.Field + " " + d.oldText + " → " + d.newText);
    EXPECT_EQ(have, want);
    EXPECT_EQ(JSON(SetResult{"", false, Changes(*got), {}}),
              JSON(SetResult{"", false, Changes(diff::Compare(*old, *neu)), {}}));
    // Cut after a few, the list is the whole list's first few and the count its length, from the workbook undone
    // (the file's text read then or while the change was made) and from the file read again.
    enum class side { undone, readAhead, readAgain };
    for (side way : {side::undone, side::readAhead, side::readAgain}) {
      for (std::size_t keep : {std::size_t(0), std::size_t(1), std::size_t(3), want.size(), want.size() + 1}) {
        SCOPED_TRACE(fmt::format("{} kept, {}", keep,
                                 way == side::undone ? "undone" : way == side::readAhead ? "read ahead" : "read again"));
        f->AsOpened = way != side::readAgain;
        if (way == side::readAhead) f->ReadAhead();
        std::size_t asked = 0;
        diff::ChangeCut cut{[&](const DiffChange&) { return asked++ < keep; }};
        auto few = f->Changes(&cut);
        ASSERT_TRUE(few) << few.error().Message();
        std::vector<std::string> first;
        for (const auto& d : *few) first.push_back(d.Where() + " " + d.Field + " " + d.oldText + " → " + d.newText);
        EXPECT_EQ(first, std::vector<std::string>(want.begin(), want.begin() + std::ptrdiff_t(std::min(keep, want.size()))));
        EXPECT_EQ(cut.total, std::int64_t(want.size()));
        EXPECT_EQ(cut.cut, keep < want.size());
        EXPECT_EQ(asked, std::min(keep + 1, want.size()));
      }
    }
    // Left undone for a caller that saves and lets the workbook go: the same list, a save of the bytes made without
    // the steps done again, and Settle doing them for whoever reads the workbook after.
    f->AsOpened = true;
    auto left = f->Changes(nullptr, true, true);
    ASSERT_TRUE(left) << left.error().Message();
    EXPECT_TRUE(f->Undone);
    have.clear();
    for (const auto& d : *left) have.push_back(d.Where() + " " + d.Field + " " + d.oldText + " → " + d.newText);
    EXPECT_EQ(have, want);
    ASSERT_TRUE(f->Save());
    EXPECT_EQ(*ReadFile(path), changed);
    ASSERT_TRUE(f->Settle());
    EXPECT_FALSE(f->Undone);
    EXPECT_EQ(*Serialise(*f->Book), changed);
  }
  std::filesystem::remove_all(dir);
}

// A comparison for a save writes the workbook's bytes to the save's temporary while it runs: the file is untouched
// until the save commits them, a change dropped unsaved (nothing changed, a dry run, a cancel) leaves no temporary,
// and a temporary that could not be written leaves the old file and the save's own words for why.
// A locked file replaced by its save is let go after the call (its last close may wait, so it happens elsewhere),
// and one left as it was is let go at once: the next locked open of it takes the lock without waiting.
TEST(FileChanges, ALockedFileIsLetGoOnceDone) {
  std::string tmpl = ::testing::TempDir() + "letgo.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl.data());
  const std::string path = dir + "/a.qel";
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return std::pair(st.st_dev, st.st_ino);
  };
  std::vector<std::pair<dev_t, ino_t>> replaced;
  for (int i = 0; i < 5; ++i) {
    auto f = i == 0 ? Open(path, true) : OpenLocked(path, false);
    ASSERT_TRUE(f) << f.error().Message();
    if (i > 0) replaced.push_back(inode());
    ASSERT_TRUE(Set(*f->Book, {{"A1", std::to_string(i), {}, ""}}, false));
    ASSERT_TRUE(f->Save());
  }
  auto held = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      struct stat st {};
      if (::stat(e.path().c_str(), &st) != 0) continue;
      for (const auto& [dev, ino] : replaced) n += st.st_dev == dev && st.st_ino == ino;
    }
    return n;
  };
  EXPECT_TRUE(qel::testing::WaitUntil([&] { return held() == 0; })) << held() << " replaced files still held";
  for (int i = 0; i < 3; ++i) {
    auto f = OpenLocked(path, false);
    ASSERT_TRUE(f) << f.error().Message();
    int other = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock is held while the file is open";
    ::close(other);
    f = std::unexpected(Error("done"));
    other = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "a file left as it was still holds its lock";
    ::close(other);
  }
}

// What a comparison left undone is done before anything needs the workbook as changed: a save that must write the
// workbook again (its output caps changed since the bytes were made), and a caller that goes on changing it.
TEST(FileChanges, WhatIsLeftUndoneIsDoneBeforeTheWorkbookIsNeeded) {
  std::string tmpl = ::testing::TempDir() + "/headless_undone_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl.data());
  const std::string path = dir + "/a.qel";
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(Set(*f->Book, {{"A1", "5", {}, ""}, {"B1", "=A1*2", {}, ""}}, false));
    ASSERT_TRUE(f->Save());
  }
  auto listed = [](const std::vector<DiffChange>& cs) {
    std::vector<std::string> out;
    for (const auto& d : cs) out.push_back(d.Where() + " " + d.Field + " " + d.oldText + " → " + d.newText);
    return out;
  };
  {
    auto f = OpenLocked(path, false);
    ASSERT_TRUE(f);
    ASSERT_TRUE(Set(*f->Book, {{"A1", "6", {}, ""}}, false));
    const std::string changed = *Serialise(*f->Book);
    auto got = f->Changes(nullptr, true, true);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_TRUE(f->Undone);
    notebook::SetOutputCaps(*f->Book, {1 << 10, 1 << 12});
    ASSERT_TRUE(f->Save());
    EXPECT_FALSE(f->Undone);
    EXPECT_EQ(*ReadFile(path), changed);
  }
  auto f = Open(path, false);
  ASSERT_TRUE(f);
  ASSERT_TRUE(Set(*f->Book, {{"A1", "7", {}, ""}}, false));
  auto first = f->Changes(nullptr, false, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(listed(*first), (std::vector<std::string>{"Sheet1!A1 input 6 → 7", "Sheet1!B1 value 12 → 14"}));
  ASSERT_TRUE(f->Settle());
  ASSERT_TRUE(Set(*f->Book, {{"B1", "=A1*3", {}, ""}}, false));
  auto second = f->Changes();
  ASSERT_TRUE(second);
  EXPECT_EQ(listed(*second), (std::vector<std::string>{"Sheet1!A1 input 6 → 7", "Sheet1!B1 input =A1*2 → =A1*3",
                                                       "Sheet1!B1 value 12 → 21"}));
  std::filesystem::remove_all(dir);
}

TEST(FileChanges, TheSavesTemporaryIsWrittenWhileTheyAreCompared) {
  std::string tmpl = ::testing::TempDir() + "/headless_staged_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl.data());
  const std::string path = dir + "/a.qel";
  {
    auto f = Open(path, true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(Set(*f->Book, {{"A1", "5", {}, ""}}, false));
    ASSERT_TRUE(f->Save());
  }
  const std::string before = *ReadFile(path);
  auto entries = [&] {
    return std::size_t(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
  };

  // The same bytes as the file's: the temporary begun while they were made is gone when the answer comes.
  {
    auto f = OpenLocked(path, false);
    ASSERT_TRUE(f);
    auto none = f->Changes(nullptr, true);
    ASSERT_TRUE(none) << none.error().Message();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(entries(), 1u);
    auto wrote = f->SaveWritten();
    ASSERT_TRUE(wrote);
    EXPECT_FALSE(*wrote);
    EXPECT_EQ(*ReadFile(path), before);
  }
  for (bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved" : "dropped");
    auto f = OpenLocked(path, false);
    ASSERT_TRUE(f);
    ASSERT_TRUE(Set(*f->Book, {{"A1", "6", {}, ""}}, false));
    auto diff = f->Changes(nullptr, true);
    ASSERT_TRUE(diff) << diff.error().Message();
    EXPECT_EQ(diff->size(), 1u);
    EXPECT_TRUE(qel::testing::WaitUntil([&] { return entries() == 2; })) << "no temporary beside the file";
    EXPECT_EQ(*ReadFile(path), before);
    if (saved) {
      auto wrote = f->SaveWritten();
      ASSERT_TRUE(wrote) << wrote.error().Message();
      EXPECT_TRUE(*wrote);
      EXPECT_EQ(*ReadFile(path), *Serialise(*f->Book));
      EXPECT_EQ(entries(), 1u);
      // Written back as it was, the next save is told apart from the file it made.
      ASSERT_TRUE(Set(*f->Book, {{"A1", "5", {}, ""}}, false));
      ASSERT_TRUE(f->Save());
      EXPECT_EQ(*ReadFile(path), before);
    } else {
      f = std::unexpected(Error("dropped"));
      EXPECT_EQ(entries(), 1u);
      EXPECT_EQ(*ReadFile(path), before);
    }
  }

  // Changed on disk after the comparison: the staged bytes are not committed over the other program's file.
  {
    auto f = Open(path, false);
    ASSERT_TRUE(f);
    ASSERT_TRUE(Set(*f->Book, {{"A1", "7", {}, ""}}, false));
    ASSERT_TRUE(f->Changes(nullptr, true));
    ASSERT_TRUE(WriteFileAtomic(path, before + " "));
    auto st = f->Save();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), path + " changed on disk since it was read; nothing was written");
    EXPECT_EQ(*ReadFile(path), before + " ");
    ASSERT_TRUE(WriteFileAtomic(path, before));
  }
  EXPECT_EQ(entries(), 1u);

  // A file size limit below the new bytes fails the temporary's writes, and the save's.
  {
    auto f = Open(path, false);
    ASSERT_TRUE(f);
    ASSERT_TRUE(Set(*f->Book, {{"B1", std::string(1 << 20, 'x'), {}, ""}}, false));
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    auto* handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = was;
    low.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    auto diff = f->Changes(nullptr, true);
    auto st = f->Save();
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, handler);
    ASSERT_TRUE(diff) << diff.error().Message();
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), ::testing::HasSubstr("File too large; the file is unchanged"));
    EXPECT_EQ(*ReadFile(path), before);
    EXPECT_EQ(entries(), 1u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel::headless
