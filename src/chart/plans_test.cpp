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

// Where two slices that stand side by side round the disc touch on it they look different: in colour on every
// half cell, in glyphs on every cell without colours, and the disc shows each slice as its legend entry does. Round the disc the last slices touch
// the first, and a first slice too thin to take a cell lets its two neighbours meet at the centre, so the legend's
// looks differ from both neighbours' and from those two places away.
TEST(PiePlan, TouchingSlicesNeverLookAlike) {
  for (int n = 2; n <= 20; ++n)
    for (bool mono : {false, true})
      for (bool thin : {false, true}) {
        SCOPED_TRACE(std::to_string(n) + (mono ? " slices without colours" : " slices") +
                     (thin ? ", a thin first" : ""));
        std::vector<std::string> names;
        std::vector<double> values;
        for (int i = 0; i < n; ++i) {
          names.push_back("s" + std::to_string(i + 1));
          values.push_back(i == 0 && thin ? 0.002 : 1);
        }
        Options o;
        o.Mono = mono;
        Grid g = Draw(ChartType::Pie, data(names, {{"n", values}}), 64, 24, o);
        const Rect disc = g.Plot;
        ASSERT_FALSE(disc.Empty()) << g.String();
        // The legend: its look before each name.
        struct look {
          std::string text;
          Role fg = RolePlain;
          bool operator==(const look&) const = default;
        };
        std::vector<look> legend(static_cast<std::size_t>(n));
        std::vector<bool> listed(static_cast<std::size_t>(n));
        const int lx = disc.Max.X + 3;
        for (int y = 0; y < g.H; ++y) {
          std::string name;
          for (int x = lx + 2; x < g.W && g.At(x, y)->Text != " "; ++x) name += g.At(x, y)->Text;
          if (name.size() < 2 || name[0] != 's') continue;
          const std::size_t i = std::size_t(std::stoi(name.substr(1)) - 1);
          legend[i] = {g.At(lx, y)->Text, g.At(lx, y)->Fg};
          listed[i] = true;
        }
        ASSERT_EQ(std::count(listed.begin(), listed.end(), true), n) << g.String();
        for (int i = 0; i < n; ++i)
          for (int d : {1, 2}) {
            const look& a = legend[std::size_t(i)];
            const look& b = legend[std::size_t((i + d) % n)];
            if ((i + d) % n == i) continue;
            if (mono) {
              EXPECT_NE(a.text, b.text) << names[std::size_t(i)] << " and " << names[std::size_t((i + d) % n)];
            } else {
              EXPECT_NE(a.fg, b.fg) << names[std::size_t(i)] << " and " << names[std::size_t((i + d) % n)];
            }
          }
        // The disc's samples: two per cell in colour, one without; the slice each lies in, and how it is drawn.
        double total = 0;
        for (double v : values) total += v;
        std::vector<double> ends;
        for (double v : values) ends.push_back((ends.empty() ? 0 : ends.back()) + v / total);
        const int C = disc.Dx(), R = disc.Dy(), per = mono ? 1 : 2;
        auto sliceOf = [&](int j, int k) {
          const double x = (j + 0.5 - 0.5 * C) / (0.5 * C), y = ((k + 0.5) / per - 0.5 * R) / (0.5 * R);
          if (x * x + y * y > 1) return -1;
          double f = std::atan2(x, -y) / (2 * std::acos(-1.0));
          if (f < 0) f += 1;
          for (int s = 0; s < n; ++s)
            if (ends[std::size_t(s)] > f) return s;
          return n - 1;
        };
        auto drawn = [&](int j, int k) {
          const Cell& c = *g.At(disc.Min.X + j, disc.Min.Y + k / per);
          if (mono) return look{c.Text, RolePlain};
          const bool upper = k % 2 == 0;
          if (c.Text == "█" || (c.Text == "▀" && upper) || (c.Text == "▄" && !upper)) return look{"", c.Fg};
          if (c.Text == "▀" && !upper) return look{"", c.Bg};
          return look{"", RolePlain};
        };
        int touching = 0, wrong = 0, merged = 0;
        std::string first;
        for (int j = 0; j < C; ++j)
          for (int k = 0; k < R * per; ++k) {
            const int s = sliceOf(j, k);
            if (s < 0) continue;
            const look here = drawn(j, k);
            const look& listedAs = legend[std::size_t(s)];
            if (here != (mono ? look{listedAs.text, RolePlain} : look{"", listedAs.fg})) ++wrong;
            for (auto [dj, dk] : {std::pair{1, 0}, std::pair{0, 1}}) {
              if (j + dj >= C || k + dk >= R * per) continue;
              const int t = sliceOf(j + dj, k + dk);
              // Near the centre every slice meets many others in the cells; the looks are told apart for those
              // next to each other round the disc, or across one between them.
              const int apart = std::min((t - s + n) % n, (s - t + n) % n);
              if (t < 0 || t == s || apart > 2) continue;
              ++touching;
              if (here != drawn(j + dj, k + dk) || merged++) continue;
              first = "slices " + std::to_string(s + 1) + " and " + std::to_string(t + 1) + " look alike at " +
                      std::to_string(j) + "," + std::to_string(k);
            }
          }
        EXPECT_EQ(wrong, 0) << "samples drawn unlike their slice's legend entry\n" << g.String();
        EXPECT_EQ(merged, 0) << first << "\n" << g.String();
        if (n > 2) {
          EXPECT_GT(touching, 0);
        }
      }
}

// Near the centre every slice comes close to every other, not only its neighbours round the disc: there two
// slices side by side never look alike, or they read as one wedge through the centre (two of one colour with nine
// slices, one glyph across the middle row with fifteen to seventeen without colours).
TEST(PiePlan, SlicesThatMeetAtTheCentreLookDifferent) {
  struct pie {
    int n;
    bool mono;
    int w, h;
  };
  for (const pie& p : {pie{9, false, 64, 24}, pie{9, false, 40, 12}, pie{9, false, 100, 30}, pie{15, true, 64, 24},
                       pie{16, true, 64, 24}, pie{17, true, 64, 24}, pie{16, true, 40, 12}, pie{17, true, 100, 30}}) {
    SCOPED_TRACE(std::to_string(p.n) + (p.mono ? " slices without colours at " : " slices at ") +
                 std::to_string(p.w) + "x" + std::to_string(p.h));
    std::vector<std::string> names;
    for (int i = 0; i < p.n; ++i) names.push_back("s" + std::to_string(i + 1));
    Options o;
    o.Mono = p.mono;
    Grid g = Draw(ChartType::Pie, data(names, {{"n", std::vector<double>(std::size_t(p.n), 1.0)}}), p.w, p.h, o);
    const Rect disc = g.Plot;
    ASSERT_FALSE(disc.Empty()) << g.String();
    const int C = disc.Dx(), R = disc.Dy(), per = p.mono ? 1 : 2;
    auto sliceOf = [&](int j, int k) {
      const double x = (j + 0.5 - 0.5 * C) / (0.5 * C), y = ((k + 0.5) / per - 0.5 * R) / (0.5 * R);
      if (x * x + y * y > 1) return -1;
      double f = std::atan2(x, -y) / (2 * std::acos(-1.0));
      if (f < 0) f += 1;
      return std::min(p.n - 1, int(f * p.n));
    };
    auto drawn = [&](int j, int k) {
      const Cell& c = *g.At(disc.Min.X + j, disc.Min.Y + k / per);
      if (p.mono) return c.Text;
      const bool upper = k % 2 == 0;
      return std::to_string(c.Text == "▀" && !upper ? c.Bg : c.Fg);
    };
    std::string alike;
    for (int j = C / 2 - 3; j < C / 2 + 3; ++j)
      for (int k = R * per / 2 - 2 * per; k < R * per / 2 + 2 * per; ++k)
        for (auto [dj, dk] : {std::pair{1, 0}, std::pair{0, 1}}) {
          const int s = sliceOf(j, k), t = sliceOf(j + dj, k + dk);
          if (s < 0 || t < 0 || s == t || drawn(j, k) != drawn(j + dj, k + dk)) continue;
          alike += " s" + std::to_string(s + 1) + "/s" + std::to_string(t + 1);
        }
    EXPECT_EQ(alike, "") << g.String();
    // The slices at the two ends of the middle row meet at the centre, across one cell at most.
    for (int y : {(R - 1) / 2, R / 2}) {
      std::vector<std::string> row;
      for (int x = 0; x < C; ++x)
        if (const Cell& c = *g.At(disc.Min.X + x, disc.Min.Y + y); c.Text != " ") row.push_back(drawn(x, y * per));
      ASSERT_GE(row.size(), 3u) << g.String();
      EXPECT_NE(row.front(), row.back()) << "row " << y << "\n" << g.String();
    }
  }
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
