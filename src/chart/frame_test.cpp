/*
 * Lays out small charts on text grids and checks the result cell by cell or as plain text. The
 * helpers build a chart with known values, split a drawn grid into rows and look for cells in
 * series colours. Some tests go through Draw as a whole, while others call word wrapping, legend
 * placement, text writing and the finite range directly. The expected strings depend on exact cell
 * widths, so a change of gap, marker or centring shows up in them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chart/grid.h"
#include "chart/plan.h"
#include "chart/plans_internal.h"

namespace qel::chart {
namespace {

using sheet::ChartLegend;
using sheet::ChartType;
using ::testing::HasSubstr;

// Every series holds 1, 2, 3 over the same three categories, and names count from 1: series(2)
// gives S1 and S2.
ChartData series(int n, std::string_view name = "S") {
  ChartData d;
  d.Categories = {"a", "b", "c"};
  for (int i = 0; i < n; ++i) d.Series.push_back({std::string(name) + std::to_string(i + 1), {1, 2, 3}});
  return d;
}

// Blank rows are kept as empty strings, so index y in the result is row y of the grid. On the last
// row nl is npos, and substr clamps the oversized count to the end of the text.
std::vector<std::string> lines(const Grid& g) {
  std::vector<std::string> out;
  std::string s = g.String();
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// "■" cells are skipped because legend markers carry series colours too; without that, a chart
// whose plot is blank would still count as drawn.
bool anySeries(const Grid& g) {
  for (const Cell& c : g.Cells)
    if (c.Fg >= RoleSeries && c.Text != "■") return true;
  return false;
}

// Names set in lines at their spaces; nothing where a word is too wide or the lines too many.
TEST(Text, WrapWords) {
  const struct {
    std::string_view text;
    int w, most;
    std::vector<std::string> want;
  } cases[] = {
      {"Parks and Recreation", 10, 3, {"Parks and", "Recreation"}},
      {"Parks and Recreation", 20, 1, {"Parks and Recreation"}},
      {"Parks and Recreation", 10, 1, {}},
      {"Parks and Recreation", 9, 3, {}},  // "Recreation" is wider
      {"Public  Works ", 6, 2, {"Public", "Works"}},
      {"a b c", 1, 2, {}},
      {"Ünïcödé wörds", 7, 2, {"Ünïcödé", "wörds"}},  // widths in cells, not bytes
      {"", 5, 2, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapWords(c.text, c.w, c.most), c.want) << c.text << " in " << c.w;
}

TEST(Draw, TooSmallForAnythingStaysBlank) {
  // Each pair breaks one limit alone: 7 is under the 8 columns needed, 2 under the 3 rows.
  for (auto [w, h] : {std::pair{7, 10}, std::pair{30, 2}}) {
    Grid g = Draw(ChartType::Column, series(1), w, h, {});
    EXPECT_EQ(g.W, w);
    EXPECT_EQ(g.H, h);
    // String drops trailing spaces, so a blank grid is nothing but line feeds.
    EXPECT_EQ(g.String().find_first_not_of('\n'), std::string::npos);
    EXPECT_TRUE(g.Plot.Empty());
  }
  Grid none = Draw(ChartType::Column, series(1), -3, 5, {});
  EXPECT_EQ(none.W, 0);
  EXPECT_TRUE(none.Cells.empty());
}

TEST(Draw, AnUnknownTypeDrawsAsAColumnChart) {
  EXPECT_EQ(Draw(ChartType(9), series(2), 30, 10, {}).String(),
            Draw(ChartType::Column, series(2), 30, 10, {}).String());
}

TEST(Draw, ANoteAloneCentredAndCut) {
  ChartData empty;
  Grid g = Draw(ChartType::Bar, empty, 12, 5, {});
  EXPECT_TRUE(g.Plot.Empty());
  // The note may take 12 − 2 = 10 cells: nine characters and the "…". It starts at column 1, in
  // the middle one of five rows.
  EXPECT_EQ(lines(g)[2], " No number…");
  EXPECT_EQ(g.At(1, 2)->Fg, RoleMuted);
}

TEST(Draw, ImageLeavesThePlotAreaToThePicture) {
  Options o;
  o.Image = true;
  for (ChartType t :
       {ChartType::Column, ChartType::Line, ChartType::Area, ChartType::Bar, ChartType::Scatter, ChartType::Pie}) {
    SCOPED_TRACE(int(t));
    Grid g = Draw(t, series(3), 40, 12, o);
    ASSERT_FALSE(g.Plot.Empty());
    EXPECT_FALSE(anySeries(g));
    for (const Cell& c : g.Cells) EXPECT_NE(c.Fg, RoleGrid);
    EXPECT_THAT(g.String(), HasSubstr("■ "));  // the legend stays
    // The same chart without the option must paint series cells, or the check for none above would
    // prove nothing.
    EXPECT_TRUE(anySeries(Draw(t, series(3), 40, 12, {})));
  }
}

TEST(Legend, WhereItGoes) {
  struct Case {
    std::string name;
    int names, nameLen;
    ChartLegend where;
    int w, h;
    // wantWhere is 0 for a legend below, 1 for one on the right and 2 for no legend. wantW and
    // wantH are the cells left to the chart.
    int wantWhere, wantW, wantH;
  };
  const std::vector<Case> cases = {
      {"one series has none", 1, 3, ChartLegend::Bottom, 40, 12, 2, 40, 12},
      {"bottom needs seven rows", 2, 3, ChartLegend::Bottom, 40, 6, 2, 40, 6},
      {"bottom takes the last row", 2, 3, ChartLegend::Bottom, 40, 7, 0, 40, 6},
      {"right caps names at 16", 2, 30, ChartLegend::Right, 35, 10, 1, 16, 10},
      {"right keeps 16 plot columns", 2, 30, ChartLegend::Right, 34, 10, 2, 34, 10},
      {"none", 3, 3, ChartLegend::None, 40, 12, 2, 40, 12},
      // Four names of 10 need 57 cells on one row: a chart of 12 rows or more gives them a second.
      {"bottom takes two rows for names it would cut", 4, 10, ChartLegend::Bottom, 44, 14, 0, 44, 12},
      {"bottom keeps one row on a low chart", 4, 10, ChartLegend::Bottom, 44, 11, 0, 44, 10},
      {"bottom keeps one row for names that fit", 4, 10, ChartLegend::Bottom, 57, 14, 0, 57, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names(std::size_t(c.names), std::string(std::size_t(c.nameLen), 'n'));
    placedLegend p = placeLegend(names, c.where, c.w, c.h);
    EXPECT_EQ(p.box.where, c.wantWhere);
    EXPECT_EQ(p.w, c.wantW);
    EXPECT_EQ(p.h, c.wantH);
    if (c.wantWhere == 1) {
      // 18 is the marker and its space plus 16 cells of name. At width 35 the legend starts at 17
      // and the chart keeps 0 to 15, with column 16 between them; at 34 only 15 would be left, so
      // the legend goes.
      EXPECT_EQ(p.box.x, c.w - 18);
      EXPECT_EQ(p.box.width, 18);
    }
  }
}

TEST(Legend, BottomAtTheSmallestCapEndsInAnEllipsis) {
  Grid g(12, 1);
  g.legend(0, {"alpha", "beta", "gamma", "delta"});
  // At cap 1 each item is "■ …" (3 cells) and three fit with their gaps, the fourth does not.
  EXPECT_EQ(g.String(), "■ …   ■ …");
  EXPECT_EQ(g.At(6, 0)->Fg, RoleSeries + 1);
  Grid wide(14, 1);
  wide.legend(0, {"alpha", "beta", "gamma", "delta"});
  // Two items take 3 + 3 + 3 = 9 cells, and a gap and the closing "…" bring that to 13, which fits
  // in 14 cells but not in 12.
  EXPECT_EQ(wide.String(), "■ …   ■ …   …");
  EXPECT_EQ(wide.At(12, 0)->Fg, RoleLabel);
}

// Names that one row would cut go on two, each row centred, in full when they fit there; the colours follow the
// series order across the rows.
TEST(Legend, BottomOnTwoRowsShowsTheNamesInFull) {
  const std::vector<std::string> names = {"Widgets", "Gadgets", "Doohickeys", "Gizmos"};
  Grid one(44, 1);
  one.legend(0, names);
  // In full the items need 47 cells. Capping names at 7 shortens only "Doohickeys" and gives
  // exactly 44.
  EXPECT_EQ(one.String(), "■ Widgets   ■ Gadgets   ■ Doohic…   ■ Gizmos");
  Grid two(44, 2);
  two.legend(0, names, 2);
  // The first row is 36 cells wide and starts at (44 − 36) / 2 = 4; the second is 8 wide and
  // starts at 18.
  EXPECT_EQ(two.String(), "    ■ Widgets   ■ Gadgets   ■ Doohickeys\n                  ■ Gizmos");
  EXPECT_EQ(two.At(18, 1)->Fg, RoleSeries + 3);
  // Too long even for two rows: cut alike, as on one.
  Grid cut(20, 2);
  cut.legend(0, names, 2);
  // A cap of 6 makes the first row 8 + 3 + 8 = 19 cells; a cap of 7 would need 21.
  EXPECT_EQ(cut.String(), "■ Widge…   ■ Gadge…\n■ Doohi…   ■ Gizmos");
}

TEST(Legend, RightTellsHowManyMoreThereAre) {
  Grid g(20, 3);
  g.legendColumn(2, 18, {"one", "two", "three", "four", "five"});
  // The last row goes to the count, so three rows show two names and the other three are counted.
  EXPECT_EQ(g.String(), "  ■ one\n  ■ two\n  … 3 more");
  Grid fits(20, 3);
  fits.legendColumn(0, 6, {"one", "two", "three"});
  // Width 6 includes the marker and its space, leaving four cells for the name.
  EXPECT_EQ(fits.String(), "■ one\n■ two\n■ thr…");
}

TEST(GridText, EdgesWideAndInvisibleCharacters) {
  Grid g(5, 2);
  g.text(4, 0, "漢", RoleLabel);  // would cross the edge: nothing
  EXPECT_EQ(g.At(4, 0)->Text, " ");
  g.text(-1, 0, "ab漢", RoleLabel);  // begins off the grid
  EXPECT_EQ(g.String(), "b漢\n");
  EXPECT_EQ(g.At(2, 0)->Text, "");
  g.text(0, 1, "e\u0301\x1b[31mx\x07", RoleAxis);  // a combining mark and controls are left out
  // Only the ESC itself is dropped, so "[31m" is written as ordinary text. With "e" it fills the
  // five cells, and "x" falls off the edge.
  EXPECT_EQ(lines(g)[1], "e[31m");
  EXPECT_EQ(g.At(0, 1)->Fg, RoleAxis);
  EXPECT_EQ(g.At(0, 1)->Bg, RolePlain);
}

TEST(Draw, NamesLoseTheirControlCharacters) {
  ChartData d = series(2);
  d.Series[0].Name = "evil\x1b]52;c;aGk=\x07";
  d.Categories[0] = "\x1b[2Jx";
  std::string s = Draw(ChartType::Column, d, 40, 12, {}).String();
  EXPECT_EQ(s.find('\x1b'), std::string::npos);
  EXPECT_THAT(s, HasSubstr("evil]52;c;aGk="));
}

TEST(Finite, OnlyFiniteValuesCount) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(finite({{"a", {std::nan(""), inf, -inf}}}).ok);
  // The range spans both series: NaN and −inf are passed over, and 3 lies inside −2 to 9.
  Range r = finite({{"a", {std::nan(""), 3, -inf}}, {"b", {-2, 9}}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.lo, -2);
  EXPECT_EQ(r.hi, 9);
}

}  // namespace
}  // namespace qel::chart
