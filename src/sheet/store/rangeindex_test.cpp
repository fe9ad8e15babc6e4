/*
 * Checks two containers through their public calls: CellReaders, a set of addresses, and
 * RangeIndex, which ties rectangles to the addresses that registered them. Each test builds its
 * own object, so tests share no state beyond two constant keys. The RangeIndex tests register
 * rectangles with add, withdraw them with remove, and between those ask which keys cover a cell or
 * meet a box. Fixed cases pin the edges, while two random runs apply each change to a simple model
 * as well and compare the answers.
 */
#include "sheet/store/rangeindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace qel::sheet {
namespace {

// Both corners are inclusive, column before row: R(0, 0, 31, 9) spans 32 columns and 10 rows.
Rect R(std::int64_t c0, std::int64_t r0, std::int64_t c1, std::int64_t r1) { return Rect{{c0, r0}, {c1, r1}}; }

// Sorting makes the callback order irrelevant, but repeats are kept, so a key reported once too
// often fails the comparison.
std::vector<Addr> readersOf(const RangeIndex& ix, Addr a) {
  std::vector<Addr> out;
  ix.readers(a, [&](Addr k) { out.push_back(k); });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Addr> overlapOf(const RangeIndex& ix, Addr from, Addr to) {
  std::vector<Addr> out;
  ix.overlapping(from, to, [&](Addr k) { out.push_back(k); });
  std::sort(out.begin(), out.end());
  return out;
}

// The expected lists are written as {K1, K2}, which relies on K1 sorting before K2.
const Addr K1{100, 0}, K2{100, 1};

// A random run of inserts and erases checked against a std::set, with member counts crossing the in-place
// member and every size of the table, growing and shrinking.
TEST(CellReaders, FollowsAnOrderedSetThroughEveryShape) {
  std::mt19937 rng(7);
  CellReaders rs;
  std::set<Addr> want;
  std::size_t peak = 0;
  for (int step = 0; step < 4000; ++step) {
    // Grow towards 80 members, then shrink to none, twice.
    bool growing = (step / 1000) % 2 == 0;
    // Only 3 * 40 = 120 addresses are possible, so many steps insert a member already there or
    // erase one that is absent.
    Addr a{std::int64_t(rng() % 3), std::int64_t(rng() % 40)};
    // Inserts on three draws in four while growing and on one in four while shrinking: a draw of 2
    // inserts in the first phase and erases in the second.
    if (growing == (rng() % 4 != 0)) {
      EXPECT_EQ(rs.insert(a), want.insert(a).second);
    } else {
      EXPECT_EQ(rs.erase(a), want.erase(a) == 1);
    }
    ASSERT_EQ(rs.size(), want.size());
    peak = std::max(peak, want.size());
    ASSERT_EQ(rs.empty(), want.empty());
    std::vector<Addr> got(rs.begin(), rs.end());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, std::vector<Addr>(want.begin(), want.end())) << "step " << step;
    for (Addr m : want) ASSERT_TRUE(rs.contains(m));
  }
  // Without this the run could pass while the set stayed small and never reached the larger
  // tables.
  EXPECT_GT(peak, 40u);
  for (Addr m : want) EXPECT_TRUE(rs.erase(m));
  EXPECT_TRUE(rs.empty());
  EXPECT_EQ(rs.begin(), rs.end());
  EXPECT_FALSE(rs.erase(Addr{0, 0}));
}

// A column's worth of readers of one cell, thinned out and emptied: members moved back into the holes erasing
// leaves must still be found, copies and moves keep the set.
TEST(CellReaders, ManyMembersThroughErasesCopiesAndMoves) {
  CellReaders rs;
  constexpr std::int64_t n = 20000;
  for (std::int64_t r = 0; r < n; ++r) ASSERT_TRUE(rs.insert({3, r}));
  for (std::int64_t r = 1; r < n; r += 2) ASSERT_TRUE(rs.erase({3, r}));
  ASSERT_EQ(rs.size(), std::size_t(n / 2));
  for (std::int64_t r = 0; r < n; ++r) ASSERT_EQ(rs.contains({3, r}), r % 2 == 0) << r;
  CellReaders copy = rs;
  EXPECT_EQ(copy, rs);
  CellReaders moved = std::move(copy);
  EXPECT_EQ(moved, rs);
  // The source of a move must end up empty, not merely in some valid state.
  EXPECT_TRUE(copy.empty());
  std::size_t seen = 0;
  for (Addr a : moved) seen += a.Row % 2 == 0 ? 1 : 0;
  EXPECT_EQ(seen, std::size_t(n / 2));
  for (std::int64_t r = 0; r < n; r += 2) ASSERT_TRUE(moved.erase({3, r}));
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.begin(), moved.end());
  // Emptying the moved set must not reach rs, so the copy has to own its members.
  EXPECT_EQ(rs.size(), std::size_t(n / 2));
}

TEST(CellReaders, EqualityIgnoresOrder) {
  CellReaders a, b;
  for (std::int64_t r = 0; r < 50; ++r) {
    a.insert({0, r});
    b.insert({0, 49 - r});
  }
  EXPECT_EQ(a, b);
  b.erase({0, 10});
  EXPECT_NE(a, b);
  // Both sets hold 50 members again and differ in one, so comparing sizes alone would not do.
  b.insert({1, 10});
  EXPECT_NE(a, b);
  CellReaders one, other;
  one.insert({2, 2});
  other.insert({2, 3});
  EXPECT_NE(one, other);
  other.erase({2, 3});
  other.insert({2, 2});
  EXPECT_EQ(one, other);
}

// A rectangle of up to 32 columns is entered in each column it covers; one of 33 goes to the wide
// set and adds nothing to columns().
TEST(RangeIndex, NarrowSetsPerColumnAndTheWideSet) {
  RangeIndex ix;
  Rect narrow = R(0, 0, 31, 9);  // 32 columns
  Rect wide = R(0, 20, 32, 29);  // 33 columns
  ix.add(K1, std::vector{narrow});
  ix.add(K2, std::vector{wide});
  EXPECT_EQ(ix.columns(), 32u);
  for (std::int64_t c : {0, 15, 31}) EXPECT_EQ(readersOf(ix, Addr{c, 5}), std::vector<Addr>{K1}) << c;
  EXPECT_TRUE(readersOf(ix, Addr{32, 5}).empty());
  for (std::int64_t c : {0, 32}) EXPECT_EQ(readersOf(ix, Addr{c, 25}), std::vector<Addr>{K2}) << c;
  // A stabbing query on a column without a set looks at the wide set only.
  EXPECT_EQ(readersOf(ix, Addr{32, 20}), std::vector<Addr>{K2});
  EXPECT_EQ(ix.size(), 2u);
  EXPECT_EQ(*ix.usersOf(narrow), std::unordered_set<Addr>{K1});
  EXPECT_EQ(*ix.usersOf(wide), std::unordered_set<Addr>{K2});
}

// A column whose last rectangle went answers nothing, and answers again once a rectangle comes back; the wide set
// is still found from a column without a set of its own.
TEST(RangeIndex, ColumnsEmptiedAndFilledAgain) {
  RangeIndex ix;
  const Rect a = R(3, 0, 4, 9), b = R(4, 5, 4, 6), wide = R(0, 100, 40, 100);
  ix.add(K1, std::vector{a});
  ix.add(K2, std::vector{b});
  EXPECT_EQ(readersOf(ix, Addr{4, 5}), (std::vector<Addr>{K1, K2}));
  EXPECT_FALSE(ix.noneIn(4));
  ix.remove(K1, std::vector{a});
  EXPECT_TRUE(ix.noneIn(3));
  EXPECT_TRUE(readersOf(ix, Addr{3, 5}).empty());
  EXPECT_EQ(readersOf(ix, Addr{4, 5}), std::vector<Addr>{K2});
  ix.remove(K2, std::vector{b});
  EXPECT_TRUE(ix.noneIn(4));
  EXPECT_TRUE(readersOf(ix, Addr{4, 5}).empty());
  ix.add(K2, std::vector{a});
  EXPECT_EQ(readersOf(ix, Addr{3, 9}), std::vector<Addr>{K2});
  ix.add(K1, std::vector{wide});
  // Column 20 has no narrow rectangle, yet the wide one spanning columns 0 to 40 counts for it.
  EXPECT_FALSE(ix.noneIn(20));
  EXPECT_EQ(readersOf(ix, Addr{20, 100}), std::vector<Addr>{K1});
  ix.remove(K1, std::vector{wide});
  EXPECT_TRUE(ix.noneIn(20));
  EXPECT_TRUE(readersOf(ix, Addr{20, 100}).empty());
}

TEST(RangeIndex, SharedRectangleKeepsItsSortedList) {
  RangeIndex ix;
  Rect r = R(2, 0, 2, 9);
  ix.add(K1, std::vector{r});
  EXPECT_EQ(readersOf(ix, Addr{2, 3}), std::vector<Addr>{K1});
  ASSERT_TRUE(ix.built(2));
  ix.add(K2, std::vector{r});
  EXPECT_TRUE(ix.built(2));  // same rectangle: the list is still right
  EXPECT_EQ(readersOf(ix, Addr{2, 3}), (std::vector<Addr>{K1, K2}));
  ix.remove(K1, std::vector{r});
  // K2 still uses the rectangle, so dropping K1 leaves the column's list as it was.
  EXPECT_TRUE(ix.built(2));
  EXPECT_EQ(readersOf(ix, Addr{2, 3}), std::vector<Addr>{K2});
  ix.remove(K2, std::vector{r});
  EXPECT_EQ(ix.columns(), 0u);  // the last rectangle took its column with it
  ix.remove(K2, std::vector{r});  // never there: nothing
  EXPECT_EQ(ix.size(), 0u);
}

TEST(RangeIndex, RowEdgesAndWholeColumns) {
  RangeIndex ix;
  ix.add(K1, std::vector{R(1, 10, 1, 20)});
  ix.add(K2, std::vector{R(3, 0, 3, formula::MaxRows - 1)});
  EXPECT_TRUE(readersOf(ix, Addr{1, 9}).empty());   // starts below the row
  EXPECT_TRUE(readersOf(ix, Addr{1, 21}).empty());  // ends above it
  EXPECT_EQ(readersOf(ix, Addr{1, 10}), std::vector<Addr>{K1});
  EXPECT_EQ(readersOf(ix, Addr{1, 20}), std::vector<Addr>{K1});
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (std::int64_t row : {std::int64_t(0), std::int64_t(500000), formula::MaxRows - 1})
    EXPECT_EQ(readersOf(ix, Addr{3, row}), std::vector<Addr>{K2});
}

TEST(RangeIndex, EmptySetIsNotBuilt) {
  RangeIndex ix;
  Rect wide = R(0, 0, 40, 5);
  ix.add(K1, std::vector{wide});
  ix.remove(K1, std::vector{wide});
  EXPECT_TRUE(readersOf(ix, Addr{0, 0}).empty());
  EXPECT_FALSE(ix.built(-1));
}

TEST(RangeIndex, OverlapReportsOncePerVisitedColumn) {
  RangeIndex ix;
  ix.add(K1, std::vector{R(0, 0, 2, 9)});
  // The box visits columns 0, 1 and 2 and K1's rectangle lies in all three, so a caller that wants
  // distinct keys must remove repeats itself.
  EXPECT_EQ(overlapOf(ix, Addr{0, 5}, Addr{2, 6}), (std::vector<Addr>{K1, K1, K1}));
  EXPECT_EQ(overlapOf(ix, Addr{1, 5}, Addr{1, 5}), std::vector<Addr>{K1});
  // The columns meet, but the box starts at row 10, one past the rectangle's last row.
  EXPECT_TRUE(overlapOf(ix, Addr{0, 10}, Addr{9, 12}).empty());
}

// The indexed answers against a plain scan of the registered rectangles, under random adds and removes.
TEST(RangeIndex, AgreesWithAPlainScan) {
  std::mt19937 rng(7);
  RangeIndex ix;
  std::vector<std::pair<Addr, Rect>> regs;
  // Gives 0 to n - 1, so n must not be zero; the regs.empty() test below keeps the pick of a
  // registration clear of that.
  auto rnd = [&](int n) { return std::int64_t(rng() % unsigned(n)); };
  for (int step = 0; step < 3000; ++step) {
    if (regs.empty() || rnd(3) != 0) {
      std::int64_t c0 = rnd(60), r0 = rnd(200);
      // One rectangle in four may be up to 50 columns wide, the rest at most 3, so both narrow and
      // wide storage are used.
      Rect r = R(c0, r0, c0 + (rnd(4) == 0 ? rnd(50) : rnd(3)), r0 + rnd(40));
      Addr k{rnd(5), rnd(5)};
      ix.add(k, std::vector{r});
      // Adding the same key and rectangle twice counts once in the index, so the model must not
      // list the pair twice, or one remove would leave them disagreeing.
      if (std::find(regs.begin(), regs.end(), std::pair{k, r}) == regs.end()) regs.emplace_back(k, r);
    } else {
      std::size_t i = std::size_t(rnd(int(regs.size())));
      ix.remove(regs[i].first, std::vector{regs[i].second});
      regs.erase(regs.begin() + std::ptrdiff_t(i));
    }
    if (step % 10 != 0) continue;
    Addr a{rnd(70), rnd(250)};
    std::vector<Addr> want;
    // Repeats stay in want: a key with two rectangles over the cell must be reported twice.
    for (const auto& [k, r] : regs)
      if (r.Contains(a)) want.push_back(k);
    std::sort(want.begin(), want.end());
    ASSERT_EQ(readersOf(ix, a), want) << step;
    Addr to{a.Col + rnd(5), a.Row + rnd(20)};
    std::vector<Addr> got, scan;
    ix.overlapping(a, to, [&](Addr k) { got.push_back(k); });
    ix.usersIn(a, to, [&](Addr k) { scan.push_back(k); });
    std::sort(got.begin(), got.end());
    std::sort(scan.begin(), scan.end());
    // Compared before repeats are dropped, so both queries must report each key equally often.
    ASSERT_EQ(got, scan) << step;
    got.erase(std::unique(got.begin(), got.end()), got.end());
    want.clear();
    // Inclusive spans meet when each starts no later than the other ends: columns 3 to 7 and 7 to
    // 9 share column 7. Rows must meet too.
    for (const auto& [k, r] : regs)
      if (r.From.Col <= to.Col && r.To.Col >= a.Col && r.From.Row <= to.Row && r.To.Row >= a.Row) want.push_back(k);
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    ASSERT_EQ(got, want) << step;
  }
}

}  // namespace
}  // namespace qel::sheet
