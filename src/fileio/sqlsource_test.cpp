/*
 * Each test writes a small database through the SQLite library, opens it through OpenSource and
 * checks rows, columns, runs and views against values worked out by hand. A table whose rowids run
 * without a gap is read in place, while gapped tables and queries go through a numbered copy in a
 * work database. The count of leftover files shows when that copy appears and when it is gone
 * again. Row and column numbers in calls start at 0, but error messages count from 1.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fileio/source.h"
#include "fileio/tempdir_test.h"

namespace qel::fileio {
namespace {

namespace fs = std::filesystem;
using value::FormatKind;

// The fixture keeps one database path per test, so a second call of db() adds to the file the
// first one made.
class SqlSource : public TempDirTest {
 protected:
  // A database made by the library from these statements.
  std::string db(const std::string& sql) {
    std::string p = (dir_ / "data.db").string();
    sqlite3* d = nullptr;
    EXPECT_EQ(sqlite3_open(p.c_str(), &d), SQLITE_OK);
    char* err = nullptr;
    // EXPECT rather than ASSERT, because an ASSERT can only return from a void function and this
    // one returns the path. On success err stays null, which sqlite3_free accepts.
    EXPECT_EQ(sqlite3_exec(d, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(d);
    return p;
  }
  // With neither a table nor a query the source has to choose the table by itself, which
  // WhichTableOpens tests.
  qel::Result<std::unique_ptr<Source>> open(const std::string& path, std::string table = "", std::string query = "") {
    return OpenSource(Ctx::Background(), {.Path = path, .Table = table, .Query = query, .TempDir = tmp()});
  }
};

// Gives -1 for a cell that holds no number. No test expects -1, so a text or a blank in place of a
// number fails the comparison.
double num(const LiveCell& c) { return c.V.Kind == value::KindNumber ? c.V.Num : -1; }

// 1,000 rows: id 1..1000, name "n<id>".
const char* kNumbered =
    "CREATE TABLE t (id INTEGER, name TEXT);"
    "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1000) "
    "INSERT INTO t (rowid, id, name) SELECT i, i, 'n' || i FROM k;";

// A date a column declares and stores as text reads as that date however far from 1970 it lies, as DuckDB's
// TIMESTAMP of the same date reads from Parquet.
TEST_F(SqlSource, DateTextsReadAsTheSameTimestampsInParquet) {
  auto sq = open(db("CREATE TABLE t (name TEXT, amount INTEGER, since DATETIME);"
                    "INSERT INTO t VALUES ('north', 10, '1500-01-01 00:00:00'), ('south', 20, '1999-12-31 12:00:00'),"
                    " ('east', 30, '2262-04-12 00:00:00');"));
  ASSERT_TRUE(sq) << sq.error().Message();
  // The Parquet file has to hold the same three rows in the same order, with the date as its third
  // column; a change to the rows above needs a matching change there.
  auto pq = OpenSource(Ctx::Background(), {.Path = std::string(QEL_TESTDATA) + "/duck_sources.parquet"});
  ASSERT_TRUE(pq) << pq.error().Message();
  std::vector<std::int64_t> rows{0, 1, 2};
  auto a = (*sq)->Fetch(Ctx::Background(), rows, std::nullopt);
  auto b = (*pq)->Fetch(Ctx::Background(), rows, std::nullopt);
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  // 1500-01-01, 1999-12-31 12:00, 2262-04-12: the first and the last lie past 64-bit nanoseconds from 1970.
  const double want[] = {-146095, 36525.5, 132321};
  // The expected numbers are days counted from 1899-12-30, with the time as a fraction: 1999-12-31
  // is day 36525 and noon adds 0.5. Dates before that day are negative.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(num((*a)[i][2]), want[i]);
    EXPECT_EQ(num((*b)[i][2]), want[i]);
  }
}

TEST_F(SqlSource, WhichTableOpens) {
  std::string p = db("CREATE TABLE a (x); INSERT INTO a VALUES (1);");
  auto one = open(p);
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ((*one)->Rows(), 1);

  // Adds b to the file that already holds a, so an open without a table name is now ambiguous.
  db("CREATE TABLE b (y);");
  auto two = open(p);
  ASSERT_FALSE(two);
  EXPECT_TRUE(Is(two.error(), ErrNeedTableCode)) << two.error().Message();
  auto picked = open(p, "b");
  ASSERT_TRUE(picked);
  EXPECT_EQ((*picked)->Columns()[0].Name, "y");

  // Starts a new file at the same path; without the removal, a and b would still be in it.
  fs::remove(p);
  // Creating and dropping a table makes SQLite write a real database file that has no tables left
  // in it.
  db("CREATE TABLE x (a); DROP TABLE x;");
  auto none = open(p);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "the database has no tables");

  // A failed open must leave nothing behind. A plain sqlite3_open followed by a write would have
  // created the file.
  auto missing = open((dir_ / "nothing.db").string());
  EXPECT_FALSE(missing);
  EXPECT_FALSE(fs::exists(dir_ / "nothing.db"));
}

TEST_F(SqlSource, DenseTableReadsInPlace) {
  auto s = open(db(kNumbered));
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_EQ((*s)->Rows(), 1000);
  // The rows are out of order and 499 comes twice; the answer has to follow the request, cell row
  // for cell row. Row 499 is rowid 500, so its id is 500.
  std::vector<std::int64_t> rows{499, 0, 999, 499};
  auto f = (*s)->Fetch(Ctx::Background(), rows, std::nullopt);
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(num((*f)[0][0]), 500);
  EXPECT_EQ((*f)[0][1].V.Str, "n500");
  EXPECT_EQ(num((*f)[1][0]), 1);
  EXPECT_EQ(num((*f)[2][0]), 1000);
  EXPECT_EQ(num((*f)[3][0]), 500);

  std::vector<std::int64_t> seen;
  std::vector<std::int64_t> second{1};
  // A start below zero begins at row 0. Only column 1 is asked for, so each callback gets a single
  // cell, the name. Returning false at row 2 ends the scan after that row was delivered, and the
  // scan still counts as a success.
  ASSERT_TRUE((*s)->Scan(Ctx::Background(), -3, second, [&](std::int64_t r, std::span<const LiveCell> c) {
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].V.Str, "n" + std::to_string(r + 1));
    seen.push_back(r);
    return r < 2;
  }));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2}));
  seen.clear();
  ASSERT_TRUE((*s)->Scan(Ctx::Background(), 997, std::nullopt, [&](std::int64_t r, std::span<const LiveCell> c) {
    EXPECT_EQ(num(c[0]), double(r + 1));
    seen.push_back(r);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{997, 998, 999}));

  // Row 1000 is the first one past the end, as the rows run from 0 to 999.
  auto bad = (*s)->Fetch(Ctx::Background(), std::vector<std::int64_t>{1000}, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "the source has no row 1001");
  std::vector<std::int64_t> col3{2};
  auto badCol = (*s)->Fetch(Ctx::Background(), std::vector<std::int64_t>{0}, col3);
  ASSERT_FALSE(badCol);
  EXPECT_EQ(badCol.error().Message(), "the source has no column 3");

  auto v = (*s)->View(Ctx::Background(), {});
  ASSERT_TRUE(v);
  // The page asks for 128 rows but only two are left from row 998, so it is cut short rather than
  // refused.
  auto page = (*v)->Page(Ctx::Background(), 998, 128);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Rows, (std::vector<std::int64_t>{998, 999}));
  EXPECT_EQ(leftovers().size(), 0u);  // no work database for a dense table
  EXPECT_TRUE((*s)->Close());
}

// Runs of a long dense table are read in ranges of rows side by side, of a gapped one and of a query row by row;
// either way they come in row order and end at the count or at a stop.
TEST_F(SqlSource, RunsComeInRowOrderHoweverTheyAreRead) {
  // Table d has rowids 1 to 600000 without a gap. Table g takes the first 70000 of them at doubled
  // rowids, 2, 4, 6 and so on, but keeps the ids, so row r holds id r + 1 in both tables.
  auto path = db(
      "CREATE TABLE d (id INTEGER, name TEXT);"
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 600000) "
      "INSERT INTO d (rowid, id, name) SELECT i, i, 'n' || (i % 3) FROM k;"
      "CREATE TABLE g (id INTEGER, name TEXT);"
      "INSERT INTO g (rowid, id, name) SELECT rowid * 2, id, name FROM d WHERE rowid <= 70000;");
  // The field want is the number of rows delivered: from 599990 a count of 100 yields only the 10
  // that remain. stopAfter is the number of runs after which the callback returns false; -1 never
  // equals the run counter, so it never stops. Stopping after 3 runs expects 3 * 4096 rows, so
  // those runs must be full.
  struct Case {
    std::string table, query;
    std::int64_t first, count, want;
    int stopAfter;
  } cases[] = {
      {"d", "", 0, 600000, 600000, -1},
      {"d", "", 100000, 300001, 300001, -1},
      {"d", "", 599990, 100, 10, -1},
      {"d", "", 0, 600000, 3 * 4096, 3},
      {"g", "", 5, 70000, 69995, -1},
      {"", "SELECT id, name FROM d WHERE id <= 70000", 0, 70000, 70000, -1},
  };
  for (const Case& c : cases) {
    auto s = open(path, c.table, c.query);
    ASSERT_TRUE(s) << s.error().Message();
    std::int64_t next = c.first;
    int runs = 0;
    Status st = (*s)->ScanRuns(Ctx::Background(), c.first, c.count, std::nullopt, [&](const CellRun& run) {
      // Each run has to begin where the last one ended, which rules out gaps, overlaps and runs
      // delivered out of order.
      EXPECT_EQ(run.First, next) << c.table << c.query;
      EXPECT_LE(run.Rows, RunRows);
      for (std::int64_t i = 0; i < run.Rows; ++i) {
        // Cells lie row after row, two columns each, so row i of the run starts at cell i * 2.
        const RunCell* row = run.Cells.data() + i * 2;
        std::int64_t id = run.First + i + 1;
        if (row[0].Num != double(id) || row[1].Str != "n" + std::to_string(id % 3)) {
          ADD_FAILURE() << c.table << c.query << " row " << run.First + i;
          // Stops at the first wrong row, so that a fault does not report hundreds of thousands of
          // failures.
          return false;
        }
      }
      next = run.First + run.Rows;
      return ++runs != c.stopAfter;
    });
    EXPECT_TRUE(st) << st.error().Message();
    EXPECT_EQ(next - c.first, c.want) << c.table << c.query << " from " << c.first;
  }
}

TEST_F(SqlSource, GappedTablesAndQueriesReadThroughANumberedCopy) {
  // Removing rowid 500 leaves 999 rows: rows 0 to 498 keep ids 1 to 499, and row 499 holds id 501.
  std::string p = db(std::string(kNumbered) + "DELETE FROM t WHERE rowid = 500;");
  struct Case {
    std::string name, table, query;
  };
  for (const Case& c : std::vector<Case>{{"gapped table", "t", ""},
                                          {"view", "", "SELECT * FROM t ORDER BY id"},
                                          {"query", "", "SELECT id, name FROM t WHERE id <> 500"}}) {
    SCOPED_TRACE(c.name);
    auto s = open(p, c.table, c.query);
    ASSERT_TRUE(s) << s.error().Message();
    ASSERT_EQ((*s)->Rows(), 999);
    // Opening and counting rows must not make the copy yet; the first Fetch does.
    EXPECT_EQ(leftovers().size(), 0u);
    std::vector<std::int64_t> rows;
    // Asks for 1200 rows in falling order: 200 down to 0, then 998 down to 0. Rows 0 to 200
    // therefore come twice, and the answer must repeat them.
    for (std::int64_t i = 1199; i >= 0; i--) rows.push_back(i % 999);
    auto f = (*s)->Fetch(Ctx::Background(), rows, std::nullopt);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_EQ(f->size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); i++) {
      double want = rows[i] < 499 ? rows[i] + 1 : rows[i] + 2;  // row 499 is rowid 501
      ASSERT_EQ(num((*f)[i][0]), want) << rows[i];
    }
    EXPECT_EQ(leftovers().size(), 1u);  // the work database, made once
    ASSERT_TRUE((*s)->Fetch(Ctx::Background(), std::vector<std::int64_t>{3}, std::nullopt));
    EXPECT_EQ(leftovers().size(), 1u);
    // Scan agrees with Fetch on row numbers.
    std::vector<double> ids;
    // Starts one row before the gap, so the two ids read are 499 and 501. The callback returns
    // false on the second.
    ASSERT_TRUE((*s)->Scan(Ctx::Background(), 498, std::nullopt, [&](std::int64_t, std::span<const LiveCell> c) {
      ids.push_back(num(c[0]));
      return ids.size() < 2;
    }));
    EXPECT_EQ(ids, (std::vector<double>{499, 501}));
    EXPECT_TRUE((*s)->Close());
    EXPECT_EQ(leftovers().size(), 0u);
  }
}

TEST_F(SqlSource, ColumnFormatsFromDeclaredTypesOrASample) {
  std::string p = db(
      "CREATE TABLE t (a DATETIME, b VARCHAR(20), c DECIMAL(12, 4), d MONEY, e NUMERIC(10), f DATE, g BOOLEAN);"
      "INSERT INTO t VALUES ('2024-03-05 09:30', 'x', 1.5, 2, 3, '2024-03-05', 1);");
  auto s = open(p);
  ASSERT_TRUE(s);
  struct Want {
    FormatKind kind;
    std::int64_t decimals;
    bool numeric;
  };
  // In column order a to g. The scale of DECIMAL(12, 4) becomes 4 decimals, MONEY gets 2, and
  // NUMERIC(10) has no scale and stays Auto though numeric. The length in VARCHAR(20) is no count
  // of decimals.
  std::vector<Want> want{{FormatKind::DateTime, 0, true}, {FormatKind::Auto, 0, false}, {FormatKind::Number, 4, true},
                         {FormatKind::Currency, 2, true}, {FormatKind::Auto, 0, true},  {FormatKind::Date, 0, true},
                         {FormatKind::Auto, 0, true}};
  auto cols = (*s)->Columns();
  ASSERT_EQ(cols.size(), want.size());
  for (std::size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(cols[i].Format.Kind, want[i].kind) << cols[i].Name;
    EXPECT_EQ(cols[i].Format.Decimals, want[i].decimals) << cols[i].Name;
    EXPECT_EQ(cols[i].Numeric, want[i].numeric) << cols[i].Name;
  }

  // These columns are expressions without a declared type, so whether they are numeric has to come
  // from the values. Column m starts with the number 2 and turns up a text in its second row, so
  // looking at the first row alone would give the wrong answer.
  auto q = open(p, "",
                "SELECT n, m, z FROM (SELECT 1 AS n, 2 AS m, NULL AS z UNION ALL SELECT NULL, 'text', NULL "
                "UNION ALL SELECT 3.5, 4, NULL)");
  ASSERT_TRUE(q) << q.error().Message();
  auto qc = (*q)->Columns();
  ASSERT_EQ(qc.size(), 3u);
  EXPECT_TRUE(qc[0].Numeric);   // integers, reals and NULLs
  EXPECT_FALSE(qc[1].Numeric);  // also a text
  EXPECT_FALSE(qc[2].Numeric);  // only NULLs
}

TEST_F(SqlSource, QuotedNamesAndRefusedQueries) {
  // SQL doubles a quote inside a quoted name, so the table is really we"ird and its column co"l.
  // The source is given the plain name and has to double the quote again in the SQL it builds.
  std::string p = db("CREATE TABLE \"we\"\"ird\" (\"co\"\"l\" INTEGER); INSERT INTO \"we\"\"ird\" VALUES (7);");
  auto s = open(p, "we\"ird");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ((*s)->Columns()[0].Name, "co\"l");
  auto f = (*s)->Fetch(Ctx::Background(), std::vector<std::int64_t>{0}, std::nullopt);
  ASSERT_TRUE(f);
  EXPECT_EQ(num((*f)[0][0]), 7);

  EXPECT_FALSE(open(p, "", "SELECT 1; SELECT 2"));
  EXPECT_FALSE(open(p, "", "PRAGMA table_info('x')"));
}

// Asks for five rows more than the view has, so each use also checks that a page ends at the last
// row. A failed page is reported and gives an empty list.
std::vector<std::int64_t> viewRows(SourceView& v) {
  auto p = v.Page(Ctx::Background(), 0, v.Rows() + 5);
  EXPECT_TRUE(p) << p.error().Message();
  return p ? p->Rows : std::vector<std::int64_t>{};
}

// Column v has no declared type, so SQLite keeps '20' as a text and 5.0 as a number. The filters
// rely on this: "> 10" must not find the text '20', and "not 5" drops both row 9 and row 13.
TEST_F(SqlSource, ViewOrderAndFilterCases) {
  // Rows 0..9: 2, NULL, b, 1, A, '', xaby, XABY, 20 (text), 5, then 'ÄB' and 'n', 'N', 5.0 at rows 10..13.
  std::string p = db(
      "CREATE TABLE t (v);"
      "INSERT INTO t VALUES (2), (NULL), ('b'), (1), ('A'), (''), ('xaby'), ('XABY'), ('20'), (5), ('ÄB'), ('n'),"
      " ('N'), (5.0);");
  // The first pass reads the whole table, the second a query of its first six rows, so the same
  // view rules are checked on both kinds of source.
  for (std::string table : {"t", ""}) {
    auto s = open(p, table, table.empty() ? "SELECT v FROM t WHERE rowid <= 6" : "");
    ASSERT_TRUE(s) << s.error().Message();
    using sheet::Condition;
    struct Case {
      std::string name;
      SourceOrder order;
      std::vector<std::int64_t> rows;
      bool whole = true;  // read on the whole table; else on the query of its first six rows
    };
    // In the six rows, the ascending order is 1, 2, A, b, then NULL and ''. Both blanks count as
    // equal and keep their source order, 1 before 5, in either direction. The filter "> m" ignores
    // case, so it takes n and N alike.
    std::vector<Case> cases{
        {"ascending: numbers, texts without case, blanks last in source order", {.Sort = {{0, false}}},
         {3, 0, 4, 2, 1, 5}, false},
        {"descending: texts, numbers, blanks still last", {.Sort = {{0, true}}}, {2, 4, 0, 3, 1, 5}, false},
        {"contains matches either case", {.Filter = {{0, Condition{sheet::CondContains, "AB"}}}}, {6, 7}},
        {"a spelled Ä matches nothing SQLite lower-cases", {.Filter = {{0, Condition{sheet::CondContains, "äb"}}}},
         {}},
        {"a number compares with numbers only", {.Filter = {{0, Condition{sheet::CondGT, "10"}}}}, {}},
        {"a text compares with texts only", {.Filter = {{0, Condition{sheet::CondGT, "m"}}}}, {6, 7, 10, 11, 12}},
        {"ne keeps blanks, texts and other numbers",
         {.Filter = {{0, Condition{sheet::CondNE, "5"}}}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12}},
        {"nothing passes", {.Filter = {{0, Condition{sheet::CondEQ, "42"}}}}, {}},
    };
    for (const Case& c : cases) {
      // Skips the cases meant for the other pass; their row numbers hold for one of the two
      // sources only.
      if (table.empty() == c.whole) continue;
      SCOPED_TRACE(c.name + (table.empty() ? " (query)" : ""));
      auto v = (*s)->View(Ctx::Background(), c.order);
      ASSERT_TRUE(v) << v.error().Message();
      EXPECT_EQ((*v)->Rows(), std::int64_t(c.rows.size()));
      EXPECT_EQ(viewRows(**v), c.rows);
      // A page that starts at the row count is empty, not an error.
      auto empty = (*v)->Page(Ctx::Background(), (*v)->Rows(), 3);
      ASSERT_TRUE(empty);
      EXPECT_TRUE(empty->Rows.empty());
      EXPECT_TRUE((*v)->Close());
    }
    auto bad = (*s)->View(Ctx::Background(), {.Sort = {{.Col = 1}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "the source has no column 2");
    EXPECT_TRUE((*s)->Close());
    EXPECT_EQ(leftovers().size(), 0u);
  }
}

TEST_F(SqlSource, ViewsHaveTablesOfTheirOwnAndOutliveNothing) {
  auto s = open(db(kNumbered));
  ASSERT_TRUE(s);
  auto desc = (*s)->View(Ctx::Background(), {.Sort = {{0, true}}});
  // Among 1 to 1000, one name in ten ends with 7: n7, n17, n27 and so on, 100 in all. The page
  // from position 1 therefore holds n17 and n27, which are rows 16 and 26.
  auto odd = (*s)->View(Ctx::Background(), {.Filter = {{1, sheet::Condition{sheet::CondEndsWith, "7"}}}});
  ASSERT_TRUE(desc && odd);
  EXPECT_EQ((*odd)->Rows(), 100);
  // Closing one view must leave the other readable, though both share one work database.
  EXPECT_TRUE((*desc)->Close());
  auto p = (*odd)->Page(Ctx::Background(), 1, 2);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Rows, (std::vector<std::int64_t>{16, 26}));
  EXPECT_EQ(p->Cells[0][1].V.Str, "n17");
  EXPECT_EQ(leftovers().size(), 1u);
  // The source is closed and then destroyed while a view is still open. The work database goes
  // with the source, and closing the view afterwards still has to succeed, so it may not depend on
  // a living source.
  EXPECT_TRUE((*s)->Close());
  EXPECT_EQ(leftovers().size(), 0u);
  s->reset();
  EXPECT_TRUE((*odd)->Close());
}

}  // namespace
}  // namespace qel::fileio

namespace qel::fileio {
namespace {

TEST_F(SqlSource, CancelledCopyIsDroppedAndMadeAgain) {
  // The table only makes the file a database; the query below produces its 200000 rows by itself.
  std::string p = db("CREATE TABLE t (x);");
  auto s = open(p, "",
                "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 200000) SELECT i FROM k");
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_EQ((*s)->Rows(), 200000);
  std::stop_source stop;
  // The stop is requested before the calls, so the outcome does not depend on timing.
  stop.request_stop();
  Ctx cancelled;
  cancelled.stop = stop.get_token();
  std::vector<std::int64_t> rows{199999};
  auto f = (*s)->Fetch(cancelled, rows, std::nullopt);
  ASSERT_FALSE(f);
  EXPECT_TRUE(Is(f.error(), kCanceled)) << f.error().Message();
  auto v = (*s)->View(cancelled, {.Sort = {{0, true}}});
  ASSERT_FALSE(v);
  EXPECT_TRUE(Is(v.error(), kCanceled)) << v.error().Message();
  // The cancelled attempts must not leave a partial copy in use. Reading the last row, 199999,
  // shows that the new copy ran to its end.
  auto again = (*s)->Fetch(Ctx::Background(), rows, std::nullopt);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(num((*again)[0][0]), 200000);
  EXPECT_TRUE((*s)->Close());
  EXPECT_EQ(leftovers().size(), 0u);
}

}  // namespace
}  // namespace qel::fileio

namespace qel::fileio {
namespace {

// Threads that fetch, scan and page one source at once, the first of them making the copy the others wait for.
TEST_F(SqlSource, ThreadsShareOneSource) {
  std::string p = db(std::string(kNumbered) + "DELETE FROM t WHERE rowid = 10;");
  auto s = open(p, "t");
  ASSERT_TRUE(s);
  Source& src = **s;
  // The threads only count failures, and the main thread checks the sum once they are done.
  std::atomic<int> bad = 0;
  {
    // The jthreads join when this block ends, so bad is read and the source closed only after the
    // last thread has finished.
    std::vector<std::jthread> ts;
    for (int t = 0; t < 4; t++) {
      // The thread number t is captured by value, because the loop changes it while the threads
      // run.
      ts.emplace_back([&, t] {
        for (int i = 0; i < 20; i++) {
          std::int64_t r = (t * 97 + i * 31) % 999;
          auto f = src.Fetch(Ctx::Background(), std::vector<std::int64_t>{r}, std::nullopt);
          // With rowid 10 gone, row 8 holds id 9 and row 9 holds id 11, hence the step from r + 1
          // to r + 2.
          if (!f || num((*f)[0][0]) != double(r < 9 ? r + 1 : r + 2)) bad++;
          auto v = src.View(Ctx::Background(), {.Sort = {{0, true}}});
          if (!v) {
            bad++;
            continue;
          }
          // The largest id, 1000, sits in the last row, 998, and so comes first in descending
          // order.
          auto pg = (*v)->Page(Ctx::Background(), 0, 1);
          if (!pg || pg->Rows != std::vector<std::int64_t>{998}) bad++;
          if (!(*v)->Close()) bad++;
        }
      });
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(src.Close());
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace qel::fileio
