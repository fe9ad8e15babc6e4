#pragma once
// The drawing surface that chart plans paint their plot area on: an RGBA picture painted with anti-aliased
// rectangles, strokes and discs, or, with a recorder attached, the same calls handed on as vector shapes (SVG).
//
// Pixels hold pre-multiplied colour (a colour byte is never above the pixel's alpha); palette colours are straight,
// their opacity applied when painting. Coordinates are pixels, x right and y down, pixel (x, y) covering the square
// (x, y)–(x + 1, y + 1). Every operation clips silently at the picture's bounds.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace qel::chart {

struct Color {
  std::uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const Color&) const = default;
};

// Series k paints with Series[k mod 6]; Grid is the colour of grid lines and zero lines.
struct Palette {
  std::array<Color, 6> Series{};
  Color Grid;
  bool operator==(const Palette&) const = default;
};

// Rows from the top, 4 bytes R, G, B, A per pixel. A picture made for a recorder has bounds but no pixels.
struct Picture {
  int Width = 0, Height = 0;
  int Stride = 0;  // bytes per row
  std::vector<std::uint8_t> Pix;

  Picture() = default;
  // A transparent picture (all zeros) of w by h pixels; with pixels false only the bounds.
  Picture(int w, int h, bool pixels = true);
  const std::uint8_t* at(int x, int y) const { return &Pix[std::size_t(y) * std::size_t(Stride) + 4 * std::size_t(x)]; }
  std::uint8_t* at(int x, int y) { return &Pix[std::size_t(y) * std::size_t(Stride) + 4 * std::size_t(x)]; }
  bool operator==(const Picture&) const = default;
};

struct PointF {
  double X = 0, Y = 0;
};

// A pie slice: turn fractions from and to, clockwise from twelve o'clock, and its palette colour.
struct wedge {
  double from = 0, to = 0;
  int color = 0;
};

// Receives a canvas's drawing calls instead of pixels. The pie hands over its slices whole because it paints
// pixel by pixel on a raster.
class recorder {
 public:
  virtual ~recorder() = default;
  virtual void rect(Color c, double x0, double y0, double x1, double y1) = 0;
  virtual void line(Color c, double x0, double y0, double x1, double y1) = 0;
  virtual void polyline(const std::vector<PointF>& points, Color c, double width) = 0;
  virtual void disc(Color c, double cx, double cy, double r) = 0;
  virtual void pie(double w, double h, const std::vector<wedge>& slices) = 0;
};

struct canvas {
  Picture pic;
  double cw = 10, ch = 20;  // pixels per text cell
  Palette pal;
  recorder* vec = nullptr;

  int width() const { return pic.Width; }
  int height() const { return pic.Height; }

  // Source-over of a straight colour at a coverage (clamped to 1; 0 or less paints nothing) onto one pixel.
  void blend(int x, int y, Color c, double coverage);
  // A filled rectangle with exact partial coverage at edges that fall inside pixels.
  void rect(double x0, double y0, double x1, double y1, Color c);
  // A line across the picture at a position of the plot's scale, the one bars and ticks of that value take: a
  // drawn line lies on it exactly, a raster one fills the pixel row or column just before it, which holds it (the
  // last one a bar ending there covers).
  void hline(double y, Color c);
  void vline(double x, Color c);
  // A stroked path with round ends and joins; overlapping parts are painted once, so its opacity is even.
  void polyline(const std::vector<PointF>& points, Color c, double width);
  void disc(double cx, double cy, double r, Color c);

 private:
  std::vector<float> cover_;  // polyline's coverage buffer, kept for the next path
};

// The distance from p to the segment a–b.
double segDist(double px, double py, double ax, double ay, double bx, double by);

}  // namespace qel::chart
