// The readers of other sheets as runs of rows: the same set as a plain one, through any order of changes.

#include "sheet/crossusers.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

namespace qel::sheet {
namespace {

Sheet* sheetAt(std::uintptr_t i) { return reinterpret_cast<Sheet*>(i * 64); }

TEST(CrossUsers, HoldsWhatAPlainSetHolds) {
  // Inserts and erases over a few columns of two sheets, rows packed closely so that runs join, split and go:
  // after each change the runs give exactly the set's cells, each once.
  std::mt19937 rng(7);
  CrossUsers u;
  std::unordered_set<Loc> want;
  for (int step = 0; step < 4000; ++step) {
    const Loc l{sheetAt(1 + rng() % 2), Addr{std::int64_t(rng() % 3), std::int64_t(rng() % 40)}};
    if (rng() % 3 == 0) {
      EXPECT_EQ(u.erase(l), want.erase(l) == 1);
    } else {
      EXPECT_EQ(u.insert(l), want.insert(l).second);
    }
    ASSERT_EQ(u.size(), want.size());
    if (step % 97 == 0 || step > 3990) {
      std::unordered_set<Loc> got;
      for (const Loc& x : u) EXPECT_TRUE(got.insert(x).second) << "twice: row " << x.a.Row;
      EXPECT_EQ(got, want);
      EXPECT_TRUE(u == want);
    }
  }
  for (const Loc& l : std::vector<Loc>(want.begin(), want.end())) EXPECT_TRUE(u.erase(l));
  EXPECT_TRUE(u.empty());
  EXPECT_EQ(u.begin(), u.end());
  EXPECT_EQ(u.runs(), 0u);
}

TEST(CrossUsers, AFilledColumnIsOneRun) {
  CrossUsers u;
  // Rows in the order a file's cells come, two columns by turns, then a gap closed from both sides.
  for (std::int64_t r = 1; r <= 1000; ++r)
    for (std::int64_t c : {1, 2})
      if (r != 500) u.insert(Loc{sheetAt(1), Addr{c, r}});
  EXPECT_EQ(u.runs(), 4u);
  u.insert(Loc{sheetAt(1), Addr{1, 500}});
  u.insert(Loc{sheetAt(1), Addr{2, 500}});
  EXPECT_EQ(u.runs(), 2u);
  EXPECT_EQ(u.size(), 2000u);
  EXPECT_TRUE(u.contains(Loc{sheetAt(1), Addr{2, 1000}}));
  EXPECT_FALSE(u.contains(Loc{sheetAt(1), Addr{2, 1001}}));
  EXPECT_FALSE(u.contains(Loc{sheetAt(2), Addr{2, 10}}));
  // Taken out of the middle, a run splits; its ends shrink it.
  EXPECT_TRUE(u.erase(Loc{sheetAt(1), Addr{1, 10}}));
  EXPECT_TRUE(u.erase(Loc{sheetAt(1), Addr{1, 1}}));
  EXPECT_TRUE(u.erase(Loc{sheetAt(1), Addr{1, 1000}}));
  EXPECT_FALSE(u.erase(Loc{sheetAt(1), Addr{1, 10}}));
  EXPECT_EQ(u.runs(), 3u);
  EXPECT_EQ(u.size(), 1997u);
}

}  // namespace
}  // namespace qel::sheet
