// Chart pictures: their size and when there is none, and what each plan paints where, read back pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>

#include "chart/image/image.h"

namespace qel::chart {
namespace {

using sheet::ChartType;

const double gap = std::nan("");

Palette palette() {
  Palette p;
  p.Series = {Color{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
              {255, 255, 0, 255},    {0, 255, 255, 255}, {255, 0, 255, 255}};
  p.Grid = Color{100, 100, 100, 255};
  return p;
}

ChartData data(std::vector<std::vector<double>> series, std::vector<std::string> cats = {}) {
  ChartData d;
  if (cats.empty())
    for (std::size_t i = 0; i < series[0].size(); ++i) cats.push_back("c" + std::to_string(i + 1));
  d.Categories = std::move(cats);
  for (std::size_t s = 0; s < series.size(); ++s) d.Series.push_back({"S" + std::to_string(s + 1), series[s]});
  return d;
}

Options cells(int w, int h) {
  Options o;
  o.CellW = w, o.CellH = h;
  return o;
}

Color px(const Picture& p, int x, int y) {
  const std::uint8_t* q = p.at(x, y);
  return {q[0], q[1], q[2], q[3]};
}

TEST(Image, SizeIsThePlotAreaTimesTheCellSize) {
  const ChartData d = data({{3, 5, 2, 6}, {1, 4, 3, 2}});
  struct Case {
    int cw, ch, wantW, wantH;
  } cases[] = {{0, 15, 10, 20}, {8, 16, 8, 16}, {9, 18, 9, 18}, {-1, 0, 10, 20}};
  for (ChartType t : {ChartType::Column, ChartType::Bar, ChartType::Line, ChartType::Pie, ChartType::Area,
                      ChartType::Scatter})
    for (const Case& k : cases) {
      Options o = cells(k.cw, k.ch);
      Options drawn = cells(k.wantW, k.wantH);
      drawn.Image = true;
      Rect plot = Draw(t, d, 40, 14, drawn).Plot;
      std::optional<Picture> pic = Image(t, d, 40, 14, o, palette());
      ASSERT_TRUE(pic) << int(t);
      EXPECT_EQ(pic->Width, plot.Dx() * k.wantW) << int(t) << " " << k.cw;
      EXPECT_EQ(pic->Height, plot.Dy() * k.wantH) << int(t) << " " << k.ch;
    }
}

TEST(Image, NoPicture) {
  const ChartData d = data({{1, 2, 3}});
  EXPECT_FALSE(Image(ChartType::Column, d, 7, 12, {}, palette()));
  EXPECT_FALSE(Image(ChartType::Column, d, 40, 2, {}, palette()));
  EXPECT_FALSE(Image(ChartType::Column, data({{gap, gap}}), 40, 12, {}, palette()));  // "No numbers to chart"
  EXPECT_FALSE(Image(ChartType::Pie, data({{-1, 0}}), 40, 12, {}, palette()));       // a message
  EXPECT_FALSE(Image(ChartType::Column, data({{123456789, 2}}), 8, 12, {}, palette()));  // "Too small to chart"
}

TEST(Image, ColumnsFillTheirBarsAndGridlines) {
  // One series, one category of 10 on a 0..10 axis: the bar reaches the top tick, in the middle of the plot's top
  // row, where its label stands.
  Options o = cells(10, 20);
  Rect plot = Draw(ChartType::Column, data({{10}}), 30, 10, [&] {
                Options i = o;
                i.Image = true;
                return i;
              }()).Plot;
  std::optional<Picture> pic = Image(ChartType::Column, data({{10}}), 30, 10, o, palette());
  ASSERT_TRUE(pic);
  const int mid = pic->Width / 2;
  EXPECT_EQ(px(*pic, mid, pic->Height - 1), (Color{255, 0, 0, 255}));
  EXPECT_EQ(px(*pic, mid, 11), (Color{255, 0, 0, 255}));
  EXPECT_EQ(px(*pic, mid, 8).A, 0);
  // The margin of min(cw / 6, 2) pixels leaves the plot's outer columns bare except for gridlines.
  EXPECT_EQ(px(*pic, 0, pic->Height - 3).A, 0);
  // Gridlines: a full grid-colour row somewhere above the bottom, outside the bar.
  int gridRows = 0;
  for (int y = 0; y < pic->Height; ++y)
    if (px(*pic, 0, y) == palette().Grid) ++gridRows;
  EXPECT_GT(gridRows, 0);
  EXPECT_EQ(plot.Dx() * 10, pic->Width);

  Options noGrid = o;
  noGrid.Chart.NoGrid = true;
  std::optional<Picture> bare = Image(ChartType::Column, data({{10}}), 30, 10, noGrid, palette());
  for (int y = 0; y < bare->Height; ++y) EXPECT_EQ(px(*bare, 0, y).A, 0);
}

// The picture reads against the labels the text draws beside it: the scale's bottom and top ticks lie in the
// middle of their label rows, and so do the tops of bars of those values; a bar between reads its own value.
TEST(Image, ColumnsReadAgainstTheirTickLabels) {
  const int cw = 10, ch = 20;
  Options text = cells(cw, ch);
  text.Image = true;
  const ChartData d = data({{3600, 4000}});
  Grid g = Draw(ChartType::Column, d, 40, 14, text);
  // The rows of tick 0 ("┼") and of the top tick (the first "┤").
  int zeroRow = -1, topRow = -1;
  for (int y = 0; y < g.H; ++y)
    for (int x = 0; x < g.W; ++x) {
      const std::string& t = g.At(x, y)->Text;
      if (t == "┤" && topRow < 0) topRow = y;
      if (t == "┼") zeroRow = y;
    }
  ASSERT_GE(topRow, 0) << g.String();
  ASSERT_GT(zeroRow, topRow) << g.String();
  // The top tick is the tallest bar.
  ASSERT_TRUE(g.String().find("4,000") != std::string::npos || g.String().find("4000") != std::string::npos)
      << g.String();
  Options o = cells(cw, ch);
  o.Chart.NoGrid = true;
  std::optional<Picture> pic = Image(ChartType::Column, d, 40, 14, o, palette());
  ASSERT_TRUE(pic);
  auto barTop = [&](int x) {
    int y = 0;
    while (y < pic->Height && px(*pic, x, y).A == 0) ++y;
    return y;
  };
  const double zero = zeroRow * ch + ch / 2.0, top = topRow * ch + ch / 2.0;
  EXPECT_NEAR(barTop(pic->Width * 3 / 4), top, 1) << g.String();
  EXPECT_NEAR((zero - barTop(pic->Width / 4)) / (zero - top) * 4000, 3600, 4000.0 / (zero - top)) << g.String();
}

TEST(Image, NegativeColumnsGetAZeroLine) {
  std::optional<Picture> pic = Image(ChartType::Column, data({{-5, 5}}), 30, 12, [] {
    Options o = cells(10, 20);
    o.Chart.NoGrid = true;
    return o;
  }(), palette());
  ASSERT_TRUE(pic);
  int zeroRows = 0;
  for (int y = 0; y < pic->Height; ++y)
    if (px(*pic, 0, y) == palette().Grid) ++zeroRows;
  EXPECT_EQ(zeroRows, 1);
}

TEST(Image, BarsRunAlongTheirRow) {
  std::optional<Picture> pic = Image(ChartType::Bar, data({{10}}), 30, 6, [] {
    Options o = cells(10, 20);
    o.Chart.NoGrid = true;
    return o;
  }(), palette());
  ASSERT_TRUE(pic);
  // Row 0 carries the bar from the axis to the last tick, in the middle of the plot's last cell, a margin of 2
  // pixels above and below it.
  EXPECT_EQ(px(*pic, 0, 10), (Color{255, 0, 0, 255}));
  EXPECT_EQ(px(*pic, pic->Width - 6, 10), (Color{255, 0, 0, 255}));
  EXPECT_EQ(px(*pic, pic->Width - 5, 10).A, 0);
  EXPECT_EQ(px(*pic, 5, 1).A, 0);
  EXPECT_EQ(px(*pic, 5, 18).A, 0);
}

TEST(Image, LinesAreStrokedAndGapsSplitThem) {
  Options o = cells(10, 20);
  o.Chart.NoGrid = true;
  std::optional<Picture> pic = Image(ChartType::Line, data({{1, 1, gap, 1, 1}}), 40, 10, o, palette());
  ASSERT_TRUE(pic);
  // A flat line at the value 1: some row carries red, and the column at the gap's category carries none.
  int opaque = 0, painted = 0;
  for (int y = 0; y < pic->Height; ++y) {
    opaque += px(*pic, 3, y) == Color{255, 0, 0, 255};
    painted += px(*pic, 3, y).A > 0;
  }
  EXPECT_GE(opaque, 1);
  EXPECT_GE(painted, 2);  // a stroke 2.5 pixels wide
  int mid = pic->Width / 2, atGap = 0;
  for (int y = 0; y < pic->Height; ++y) atGap += px(*pic, mid, y).A > 0;
  EXPECT_EQ(atGap, 0);
}

TEST(Image, UnstackedAreasShowThroughEachOther) {
  Options o = cells(10, 20);
  o.Chart.NoGrid = true;
  std::optional<Picture> pic = Image(ChartType::Area, data({{4, 4}, {8, 8}}), 40, 12, o, palette());
  ASSERT_TRUE(pic);
  // At the bottom both fills overlap at opacity 150: green over red, neither opaque alone.
  Color bottom = px(*pic, pic->Width / 2, pic->Height - 2);
  EXPECT_GT(bottom.R, 0);
  EXPECT_GT(bottom.G, bottom.R);
  // Near the top only series 2's fill (and its line) reach.
  Color faded = px(*pic, pic->Width / 2, pic->Height / 4);
  EXPECT_EQ(faded.R, 0);
  EXPECT_EQ(faded.A, 150);
}

TEST(Image, OneAreaCategoryFillsHalfACellEachSide) {
  Options o = cells(10, 20);
  o.Chart.NoGrid = true;
  o.Chart.Stack = sheet::ChartStack::Stacked;
  std::optional<Picture> pic = Image(ChartType::Area, data({{5}}), 30, 10, o, palette());
  ASSERT_TRUE(pic);
  int filled = 0;
  for (int x = 0; x < pic->Width; ++x) filled += px(*pic, x, pic->Height - 1).A == 255;
  EXPECT_EQ(filled, 11);  // the pixel columns within half a cell of the category's point, both ends included
}

TEST(Image, ScatterPointsAreDiscs) {
  Options o = cells(10, 20);
  o.Chart.NoGrid = true;
  std::optional<Picture> pic = Image(ChartType::Scatter, data({{0, 10}, {0, 10}}), 40, 12, o, palette());
  ASSERT_TRUE(pic);
  // The points (0, 0) and (10, 10) lie at the plot's bottom-left and top-right corners, in series 0's colour.
  EXPECT_EQ(px(*pic, 0, pic->Height - 1), (Color{255, 0, 0, 255}));
  EXPECT_EQ(px(*pic, pic->Width - 1, 0).R, 255);
  EXPECT_EQ(px(*pic, pic->Width / 2, pic->Height / 2).A, 0);

  o.Chart.Trend = true;
  std::optional<Picture> trend = Image(ChartType::Scatter, data({{0, 5, 10}, {0, 5, 10}}), 40, 12, o, palette());
  // The trend line runs through the middle.
  int painted = 0;
  for (int y = 0; y < trend->Height; ++y) painted += px(*trend, trend->Width / 4, y).A > 0;
  EXPECT_GT(painted, 0);
}

TEST(Image, PieSlicesWithGaps) {
  Options o = cells(10, 20);
  o.Chart.Legend = sheet::ChartLegend::None;
  std::optional<Picture> pic = Image(ChartType::Pie, data({{1, 1}}), 40, 12, o, palette());
  ASSERT_TRUE(pic);
  const int cx = pic->Width / 2, cy = pic->Height / 2;
  // Two halves: the right one (clockwise from twelve) red, the left one green; the corner outside the disc bare.
  EXPECT_EQ(px(*pic, cx + 20, cy), (Color{255, 0, 0, 255}));
  EXPECT_EQ(px(*pic, cx - 20, cy), (Color{0, 255, 0, 255}));
  EXPECT_EQ(px(*pic, 0, 0).A, 0);
  // The boundary at twelve o'clock is a gap, not painted solid.
  EXPECT_LT(px(*pic, cx, cy - 40).A, 255);

  std::optional<Picture> whole = Image(ChartType::Pie, data({{1}}), 40, 12, o, palette());
  EXPECT_EQ(px(*whole, cx, cy - 40), (Color{255, 0, 0, 255}));  // one slice has no gap
}

}  // namespace
}  // namespace qel::chart
