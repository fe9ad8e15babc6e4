#include "sheet/store/dependents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::sheet {
namespace {

using Pair = std::pair<Addr, Addr>;  // reader, target
using Pairs = std::set<Pair>;

Addr A(std::string_view s) { return *formula::ParseAddr(s); }

// "B1:B4,B7" as cells, ranges top to bottom, in the order written.
std::vector<Addr> cellsOf(std::string_view list) {
  std::vector<Addr> out;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view part = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    std::size_t colon = part.find(':');
    if (colon == std::string_view::npos) {
      out.push_back(A(part));
      continue;
    }
    Addr from = A(part.substr(0, colon)), to = A(part.substr(colon + 1));
    for (std::int64_t c = from.Col; c <= to.Col; ++c)
      for (std::int64_t r = from.Row; r <= to.Row; ++r) out.push_back(Addr{c, r});
  }
  return out;
}

// Every view of the index against the plain set of pairs it should hold.
void expectHolds(const DependentsIndex& ix, const Pairs& want, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(ix.check(), "");
  ASSERT_EQ(ix.size(), want.size());
  EXPECT_EQ(ix.empty(), want.empty());
  Pairs got;
  ix.pairs([&](Addr u, Addr t) { EXPECT_TRUE(got.emplace(u, t).second) << "pair given twice"; });
  ASSERT_EQ(got, want);
  // Readers of each cell of a grid around every target, and of rectangles over it.
  std::set<Addr> targets;
  for (const auto& [u, t] : want) targets.insert(t);
  for (std::int64_t c = 0; c < 6; ++c)
    for (std::int64_t r = 0; r < 24; ++r) {
      Addr t{c, r};
      std::multiset<Addr> readers, expect;
      ix.readers(t, [&](Addr u) { readers.insert(u); });
      for (const auto& [u, tt] : want)
        if (tt == t) expect.insert(u);
      ASSERT_EQ(readers, expect) << t.String();
      EXPECT_EQ(ix.contains(t), !expect.empty()) << t.String();
    }
  for (Rect r : {Rect{{0, 0}, {0, 0}}, Rect{{0, 3}, {0, 6}}, Rect{{0, 4}, {2, 9}}, Rect{{1, 0}, {1, 23}},
                 Rect{{0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}}, Rect{{0, 9}, {5, 9}}}) {
    std::multiset<Addr> got2, expect;
    EXPECT_TRUE(ix.readersIn(r, [&](Addr u) {
      got2.insert(u);
      return true;
    }));
    for (const auto& [u, t] : want)
      if (r.Contains(t)) expect.insert(u);
    ASSERT_EQ(got2, expect) << r.String();
    // The same readers by stretches, a run's in one stretch.
    std::multiset<Addr> byRuns;
    EXPECT_TRUE(ix.readerRunsIn(r, [&](std::int64_t col, std::int64_t lo, std::int64_t hi) {
      EXPECT_LE(lo, hi) << r.String();
      for (std::int64_t row = lo; row <= hi; ++row) byRuns.insert(Addr{col, row});
      return true;
    }));
    ASSERT_EQ(byRuns, expect) << r.String();
  }
}

struct Op {
  bool add;
  const char* readers;  // the reader cells, in order
  const char* target;   // of the first reader; the others read at the same distance, or all "$A$1" for a fixed one
};

struct Case {
  const char* name;
  std::vector<Op> ops;
  std::size_t runs;  // intervals held as runs at the end
};

TEST(DependentsIndex, KeepsRunsOfOneDistanceAndAnswersLikeAPlainSet) {
  const std::vector<Case> cases = {
      {"filled column", {{true, "B1:B10", "A1"}}, 1},
      {"filled from the bottom", {{true, "B10,B9,B8,B7,B6,B5", "A10"}}, 1},
      {"odd rows then even rows join into one", {{true, "B1,B3,B5,B7", "A1"}, {true, "B2,B4,B6", "A2"}}, 1},
      {"two lone pairs joined by the row between", {{true, "B1,B3", "A1"}, {true, "B2", "A2"}}, 1},
      {"one-row runs stay lone", {{true, "B1,B3,B5", "C1"}}, 0},
      {"split in the middle", {{true, "B1:B10", "A1"}, {false, "B5", "A5"}}, 2},
      {"split next to the ends leaves lone pairs", {{true, "B1:B10", "A1"}, {false, "B2,B9", "A2"}}, 1},
      {"first and last rows removed", {{true, "B1:B10", "A1"}, {false, "B1,B10", "A1"}}, 1},
      {"removed one by one from the top", {{true, "B1:B4", "A2"}, {false, "B1,B2,B3,B4", "A2"}}, 0},
      {"removed and put back", {{true, "B1:B10", "A1"}, {false, "B5,B6", "A5"}, {true, "B6,B5", "A6"}}, 1},
      {"added twice", {{true, "B1:B5", "A1"}, {true, "B3,B1", "A3"}}, 1},
      {"removing what is not there", {{true, "B1:B5", "A1"}, {false, "B3", "A4"}, {false, "C3", "A3"}}, 1},
      {"fixed cell read by a column", {{true, "B1:B10", "$A$1"}}, 0},
      {"distance changes mid-column", {{true, "B1:B5", "A1"}, {true, "B6:B10", "A7"}}, 2},
      {"several columns read one column", {{true, "B1:B8", "A1"}, {true, "C1:C8", "A1"}, {true, "D3:D6", "A3"}}, 3},
      {"a formula reading three rows", {{true, "B2:B9", "A1"}, {true, "B2:B9", "A2"}, {true, "B2:B9", "A3"}}, 3},
      {"running totals", {{true, "B2:B12", "B1"}, {true, "B1:B12", "A1"}}, 2},
      {"reads itself", {{true, "C1:C4", "C1"}}, 1},
      {"fixed and relative on one target", {{true, "B1:B6", "$A$3"}, {true, "C1:C6", "A1"}}, 1},
  };
  for (const Case& tc : cases) {
    DependentsIndex ix;
    Pairs want;
    for (const Op& op : tc.ops) {
      std::vector<Addr> readers = cellsOf(op.readers);
      bool fixed = op.target[0] == '$';
      Addr first = fixed ? A(std::string(op.target).erase(2, 1).erase(0, 1)) : A(op.target);
      for (Addr u : readers) {
        Addr t = fixed ? first : Addr{u.Col + first.Col - readers[0].Col, u.Row + first.Row - readers[0].Row};
        Addr ts[] = {t};
        if (op.add) {
          ix.add(u, ts);
          want.emplace(u, t);
        } else {
          ix.remove(u, ts);
          want.erase({u, t});
        }
        ASSERT_NO_FATAL_FAILURE(expectHolds(ix, want, std::string(tc.name) + " after " + u.String()));
      }
    }
    EXPECT_EQ(ix.runs(), tc.runs) << tc.name;
  }
}

// A column of new readers added as one interval lays out as adding its pairs one at a time would: joined with
// the lone pairs and runs of the same distance it touches, apart from those it does not.
TEST(DependentsIndex, RowsAddedAtOnceJoinTheirNeighbours) {
  struct Case {
    const char* name;
    std::vector<Op> before;
    std::int64_t r0, r1, dRow;  // readers in column B, rows r0..r1 (0-based), reading column A at dRow
  };
  const std::vector<Case> cases = {
      {"alone", {}, 2, 9, 0},
      {"one row", {}, 4, 4, -1},
      {"lone pair above", {{true, "B2", "A2"}}, 2, 9, 0},
      {"lone pair below", {{true, "B11", "A11"}}, 2, 9, 0},
      {"lone pair of another distance", {{true, "B2", "A1"}}, 2, 9, 0},
      {"runs on both sides", {{true, "B1:B2", "A1"}, {true, "B11:B14", "A11"}}, 2, 9, 0},
      {"run with a gap", {{true, "B1:B1", "A1"}, {true, "B12:B14", "A12"}}, 2, 9, 0},
      {"other runs on the column", {{true, "B1:B20", "A3"}, {true, "C1:C20", "A1"}}, 2, 9, 0},
  };
  for (const Case& tc : cases) {
    DependentsIndex ix, one;
    Pairs want;
    for (const Op& op : tc.before) {
      std::vector<Addr> readers = cellsOf(op.readers);
      Addr first = A(op.target);
      for (Addr u : readers) {
        Addr ts[] = {Addr{u.Col + first.Col - readers[0].Col, u.Row + first.Row - readers[0].Row}};
        ix.add(u, ts);
        one.add(u, ts);
        want.emplace(u, ts[0]);
      }
    }
    ix.addRows(1, tc.r0, tc.r1, 0, tc.dRow);
    for (std::int64_t r = tc.r0; r <= tc.r1; ++r) {
      Addr ts[] = {Addr{0, r + tc.dRow}};
      one.add(Addr{1, r}, ts);
      want.emplace(Addr{1, r}, ts[0]);
    }
    ASSERT_NO_FATAL_FAILURE(expectHolds(ix, want, tc.name));
    EXPECT_EQ(ix.runs(), one.runs()) << tc.name;
  }
}

// Adds and removes at random over a few columns and distances, in any order, checked against the plain set after
// every step: whatever the history, the layout stays the one its pairs determine.
TEST(DependentsIndex, FollowsAPlainSetThroughRandomEdits) {
  std::mt19937 rng(11);
  DependentsIndex ix;
  Pairs want;
  std::size_t peakRuns = 0;
  for (int step = 0; step < 3000; ++step) {
    Addr u{std::int64_t(1 + rng() % 3), std::int64_t(rng() % 20)};
    Addr t;
    switch (rng() % 4) {
      case 0: t = Addr{0, 2}; break;                     // a fixed cell
      case 1: t = Addr{u.Col - 1, u.Row}; break;         // the cell to the left
      case 2: t = Addr{u.Col, u.Row - 1}; break;         // the cell above
      default: t = Addr{0, u.Row + std::int64_t(rng() % 3)}; break;
    }
    Addr ts[] = {t};
    bool grow = (step / 500) % 2 == 0;
    if (grow == (rng() % 4 != 0)) {
      ix.add(u, ts);
      want.emplace(u, t);
    } else {
      ix.remove(u, ts);
      want.erase({u, t});
    }
    ASSERT_NO_FATAL_FAILURE(expectHolds(ix, want, "step " + std::to_string(step)));
    peakRuns = std::max(peakRuns, ix.runs());
  }
  EXPECT_GT(peakRuns, 10u);
  for (const auto& [u, t] : Pairs(want)) {
    Addr ts[] = {t};
    ix.remove(u, ts);
  }
  EXPECT_TRUE(ix.empty());
  EXPECT_EQ(ix.check(), "");
}

TEST(DependentsIndex, RectangleQueryStopsWhenAsked) {
  DependentsIndex ix;
  for (std::int64_t r = 0; r < 100; ++r) {
    Addr ts[] = {Addr{0, r}, Addr{0, 0}};
    ix.add(Addr{1, r}, ts);
  }
  int seen = 0;
  EXPECT_FALSE(ix.readersIn(Rect{{0, 0}, {0, 99}}, [&](Addr) { return ++seen < 5; }));
  EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace qel::sheet
