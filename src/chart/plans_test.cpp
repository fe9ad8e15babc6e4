// Each chart type drawn whole and compared with its golden drawing in testdata/golden: the text, then the
// foreground role of every cell ("." plain, 1 axis, 2 label, 3 muted, 4 grid, a to f the series colours), then the
// background roles when any cell has one. QEL_GOLDEN=update rewrites the files from the drawings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "chart/grid.h"
#include "chart/plans_internal.h"

namespace qel::chart {
namespace {

using sheet::ChartLegend;
using sheet::ChartStack;
using sheet::ChartType;

const double gap = std::nan("");

char roleChar(Role r) {
  if (r == RolePlain) return '.';
  if (r < RoleSeries) return char('0' + r);
  return char('a' + (r - RoleSeries));
}

std::string picture(const Grid& g) {
  std::string out = g.String() + "\n--\n";
  bool anyBg = false;
  for (int y = 0; y < g.H; ++y) {
    for (int x = 0; x < g.W; ++x) {
      const Cell& c = *g.At(x, y);
      out += roleChar(c.Fg);
      anyBg = anyBg || c.Bg != RolePlain;
    }
    out += '\n';
  }
  if (anyBg) {
    out += "-- bg\n";
    for (int y = 0; y < g.H; ++y) {
      for (int x = 0; x < g.W; ++x) out += roleChar(g.At(x, y)->Bg);
      out += '\n';
    }
  }
  return out;
}

ChartData data(std::vector<std::string> cats, std::vector<ChartSeries> series) {
  ChartData d;
  d.Categories = std::move(cats);
  d.Series = std::move(series);
  return d;
}

ChartData quarters() { return data({"Q1", "Q2", "Q3", "Q4"}, {{"North", {12, 15, 9, 20}}, {"South", {7, 11, 14, 6}}}); }

struct Golden {
  std::string name;
  ChartType type;
  ChartData data;
  int w, h;
  Options opts;
};

Options with(std::function<void(sheet::ChartOptions&)> f) {
  Options o;
  f(o.Chart);
  return o;
}

std::vector<Golden> goldens() {
  return {
      {"column", ChartType::Column, quarters(), 40, 12, {}},
      {"column-stacked", ChartType::Column, quarters(), 40, 12, with([](auto& o) { o.Stack = ChartStack::Stacked; })},
      {"column-percent", ChartType::Column, quarters(), 40, 12, with([](auto& o) { o.Stack = ChartStack::Percent; })},
      {"column-log", ChartType::Column, data({"a", "b", "c", "d"}, {{"Hits", {3, 40, 0, 25000}}}), 36, 12,
       with([](auto& o) { o.Log = true; })},
      {"column-negative", ChartType::Column, data({"Jan", "Feb", "Mar"}, {{"Profit", {4, -2.5, 1}}}), 30, 10,
       with([](auto& o) { o.NoGrid = true; })},
      {"line-gap-legend-right", ChartType::Line,
       data({"Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
            {{"Visits", {5, 9, gap, 4, 7, 8}}, {"Signups with a long name", {1, 2, 3, 2, 1, 3}}}),
       50, 10, with([](auto& o) { o.Legend = ChartLegend::Right; })},
      {"area", ChartType::Area, data({"1", "2", "3"}, {{"Low", {3, 5, 2}}, {"High", {5, 3, 6}}}), 30, 10, {}},
      {"area-stacked", ChartType::Area, data({"1", "2", "3"}, {{"Low", {3, 5, 2}}, {"High", {5, 3, 6}}}), 30, 10,
       with([](auto& o) { o.Stack = ChartStack::Stacked; })},
      {"bar", ChartType::Bar, quarters(), 40, 12, {}},
      {"bar-stacked", ChartType::Bar, quarters(), 40, 12, with([](auto& o) { o.Stack = ChartStack::Stacked; })},
      {"bar-percent-legend-none", ChartType::Bar, quarters(), 40, 8, with([](auto& o) {
         o.Stack = ChartStack::Percent;
         o.Legend = ChartLegend::None;
       })},
      {"scatter-trend", ChartType::Scatter,
       data({"1", "2", "3", "4", "5", "6"}, {{"x", {1, 2, 3, 4, 5, 6}}, {"y", {2, 4, 5, 4, 6, 8}}}), 40, 12,
       with([](auto& o) { o.Trend = true; })},
      {"scatter-labels", ChartType::Scatter, data({"1", "2.5", "x"}, {{"Weight", {10, 20, 15}}}), 30, 10, {}},
      {"pie",
       ChartType::Pie,
       data({"Rent", "Food", "Travel", "Fun"}, {{"Spend", {1200, 450, 300, 150}}, {"ignored", {1, 1, 1, 1}}}),
       40,
       10,
       {}},
      {"pie-many-slices",
       ChartType::Pie,
       data({"a", "b", "c", "d", "e", "f", "g", "h"}, {{"n", {1, 2, 3, 4, 5, 6, 7, 8}}}),
       34,
       6,
       {}},
      {"no-numbers", ChartType::Line, data({"a", "b"}, {{"Text", {gap, gap}}}), 30, 8, {}},
      {"column-narrow", ChartType::Column, quarters(), 20, 6, {}},
      {"too-small", ChartType::Column, quarters(), 20, 3, {}},
      {"legend-bottom-shortened",
       ChartType::Line,
       data({"a", "b"}, {{"Revenue in Europe", {1, 2}}, {"Revenue in Asia", {2, 1}}, {"Costs", {1, 1}}}),
       36,
       8,
       {}},
      {"pie-not-positive", ChartType::Pie, data({"a"}, {{"n", {-1}}}), 30, 8, {}},
  };
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Golden, EveryPlanDrawsAsRecorded) {
  const char* mode = std::getenv("QEL_GOLDEN");
  const bool update = mode && std::string_view(mode) == "update";
  for (const Golden& c : goldens()) {
    SCOPED_TRACE(c.name);
    std::string got = picture(Draw(c.type, c.data, c.w, c.h, c.opts));
    std::string path = std::string(QEL_TESTDATA) + "/golden/" + c.name + ".txt";
    if (update) {
      std::ofstream(path, std::ios::binary) << got;
      continue;
    }
    EXPECT_EQ(got, slurp(path)) << "drawn:\n" << got;
  }
}

}  // namespace
}  // namespace qel::chart

namespace qel::chart {
namespace {

// The rows of a drawing that hold one of the texts, in order.
std::vector<int> rowsWith(const Grid& g, const std::vector<std::string>& texts) {
  std::vector<int> rows;
  std::string s = g.String();
  int y = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = s.find('\n', start);
    std::string line = s.substr(start, nl - start);
    for (const auto& t : texts)
      if (line.find(t) != std::string::npos) {
        rows.push_back(y);
        break;
      }
    if (nl == std::string::npos) return rows;
    start = nl + 1;
    ++y;
  }
}

TEST(BarPlan, BlankRowsBetweenGroupsOnlyWhenAllFit) {
  ChartData d = data({"A", "B", "C"}, {{"s", {1, 2, 3}}, {"t", {3, 2, 1}}});
  Options none;
  none.Chart.Legend = ChartLegend::None;
  // Rows above the axis: 8 hold three groups of two bars and a blank row; 7 do not.
  EXPECT_EQ(rowsWith(Draw(ChartType::Bar, d, 40, 10, none), {"A ", "B ", "C "}), (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(rowsWith(Draw(ChartType::Bar, d, 40, 9, none), {"A ", "B ", "C "}), (std::vector<int>{0, 2, 4}));
  ChartData ten =
      data({"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"}, {{"s", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}});
  Grid g = Draw(ChartType::Bar, ten, 40, 7, {});
  EXPECT_EQ(rowsWith(g, {"c"}), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(g.String().find("c5"), std::string::npos);
}

TEST(BarPlan, LongLabelsTakeAThirdOfTheWidth) {
  ChartData d = data({"twenty cells of name", "another long label!!"}, {{"s", {1, 2}}});
  std::string s = Draw(ChartType::Bar, d, 12, 8, {}).String();
  EXPECT_EQ(s.substr(0, 10), "twe… ▐") << s;
}

TEST(PiePlan, SlicesOfPositiveValuesOnly) {
  ChartData d = data({"a", "b", "c", "d"}, {{"n", {1, -2, 0, 3, 9}}});
  Grid g = Draw(ChartType::Pie, d, 40, 10, {});
  EXPECT_EQ(rowsWith(g, {"■ a", "■ d"}).size(), 2u) << g.String();
  std::string s = g.String();
  EXPECT_NE(s.find("■ a     25%"), std::string::npos) << s;
  EXPECT_NE(s.find("■ d     75%"), std::string::npos) << s;
  bool second = false;
  for (const Cell& c : g.Cells) second = second || (c.Text == "█" && c.Fg == RoleSeries + 1);
  EXPECT_TRUE(second);
}

TEST(PiePlan, WithoutALegendTheDiscIsCentred) {
  Options none;
  none.Chart.Legend = ChartLegend::None;
  Grid g = Draw(ChartType::Pie, quarters(), 40, 10, none);
  EXPECT_EQ(g.Plot, (Rect{{10, 0}, {30, 10}}));
  // A single slice fills the disc with no gap.
  ChartData one = data({"all"}, {{"n", {5}}});
  Grid full = Draw(ChartType::Pie, one, 40, 10, none);
  for (const Cell& c : full.Cells) EXPECT_TRUE(c.Bg == RolePlain);
  EXPECT_EQ(full.At(20, 5)->Text, "█");
}

// Without colours each slice has a glyph of its own, and its legend entry shows that glyph: four slices, four
// glyphs, each both in the disc and before its name.
TEST(PiePlan, WithoutColoursSlicesAndLegendShareAGlyphOfTheirOwn) {
  Options mono;
  mono.Mono = true;
  Grid g = Draw(ChartType::Pie, data({"north", "south", "east", "west"}, {{"n", {1, 2, 3, 4}}}), 40, 12, mono);
  std::string s = g.String();
  std::set<std::string> glyphs;
  for (std::string name : {"north", "south", "east", "west"}) {
    std::size_t at = s.find(" " + name);
    ASSERT_NE(at, std::string::npos) << s;
    std::size_t line = s.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    std::string before = s.substr(line, at - line);
    // The legend's glyph: the last character before the name.
    std::size_t last = before.size();
    while (last > 0 && (static_cast<unsigned char>(before[last - 1]) & 0xC0) == 0x80) --last;
    std::string glyph = before.substr(last - 1);
    EXPECT_NE(glyph, "■") << s;
    glyphs.insert(glyph);
    int inDisc = 0;
    for (int y = g.Plot.Min.Y; y < g.Plot.Max.Y; ++y)
      for (int x = g.Plot.Min.X; x < g.Plot.Max.X; ++x) inDisc += g.At(x, y)->Text == glyph;
    EXPECT_GT(inDisc, 0) << name << "\n" << s;
  }
  EXPECT_EQ(glyphs.size(), 4u) << s;
}

// Round the disc the last slice touches the first: with nine slices the ninth's glyph is none of its two
// neighbours', in the legend as in the disc.
TEST(PiePlan, WithoutColoursTheLastSliceDiffersFromTheFirst) {
  Options mono;
  mono.Mono = true;
  const std::vector<std::string> names = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  Grid g = Draw(ChartType::Pie, data(names, {{"n", {1, 1, 1, 1, 1, 1, 1, 1, 1}}}), 60, 14, mono);
  std::string s = g.String();
  std::vector<std::string> glyphs;
  for (const std::string& name : names) {
    std::size_t at = s.find(" " + name + " ");
    ASSERT_NE(at, std::string::npos) << s;
    std::size_t line = s.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    std::string before = s.substr(line, at - line);
    std::size_t last = before.size();
    while (last > 0 && (static_cast<unsigned char>(before[last - 1]) & 0xC0) == 0x80) --last;
    glyphs.push_back(before.substr(last - 1));
  }
  for (std::size_t i = 0; i < glyphs.size(); ++i)
    EXPECT_NE(glyphs[i], glyphs[(i + 1) % glyphs.size()]) << names[i] << "\n" << s;
  EXPECT_EQ(std::set<std::string>(glyphs.begin(), glyphs.begin() + 8).size(), 8u) << s;
}

TEST(LinePlan, OneCategoryStandsRightOfTheMiddle) {
  ChartData d = data({"only"}, {{"s", {4}}});
  Grid g = Draw(ChartType::Line, d, 30, 10, {});
  int dots = 0, at = -1;
  for (int x = 0; x < g.W; ++x)
    for (int y = 0; y < g.H; ++y)
      if (g.At(x, y)->Fg == RoleSeries) ++dots, at = x;
  EXPECT_EQ(dots, 1);
  EXPECT_EQ(at, g.Plot.Min.X + g.Plot.Dx() / 2);
}

TEST(ColumnPlan, MoreSeriesThanColumnsRunPastThePlot) {
  ChartData d = data({"a", "b"}, {});
  for (int i = 0; i < 8; ++i) d.Series.push_back({"s" + std::to_string(i), {double(i + 1), 1}});
  Options none;
  none.Chart.Legend = ChartLegend::None;
  Grid g = Draw(ChartType::Column, d, 8, 10, none);
  // One category; its eight one-column bars start left of the plot, over the axis column.
  ASSERT_FALSE(g.Plot.Empty());
  EXPECT_LT(g.Plot.Dx(), 8);
  EXPECT_GE(g.At(g.Plot.Min.X - 1, g.H - 3)->Fg, RoleSeries);
}

TEST(ScatterPlan, NoTrendWithoutTwoDistinctX) {
  for (const ChartData& d : {data({"3", "3", "3"}, {{"s", {1, 2, 3}}}), data({"1"}, {{"s", {4}}})}) {
    Options trend;
    trend.Chart.Trend = true;
    Grid with = Draw(ChartType::Scatter, d, 30, 10, trend), without = Draw(ChartType::Scatter, d, 30, 10, {});
    EXPECT_EQ(with.String(), without.String());
    EXPECT_NE(with.String().find_first_of("\xe2"), std::string::npos);
  }
}

TEST(ScatterPlan, XValuesFromLabels) {
  scatterData s = scatterSeries(data({"1", "2.5", "x", "1e2", " 4"}, {{"y", {1, 2, 3, 4, 5}}}));
  EXPECT_EQ(s.xs, (std::vector<double>{1, 2.5, 3, 100, 5}));
  ASSERT_EQ(s.ys.size(), 1u);
  scatterData two = scatterSeries(data({"a", "b"}, {{"x", {5, 6}}, {"y", {1, 2}}, {"z", {3, 4}}}));
  EXPECT_EQ(two.xs, (std::vector<double>{5, 6}));
  ASSERT_EQ(two.ys.size(), 2u);
  EXPECT_EQ(two.ys[0]->Name, "y");
}

}  // namespace
}  // namespace qel::chart

namespace qel::chart {
namespace {

TEST(ColumnPlan, CategoryLabelsNeverTouch) {
  // Eight categories whose centres lie 1 or 2 cells apart on an 11-cell plot: labels are cut to 3 cells and a label
  // that would touch the one before is skipped.
  ChartData d = data({"alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta"},
                     {{"s", {1, 2, 3, 4, 5, 6, 7, 8}}});
  std::string s = Draw(ChartType::Line, d, 16, 6, {}).String();
  EXPECT_EQ(s.substr(s.rfind('\n') + 1), "   al… de…  eta");
  // The last label would run past the grid's edge: it moves left to end there.
  s = Draw(ChartType::Line, data({"alpha", "omega"}, {{"s", {1, 2}}}), 16, 6, {}).String();
  EXPECT_EQ(s.substr(s.rfind('\n') + 1), "   alpha   omega");
}

TEST(ColumnPlan, TickLabelsWiderThanTheRoomLeaveNoPlot) {
  ChartData d = data({"a", "b"}, {{"s", {0, 1000}}});
  EXPECT_EQ(Draw(ChartType::Column, d, 8, 10, {}).String(), "\n\n\n\n Too s…\n\n\n\n\n");
}

}  // namespace
}  // namespace qel::chart
