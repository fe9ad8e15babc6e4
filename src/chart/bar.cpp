// Bar charts: the column chart on its side, with categories down the left and the value axis along the bottom.
#include <algorithm>
#include <cmath>

#include "chart/plans_internal.h"

namespace qel::chart {

namespace {

// The constructor settles the whole layout, and draw and image only read it. When nothing can be
// charted it sets msg and returns early, leaving shown at 0 and so no bars to paint.
class barPlan final : public plan {
 public:
  barPlan(int w, int h, const Options& opts, const ChartData& data);

  void draw(Grid& g, const Options& o) const override;
  std::string_view note() const override { return msg; }
  Rect plotArea() const override { return plot; }
  void image(canvas& c) const override;

 private:
  preparedData d;
  bool stacked = false, grid = true;
  std::string msg;
  scale sc;
  int catW = 0, axisX = 0, axisRow = 0, tickRow = 0;
  Rect plot;
  // Categories that are drawn, bar rows in each, and the step in rows from one category to the
  // next, which includes a blank row when there is room.
  int shown = 0, slots = 0, rows = 0;

  int nSeries() const { return int(d->Series.size()); }
  // Stacked series share their category's row. Side by side with a step of 4, series 1 of category
  // 2 lies in row 2 * 4 + 1 = 9.
  int barRow(int i, int j) const { return i * rows + (stacked ? 0 : j); }
  void piles(int i, std::vector<span>& out) const;
};

barPlan::barPlan(int w, int h, const Options& opts, const ChartData& data) {
  d = prepare(opts.Chart, true, data);
  stacked = opts.Chart.Stack != sheet::ChartStack::None;
  grid = !opts.Chart.NoGrid;
  slots = stacked ? 1 : nSeries();
  Range r = stacked ? stackedRange(d->Categories.size(), *d) : finite(d->Series);
  if (!r.ok || d->Categories.empty()) {
    msg = "No numbers to chart";
    return;
  }
  // A linear axis is widened to take in zero, so values from 3 to 8 get the range 0 to 8; a
  // logarithmic scale has no place for zero.
  if (!opts.Chart.Log) r.lo = std::min(r.lo, 0.0), r.hi = std::max(r.hi, 0.0);
  tickRow = h - 1;
  axisRow = h - 2;
  // The axis and its tick labels take the two bottom rows, so a height of 3 is the least that
  // leaves a row for bars.
  if (axisRow <= 0) {
    msg = "Too small to chart";
    return;
  }
  catW = 1;
  for (const auto& c : d->Categories) catW = std::max(catW, width(c));
  // Labels get at most a third of the width, 20 columns of 60, and draw truncates longer ones.
  catW = std::max(std::min(catW, w / 3), 1);
  axisX = catW + 1;
  if (!bottomAxis(
          w, catW, [&](int L, int gap) { return newAxis(L, gap, 6, d->Format, r.lo, r.hi, opts.Chart); }, sc)) {
    msg = "Too small to chart";
    return;
  }
  // Needs the sc that bottomAxis has filled in: sc.n steps of sc.k cells each. The Max edges are
  // exclusive.
  plot = Rect{{catW + 2, 0}, {catW + 2 + sc.n * sc.k, axisRow}};
  const int cats = int(d->Categories.size());
  // A blank row follows each category but the last, and only if all then fit: 4 categories of 2
  // bars need 4 * 3 - 1 = 11 rows, and with 10 they are packed without gaps.
  rows = axisRow >= cats * (slots + 1) - 1 ? slots + 1 : slots;
  // Adding rows - slots makes up for the gap the last category lacks. With 10 rows, 2 bars each
  // and no gaps, 5 of 8 categories are shown; at least one is, even if it doesn't fit whole.
  shown = std::max(1, std::min(cats, (axisRow + rows - slots) / std::max(rows, 1)));
}

void barPlan::piles(int i, std::vector<span>& out) const { seriesPiles(*d, stacked, pileBase(sc), i, out); }

void barPlan::draw(Grid& g, const Options& o) const {
  for (int y = 0; y < axisRow; ++y)
    if (Cell* c = g.At(axisX, y)) *c = Cell{"│", RoleAxis, RolePlain};
  if (Cell* c = g.At(axisX, axisRow)) *c = Cell{"└", RoleAxis, RolePlain};
  for (int x = axisX + 1; x < plot.Max.X; ++x)
    if (Cell* c = g.At(x, axisRow)) *c = Cell{"─", RoleAxis, RolePlain};
  drawXTicks(g, sc, axisX, plot.Min.X, axisRow, tickRow, true);
  for (int i = 0; i < shown; ++i) {
    std::string label = truncate(d->Categories[std::size_t(i)], catW);
    // Right-aligned with one blank column before the axis, on the middle bar's row, or the upper
    // of the two middle ones when the count is even.
    g.text(catW - width(label), i * rows + (stacked ? 0 : (slots - 1) / 2), label, RoleLabel);
  }
  // The axes, ticks and labels stay text when the plot is a picture; image paints the grid and the
  // bars.
  if (o.Image) return;
  // The grid goes first so that bars replace its cells.
  if (grid)
    for (int i = 1; i <= sc.n; ++i)
      for (int y = 0; y < axisRow; ++y)
        if (Cell* c = g.At(plot.Min.X + i * sc.k - 1, y)) *c = Cell{"┊", RoleGrid, RolePlain};
  drawPiles(
      sc, shown, stacked, [&](int i, std::vector<span>& out) { piles(i, out); }, "▐", barGlyphs,
      [&](int i, int j, int k, const pileGlyph& glyph) {
        if (Cell* c = g.At(plot.Min.X + k, barRow(i, j))) *c = Cell{std::string(glyph.text), glyph.fg, glyph.bg};
      });
}

void barPlan::image(canvas& c) const {
  // The text puts the scale's bottom in the middle of the axis column and each tick in the middle of its cell,
  // half a cell before the plot cells a bar to its value fills; the picture takes the same half-cell offset, so
  // that every value lies under its tick and label.
  auto x = [&](double v) { return (sc.at(v) - 0.5) * c.cw; };
  if (grid)
    for (int i = 1; i <= sc.n; ++i) c.vline(x(sc.tick(i)), c.pal.Grid);
  // Zero gets a line of its own only strictly inside the scale, where bars run to both sides of
  // it.
  if (!sc.log && sc.lo < 0 && 0 < sc.hi) c.vline(x(0), c.pal.Grid);
  // The margin above and below each bar: 1 pixel for cells 8 high, at most 2 for taller ones.
  const double m = std::min(c.ch / 8, 2.0);
  std::vector<span> spans;
  for (int i = 0; i < shown; ++i) {
    piles(i, spans);
    for (const span& s : spans) {
      int r = barRow(i, s.j);
      c.rect(x(s.lo), r * c.ch + m, x(s.hi), (r + 1) * c.ch - m, c.pal.Series[std::size_t(s.j % 6)]);
    }
  }
}

}  // namespace

std::unique_ptr<plan> newBarPlan(int w, int h, const Options& opts, const ChartData& data) {
  return std::make_unique<barPlan>(w, h, opts, data);
}

}  // namespace qel::chart
