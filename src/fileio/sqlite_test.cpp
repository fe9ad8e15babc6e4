/*
 * Checks SQLite import and export from both ends: databases made by the engine or the sqlite3
 * command-line tool are imported into sheets, and exported sheets are read back with that tool, so
 * the code under test is not its own witness. Cell positions are column then row from zero, and
 * row 0 of an import holds the column names, so row counts of results include it while those of
 * the table list do not. The tests share one temporary folder per process and keep apart by file
 * name. Some tests lower a process limit or change the working folder and must put it back before
 * going on. One test covers the text exports on a full disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file.h"
#include "base/process.h"
#include "base/quote.h"
#include "base/smalldisk_testing.h"
#include "fileio/fileio.h"
#include "fileio/sqlite_internal.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

namespace fs = std::filesystem;

// The process id in the folder name keeps parallel runs apart, and removing the old file gives
// each caller a fresh start. Only the outer folder is created: a name such as "full/new.sqlite"
// needs its own subfolder made before a database can be opened there.
std::string dbPath(std::string_view name) {
  auto dir = fs::temp_directory_path() / ("qel_sqlite_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path p = dir / name;
  fs::remove(p);
  return p.string();
}

// Makes a database file by running the SQL through the engine itself.
std::string makeDB(std::string_view name, const std::string& sql) {
  // Any earlier file of this name goes first, so calling this for a path that the test already
  // holds recreates the database at that same path.
  std::string path = dbPath(name);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return path;
}

// What the sqlite3 command-line tool prints for the SQL on the file.
std::string sqliteCLI(const std::string& path, const std::string& sql) {
  // The SQL goes through a file on standard input, so quotes in it never meet the shell; only the
  // path is quoted. The script stays beside the database as "<path>.sql", so a test that lists the
  // folder must do so before calling this, or remove the script.
  std::string script = path + ".sql";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fputs(sql.c_str(), f);
    std::fclose(f);
  }
  // Error output is merged into the result, so a failing statement shows in the compared text and
  // in the message of the exit status check.
  std::string cmd = "sqlite3 -batch '" + path + "' < '" + script + "' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  EXPECT_EQ(::pclose(p), 0) << out;
  return out;
}

qel::Result<Result> importDB(const std::string& path, Options opts = {}) {
  return Import(Ctx::Background(), path, opts);
}

// Row 0 is the header: for a table holding (1, 2), (3, 4), column 1 of row 2 is 4.
value::Value at(const Result& r, std::int64_t col, std::int64_t row) { return r.Sheet->Value({col, row}); }

// Only the exact ending " (1)" goes: another code such as " (5)" stays, and so does " (1) " with a
// space after it. The prefix goes only together with its colon and space, so the bare text "SQL
// logic error" is kept.
TEST(SQLite, ShortensEngineErrors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"SQL logic error: no such column: y (1)", "no such column: y"},
      {"no such table: t (1)", "no such table: t"},
      {"database is locked (5)", "database is locked (5)"},
      {"no such table: t (1) ", "no such table: t (1) "},
      {"SQL logic error", "SQL logic error"},
  };
  for (auto& c : cases) EXPECT_EQ(sqliteErr(c.in), c.want) << c.in;
}

// A leading digit gets "t_" in front, a name with nothing usable becomes "sheet", and the three
// bytes of a euro sign give one underscore, while an accented letter at the end leaves none. The
// literals are split after a hex escape because it would otherwise take the following "b" as
// another hex digit.
TEST(SQLite, TableNames) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"2024 Sales", "t_2024_Sales"}, {"***", "sheet"}, {"Q3 report", "Q3_report"},
      {"caf\xc3\xa9", "caf"},         {"a\xff" "b", "a_b"},   {"", "sheet"},
      {"x\xe2\x82\xac" "y", "x_y"},
  };
  for (auto& c : cases) EXPECT_EQ(TableName(c.in), c.want) << c.in;
}

// With several tables and no choice the import fails, and the error carries the list to choose
// from. Views count as tables here, hence 3, and the list is sorted by name although b was created
// before a.
TEST(SQLite, ManyTablesAskWhichOne) {
  std::string path = makeDB("many.db",
                            "CREATE TABLE b(x); CREATE TABLE a(y, z); INSERT INTO a VALUES (1, 2), (3, 4);"
                            "CREATE VIEW v AS SELECT y FROM a;");
  auto res = importDB(path);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "the database has 3 tables; pick one");
  ASSERT_TRUE(Is(res.error(), ErrNeedTableCode));
  const NeedTable* need = Detail<NeedTable>(res.error());
  ASSERT_NE(need, nullptr);
  ASSERT_EQ(need->Tables.size(), 3u);
  EXPECT_EQ(need->Tables[0].Name, "a");
  EXPECT_EQ(need->Tables[0].Rows, 2);
  EXPECT_EQ(need->Tables[0].Cols, (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(need->Tables[1].Name, "b");
  EXPECT_EQ(need->Tables[2].Name, "v");
  EXPECT_TRUE(need->Tables[2].View);

  Options o;
  o.Table = "a";
  auto picked = importDB(path, o);
  ASSERT_TRUE(picked) << picked.error().Message();
  EXPECT_EQ(picked->Sheet->Name(), "a");
  // Two data rows and the header make 3, where the list above gave 2 for the same table.
  EXPECT_EQ(picked->Rows, 3);
  EXPECT_EQ(at(*picked, 1, 2).Num, 4);
}

// A database without tables, a missing table, a missing file and a file of another kind each fail
// in their own way. The missing file matters most: opening it with the engine's create flag would
// leave an empty database behind.
TEST(SQLite, EmptyAndMissingFiles) {
  std::string empty = makeDB("empty.db", "");
  EXPECT_EQ(importDB(empty).error().Message(), "the database has no tables");
  Options o;
  o.Table = "nothing";
  EXPECT_EQ(importDB(empty, o).error().Message(), "no such table: nothing");
  std::string missing = dbPath("missing.db");
  EXPECT_FALSE(importDB(missing));
  EXPECT_FALSE(fs::exists(missing)) << "a read must never create a database";
  std::string junk = dbPath("junk.db");
  {
    std::FILE* f = std::fopen(junk.c_str(), "w");
    std::fputs("this is not a database, only text long enough to be looked at by the engine", f);
    std::fclose(f);
  }
  auto res = importDB(junk);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "file is not a database");
}

// Columns declared as booleans and times come back typed; everything else by its storage class.
TEST(SQLite, DeclaredTypesMapToCells) {
  // The engine does not hold values to the declared type, so the second row puts texts into BLOB
  // and TIMESTAMP columns and a number into a DATETIME column. Each cell must then be judged by
  // its value as well as by its column. The literal 1e999 overflows to infinity, which a cell
  // shows as "#NUM!".
  std::string path = makeDB("types.db",
                            "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BOOLEAN, d DATE, dt DATETIME, ts TIMESTAMP, "
                            "bl BLOB, n);"
                            "INSERT INTO t VALUES (7, 2.5, 'x', 1, '2023-03-15', '2023-03-15 12:00:00', 1678881600, "
                            "x'FF00', NULL);"
                            "INSERT INTO t VALUES (-1, 1e999, '2024-03-05', 0, '2023-03-15T06:00:00+02:00', "
                            "2460018.75, 'not a time', 'utf', '12');"
                            "INSERT INTO t (ts) VALUES (9223372036854775807);"
                            "ALTER TABLE t ADD COLUMN tm TIME; UPDATE t SET tm = '10:30:00' WHERE i = 7;");
  auto res = importDB(path);
  ASSERT_TRUE(res) << res.error().Message();
  const sheet::Sheet& s = *res->Sheet;
  EXPECT_EQ(res->Rows, 4);
  EXPECT_EQ(at(*res, 0, 0).Str, "i");
  EXPECT_TRUE(s.effective({0, 0}).Style.Bold);
  EXPECT_EQ(res->Notes, (std::vector<std::string>{"1 binary value shown as sizes"}));

  // Times become day numbers in which 1970-01-01 is 25569. The Unix time 1678881600 is 19431.5
  // days, giving 45000.5, noon on 2023-03-15. The Julian day 2460018.75 lies 19431.25 days after
  // 2440587.5, the Julian day of 1970, giving 45000.25. A zone does not shift the clock: 06:00 at
  // +02:00 stays 06:00, also 45000.25.
  struct Case {
    formula::Addr a;
    value::Value v;
    value::FormatKind f;
  } cases[] = {
      {{0, 1}, {value::KindNumber, 7, ""}, value::FormatKind::Auto},
      {{1, 1}, {value::KindNumber, 2.5, ""}, value::FormatKind::Auto},
      {{2, 1}, {value::KindText, 0, "x"}, value::FormatKind::Auto},
      {{3, 1}, {value::KindBool, 1, ""}, value::FormatKind::Auto},
      {{4, 1}, {value::KindNumber, 45000, ""}, value::FormatKind::Date},
      {{5, 1}, {value::KindNumber, 45000.5, ""}, value::FormatKind::DateTime},
      {{6, 1}, {value::KindNumber, 45000.5, ""}, value::FormatKind::DateTime},  // Unix seconds
      {{7, 1}, {value::KindText, 0, "(2 bytes)"}, value::FormatKind::Auto},
      {{0, 2}, {value::KindNumber, -1, ""}, value::FormatKind::Auto},
      {{1, 2}, {value::KindText, 0, "#NUM!"}, value::FormatKind::Auto},
      {{2, 2}, {value::KindNumber, 45356, ""}, value::FormatKind::Date},  // a date text in a plain column
      {{3, 2}, {value::KindBool, 0, ""}, value::FormatKind::Auto},
      {{4, 2}, {value::KindNumber, 45000.25, ""}, value::FormatKind::DateTime},  // the zone is left out
      {{5, 2}, {value::KindNumber, 45000.25, ""}, value::FormatKind::DateTime},  // a Julian day number
      {{6, 2}, {value::KindText, 0, "not a time"}, value::FormatKind::Auto},
      {{7, 2}, {value::KindText, 0, "utf"}, value::FormatKind::Auto},
      {{8, 2}, {value::KindText, 0, "12"}, value::FormatKind::Auto},
      {{6, 3}, {value::KindNumber, 9223372036854775807.0, ""}, value::FormatKind::Auto},  // no time of any calendar
      {{9, 1}, {value::KindNumber, 0.4375, ""}, value::FormatKind::Time},  // a time text reads as typed
  };
  for (const Case& c : cases) {
    value::Value got = s.Value(c.a);
    EXPECT_EQ(got.Kind, c.v.Kind) << c.a.String();
    // The tolerance of 1e-6 of a day is under a tenth of a second, so it absorbs rounding in the
    // day fractions without hiding a wrong clock.
    EXPECT_NEAR(got.Num, c.v.Num, 1e-6) << c.a.String();
    EXPECT_EQ(got.Str, c.v.Str) << c.a.String();
    EXPECT_EQ(s.DisplayFormat(c.a).Kind, c.f) << c.a.String();
  }
  EXPECT_EQ(s.Value({8, 1}).Kind, value::KindEmpty);
}

// A date written as text reads as that date however far from 1970 it lies: past what 64-bit nanoseconds reach,
// its day and clock stand as written.
TEST(SQLite, FarDateTextsKeepTheirDates) {
  // Signed 64-bit nanoseconds around 1970 reach from 21 September 1677 to April 2262. So 1500 and
  // 2500 lie outside and 1677-09-22 just inside, which tests both ways of reaching the same kind
  // of result.
  std::string path = makeDB("far.db", "CREATE TABLE t(d DATE); INSERT INTO t VALUES ('1500-01-01'), ('2500-06-30'), "
                                      "('1677-09-22'), ('1500-01-01 06:00:00');");
  auto res = importDB(path);
  ASSERT_TRUE(res) << res.error().Message();
  const sheet::Sheet& s = *res->Sheet;
  // The Gregorian calendar is carried backwards: 1900-01-01 is day 2 and 400 years are 146097
  // days, so 1500-01-01 is 2 - 146097 = -146095.
  EXPECT_EQ(s.Value({0, 1}).Num, -146095);
  EXPECT_EQ(s.ShownText({0, 1}), "1/1/1500");
  EXPECT_EQ(s.Value({0, 2}).Num, 219328);
  EXPECT_EQ(s.ShownText({0, 2}), "6/30/2500");
  EXPECT_EQ(s.ShownText({0, 3}), "9/22/1677");
  // The clock is added to the day even when the day is negative: 06:00 gives -146094.75, not
  // -146095.25.
  EXPECT_EQ(s.Value({0, 4}).Num, -146095 + 0.25);
}

// The whole text must be a valid time: a day the month lacks, an hour of 25 or a word after the
// clock refuses all of it rather than giving the part that reads. The fraction is kept in
// nanoseconds, so ".25" is 250,000,000, and a zone is accepted but leaves the clock as written.
TEST(SQLite, ParsesTimeTexts) {
  struct Case {
    std::string in;
    std::optional<civilTime> want;
  } cases[] = {
      {"2024-03-05", civilTime{2024, 3, 5}},
      {"2024-03-05 09:30", civilTime{2024, 3, 5, 9, 30, 0, 0}},
      {"2024-03-05T09:30:15.25Z", civilTime{2024, 3, 5, 9, 30, 15, 250'000'000}},
      {"2024-03-05 09:30:15-07:00", civilTime{2024, 3, 5, 9, 30, 15, 0}},
      {"2024-02-30", std::nullopt},
      {"2024-03-05 25:00", std::nullopt},
      {"2024-03-05 09:30 tomorrow", std::nullopt},
      {"March 5", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parseTimeText(c.in), c.want) << c.in;
  // Declared types are matched without regard to case or leading spaces and by whole words:
  // "timestamp with time zone" is a time, but "DATETIMEX" is not.
  EXPECT_EQ(declOf("BOOLEAN"), declared::boolean);
  EXPECT_EQ(declOf(" timestamp with time zone"), declared::time);
  EXPECT_EQ(declOf("DateTime"), declared::time);
  EXPECT_EQ(declOf("DATETIMEX"), declared::plain);
  EXPECT_EQ(declOf("VARCHAR(10)"), declared::plain);
}

TEST(SQLite, QueriesFromOutsideAreConfined) {
  std::string path = makeDB("confined.db", "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  // A real second database, so that the ATTACH below cannot fail merely because its file is
  // missing.
  std::string other = makeDB("other.db", "CREATE TABLE secret(x); INSERT INTO secret VALUES (42);");
  struct Case {
    std::string query;
  } refused[] = {
      {"ATTACH '" + other + "' AS o"},
      {"PRAGMA table_info(t)"},
      {"SELECT * FROM pragma_table_info('t')"},
      {"SELECT load_extension('/nonexistent')"},
      {"DELETE FROM t"},
      {"SELECT * FROM nothing"},
  };
  for (auto& c : refused) {
    Options o;
    o.Query = c.query;
    EXPECT_FALSE(importDB(path, o)) << c.query;
  }
  // The count is taken outside the importer, to show that the refused DELETE removed nothing.
  auto rows = sqliteCLI(path, "SELECT count(*) FROM t;");
  EXPECT_EQ(rows, "1\n");
}

TEST(SQLite, NamesAreQuotedNeverPasted) {
  // This is the raw name as a caller passes it. In the script below the same name is an identifier
  // with its inner quote doubled. If the importer pasted it unescaped, the quote would end the
  // identifier and the rest would read as SQL.
  std::string evil = "x\"; DROP TABLE keep; --";
  std::string path = makeDB("quoted.db", "CREATE TABLE keep(a); INSERT INTO keep VALUES (1);"
                                         "CREATE TABLE \"x\"\"; DROP TABLE keep; --\"(\"we\"\"ird\"); "
                                         "INSERT INTO \"x\"\"; DROP TABLE keep; --\" VALUES (5);");
  Options o;
  o.Table = evil;
  auto res = importDB(path, o);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(at(*res, 0, 0).Str, "we\"ird");
  EXPECT_EQ(at(*res, 0, 1).Num, 5);
  EXPECT_EQ(sqliteCLI(path, "SELECT count(*) FROM keep;"), "1\n");
}

TEST(SQLite, PathsAreNeverURIs) {
  // The name must begin with "file:" to be open to reading as a URI, so it has to be relative, and
  // the test moves into the folder to use it. Read as a URI it would mean "plain.db", a different
  // file from the one made here.
  fs::path dir = fs::path(dbPath("uri")).parent_path();
  auto cwd = fs::current_path();
  fs::current_path(dir);
  std::string name = "file:plain.db";
  fs::remove(name);
  makeDB("plain-src.db", "");
  {
    sqlite3* db = nullptr;
    // The "./" in front keeps the engine from seeing a URI, so the file really gets the colon in
    // its name.
    ASSERT_EQ(sqlite3_open_v2(("./" + name).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (3);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto res = Import(Ctx::Background(), name, {});
  // The working folder is put back before the assertion, which would leave the test at once on
  // failure.
  fs::current_path(cwd);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(at(*res, 0, 1).Num, 3);
}

// The recursive query has no end, so the import can return only by being interrupted, and the
// error must be the cancellation rather than some engine error. The thread is declared after the
// stop source it refers to, so it is joined before that source is destroyed.
TEST(SQLite, CancelInterruptsAQuery) {
  std::string path = makeDB("cancel.db", "CREATE TABLE t(x);");
  std::stop_source stop;
  Ctx ctx;
  ctx.stop = stop.get_token();
  Options o;
  o.Query = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  auto res = Import(ctx, path, o);
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), kCanceled)) << res.error().Message();
}

// Each of the four views is endless, so each count has to be given up by itself. A count given up
// is listed as 0 rows, yet the view keeps its column names, which need no row to be read. The
// views sort before t, so finding t last shows that the listing went on past them.
TEST(SQLite, SlowCountsDoNotHangTheList) {
  std::string path = makeDB("slow.db",
                            "CREATE TABLE t(x); INSERT INTO t VALUES (1);"
                            "CREATE VIEW slow1 AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                            "SELECT x FROM c;"
                            "CREATE VIEW slow2 AS SELECT * FROM slow1; CREATE VIEW slow3 AS SELECT * FROM slow1;"
                            "CREATE VIEW slow4 AS SELECT * FROM slow1;");
  auto list = Tables(Ctx::Background(), path);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 5u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ((*list)[std::size_t(i)].Name, "slow" + std::to_string(i + 1));
    EXPECT_EQ((*list)[std::size_t(i)].Rows, 0);
    EXPECT_EQ((*list)[std::size_t(i)].Cols, (std::vector<std::string>{"x"}));
  }
  EXPECT_EQ((*list)[4].Name, "t");
}

TEST(SQLite, QueryBeyondTheGridCountsEveryRow) {
  std::string path = makeDB("big.db", "CREATE TABLE t(x);");
  Options o;
  // A negative limit lifts the cell budget, which leaves the height of the grid as the only bound.
  o.MaxCells = -1;
  // Few rows past the grid, so that counting them stays well inside the count's time on a loaded machine.
  o.Query = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1100000) SELECT x FROM c";
  Progress p;
  o.Progress = &p;
  auto res = importDB(path, o);
  ASSERT_TRUE(res) << res.error().Message();
  // The header and 1,100,000 values make 1,100,001 rows. The grid has 1,048,576 rows and the
  // header takes one, so the last row holds the value 1,048,575 and 1,100,000 - 1,048,575 = 51,425
  // are left out.
  EXPECT_EQ(res->Rows, 1'100'001);
  EXPECT_EQ(at(*res, 0, formula::MaxRows - 1).Num, 1048575);
  EXPECT_EQ(res->Notes, (std::vector<std::string>{"only the first 1,048,576 rows fit; 51,425 rows left out"}));
}

TEST(SQLite, BudgetStopsATableEarly) {
  std::string path = makeDB("budget.db",
                            "CREATE TABLE t(a, b); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                            "WHERE x < 1000) INSERT INTO t SELECT x, x FROM c;");
  Options o;
  // Ten cells over two columns are 5 rows, the header among them, so 4 data rows are read. The
  // result still reports all 1001 rows, and 1001 - 5 = 996 are left out.
  o.MaxCells = 10;
  auto res = importDB(path, o);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Rows, 1001);
  EXPECT_EQ(res->Notes, (std::vector<std::string>{"only the first 5 rows fit in max-cells (10 cells); 996 rows left out"}));
}

// An endless view neither hangs the count nor the read: both stop at their time, with the rows that fit.
TEST(SQLite, EndlessViewStopsInTime) {
  std::string path = makeDB("endless.db",
                            "CREATE VIEW v AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                            "SELECT x FROM c;");
  Options o;
  o.MaxCells = 10;
  auto res = importDB(path, o);
  ASSERT_TRUE(res) << res.error().Message();
  // With one column the ten cells are the header and the values 1 to 9, so row 9 holds 9.
  EXPECT_EQ(at(*res, 0, 9).Num, 9);
  // How many rows get counted before time runs out depends on the machine, so only the two ends of
  // the note are compared. The size is asserted first because indexing an empty list would be
  // undefined.
  ASSERT_EQ(res->Notes.size(), 1u);
  // The rows counted before the count was given up are only the least that were left out.
  EXPECT_TRUE(res->Notes[0].starts_with("only the first 10 rows fit in max-cells (10 cells); at least ")) << res->Notes[0];
  EXPECT_TRUE(res->Notes[0].ends_with(" rows left out")) << res->Notes[0];
}

// Enters the texts as a user would type them, so "1" becomes a number and "TRUE" a boolean, and
// leaves empty texts as absent cells. The snapshot's name "Sales 2024" becomes the table name
// Sales_2024 when an export is given none.
std::shared_ptr<Snapshot> sheetSnap(sheet::Workbook& wb, const std::vector<std::vector<std::string>>& rows) {
  sheet::Sheet* s = wb.Sheet(0);
  for (std::size_t r = 0; r < rows.size(); r++) {
    for (std::size_t c = 0; c < rows[r].size(); c++) {
      if (rows[r][c].empty()) continue;
      EXPECT_TRUE(s->Set({std::int64_t(c), std::int64_t(r)}, rows[r][c]));
    }
  }
  return Snap(*s, {}, {}, "Sales 2024");
}

TEST(SQLite, ExportReadsBackWithTheCommandLineTool) {
  auto wb = sheet::NewBook();
  // Each column tries one rule. The names differing only in case get the suffixes _2 and _3, since
  // SQLite compares column names without case, and the empty header is named after its column
  // letter. A column mixing numbers or booleans with text is TEXT, so its 1 and TRUE come back as
  // '1' and 'TRUE', while pure booleans are stored as 1 and 0. The row without cells is not
  // exported, hence 3 rows.
  auto snap = sheetSnap(*wb, {
                                 {"Name", "name", "", "NAME", "when", "flag", "flagtext"},
                                 {"1", "x", "a", "1", "2023-03-15", "TRUE", "TRUE"},
                                 {"2.5", "", "b", "2", "2023-03-15 10:30", "FALSE", "yes"},
                                 {},
                                 {"3", "1", "", "", "", "", ""},
                             });
  std::string path = dbPath("export.db");
  makeDB("export.db", "CREATE TABLE other(k); INSERT INTO other VALUES ('stays');");
  auto res = Export(Ctx::Background(), path, KindSQLite, *snap, "");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Rows, 3);
  EXPECT_EQ(sqliteCLI(path, "SELECT sql FROM sqlite_master WHERE name = 'Sales_2024';"),
            "CREATE TABLE \"Sales_2024\" (\"Name\" REAL, \"name_2\" TEXT, \"column_C\" TEXT, "
            "\"NAME_3\" INTEGER, \"when\" TEXT, \"flag\" INTEGER, \"flagtext\" TEXT)\n");
  EXPECT_EQ(sqliteCLI(path, "SELECT quote(Name), quote(name_2), quote(column_C), quote(NAME_3), quote(\"when\"), "
                            "quote(flag), quote(flagtext) FROM Sales_2024 ORDER BY rowid;"),
            "1.0|'x'|'a'|1|'2023-03-15'|1|'TRUE'\n"
            "2.5|NULL|'b'|2|'2023-03-15 10:30:00'|0|'yes'\n"
            "3.0|'1'|NULL|NULL|NULL|NULL|NULL\n");
  EXPECT_EQ(sqliteCLI(path, "SELECT k FROM other;"), "stays\n");

  // A second export replaces the table and leaves the others.
  auto small = sheetSnap(*sheet::NewBook(), {{"only"}, {"9"}});
  // The workbook behind this snapshot was a temporary and is already gone, so the export can rely
  // on nothing but the snapshot.
  ASSERT_TRUE(Export(Ctx::Background(), path, KindSQLite, *small, "Sales_2024"));
  EXPECT_EQ(sqliteCLI(path, "SELECT * FROM Sales_2024;"), "9\n");
  // Two entries, the other table and the replaced one: nothing extra is left in the schema.
  EXPECT_EQ(sqliteCLI(path, "SELECT count(*) FROM sqlite_master;"), "2\n");
}

// The files a folder holds, by name.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A folder is iterated in no set order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

// An export that the file-size limit stops halfway fails and leaves the folder as it was: no new database, no
// journal, and an existing database with its tables as they were.
TEST(SQLite, AFailedExportLeavesNothingBehind) {
  auto wb = sheet::NewBook();
  std::vector<std::vector<std::string>> rows{{"id", "text"}};
  // About 400 KB of text, well over the 64 KiB limit set below, so the export must break off
  // partway.
  for (int i = 0; i < 4000; ++i) rows.push_back({std::to_string(i), std::string(100, char('a' + i % 26))});
  auto snap = sheetSnap(*wb, rows);
  struct Case {
    std::string name;
    bool exists;
  } cases[] = {{"new.sqlite", false}, {"old.sqlite", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dbPath("full/" + c.name);
    // Clears what the previous case left, including the tool's script, so that the listing taken
    // next holds only what this case made.
    fs::remove_all(fs::path(path).parent_path());
    fs::create_directories(fs::path(path).parent_path());
    if (c.exists) makeDB("full/" + c.name, "CREATE TABLE other(k); INSERT INTO other VALUES ('stays');");
    auto before = filesIn(fs::path(path).parent_path());

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that the export can report.
    auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again. Both settings are restored right after the export, before the tool runs, since a
    // child process inherits them.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto res = Export(Ctx::Background(), path, KindSQLite, *snap, "");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldSignal);

    EXPECT_FALSE(res);
    EXPECT_EQ(filesIn(fs::path(path).parent_path()), before);
    if (c.exists) {
      EXPECT_EQ(sqliteCLI(path, "SELECT k FROM other; SELECT count(*) FROM sqlite_master;"), "stays\n1\n");
    }
  }
  // Without the limit the new database is written whole, with the mode of an exported file.
  std::string path = dbPath("full/new.sqlite");
  ASSERT_TRUE(Export(Ctx::Background(), path, KindSQLite, *snap, ""));
  EXPECT_EQ(sqliteCLI(path, "SELECT count(*) FROM Sales_2024;"), "4000\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The scripts written by the tool calls are removed, so that the last listing shows only the
  // databases.
  fs::remove(path + ".sql");
  fs::remove(fs::path(path).parent_path() / "old.sqlite.sql");
  EXPECT_EQ(filesIn(fs::path(path).parent_path()), (std::vector<std::string>{"new.sqlite", "old.sqlite"}));
}

// On a real disk that fills up halfway through, a failed export says so and leaves no database, temporary or
// journal behind (the journal of a rollback the full disk stopped is rolled back); an existing database keeps its
// tables.
TEST(SQLite, AnExportOntoAFullDiskLeavesNothingBehind) {
  std::string dir = dbPath("small");
  fs::remove_all(dir);
  SmallDisk disk(dir, "3m");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  auto wb = sheet::NewBook();
  std::vector<std::vector<std::string>> rows{{"id", "text"}};
  // About 4 MB of text for a 3 MB disk.
  for (int i = 0; i < 40000; ++i) rows.push_back({std::to_string(i), std::string(100, char('a' + i % 26))});
  auto snap = sheetSnap(*wb, rows);
  std::string old = dir + "/old.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other(k); INSERT INTO other VALUES ('stays');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // A megabyte taken, so that the journal fits and the data does not.
  {
    // The inner scope closes the stream, so the megabyte is written out before the first export
    // starts.
    std::ofstream fill(dir + "/fill");
    fill << std::string(1 << 20, 'f');
  }
  struct Case {
    std::string name, said;
  } cases[] = {{"new.sqlite", "database or disk is full"},
               {"old.sqlite", "database or disk is full; the file is unchanged"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Export(Ctx::Background(), dir + "/" + c.name, KindSQLite, *snap, "");
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), c.said);
    // Checked after each case, so leftovers of the first export cannot pass for those of the
    // second or take up its space.
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"fill", "old.sqlite"}));
  }
  EXPECT_EQ(sqliteCLI(old, "SELECT k FROM other; SELECT count(*) FROM sqlite_master;"), "stays\n1\n");
}

// The text exports on a full disk say the cause and, over a file that was there, that it is as it was; never only
// that a stream failed.
TEST(Export, ATextExportOntoAFullDiskSaysWhyAndThatTheFileIsUnchanged) {
  std::string dir = dbPath("smalltext");
  fs::remove_all(dir);
  SmallDisk disk(dir, "256k");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  auto wb = sheet::NewBook();
  std::vector<std::vector<std::string>> rows{{"id", "text"}};
  // About 400,000 bytes of text for a disk of 262,144, while the short "before" written ahead of
  // each export fits.
  for (int i = 0; i < 4000; ++i) rows.push_back({std::to_string(i), std::string(100, char('a' + i % 26))});
  auto snap = sheetSnap(*wb, rows);
  for (Kind k : {KindNUON, KindJSON, KindCSV}) {
    std::string path = dir + "/out" + std::string(k.Ext());
    ASSERT_TRUE(WriteFileAtomic(path, "before"));
    auto res = Export(Ctx::Background(), path, k, *snap, "");
    ASSERT_FALSE(res) << k.Ext();
    EXPECT_EQ(res.error().Message(), "write " + Quote(path) + ": No space left on device; the file is unchanged");
    EXPECT_EQ(ReadFile(path).value_or(""), "before");
    // Gives the next format the same room on the disk.
    fs::remove(path);
  }
}

TEST(SQLite, RowsWithoutCellsAreSkipped) {
  Snapshot snap;
  snap.Name = "rows";
  // The range covers two columns and rows 0 to 3. Rows 1 and 3 have no cell and are skipped, while
  // row 2 has a cell without a value and is written as a row of NULLs, so one row is exported. The
  // second column has no header and becomes column_B.
  snap.Range = {{0, 0}, {1, 3}};
  SnapCell head, blank;
  head.Value = {value::KindText, 0, "h"};
  snap.Cells.Set({0, 0}, head);
  snap.Cells.Set({1, 2}, blank);  // a cell with no value, such as a styled one
  std::string path = dbPath("rows.db");
  auto res = Export(Ctx::Background(), path, KindSQLite, snap, "");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Rows, 1);
  EXPECT_EQ(sqliteCLI(path, "SELECT quote(h), quote(column_B) FROM rows;"), "NULL|NULL\n");
}

TEST(SQLite, CommandLineToolDatabaseImports) {
  std::string path = dbPath("cli.sqlite");
  sqliteCLI(path,
            "CREATE TABLE people(name TEXT, born DATE, active BOOLEAN, score REAL);"
            "INSERT INTO people VALUES ('Ada', '1815-12-10', 1, 9.5), ('<b>&', NULL, 0, NULL);");
  auto res = importDB(path);
  ASSERT_TRUE(res) << res.error().Message();
  // With a single table and none asked for, the sheet takes its name from the file, not from the
  // table people.
  EXPECT_EQ(res->Sheet->Name(), "cli");
  EXPECT_EQ(at(*res, 0, 1).Str, "Ada");
  EXPECT_EQ(res->Sheet->DisplayFormat({1, 1}).Kind, value::FormatKind::Date);
  EXPECT_EQ(at(*res, 2, 1).Kind, value::KindBool);
  EXPECT_EQ(at(*res, 3, 1).Num, 9.5);
  EXPECT_EQ(at(*res, 0, 2).Str, "<b>&");
  EXPECT_EQ(at(*res, 1, 2).Kind, value::KindEmpty);
}

// One fraction among whole numbers makes the column REAL, and one text makes it TEXT whatever came
// before. Booleans count as integers, dates are TEXT, and a column with only its header is TEXT
// too. The error from =1/0 has no say, so the 4 after it still gives INTEGER.
TEST(SQLite, ColumnTypes) {
  struct Case {
    std::vector<std::string> column;
    std::string want;
  } cases[] = {
      {{"h", "1", "2.5", "3"}, "REAL"},   {{"h", "1", "x"}, "TEXT"},      {{"h", "1", "TRUE"}, "INTEGER"},
      {{"h"}, "TEXT"},                    {{"h", "2.5", "x"}, "TEXT"},    {{"h", "1/2/2024"}, "TEXT"},
      {{"h", "=1/0", "4"}, "INTEGER"},
  };
  for (auto& c : cases) {
    auto wb = sheet::NewBook();
    std::vector<std::vector<std::string>> rows;
    for (auto& v : c.column) rows.push_back({v});
    auto snap = sheetSnap(*wb, rows);
    EXPECT_EQ(columnTypes(*snap).at(0), c.want) << c.column.back();
  }
}

}  // namespace
}  // namespace qel::fileio
