// Linked data against the real model: linked files fed by real followers of files on disk, linked sources read
// through the paged host, the question protocol and cell link targets.

#include "sheet/links/links.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>

#include "functions/registry.h"
#include "live/file.h"
#include "paged/host.h"
#include "paged/linkedbook.h"
#include "paged/testsource.h"
#include "sheet/edit/clip.h"
#include "sheet/file/file.h"
#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/sourcereads.h"
#include "sheet/testing_internal.h"

namespace qel::sheet {
namespace {

using functions::num;
using functions::str;
using testing::A;

// Base of each fixture here: an empty workbook, its first sheet and a scratch directory. The
// regions package is attached before the links package and detached after it. The members are
// destroyed after the destructor's body, so the workbook still exists while both packages are
// detached.
struct Links : ::testing::Test {
  Links() {
    AttachRegions();
    AttachLinks();
    // The process id and the test's name together give each test its own directory, so runs side
    // by side don't overwrite one another's files.
    dir = std::filesystem::temp_directory_path() / ("qel-links-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  ~Links() override {
    DetachLinks();
    DetachRegions();
    std::filesystem::remove_all(dir);
  }

  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);
  std::filesystem::path dir;

  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Replaces the file and gives it a modification time the caller picks, so two writes made within
  // the same instant still differ by the seconds asked for.
  void write(const std::string& name, const std::string& text, int sec) {
    // The stream is a temporary, closed at the end of this statement. It has to be closed before
    // the time is set, as a later flush would stamp the file with the real time again.
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << text;
    timespec ts[2] = {{1700000000 + sec, 0}, {1700000000 + sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), ts, 0), 0);
  }
  // A failed assertion here returns from this helper and not from the test, which runs on with the
  // cell as it was.
  void set(std::string_view at, std::string_view text, Sheet* on = nullptr) {
    ASSERT_TRUE((on ? on : s)->Set(A(at), text)) << text;
  }
  // Gives the value as text, so errors and the waiting text compare like numbers do: "35", "#REF!"
  // and "Loading…" come back the same way.
  std::string shown(std::string_view at, Sheet* on = nullptr) const { return (on ? on : s)->Value(A(at)).String(); }
};

// --- Linked files ------------------------------------------------------------------------------------------------

TEST_F(Links, LinkNamesFollowThePath) {
  // The cases fix the steps of the naming: the directory goes, with backslashes counted as
  // separators, then the last extension alone. Runs of other characters become one underscore and
  // those at the ends go. A name that would start with a digit, or has nothing left, gets "file_"
  // in front, and 48 characters is the limit.
  struct Case {
    std::string path, want;
  } cases[] = {
      {"reports/Q3 sales (final).csv", "Q3_sales_final"},
      {"2024.csv", "file_2024"},
      {"archive.tar.gz", "archive_tar"},
      {"C:\\data\\__x__.tsv", "x"},
      {"dir.v2/noext", "noext"},
      {"....csv", "file_"},
      {std::string(60, 'a') + ".csv", std::string(48, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(LinkName(*wb, c.path), c.want) << c.path;
}

TEST_F(Links, LinkNamesAreNumberedPastTakenOnes) {
  // The first link takes the name data_1 from its file, so a second file of that name counts the
  // number up to data_2 instead of becoming data_1_2.
  ASSERT_TRUE(AddLinked(*s, A("A1"), LinkSource{.Path = "data_1.csv"}));
  EXPECT_EQ(LinkName(*wb, "data_1.csv"), "data_2");
  ASSERT_TRUE(AddLinked(*s, A("D1"), LinkSource{.Path = "data.csv"}));
  ASSERT_TRUE(AddLinked(*s, A("G1"), LinkSource{.Path = "data.csv"}));
  // By now data, data_1 and data_2 are all taken, the last by the second link to data.csv, so the
  // next free number is 3.
  EXPECT_EQ(LinkName(*wb, "data.csv"), "data_3");
  auto names = LinkedRegions(*wb);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1].Name, "data");
  EXPECT_EQ(names[2].Name, "data_2");
  // LinkName proposes a name and takes nothing, so asking for a long one leaves the list of
  // regions alone.
  EXPECT_EQ(LinkName(*wb, std::string(60, 'b') + ".csv"), std::string(48, 'b'));
}

TEST_F(Links, AChangedLinkIsUndoneAndMarkedForReading) {
  auto name = AddLinked(*s, A("B2"), LinkSource{.Path = "old.csv"});
  ASSERT_TRUE(name);
  EXPECT_EQ(SetLinkSource(*wb, "nosuch", LinkSource{.Path = "x.csv"}).error().Message(),
            "There's no region by that name");
  // Regions are found without regard to case: OLD changes the region named old. The region keeps
  // its name when its path changes, which is why it is still looked up as old afterwards.
  ASSERT_TRUE(SetLinkSource(*wb, "OLD", LinkSource{.Path = "new.csv"}));
  EXPECT_EQ(FindLinked(*wb, "old")->Source.Path, "new.csv");
  ASSERT_TRUE(wb->Undo());
  auto back = FindLinked(*wb, "old");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Source.Path, "old.csv");
  // Undo brings the path back, but the cells may hold rows of the other file. The stale mark tells
  // whoever feeds the region to read its file from the start.
  EXPECT_TRUE(back->Stale);
  EXPECT_TRUE(LinkedAt(*s, A("B2")));
  // Nothing has been read into the region yet, so it answers for its anchor B2 and not for the
  // cells beside and below it.
  EXPECT_FALSE(LinkedAt(*s, A("C3")));
}

TEST_F(Links, PauseAndReloadActOnlyOnLinkedFiles) {
  ASSERT_TRUE(AddLinked(*s, A("A1"), LinkSource{.Path = "log.csv"}));
  PauseLinked(*wb, "log", true);
  EXPECT_TRUE(FindLinked(*wb, "log")->Paused);
  // Pausing and reloading report nothing to the caller, so a name without a region has to pass
  // quietly. Unlink returns a status and names the problem.
  PauseLinked(*wb, "nothing", true);
  ReloadLinked(*wb, "nothing");
  EXPECT_EQ(Unlink(*wb, "nothing").error().Message(), "There's no region by that name");
}

TEST_F(Links, RebaseRewritesPathsNowAndInTheHistory) {
  ASSERT_TRUE(AddLinked(*s, A("A1"), LinkSource{.Path = "one.csv"}));
  ASSERT_TRUE(SetLinkSource(*wb, "one", LinkSource{.Path = "two.csv"}));
  // The function is applied to the paths kept in the undo history as well as to the current one.
  // Without that, the undo below would bring back "one.csv", a path relative to the old place,
  // where "../one.csv" is needed.
  RebaseLinks(*wb, [](std::string_view p) { return "../" + std::string(p); });
  EXPECT_EQ(FindLinked(*wb, "one")->Source.Path, "../two.csv");
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(FindLinked(*wb, "one")->Source.Path, "../one.csv");
  ASSERT_TRUE(wb->Redo());
  EXPECT_EQ(FindLinked(*wb, "one")->Source.Path, "../two.csv");
}

// Turns a row as the file readers give it into the sheet's own row type, carrying the value and
// the format of each cell.
LiveRow rowOf(const fileio::LiveRow& in) {
  LiveRow out;
  for (const fileio::LiveCell& c : in) out.push_back(LiveCell{c.V, c.F});
  return out;
}

// Carries one update from a follower into the workbook: the error is checked first, then the
// update becomes an operation on the named region and its rows are converted one by one.
void apply(Workbook& wb, live::Update up, std::string_view region) {
  ASSERT_EQ(up.Err, "");
  // Op is called on the moved update, which is spent from here on, so anything needed from it,
  // such as Err, must be read before.
  live::LiveOp lo = std::move(up).Op(region);
  LiveOp op{.Region = lo.Region, .At = lo.At, .Reset = lo.Reset, .Err = lo.Err, .Note = lo.Note};
  // The header is optional, and is passed on just when the update has one, so an operation without
  // a header stays distinct from one with an empty header.
  if (lo.Header) op.Header = rowOf(*lo.Header);
  for (const fileio::LiveRow& r : lo.Rows) op.Rows.push_back(rowOf(r));
  ASSERT_TRUE(ApplyLive(wb, op));
}

// A follower of the file on disk feeding its region, as the screen's poll would.
void follow(Workbook& wb, live::File& f, std::string_view region) {
  // This helper insists that the poll brings something, which suits a first read. Where a poll may
  // rightly come back empty, the tests call Poll themselves and test the flag.
  auto [up, has] = f.Poll(Ctx{});
  ASSERT_TRUE(has);
  apply(wb, std::move(up), region);
}

TEST_F(Links, FormulasFollowALinkedCSVAndASQLiteTable) {
  write("sales.csv", "region,amount\nnorth,10\nsouth,20\nnorth,5\n", 0);
  {
    // The database is written and closed within this block, before a follower opens the same file.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path("stock.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(name TEXT, qty REAL); INSERT INTO items VALUES('a',3),('b',4);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // The two regions start at A1 and E1 and are two columns wide each, so the formulas in column J
  // lie outside both. A formula inside A:B would be part of the columns it counts.
  auto sales = AddLinked(*s, A("A1"), LinkSource{.Path = "sales.csv"});
  auto stock = AddLinked(*s, A("E1"), LinkSource{.Path = "stock.db", .Table = "items"});
  ASSERT_TRUE(sales && stock);
  EXPECT_EQ(*sales, "sales");
  EXPECT_EQ(*stock, "stock");

  clock::Instant now = clock::Instant{} + std::chrono::hours(500000);
  live::File csv("sales.csv", path("sales.csv"), fileio::KindCSV, fileio::Options{});
  // The follower takes its time from this variable, captured by reference, so the test can move
  // the debounce along without sleeping. The SQLite follower is polled once and needs no such
  // clock.
  csv.Now = [&] { return now; };
  live::File sql("stock.db", path("stock.db"), fileio::KindSQLite, fileio::Options{.Table = "items"});
  follow(*wb, csv, "sales");
  follow(*wb, sql, "stock");

  set("J1", "=SUM(nu.sales)");
  set("J2", "=COUNTIFS(A:A,\"north\",B:B,\">6\")");
  set("J3", "=SUM(nu.stock)");
  // 10 + 20 + 5 gives 35, with the header's text left out of the sum. Of the two north rows only
  // the one with 10 is above 6, and the stock adds up to 3 + 4.
  EXPECT_EQ(shown("J1"), "35");
  EXPECT_EQ(shown("J2"), "1");
  EXPECT_EQ(shown("J3"), "7");
  // Rows counts the data rows, so the header isn't among the three.
  EXPECT_EQ(FindLinked(*wb, "sales")->Rows, 3);

  // Rewritten in place: the follower re-imports once the file has been still for its debounce.
  write("sales.csv", "region,amount\nnorth,100\nwest,1\n", 5);
  // Each turn polls and then moves the clock one second. The first poll after the rewrite may
  // bring nothing, as the file has to be seen unchanged for a while, so the loop allows five turns
  // and stops once 100 + 1 shows.
  for (int i = 0; i < 5 && shown("J1") != "101"; ++i) {
    if (auto [up, has] = csv.Poll(Ctx{}); has) apply(*wb, std::move(up), "sales");
    now += std::chrono::seconds(1);
  }
  EXPECT_EQ(shown("J1"), "101");
  EXPECT_EQ(shown("J2"), "1");
  // The new file is a row shorter than the old one. A count of 3 here would mean that the old last
  // row was left behind.
  EXPECT_EQ(FindLinked(*wb, "sales")->Rows, 2);
}

// An array that takes cells of a region and later gives them back must not leave the region with
// holes. The steps are: read the file, block the region, free it, then append to the file and
// check that old and new rows are all there.
TEST_F(Links, ARegionFreedByAnArrayIsReadWholeAgain) {
  write("t.csv", "a,b\n1,2\n", 0);
  ASSERT_TRUE(AddLinked(*s, A("M20"), LinkSource{.Path = "t.csv"}));
  live::File csv("t.csv", path("t.csv"), fileio::KindCSV, fileio::Options{});
  // As the screen's follower loop does: a region marked stale has its file read from the start.
  auto feed = [&] {
    std::optional<LinkedRegion> r = FindLinked(*wb, "t");
    ASSERT_TRUE(r);
    // The stale mark has to be looked at before the poll. A follower that has already read the
    // file would otherwise report just what was added since, and the cells lost to the array would
    // stay empty.
    if (r->Stale) csv.Reload();
    if (auto [up, has] = csv.Poll(Ctx{}); has) apply(*wb, std::move(up), "t");
  };
  // Covers the header and two data rows, one more than the file has at first, so the appended row
  // has cells to show up in.
  auto table = [&] {
    std::vector<std::string> out;
    for (std::string_view at : {"M20", "N20", "M21", "N21", "M22", "N22"}) out.push_back(shown(at));
    return out;
  };
  feed();
  EXPECT_THAT(table(), ::testing::ElementsAre("a", "b", "1", "2", "", ""));
  set("N19", "=SEQUENCE(3)");
  // SEQUENCE(3) fills N19:N21, which takes N20 and N21 from the region at M20. The region can't be
  // laid out around them, so its anchor shows the error.
  feed();
  EXPECT_EQ(shown("M20"), "#REF!") << "the array holds the cells the region wants";
  ASSERT_TRUE(s->Set(A("N19"), ""));
  // Read with the cells free again, before the file grows. This read puts back the header and the
  // first row, and the append that follows adds just 3 and 4.
  feed();
  std::ofstream(path("t.csv"), std::ios::app) << "3,4\n";
  feed();
  EXPECT_THAT(table(), ::testing::ElementsAre("a", "b", "1", "2", "3", "4"));
}

// --- Cell hyperlinks -----------------------------------------------------------------------------------------

TEST(LinkTarget, OnlyThreeSchemesAndCleanTexts) {
  struct Case {
    std::string text;
    bool hyperlink;
    std::string want;
  } cases[] = {
      {"HTTPS://Example.com/A", false, "HTTPS://Example.com/A"},
      {"  http://x.org  ", false, "http://x.org"},
      {"mailto:", false, ""},
      {"mailto:a@b.c", false, "mailto:a@b.c"},
      {"example.com", false, ""},
      {"example.com", true, "https://example.com"},
      {"ftp://example.com", true, ""},
      {"host:8080.x", true, ""},
      {"https://a b", false, ""},
      {"https://a\x1b]8;;", false, ""},
      {"https://a\x07", false, ""},
      {"https://a\tb", false, ""},
      {"", true, ""},
  };
  // A colon without one of the three schemes is refused even with the flag set, so "host:8080.x"
  // isn't given a prefix. Spaces and control characters inside the text refuse it too. Among them
  // is ESC, which starts the sequence terminals use for links of their own and could break out of
  // the one being written.
  for (const Case& c : cases) EXPECT_EQ(LinkTarget(c.text, c.hyperlink), c.want) << c.text;
}

TEST_F(Links, CellLinksComeFromTextOrTheHyperlinkArgument) {
  set("A1", "https://qel.example/doc");
  set("A2", "example.org");
  set("A3", "=HYPERLINK(\"example.org\",\"site\")");
  set("A4", "=HYPERLINK(1/0,\"broken\")");
  set("B1", "docs.example.net");
  set("A6", "=HYPERLINK(B1)");
  EXPECT_EQ(Link(*s, A("A1")), "https://qel.example/doc");
  EXPECT_EQ(Link(*s, A("A2")), "");
  // The cell shows "site", while the target comes from the first argument. A6 has just one
  // argument, a reference, and the text of B1 is taken as the target.
  EXPECT_EQ(Link(*s, A("A3")), "https://example.org");
  // An error in the argument gives no target, the same empty answer as for a cell that holds
  // nothing.
  EXPECT_EQ(Link(*s, A("A4")), "");
  EXPECT_EQ(Link(*s, A("A6")), "https://docs.example.net");
  EXPECT_EQ(Link(*s, A("Z9")), "");
}

// --- Linked sources ------------------------------------------------------------------------------------------

struct Sourced : Links {
  // The host's way of opening files is replaced by one that builds a table in memory and counts
  // its calls. Row 1 of the source's sheet is the header and the data is in rows 2 to 4: north 10,
  // south 20, north 5. A path ending in bad.parquet fails to open.
  Sourced() {
    host.Open = [this](const Ctx&, const fileio::SourceSpec& spec) -> Result<std::unique_ptr<fileio::Source>> {
      ++opens;
      if (spec.Path.ends_with("bad.parquet")) return std::unexpected(Error("not a Parquet file"));
      return std::unique_ptr<fileio::Source>(paged::testing::TestSource::Table(
          {"region", "amount"}, {{str("north"), num(10)}, {str("south"), num(20)}, {str("north"), num(5)}}));
    };
  }
  // Runs before the base destructor, so the host is closed while the links package is still
  // attached and the scratch directory still exists.
  ~Sourced() override { host.Close(); }

  paged::Host host;
  int opens = 0;

  // Links a source and returns its sheet, or null after recording a failure. An empty name lets
  // AddSource derive one from the file. The file on disk is empty, because this fixture's Open
  // goes by the path and never reads the contents.
  Sheet* link(std::string name = "", std::string file = "sales.parquet") {
    write(file, "", 0);
    auto r = AddSource(*wb, name, s, LinkSource{.Path = std::move(file)});
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    return r.value_or(nullptr);
  }
  // Attaches the host and works through the open questions until they are answered. Until a test
  // calls this, or attaches the host itself, formulas over a source have nobody to answer them,
  // which several tests rely on to see the state before.
  void settle() {
    paged::LinkedBook book(*wb);
    // Links keep the path as it was given, here a bare file name. This function resolves it
    // against the scratch directory when the source is opened.
    auto links = paged::Links(book, [&](std::string_view p) { return path(std::string(p)); }, "");
    host.Settle(Ctx{}, book, links);
  }
};

TEST_F(Sourced, FormulasReadASourceOnceItOpens) {
  Sheet* src = link();
  ASSERT_TRUE(src);
  EXPECT_EQ(src->Name(), "sales");
  set("A1", "=SUM(sales!B:B)");
  set("A2", "=COUNTIFS(sales!A:A,\"north\",sales!B:B,\">6\")");
  set("A3", "=sales!A3");
  set("A4", "=sales!B1");
  set("A5", "=sales!C1");
  set("A6", "=ROWS(sales!A1:B2)");
  EXPECT_EQ(shown("A1"), "#N/A") << "a streamed call asks, and nothing answers yet";
  EXPECT_EQ(shown("A3"), "Loading…") << "a cell read waits for the source to open";
  settle();
  // The whole column includes the header in row 1, whose text SUM leaves out: 10 + 20 + 5.
  EXPECT_EQ(shown("A1"), "35");
  EXPECT_EQ(shown("A2"), "1");
  // Row 3 of the sheet is the second data row, as the header takes row 1.
  EXPECT_EQ(shown("A3"), "south");
  EXPECT_EQ(shown("A4"), "amount");
  EXPECT_EQ(shown("A5"), "") << "past the last column";
  EXPECT_EQ(shown("A6"), "2");
  auto in = LookupSource(*wb, "SALES");
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->Known);
  // The shape counts data rows alone, so a source that fills rows 1 to 4 of its sheet reports 3.
  EXPECT_EQ(in->Shape.Rows, 3);
  // Six formulas read the source, and they share one opening of it.
  EXPECT_EQ(opens, 1);
}

TEST_F(Sourced, WholeColumnsOfASourceLongerThanASheetReadAllOfIt) {
  host.Open = [](const Ctx&, const fileio::SourceSpec&) -> Result<std::unique_ptr<fileio::Source>> {
    // Country NL on every fifth row of 1,200,000, and the row's number beside it.
    std::vector<fileio::SourceColumn> cols{{"country", {}, false}, {"n", {}, true}};
    // The rows are computed when they are read, so a table of this length costs no memory in the
    // test.
    return std::make_unique<paged::testing::TestSource>(
        cols, 1200000, [](std::int64_t r, std::span<fileio::LiveCell> out) {
          out[0] = {str(r % 5 == 0 ? "NL" : "DE"), {}};
          out[1] = {num(double(r)), {}};
        });
  };
  link();
  set("A1", "=COUNTIFS(sales!A:A,\"NL\")");
  set("A2", "=COUNTIFS(sales!A:A,\"NL\",sales!B:B,\">=1048575\")");
  set("C1", "=sales!B:B");
  settle();
  // 1,200,000 rows with NL on every fifth make 240,000.
  EXPECT_EQ(shown("A1"), "240000");
  // Data row r, counted from 0, is at sheet row r + 2, so r = 1048575 is the first below the last
  // row, 1048576. The multiples of 5 from 1048575 to 1199995 are 239999 - 209715 + 1 = 30285.
  EXPECT_EQ(shown("A2"), "30285") << "the rows below a sheet's last row count too";
  // COUNTIFS can run through the rows and keep a count, but this formula has to lay the column out
  // in cells, and 1,200,000 rows don't fit. It fails whole instead of showing the part that fits.
  EXPECT_EQ(shown("C1"), "#VALUE!") << "a read that would stop short says so";
  EXPECT_THAT(SourceFailure(*s, A("C1")), ::testing::HasSubstr("more than a sheet holds"));
}

TEST_F(Sourced, IndexOverMatchReadsTheSourceOnceAtAnyLength) {
  // Shared with the source, which belongs to the host once opened, so the test can still read the
  // counters after the formulas are answered.
  auto probe = std::make_shared<paged::testing::TestSource::Probe>();
  host.Open = [probe](const Ctx&, const fileio::SourceSpec&) -> Result<std::unique_ptr<fileio::Source>> {
    // The id r + 1 on data row r, and its double beside it; 1,200,000 rows reach below a sheet's last row.
    std::vector<fileio::SourceColumn> cols{{"id", {}, true}, {"amount", {}, true}};
    return std::make_unique<paged::testing::TestSource>(
        cols, 1200000,
        [](std::int64_t r, std::span<fileio::LiveCell> out) {
          out[0] = {num(double(r + 1)), {}};
          out[1] = {num(double(2 * (r + 1))), {}};
        },
        probe);
  };
  link();
  set("A1", "=INDEX(sales!B:B,MATCH(150000,sales!A:A,0))");
  set("A2", "=INDEX(sales!B:B,MATCH(1100000,sales!A:A,0))");
  set("A3", "=MATCH(1100000,sales!A:A,0)");
  set("A4", "=INDEX(sales!B:B,1100001)");
  set("A5", "=INDEX(sales!B:B,MATCH(-1,sales!A:A,0))");
  settle();
  // The id 150000 is at position 150001 with the header counted, and INDEX takes the amount at
  // that same position, 2 × 150000. Both functions must count the header, or the answer would be
  // off by one row.
  EXPECT_EQ(shown("A1"), "300000");
  EXPECT_EQ(shown("A2"), "2200000") << "a row below a sheet's last row";
  EXPECT_EQ(shown("A3"), "1100001") << "the header is position 1";
  EXPECT_EQ(shown("A4"), "2200000");
  EXPECT_EQ(shown("A5"), "#N/A");
  EXPECT_LE(probe->fetched.load(), 4) << "INDEX reads one row";
  // There are three different lookups, for 150000, 1100000 and -1, as A2 and A3 ask the same one.
  // One walk for each comes to 3.6 million rows, under the limit of 4.8 million, while a second
  // walk for each would go past it.
  EXPECT_LE(probe->rowsRead.load(), 4 * 1200000) << "each MATCH walks the column once";
}

TEST_F(Sourced, ReadsWithoutAHostOrWithAFailedOpen) {
  link("Bad", "bad.parquet");
  set("A1", "=SUM(Bad!B:B)");
  set("A2", "=Bad!A2");
  // Taking the host away while the shape is pending doesn't turn the wait into an error. The
  // reason for a failure is known only after an open was tried, which settle does below.
  SetSources(*wb, nullptr);
  // With the shape pending every read waits for the open.
  EXPECT_EQ(shown("A2"), "Loading…");
  settle();
  EXPECT_EQ(shown("A2"), "#REF!");
  auto in = LookupSource(*wb, "bad");
  // A failed open leaves the shape unknown and records the error beside it, so Known alone can't
  // tell a failed source from one still waiting. Err has to be read too.
  EXPECT_FALSE(in->Known);
  EXPECT_EQ(in->Err, "not a Parquet file");
  // The message starts with the sheet's name as it was given, "Bad", though the lookup above found
  // it in lower case.
  EXPECT_EQ(SourceFailure(*s, A("A2")), "Bad: not a Parquet file");
}

// A range read whole through an operator waits while the source opens and gives its failure once it can't be
// read, as its neighbours that stream or read a cell do: also when the file goes while the workbook is open.
TEST_F(Sourced, ARangeThroughAnOperatorFailsWithItsSource) {
  // Captured by reference, so setting it later changes what the next open does without replacing
  // the host's function.
  bool gone = false;
  host.Open = [&gone](const Ctx&, const fileio::SourceSpec&) -> Result<std::unique_ptr<fileio::Source>> {
    if (gone) return std::unexpected(Error("The file is missing"));
    return std::unique_ptr<fileio::Source>(paged::testing::TestSource::Table(
        {"region", "amount"}, {{str("north"), num(10)}, {str("south"), num(20)}, {str("north"), num(5)}}));
  };
  link();
  set("A1", "=SUM(sales!B2:B4*2)");
  set("A2", "=SUM(sales!B2:B4)");
  set("A3", "=sales!B2");
  set("A4", "=COUNTA(sales!A2:A9&\"\")");
  settle();
  // (10 + 20 + 5) × 2. The multiplication needs the range as an array, which is a different way of
  // reading from the plain SUM in A2.
  EXPECT_EQ(shown("A1"), "70");
  // A2:A9 has eight cells, of which three hold data. Joining with an empty text turns the five
  // blanks into empty texts, and COUNTA counts those.
  EXPECT_EQ(shown("A4"), "8") << "rows past the source's end read as blanks";
  // A shape without columns and without an error puts the source back to pending, and the formula
  // that already had an answer waits again.
  SetSourceShape(*wb, "sales", "", SourceShape{});
  EXPECT_EQ(shown("A1"), "Loading…") << "while the source opens";
  // Has to be set before the reload, as the file is opened again during the settle that follows.
  gone = true;
  host.Reload("sales");
  settle();
  for (const char* at : {"A1", "A2", "A3"}) {
    EXPECT_EQ(shown(at), "#REF!") << at;
    EXPECT_EQ(SourceFailure(*s, A(at)), "sales: The file is missing") << at;
  }
}

// A source that grows while open: the cells and ranges that lay outside its old table take the new rows when the
// new shape is reported, as the calls over it do.
TEST_F(Sourced, ASourceThatGrowsIsReadAgainWhereItGrew) {
  // The table is built anew at each open from this count, read by reference. Row r, counted from
  // 0, holds 10 × (r + 1).
  std::int64_t rows = 3;
  host.Open = [&rows](const Ctx&, const fileio::SourceSpec&) -> Result<std::unique_ptr<fileio::Source>> {
    std::vector<std::vector<value::Value>> table;
    for (std::int64_t r = 0; r < rows; ++r) table.push_back({str(r % 2 ? "south" : "north"), num(double(10 * (r + 1)))});
    return std::unique_ptr<fileio::Source>(paged::testing::TestSource::Table({"region", "amount"}, table));
  };
  link();
  set("A1", "=sales!B5");
  set("A2", "=SUM(sales!B8:B10*1)");
  set("A3", "=SUM(sales!B8:B10)");
  settle();
  // With three data rows the source ends at row 4, so B8:B10 lies wholly below it and reads as
  // blanks. These zeros are the answers that must not be kept once the source has grown.
  EXPECT_EQ(shown("A2"), "0");
  EXPECT_EQ(shown("A3"), "0");
  rows = 10;
  host.Reload("sales");
  settle();
  // B5 is the row with r = 3, hence 40, the first one past the old end.
  EXPECT_EQ(shown("A1"), "40");
  EXPECT_EQ(shown("A2"), "240") << "70 + 80 + 90";
  EXPECT_EQ(shown("A3"), "240");
}

// Rules and lists read a source's range as formulas do: a dropdown from a source's column offers its texts and
// refuses others, and conditional formats whose formulas read a source colour once its answers are in.
TEST_F(Sourced, RulesAndListsReadASourceAsFormulasDo) {
  rules::AttachRules();
  link();
  // Opens the source and attaches the host before any rule asks, so what the looks below wait for
  // is the answers and not the opening.
  settle();
  set("A1", "north");
  set("A2", "west");
  set("A3", "south");
  // The range starts at row 2 to leave out the header. Its texts are north, south, north, and the
  // dropdown offers each of them once.
  rules::Validation list{.Ranges = {Rect{A("C1"), A("C3")}}, .Kind = rules::ValidRange, .Source = "sales!A2:A4",
                         .Reject = true};
  ASSERT_TRUE(rules::AddValidation(*s, list));
  // $A1 is relative in its row, so the formula asks about a different text in each cell of A1:A3.
  // North and south occur in the source and west doesn't.
  rules::CondFormat seen{.Ranges = {Rect{A("A1"), A("A3")}}, .Op = rules::OpFormula,
                         .Args = {"=COUNTIF(sales!$A:$A,$A1)>0", ""}, .Style = {.Bold = true}};
  ASSERT_TRUE(rules::AddCondFormat(*s, seen));
  // LEN works on the whole range as an array, so this rule has its range read, where the COUNTIF
  // above is answered as a call. North and south have five letters each, so all three rows pass
  // and the sum is 3.
  rules::CondFormat longer{.Ranges = {Rect{A("B1"), A("B1")}}, .Op = rules::OpFormula,
                           .Args = {"=SUM(--(LEN(sales!$A$2:$A$4)>4))=3", ""}, .Style = {.Italic = true}};
  ASSERT_TRUE(rules::AddCondFormat(*s, longer));
  // The first looks ask, as a frame draws them; the answers come with the host's jobs, and the looks are made
  // again with them.
  for (const char* at : {"A1", "A2", "A3", "B1", "C1", "C2"}) (void)rules::LookOf(*s, A(at));
  EXPECT_FALSE(rules::LookOf(*s, A("A1")).Style.Bold) << "while the answers are not in";
  EXPECT_TRUE(rules::DropdownItems(*s, A("C1")).empty()) << "while the answers are not in";
  EXPECT_EQ(rules::DropdownFailure(*s, A("C1")), "sales!A2:A4 is still being read");
  // CheckEntry returns a value when an entry isn't accepted and nothing when it is. Waiting marks
  // an entry that can't be judged yet, as opposed to one that the list refuses.
  auto waiting = rules::CheckEntry(*s, A("C2"), "north");
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->Waiting);
  // As the screen runs them: no cell waits for these answers, yet the looks are made again once they are in.
  paged::LinkedBook book(*wb);
  // Run does the reading, Store keeps the answer in the host, and Apply hands what changed to the
  // workbook. The order matters, since the looks are made again at Apply and must find the answer
  // in place.
  for (auto& j : host.Jobs()) {
    j->Run(Ctx{});
    paged::Apply(book, host.Store(*j));
  }
  EXPECT_TRUE(rules::LookOf(*s, A("A1")).Style.Bold);
  EXPECT_FALSE(rules::LookOf(*s, A("A2")).Style.Bold);
  EXPECT_TRUE(rules::LookOf(*s, A("A3")).Style.Bold);
  EXPECT_TRUE(rules::LookOf(*s, A("B1")).Style.Italic);
  EXPECT_EQ(rules::DropdownItems(*s, A("C1")), (std::vector<std::string>{"north", "south"}));
  // An entry that is in the list gives no value at all.
  EXPECT_FALSE(rules::CheckEntry(*s, A("C1"), "south"));
  auto refused = rules::CheckEntry(*s, A("C2"), "west");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->Reject);
}

// Conditional formats over a source colour once its answer is in, whichever comes first: the looks made while the
// source still opens, or the open. As on the screen, the host is given to the workbook once and its jobs' answers
// are applied one by one, with no cell waiting for the looks' questions.
TEST_F(Sourced, ConditionalFormatsOverASourceColourWhateverComesFirst) {
  rules::AttachRules();
  paged::LinkedBook book(*wb);
  auto runJobs = [&] {
    for (auto& j : host.Jobs()) {
      j->Run(Ctx{});
      paged::Apply(book, host.Store(*j));
    }
  };
  struct Case {
    std::string name;
    bool looksFirst;
  } cases[] = {{"looks before the open", true}, {"open before the looks", false}};
  // Keeps the host from being given to the workbook a second time in the second round. Attaching a
  // host makes the waiting questions be asked again, which would hide a missed update.
  bool hosted = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet* src = link(c.looksFirst ? "early" : "late");
    ASSERT_TRUE(src);
    std::string name = src->Name();
    // The rules go on a sheet of their own in each round, so the looks of the first round can't
    // answer for those of the second.
    Sheet* on = wb->AddSheet("on " + name, wb->Len()).value_or(nullptr);
    ASSERT_TRUE(on);
    ASSERT_TRUE(on->Set(A("A1"), "north"));
    ASSERT_TRUE(on->Set(A("A2"), "west"));
    rules::CondFormat seen{.Ranges = {Rect{A("A1"), A("A2")}}, .Op = rules::OpFormula,
                           .Args = {"=COUNTIF(" + name + "!$A:$A,$A1)>0", ""}, .Style = {.Bold = true}};
    ASSERT_TRUE(rules::AddCondFormat(*on, seen));
    // Tells the host about the sources the book has now, so this has to be done again in each
    // round, after the new source is linked.
    host.Link(paged::Links(book, [&](std::string_view p) { return path(std::string(p)); }, ""));
    if (!hosted) SetSources(*wb, &host);
    hosted = true;
    if (c.looksFirst) {
      EXPECT_FALSE(rules::LookOf(*on, A("A1")).Style.Bold) << "while the source opens";
    }
    // In the first round the rule has asked before this and the source is opened here. In the
    // second, the source opens without any look having been made, and the first question comes
    // with the look below.
    runJobs();
    // As the next frames draw them: the looks ask, and the answer comes with the host's next jobs.
    (void)rules::LookOf(*on, A("A1"));
    runJobs();
    EXPECT_TRUE(rules::LookOf(*on, A("A1")).Style.Bold);
    EXPECT_FALSE(rules::LookOf(*on, A("A2")).Style.Bold);
  }
}

// A call over a source whose other argument still waits for a source's read asks nothing: its answer would be
// dropped when the cell is computed again with the read in hand.
TEST_F(Sourced, ACallWaitingForAnArgumentAsksNothing) {
  link();
  settle();
  set("A1", "=ROWS(FILTER(sales!A2:A4,sales!B2:B4>6))");
  EXPECT_EQ(shown("A1"), "Loading…");
  auto jobs = host.Jobs();
  // FILTER's condition needs sales!B2:B4 compared with 6, and that comparison waits for the range.
  // The one job is the read of it.
  ASSERT_EQ(jobs.size(), 1u) << "the range the operator reads, and no call of FILTER over a waiting argument";
  EXPECT_EQ(jobs[0]->String().substr(0, 5), "range");
  paged::LinkedBook book(*wb);
  for (auto& j : jobs) {
    j->Run(Ctx{});
    paged::Apply(book, host.Store(*j));
  }
  // With the range in hand the cell is computed again, and now FILTER itself can be asked about.
  // This second question is why applying the jobs above wasn't enough.
  settle();
  // 10 and 20 are above 6 and 5 isn't, so two rows are left.
  EXPECT_EQ(shown("A1"), "2");
}

// A list over a source whose read fails refuses every entry, saying why as a formula over the same range explains
// its error.
TEST_F(Sourced, AListOverASourceThatCantBeReadSaysWhy) {
  rules::AttachRules();
  host.Open = [](const Ctx&, const fileio::SourceSpec&) -> Result<std::unique_ptr<fileio::Source>> {
    std::vector<fileio::SourceColumn> cols{{"region", {}, false}};
    auto t = std::make_unique<paged::testing::TestSource>(
        cols, 10, [](std::int64_t, std::span<fileio::LiveCell> out) { out[0] = {str("north"), {}}; });
    // The source opens as usual and has a known shape; the failure comes when its rows are read.
    // That differs from a file that can't be opened, where the shape stays unknown.
    t->FailAt = 1;
    return t;
  };
  link();
  settle();
  set("B1", "=SUM(LEN(sales!A2:A4))");
  rules::Validation list{.Ranges = {Rect{A("C1"), A("C3")}}, .Kind = rules::ValidRange, .Source = "sales!A2:A4",
                         .Reject = true};
  ASSERT_TRUE(rules::AddValidation(*s, list));
  (void)rules::CheckEntry(*s, A("C1"), "north");
  // The check before this put the list's question, and its own result was of no use. This settles
  // that question together with the one of B1.
  settle();
  EXPECT_EQ(shown("B1"), "#REF!");
  const std::string why = SourceFailure(*s, A("B1"));
  EXPECT_THAT(why, ::testing::HasSubstr("sales: read error at row"));
  EXPECT_EQ(rules::DropdownFailure(*s, A("C1")), "sales!A2:A4 gives #REF! (" + why + ")");
  auto refused = rules::CheckEntry(*s, A("C1"), "north");
  ASSERT_TRUE(refused);
  // The entry is refused for good, so the user isn't told to wait. The rows of this source are all
  // "north", so the refusal comes from the failed read and not from the text.
  EXPECT_FALSE(refused->Waiting);
  EXPECT_EQ(refused->Help, "Input must fall within specified range: sales!A2:A4 gives #REF! (" + why + ")");
}

// An array too large to build is said so of a streamed call as of an operator over the same range.
TEST_F(Sourced, ArraysTooLargeToBuildAreSaidSoOfStreamedCalls) {
  host.Open = [](const Ctx&, const fileio::SourceSpec&) -> Result<std::unique_ptr<fileio::Source>> {
    std::vector<fileio::SourceColumn> cols{{"a", {}, true}, {"b", {}, true}, {"c", {}, true}};
    // A2:C1000000 is 999,999 rows of three columns, 2,999,997 values, above the limit of 2,097,152
    // in the message. Each single column would stay below it.
    return std::make_unique<paged::testing::TestSource>(cols, 1000000,
                                                        [](std::int64_t r, std::span<fileio::LiveCell> out) {
                                                          // The values repeat after 1000 rows, so UNIQUE would
                                                          // give back just 1000 rows. The error has to come
                                                          // from the size of the range it takes in, not from
                                                          // that of its result.
                                                          for (auto& c : out) c = {num(double(r % 1000)), {}};
                                                        });
  };
  link();
  set("A1", "=SUM(sales!A2:C1000000*1)");
  set("A2", "=SORT(sales!A2:C1000000)");
  set("A3", "=UNIQUE(sales!A2:C1000000)");
  settle();
  const std::string tooLarge = "Array too large to build (more than 2097152 values) in ";
  EXPECT_EQ(s->ExplainError(A("A1")), tooLarge + "SUM(sales!A2:C1000000*1)");
  EXPECT_EQ(s->ExplainError(A("A2")), tooLarge + "SORT(sales!A2:C1000000)");
  EXPECT_EQ(s->ExplainError(A("A3")), tooLarge + "UNIQUE(sales!A2:C1000000)");
}

TEST_F(Sourced, ARefusedReadIsExplained) {
  link();
  // Set before any formula asks, so that the reads below are made under it.
  host.Budget = 1;
  set("A1", "=sales!A1:B2");
  set("A2", "=SUM(sales!B1:B3)");
  settle();
  EXPECT_EQ(shown("A1"), "#VALUE!");
  // A1:B2 is four cells against a budget of one, and the message names the number that would let
  // this read through.
  EXPECT_THAT(s->ExplainError(A("A1")), ::testing::HasSubstr("Raise max-cells to 4"));
  EXPECT_EQ(shown("A2"), "30") << "a streamed sum holds nothing of what it reads";
}

TEST_F(Sourced, AskWithoutHostIsNotAvailable) {
  link();
  // The shape is reported by hand with no host attached, so the source counts as open while its
  // rows can't be asked for. This separates #N/A, nobody to ask, from the wait for an opening.
  SetSourceShape(*wb, "sales", "", SourceShape{.Cols = {"k", "v"}, .Rows = 2});
  set("A1", "=sales!A2");
  set("A2", "=sales!A1");
  EXPECT_EQ(shown("A1"), "#N/A");
  // The column names are part of the shape, so row 1 is answered from there.
  EXPECT_EQ(shown("A2"), "k") << "the header needs no host";
  settle();
  EXPECT_EQ(shown("A1"), "north") << "installing a host asks again";
}

TEST_F(Sourced, WaitingCellsShareOneKeyAndClearedOnesAreSkipped) {
  link();
  settle();
  set("A1", "=SUM(sales!B2:B3)");
  set("A2", "=SUM(sales!B2:B3)*2");
  set("A3", "=sales!B4");
  EXPECT_EQ(shown("A1"), "Loading…");
  auto jobs = host.Jobs();
  // The column holds texts, whose cells may show in formats of their own: the sums show the first cell's.
  EXPECT_EQ(jobs.size(), 3u) << "one call question for both sums, one cell question, one of the sums' first cell";
  // The question of A3 is already out when the cell is cleared. Its answer still arrives below and
  // has to be dropped without filling the cell again.
  ASSERT_TRUE(s->Set(A("A3"), ""));
  paged::LinkedBook book(*wb);
  for (auto& j : jobs) {
    j->Run(Ctx{});
    paged::Apply(book, host.Store(*j));
  }
  EXPECT_EQ(shown("A1"), "30");
  // Both sums share the answer 10 + 20, and the doubling is done in the cell. The question is
  // keyed by the call inside the formula, not by the formula.
  EXPECT_EQ(shown("A2"), "60");
  EXPECT_EQ(shown("A3"), "");
}

// A source's tab holds its source alone, at A1, and no cell of its own: any other would leave a file that can't
// be read back.
TEST_F(Sourced, ChangesOfASourcesTabAreRefused) {
  Sheet* src = link();
  ASSERT_TRUE(src);
  settle();
  set("A1", "5");
  const std::string refused = "A linked source is read-only: its rows are the file's";
  // The edits return results of different types. This keeps just the error, so that they fit one
  // table.
  auto status = [](auto r) -> Status {
    if (!r) return std::unexpected(r.error());
    return Ok();
  };
  // All the edits are made while this table is filled, before the first is checked. Each must
  // leave the book as it was, or those after it would start from a changed one.
  struct Case {
    const char* name;
    Status st;
  } cases[] = {
      {"insert rows", src->InsertRows(0, 1)},
      {"insert columns", src->InsertCols(0, 2)},
      {"delete rows", src->DeleteRows(0, 1)},
      {"delete columns", src->DeleteCols(1, 1)},
      {"note", src->SetNote(A("C5"), "n")},
      {"paste", status(src->Paste(s->Copy(A("A1"), A("A1")), A("D4"), A("D4"), false))},
      {"fill down", status(src->FillDown(A("A1"), A("A3")))},
      {"move onto it", status(s->MoveTo(src, A("A1"), A("A1"), A("E2")))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.st ? "" : c.st.error().Message(), refused) << c.name;
  // The move was refused because of where it would go, and it must not have emptied the cell it
  // would have come from.
  EXPECT_EQ(shown("A1"), "5");
  std::string once;
  ASSERT_TRUE(Write(*wb, once));
  qjson::Reader in(once);
  // The written file is read by the same rules that refuse a source's tab with anything else on
  // it, so this would fail if an edit had left a cell there.
  auto back = readBook(in);
  EXPECT_TRUE(back) << (back ? "" : back.error().Message());
}

TEST_F(Sourced, SourceNamesAvoidSheetsAndTheOrderStepRules) {
  ASSERT_TRUE(wb->RenameSheet(s, "Sales"));
  // "Sales" and "sales" count as the same sheet name, so the source gets a number.
  EXPECT_EQ(SourceName(*wb, "sales.parquet"), "sales_2");
  Sheet* src = link();
  ASSERT_TRUE(src);
  EXPECT_EQ(src->Name(), "sales_2");
  EXPECT_EQ(wb->Index(src), 1);
  EXPECT_FALSE(LinkedAt(*src, A("A1"))) << "a source is no linked file";
  // Sheet names are cut to 31 characters, where the names of linked files may have 48.
  EXPECT_EQ(SourceName(*wb, std::string(40, 'q') + ".parquet").size(), 31u);

  EXPECT_EQ(SetSourceOrder(*wb, "nosuch", nullptr).error().Message(), "There's no linked source by that name");
  std::size_t before = wb->hist().undo.size();
  ASSERT_TRUE(SetSourceOrder(*wb, "sales_2", std::make_shared<SourceOrder>()));
  // Setting no order where there is none must not give the user an undo that does nothing. An
  // order that is set twice is treated otherwise, as the count below shows.
  EXPECT_EQ(wb->hist().undo.size(), before) << "an empty order where there was none makes no step";
  auto order = std::make_shared<SourceOrder>(SourceOrder{.Sort = {{.Col = 1, .Desc = true}}});
  ASSERT_TRUE(SetSourceOrder(*wb, "sales_2", order));
  ASSERT_TRUE(SetSourceOrder(*wb, "sales_2", order));
  EXPECT_EQ(wb->hist().undo.size(), before + 2) << "an equal order still makes a step";
  EXPECT_EQ(*LookupSource(*wb, "sales_2")->Source.Order, *order);
  // One undo for each of the two orders, the equal one included. The third goes back past the
  // linking itself.
  ASSERT_TRUE(wb->Undo());
  ASSERT_TRUE(wb->Undo());
  EXPECT_FALSE(LookupSource(*wb, "sales_2")->Source.Order);
  ASSERT_TRUE(wb->Undo());
  EXPECT_FALSE(LookupSource(*wb, "sales_2")) << "undoing the link removes the sheet";
}

TEST_F(Sourced, AScanOfAWaitingRangeShowsItsErrorOnce) {
  Sheet* src = link();
  SourceReads* reads = SourceReadsHooked();
  ASSERT_TRUE(reads);
  Rect r{A("A1"), A("B3")};
  // Room for four cells of a range of six. A pending source fills just the first of them, whatever
  // the room.
  Addr addrs[4];
  value::Value vals[4];
  // A scan that starts at the range's first cell gives the waiting text once, there. A caller
  // adding up the range meets it and stops.
  EXPECT_EQ(reads->Scan(*src, r, r.From, addrs, vals), 1);
  EXPECT_EQ(addrs[0], r.From);
  EXPECT_EQ(vals[0].String(), "Loading…");
  // A scan that goes on from a later cell gives nothing, so a range read in several batches
  // doesn't report the same error with each.
  EXPECT_EQ(reads->Scan(*src, r, A("B1"), addrs, vals), 0) << "a resumed scan";
  EXPECT_FALSE(reads->Bounds(*src, r).any);

  SetSourceShape(*wb, "sales", "", SourceShape{.Cols = {"k", "v"}, .Formats = {{}, value::Format{}}, .Rows = 2});
  auto b = reads->Bounds(*src, Rect{A("A1"), A("Z100")});
  ASSERT_TRUE(b.any);
  // Two data rows and the header give rows 1 to 3, and two columns give A and B. The range asked
  // for, A1:Z100, is cut down to that.
  EXPECT_EQ(b.used, (Rect{A("A1"), A("B3")}));
  // Column C is past the last column, so there is nothing in use, though the rows overlap.
  EXPECT_FALSE(reads->Bounds(*src, Rect{A("C1"), A("D9")}).any);
}

TEST_F(Sourced, AReportedShapeWithoutColumnsIsPending) {
  link();
  set("A1", "=sales!A1");
  SetSourceShape(*wb, "sales", "", SourceShape{});
  EXPECT_EQ(shown("A1"), "Loading…");
  // No host is attached in this test: the header comes from the shape, and reporting it is enough
  // to have the cell computed again.
  SetSourceShape(*wb, "sales", "", SourceShape{.Cols = {"x"}, .Formats = {}, .Rows = 1});
  EXPECT_EQ(shown("A1"), "x") << "the new shape recalculates the reader";
}

// --- The file form ----------------------------------------------------------------------------------------------

qjson::Value json(std::string_view text) {
  auto v = qjson::Decode(text);
  EXPECT_TRUE(v) << text;
  // On bad text the failure is recorded above and a default value is returned, so the caller goes
  // on without reading from a failed result.
  return v.value_or(qjson::Value{});
}

TEST(SourceOrderFile, WritesOnlyWhatIsSet) {
  // Columns are counted from 0 in memory and written as letters: 2 is C, 25 is Z, 26 is AA and 27
  // is AB.
  SourceOrder o{.Sort = {{.Col = 27, .Desc = true}}, .Filter = {{.Col = 2, .Cond = {.Op = CondGT, .Arg = "100"}}}};
  EXPECT_EQ(EncodeOrder(&o),
            R"({"sort":[{"column":"AB","desc":true}],"filter":[{"column":"C","condition":"gt","value":"100"}]})");
  SourceOrder plain{.Sort = {{.Col = 0}}, .Filter = {{.Col = 1, .Cond = {.Op = CondNotEmpty}}}};
  // An ascending sort leaves out "desc", and a condition without an argument leaves out "value".
  EXPECT_EQ(EncodeOrder(&plain), R"({"sort":[{"column":"A"}],"filter":[{"column":"B","condition":"not_empty"}]})");
  SourceOrder none;
  // An order with neither sorts nor filters is written as nothing, like a null one, so the file
  // doesn't tell them apart.
  EXPECT_FALSE(EncodeOrder(&none));
  EXPECT_FALSE(EncodeOrder(nullptr));
}

TEST(SourceOrderFile, ReadsBackAndRefusesWhatItCannotRead) {
  auto empty = DecodeOrder(json(R"({"sort":[],"filter":[]})"));
  ASSERT_TRUE(empty);
  // Two layers: the decoding succeeded, and the order it gives is null. An empty order in a file
  // thus becomes no order.
  EXPECT_FALSE(*empty);
  // The column letter is read in either case, and a missing value becomes an empty argument. The
  // writer leaves out values that are empty, so the reader has to accept that.
  auto eq = DecodeOrder(json(R"({"filter":[{"column":"c","condition":"eq"}]})"));
  ASSERT_TRUE(eq && *eq);
  EXPECT_EQ(**eq, (SourceOrder{.Filter = {{.Col = 2, .Cond = {.Op = CondEQ, .Arg = ""}}}}));
  // XFD is column 16384, the last of a sheet, so XFE is a well-formed name that is still refused.
  // A missing condition is reported like an unknown one, with an empty name in the message.
  struct Case {
    std::string text, err;
  } bad[] = {
      {R"({"sort":[{"column":"1"}]})", R"(invalid sort column "1")"},
      {R"({"filter":[{"column":"XFE","condition":"eq"}]})", R"(invalid filter column "XFE")"},
      {R"({"filter":[{"column":"A","condition":"equals"}]})", R"(invalid filter condition "equals")"},
      {R"({"filter":[{"column":"A"}]})", R"(invalid filter condition "")"},
  };
  for (const Case& c : bad) {
    auto o = DecodeOrder(json(c.text));
    ASSERT_FALSE(o) << c.text;
    EXPECT_EQ(o.error().Message(), c.err);
  }
}

std::string fileWith(std::string_view regions) {
  // The doubled braces are format's way of writing a single one. The one plain pair takes the
  // regions' text, which the caller passes with its square brackets.
  return fmt::format(R"({{"version": 4, "sheets": [{{"name": "Sheet1", "cells": {{}}}}, {{"name": "src", "cells": {{}},
    "regions": {}}}]}})",
                     regions);
}

Result<std::shared_ptr<Sheet>> readText(const std::string& text) {
  std::istringstream in(text);
  return Read(in);
}

TEST_F(Links, SourceRecordsRefuseWhatNoSourceCanBe) {
  // The records are wrong in different ways: an order without "paged", a paged region without a
  // path, one with a window, and a sort column that can't be read. A single bad record refuses the
  // whole file.
  struct Case {
    std::string rec, err;
  } cases[] = {
      {R"({"name":"s","at":"A1","path":"x.db","order":{"sort":[{"column":"A"}]}})",
       "region s: only a linked source has an order"},
      {R"({"name":"s","at":"A1","paged":true})", "region s: a linked source reads a file, all of it"},
      {R"({"name":"s","at":"A1","path":"x.db","paged":true,"window":5})",
       "region s: a linked source reads a file, all of it"},
      {R"({"name":"s","at":"A1","path":"x.db","paged":true,"order":{"sort":[{"column":"?"}]}})",
       R"(region s: invalid sort column "?")"},
  };
  for (const Case& c : cases) {
    auto r = readText(fileWith("[" + c.rec + "]"));
    ASSERT_FALSE(r) << c.rec;
    EXPECT_THAT(r.error().Message(), ::testing::HasSubstr(c.err));
  }
}

TEST_F(Links, ASourceTabHoldsItsSourceAloneAtA1) {
  const std::string source = R"({"name":"stock","at":"A1","path":"stock.db","table":"items","paged":true})";
  struct Case {
    std::string what, sheet;
  } cases[] = {
      {"a cell beside the source", R"("cells": {"C3": "7"}, "regions": [)" + source + "]"},
      {"the source at B2",
       R"("cells": {}, "regions": [{"name":"stock","at":"B2","path":"stock.db","table":"items","paged":true}])"},
      {"a linked file on the source's tab",
       R"("cells": {}, "regions": [)" + source + R"(, {"name":"t","at":"H1","path":"t.csv"}])"},
  };
  // Each case differs from a good file in one point: a cell at C3, the source placed at B2, or a
  // second region beside it.
  for (const Case& c : cases) {
    auto r = readText(R"({"version": 4, "sheets": [{"name": "Sheet1", "cells": {}}, {"name": "stock", )" + c.sheet +
                      "}]}");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().Message(), "sheet stock: a linked source's tab holds its source alone, at A1") << c.what;
  }
  // The same source with nothing beside it reads well, which shows that the refusals above come
  // from what was added or moved.
  auto alone = readText(R"({"version": 4, "sheets": [{"name": "Sheet1", "cells": {}}, {"name": "stock", "cells": {},)"
                        R"( "regions": [)" + source + "]}]}");
  ASSERT_TRUE(alone) << alone.error().Message();
}

TEST_F(Links, ASourceAndItsOrderSurviveTheFile) {
  Sheet* src = AddSource(*wb, "stock", s, LinkSource{.Path = "stock.db", .Table = "items"}).value_or(nullptr);
  ASSERT_TRUE(src);
  auto order = std::make_shared<SourceOrder>(SourceOrder{.Sort = {{.Col = 1, .Desc = true}}});
  ASSERT_TRUE(SetSourceOrder(*wb, "stock", order));
  std::string text;
  ASSERT_TRUE(Write(*wb, text));
  auto back = readText(text);
  ASSERT_TRUE(back) << back.error().Message();
  auto in = LookupSource(*(*back)->Book(), "STOCK");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->Sheet->Name(), "stock");
  EXPECT_EQ(in->Source.Table, "items");
  // The link was made without setting Paged. AddSource sets it, and it has to be in the file, or
  // the region would be read back as a linked file whose order is refused.
  EXPECT_TRUE(in->Source.Paged);
  ASSERT_TRUE(in->Source.Order);
  EXPECT_EQ(*in->Source.Order, *order);
  // The shape isn't kept in the file, as the source may have changed since. It is learned again
  // when the source opens.
  EXPECT_FALSE(in->Known) << "a source read from a file starts pending";
}

// --- Pivots over linked sources ----------------------------------------------------------------------------

struct PivotSourced : Links {
  // Unlike the fixture above, this one opens real files, so the SQLite tables on disk are read
  // through the same code as in use.
  PivotSourced() {
    AttachPivots();
    host.Open = fileio::OpenSource;
  }
  // The host is closed first, then the pivots are detached, and the base destructor detaches links
  // and regions after that: the reverse of the order in which they were attached.
  ~PivotSourced() override {
    host.Close();
    DetachPivots();
  }
  // Runs SQL on sales.db, creating the file at the first call and changing it at later ones. The
  // connection is closed before the host reads the file.
  void table(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path("sales.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  void settle() {
    paged::LinkedBook book(*wb);
    auto links = paged::Links(book, [&](std::string_view p) { return path(std::string(p)); }, "");
    host.Settle(Ctx{}, book, links);
  }
  // A pivot over the whole height of the source's columns A to C.
  Sheet* pivotOn(Sheet* src, Pivot p) {
    // The last row is MaxRows - 1 because addresses count from 0. A range of full height lets the
    // source grow without the pivot having to be changed.
    auto made = CreatePivot(*wb, *src, A("A1"), Addr{2, formula::MaxRows - 1}, "", std::move(p));
    EXPECT_TRUE(made) << (made ? "" : made.error().Message());
    return made.value_or(nullptr);
  }
  // The pivot's results row by row, cells joined by "|".
  std::vector<std::string> rows(const Sheet& ps) {
    // When the pivot has no range, ok is false and the list comes back empty, which then fails the
    // comparison in the test.
    auto [out, ok] = PivotRange(ps);
    std::vector<std::string> lines;
    for (std::int64_t r = 0; ok && r <= out.To.Row; ++r) {
      std::string line;
      for (std::int64_t c = 0; c <= out.To.Col; ++c) line += (c ? "|" : "") + ps.Value(Addr{c, r}).String();
      lines.push_back(line);
    }
    return lines;
  }

  paged::Host host;
};

TEST_F(PivotSourced, APivotOverASQLiteTableWaitsThenFollowsTheFile) {
  table(
      "CREATE TABLE sales(region TEXT, item TEXT, amount REAL);"
      "INSERT INTO sales VALUES('north','pen',10),('south','ink',20),('North','ink',5),('south','pen',1);");
  Sheet* src = AddSource(*wb, "", s, LinkSource{.Path = "sales.db", .Table = "sales"}).value_or(nullptr);
  ASSERT_NE(src, nullptr);
  Pivot p;
  p.Rows = {PivotGroup{0, false, 0}};
  p.Values = {PivotValue{2, Summarize::Sum, ShowAs::Plain, ""}};
  // Hides the records whose item is pen. Of the four records, North ink 5 and south ink 20 are
  // left.
  p.Filters = {PivotFilter{1, Criteria{.Hidden = {"pen"}}}};
  p.RowTotals = true;
  // The host is installed before the source has opened.
  paged::LinkedBook book(*wb);
  host.Link(paged::Links(book, [&](std::string_view f) { return path(std::string(f)); }, ""));
  SetSources(*wb, &host);
  Sheet* ps = pivotOn(src, p);
  ASSERT_NE(ps, nullptr);
  // Nothing has answered yet: the pivot shows that it is loading, with no failure.
  EXPECT_EQ(ps->Value(A("A1")).String(), "Loading…");
  // Waiting isn't a failure. PivotError stays empty, so the two states can be told apart without
  // looking at the cell's text.
  EXPECT_EQ(PivotError(*ps), "");
  settle();
  EXPECT_EQ(PivotError(*ps), "");
  // The groups are made without regard to case, and the "north" record is filtered out before it
  // can name its group. The total is 5 + 20.
  EXPECT_THAT(rows(*ps), ::testing::ElementsAre("region|SUM of amount", "North|5", "south|20", "Grand Total|25"));

  // The first record that passes the filter names the group: "North".
  // The file changes and the source is read again: the pivot follows.
  table("UPDATE sales SET amount = amount * 10;");
  // The reload is needed for the host to read the file again. The settle after it opens the source
  // anew and has the pivot computed from the changed amounts.
  host.Reload(src->Name());
  settle();
  EXPECT_THAT(rows(*ps), ::testing::ElementsAre("region|SUM of amount", "North|50", "south|200", "Grand Total|250"));
}

TEST_F(PivotSourced, NumericColumnsOfASourceStartAtSum) {
  table("CREATE TABLE sales(region TEXT, qty INTEGER, amount REAL); INSERT INTO sales VALUES('north',2,1.5);");
  Sheet* src = AddSource(*wb, "", s, LinkSource{.Path = "sales.db", .Table = "sales"}).value_or(nullptr);
  ASSERT_NE(src, nullptr);
  // Filled by hand, with no pivot sheet made, as the question is what a value field would start
  // with before the pivot exists.
  Pivot p;
  p.Source = src->Name();
  p.Range = Rect{A("A1"), Addr{2, formula::MaxRows - 1}};
  EXPECT_EQ(DefaultSummarize(*wb, 1, p), Summarize::CountA) << "nothing is known before the source opens";
  settle();
  struct Case {
    std::int64_t col;
    Summarize want;
  };
  // Text counts, both number columns sum, and column 3, past the last one of the table, falls back
  // to counting like one not yet known.
  for (Case c : {Case{0, Summarize::CountA}, Case{1, Summarize::Sum}, Case{2, Summarize::Sum},
                 Case{3, Summarize::CountA}}) {
    EXPECT_EQ(DefaultSummarize(*wb, c.col, p), c.want) << "column " << c.col;
  }
}

TEST_F(PivotSourced, ASourceIsReadByItsNamesOnceItOpens) {
  table("CREATE TABLE shop(item TEXT, qty INTEGER); INSERT INTO shop VALUES('pen',2),('ink',5),('pad',NULL);");
  Sheet* src = AddSource(*wb, "shop_2", s, LinkSource{.Path = "sales.db", .Table = "shop"}).value_or(nullptr);
  ASSERT_NE(src, nullptr);
  paged::LinkedBook book(*wb);
  host.Link(paged::Links(book, [&](std::string_view f) { return path(std::string(f)); }, ""));
  SetSources(*wb, &host);
  struct Case {
    std::string formula, before, after;
  };
  // Before the source opens, a wrong column name can't be told from a right one, so [nope] waits
  // with the rest and becomes #REF! later. A name with no region or source behind it fails at
  // once.
  const std::vector<Case> cases = {
      {"=SUM(nu.shop_2)", "Loading…", "7"},
      {"=SUM(shop_2[qty])", "Loading…", "7"},
      {"=COUNTA(shop_2[item])", "Loading…", "3"},
      {"=ROWS(shop_2[[#All],[item]:[qty]])", "Loading…", "4"},
      {"=SUM(shop_2[nope])", "Loading…", "#REF!"},
      {"=COUNTIF(nu.nothere,\"x\")", "#NAME?", "#NAME?"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string at = "A" + std::to_string(i + 1);
    set(at, cases[i].formula);
    EXPECT_EQ(shown(at), cases[i].before) << cases[i].formula;
  }
  settle();
  // The NULL quantity is left out of the sum, so 2 + 5 gives 7. The three items are counted
  // without the header, and [#All] takes the header in, which makes four rows.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(shown("A" + std::to_string(i + 1)), cases[i].after) << cases[i].formula;
}

TEST_F(PivotSourced, FailuresOfAPivotOverASource) {
  table("CREATE TABLE sales(region TEXT, amount REAL); INSERT INTO sales VALUES('north',1);");
  Sheet* src = AddSource(*wb, "", s, LinkSource{.Path = "sales.db", .Table = "sales"}).value_or(nullptr);
  ASSERT_NE(src, nullptr);
  Pivot p;
  p.Rows = {PivotGroup{0, false, 0}};
  // Column 2 is C, while the table has just A and B. That can't be known when the pivot is made,
  // so making it succeeds and the fault shows after the source opens.
  p.Values = {PivotValue{2, Summarize::Sum, ShowAs::Plain, ""}};
  Sheet* ps = pivotOn(src, p);
  ASSERT_NE(ps, nullptr);
  // No host is attached yet, which is reported as a failure here. With a host attached and no
  // answer so far, the pivot would be loading instead.
  EXPECT_EQ(PivotError(*ps), "Nothing reads linked sources here");
  settle();
  EXPECT_EQ(PivotError(*ps), src->Name() + " has no column C");
  EXPECT_EQ(ps->Value(A("A1")).String(), "#REF!");
}

}  // namespace
}  // namespace qel::sheet
