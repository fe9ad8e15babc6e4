#pragma once
// What the plans share: their constructors, the piles of column, bar and area charts (data preparation, stacking,
// partial-cell glyphs), the braille dot canvas of lines and points, and the axes on the text grid.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "chart/grid.h"
#include "chart/plan.h"
#include "chart/scale.h"

namespace qel::chart {

// --- Plans -----------------------------------------------------------------------------------------------------

enum columnKind : std::uint8_t { kindColumn = 0, kindLine = 1, kindArea = 2 };

std::unique_ptr<plan> newColumnPlan(int w, int h, columnKind kind, const ChartData& data, const Options& opts);
std::unique_ptr<plan> newBarPlan(int w, int h, const Options& opts, const ChartData& data);
std::unique_ptr<plan> newPiePlan(int w, int h, const ChartData& data, const Options& opts);
std::unique_ptr<plan> newScatterPlan(int w, int h, const Options& opts, const ChartData& data);

// The x value of each index and the y series of a scatter chart: with two or more series the first holds the x
// values; otherwise the category labels read as numbers (their 1-based position when one does not).
struct scatterData {
  std::vector<double> xs;
  std::vector<const ChartSeries*> ys;
};
scatterData scatterSeries(const ChartData& d);

// The integer nearest to x, halves away from zero.
inline int nearest(double x) { return int(std::lround(x)); }

// --- Piles -----------------------------------------------------------------------------------------------------

// One series' interval in a pile: in values, or after inCells in cells from the scale's bottom.
struct span {
  double lo = 0, hi = 0;
  int j = 0;
};

// A chart's data as a plan owns it: the caller's own, or a filtered copy.
struct preparedData {
  ChartData own;
  const ChartData* src = nullptr;  // the caller's, when not owned
  bool owned = false;
  const ChartData& operator*() const { return owned ? own : *src; }
  const ChartData* operator->() const { return owned ? &own : src; }
};
// With the log option values at or below 0 become gaps; a stackable chart stacked to 100 % gets shares.
preparedData prepare(const sheet::ChartOptions& o, bool stackable, const ChartData& data);
// Each value as its share of its category's total of absolute values; percent format.
ChartData shares(const ChartData& data);
// The series' value at category i; NaN past the series' end or for an infinite value.
inline double value(const ChartSeries& s, std::size_t i) {
  if (i >= s.Values.size()) return std::nan("");
  double v = s.Values[i];
  return std::isinf(v) ? std::nan("") : v;
}
// The range of the stacked piles of the first n categories; always holds 0.
Range stackedRange(std::size_t n, const ChartData& d);
// The stacked pile of count series: positives upwards from 0, negatives downwards, in series order.
void pileUp(int count, const std::function<double(int)>& valueOf, std::vector<span>& out);
// The spans of category i: the stacked pile, or one span per present series between the base and its value.
void seriesPiles(const ChartData& d, bool stacked, double base, int i, std::vector<span>& out);
// The base of unstacked bars and areas: the first tick on a logarithmic axis, else 0 held to the axis.
inline double pileBase(const scale& sc) { return sc.log ? sc.tick(0) : std::clamp(0.0, sc.lo, sc.hi); }
void inCells(const scale& sc, const std::vector<span>& spans, std::vector<span>& out);
// The first and last cell of cell spans; (0, −1) for none.
std::pair<int, int> pileExtent(const std::vector<span>& cells);

struct pileGlyph {
  std::string_view text;
  Role fg = RolePlain, bg = RolePlain;
  bool ok = false;
};
using glyphTable = std::array<std::string_view, 9>;
extern const glyphTable columnGlyphs;  // eighths from the bottom
extern const glyphTable barGlyphs;     // eighths from the left
// The glyph of cell k of a pile: the span covering its near edge to an eighth, the one covering its far edge as
// the background, or a half or full block for a span reaching in only from the far side.
pileGlyph pileCell(const std::vector<span>& cells, int k, const glyphTable& glyphs, std::string_view half);

// paint(category, series, cell, glyph)
using pilePainter = std::function<void(int, int, int, const pileGlyph&)>;
using pileSource = std::function<void(int, std::vector<span>&)>;
void drawPiles(const scale& sc, int count, bool stacked, const pileSource& piles, std::string_view half,
               const glyphTable& glyphs, const pilePainter& paint);

// --- Braille -------------------------------------------------------------------------------------------------

// A dot canvas of 2 by 4 dots per cell over a block of cells.
struct braille {
  braille(int w, int h) : w(w), h(h), dots(std::size_t(std::max(w, 0) * std::max(h, 0))), owner(dots.size()) {}
  int w, h;
  std::vector<std::uint8_t> dots;
  std::vector<int> owner;

  void dot(int x, int y, int series);
  void line(int x0, int y0, int x1, int y1, int series);
  // Every cell with a dot becomes its braille character at (x0 + column, y0 + row).
  void draw(Grid& g, int x0, int y0) const;
};
// Both ends included.
void bresenham(int x0, int y0, int x1, int y1, const std::function<void(int, int)>& plot);

// --- Axes ------------------------------------------------------------------------------------------------------

// The widest tick label of the scale.
int labelWidth(const scale& sc);
// The vertical value axis with its tick labels right-aligned before it, and the axis row from `from` to `to` − 1.
void drawValueAxis(Grid& g, const scale& sc, int labelW, int axisX, int axisRow, int from, int to);
// "┈" on the rows of ticks 1..n from `from` to `to` − 1.
void hGridlines(Grid& g, const scale& sc, int axisRow, int from, int to);
// The vertical value axis of the rows above the axis row h − 2 (at least 2 rows per interval, at most 6 intervals)
// and the width of its widest tick label; false when fewer than 2 rows are left.
bool leftAxis(int h, const value::Format& format, Range r, const sheet::ChartOptions& o, scale& out, int& labelW);
// The horizontal value axis beside a label column `left` cells wide: the last tick label may stand half past the
// axis end, and its width is known only once the scale is, so the scale is made twice, the second time with the
// labels' measured width. make(length, minGap) gives a scale; false when fewer than 2 columns are left.
bool bottomAxis(int w, int left, const std::function<scale(int, int)>& make, scale& out);
// Tick marks on the axis row and centred labels on the label row; labels that would touch are skipped. With
// halfCells a picture puts each value in the middle of its tick's cell, so pictures centre the labels there too.
void drawXTicks(Grid& g, const scale& sc, int axisX, int plotX, int axisRow, int labelRow, bool halfCells);

}  // namespace qel::chart
