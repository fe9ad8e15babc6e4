/*
 * Checks the external sorts from both ends: first the comparison rule alone, then the sorters
 * working on real files in a temporary folder. Tiny budgets push a handful of records through
 * spill and merge, and the row order of the view sorts is compared with an in-memory std::sort
 * over compareRecs, which serves as the reference. The failure tests cut a run file short, cancel
 * a finish or abandon a sort, then count the files left. Those counts are taken while the sorter
 * is still in scope, so they show that the call just made deleted the runs, not the destructor.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "fileio/extsort_internal.h"
#include "fileio/numsort.h"
#include "fileio/tempdir_test.h"

namespace qel::fileio {
namespace {

namespace fs = std::filesystem;
using value::Value;

class ExtSort : public TempDirTest {
 protected:
  // Counts a test's own output file along with the runs, so a view sort expects 1 while its output
  // exists and 0 once dropTemp has deleted it.
  std::size_t files() const { return leftovers().size(); }
};

// Sorts single-key records of these values (row = position) and gives the rows in sorted order.
std::vector<std::int64_t> order(const std::vector<Value>& vals, bool desc) {
  std::vector<sortRec> recs;
  for (std::size_t i = 0; i < vals.size(); i++) recs.push_back({static_cast<std::int64_t>(i), {sortValOf(vals[i])}});
  // One flag per key. The element is char because std::vector<bool> packs its bits and could not
  // be passed as the span compareRecs takes.
  std::vector<char> d{desc};
  // std::sort is not stable, but compareRecs falls back to the row, so no two records here compare
  // equal and the result is fully determined.
  std::sort(recs.begin(), recs.end(), [&](const sortRec& a, const sortRec& b) { return compareRecs(a, b, d) < 0; });
  std::vector<std::int64_t> rows;
  for (const sortRec& r : recs) rows.push_back(r.row);
  return rows;
}

TEST(SortOrder, MixedTypesCaseAndTies) {
  const Value num{value::KindNumber, 3, ""}, apple{value::KindText, 0, "apple"}, yes{value::KindBool, 1, ""},
      no{value::KindBool, 0, ""}, blank{};
  struct Case {
    std::string name;
    std::vector<Value> vals;
    bool desc;
    std::vector<std::int64_t> rows;
  };
  // Blanks stay last because compareRecs returns on them before it applies desc, and ties keep the
  // lower row because the row is compared after the keys, outside the flip. In the Unicode case
  // the keys become "äb" and "äa", so row 1 leads; folding only ASCII would leave the capital Ä,
  // which sorts before ä in UTF-8, and give 0, 1.
  std::vector<Case> cases{
      {"ascending kinds", {blank, value::ErrNA, yes, apple, num}, false, {4, 3, 2, 1, 0}},
      {"descending kinds, blank still last", {blank, value::ErrNA, yes, apple, num}, true, {1, 2, 3, 4, 0}},
      {"case ignored, ties by row", {{value::KindText, 0, "b"}, {value::KindText, 0, "A"}, {value::KindText, 0, "a"}},
       false, {1, 2, 0}},
      {"ties by row when descending too", {{value::KindText, 0, "A"}, {value::KindText, 0, "a"}}, true, {0, 1}},
      {"FALSE before TRUE", {yes, no}, false, {1, 0}},
      {"full Unicode lower-casing", {{value::KindText, 0, "Äb"}, {value::KindText, 0, "äa"}}, false, {1, 0}},
      {"NaN before every number", {num, {value::KindNumber, std::nan(""), ""}}, false, {1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(order(c.vals, c.desc), c.rows) << c.name;

  std::vector<char> two{false, true};
  sortRec a{0, {sortValOf(num), sortValOf(apple)}}, b{1, {sortValOf(num), sortValOf(yes)}};
  // The numbers tie, then text (rank 1) against boolean (rank 2) gives -1, which the second flag
  // turns into 1.
  EXPECT_GT(compareRecs(a, b, two), 0);  // the second key, descending: TRUE before apple
  sortRec c{2, a.keys};
  EXPECT_LT(compareRecs(a, c, two), 0);  // all keys equal: the lower row
}

TEST_F(ExtSort, ViewSortRoundTripsRunsAndDeletesThem) {
  extSorter s(tmp(), {false, true});
  s.setLimit(200);  // a few records per run
  std::vector<std::vector<LiveCell>> rows;
  for (int i = 0; i < 50; i++) {
    rows.push_back({{Value{value::KindNumber, double(i % 5), ""}, {}},
                    {i % 3 == 0 ? Value{value::KindText, 0, "T" + std::to_string(i)} : Value{}, {}}});
  }
  // The rows are all built before this loop takes the first cell address, so no growth of the
  // vector comes between taking a pointer and using it.
  for (int i = 0; i < 50; i++) {
    std::vector<const LiveCell*> keys{&rows[i][0], &rows[i][1]};
    ASSERT_TRUE(s.add(i, keys));
  }
  EXPECT_GT(s.runs().size(), 5u);
  tempFile out = *createTemp(tmp(), "out-", ".rows");
  bufWriter w(out.fd, out.path, 64);
  auto [n, st] = s.finish(w);
  ASSERT_TRUE(st) << st.error().Message();
  // bufWriter has no destructor that flushes, so without this call the last rows could still sit
  // in its buffer when the file is read back.
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(n, 50);
  EXPECT_EQ(files(), 1u);  // only the output

  // The same order as sorting in memory.
  std::vector<sortRec> mem;
  for (int i = 0; i < 50; i++) mem.push_back({i, {sortValOf(rows[i][0].V), sortValOf(rows[i][1].V)}});
  std::vector<char> d{false, true};
  std::sort(mem.begin(), mem.end(), [&](auto& a, auto& b) { return compareRecs(a, b, d) < 0; });
  ::lseek(out.fd, 0, SEEK_SET);
  std::vector<std::int64_t> got(50);
  // 50 rows of 8 bytes each. The writes left the shared descriptor at the end of the file, hence
  // the seek before this read.
  ASSERT_EQ(::read(out.fd, got.data(), 400), 400);
  for (int i = 0; i < 50; i++) EXPECT_EQ(got[i], mem[i].row) << i;
  ASSERT_TRUE(dropTemp(out.fd, out.path));
}

// Rows of the output file from its start.
std::vector<std::int64_t> rowsOf(const tempFile& out, std::int64_t n) {
  std::vector<std::int64_t> got(static_cast<std::size_t>(n));
  ::lseek(out.fd, 0, SEEK_SET);
  EXPECT_EQ(::read(out.fd, got.data(), got.size() * 8), static_cast<ssize_t>(got.size() * 8));
  return got;
}

// The one-key sort gives the general order, in memory and merged from runs, and leaves no run behind.
TEST_F(ExtSort, OneKeySortMatchesTheGeneralOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  // The values sit at the edges of a key built from a number's bits: both zeros, which must tie
  // and fall back to the row, both infinities, NaN, the smallest positive double, and the booleans
  // and blank that follow the numbers.
  std::vector<Value> distinct{{value::KindNumber, 3, ""},    {value::KindNumber, -0.0, ""},
                              {value::KindNumber, 0, ""},    {value::KindNumber, -inf, ""},
                              {value::KindNumber, inf, ""},  {value::KindNumber, std::nan(""), ""},
                              {value::KindBool, 1, ""},      {value::KindBool, 0, ""},
                              {},                            {value::KindNumber, -2.5, ""},
                              {value::KindNumber, 1e300, ""}, {value::KindNumber, 5e-324, ""}};
  std::vector<Value> vals;
  // 7 shares no factor with the 12 values, so the index visits each of them once in every 12
  // steps: 25 copies of each, spread over the rows so that equal keys land far apart.
  for (int i = 0; i < 300; i++) vals.push_back(distinct[static_cast<std::size_t>(i * 7) % distinct.size()]);
  for (bool desc : {false, true}) {
    // 64 bytes: two records a run, so every merge step crosses runs; 4 KiB: a few runs and a batch in memory.
    for (std::int64_t limit : {std::int64_t{64}, std::int64_t{4096}, kSortBudget}) {
      SCOPED_TRACE(::testing::Message() << "desc " << desc << " limit " << limit);
      keySorter s(tmp(), desc);
      s.setLimit(limit);
      for (std::size_t i = 0; i < vals.size(); i++) {
        auto added = s.add(static_cast<std::int64_t>(i), vals[i]);
        // Two answers are checked: the Result holds no error, and its bool says that the key was
        // accepted rather than refused.
        ASSERT_TRUE(added && *added);
      }
      // At 4096 bytes capacity() is 4096 / 16 * 15 / 32 = 120 records, fewer than the 300 added,
      // so runs must appear; the full budget has room for well over a million.
      EXPECT_EQ(s.runs().empty(), limit == kSortBudget);
      // A run is in the view sort's own record format, sorted.
      if (!s.runs().empty()) {
        // The run has to be read before finish, which deletes it. The test opens a descriptor of
        // its own and closes it below.
        int fd = *openRun(s.runs()[0]);
        bufReader rd(fd, s.runs()[0], 64);
        std::vector<sortRec> got;
        sortRec r;
        while (true) {
          auto more = readRec(rd, r, 1);
          ASSERT_TRUE(more) << more.error().Message();
          if (!*more) break;
          got.push_back(r);
        }
        ASSERT_TRUE(closeRunFd(fd, s.runs()[0]));
        ASSERT_FALSE(got.empty());
        std::vector<char> d{desc};
        // Strictly less, since rows are distinct and a tie on the key is settled by the row; an
        // equal pair would mean a record written twice.
        for (std::size_t i = 1; i < got.size(); i++) EXPECT_LT(compareRecs(got[i - 1], got[i], d), 0) << i;
        // The stored row leads back to the input value, so a run that paired a key with the wrong
        // row's kind would show here.
        EXPECT_EQ(got[0].keys[0].rank, sortValOf(vals[static_cast<std::size_t>(got[0].row)]).rank);
      }
      tempFile out = *createTemp(tmp(), "out-", ".rows");
      {
        bufWriter w(out.fd, out.path, 64);
        auto [n, st] = s.finish(Ctx::Background(), w);
        ASSERT_TRUE(st) << st.error().Message();
        ASSERT_TRUE(w.flush());
        EXPECT_EQ(n, static_cast<std::int64_t>(vals.size()));
      }
      EXPECT_EQ(files(), 1u);  // only the output
      EXPECT_EQ(rowsOf(out, static_cast<std::int64_t>(vals.size())), order(vals, desc));
      ASSERT_TRUE(dropTemp(out.fd, out.path));
    }
  }
}

TEST_F(ExtSort, OneKeySortRefusesTextsAndErrorsAndCleansUp) {
  for (const Value& v : {Value{value::KindText, 0, "a"}, value::ErrNA}) {
    keySorter s(tmp(), false);
    s.setLimit(64);
    for (int i = 0; i < 5; i++) ASSERT_TRUE(s.add(i, Value{value::KindNumber, double(i), ""}));
    ASSERT_FALSE(s.runs().empty());
    // Runs already exist when the refusal comes, and refusing does not end the sorter's ownership
    // of them: the caller still has to call remove before it turns to the general sort.
    auto added = s.add(5, v);
    ASSERT_TRUE(added);
    EXPECT_FALSE(*added);
    s.remove();
    EXPECT_EQ(files(), 0u);
  }

  // A run cut inside a record fails the finish, which still deletes every run.
  {
    keySorter cut(tmp(), true);
    cut.setLimit(64);
    for (int i = 0; i < 6; i++) ASSERT_TRUE(cut.add(i, Value{value::KindNumber, double(i), ""}));
    ASSERT_FALSE(cut.runs().empty());
    fs::resize_file(cut.runs()[0], 12);  // a whole record (row, rank, number: ten bytes) and part of the next
    tempFile out = *createTemp(tmp(), "out-", ".rows");
    bufWriter w(out.fd, out.path, 64);
    // bufReader accepts the end of the data only at a record boundary. Here it comes inside a
    // record, so finish must pass on the error instead of treating the run as complete.
    auto [n, st] = cut.finish(Ctx::Background(), w);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find("unexpected end"), std::string::npos) << st.error().Message();
    EXPECT_EQ(files(), 1u);
    ASSERT_TRUE(dropTemp(out.fd, out.path));
  }

  // A cancel during the merge ends the finish and deletes the runs.
  keySorter s(tmp(), false);
  s.setLimit(64);
  for (int i = 0; i < 10; i++) ASSERT_TRUE(s.add(i, Value{value::KindNumber, double(-i), ""}));
  std::stop_source stop;
  Ctx ctx{.stop = stop.get_token()};
  // The stop is requested before finish starts and only ten records are held, so finish has to
  // look at ctx even on a very small sort.
  stop.request_stop();
  tempFile out = *createTemp(tmp(), "out-", ".rows");
  bufWriter w(out.fd, out.path, 64);
  auto [n, st] = s.finish(ctx, w);
  EXPECT_FALSE(st);
  EXPECT_EQ(files(), 1u);
  ASSERT_TRUE(dropTemp(out.fd, out.path));
}

// The stream ends the same way after a failed read as after the last record, so a caller must ask
// Err afterwards to tell a full result from a short one.
std::vector<std::pair<double, std::int64_t>> drain(SortedNumbers& s) {
  std::vector<std::pair<double, std::int64_t>> out;
  while (auto x = s.Next()) out.push_back(*x);
  return out;
}

TEST_F(ExtSort, NumberSortInMemoryAndFromRuns) {
  // Three paths at 16 bytes a record: everything in memory, one run with nothing left over in
  // memory, and a run per record merged three ways. The two records of value 2 must come out by
  // position in each.
  for (std::int64_t limit : {std::int64_t{1} << 20, std::int64_t{48}, std::int64_t{16}}) {
    SCOPED_TRACE(limit);
    NumberSort ns(tmp());
    ns.setLimit(limit);
    for (auto [v, pos] : std::vector<std::pair<double, std::int64_t>>{{2, 0}, {1, 1}, {2, 2}}) ASSERT_TRUE(ns.Add(v, pos));
    // 48 bytes hold exactly the three records: the last add spills them at once.
    EXPECT_EQ(ns.runFiles().size(), limit == 48 ? 1u : limit == 16 ? 3u : 0u);
    EXPECT_EQ(ns.Len(), 3);
    auto sorted = std::move(ns).Sorted();
    ASSERT_TRUE(sorted);
    EXPECT_EQ(sorted->Len(), 3);
    EXPECT_EQ(drain(*sorted), (std::vector<std::pair<double, std::int64_t>>{{1, 1}, {2, 0}, {2, 2}}));
    EXPECT_TRUE(sorted->Err());
    EXPECT_TRUE(sorted->Close());
    EXPECT_EQ(files(), 0u);
  }
}

TEST_F(ExtSort, NoRecordsNeverTouchTheDisk) {
  NumberSort ns(tmp());
  auto sorted = std::move(ns).Sorted();
  ASSERT_TRUE(sorted);
  EXPECT_FALSE(sorted->Next());
  EXPECT_EQ(files(), 0u);
}

TEST_F(ExtSort, CutRunIsReportedAndAbandonedSortCleansUp) {
  NumberSort ns(tmp());
  ns.setLimit(32);
  for (int i = 0; i < 6; i++) ASSERT_TRUE(ns.Add(double(6 - i), i));
  auto runs = ns.runFiles();
  ASSERT_EQ(runs.size(), 3u);
  // Each run holds two records, the first one (5, 1) and (6, 0) in sorted order. Twenty bytes keep
  // (5, 1) and four bytes of (6, 0), so five of the six records still come out.
  fs::resize_file(runs[0], 20);  // one whole record and part of the next
  auto sorted = std::move(ns).Sorted();
  // Opening the stream reads just the first record of each run, which is whole here, so the damage
  // shows only later, through Err.
  ASSERT_TRUE(sorted);
  EXPECT_EQ(drain(*sorted).size(), 5u);
  auto err = sorted->Err();
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().Message().find("unexpected end"), std::string::npos) << err.error().Message();
  EXPECT_TRUE(sorted->Close());
  EXPECT_EQ(files(), 0u);

  NumberSort left(tmp());
  left.setLimit(16);
  ASSERT_TRUE(left.Add(1, 0));
  EXPECT_EQ(files(), 1u);
  left.Close();
  EXPECT_EQ(files(), 0u);
}

TEST_F(ExtSort, CutViewRunFailsTheFinish) {
  extSorter s(tmp(), {false});
  s.setLimit(100);
  LiveCell c{Value{value::KindText, 0, "some longer text"}, {}};
  const LiveCell* keys[] = {&c};
  for (int i = 0; i < 6; i++) ASSERT_TRUE(s.add(i, keys));
  ASSERT_FALSE(s.runs().empty());
  // Five bytes end inside the first record, whose text alone is 16 characters, so this run yields
  // nothing and the count stays below 6.
  fs::resize_file(s.runs()[0], 5);
  tempFile out = *createTemp(tmp(), "out-", ".rows");
  bufWriter w(out.fd, out.path, 64);
  auto [n, st] = s.finish(w);
  EXPECT_FALSE(st);
  EXPECT_LT(n, 6);
  ASSERT_TRUE(dropTemp(out.fd, out.path));
  EXPECT_EQ(files(), 0u);
}

}  // namespace
}  // namespace qel::fileio
