// The paged book and its cursors, and the answers of jobs: scans in pieces, resumed and restarted cursors, single
// cells, folds, range answers within the budget, read failures, and no cursor thread outliving its job.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/unicode.h"
#include "functions/eval.h"
#include "functions/stream.h"
#include "functions/testbook.h"
#include "paged/host.h"
#include "paged/paged_internal.h"
#include "paged/testsource.h"
#include "parquet/testwriter.h"

namespace qel::paged {
namespace {

using functions::num;
using functions::str;
using testing::TestSource;

// A text gets a leading apostrophe, so the text 12 shows as '12 and the number 12 as 12, and an
// empty text shows as ' while an empty cell shows as nothing. Comparing shown strings therefore
// compares kinds as well.
std::string show(const Value& v) { return v.Kind == value::KindText ? "'" + v.Str : v.String(); }

// Snapshots of test sources by name, for a book or a job.
struct Sources {
  // Keyed by the lower-cased name, while probes keeps the name as the test wrote it: a source
  // added as "N" is snaps["n"] and probes["N"].
  std::map<std::string, snapshot> snaps;
  std::map<std::string, std::shared_ptr<TestSource::Probe>> probes;

  // The reference is taken before the pointer is moved into the handle. It stays usable while
  // snaps holds that handle, so a test can still adjust the source after adding it, as the read
  // failure test does with FailAt.
  TestSource& add(std::string name, std::unique_ptr<TestSource> src) {
    TestSource& ref = *src;
    Handle h = Hold(std::move(src));
    snaps[unicode::ToLower(name)] = snapshot{name, h, ShapeOf(*h), 0, ""};
    return ref;
  }
  TestSource& table(std::string name, std::vector<std::string> cols, std::vector<std::vector<Value>> rows) {
    // The probe is shared between the source and this map, so a test can read its counters while
    // jobs run and after they have ended.
    auto p = std::make_shared<TestSource::Probe>();
    probes[name] = p;
    return add(name, TestSource::Table(std::move(cols), std::move(rows), p));
  }
  // A source of n rows whose cell (r, c) is the number r * 10 + c.
  TestSource& counting(std::string name, std::int64_t n, int cols) {
    auto p = std::make_shared<TestSource::Probe>();
    probes[name] = p;
    std::vector<fileio::SourceColumn> cs;
    // Columns are named a, b, c and so on, which are also the texts the header row is expected to
    // show.
    for (int c = 0; c < cols; ++c) cs.push_back({std::string(1, char('a' + c)), {}, true});
    return add(name, std::make_unique<TestSource>(
                         cs, n,
                         [](std::int64_t r, std::span<fileio::LiveCell> out) {
                           // r counts source rows from 0, and the header takes the sheet's first
                           // row, so sheet row k shows source row k - 2. B1001 is source row 999,
                           // column 1, and holds 9991.
                           for (std::size_t c = 0; c < out.size(); ++c) out[c] = {num(double(r * 10 + c)), {}};
                         },
                         p));
  }
};

struct Scanned {
  std::vector<std::string> cells;  // "B1=x"
  std::int64_t n = 0;
};
// Runs one Scan with buffers of `room` cells and renders what it delivered. n is kept as returned:
// a negative count makes the loop run zero times and leaves cells empty.
Scanned scan(book& b, std::string_view src, Rect r, Addr start, std::size_t room, bool vals = true) {
  std::vector<Addr> addrs(room);
  // An empty value span is how a caller asks Scan for addresses alone. That changes where a scan
  // stops, as the error value test shows.
  std::vector<Value> vs(vals ? room : 0);
  Scanned s;
  s.n = b.Scan(src, r, start, addrs, vs);
  for (std::int64_t i = 0; i < s.n; ++i) {
    std::string cell = formula::Addr(addrs[std::size_t(i)]).String();
    if (vals) cell += "=" + show(vs[std::size_t(i)]);
    s.cells.push_back(cell);
  }
  return s;
}

Rect rect(std::string_view a, std::string_view b) { return Rect{*formula::ParseAddr(a), *formula::ParseAddr(b)}; }

// Addr{} is A1, left of the range B1:C3, and the scan still begins at B1. The empty cells C2 and
// B3 are left out of the result rather than delivered as blanks.
TEST(PagedBook, ScanDeliversTheHeaderThenStoredCells) {
  Sources s;
  s.table("S", {"a", "b", "c"}, {{num(1), num(2), Value{}}, {num(4), Value{}, str("six")}});
  book b(Ctx::Background(), s.snaps);
  EXPECT_EQ(scan(b, "s", rect("B1", "C3"), Addr{}, 16).cells,
            (std::vector<std::string>{"B1='b", "C1='c", "B2=2", "C3='six"}));
  // An unknown source gives -1, which keeps it apart from the 0 of a known source with no stored
  // cells in the range.
  EXPECT_EQ(b.Scan("nope", rect("A1", "A2"), Addr{}, std::span<Addr>{}, {}), -1);
  EXPECT_EQ(scan(b, "S", rect("E1", "F9"), Addr{}, 4).n, 0) << "right of the last column";
  // Addr holds the column first and counts from zero, so {0, 5} is A6. The table ends at row 3.
  EXPECT_EQ(scan(b, "S", rect("A1", "A9"), Addr{0, 5}, 4).n, 0) << "a start below the table";
}

// The probe's scan count tells whether a call went on with the running cursor or started another.
// Each start address up to the jump is the cell right after the last one delivered, so the count
// must stay at 1.
TEST(PagedBook, ScansInPiecesContinueTheSameCursor) {
  Sources s;
  s.counting("N", 10000, 2);
  auto& probe = *s.probes["N"];
  book b(Ctx::Background(), s.snaps);
  Rect r = rect("A2", "B10000");
  auto first = scan(b, "N", r, r.From, 2);
  EXPECT_EQ(first.cells, (std::vector<std::string>{"A2=0", "B2=1"}));
  // The first piece filled its room with A2 and B2, so the next cell in reading order is A3, which
  // is {0, 2}.
  auto second = scan(b, "N", r, Addr{0, 2}, 3);
  EXPECT_EQ(second.cells, (std::vector<std::string>{"A3=10", "B3=11", "A4=20"}));
  // Resumed mid-row.
  EXPECT_EQ(scan(b, "N", r, Addr{1, 3}, 1).cells, (std::vector<std::string>{"B4=21"}));
  EXPECT_EQ(probe.scans, 1);

  // Elsewhere: the cursor stops and a new one starts there.
  EXPECT_EQ(scan(b, "N", r, Addr{0, 5000}, 1).cells, (std::vector<std::string>{"A5001=49990"}));
  EXPECT_EQ(probe.scans, 2);
  // The last cursor has most of its rows still ahead of it, so the book must be closed before the
  // probe can show that no scan is running.
  b.close();
  EXPECT_EQ(probe.scanning, 0) << "every cursor thread has ended";
}

// With values wanted, the scan delivers the error cell itself and then stops, so A4 is missing
// although there was room for it. With addresses alone all three cells come back.
TEST(PagedBook, ErrorValuesStopAScanOnlyWhenValuesAreWanted) {
  Sources s;
  s.table("S", {"a"}, {{num(1)}, {functions::ErrDiv0}, {num(3)}});
  book b(Ctx::Background(), s.snaps);
  EXPECT_EQ(scan(b, "S", rect("A2", "A4"), Addr{0, 1}, 8).cells, (std::vector<std::string>{"A2=1", "A3=#DIV/0!"}));
  // A second book starts without the cursor the first scan left behind, so the two results differ
  // only through the values asked for.
  book c(Ctx::Background(), s.snaps);
  EXPECT_EQ(scan(c, "S", rect("A2", "A4"), Addr{0, 1}, 8, false).cells, (std::vector<std::string>{"A2", "A3", "A4"}));
}

// Reads cells one at a time and watches the probe's fetch count to tell which reads went to the
// source and which were answered from what the book already had.
TEST(PagedBook, SingleCells) {
  Sources s;
  s.counting("N", 1000, 3);
  auto& probe = *s.probes["N"];
  book b(Ctx::Background(), s.snaps);
  EXPECT_EQ(show(b.Cell("n", *formula::ParseAddr("B1"))), "'b");
  EXPECT_EQ(show(b.Cell("N", *formula::ParseAddr("B1001"))), "9991");
  // Only B1001 was fetched. The header cell B1 is answered from the column names.
  EXPECT_EQ(probe.fetched, 1);
  EXPECT_EQ(show(b.Cell("N", *formula::ParseAddr("B1002"))), "") << "past the last row";
  EXPECT_EQ(show(b.Cell("N", *formula::ParseAddr("D2"))), "") << "past the last column";
  EXPECT_EQ(show(b.Cell("M", *formula::ParseAddr("A2"))), "#REF!");

  // Thirty cells over three columns are ten full rows, sheet rows 500 to 509. C502 lies among
  // them, A700 does not.
  scan(b, "N", rect("A500", "C600"), Addr{0, 499}, 30);
  // Taken after the scan, so that the comparisons below count only what the single cell reads
  // fetch.
  std::int64_t fetched = probe.fetched;
  EXPECT_EQ(show(b.Cell("N", *formula::ParseAddr("C502"))), "5002");
  EXPECT_EQ(probe.fetched, fetched) << "a cell the last scan returned needs no fetch";
  EXPECT_EQ(show(b.Cell("N", *formula::ParseAddr("A700"))), "6980");
  EXPECT_EQ(probe.fetched, fetched + 1);
}

// Fold returns an error value or nothing, so a false result means it succeeded. The range may run
// far past the source's last row: just the stored rows and the header are counted.
TEST(PagedBook, FoldAddsTheHeaderAsTextAndReadsOnce) {
  Sources s;
  s.counting("N", 100, 2);
  book b(Ctx::Background(), s.snaps);
  functions::Agg agg = functions::CountingStart();
  EXPECT_FALSE(b.Fold("N", rect("A1", "B1048576"), agg));
  // 100 rows of 2 cells and 2 header texts make 202. The numbers alone are 200.
  EXPECT_EQ(agg.count, 202);
  EXPECT_EQ(agg.nums, 200);

  functions::Agg sum;
  EXPECT_FALSE(b.Fold("N", rect("B2", "B11"), sum));
  EXPECT_EQ(sum.sum.Total(), 1 + 11 + 21 + 31 + 41 + 51 + 61 + 71 + 81 + 91);
  // The first fold read all 100 rows and the second the 10 rows behind B2:B11. Without stopping at
  // the range's last row the total would be 200.
  EXPECT_EQ(s.probes["N"]->rowsRead, 110) << "a fold stops after its last row";

  functions::Agg none;
  EXPECT_EQ(show(*b.Fold("X", rect("A1", "A2"), none)), "#REF!");
}

// The budget counts the cells of the requested range, header row included, and a range over it is
// refused as a whole instead of being cut short.
TEST(PagedBook, RangeValuesWithinTheBudget) {
  Sources s;
  s.table("S", {"a", "b", "c"},
          {{num(1), num(2), num(3)}, {num(4), functions::ErrDiv0, num(6)}, {num(7), num(8), num(9)}});
  book b(Ctx::Background(), s.snaps);
  // A1:C4 is 4 rows of 3 cells, so 12 against a budget of 10. The message names the 12 that would
  // be enough.
  SourceAnswer over = b.rangeValues("S", Addr{0, 0}, Addr{2, 3}, 10);
  EXPECT_EQ(show(over.V), "#VALUE!");
  EXPECT_EQ(over.Why,
            "Raise max-cells to 12 to read S whole. It is 10; SUM, COUNTIFS, XLOOKUP and the like read a source of "
            "any size.");
  Sources big;
  big.counting("Big", 600000, 2);
  book bb(Ctx::Background(), big.snaps);
  // 600,001 rows with the header, times 2 columns, is 1,200,002. This larger case also pins down
  // the thousands separators in the message.
  EXPECT_EQ(bb.rangeValues("Big", Addr{0, 0}, Addr{1, 600000}, 1000000).Why,
            "Raise max-cells to 1,200,002 to read Big whole. It is 1,000,000; SUM, COUNTIFS, XLOOKUP and the like "
            "read a source of any size.");

  // Leaving out the header makes it 9 cells, which fits into 10. The #DIV/0! in the middle must
  // come back as one of the values, although a single Scan that wants values stops at it.
  SourceAnswer fits = b.rangeValues("S", Addr{0, 1}, Addr{2, 3}, 10);
  ASSERT_TRUE(fits.A);
  EXPECT_EQ(fits.A->Rows, 3);
  EXPECT_EQ(fits.A->Cols, 3);
  std::vector<std::string> got;
  for (std::int64_t r = 0; r < 3; ++r) {
    for (std::int64_t c = 0; c < 3; ++c) got.push_back(show(fits.A->At(r, c)));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4", "#DIV/0!", "6", "7", "8", "9"}))
      << "every cell, past the error value";

  // F1:G3 lies wholly right of the three columns. The answer is still an array, with a single
  // empty cell, so a caller finds one to read.
  SourceAnswer right = b.rangeValues("S", Addr{5, 0}, Addr{6, 2}, 10);
  ASSERT_TRUE(right.A);
  EXPECT_EQ(right.A->Rows * right.A->Cols, 1);
  EXPECT_EQ(show(right.A->At(0, 0)), "");
}

// A2:A3001 covers all 3,000 source rows. Besides the size, one value from the middle and the last
// one are checked, since rows lost or repeated between two reads would shift them.
TEST(PagedBook, RangeValuesReadPastAFullBuffer) {
  Sources s;
  s.counting("N", 3000, 1);
  book b(Ctx::Background(), s.snaps);
  SourceAnswer a = b.rangeValues("N", Addr{0, 1}, Addr{0, 3000}, 10000);
  ASSERT_TRUE(a.A);
  EXPECT_EQ(a.A->Rows, 3000);
  EXPECT_EQ(show(a.A->At(2999, 0)), "29990");
  EXPECT_EQ(show(a.A->At(1024, 0)), "10240");
}

// An answer job over the given snapshots.
struct Asked {
  SourceAnswer ans;
  Done done;
};
// Takes a question through the whole life of a job: link the sources, run and store the jobs that
// open them, ask once to get the answer job queued, run and store that, then ask again. It expects
// the first ask to be not ready and the second to be ready.
Asked askJob(Sources& s, SourceQuestion q, std::int64_t budget = 10000000) {
  // The job is made by a host that links handles of these snapshots.
  Host h;
  h.Budget = budget;
  std::map<std::string, Handle> hs;
  // The map is copied into the Open callback, so the handles live as long as the host can open a
  // source.
  for (auto& [name, snap] : s.snaps) hs[name] = snap.h;
  h.Open = [hs](const Ctx&, const fileio::SourceSpec& spec) -> qel::Result<std::unique_ptr<fileio::Source>> {
    // A thin wrapper: every generation reads the one shared test source.
    struct shared final : fileio::Source {
      Handle h;
      Status Close() override { return {}; }
      std::vector<fileio::SourceColumn> Columns() override { return h->Columns(); }
      qel::Result<std::vector<fileio::LiveRow>> Fetch(const Ctx& c, std::span<const std::int64_t> r,
                                                      fileio::ColList cols) override {
        return h->Fetch(c, r, cols);
      }
      std::int64_t Rows() override { return h->Rows(); }
      Status Scan(const Ctx& c, std::int64_t f, fileio::ColList cols, const RowFn& fn) override {
        return h->Scan(c, f, cols, fn);
      }
      qel::Result<std::unique_ptr<fileio::SourceView>> View(const Ctx& c, const fileio::SourceOrder& o) override {
        return h->View(c, o);
      }
    };
    auto w = std::make_unique<shared>();
    w->h = hs.at(spec.Path);
    return w;
  };
  std::vector<Linked> links;
  // Name and path are both the lower-case key from snaps, which is what lets hs.at(spec.Path) find
  // the handle.
  for (auto& [name, snap] : s.snaps) links.push_back(Linked{name, fileio::SourceSpec{.Path = name}});
  h.Link(links);
  // These first jobs open the linked sources. They have to be stored before the question, which
  // needs an opened source.
  for (auto& j : h.Jobs()) {
    j->Run(Ctx::Background());
    h.Store(*j);
  }
  // Asking is what puts the answer job in the queue, so this call must come before Jobs(), which
  // then returns exactly that one.
  EXPECT_FALSE(h.Answer(q).second);
  auto jobs = h.Jobs();
  EXPECT_EQ(jobs.size(), 1u);
  jobs[0]->Run(Ctx::Background());
  Asked out;
  out.done = h.Store(*jobs[0]);
  auto [a, ready] = h.Answer(q);
  EXPECT_TRUE(ready);
  out.ans = a;
  return out;
}

TEST(AnswerJob, StreamedCallsAndRanges) {
  Sources s;
  s.counting("N", 50000, 2);
  SourceQuestion q;
  q.Kind = AskKind::Call;
  q.Source = "N";
  q.Call.Fn = "SUM";
  // B1 is the header text b, which SUM passes over, so the total comes from the 50,000 numbers
  // alone.
  q.Call.Args = {functions::StreamArg{"N", rect("B1", "B1048576"), {}}};
  Asked got = askJob(s, q);
  // 10 × (0 + … + 49999) + 50000 × 1
  EXPECT_EQ(show(got.ans.V), "12499800000");
  EXPECT_EQ(s.probes["N"]->scanning, 0);

  SourceQuestion r;
  r.Kind = AskKind::Range;
  r.Source = "N";
  // A2:B5 is source rows 0 to 3, so the array's last cell (3, 1) holds 3 * 10 + 1 = 31.
  r.R = rect("A2", "B5");
  Asked range = askJob(s, r);
  ASSERT_TRUE(range.ans.A);
  EXPECT_EQ(show(range.ans.A->At(3, 1)), "31");

  SourceQuestion big = r;
  // 50,001 rows of 2 cells are 100,002, far over the budget of 1,000 passed below.
  big.R = rect("A1", "B50001");
  EXPECT_EQ(show(askJob(s, big, 1000).ans.V), "#VALUE!");
}

// A range that ends at the sheet's last row stands for the whole column, so a streamed call goes
// on to the source's own end. A range that ends one row earlier is taken literally, and one handed
// back as values is held to the grid.
TEST(AnswerJob, AWholeColumnReadsASourceLongerThanASheetToItsEnd) {
  // Cells (r, 0) = 10r and (r, 1) = 10r + 1 for the source's rows r, one more than fit below a sheet's header.
  constexpr std::int64_t rows = 1200000;
  Sources s;
  s.counting("Big", rows, 2);
  const Rect colA = rect("A1", "A1048576"), colB = rect("B1", "B1048576");
  struct Case {
    const char* what;
    std::string fn;
    std::vector<functions::StreamArg> args;
    std::string want;
  };
  // A sheet has room for 1,048,575 source rows below the header, so row 1048575, with 10485750 in
  // A, is the first beyond it: 1200000 - 1048575 = 151425. In the case of two criteria, A keeps
  // source rows 1199998 and 1199999, and B drops the first of them. A2:A1048575 has 1,048,574
  // rows.
  const std::vector<Case> cases = {
      {"count of every row", "COUNTIFS", {{"Big", colB, {}}, {"", {}, str(">=0")}}, "1200000"},
      {"count of the rows past the sheet's end", "COUNTIF", {{"Big", colA, {}}, {"", {}, str(">=10485750")}},
       "151425"},
      {"sum", "SUM", {{"Big", colA, {}}}, "7199994000000"},
      {"two criteria",
       "COUNTIFS",
       {{"Big", colA, {}}, {"", {}, str(">=11999980")}, {"Big", colB, {}}, {"", {}, str("<>11999981")}},
       "1"},
      {"a range that stops above the sheet's end is read as given", "COUNT", {{"Big", rect("A2", "A1048575"), {}}},
       "1048574"},
  };
  for (const Case& c : cases) {
    SourceQuestion q;
    q.Kind = AskKind::Call;
    q.Source = "Big";
    q.Call.Fn = c.fn;
    q.Call.Args = c.args;
    EXPECT_EQ(show(askJob(s, q).ans.V), c.want) << c.what;
  }
  // Values handed back as a range cannot reach past a sheet: that read says so instead of stopping short.
  SourceQuestion r;
  r.Kind = AskKind::Range;
  r.Source = "Big";
  r.R = colA;
  // The budget is far above the number of cells, so the refusal can only come from the source
  // being longer than a sheet. The message says "big" because askJob links sources under their
  // lower-case names.
  Asked range = askJob(s, r, 100000000);
  EXPECT_EQ(show(range.ans.V), "#VALUE!");
  EXPECT_EQ(range.ans.Why,
            "big has 1,200,000 rows, more than a sheet holds, so its values can't be handed back whole; SUM, "
            "COUNTIFS, XLOOKUP and the like read a source of any size.");
  // A range inside the grid that ends at its last row is just its rows, as the cell there reads.
  for (const Rect& inside : {rect("A1048570", "B1048576"), rect("B1048576", "B1048576")}) {
    SourceQuestion bottom = r;
    bottom.R = inside;
    Asked last = askJob(s, bottom, 100000000);
    ASSERT_TRUE(last.ans.A) << last.ans.Why;
    EXPECT_EQ(show(last.ans.A->At(last.ans.A->Rows - 1, last.ans.A->Cols - 1)), "10485741");
  }
  EXPECT_EQ(s.probes["Big"]->scanning, 0);
}

// The failure comes after thousands of good rows. The partial count must be given up, and the
// answer becomes #REF! with the source's name and its error as the reason.
TEST(AnswerJob, AReadFailureMidStreamBecomesTheAnswer) {
  Sources s;
  TestSource& src = s.counting("Logs", 20000, 1);
  // FailAt counts rows from 0 while the message counts from 1, so 9000 is reported as row 9001.
  src.FailAt = 9000;
  SourceQuestion q;
  q.Kind = AskKind::Call;
  q.Source = "Logs";
  q.Call.Fn = "COUNTIF";
  q.Call.Args = {functions::StreamArg{"Logs", rect("A2", "A20001"), {}}, functions::StreamArg{"", {}, str(">5")}};
  Asked got = askJob(s, q);
  EXPECT_EQ(show(got.ans.V), "#REF!");
  EXPECT_EQ(got.ans.Why, "Logs: read error at row 9001");
  EXPECT_EQ(s.probes["Logs"]->scanning, 0) << "no cursor thread outlives the job";
}

// 30 stands in source row 3 of a million, so the lookup is settled almost at once. The cursors
// still have rows ahead of them then and must be stopped, not run to their end.
TEST(AnswerJob, CursorsStopWhenTheEvaluatorStopsEarly) {
  Sources s;
  s.counting("N", 1000000, 1);
  SourceQuestion q;
  q.Kind = AskKind::Call;
  q.Source = "N";
  q.Call.Fn = "XLOOKUP";
  q.Call.Args = {functions::StreamArg{"", {}, num(30)}, functions::StreamArg{"N", rect("A2", "A1000001"), {}},
                 functions::StreamArg{"N", rect("A2", "A1000001"), {}}};
  Asked got = askJob(s, q);
  EXPECT_EQ(show(got.ans.V), "30");
  EXPECT_EQ(s.probes["N"]->scanning, 0);
  // rowsRead adds up the rows of all scans of this source, so the bound holds for the lookup and
  // the return column together.
  EXPECT_LT(s.probes["N"]->rowsRead, 1000000) << "the stream was not read to its end";
}

TEST(AnswerJob, CancellingARunningJobStopsItsCursors) {
  // Static, because make_unique binds it to a reference inside the Open lambda. A plain local
  // would have to be captured there.
  static constexpr std::int64_t rows = 20000000;
  auto probe = std::make_shared<TestSource::Probe>();
  Host h;
  h.Open = [probe](const Ctx&, const fileio::SourceSpec&) -> qel::Result<std::unique_ptr<fileio::Source>> {
    std::vector<fileio::SourceColumn> cols{{"a", {}, true}, {"b", {}, true}};
    return std::make_unique<TestSource>(
        cols, rows,
        [](std::int64_t r, std::span<fileio::LiveCell> out) {
          for (std::size_t c = 0; c < out.size(); ++c) out[c] = {num(double(r + c)), {}};
        },
        probe);
  };
  h.Link(std::vector<Linked>{Linked{"Huge", fileio::SourceSpec{.Path = "huge"}}});
  for (auto& j : h.Jobs()) {
    j->Run(Ctx::Background());
    h.Store(*j);
  }
  auto [src, gen] = h.Source("Huge");
  ASSERT_TRUE(src);
  SourceQuestion q;
  q.Kind = AskKind::Call;
  q.Source = "Huge";
  q.Call.Fn = "SUMIFS";
  q.Call.Args = {functions::StreamArg{"Huge", rect("A2", "A1048576"), {}},
                 functions::StreamArg{"Huge", rect("B2", "B1048576"), {}}, functions::StreamArg{"", {}, str(">0")}};
  // Whole columns of a sheet stop at its last row, so read the source far below it.
  q.Call.Args[0].R.To.Row = q.Call.Args[1].R.To.Row = rows;
  EXPECT_FALSE(h.Answer(q).second);
  auto jobs = h.Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  std::stop_source stop;
  // Only this run gets a context with a stop token. The opening job above ran to its end under the
  // background context.
  Ctx ctx;
  ctx.stop = stop.get_token();
  std::jthread runner([&] { jobs[0]->Run(ctx); });
  // The pause lets the run start its cursors. The source has to be long enough that the run is not
  // finished by then, or its answer would be stored and the last two checks would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.request_stop();
  // The join comes before any check: the job and its cursors are still at work until Run returns,
  // and Store reads the job.
  runner.join();
  EXPECT_EQ(probe->scanning, 0) << "its cursor threads have ended";
  EXPECT_TRUE(h.Store(*jobs[0]).Keys.empty()) << "a cancelled run is not cached";
  // With nothing stored the question is simply open again, so asking once more gives not ready
  // rather than a half-finished sum.
  EXPECT_FALSE(h.Answer(q).second);
}

// Uses the real OpenSource in place of a test source. A failed open is still stored: Done names
// the source, carries the error as plain words and has a shape without columns.
TEST(AnswerJob, OpenOfAMissingFileStoresThatItIsNotThere) {
  Host h;
  h.Open = fileio::OpenSource;
  h.Link(std::vector<Linked>{Linked{"P", fileio::SourceSpec{.Path = "/nonexistent/qel/p.parquet"}}});
  auto jobs = h.Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]->Run(Ctx::Background());
  Done d = h.Store(*jobs[0]);
  EXPECT_EQ(d.Opened, "P");
  EXPECT_EQ(d.Err, "the file isn't there");
  EXPECT_TRUE(d.Shape.Cols.empty());
}

TEST(PlainView, PagesOfTheSourcesOwnOrder) {
  Sources s;
  TestSource& src = s.counting("N", 20, 2);
  auto v = src.View(Ctx::Background(), fileio::SourceOrder{});
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)->Rows(), 20);
  // Rows 18 and 19 are all that is left of 20, so a page of 10 is cut to 2. Page takes source rows
  // counted from 0, with no header among them.
  auto p = (*v)->Page(Ctx::Background(), 18, 10);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Rows, (std::vector<std::int64_t>{18, 19}));
  ASSERT_EQ(p->Cells.size(), 2u);
  EXPECT_EQ(show(p->Cells[1][1].V), "191");
  // A start right after the last row, a count of zero and a negative start each give an empty page
  // and not an error.
  for (auto [first, count] : {std::pair<std::int64_t, std::int64_t>{20, 10}, {0, 0}, {-1, 5}}) {
    auto e = (*v)->Page(Ctx::Background(), first, count);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->Rows.empty() && e->Cells.empty()) << first << " " << count;
  }
}

}  // namespace
}  // namespace qel::paged

namespace qel::paged {
namespace {

// Collects (value, position) pairs until Next has no more. The end alone does not tell success
// from a failed read, so callers check Err() afterwards.
std::vector<std::pair<double, std::int64_t>> drain(functions::Sorted& s) {
  std::vector<std::pair<double, std::int64_t>> out;
  while (auto n = s.Next()) out.push_back({n->v, n->pos});
  return out;
}

TEST(PagedBook, SortedNumbersSkipTheHeaderAndNonNumbers) {
  Sources s;
  s.table("T", {"a", "b"},
          {{num(5), str("x")}, {num(2), num(9)}, {Value{}, num(2)}, {num(7), value::ErrNA}, {num(1), num(0)}});
  book b(Ctx::Background(), s.snaps);
  // A1:B3 holds the header and the first two data rows; positions count over the clipped data rows.
  auto [sorted, err] = b.SortedNums("T", rect("A1", "B3"));
  ASSERT_TRUE(sorted);
  EXPECT_FALSE(err);
  EXPECT_EQ(sorted->Len(), 3);
  EXPECT_EQ(drain(*sorted), (std::vector<std::pair<double, std::int64_t>>{{2, 2}, {5, 0}, {9, 3}}));
  EXPECT_TRUE(sorted->Err());
  EXPECT_TRUE(sorted->Close());

  // B5 holds #N/A. An error value in the range takes the place of the whole result, so there is no
  // sorted sequence at all, just the error.
  auto [none, errNA] = b.SortedNums("T", rect("B2", "B6"));
  EXPECT_FALSE(none);
  ASSERT_TRUE(errNA);
  EXPECT_EQ(show(*errNA), "#N/A");

  // A range of nothing but the header is no failure: it gives a sequence of length 0.
  auto [header, e2] = b.SortedNums("T", rect("A1", "B1"));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Len(), 0);
  EXPECT_FALSE(b.SortedNums("Missing", rect("A1", "A2")).first);
  b.close();
}

TEST(AnswerJob, OrderStatisticsReadSortedNumbers) {
  Sources s;
  // An odd number of rows leaves one middle number, at index 25000, with no averaging of two.
  s.counting("N", 50001, 1);
  SourceQuestion q;
  q.Kind = AskKind::Call;
  q.Source = "N";
  q.Call.Fn = "MEDIAN";
  q.Call.Args = {functions::StreamArg{"N", rect("A1", "A1048576"), {}}};
  // 0, 10, …, 500000: the middle one.
  EXPECT_EQ(show(askJob(s, q).ans.V), "250000");
}

TEST(PagedBook, JobsFoldingOneRangeTogetherReadItOnce) {
  Sources s;
  s.counting("N", 200000, 2);
  snapshot& snap = s.snaps["n"];
  // The share hangs on the snapshot, so the books made from these snaps find each other's folds
  // through it.
  snap.folds = std::make_shared<foldShare>();
  // Four jobs at once: one folds, the others wait for its fold or find it done.
  std::vector<functions::Agg> got(4);
  {
    // The threads join when this vector goes out of scope at the end of the block, so the checks
    // after it see finished results.
    std::vector<std::jthread> jobs;
    for (functions::Agg& agg : got) {
      jobs.emplace_back([&s, &agg] {
        // Each thread has its own book and writes to its own element of got. What they have in
        // common is the snapshot with its share.
        book b(Ctx::Background(), s.snaps);
        std::optional<Value> err;
        EXPECT_TRUE(b.RangeAgg("N", rect("B1", "B1048576"), agg, err));
        EXPECT_FALSE(err);
      });
    }
  }
  for (const functions::Agg& agg : got) {
    EXPECT_EQ(agg.nums, 200000);
    EXPECT_EQ(agg.count, 200001) << "the header counts as text";
    EXPECT_EQ(agg.sum, got[0].sum);
  }
  // Had each of the four jobs folded for itself, this would be 800,000.
  EXPECT_EQ(s.probes["N"]->rowsRead, 200000);
  functions::Agg other;
  std::optional<Value> err;
  book b(Ctx::Background(), s.snaps);
  // A2:A11 holds 0, 10, up to 90, which add up to 450. The stored fold covers column B and must
  // not be used for it.
  EXPECT_TRUE(b.RangeAgg("N", rect("A2", "A11"), other, err));
  EXPECT_EQ(other.sum.Total(), 450) << "another range folds for itself";
}

// --- Folds and windows read in bulk against the evaluator over the same cells --------------------------------------

// Every call answered by a job's book over the source, and by the evaluator over a sheet holding the cells the
// source's Scan gives row by row: the runs read in bulk (folds, shared folds, windows of the conditional functions)
// must answer alike. Column letters stand for the source's whole columns; other arguments are values.
void expectBulkAnswersAsTheEvaluator(Handle h, const std::string& what) {
  std::map<std::string, snapshot> snaps{{"src", snapshot{"src", h, ShapeOf(*h), 0, "", std::make_shared<foldShare>()}}};
  const SourceShape& shape = snaps["src"].shape;
  functions::testing::TestBook tb;
  for (std::size_t c = 0; c < shape.Cols.size(); ++c) tb.SetAt("src", Addr{std::int64_t(c), 0}, str(shape.Cols[c]));
  Status scanned =
      h->Scan(Ctx::Background(), 0, std::nullopt, [&](std::int64_t r, std::span<const fileio::LiveCell> cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
          // Rows move down by one to leave room for the header set above. Empty cells are not set
          // at all, so the evaluator sees them as blank, which is what COUNTBLANK and the
          // criterion "" depend on.
          if (cells[c].V.Kind != value::KindEmpty) tb.SetAt("src", Addr{std::int64_t(c), r + 1}, cells[c].V);
        }
        return true;
      });
  ASSERT_TRUE(scanned) << scanned.error().Message();
  // col is a column letter, or 0 when the argument is the value v.
  struct Arg {
    char col = 0;
    Value v;
  };
  auto A = [](char c) { return Arg{c, {}}; };
  auto V = [](Value v) { return Arg{0, std::move(v)}; };
  struct Case {
    std::string fn;
    std::vector<Arg> args;
  };
  // The cases name columns A to C, so a source under test needs at least three, with numbers in A
  // and B and texts in C for the criteria to find anything.
  const std::vector<Case> cases = {
      {"SUM", {A('A')}},
      {"SUM", {A('B')}},
      {"SUM", {A('A'), A('C')}},
      {"COUNT", {A('A')}},
      {"COUNTA", {A('C')}},
      {"AVERAGE", {A('A')}},
      {"MIN", {A('A')}},
      {"MAX", {A('A')}},
      {"COUNTIF", {A('C'), V(str("c3"))}},
      {"COUNTIF", {A('C'), V(str("<>c3"))}},
      {"COUNTIF", {A('C'), V(str("*3"))}},
      {"COUNTIF", {A('C'), V(str(""))}},
      {"COUNTIF", {A('C'), V(str("zz*"))}},
      {"COUNTIF", {A('C'), V(str("?*"))}},
      {"COUNTIF", {A('A'), V(str(">5"))}},
      {"COUNTIF", {A('A'), V(num(12))}},
      {"SUMIF", {A('C'), V(str("c3")), A('A')}},
      {"SUMIF", {A('C'), V(str("c3")), A('B')}},
      {"AVERAGEIF", {A('C'), V(str("c1")), A('A')}},
      {"COUNTIFS", {A('C'), V(str("c3")), A('A'), V(str(">0"))}},
      {"SUMIFS", {A('A'), A('C'), V(str("c2"))}},
      {"AVERAGEIFS", {A('A'), A('C'), V(str("<>c2"))}},
      {"COUNTBLANK", {A('A')}},
      {"SUMPRODUCT", {A('A'), A('A')}},
  };
  // Books of both passes share the snapshots and so their fold share. The first pass meets it
  // empty; in the second a fold can come from what the first left there, and must give the same
  // answer.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      std::string text = "=" + c.fn + "(";
      functions::StreamCall call{c.fn, false, {}};
      for (std::size_t i = 0; i < c.args.size(); ++i) {
        const Arg& a = c.args[i];
        if (i > 0) text += ",";
        if (a.col) {
          text += fmt::format("src!{0}:{0}", a.col);
          std::int64_t col = a.col - 'A';
          // The last row of the grid as the end makes this the same whole column as src!A:A in the
          // formula text.
          call.Args.push_back(functions::StreamArg{"src", Rect{{col, 0}, {col, formula::MaxRows - 1}}, {}});
        } else {
          // Texts go between quotes as they are, so a text among the cases must not contain a
          // quote itself.
          text += a.v.Kind == value::KindText ? "\"" + a.v.Str + "\"" : a.v.String();
          call.Args.push_back(functions::StreamArg{"", {}, a.v});
        }
      }
      text += ")";
      book b(Ctx::Background(), snaps);
      Value bulk = b.call(call, 1000).V;
      EXPECT_FALSE(b.err()) << what << ": " << text;
      EXPECT_EQ(show(bulk), show(tb.Eval(text))) << what << ", pass " << pass << ": " << text;
    }
  }
}

// Gives a test a directory of its own, named after the process so that test processes running side
// by side do not share files. It is removed with the fixture, after the test's local handles are
// gone.
struct BulkFolds : ::testing::Test {
  BulkFolds() : dir(std::filesystem::temp_directory_path() / ("qel-bulkfolds-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
  }
  ~BulkFolds() override { std::filesystem::remove_all(dir); }
  // A failed open is recorded as a test failure and returns null, so callers check the handle
  // before using it.
  Handle open(const std::string& path, std::string table = "") {
    auto s = fileio::OpenSource(Ctx::Background(), {.Path = path, .Table = std::move(table), .TempDir = dir.string()});
    EXPECT_TRUE(s) << (s ? "" : s.error().Message());
    return s ? Hold(std::move(*s)) : nullptr;
  }
  std::filesystem::path dir;
};

TEST_F(BulkFolds, ParquetTextsNullsErrorsAndWideIntegers) {
  namespace pw = parquet::testwriter;
  using parquet::Type;
  auto texts = pw::plainBytes;
  using pw::nulls;
  using pw::present;
  pw::Writer w({{.name = "n", .type = Type::Int64, .optional = true},
                {.name = "x", .type = Type::Double},
                {.name = "t", .type = Type::ByteArray, .optional = true, .converted = parquet::ConvertedType::UTF8}});
  // A first group of ten rows holding the odd values, then three groups of 22,000 ordinary rows in pages of 1,000,
  // so that runs end at a group's end and at their own length, and the groups are decoded side by side.
  const std::int64_t big = (std::int64_t(1) << 53) + 1;
  // The pages of each column add up to the group's 10 rows but break at different places: 5, 2 and
  // 3 for n, one page for x, and 6, 1 and 3 for t. Among the texts are some that look like a date,
  // a truth value and a number.
  w.group(10,
          {{present(5, pw::plain(std::vector<std::int64_t>{1, big, -(std::int64_t(1) << 62), 3 * big, 7})), nulls(2),
            present(3, pw::plain(std::vector<std::int64_t>{10, 20, std::numeric_limits<std::int64_t>::max()}))},
           {pw::Page{10, "", pw::plain(std::vector<double>{1.5, std::nan(""), -0.0, 2, 1e308, 2.5, -3, 4, 5, 6})}},
           {present(6, texts({"c3", "C3", "", "2024-01-05", "TRUE", "12"})), nulls(1),
            present(3, texts({"a text longer than the short ones", "c3", "x"}))}});
  const std::vector<std::string> cycle{"c1", "c2", "c3", "c3 ", "\u00e93"};
  for (std::int64_t g = 0; g < 3; ++g) {
    std::vector<pw::Page> ns, xs, ts;
    // p and i count through the three groups without starting again, so group 1 has pages 22 to 43
    // and rows 22000 to 43999.
    for (std::int64_t p = g * 22; p < (g + 1) * 22; ++p) {
      std::vector<std::int64_t> n;
      std::vector<double> x;
      std::vector<std::string> t;
      for (std::int64_t i = p * 1000; i < (p + 1) * 1000; ++i) {
        // Starts at -7000 and turns positive at i = 2334, so sums and comparisons meet both signs.
        n.push_back(i * 3 - 7000);
        x.push_back(double(i % 7) * 0.25);
        t.push_back(cycle[std::size_t(i) % cycle.size()]);
      }
      ns.push_back(present(1000, pw::plain(n)));
      xs.push_back(pw::Page{1000, "", pw::plain(x)});
      ts.push_back(present(1000, texts(t)));
    }
    w.group(22000, {ns, xs, ts});
  }
  std::string path = (dir / "mixed.parquet").string();
  ASSERT_TRUE(WriteFileAtomic(path, w.finish()));
  Handle h = open(path);
  ASSERT_TRUE(h);
  expectBulkAnswersAsTheEvaluator(h, "Parquet");
}

TEST_F(BulkFolds, ParquetDictionaryTextsDecimalsAndDoublesWithNulls) {
  namespace pw = parquet::testwriter;
  using parquet::Type;
  pw::Writer w({{.name = "d",
                 .type = Type::FixedLenByteArray,
                 .optional = true,
                 .typeLength = 10,
                 .converted = parquet::ConvertedType::DECIMAL,
                 .scale = 2,
                 .precision = 22},
                {.name = "x", .type = Type::Double, .optional = true},
                {.name = "t", .type = Type::ByteArray, .optional = true, .converted = parquet::ConvertedType::UTF8}});
  // Ten bytes of a DECIMAL, big-endian two's complement.
  auto decimal = [](__int128 u) {
    std::string b(10, '\0');
    for (int k = 9; k >= 0; --k, u >>= 8) b[std::size_t(k)] = static_cast<char>(u & 0xff);
    return b;
  };
  // Five groups of 14,000 rows in pages of 1,000 (more groups than readers side by side, so that a reader moves on
  // to another group's chunk), every seventh row null in d (some of its values past 2^53 unscaled), every third in
  // x and every fifth in t. Each group's
  // t has a dictionary of its own (the same entries in another order, so an index means another text in the next
  // group), and its last page switches to PLAIN texts, some of them the dictionary's.
  const std::vector<std::string> entries{"c0", "c1", "c2", "c3", "C3", "c3 ", "12", "TRUE"};
  for (std::int64_t g = 0; g < 5; ++g) {
    std::vector<std::string> dict(entries);
    // The shifts for the five groups are 0, 3, 6, 1 and 4, all different. Index 0 means c0 in the
    // first group and c3 in the second, so an index carried over from another group's dictionary
    // gives wrong counts.
    std::rotate(dict.begin(), dict.begin() + g * 3 % 8, dict.end());
    std::vector<pw::Page> ds, xs, ts{pw::Page{.numValues = std::int64_t(dict.size()), .values = pw::plainBytes(dict),
                                              .dictionary = true}};
    for (std::int64_t p = g * 14; p < (g + 1) * 14; ++p) {
      std::string d;
      std::vector<double> x;
      std::vector<bool> dOn, xOn, tOn;
      std::vector<std::uint8_t> idx;
      std::vector<std::string> plainTexts;
      for (std::int64_t i = p * 1000; i < (p + 1) * 1000; ++i) {
        // The on/off lists get an entry for each of the 1,000 rows, while the value lists grow
        // only for rows that are not null. The definition levels are what puts the two back
        // together.
        dOn.push_back(i % 7 != 0);
        // About one row in 997 gets 2^60 with the bits of i set in it, too wide for a double to
        // hold exactly. The others lie between -75.00 and 174.75 in steps of 0.25.
        if (dOn.back()) d += decimal(i % 997 == 1 ? __int128(1) << 60 | i : __int128(i % 1000 - 300) * 25);
        xOn.push_back(i % 3 != 0);
        if (xOn.back()) x.push_back(double(i % 1000) * 0.25);
        tOn.push_back(i % 5 != 0);
        if (!tOn.back()) continue;
        // Both forms of the page are built as the rows go by, and the choice between them is made
        // once the page is full.
        idx.push_back(std::uint8_t(i % 7));
        plainTexts.push_back(i % 2 ? entries[std::size_t(i) % entries.size()] : "zz" + std::to_string(i % 3));
      }
      ds.push_back(pw::Page{1000, pw::defLevels(dOn), d});
      xs.push_back(pw::Page{1000, pw::defLevels(xOn), pw::plain(x)});
      // Only the group's 14th page is written as plain texts. Its zz texts are in no dictionary,
      // so a reader has to take in new texts in the middle of a chunk.
      const bool last = p == (g + 1) * 14 - 1;
      ts.push_back(last ? pw::Page{1000, pw::defLevels(tOn), pw::plainBytes(plainTexts)}
                        : pw::Page{1000, pw::defLevels(tOn), pw::dictIndices(idx), 3, 8});
    }
    w.group(14000, {ds, xs, ts});
  }
  std::string path = (dir / "dict.parquet").string();
  ASSERT_TRUE(WriteFileAtomic(path, w.finish()));
  Handle h = open(path);
  ASSERT_TRUE(h);
  expectBulkAnswersAsTheEvaluator(h, "Parquet dictionary");
}

// The plain pages of numbers go from the page's bytes straight into the runs: each physical type, a chunk whose
// pages switch from its dictionary to plain, nulls, values that read as errors, and pages of 777 rows, so that page
// boundaries fall inside the runs and the windows.
TEST_F(BulkFolds, ParquetPlainNumberPagesOfEveryTypeAndDictionariesThatTurnPlain) {
  namespace pw = parquet::testwriter;
  using parquet::Type;
  struct Case {
    std::string what;
    pw::Leaf a;
    std::function<std::string(const std::vector<std::int64_t>&)> bytes;  // the PLAIN bytes of A's values for rows
  };
  // The argument is there for its type alone. Row 17 gives 17 - 300 = -283, and row 22, a multiple
  // of 11, gives -278 * 3 = -834.
  auto as = [](auto zero) {
    return [zero](const std::vector<std::int64_t>& rows) {
      std::vector<decltype(zero)> v;
      for (std::int64_t i : rows) v.push_back(static_cast<decltype(zero)>(i % 1000 - 300) * (i % 11 == 0 ? 3 : 1));
      return pw::plain(v);
    };
  };
  // For UINT_32 the same signed values are written, and their bits read as unsigned: -283 becomes
  // 4294967013. The required DOUBLE comes without definition levels, so its pages begin with the
  // values.
  const std::vector<Case> cases = {
      {"INT32", {.name = "a", .type = Type::Int32, .optional = true}, as(std::int32_t{})},
      {"INT64", {.name = "a", .type = Type::Int64, .optional = true}, as(std::int64_t{})},
      {"UINT_32",
       {.name = "a", .type = Type::Int32, .optional = true, .converted = parquet::ConvertedType::UINT_32},
       as(std::int32_t{})},
      {"FLOAT", {.name = "a", .type = Type::Float, .optional = true}, as(float{})},
      {"DOUBLE", {.name = "a", .type = Type::Double, .optional = true}, as(double{})},
      {"required DOUBLE", {.name = "a", .type = Type::Double}, as(double{})},
  };
  for (const Case& c : cases) {
    pw::Writer w({c.a,
                  {.name = "b", .type = Type::Float, .optional = true},
                  {.name = "t", .type = Type::ByteArray, .optional = true, .converted = parquet::ConvertedType::UTF8}});
    // Four groups of 24 pages, spread over the readers side by side. A's chunk has a dictionary of five values
    // that its first eight pages index; its other pages are plain. B holds NaN and infinities in its first group.
    constexpr std::int64_t pageRows = 777, pages = 24;
    for (std::int64_t g = 0; g < 4; ++g) {
      // The dictionary is written with the same function as the plain pages, applied to five
      // chosen rows. They give -295, -283, -100, 0 and 10, so the indices find five different
      // numbers.
      const std::vector<std::int64_t> dictRows{5, 17, 1200, 1300, 310};
      std::vector<pw::Page> av{pw::Page{.numValues = 5, .values = c.bytes(dictRows), .dictionary = true}}, bs, ts;
      for (std::int64_t p = g * pages; p < (g + 1) * pages; ++p) {
        std::vector<std::int64_t> rows;
        std::vector<float> b;
        std::vector<std::uint8_t> idx;
        std::vector<std::string> t;
        std::vector<bool> aOn, bOn, tOn;
        for (std::int64_t i = p * pageRows; i < (p + 1) * pageRows; ++i) {
          // Every fourth row is null when the column is optional. A required column has a value in
          // every row.
          aOn.push_back(!c.a.optional || i % 4 != 1);
          if (aOn.back()) {
            rows.push_back(i);
            idx.push_back(std::uint8_t(i % 5));
          }
          bOn.push_back(i % 9 != 0);
          if (bOn.back()) {
            b.push_back(float(i % 13) * 0.5f);
            // Rows 100, 200 and 201 are not multiples of 9, so they are not null and b has just
            // received their value, which is then replaced.
            if (g == 0 && i == 100) b.back() = std::nanf("");
            if (g == 0 && i == 200) b.back() = std::numeric_limits<float>::infinity();
            if (g == 0 && i == 201) b.back() = -0.0f;
          }
          tOn.push_back(i % 6 != 0);
          if (tOn.back()) t.push_back(i % 3 ? "c3" : "c" + std::to_string(i % 5));
        }
        const std::string defs = c.a.optional ? pw::defLevels(aOn) : "";
        // The page number within the group decides: the first 8 pages index the dictionary and the
        // other 16 are plain, so the switch comes at row 8 * 777 = 6216 of the group.
        av.push_back(p - g * pages < 8 ? pw::Page{pageRows, defs, pw::dictIndices(idx), 3, 8}
                                       : pw::Page{pageRows, defs, c.bytes(rows)});
        bs.push_back(pw::Page{pageRows, pw::defLevels(bOn), pw::plain(b)});
        ts.push_back(pw::Page{pageRows, pw::defLevels(tOn), pw::plainBytes(t)});
      }
      w.group(pageRows * pages, {av, bs, ts});
    }
    // Each case writes to the same path again. The handle on the previous file ended with its loop
    // pass.
    std::string path = (dir / "plain.parquet").string();
    ASSERT_TRUE(WriteFileAtomic(path, w.finish()));
    Handle h = open(path);
    ASSERT_TRUE(h);
    expectBulkAnswersAsTheEvaluator(h, "Parquet plain " + c.what);
  }
}

TEST_F(BulkFolds, SQLiteTextsNullsBlobsAndWideIntegers) {
  std::string path = (dir / "mixed.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // n has no declared type, so SQLite keeps '12' as text and the blob as a blob beside the
  // integers. 9e999 is too large for a double and is stored as infinity. The recursive insert then
  // adds 5,000 ordinary rows, for i from 0 to 4999.
  const char* sql = R"(
    CREATE TABLE t(n, x REAL, t TEXT);
    INSERT INTO t VALUES (9007199254740993, 1.5, 'c3'), (NULL, 9e999, 'C3'), (-9223372036854775808, -0.0, ''),
                         ('12', NULL, '2024-01-05'), (x'00ff', 2.5, NULL), ('text in n', 3, 'TRUE'),
                         (4.5, -1e308, 'a text longer than the short ones');
    WITH RECURSIVE r(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM r WHERE i < 4999)
    INSERT INTO t SELECT i * 3 - 7000, (i % 7) * 0.25, 'c' || (i % 4) FROM r;)";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // The writing connection is closed before the file is opened as a source, so nothing is left
  // pending on it.
  sqlite3_close(db);
  Handle h = open(path, "t");
  ASSERT_TRUE(h);
  expectBulkAnswersAsTheEvaluator(h, "SQLite");
}

}  // namespace
}  // namespace qel::paged
