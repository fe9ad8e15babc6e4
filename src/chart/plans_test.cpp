// Each chart type drawn whole and compared with its golden drawing in testdata/golden: the text, then the
// foreground role of every cell ("." plain, 1 axis, 2 label, 3 muted, 4 grid, a to f the series colours), then the
// background roles when any cell has one. QEL_GOLDEN=update rewrites the files from the drawings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "chart/grid.h"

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

ChartData quarters() {
  return data({"Q1", "Q2", "Q3", "Q4"}, {{"North", {12, 15, 9, 20}}, {"South", {7, 11, 14, 6}}});
}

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
      {"column-stacked", ChartType::Column, quarters(), 40, 12,
       with([](auto& o) { o.Stack = ChartStack::Stacked; })},
      {"column-percent", ChartType::Column, quarters(), 40, 12,
       with([](auto& o) { o.Stack = ChartStack::Percent; })},
      {"column-log", ChartType::Column,
       data({"a", "b", "c", "d"}, {{"Hits", {3, 40, 0, 25000}}}), 36, 12, with([](auto& o) { o.Log = true; })},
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
      {"pie", ChartType::Pie,
       data({"Rent", "Food", "Travel", "Fun"}, {{"Spend", {1200, 450, 300, 150}}, {"ignored", {1, 1, 1, 1}}}), 40, 10,
       {}},
      {"pie-many-slices", ChartType::Pie,
       data({"a", "b", "c", "d", "e", "f", "g", "h"}, {{"n", {1, 2, 3, 4, 5, 6, 7, 8}}}), 34, 6, {}},
      {"no-numbers", ChartType::Line, data({"a", "b"}, {{"Text", {gap, gap}}}), 30, 8, {}},
      {"column-narrow", ChartType::Column, quarters(), 20, 6, {}},
      {"too-small", ChartType::Column, quarters(), 20, 3, {}},
      {"legend-bottom-shortened", ChartType::Line,
       data({"a", "b"}, {{"Revenue in Europe", {1, 2}}, {"Revenue in Asia", {2, 1}}, {"Costs", {1, 1}}}), 36, 8, {}},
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
