// The canvas pixel by pixel: blending, partial coverage of rectangles, strokes and discs, and the calls a recorder
// receives in place of pixels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "chart/canvas.h"

namespace qel::chart {
namespace {

using Px = std::array<int, 4>;

constexpr Color red{255, 0, 0, 255};

canvas blank(int w, int h) {
  canvas c;
  c.pic = Picture(w, h);
  return c;
}

Px at(const canvas& c, int x, int y) {
  const std::uint8_t* p = c.pic.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

int alphaAt(const canvas& c, int x, int y) { return c.pic.at(x, y)[3]; }

TEST(Canvas, NewPictureIsTransparentBlack) {
  Picture p(3, 2);
  EXPECT_EQ(p.Stride, 12);
  EXPECT_EQ(p.Pix, std::vector<std::uint8_t>(24, 0));
  Picture bounds(3, 2, false);
  EXPECT_EQ(bounds.Width, 3);
  EXPECT_TRUE(bounds.Pix.empty());
}

TEST(Canvas, BlendCoverage) {
  struct Case {
    double coverage;
    Color color;
    Px want;
  } cases[] = {
      {0.5, red, {128, 0, 0, 128}},      // halves round away from zero
      {1.7, red, {255, 0, 0, 255}},      // coverage past 1 paints as 1
      {0, red, {0, 0, 0, 0}},            // nothing
      {-0.3, red, {0, 0, 0, 0}},         // nothing
      {1, {255, 0, 0, 0}, {0, 0, 0, 0}}  // a colour with opacity 0
  };
  for (const Case& k : cases) {
    canvas c = blank(2, 2);
    c.blend(1, 1, k.color, k.coverage);
    EXPECT_EQ(at(c, 1, 1), k.want) << k.coverage;
  }
}

TEST(Canvas, BlendIsSourceOverOntoPremultiplied) {
  canvas c = blank(1, 1);
  c.blend(0, 0, red, 1);
  c.blend(0, 0, Color{0, 0, 255, 255}, 0.5);
  EXPECT_EQ(at(c, 0, 0), (Px{128, 0, 128, 255}));
  // Half-transparent paint on half-transparent paint stays pre-multiplied: no colour byte above alpha.
  canvas d = blank(1, 1);
  d.blend(0, 0, Color{200, 100, 0, 128}, 1);
  d.blend(0, 0, Color{0, 250, 0, 100}, 1);
  Px p = at(d, 0, 0);
  for (int k = 0; k < 3; ++k) EXPECT_LE(p[std::size_t(k)], p[3]);
}

TEST(Canvas, BlendOutsideDoesNothing) {
  canvas c = blank(2, 2);
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}}) c.blend(x, y, red, 1);
  EXPECT_EQ(c.pic.Pix, std::vector<std::uint8_t>(16, 0));
}

TEST(Canvas, RectPartialCoverage) {
  canvas c = blank(6, 2);
  c.rect(2.25, 0, 4, 1, red);
  EXPECT_EQ(alphaAt(c, 1, 0), 0);
  EXPECT_EQ(alphaAt(c, 2, 0), 191);  // 0.75 of 255
  EXPECT_EQ(alphaAt(c, 3, 0), 255);
  EXPECT_EQ(alphaAt(c, 4, 0), 0);
  EXPECT_EQ(alphaAt(c, 2, 1), 0);

  canvas q = blank(4, 4);
  q.rect(0.5, 0.5, 1.5, 1.5, red);  // a unit square across four pixels: a quarter in each
  for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) EXPECT_EQ(alphaAt(q, x, y), 64);
}

TEST(Canvas, RectEmptyInvertedAndClipped) {
  canvas c = blank(4, 4);
  c.rect(2, 0, 2, 4, red);
  c.rect(3, 0, 1, 4, red);
  c.rect(0, 3, 4, 1, red);
  EXPECT_EQ(c.pic.Pix, std::vector<std::uint8_t>(64, 0));
  c.rect(-100, -100, 1e9, 1e9, red);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(c, x, y), (Px{255, 0, 0, 255}));
}

// A line at a position fills the pixel row or column that holds it, the one just before a whole position.
TEST(Canvas, HlineAndVline) {
  canvas c = blank(3, 3);
  c.hline(1.5, red);
  c.vline(3, Color{0, 0, 255, 255});
  c.hline(7, red);  // outside: nothing
  EXPECT_EQ(at(c, 0, 1), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(c, 2, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(c, 2, 1), (Px{0, 0, 255, 255}));  // painted over the row
  EXPECT_EQ(at(c, 0, 0), (Px{0, 0, 0, 0}));
}

TEST(Canvas, OnePointPolylineIsARoundDot) {
  canvas c = blank(21, 21);
  c.polyline({{10, 10}}, red, 4);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) {
      double d = std::hypot(x + 0.5 - 10, y + 0.5 - 10);
      int a = alphaAt(c, x, y);
      if (d <= 1.5) {
        EXPECT_EQ(a, 255) << x << "," << y;
      } else if (d < 2.5) {
        EXPECT_GT(a, 0) << x << "," << y;
        EXPECT_LT(a, 255) << x << "," << y;
      } else {
        EXPECT_EQ(a, 0) << x << "," << y;
      }
    }
}

TEST(Canvas, CrossingStrokesPaintOnce) {
  Color faded{255, 0, 0, 128};
  canvas c = blank(20, 20);
  c.polyline({{2, 2}, {18, 18}, {18, 2}, {2, 18}}, faded, 3);
  // The crossing at the centre and the joint at (18, 18) have the same opacity as a plain stretch of the path.
  const int plain = alphaAt(c, 5, 5);
  EXPECT_EQ(plain, 128);
  EXPECT_EQ(alphaAt(c, 10, 10), plain);
  EXPECT_EQ(alphaAt(c, 17, 17), plain);
  int top = 0;
  for (std::uint8_t a : c.pic.Pix) top = std::max<int>(top, a);
  EXPECT_EQ(top, 128);
}

TEST(Canvas, EmptyPolylinePaintsNothing) {
  canvas c = blank(4, 4);
  c.polyline({}, red, 3);
  EXPECT_EQ(c.pic.Pix, std::vector<std::uint8_t>(64, 0));
}

TEST(Canvas, Disc) {
  canvas c = blank(20, 20);
  c.disc(10, 10, 4, red);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      double d = std::hypot(x + 0.5 - 10, y + 0.5 - 10);
      if (d <= 3.5) {
        EXPECT_EQ(alphaAt(c, x, y), 255);
      }
      if (d >= 4.5) {
        EXPECT_EQ(alphaAt(c, x, y), 0);
      }
    }
  canvas edge = blank(4, 4);
  edge.disc(0, 0, 3, red);  // clipped at the corner, nothing outside written
  EXPECT_EQ(alphaAt(edge, 0, 0), 255);
}

TEST(Canvas, SegDist) {
  EXPECT_DOUBLE_EQ(segDist(5, 5, 0, 0, 0, 0), std::hypot(5, 5));
  EXPECT_DOUBLE_EQ(segDist(5, 3, 0, 0, 4, 0), std::hypot(1, 3));
  EXPECT_DOUBLE_EQ(segDist(2, 3, 0, 0, 4, 0), 3);
  EXPECT_DOUBLE_EQ(segDist(-2, 0, 0, 0, 4, 0), 2);
}

struct calls : recorder {
  std::vector<std::string> log;
  void rect(Color, double x0, double y0, double x1, double y1) override {
    log.push_back("rect " + std::to_string(int(x0)) + " " + std::to_string(int(y0)) + " " + std::to_string(int(x1)) +
                  " " + std::to_string(int(y1)));
  }
  void line(Color, double x0, double y0, double x1, double y1) override {
    log.push_back("line " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) + " " +
                  std::to_string(y1));
  }
  void polyline(const std::vector<PointF>& p, Color, double) override {
    log.push_back("polyline " + std::to_string(p.size()));
  }
  void disc(Color, double, double, double) override { log.push_back("disc"); }
  void pie(double, double, const std::vector<wedge>&) override { log.push_back("pie"); }
};

TEST(Canvas, RecorderReceivesTheCalls) {
  canvas c;
  c.pic = Picture(10, 4, false);
  calls rec;
  c.vec = &rec;
  c.rect(1, 2, 3, 4, red);
  c.hline(1, red);
  c.vline(2, red);
  c.polyline({{1, 1}, {2, 2}}, red, 2);
  c.polyline({}, red, 2);
  c.disc(1, 1, 1, red);
  c.blend(0, 0, red, 1);  // no pixels to paint, nothing recorded
  // Lines lie exactly on their positions.
  EXPECT_THAT(rec.log, ::testing::ElementsAre("rect 1 2 3 4", "line 0.000000 1.000000 10.000000 1.000000",
                                              "line 2.000000 0.000000 2.000000 4.000000", "polyline 2", "disc"));
}

}  // namespace
}  // namespace qel::chart
