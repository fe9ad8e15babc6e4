// The RGBA canvas chart plans paint on: anti-aliased rectangles, lines, strokes and discs, or the same calls handed
// to a recorder.

#include "chart/canvas.h"

#include <algorithm>
#include <cmath>

namespace qel::chart {

// Negative sizes become 0. Stride is computed from Width, which is declared, and so initialised,
// before it.
Picture::Picture(int w, int h, bool pixels) : Width(std::max(w, 0)), Height(std::max(h, 0)), Stride(4 * Width) {
  if (pixels) Pix.assign(std::size_t(Stride) * std::size_t(Height), 0);
}

namespace {

std::uint8_t mix(double src, double a, std::uint8_t old) {
  return std::uint8_t(std::clamp(std::lround(src * a + old * (1 - a)), 0L, 255L));
}

}  // namespace

void canvas::blend(int x, int y, Color c, double v) {
  // Callers may pass pixels outside the picture and coverages of zero or below. Written as !(v >
  // 0), the test also turns away NaN.
  if (x < 0 || y < 0 || x >= pic.Width || y >= pic.Height || !(v > 0) || pic.Pix.empty()) return;
  const double a = std::min(v, 1.0) * c.A / 255;
  std::uint8_t* p = pic.at(x, y);
  p[0] = mix(c.R, a, p[0]);
  p[1] = mix(c.G, a, p[1]);
  p[2] = mix(c.B, a, p[2]);
  // Alpha mixes towards 255 with the same a as the colours. Since no colour byte exceeds 255, none
  // ends up above the alpha.
  p[3] = mix(255, a, p[3]);
}

void canvas::rect(double x0, double y0, double x1, double y1, Color c) {
  if (vec) {
    vec->rect(c, x0, y0, x1, y1);
    return;
  }
  // Rows and columns outside the picture paint nothing, so the walk starts and ends at its bounds.
  const double top = std::max(y0, -1.0), bottom = std::min(y1, double(pic.Height) + 1);
  // Limiting the edges to just outside the picture keeps the loops short and the casts to int in
  // range for far-off coordinates, without changing the coverage of pixels inside.
  const double left = std::max(x0, -1.0), right = std::min(x1, double(pic.Width) + 1);
  for (double r = std::floor(top); r < bottom; r += 1) {
    // The part of row r that the rectangle covers: from 2.25 to 4, row 2 gets 0.75 and row 3 gets
    // 1. Multiplied by the column's part it gives the pixel's coverage.
    const double vs = std::min(bottom, r + 1) - std::max(top, r);
    for (double q = std::floor(left); q < right; q += 1) {
      const double hs = std::min(right, q + 1) - std::max(left, q);
      blend(int(q), int(r), c, hs * vs);
    }
  }
}

void canvas::hline(double y, Color c) {
  if (vec) {
    vec->line(c, 0, y, pic.Width, y);
    return;
  }
  // A whole position takes the row above it: y = 20 fills row 19, while 20.5 fills row 20. At y =
  // 0 the row is -1, which blend drops.
  const int row = int(std::ceil(y)) - 1;
  for (int x = 0; x < pic.Width; ++x) blend(x, row, c, 1);
}

void canvas::vline(double x, Color c) {
  if (vec) {
    vec->line(c, x, 0, x, pic.Height);
    return;
  }
  const int col = int(std::ceil(x)) - 1;
  for (int y = 0; y < pic.Height; ++y) blend(col, y, c, 1);
}

double segDist(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double L = dx * dx + dy * dy;
  // t is where p projects onto the segment, as a fraction of its length; clamping it measures from
  // the nearer end beyond either one, which rounds the stroke's ends. When a and b coincide, t = 0
  // avoids dividing by zero.
  double t = L == 0 ? 0 : ((px - ax) * dx + (py - ay) * dy) / L;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

void canvas::polyline(const std::vector<PointF>& pts, Color c, double width) {
  if (vec) {
    if (!pts.empty()) vec->polyline(pts, c, width);
    return;
  }
  if (pts.empty() || pic.Pix.empty()) return;
  const int W = pic.Width, H = pic.Height;
  // Coverage is gathered here for the whole path and painted once at the end; blending each
  // segment directly would darken translucent joints.
  cover_.assign(std::size_t(W) * std::size_t(H), 0.0f);
  const double h = width / 2;
  auto stamp = [&](PointF a, PointF b) {
    const int x0 = std::max(0, int(std::floor(std::min(a.X, b.X) - h - 1)));
    const int x1 = std::min(W, int(std::ceil(std::max(a.X, b.X) + h + 1)));
    const int y0 = std::max(0, int(std::floor(std::min(a.Y, b.Y) - h - 1)));
    const int y1 = std::min(H, int(std::ceil(std::max(a.Y, b.Y) + h + 1)));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        // Measured from the pixel's centre, coverage falls from 1 to 0 over one pixel around the
        // edge. For width 2, distances 0.5, 1 and 1.5 give 1, 0.5 and 0, so the box's margin of h
        // + 1 misses nothing.
        const double v = h + 0.5 - segDist(x + 0.5, y + 0.5, a.X, a.Y, b.X, b.Y);
        if (v <= 0) continue;
        float& slot = cover_[std::size_t(y) * std::size_t(W) + std::size_t(x)];
        // The maximum, not the sum, keeps a pixel shared by two segments at the coverage of the
        // nearer one.
        slot = std::max(slot, float(std::min(v, 1.0)));
      }
  };
  // Makes a path of a single point show as a dot; on longer paths the first segment covers it
  // again without effect.
  stamp(pts[0], pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) stamp(pts[i - 1], pts[i]);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float v = cover_[std::size_t(y) * std::size_t(W) + std::size_t(x)];
      if (v > 0) blend(x, y, c, v);
    }
}

void canvas::disc(double cx, double cy, double r, Color c) {
  if (vec) {
    vec->disc(c, cx, cy, r);
    return;
  }
  const int y0 = std::max(-1, int(std::floor(cy - r - 1))), y1 = std::min(pic.Height, int(std::ceil(cy + r + 1)));
  const int x0 = std::max(-1, int(std::floor(cx - r - 1))), x1 = std::min(pic.Width, int(std::ceil(cx + r + 1)));
  // Each pixel is visited once, so it can be blended directly. Pixels beyond the radius get a
  // negative coverage, and blend ignores them.
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) blend(x, y, c, r + 0.5 - std::hypot(x + 0.5 - cx, y + 0.5 - cy));
}

}  // namespace qel::chart
