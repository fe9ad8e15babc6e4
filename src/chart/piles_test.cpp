/*
 * Checks the pile functions on small inputs whose spans and glyphs can be worked out by hand. The
 * glyph tests run spans through inCells, pileExtent and pileCell on a scale where one unit is one
 * cell; the others look at the spans, the prepared data and the stacked range directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "chart/plans_internal.h"

namespace qel::chart {
namespace {

const double gap = std::nan("");

// 0 to 10 over 10 cells.
scale tenCells() {
  scale s = newScale(10, 2, 6, value::Format{}, 0, 10);
  // The cell numbers expected below rest on this length: value v lands at v - 0.5 after inCells.
  EXPECT_EQ(s.n * s.k, 10);
  return s;
}

// Entry i of the result is cell first + i; first can be negative, as a pile from 0 starts in cell
// -1.
std::vector<pileGlyph> column(const scale& sc, const std::vector<span>& spans, const glyphTable& glyphs,
                              std::string_view half, int& first) {
  std::vector<span> cells;
  inCells(sc, spans, cells);
  auto [lo, hi] = pileExtent(cells);
  first = lo;
  std::vector<pileGlyph> out;
  for (int k = lo; k <= hi; ++k) out.push_back(pileCell(cells, k, glyphs, half));
  return out;
}

TEST(Piles, ABarOfHalfTheScale) {
  int first = 0;
  for (auto [glyphs, half, top] : {std::tuple{&columnGlyphs, "▀", "▄"}, std::tuple{&barGlyphs, "▐", "▌"}}) {
    // The span 0 to 5 becomes -0.5 to 4.5: half of cell -1, cells 0 to 3 in full, and 4 of 8
    // eighths of cell 4.
    std::vector<pileGlyph> cells = column(tenCells(), {{0, 5, 0}}, *glyphs, half, first);
    EXPECT_EQ(first, -1);
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[0].text, half);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(cells[std::size_t(k)].text, "█");
    EXPECT_EQ(cells[5].text, top);
    EXPECT_EQ(cells[5].fg, RoleSeries);
  }
}

TEST(Piles, StackedSeriesMeetingInACellShareIt) {
  std::vector<span> pile;
  std::vector<double> values = {2.3, 1};
  pileUp(
      2, [&](int j) { return values[std::size_t(j)]; }, pile);
  ASSERT_EQ(pile.size(), 2u);
  int first = 0;
  // The pile 0 to 2.3 to 3.3 becomes -0.5 to 1.8 to 2.8, so the series meet inside cell 1.
  std::vector<pileGlyph> cells = column(tenCells(), pile, columnGlyphs, "▀", first);
  // Cell 1 holds the first series' top (0.8 of the cell) over the second's start.
  const pileGlyph& shared = cells[std::size_t(1 - first)];
  EXPECT_EQ(shared.text, "▆");
  EXPECT_EQ(shared.fg, RoleSeries);
  EXPECT_EQ(shared.bg, RoleSeries + 1);
}

TEST(Piles, NegativesHangFromZero) {
  std::vector<span> pile;
  std::vector<double> values = {3, -2, 0, gap, 1};
  pileUp(
      5, [&](int j) { return values[std::size_t(j)]; }, pile);
  // The zero and the gap leave no span, and the last value stacks on the 3, not on the -2.
  ASSERT_EQ(pile.size(), 3u);
  EXPECT_EQ(pile[1].lo, -2);
  EXPECT_EQ(pile[1].hi, 0);
  EXPECT_EQ(pile[2].lo, 3);
  EXPECT_EQ(pile[2].hi, 4);
  // The vector still holds three spans here, so this also checks that pileUp clears it.
  pileUp(
      2, [](int) { return 0.0; }, pile);
  EXPECT_TRUE(pile.empty());
  EXPECT_EQ(pileExtent(pile), std::make_pair(0, -1));
}

TEST(Piles, PreparedData) {
  ChartData d;
  d.Categories = {"a", "b", "c"};
  // In percent, category a totals 2 + 2 = 4, giving 0.5 and -0.5. The second series has no value
  // for c, so -1 is the whole total there and its share is -1.
  d.Series = {{"x", {2, 0, -1}}, {"y", {-2, 0}}};
  sheet::ChartOptions percent;
  percent.Stack = sheet::ChartStack::Percent;
  preparedData p = prepare(percent, true, d);
  EXPECT_EQ(p->Format.Kind, value::FormatKind::Percent);
  EXPECT_EQ(p->Series[0].Values[0], 0.5);
  EXPECT_EQ(p->Series[1].Values[0], -0.5);
  EXPECT_TRUE(std::isnan(p->Series[0].Values[1]));  // a total of 0
  EXPECT_EQ(p->Series[0].Values[2], -1);
  EXPECT_EQ(p->Series[1].Values.size(), 2u);
  // Not stackable: the data as given, not a copy.
  EXPECT_EQ(prepare(percent, false, d).operator->(), &d);

  sheet::ChartOptions log;
  log.Log = true;
  preparedData l = prepare(log, false, d);
  EXPECT_EQ(l->Series[0].Values[0], 2);
  EXPECT_TRUE(std::isnan(l->Series[0].Values[1]));
  EXPECT_TRUE(std::isnan(l->Series[1].Values[0]));

  // Taken from the unprepared data: category a reaches 2 up and -2 down, and the -1 of c stays
  // within that.
  Range r = stackedRange(3, d);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.lo, -2);
  EXPECT_EQ(r.hi, 2);
  EXPECT_TRUE(std::isnan(value(d.Series[1], 2)));  // past the series' end
}

}  // namespace
}  // namespace qel::chart
