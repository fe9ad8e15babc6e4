/*
 * Checks a Parquet-backed source end to end, using small files that the tests write themselves.
 * Most tests build the bytes with the writer helpers, pass them to open, and then drive the source
 * through Scan, ScanRuns, Fetch or View. Since numbers stores row times ten, a returned cell shows
 * by itself whether it belongs to its row. The temporary directory is the shared state: tests list
 * it to prove that a view keeps one file while open and that closing, failing or cancelling leaves
 * none. The nested-column test stands apart and reads a stored file without the fixture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "base/file.h"
#include "fileio/source.h"
#include "fileio/tempdir_test.h"
#include "parquet/testwriter.h"

namespace qel::fileio {
namespace {

namespace fs = std::filesystem;
namespace pw = parquet::testwriter;
using parquet::ConvertedType;
using parquet::Type;
using value::FormatKind;

// Every source opened here puts its temporary files under the fixture's directory, so leftovers()
// sees what a view writes and what Close removes.
class PqSource : public TempDirTest {
 protected:
  // The path is fixed, so a second call in one test replaces the file of the first. A failed open
  // records its message and returns null, which is why callers follow with ASSERT_TRUE before
  // using the pointer.
  std::unique_ptr<Source> open(const std::string& bytes) {
    std::string p = (dir_ / "f.parquet").string();
    EXPECT_TRUE(WriteFileAtomic(p, bytes));
    auto s = OpenSource(Ctx::Background(), {.Path = p, .TempDir = tmp()});
    EXPECT_TRUE(s) << (s ? "" : s.error().Message());
    return s ? std::move(*s) : nullptr;
  }
};

std::string strs(const std::vector<std::string>& v) { return pw::plainBytes(v); }
pw::Page page(std::int64_t n, std::string values) { return {n, "", std::move(values)}; }
using pw::nulls;
using pw::present;
// Counts up from a start value: iota(10, 3, 10) gives 10, 20, 30. A count of zero gives an empty
// vector.
std::vector<std::int64_t> iota(std::int64_t from, std::int64_t n, std::int64_t step = 1) {
  std::vector<std::int64_t> v;
  for (std::int64_t i = 0; i < n; i++) v.push_back(from + i * step);
  return v;
}

// One INT64 column "x" whose row r holds r * 10, in groups of the given sizes, pages of at most 1,000 values.
std::string numbers(const std::vector<std::int64_t>& groups) {
  pw::Writer w({{.name = "x", .type = Type::Int64}});
  // Rows are numbered through the whole file, so at carries the rows of earlier groups. With
  // groups {3, 12000}, the second page of the second group starts at (3 + 1000) * 10 = 10030.
  std::int64_t at = 0;
  for (std::int64_t n : groups) {
    std::vector<pw::Page> pages;
    for (std::int64_t i = 0; i < n; i += 1000) {
      // The last page of a group takes what remains: a group of 5 has one page of 5, and a group
      // of 0 has no page at all.
      std::int64_t k = std::min<std::int64_t>(1000, n - i);
      pages.push_back(page(k, pw::plain(iota((at + i) * 10, k, 10))));
    }
    w.group(n, {pages});
    at += n;
  }
  return w.finish();
}

// Anything but a number becomes -1, which no cell of numbers can equal because those are multiples
// of ten from 0 up. A blank or error cell therefore fails the comparison instead of passing as 0.
double num(const LiveCell& c) { return c.V.Kind == value::KindNumber ? c.V.Num : -1; }

TEST_F(PqSource, ColumnsTakeTheirFormatFromTheFooter) {
  // One column for each way a physical type and its annotation pick a format. No group is written,
  // so the formats can only come from the schema in the footer.
  pw::Writer w({
      {.name = "i", .type = Type::Int64},
      {.name = "d", .type = Type::Double},
      {.name = "s", .type = Type::ByteArray, .converted = ConvertedType::UTF8},
      {.name = "b", .type = Type::Boolean},
      {.name = "day", .type = Type::Int32, .converted = ConvertedType::DATE},
      {.name = "wide", .type = Type::Int64, .converted = ConvertedType::DECIMAL, .scale = 20, .precision = 38},
      {.name = "neg", .type = Type::Int64, .converted = ConvertedType::DECIMAL, .scale = -2, .precision = 10},
      {.name = "ts", .type = Type::Int64, .converted = ConvertedType::TIMESTAMP_MILLIS},
      {.name = "old", .type = Type::Int96, .typeLength = 12},
      {.name = "span", .type = Type::FixedLenByteArray, .typeLength = 12, .converted = ConvertedType::INTERVAL},
      {.name = "raw", .type = Type::ByteArray},
  });
  auto s = open(w.finish());
  ASSERT_TRUE(s);
  struct Want {
    std::string name;
    FormatKind kind;
    std::int64_t decimals;
    bool numeric;
  };
  // Two decimal columns test the limits of the scale: 20 is cut to 15 decimals, and -2 is raised
  // to 0. Dates, timestamps and intervals count as numeric, while booleans and unannotated bytes
  // do not.
  std::vector<Want> want{
      {"i", FormatKind::Auto, 0, true},         {"d", FormatKind::Auto, 0, true},
      {"s", FormatKind::Auto, 0, false},        {"b", FormatKind::Auto, 0, false},
      {"day", FormatKind::Date, 0, true},       {"wide", FormatKind::Number, 15, true},
      {"neg", FormatKind::Number, 0, true},     {"ts", FormatKind::DateTime, 0, true},
      {"old", FormatKind::DateTime, 0, true},   {"span", FormatKind::Duration, 0, true},
      {"raw", FormatKind::Auto, 0, false},
  };
  auto cols = s->Columns();
  ASSERT_EQ(cols.size(), want.size());
  for (std::size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(cols[i].Name, want[i].name);
    EXPECT_EQ(cols[i].Format.Kind, want[i].kind);
    EXPECT_EQ(cols[i].Format.Decimals, want[i].decimals);
    EXPECT_EQ(cols[i].Numeric, want[i].numeric);
  }
  EXPECT_EQ(s->Rows(), 0);
  EXPECT_TRUE(s->Close());
}

TEST_F(PqSource, NoRowGroupsMeansNoRows) {
  auto s = open(numbers({}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Rows(), 0);
  int calls = 0;
  // Scanning an empty source succeeds without calling back, whereas fetching row 0 below is an
  // error, because a fetch names rows that must exist.
  EXPECT_TRUE(s->Scan(Ctx::Background(), 0, std::nullopt, [&](auto, auto) { return ++calls, true; }));
  EXPECT_EQ(calls, 0);
  std::vector<std::int64_t> row0{0};
  auto f = s->Fetch(Ctx::Background(), row0, std::nullopt);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Message(), "no such row in the source");
}

// Groups of 0, 3 and 12,000 rows (pages of 1,000) and 5: empty groups hold no row, scans and fetches cross
// groups and pages, and fetches that jump far ahead or step back within a group seek instead of reading through.
TEST_F(PqSource, ScanAndFetchAcrossGroupsAndPages) {
  auto s = open(numbers({0, 3, 12000, 5}));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Rows(), 12008);
  auto ctx = Ctx::Background();

  std::vector<std::int64_t> seen;
  // A negative start is treated as row 0, so the scan still yields all 12,008 rows, each once and
  // in order.
  ASSERT_TRUE(s->Scan(ctx, -5, std::nullopt, [&](std::int64_t r, std::span<const LiveCell> c) {
    EXPECT_EQ(num(c[0]), double(r * 10)) << r;
    seen.push_back(r);
    return true;
  }));
  EXPECT_EQ(seen, iota(0, 12008));

  int calls = 0;
  // Starting exactly at the row count is a valid empty scan, not an error.
  EXPECT_TRUE(s->Scan(ctx, s->Rows(), std::nullopt, [&](auto, auto) { return ++calls, true; }));
  EXPECT_EQ(calls, 0);

  seen.clear();
  ASSERT_TRUE(s->Scan(ctx, 11990, std::nullopt, [&](std::int64_t r, auto) {
    seen.push_back(r);
    // Returning false ends the scan after the current row, so 11993 is still seen, and the scan
    // reports success.
    return r < 11993;
  }));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{11990, 11991, 11992, 11993}));

  // Results come back in the order asked for, with duplicates repeated: {9, 2, 9} gives three
  // entries. Rows 0 to 2 lie in the second group, 3 to 12002 in the third and 12003 to 12007 in
  // the last, so row 4003 is the 4,001st row of its group and starts a page.
  for (std::vector<std::int64_t> rows : {std::vector<std::int64_t>{9, 2, 9},
                                         {10003, 13, 4003},       // a jump over 4,096 rows, then within it
                                         {12007, 0, 5000, 4999},  // every group, backwards
                                         {3, 2, 1, 0}}) {
    auto got = s->Fetch(ctx, rows, std::nullopt);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); i++) EXPECT_EQ(num((*got)[i][0]), double(rows[i] * 10)) << rows[i];
  }

  // An empty column list differs from nullopt: nullopt asks for all columns, while an empty list
  // yields the row with no cells.
  std::vector<std::int64_t> none{};
  auto noCells = s->Fetch(ctx, std::vector<std::int64_t>{4}, none);
  ASSERT_TRUE(noCells);
  EXPECT_TRUE((*noCells)[0].empty());
}

TEST_F(PqSource, BadColumnsAndRowsFailTheWholeCall) {
  pw::Writer w({{.name = "a", .type = Type::Int64}, {.name = "b", .type = Type::Int64}, {.name = "c", .type = Type::Int64}});
  w.group(2, {{page(2, pw::plain(iota(0, 2)))}, {page(2, pw::plain(iota(0, 2)))}, {page(2, pw::plain(iota(0, 2)))}});
  auto s = open(w.finish());
  ASSERT_TRUE(s);
  // Column 0 exists and 3 does not, so one bad index must fail the whole call. Indexes count from
  // 0 but the message counts from 1, hence "column 4".
  std::vector<std::int64_t> bad{0, 3};
  auto scan = s->Scan(Ctx::Background(), 0, bad, [](auto, auto) { return true; });
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().Message(), "the source has no column 4");
  auto f = s->Fetch(Ctx::Background(), std::vector<std::int64_t>{0}, bad);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Message(), "the source has no column 4");
  // The two nearest rows outside 0 to 1. Unlike Scan, Fetch does not move a negative row up to 0,
  // and the valid row 0 beside it does not rescue the call.
  for (std::int64_t r : {std::int64_t{-1}, std::int64_t{2}}) {
    auto g = s->Fetch(Ctx::Background(), std::vector<std::int64_t>{0, r}, std::nullopt);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().Message(), "no such row in the source");
  }
  // A bad sort column must fail without leaving a row file behind, which the last check confirms.
  auto v = s->View(Ctx::Background(), {.Sort = {{.Col = 3}}});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Message(), "the source has no such column");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PqSource, DamagedChunkEndsTheCall) {
  pw::Writer w({{.name = "x", .type = Type::Int64}});
  // The page says 10 values, the group 20 rows: rows past the page have no value.
  w.group(20, {{page(10, pw::plain(iota(0, 10)))}});
  auto s = open(w.finish());
  ASSERT_TRUE(s);
  // The callback never asks to stop, so only the missing values can end this scan, and they must
  // surface as an error rather than as a shorter result.
  auto st = s->Scan(Ctx::Background(), 0, std::nullopt, [](auto, auto) { return true; });
  EXPECT_FALSE(st);
}

// Runs over many rows decode several row groups at once; they still come in row order, never across a group, and
// a count, a stop and a damaged group end them where a row-by-row scan would.
TEST_F(PqSource, RunsOfManyGroupsComeInRowOrder) {
  auto s = open(numbers({0, 3, 30000, 30000, 30000, 5}));
  ASSERT_TRUE(s);
  auto ctx = Ctx::Background();
  // Collects the row numbers handed out and checks every cell on the way. The default of -1 never
  // equals the run counter, which starts at 1, so the scan runs to its end.
  auto runs = [&](std::int64_t first, std::int64_t count, int stopAfter = -1) {
    std::vector<std::int64_t> rows;
    int n = 0;
    Status st = s->ScanRuns(ctx, first, count, std::nullopt, [&](const CellRun& run) {
      EXPECT_LE(run.Rows, RunRows);
      // With a single column, a run has exactly one cell per row, so cell i belongs to row First +
      // i.
      EXPECT_EQ(std::int64_t(run.Cells.size()), run.Rows);
      for (std::int64_t i = 0; i < run.Rows; ++i) {
        EXPECT_EQ(run.Cells[std::size_t(i)].Num, double((run.First + i) * 10)) << run.First + i;
        rows.push_back(run.First + i);
      }
      return ++n != stopAfter;
    });
    EXPECT_TRUE(st) << st.error().Message();
    return rows;
  };
  EXPECT_EQ(runs(0, s->Rows()), iota(0, 90008));
  // Rows 29000 to 68999 begin inside one large group, cross a whole one and end inside a third, as
  // the large groups start at rows 3, 30003 and 60003.
  EXPECT_EQ(runs(29000, 40000), iota(29000, 40000));
  // The count applies after the start is moved to 0: the result has 70,000 rows, not 69,996.
  EXPECT_EQ(runs(-4, 70000), iota(0, 70000));
  EXPECT_EQ(runs(0, s->Rows(), 3), iota(0, 3 + 2 * 4096)) << "three runs: the first group, then two of the next";

  std::stop_source cancel;
  Ctx cancellable;
  cancellable.stop = cancel.get_token();
  int handed = 0;
  Status cancelled = s->ScanRuns(cancellable, 0, s->Rows(), std::nullopt, [&](const CellRun&) {
    // The callback still returns true, so the scan can end only through the token. That end is an
    // error, unlike a stop by returning false.
    if (++handed == 2) cancel.request_stop();
    return true;
  });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Message(), "canceled");
  EXPECT_EQ(handed, 2) << "no run is handed on once the scan is cancelled";

  // The fourth group's page holds fewer values than its rows.
  pw::Writer w({{.name = "x", .type = Type::Int64}});
  for (std::int64_t g = 0; g < 5; ++g) {
    // Group 3 promises 20,000 rows but stores 100 values; the groups around it are whole. The good
    // groups hold 3 * 20000 = 60000 rows, and the 100 readable ones of group 3 are not handed on
    // either.
    std::int64_t values = g == 3 ? 100 : 20000;
    w.group(20000, {{page(values, pw::plain(iota(g * 20000 * 10, values, 10)))}});
  }
  auto damaged = open(w.finish());
  ASSERT_TRUE(damaged);
  std::int64_t next = 0;
  Status st = damaged->ScanRuns(ctx, 0, damaged->Rows(), std::nullopt, [&](const CellRun& run) {
    EXPECT_EQ(run.First, next);
    next = run.First + run.Rows;
    return true;
  });
  EXPECT_FALSE(st);
  EXPECT_EQ(next, 60000) << "every row before the damaged group is handed on, in order";
}

// A text column with a blank: rows 0 b, 1 A, 2 a, 3 blank, 4 c.
std::string letters() {
  pw::Writer w({{.name = "s", .type = Type::ByteArray, .optional = true, .converted = ConvertedType::UTF8},
                {.name = "n", .type = Type::Int64}});
  // Nulls take a row but no stored value, so the text column has four strings for five rows, split
  // over three pages. The number column has one page, so page borders differ between the columns.
  w.group(5, {{present(3, strs({"b", "A", "a"})), nulls(1), present(1, strs({"c"}))},
              {page(5, pw::plain(std::vector<std::int64_t>{2, 2, 1, 1, 2}))}});
  return w.finish();
}

// Asks for ten rows more than the view has, so each use also checks that a page is cut at the end
// of the view.
std::vector<std::int64_t> viewRows(SourceView& v) {
  auto p = v.Page(Ctx::Background(), 0, v.Rows() + 10);
  EXPECT_TRUE(p) << p.error().Message();
  return p ? p->Rows : std::vector<std::int64_t>{};
}

TEST_F(PqSource, ViewOrderAndFilterCases) {
  auto s = open(letters());
  ASSERT_TRUE(s);
  using sheet::Condition;
  struct Case {
    std::string name;
    SourceOrder order;
    std::vector<std::int64_t> rows;
  };
  // Descending order reverses the keys only: equal keys still go by ascending row, and blanks stay
  // last. In the two-key case, rows 2 and 3 share n = 1, so "a" precedes the blank; rows 0, 1 and
  // 4 share n = 2 and come out as c, b, A, that is 4, 0, 1.
  std::vector<Case> cases{
      {"text ascending, case ignored, ties by row, blank last", {.Sort = {{0, false}}}, {1, 2, 0, 4, 3}},
      {"text descending, blank still last", {.Sort = {{0, true}}}, {4, 0, 1, 2, 3}},
      {"second key decides ties", {.Sort = {{1, false}, {0, true}}}, {2, 3, 4, 0, 1}},
      {"filter alone keeps source order", {.Filter = {{1, Condition{sheet::CondEQ, "2"}}}}, {0, 1, 4}},
      {"sort and filter on one column", {.Sort = {{1, true}}, .Filter = {{1, Condition{sheet::CondLT, "2"}}}}, {2, 3}},
      {"text filter on shown text", {.Sort = {{0, false}}, .Filter = {{0, Condition{sheet::CondContains, "a"}}}},
       {1, 2}},
      {"nothing passes", {.Filter = {{1, Condition{sheet::CondGT, "5"}}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = s->View(Ctx::Background(), c.order);
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ((*v)->Rows(), static_cast<std::int64_t>(c.rows.size()));
    EXPECT_EQ(viewRows(**v), c.rows);
    // A page that starts right at the end is empty, not an error, and this holds for a view with
    // no rows too.
    auto empty = (*v)->Page(Ctx::Background(), (*v)->Rows(), 10);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Rows.empty());
    EXPECT_EQ(leftovers().size(), 1u);  // the view's row file
    EXPECT_TRUE((*v)->Close());
    EXPECT_TRUE(leftovers().empty());
  }
  EXPECT_TRUE(s->Close());
}

TEST_F(PqSource, PagesCarryTheRowsCells) {
  auto s = open(numbers({60, 40}));
  ASSERT_TRUE(s);
  // The empty order gives the plain view, the other a sorted one; both must pair each row number
  // with the cells of that same row.
  for (SourceOrder order : {SourceOrder{}, SourceOrder{.Sort = {{0, true}}}}) {
    auto v = s->View(Ctx::Background(), order);
    ASSERT_TRUE(v);
    auto p = (*v)->Page(Ctx::Background(), 0, 128);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->Rows.size(), 100u);
    ASSERT_EQ(p->Cells.size(), 100u);
    for (std::size_t i = 0; i < 100; i++) EXPECT_EQ(num(p->Cells[i][0]), double(p->Rows[i] * 10));
    EXPECT_EQ(p->Rows[0], order.IsZero() ? 0 : 99);
    // Only rows 95 to 99 remain, so a request for 10 gives 5.
    auto mid = (*v)->Page(Ctx::Background(), 95, 10);
    ASSERT_TRUE(mid);
    EXPECT_EQ(mid->Rows.size(), 5u);
    auto zero = (*v)->Page(Ctx::Background(), 0, 0);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->Rows.empty() && zero->Cells.empty());
  }
}

TEST_F(PqSource, DateFilterTextAgainstShownDateComparisonAgainstSerial) {
  pw::Writer w({{.name = "day", .type = Type::Int32, .converted = ConvertedType::DATE}});
  // 2019-04-14, 2022-01-08, 2022-04-18 as days since 1970.
  w.group(3, {{page(3, pw::plain(std::vector<std::int32_t>{18000, 19000, 19100}))}});
  auto s = open(w.finish());
  ASSERT_TRUE(s);
  using sheet::Condition;
  // Text conditions see the date as shown, month first, so "4/" finds both April days. Comparisons
  // use the serial number, which is the days since 1970 plus 25569: 19000 becomes 44569 and 19100
  // becomes 44669, so only the latter exceeds 44600.
  for (auto [cond, rows] : std::vector<std::pair<Condition, std::vector<std::int64_t>>>{
           {{sheet::CondContains, "2022"}, {1, 2}},
           {{sheet::CondStartsWith, "4/"}, {0, 2}},
           {{sheet::CondGT, "44600"}, {2}},
           {{sheet::CondEQ, "44569"}, {1}},
       }) {
    auto v = s->View(Ctx::Background(), {.Filter = {{0, cond}}});
    ASSERT_TRUE(v);
    EXPECT_EQ(viewRows(**v), rows) << cond.Arg;
  }
}

TEST_F(PqSource, ClosingTheSourceFirstLeavesTheViewNothingToDo) {
  auto s = open(letters());
  ASSERT_TRUE(s);
  auto v = s->View(Ctx::Background(), {.Sort = {{0, false}}});
  ASSERT_TRUE(v);
  EXPECT_EQ(leftovers().size(), 1u);
  // Closing the source removes the row file of its open view. The source is then destroyed, so the
  // view's own Close must succeed without needing it.
  EXPECT_TRUE(s->Close());
  EXPECT_TRUE(leftovers().empty());
  s.reset();
  EXPECT_TRUE((*v)->Close());
}

// A number column whose keys turn into an error partway (NaN reads as #NUM!): the view is sorted from the start
// by the general records, errors after numbers.
TEST_F(PqSource, ErrorKeyPartwaySortsByTheGeneralRecords) {
  pw::Writer w({{.name = "x", .type = Type::Double}});
  std::vector<double> vals{3, 1, std::nan(""), 2, -1};
  w.group(5, {{page(5, pw::plain(vals))}});
  auto s = open(w.finish());
  ASSERT_TRUE(s);
  // Ascending gives -1, 1, 2, 3 and then the error. Descending puts the error first, so errors
  // take part in the reversal, unlike blanks. The NaN is the third key, after two plain numbers
  // have been read.
  for (auto [desc, want] : {std::pair{false, std::vector<std::int64_t>{4, 1, 3, 0, 2}},
                            std::pair{true, std::vector<std::int64_t>{2, 0, 3, 1, 4}}}) {
    auto v = s->View(Ctx::Background(), {.Sort = {{0, desc}}});
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ(viewRows(**v), want);
    EXPECT_EQ(leftovers().size(), 1u);
    EXPECT_TRUE((*v)->Close());
  }
}

// More rows than one budget holds (a number key takes 32 bytes of it while sorting): the sort spills runs, merges
// them with the last batch, and deletes them.
TEST_F(PqSource, SortedViewThatSpillsLeavesOnlyItsRowFile) {
  constexpr std::int64_t n = 2'500'000;
  pw::Writer w({{.name = "x", .type = Type::Int32}});
  std::vector<std::int32_t> vals(n);
  // The product passes the 32-bit range, so i must stay 64-bit. As 7919 shares no factor with
  // 1000, each value from 0 to 999 occurs 2,500 times, which gives plenty of ties.
  for (std::int64_t i = 0; i < n; i++) vals[i] = static_cast<std::int32_t>((i * 7919) % 1000);
  w.group(n, {{page(n, pw::plain(vals))}});
  auto s = open(w.finish());
  ASSERT_TRUE(s);
  std::atomic<bool> sawRun = false, stop = false;
  // Run files exist only while the view is being built, so a second thread has to catch one in the
  // directory during the build.
  std::jthread watch([&] {
    while (!stop && !sawRun) {
      for (const auto& e : fs::directory_iterator(dir_ / "tmp")) {
        if (e.path().extension() == ".run") sawRun = true;
      }
    }
  });
  auto v = s->View(Ctx::Background(), {.Sort = {{0, true}}});
  // The watcher ends only on one of its two flags, and its destructor would wait for it. Setting
  // stop and joining before the first ASSERT keeps a failed build from hanging the test.
  stop = true;
  watch.join();
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_TRUE(sawRun);
  EXPECT_EQ(leftovers().size(), 1u);
  ASSERT_EQ((*v)->Rows(), n);
  auto p = (*v)->Page(Ctx::Background(), 0, 3);
  ASSERT_TRUE(p);
  // 999 first; equal keys by row: rows i with i*7919 % 1000 == 999.
  std::vector<std::int64_t> want;
  // The search finds rows 321, 1321 and 2321; for the first, 321 * 7919 = 2541999.
  for (std::int64_t i = 0; want.size() < 3; i++) {
    if ((i * 7919) % 1000 == 999) want.push_back(i);
  }
  EXPECT_EQ(p->Rows, want);
  auto tail = (*v)->Page(Ctx::Background(), n - 1, 5);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->Rows.size(), 1u);
  EXPECT_EQ(num(tail->Cells[0][0]), 0);
  EXPECT_TRUE((*v)->Close());
  EXPECT_TRUE(leftovers().empty());
}

// 100,000,000 rows of one boolean column (12.5 MB): the build is cancelled once its sort has spilled a run.
TEST_F(PqSource, CancelledBuildOfAHugeViewLeavesNoFiles) {
  constexpr std::int64_t n = 100'000'000;
  pw::Writer w({{.name = "flag", .type = Type::Boolean}});
  // Each byte holds eight rows, one bit per row, so a row's value depends only on its number
  // modulo 8.
  std::string bits(n / 8, '\x5a');
  w.group(n, {{page(n, bits)}});
  auto s = open(w.finish());
  ASSERT_TRUE(s);
  std::stop_source stop;
  // The watcher cancels the build through stop as soon as a run file appears. Its own token is
  // separate and lets it finish if the build ends with no run seen.
  std::jthread watch([&](std::stop_token own) {
    while (!own.stop_requested()) {
      for (const auto& e : fs::directory_iterator(dir_ / "tmp")) {
        if (e.path().extension() == ".run") {
          stop.request_stop();
          return;
        }
      }
    }
  });
  Ctx ctx;
  ctx.stop = stop.get_token();
  auto v = s->View(ctx, {.Sort = {{0, false}}});
  watch.request_stop();
  watch.join();
  ASSERT_FALSE(v);
  EXPECT_TRUE(Is(v.error(), kCanceled)) << v.error().Message();
  EXPECT_TRUE(leftovers().empty());
  // The source stays usable.
  auto f = s->Fetch(Ctx::Background(), std::vector<std::int64_t>{n - 1, 1}, std::nullopt);
  // The fetch above uses a fresh context, since the token in ctx stays cancelled.
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0][0].V.Kind, value::KindBool);
  // 0x5a is 0,1,0,1,1,0,1,0 from the lowest bit: row 1 is TRUE, row 7 (and so n - 1) FALSE.
  EXPECT_EQ((*f)[0][0].V.Num, 0);
  EXPECT_EQ((*f)[1][0].V.Num, 1);
}

TEST_F(PqSource, FormatNameWinsOverTheExtension) {
  std::string p = (dir_ / "data.db").string();
  ASSERT_TRUE(WriteFileAtomic(p, numbers({2})));
  // The named format decides how the file is read, though its extension is .db. The missing file
  // below must give an error result.
  auto s = OpenSource(Ctx::Background(), {.Path = p, .Format = "parquet", .TempDir = tmp()});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ((*s)->Rows(), 2);
  auto missing = OpenSource(Ctx::Background(), {.Path = (dir_ / "none.parquet").string()});
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace qel::fileio

namespace qel::fileio {
namespace {

// A file of another writer with a group column and two list columns, one of texts.
TEST(PqSourceNested, GroupPathsAndRepeatedColumns) {
  auto s = OpenSource(Ctx::Background(), {.Path = std::string(QEL_PARQUET_TESTDATA) + "/duck_nested.parquet"});
  ASSERT_TRUE(s) << s.error().Message();
  auto cols = (*s)->Columns();
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[0].Name, "a.b");
  EXPECT_EQ(cols[2].Name, "l.list.element");
  auto text = [](const LiveCell& c) { return c.V.Kind == value::KindEmpty ? "<empty>" : c.V.String(); };
  // Rows are asked for out of order, so f[0] is row 3 and f[3] is row 1. List elements are joined
  // into one text cell.
  std::vector<std::int64_t> rows{3, 0, 2, 1};
  auto f = (*s)->Fetch(Ctx::Background(), rows, std::nullopt);
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(text((*f)[0][2]), "4, 5");  // the null inside the list is left out
  EXPECT_EQ(text((*f)[1][2]), "1, 2, 3");
  EXPECT_EQ(text((*f)[2][3]), "s2-0, s2-1");
  EXPECT_EQ(text((*f)[3][2]), "<empty>");
  std::vector<std::string> lists;
  // Cells follow the requested columns, not the file's, so column 3 arrives as c[0]. The callback
  // returns false on the third row, which ends the scan with three texts collected.
  ASSERT_TRUE((*s)->Scan(Ctx::Background(), 0, std::vector<std::int64_t>{3}, [&](std::int64_t, auto c) {
    lists.push_back(text(c[0]));
    return lists.size() < 3;
  }));
  EXPECT_EQ(lists, (std::vector<std::string>{"<empty>", "s1-0", "s2-0, s2-1"}));
}

}  // namespace
}  // namespace qel::fileio
