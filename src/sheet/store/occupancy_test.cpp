/*
 * Pins down how an index of marked cells answers point, range and ordered queries, mostly with
 * small cases worked out by hand. Cells are (column, row), and a column's rows fall into blocks of
 * 1024 made of 64-row words, so many cases sit on those edges. Each test starts with a fresh index
 * from the fixture, which is checked once the body ends. The last test compares long random
 * toggling with an ordered set.
 */
#include "sheet/store/occupancy.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <vector>

namespace qel::sheet {
namespace {

// Every test leaves the index in a checked state.
class OccupancyTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(occ.check(), ""); }
  void markRows(std::int64_t col, std::initializer_list<std::int64_t> rows) {
    for (auto r : rows) occ.mark({col, r});
  }
  Occupancy occ;
};

TEST_F(OccupancyTest, FarCornerGrowsListsThatStayLong) {
  Addr corner{16383, 1048575};
  occ.mark(corner);
  EXPECT_TRUE(occ.has(corner));
  ASSERT_NE(occ.col(16383), nullptr);
  // Row 1048575 lies in block 1048575 / 1024 = 1023, so the column's list needs 1024 entries
  // although only one block exists.
  EXPECT_EQ(occ.col(16383)->blocks.size(), 1024u);
  EXPECT_EQ(occ.blocks(), 1);
  EXPECT_EQ(occ.check(), "");
  occ.unmark(corner);
  EXPECT_FALSE(occ.has(corner));
  EXPECT_EQ(occ.col(16383), nullptr);
  EXPECT_TRUE(occ.colsIn(0, 16383).empty());
  EXPECT_EQ(occ.blocks(), 0);
  EXPECT_EQ(occ.len(), 0);
  // The column list stays long: marking the corner again reuses it.
  occ.mark(corner);
  EXPECT_EQ(occ.len(), 1);
}

TEST_F(OccupancyTest, RanksAndIndex) {
  markRows(0, {1023, 64, 0, 63});
  const RowBlock* b = occ.block(0, 0);
  ASSERT_NE(b, nullptr);
  // rank[w] counts the marks in the words before w. Rows 0 and 63 are in word 0, row 64 in word 1
  // and row 1023 in word 15, so rank[1] is 2 and words 2 to 15 have 3.
  EXPECT_EQ(b->rank[0], 0);
  EXPECT_EQ(b->rank[1], 2);
  for (std::size_t w = 2; w < 16; ++w) EXPECT_EQ(b->rank[w], 3) << w;
  EXPECT_EQ(b->index(0), 0u);
  EXPECT_EQ(b->index(63), 1u);
  EXPECT_EQ(b->index(64), 2u);
  EXPECT_EQ(b->index(1023), 3u);
  occ.unmark({0, 63});
  EXPECT_EQ(b->rank[1], 1);
  EXPECT_EQ(b->index(64), 1u);
}

TEST_F(OccupancyTest, Lookups) {
  occ.mark({2, 5});
  EXPECT_FALSE(occ.has({2, -1}));
  EXPECT_FALSE(occ.has({-1, 5}));
  EXPECT_FALSE(occ.has({99, 5}));
  EXPECT_FALSE(occ.has({2, 5000}));
  EXPECT_FALSE(occ.has({2, 6}));
  EXPECT_EQ(occ.block(3, 0), nullptr);
  EXPECT_EQ(occ.block(2, 7), nullptr);
}

TEST_F(OccupancyTest, NextRow) {
  markRows(0, {5, 2000});
  // The start row itself counts, so row 5 finds 5 in both directions. Going up from row 1000
  // crosses from block 0 to row 2000 in block 1, and a start of -1 finds nothing rather than being
  // clamped to 0.
  struct Case {
    std::int64_t col, row;
    int step;
    std::optional<std::int64_t> want;
  } cases[] = {
      {0, 1000, 1, 2000}, {0, 1000, -1, 5},        {0, 4, -1, std::nullopt}, {0, 5, 1, 5},
      {0, 5, -1, 5},      {0, 2001, 1, std::nullopt}, {0, 1048575, -1, 2000},  {0, -1, 1, std::nullopt},
      {1, 0, 1, std::nullopt}, {0, 0, 1, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(occ.nextRow(c.col, c.row, c.step), c.want) << c.row << " " << c.step;
}

TEST_F(OccupancyTest, Bounds) {
  occ.mark({1, 2});  // B3
  occ.mark({3, 6});  // D7
  occ.mark({5, 0});  // F1, outside A1:D10
  auto r = occ.bounds({0, 0}, {3, 9});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Rect{{1, 2}, {3, 6}}));
  EXPECT_FALSE(occ.bounds({0, 7}, {4, 20}));
  EXPECT_FALSE(occ.bounds({6, 0}, {9, 9}));
  // A column whose marks all lie below the rectangle does not widen it.
  occ.mark({0, 50});
  EXPECT_EQ(*occ.bounds({0, 0}, {3, 9}), (Rect{{1, 2}, {3, 6}}));
}

TEST_F(OccupancyTest, ColumnWalks) {
  markRows(0, {1, 2, 3, 4});
  Addr out[3];
  EXPECT_EQ(occ.colFill(0, 0, 100, out), 3u);
  EXPECT_EQ(out[0], (Addr{0, 1}));
  EXPECT_EQ(out[2], (Addr{0, 3}));
  EXPECT_EQ(occ.colFill(0, 3, 100, out), 2u);
  EXPECT_EQ(occ.colFill(0, 5, 4, out), 0u);
  EXPECT_EQ(occ.colFill(7, 0, 100, out), 0u);
  EXPECT_EQ(occ.colFill(0, 0, 100, std::span<Addr>{}), 0u);

  int visits = 0;
  EXPECT_TRUE(occ.colScan(0, 10, 2, [&](std::int64_t) { return ++visits, true; }));
  EXPECT_EQ(visits, 0);
  std::vector<std::int64_t> rows;
  // A false from the callback ends the walk and becomes the result. Row 3 is recorded before the
  // callback refuses it, and row 4 is not reached.
  EXPECT_FALSE(occ.colScan(0, 2, 100, [&](std::int64_t r) {
    rows.push_back(r);
    return r < 3;
  }));
  EXPECT_EQ(rows, (std::vector<std::int64_t>{2, 3}));
}

TEST_F(OccupancyTest, CountInWholeColumnAndParts) {
  for (std::int64_t r = 0; r < 5000; r += 3) occ.mark({4, r});
  occ.mark({4, 1048575});
  EXPECT_EQ(occ.countIn(4, 0, 1048575), 1667 + 1);  // rows 0, 3, ..., 4998 and the last row
  EXPECT_EQ(occ.countIn(4, 1, 2), 0);
  EXPECT_EQ(occ.countIn(4, 1020, 1030), 4);  // 1020, 1023, 1026, 1029 across a block edge
  EXPECT_EQ(occ.countIn(4, 9, -3), 0);
  EXPECT_EQ(occ.countIn(5, 0, 10), 0);
}

TEST_F(OccupancyTest, WordMask) {
  // r0 and r1 are inclusive rows within a block, and bit 0 of word w is row 64 * w: rows 65 and 66
  // are bits 1 and 2 of word 1, or 0x6. Word 2 starts at row 128, past 100, so its mask is empty.
  struct Case {
    std::int64_t w, r0, r1;
    std::uint64_t want;
  } cases[] = {
      {0, 0, 1023, ~0ull},       {1, 0, 1023, ~0ull},  {0, 3, 1023, ~0ull << 3},
      {0, 0, 2, 0x7},            {1, 65, 66, 0x6},     {2, 0, 100, 0},
      {0, 63, 63, 1ull << 63},   {15, 1023, 1023, 1ull << 63},
  };
  for (const auto& c : cases) EXPECT_EQ(wordMask(c.w, c.r0, c.r1), c.want) << c.w << " " << c.r0 << " " << c.r1;
}

TEST_F(OccupancyTest, BlockIDsJoinColumns) {
  occ.mark({0, 0});
  occ.mark({0, 5000});
  occ.mark({2, 2048});
  occ.mark({2, 5000});
  auto cols = occ.colsIn(0, 5);
  std::vector<std::int32_t> cs(cols.begin(), cols.end());
  EXPECT_EQ(cs, (std::vector<std::int32_t>{0, 2}));
  // Row 5000 puts block 4 in both columns, yet it is listed once, and the result is in ascending
  // order.
  EXPECT_EQ(occ.blockIDs(cs, 0, 1023), (std::vector<std::int32_t>{0, 2, 4}));
  EXPECT_EQ(occ.blockIDs(cs, 1, 3), (std::vector<std::int32_t>{2}));
}

// Random marks and unmarks against a plain set: counts, ranks and searches must agree throughout.
TEST_F(OccupancyTest, AgreesWithASetUnderRandomChanges) {
  // 20000 draws from 4 * 4001 = 16004 cells must repeat some, so unmark() runs as well as mark().
  std::mt19937 rng(7);
  std::set<std::pair<std::int64_t, std::int64_t>> model;  // (col, row)
  std::uniform_int_distribution<std::int64_t> col(0, 3), row(0, 4000);
  for (int i = 0; i < 20000; ++i) {
    Addr a{col(rng), row(rng)};
    if (model.count({a.Col, a.Row})) {
      occ.unmark(a);
      model.erase({a.Col, a.Row});
    } else {
      occ.mark(a);
      model.insert({a.Col, a.Row});
    }
    if (i % 2000 == 0) {
      ASSERT_EQ(occ.check(), "") << i;
    }
  }
  ASSERT_EQ(occ.len(), std::int64_t(model.size()));
  for (std::int64_t c = 0; c < 4; ++c) {
    // Pairs sort by column, then row, so these bounds enclose exactly the rows 1000 to 3000 of
    // column c, both ends included.
    auto lo = model.lower_bound({c, 1000}), hi = model.upper_bound({c, 3000});
    EXPECT_EQ(occ.countIn(c, 1000, 3000), std::distance(lo, hi));
    auto next = model.lower_bound({c, 1500});
    if (next != model.end() && next->first == c) {
      EXPECT_EQ(occ.nextRow(c, 1500, 1), next->second);
    }
    std::vector<std::int64_t> rows;
    occ.colScan(c, 0, 4000, [&](std::int64_t r) { return rows.push_back(r), true; });
    std::vector<std::int64_t> want;
    for (auto it = model.lower_bound({c, 0}); it != model.end() && it->first == c; ++it) want.push_back(it->second);
    EXPECT_EQ(rows, want);
    // index() is the rank of a row among the marked rows of its block.
    if (!want.empty()) {
      std::int64_t r = want[want.size() / 2];
      // The first marked row of r's block: for r = 2000 the block starts at 1024, and index()
      // takes 2000 % 1024 = 976.
      auto first = model.lower_bound({c, r / 1024 * 1024});
      EXPECT_EQ(occ.block(c, r / 1024)->index(r % 1024), std::uint32_t(std::distance(first, model.find({c, r}))));
    }
  }
}

}  // namespace
}  // namespace qel::sheet
