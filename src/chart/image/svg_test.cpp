// SVG documents: the frame of the document, the grid's text and box lines, and the shapes the recorder writes for
// the plans' drawing calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <sstream>

#include "chart/image/image.h"

namespace qel::chart {
namespace {

using sheet::ChartType;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

ChartData data(std::vector<std::vector<double>> series, std::vector<std::string> cats = {}) {
  ChartData d;
  if (cats.empty())
    for (std::size_t i = 0; i < series[0].size(); ++i) cats.push_back("c" + std::to_string(i + 1));
  d.Categories = std::move(cats);
  for (std::size_t s = 0; s < series.size(); ++s) d.Series.push_back({"S" + std::to_string(s + 1), series[s]});
  return d;
}

// The attribute texts of every element with that start, e.g. ("<path d=\"").
std::vector<std::string> attrs(const std::string& s, std::string_view start) {
  std::vector<std::string> out;
  for (std::size_t at = 0; (at = s.find(start, at)) != std::string::npos;) {
    at += start.size();
    out.push_back(s.substr(at, s.find('"', at) - at));
  }
  return out;
}

int count(const std::string& s, std::string_view what) {
  int n = 0;
  for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(SVG, StartTagAndTitle) {
  std::string s = SVG(ChartType::Column, 40, 12, "A&B <x>", data({{1, 2}}), {});
  EXPECT_THAT(s, StartsWith("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"360\" height=\"252\" "
                            "viewBox=\"0 0 360 252\" role=\"img\"><title>A&amp;B &lt;x&gt;</title><g "));
  EXPECT_TRUE(s.ends_with("</svg>"));
  std::string none = SVG(ChartType::Column, -3, 12, "", data({{1, 2}}), {});
  EXPECT_EQ(none, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"0\" height=\"252\" "
                  "viewBox=\"0 0 0 252\" role=\"img\"></svg>");
}

TEST(SVG, MessageIsOneMutedText) {
  std::string s = SVG(ChartType::Column, 40, 12, "", data({{std::nan("")}}), {});
  EXPECT_THAT(s, Not(HasSubstr("<g ")));
  EXPECT_EQ(count(s, "<text "), 1);
  // The middle row of 12 is row 5: 5 × 21 + 15.12.
  EXPECT_THAT(s, HasSubstr("y=\"120.1\" class=\"ct-mu\" xml:space=\"preserve\">No numbers to chart</text>"));
}

TEST(SVG, GridTextRuns) {
  ChartData d = data({{1, 2}}, {"Sales  ", "North East"});
  std::string s = SVG(ChartType::Bar, 40, 8, "", d, {});
  EXPECT_THAT(s, HasSubstr(">Sales</text>"));
  EXPECT_THAT(s, HasSubstr(">North East</text>"));
  // The first category's label sits on the first row at 15.1, the second's two rows down at 57.1.
  EXPECT_THAT(s, HasSubstr("y=\"15.1\" class=\"ct-lb\" xml:space=\"preserve\">Sales</text>"));
  EXPECT_THAT(s, HasSubstr("y=\"57.1\" class=\"ct-lb\" xml:space=\"preserve\">North East</text>"));
}

TEST(SVG, BoxCharactersBecomeLines) {
  // The bar chart's axis corner "└" stands at the label column + 1 on the axis row.
  std::string s = SVG(ChartType::Bar, 40, 8, "", data({{1, 2}}, {"a", "b"}), {});
  // "└" at column 2, row 6: up to (22, 126) and right to (27, 136) from the centre (22, 136).
  EXPECT_THAT(s, HasSubstr("<line x1=\"22\" y1=\"136\" x2=\"22\" y2=\"126\" class=\"ct-ax cs-box\"/>"
                           "<line x1=\"22\" y1=\"136\" x2=\"27\" y2=\"136\" class=\"ct-ax cs-box\"/>"));
}

TEST(SVG, Num) {
  struct Case {
    double v;
    std::string_view want;
  } cases[] = {{3, "3"}, {4.56, "4.6"}, {12.5, "12.5"}, {-0.04, "0"}, {-2.25, "-2.2"}, {0, "0"}};
  for (const Case& k : cases) EXPECT_EQ(svgNum(k.v), k.want) << k.v;
}

TEST(SVG, Simplify) {
  auto pts = [](std::vector<PointF> p) { return p; };
  auto xy = [](const std::vector<PointF>& p) {
    std::vector<std::pair<double, double>> out;
    for (const PointF& q : p) out.emplace_back(q.X, q.Y);
    return out;
  };
  using V = std::vector<std::pair<double, double>>;
  EXPECT_EQ(xy(simplify(pts({{0, 0}, {1, 1}, {2, 2}}))), (V{{0, 0}, {2, 2}}));
  EXPECT_EQ(xy(simplify(pts({{0, 0}, {1, 1}, {2, 0}}))), (V{{0, 0}, {1, 1}, {2, 0}}));
  EXPECT_EQ(xy(simplify(pts({{0, 0}, {5, 5}}))), (V{{0, 0}, {5, 5}}));
}

TEST(SVG, AreaColumnsBecomePolygons) {
  Options o;
  o.Chart.NoGrid = true;
  o.Chart.Stack = sheet::ChartStack::Stacked;
  std::string s = SVG(ChartType::Area, 40, 12, "", data({{5, 5, 5}}), o);
  // A flat stacked area of one series: one polygon of four corners.
  EXPECT_EQ(count(s, "<polygon "), 1);
  std::vector<std::string> polygons = attrs(s, "<polygon points=\"");
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_EQ(count(polygons[0], ","), 4) << polygons[0];
  EXPECT_THAT(s, HasSubstr("\" class=\"cf-0\"/>"));

  // A gap ends the area: the strip of columns closes, and the columns after the gap open a new polygon.
  std::string split = SVG(ChartType::Area, 40, 12, "", data({{5, 5, std::nan(""), 5, 5}}), o);
  EXPECT_EQ(count(split, "<polygon "), 2) << split;

  // Unstacked areas are faded: opacity 150 of 255 on their polygons, never on their lines.
  o.Chart.Stack = sheet::ChartStack::None;
  std::string faded = SVG(ChartType::Area, 40, 12, "", data({{5, 5, 5}, {2, 3, 2}}), o);
  EXPECT_THAT(faded, HasSubstr("class=\"cf-0\" fill-opacity=\"0.59\"/>"));
  EXPECT_THAT(faded, HasSubstr("stroke-linecap=\"round\" stroke-linejoin=\"round\" class=\"cs-1\"/>"));
  EXPECT_THAT(faded, Not(HasSubstr("cs-1\" fill-opacity")));
}

TEST(SVG, ShapesOfEachPlan) {
  Options o;
  std::string col = SVG(ChartType::Column, 40, 12, "", data({{3, 5}}), o);
  EXPECT_THAT(col, HasSubstr("class=\"cs-gl\"/>"));
  EXPECT_EQ(count(col, "<rect "), 2);
  std::string line = SVG(ChartType::Line, 40, 12, "", data({{3, std::nan(""), 5, 4}}), o);
  // A run of one point is a circle of half the stroke width (21 / 8 pixels); the run of two a polyline.
  EXPECT_THAT(line, HasSubstr("r=\"1.3\" class=\"cf-0\"/>"));
  EXPECT_THAT(line, HasSubstr("stroke-width=\"2.6\""));
  EXPECT_EQ(count(line, "<polyline "), 1);
  std::string scatter = SVG(ChartType::Scatter, 40, 12, "", data({{1, 2, 3}, {3, 1, 2}}), o);
  EXPECT_EQ(count(scatter, "<circle "), 3);
}

// A grid line lies where its tick and the bars of its value end: a column of 2 or 4 stops on a line, a bar of 2
// or 4 likewise across.
TEST(SVG, GridLinesLieWhereTheBarsOfTheirValueEnd) {
  Options o;
  std::string col = SVG(ChartType::Column, 40, 12, "", data({{2, 4}}), o);
  std::vector<std::string> lines = attrs(col, "<line x1=\"0\" y1=\"");
  ASSERT_FALSE(lines.empty()) << col;
  // Each bar's top, the y of its rect.
  std::vector<std::string> ys;
  for (std::size_t at = 0; (at = col.find("<rect ", at)) != std::string::npos; ++at) {
    std::size_t y = col.find(" y=\"", at) + 4;
    ys.push_back(col.substr(y, col.find('"', y) - y));
  }
  ASSERT_EQ(ys.size(), 2u) << col;
  for (const std::string& y : ys) EXPECT_THAT(lines, ::testing::Contains(y)) << col;
  std::string bar = SVG(ChartType::Bar, 40, 12, "", data({{2, 4}}), o);
  std::vector<std::string> xs;
  for (std::size_t at = 0; (at = bar.find("class=\"cs-gl\"", at)) != std::string::npos; ++at) {
    std::size_t x = bar.rfind("<line x1=\"", at) + 10;
    xs.push_back(bar.substr(x, bar.find('"', x) - x));
  }
  ASSERT_FALSE(xs.empty()) << bar;
  for (std::size_t at = 0; (at = bar.find("<rect ", at)) != std::string::npos; ++at) {
    auto num = [&](std::string_view name) {
      std::size_t v = bar.find(std::string(" ") + std::string(name) + "=\"", at) + name.size() + 3;
      return std::stod(bar.substr(v, bar.find('"', v) - v));
    };
    EXPECT_THAT(xs, ::testing::Contains(svgNum(num("x") + num("width")))) << bar;
  }
}

TEST(SVG, PieSlicesArePaths) {
  Options o;
  std::string s = SVG(ChartType::Pie, 40, 12, "", data({{6, 4}}), o);
  // "M cx cy L x y A r r 0 large 1 x y Z": the large-arc flag is the eighth word.
  std::vector<std::string> flags;
  for (const std::string& d : attrs(s, "<path d=\"")) {
    std::istringstream words(d);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    ASSERT_EQ(w.size(), 12u) << d;
    EXPECT_EQ(w[6], "0");
    EXPECT_EQ(w[8], "1");
    flags.push_back(w[7]);
  }
  EXPECT_EQ(flags, (std::vector<std::string>{"1", "0"}));
  EXPECT_THAT(s, HasSubstr("class=\"cf-0 cs-gap\"/><path"));
  EXPECT_THAT(s, HasSubstr("class=\"cf-1 cs-gap\"/></g>"));
  std::string one = SVG(ChartType::Pie, 40, 12, "", data({{6}}), o);
  EXPECT_THAT(one, Not(HasSubstr("<path")));
  EXPECT_THAT(one, HasSubstr("class=\"cf-0\"/></g>"));
}

TEST(SVG, PlotGroupIsPlacedAtThePlotArea) {
  Options drawn;
  drawn.Image = true, drawn.CellW = 9, drawn.CellH = 21;
  ChartData d = data({{3, 5}});
  Rect plot = Draw(ChartType::Column, d, 40, 12, drawn).Plot;
  EXPECT_THAT(SVG(ChartType::Column, 40, 12, "", d, {}),
              HasSubstr("<g transform=\"translate(" + std::to_string(plot.Min.X * 9) + " " +
                        std::to_string(plot.Min.Y * 21) + ")\">"));
}

}  // namespace
}  // namespace qel::chart
