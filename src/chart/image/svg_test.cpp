// SVG documents: the frame of the document, the grid's text and box lines, and the shapes the recorder writes for
// the plans' drawing calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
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
  // "└" at column 2, row 6: up to (22.5, 126) and right to (27, 136.5) from the cell's middle (22.5, 136.5).
  EXPECT_THAT(s, HasSubstr("<line x1=\"22.5\" y1=\"136.5\" x2=\"22.5\" y2=\"126\" class=\"ct-ax cs-box\"/>"
                           "<line x1=\"22.5\" y1=\"136.5\" x2=\"27\" y2=\"136.5\" class=\"ct-ax cs-box\"/>"));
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

// The elements of a document that a reader measures with: grid lines (moved out of the plot group), the lines
// of box characters, and the words of texts with their left edge.
struct drawing {
  struct line {
    double x1, y1, x2, y2;
    std::string cls;
  };
  struct word {
    double x, y;
    std::string text, cls;
  };
  std::vector<line> grid, box;
  std::vector<word> words;
  std::vector<std::array<double, 4>> rects;  // x, y, width, height, moved out of the plot group
};

drawing measure(const std::string& s) {
  drawing d;
  auto attr = [&](std::size_t at, std::string_view name) {
    std::size_t v = s.find(" " + std::string(name) + "=\"", at) + name.size() + 3;
    return s.substr(v, s.find('"', v) - v);
  };
  double tx = 0, ty = 0;
  std::size_t g = s.find("<g transform=\"translate("), gEnd = s.find("</g>");
  if (g != std::string::npos) std::sscanf(s.c_str() + g + 24, "%lf %lf", &tx, &ty);
  for (std::size_t at = 0; (at = s.find("<line ", at)) != std::string::npos; ++at) {
    drawing::line l{std::stod(attr(at, "x1")), std::stod(attr(at, "y1")), std::stod(attr(at, "x2")),
                    std::stod(attr(at, "y2")), attr(at, "class")};
    if (l.cls == "cs-gl") {
      l.x1 += tx, l.x2 += tx, l.y1 += ty, l.y2 += ty;
      d.grid.push_back(l);
    } else if (l.cls.ends_with("cs-box")) {
      d.box.push_back(l);
    }
  }
  for (std::size_t at = g; g != std::string::npos && (at = s.find("<rect ", at)) < gEnd; ++at)
    d.rects.push_back({std::stod(attr(at, "x")) + tx, std::stod(attr(at, "y")) + ty, std::stod(attr(at, "width")),
                       std::stod(attr(at, "height"))});
  for (std::size_t at = 0; (at = s.find("<text ", at)) != std::string::npos; ++at) {
    const double x = std::stod(attr(at, "x")), y = std::stod(attr(at, "y"));
    std::size_t open = s.find('>', at) + 1;
    std::string text = s.substr(open, s.find("</text>", open) - open);
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] == ' ') {
        ++i;
        continue;
      }
      std::size_t end = text.find(' ', i);
      if (end == std::string::npos) end = text.size();
      d.words.push_back({x + 9.0 * double(i), y, text.substr(i, end - i), attr(at, "class")});
      i = end;
    }
  }
  return d;
}

bool near(double a, double b) { return std::abs(a - b) < 1e-9; }

// A tick's arm lies on its grid line, and so do the middle of its label and the end of a bar of its value: for
// columns across the value axis, for bars under the value axis. The value axis line is where the bars start.
TEST(SVG, TicksAndLabelsLieOnTheirGridLines) {
  struct row {
    std::string name;
    ChartType type;
    ChartData d;
    int w, h;
  };
  std::vector<row> rows = {
      {"columns", ChartType::Column, data({{2, 4, 3}}), 40, 12},
      {"columns below zero", ChartType::Column, data({{-2, 4, 3}}), 36, 14},
      {"tall columns", ChartType::Column, data({{120, 40, 75}, {10, 90, 60}}), 60, 20},
      {"bars", ChartType::Bar, data({{2, 4}}), 40, 12},
      {"bars of two-digit ticks", ChartType::Bar, data({{20, 40, 35}}), 60, 10},
      {"bars below zero", ChartType::Bar, data({{-15, 30}}), 50, 10},
      {"bars of millions", ChartType::Bar, data({{1.5e6, 3e6}}), 64, 10},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Options o;
    o.Chart.Legend = sheet::ChartLegend::None;
    std::string s = SVG(r.type, r.w, r.h, "", r.d, o);
    drawing d = measure(s);
    ASSERT_FALSE(d.grid.empty()) << s;
    const bool bars = r.type == ChartType::Bar;
    // Where the grid lines stand: x for bars, y for columns.
    std::vector<double> at;
    for (const auto& l : d.grid) at.push_back(bars ? l.x1 : l.y1);
    auto onGrid = [&](double v) { return std::any_of(at.begin(), at.end(), [&](double a) { return near(a, v); }); };
    // The value axis: the longest vertical run of box lines for columns, for bars their left-most vertical line.
    double axisX = 1e9;
    for (const auto& l : d.box)
      if (l.x1 == l.x2) axisX = std::min(axisX, l.x1);
    int arms = 0;
    for (const auto& l : d.box) {
      if (bars && l.x1 == l.x2 && l.x1 > axisX && std::max(l.y1, l.y2) == double(r.h - 1) * 21) {
        // The down arm of a tick under the axis.
        ++arms;
        EXPECT_TRUE(onGrid(l.x1)) << "a tick at x " << l.x1 << "\n" << s;
      }
      if (!bars && l.y1 == l.y2 && std::min(l.x1, l.x2) < axisX) {
        // The left arm of a tick on the axis; the axis row's is the scale's bottom, on no grid line.
        ++arms;
        EXPECT_TRUE(onGrid(l.y1) || l.y1 == (r.h - 2) * 21 + 10.5) << "a tick at y " << l.y1 << "\n" << s;
      }
    }
    EXPECT_GT(arms, 0) << s;
    if (bars) {
      // The labels under the ticks: each centred on a grid line, or on the axis for the first.
      int labels = 0;
      for (const auto& w : d.words) {
        if (w.y != (r.h - 1) * 21 + 15.1) continue;
        ++labels;
        const double middle = w.x + 9.0 * double(w.text.size()) / 2;
        EXPECT_TRUE(onGrid(middle) || near(middle, axisX)) << w.text << " centred at " << middle << "\n" << s;
      }
      EXPECT_GT(labels, 1) << s;
      // Bars start on the axis, or end or start on the zero line when the scale holds negatives.
      for (const auto& rect : d.rects)
        EXPECT_TRUE(near(rect[0], axisX) || onGrid(rect[0]) || onGrid(rect[0] + rect[2]))
            << "a bar from " << rect[0] << "\n" << s;
    }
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

// Seven slices: the seventh would take the first one's colour, which it touches, so its path and its legend
// swatch take one that neither neighbour has, the same in both.
TEST(SVG, PieSlicesTakeTheColoursOfTheirLegend) {
  std::string s = SVG(ChartType::Pie, 40, 12, "", data({{1, 1, 1, 1, 1, 1, 1}}), {});
  std::vector<std::string> paths;
  for (std::size_t at = 0; (at = s.find("<path ", at)) != std::string::npos; ++at) {
    std::size_t c = s.find("class=\"cf-", at) + 10;
    paths.push_back(s.substr(c, 1));
  }
  std::vector<std::string> swatches;
  for (std::size_t at = 0; (at = s.find(">■</text>", at)) != std::string::npos; ++at) {
    std::size_t c = s.rfind("class=\"ct-s", at) + 11;
    swatches.push_back(s.substr(c, 1));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "2"})) << s;
  EXPECT_EQ(swatches, paths) << s;
}

// A web page's chart of four series at the size a chart takes on an 80-column screen: one legend row would cut
// Doohickeys, so the legend takes two and every name is whole.
TEST(SVG, LegendNamesAreWholeOnTwoRows) {
  ChartData d = data({{10, 12}, {20, 18}, {30, 25}, {5, 9}}, {"Q1", "Q2"});
  const char* names[] = {"Widgets", "Gadgets", "Doohickeys", "Gizmos"};
  for (std::size_t i = 0; i < 4; ++i) d.Series[i].Name = names[i];
  std::string s = SVG(ChartType::Column, 44, 14, "", d, {});
  for (const char* n : names) EXPECT_THAT(s, HasSubstr(std::string(">") + n + "</text>")) << s;
  EXPECT_THAT(s, Not(HasSubstr("…")));
}

// The rows of a grid from y on, trailing blanks dropped.
std::vector<std::string> rowsFrom(const Grid& g, int y) {
  std::vector<std::string> out;
  for (; y < g.H; ++y) {
    std::string row;
    for (int x = 0; x < g.W; ++x) row += g.At(x, y)->Text.empty() ? " " : g.At(x, y)->Text;
    row.erase(row.find_last_not_of(' ') + 1);
    out.push_back(row);
  }
  return out;
}

// Departments by quarters: a terminal cuts the department names to their columns' width, a web page sets them
// whole in lines at their spaces where each word fits, taking the rows from the plot.
TEST(SVG, CategoryNamesAreWholeWhereThePageHasRoom) {
  ChartData d = data({{120, 80, 60, 40}, {130, 85, 62, 41}, {125, 90, 58, 45}, {140, 95, 66, 48}},
                     {"Parks and Recreation", "Public Works", "Library", "Fire"});
  Options page;
  page.WrapLabels = true;
  const struct {
    int w, h;
    std::vector<std::string> terminal, web;  // the last rows: the category names
  } cases[] = {
      {64,
       16,
       {"       Parks and Re…  Public Works    Library         Fire", "                   ■ S1   ■ S2   ■ S3   ■ S4"},
       {"         Parks and    Public Works    Library         Fire", "         Recreation",
        "                   ■ S1   ■ S2   ■ S3   ■ S4"}},
      // Room enough on one row: both the same.
      {100,
       16,
       {"        Parks and Recreation       Public Works             Library                  Fire",
        "                                     ■ S1   ■ S2   ■ S3   ■ S4"},
       {"        Parks and Recreation       Public Works             Library                  Fire",
        "                                     ■ S1   ■ S2   ■ S3   ■ S4"}},
      // No rows to spare: the page cuts as the terminal does.
      {64,
       7,
       {"       Parks and Re…  Public Works    Library         Fire", "                   ■ S1   ■ S2   ■ S3   ■ S4"},
       {"       Parks and Re…  Public Works    Library         Fire", "                   ■ S1   ■ S2   ■ S3   ■ S4"}},
      // "Recreation" is wider than its place: that name is cut, the next one set whole.
      {40,
       16,
       {"       Parks … Public… Library   Fire", "       ■ S1   ■ S2   ■ S3   ■ S4"},
       {"       Parks …  Public Library   Fire", "                Works", "       ■ S1   ■ S2   ■ S3   ■ S4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " by " + std::to_string(c.h));
    EXPECT_EQ(rowsFrom(Draw(ChartType::Column, d, c.w, c.h, {}), c.h - int(c.terminal.size())), c.terminal);
    EXPECT_EQ(rowsFrom(Draw(ChartType::Column, d, c.w, c.h, page), c.h - int(c.web.size())), c.web);
  }
  // The page is drawn so: whole names, and the plot a row shorter than on a terminal.
  const std::string svg = SVG(ChartType::Column, 64, 16, "", d, {});
  EXPECT_THAT(svg, HasSubstr("Recreation"));
  EXPECT_THAT(svg, Not(HasSubstr("…")));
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
