// The braille dot canvas of lines and points, and the axes that several plans draw alike.
#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"
#include "chart/plans_internal.h"

namespace qel::chart {

namespace {

// The bit of a dot by its row (0 to 3) in the left and right dot column of a cell.
constexpr std::uint8_t brailleBits[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};

}  // namespace

// Coordinates count dots, two across and four down in a cell, while w and h count cells. Dot (5,
// 6) falls in cell (2, 1) and sets bit 0x20. Negative values are tested first because -1 / 2 is 0
// and would pass as the first column.
void braille::dot(int x, int y, int series) {
  if (x < 0 || y < 0 || x / 2 >= w || y / 4 >= h) return;
  std::size_t c = std::size_t(x / 2) + std::size_t(y / 4) * std::size_t(w);
  dots[c] |= brailleBits[x % 2][y % 4];
  // Dots of several series gather in one cell, but the cell has a single colour, so the series
  // painted last takes it.
  owner[c] = series;
}

void bresenham(int x0, int y0, int x1, int y1, const std::function<void(int, int)>& plot) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    plot(x0, y0);
    if (x0 == x1 && y0 == y1) return;
    // Both tests use the error from before either step, so x and y can move in the same round and
    // give a diagonal.
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

void braille::line(int x0, int y0, int x1, int y1, int series) {
  bresenham(x0, y0, x1, y1, [&](int x, int y) { dot(x, y, series); });
}

void braille::draw(Grid& g, int x0, int y0) const {
  std::string glyph;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::size_t c = std::size_t(x) + std::size_t(y) * std::size_t(w);
      // Cells without dots stay as they are, which keeps the gridlines drawn earlier visible.
      if (!dots[c]) continue;
      Cell* cell = g.At(x0 + x, y0 + y);
      if (!cell) continue;
      glyph.clear();
      utf8::Append(glyph, char32_t(0x2800 + dots[c]));
      *cell = Cell{glyph, SeriesRole(owner[c]), RolePlain};
    }
}

int labelWidth(const scale& sc) {
  int w = 0;
  for (int i = 0; i <= sc.n; ++i) w = std::max(w, width(sc.label(sc.tick(i))));
  return w;
}

void drawValueAxis(Grid& g, const scale& sc, int labelW, int axisX, int axisRow, int from, int to) {
  // The lines go down first and the tick marks then replace some of their cells. With axisRow 12,
  // n 4 and k 3 the ticks land on rows 12, 9, 6, 3 and 0.
  for (int y = axisRow - sc.n * sc.k; y < axisRow; ++y)
    if (Cell* c = g.At(axisX, y)) *c = Cell{"│", RoleAxis, RolePlain};
  for (int x = from; x < std::min(g.W, to); ++x)
    if (Cell* c = g.At(x, axisRow)) *c = Cell{"─", RoleAxis, RolePlain};
  for (int i = 0; i <= sc.n; ++i) {
    int y = axisRow - i * sc.k;
    std::string label = sc.label(sc.tick(i));
    g.text(labelW - width(label), y, label, RoleLabel);
    if (Cell* c = g.At(axisX, y)) *c = Cell{i == 0 ? "┼" : "┤", RoleAxis, RolePlain};
  }
}

void hGridlines(Grid& g, const scale& sc, int axisRow, int from, int to) {
  for (int i = 1; i <= sc.n; ++i)
    for (int x = from; x < to; ++x)
      if (Cell* c = g.At(x, axisRow - i * sc.k)) *c = Cell{"┈", RoleGrid, RolePlain};
}

bool leftAxis(int h, const value::Format& format, Range r, const sheet::ChartOptions& o, scale& out, int& labelW) {
  if (h - 2 < 2) return false;
  out = newAxis(h - 2, 2, 6, format, r.lo, r.hi, o);
  labelW = labelWidth(out);
  return true;
}

// Label width depends on the scale and the scale on the room the labels leave, hence two passes.
// With w 40 and left 6 the first pass gets 31 cells; if its labels are 5 wide, the second gets 29.
bool bottomAxis(int w, int left, const std::function<scale(int, int)>& make, scale& out) {
  int t = 1;
  for (int pass = 0; pass < 2; ++pass) {
    int L = w - left - (t + 1) / 2 - 2;
    if (L < 2) return false;
    out = make(L, t + 2);
    t = std::max(t, labelWidth(out));
  }
  return true;
}

void drawXTicks(Grid& g, const scale& sc, int axisX, int plotX, int axisRow, int labelRow, bool halfCells) {
  int next = 0;
  for (int i = 0; i <= sc.n; ++i) {
    // The first tick sits on the axis column, each later one on the last cell of its step: with
    // plotX 8 and k 5, tick 1 is at column 12.
    int c = i == 0 ? axisX : plotX + i * sc.k - 1;
    if (i > 0)
      if (Cell* cell = g.At(c, axisRow)) *cell = Cell{"┬", RoleAxis, RolePlain};
    std::string label = sc.label(sc.tick(i));
    int w = width(label);
    const int centred = c - (w - 1) / 2;
    int x = std::min(g.W - w, std::max(0, centred));
    // A label that would touch the one before is dropped, though its tick mark stays.
    if (x < next) continue;
    g.text(x, labelRow, label, RoleLabel);
    // Centred on the middle of cell c, an even-width label starts half a cell left of a cell.
    if (halfCells && x == centred && w % 2 == 0 && x > 0) g.HalfLeft.push_back({x, labelRow});
    next = x + w + 1;
  }
}

}  // namespace qel::chart
