// Column, line and area charts share one frame: categories along the bottom, the value axis on the left, and the
// series painted over the categories as bars, braille lines or filled areas.
#include <algorithm>
#include <cmath>

#include "chart/plans_internal.h"

namespace qel::chart {

namespace {

class columnPlan final : public plan {
 public:
  columnPlan(int w, int h, columnKind kind, const ChartData& data, const Options& opts);

  void draw(Grid& g, const Options& o) const override;
  std::string_view note() const override { return msg; }
  Rect plotArea() const override { return plot; }
  void image(canvas& c) const override;

 private:
  preparedData d;
  columnKind kind;
  bool stacked = false, grid = true;
  std::string msg;
  scale sc;
  int labelW = 0, axisX = 0, axisRow = 0, catRow = 0, catLines = 1;
  Rect plot;
  Range range;
  int shown = 0, gw = 0, off = 0, bw = 0, inset = 0;

  int plotW() const { return plot.Dx(); }
  int nSeries() const { return int(d->Series.size()); }
  double base() const { return pileBase(sc); }

  int dotX(int i) const {
    if (shown < 2) return plotW();
    return nearest(double(i) * (2 * plotW() - 1) / (shown - 1));
  }
  double pointX(int i) const { return (dotX(i) + 0.5) / 2; }
  int catCenter(int i) const {
    if (kind != kindColumn) return plot.Min.X + dotX(i) / 2;
    return plot.Min.X + off + i * gw + gw / 2;
  }
  int dotY(double v) const {
    int y = int(std::floor(4 * (axisRow + 0.5 - sc.at(v))));
    return std::clamp(y, 0, 4 * axisRow - 1);
  }
  void piles(int i, std::vector<span>& out) const;

  // The layout below the value range, with `lines` rows for the category names; false with the note when the
  // chart has no room for it.
  bool lay(int w, int h, int lines, const Options& opts);
  // The widest a category name may be, and the rows the names of the shown categories need in lines of it.
  int labelLimit() const;
  int linesWanted(int most) const;
  // A category's name as drawn: whole in lines where they fit the place and the rows, else cut to one.
  std::vector<std::string> labelLines(int i) const;
  void drawCategories(Grid& g) const;
  void drawBars(Grid& g) const;
  void drawLines(Grid& g) const;

  // Areas: the category points walked left to right, and the bands of the series at a point between them.
  struct cursor {
    const columnPlan& p;
    int seg = 0;
    bool at(double x, int& segment, double& t);
  };
  double valueAt(int s, int i, double t) const;
  void areaSpans(int i, double t, std::vector<double>& values, std::vector<span>& out) const;
  void drawArea(Grid& g) const;

  // Pictures: y gives a value's pixel row, the scale's bottom at the picture's bottom edge.
  template <typename Y>
  void lineImage(canvas& c, const Y& y) const;
  template <typename Y>
  void areaImage(canvas& c, const Y& y) const;
};

columnPlan::columnPlan(int w, int h, columnKind k, const ChartData& data, const Options& opts) : kind(k) {
  d = prepare(opts.Chart, kind != kindLine, data);
  stacked = opts.Chart.Stack != sheet::ChartStack::None && kind != kindLine;
  grid = !opts.Chart.NoGrid;
  Range r = stacked ? stackedRange(d->Categories.size(), *d) : finite(d->Series);
  if (!r.ok || d->Categories.empty()) {
    msg = "No numbers to chart";
    return;
  }
  if (kind != kindLine && !opts.Chart.Log) r.lo = std::min(r.lo, 0.0), r.hi = std::max(r.hi, 0.0);
  range = r;
  if (!lay(w, h, 1, opts) || !opts.WrapLabels) return;
  // The rows for whole names come from the plot, which keeps five at the least.
  const int most = std::min(3, h - 6);
  if (int lines = linesWanted(most); lines > 1 && !lay(w, h, lines, opts)) lay(w, h, 1, opts);
}

bool columnPlan::lay(int w, int h, int lines, const Options& opts) {
  msg.clear();
  catLines = lines;
  catRow = h - lines;
  axisRow = h - lines - 1;
  if (!leftAxis(h - lines + 1, d->Format, range, opts.Chart, sc, labelW)) {
    msg = "Too small to chart";
    return false;
  }
  axisX = labelW + 1;
  plot = Rect{{labelW + 2, 0}, {w - 1, axisRow}};
  const int W = w - 1 - (labelW + 2);
  if (W < 2) {
    msg = "Too small to chart";
    return false;
  }
  const int cats = int(d->Categories.size());
  if (kind != kindColumn) {
    shown = std::min(cats, 2 * W);
    return true;
  }
  const int s = stacked ? 1 : nSeries();
  shown = std::max(1, std::min(cats, W / std::max(s, 1)));
  gw = W / shown;
  int gap = gw <= s ? 0 : std::max(1, gw / 4);
  bw = std::max(1, (gw - gap) / std::max(s, 1));
  inset = (gw - s * bw) / 2;
  off = (W - shown * gw) / 2;
  return true;
}

void columnPlan::piles(int i, std::vector<span>& out) const { seriesPiles(*d, stacked, base(), i, out); }

void columnPlan::draw(Grid& g, const Options& o) const {
  drawValueAxis(g, sc, labelW, axisX, axisRow, plot.Min.X, plot.Max.X + 1);
  drawCategories(g);
  if (o.Image) return;
  if (grid) hGridlines(g, sc, axisRow, plot.Min.X, plot.Max.X);
  switch (kind) {
    case kindLine:
      drawLines(g);
      break;
    case kindArea:
      drawArea(g);
      break;
    default:
      drawBars(g);
  }
}

int columnPlan::labelLimit() const {
  const int limit = kind == kindColumn ? gw - 1 : plotW() / std::max(1, shown - 1) - 1;
  return std::max(limit, 3);
}

int columnPlan::linesWanted(int most) const {
  const int limit = labelLimit();
  int lines = 1;
  for (int i = 0; i < shown; ++i) {
    const std::string& name = d->Categories[std::size_t(i)];
    if (width(name) > limit) lines = std::max(lines, int(wrapWords(name, limit, most).size()));
  }
  return lines;
}

std::vector<std::string> columnPlan::labelLines(int i) const {
  const std::string& name = d->Categories[std::size_t(i)];
  const int limit = labelLimit();
  if (catLines > 1 && width(name) > limit)
    if (std::vector<std::string> lines = wrapWords(name, limit, catLines); !lines.empty()) return lines;
  return {truncate(name, limit)};
}

void columnPlan::drawCategories(Grid& g) const {
  std::vector<int> next(std::size_t(catLines), 0);
  for (int i = 0; i < shown; ++i) {
    const std::vector<std::string> lines = labelLines(i);
    std::vector<int> xs;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const int w = width(lines[j]);
      const int x = std::min(g.W - w, std::max(0, catCenter(i) - (w - 1) / 2));
      if (x < next[j]) break;
      xs.push_back(x);
    }
    if (xs.size() < lines.size()) continue;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      g.text(xs[j], catRow + int(j), lines[j], RoleLabel);
      next[j] = xs[j] + width(lines[j]) + 1;
    }
  }
}

void columnPlan::drawBars(Grid& g) const {
  drawPiles(
      sc, shown, stacked, [&](int i, std::vector<span>& out) { piles(i, out); }, "▀", columnGlyphs,
      [&](int i, int j, int k, const pileGlyph& glyph) {
        int x0 = plot.Min.X + off + i * gw + inset + (stacked ? 0 : j * bw);
        for (int x = x0; x < x0 + bw; ++x)
          if (Cell* c = g.At(x, axisRow - 1 - k)) *c = Cell{std::string(glyph.text), glyph.fg, glyph.bg};
      });
}

void columnPlan::drawLines(Grid& g) const {
  braille b(plotW(), axisRow);
  for (int s = 0; s < nSeries(); ++s) {
    const ChartSeries& series = d->Series[std::size_t(s)];
    bool have = false;
    int px = 0, py = 0;
    for (int j = 0; j < shown && j < int(series.Values.size()); ++j) {
      double v = value(series, std::size_t(j));
      if (std::isnan(v)) {
        have = false;
        continue;
      }
      int x = dotX(j), y = dotY(v);
      if (have) {
        b.line(px, py, x, y, s);
      } else {
        b.dot(x, y, s);
      }
      have = true, px = x, py = y;
    }
  }
  b.draw(g, plot.Min.X, 0);
}

// --- Areas -----------------------------------------------------------------------------------------------------

bool columnPlan::cursor::at(double x, int& segment, double& t) {
  if (p.shown == 1) {
    segment = 0, t = 0;
    return std::abs(x - p.pointX(0)) <= 0.5;
  }
  if (x < p.pointX(0) || x > p.pointX(p.shown - 1)) return false;
  while (seg < p.shown - 2 && x > p.pointX(seg + 1)) ++seg;
  double a = p.pointX(seg), b = p.pointX(seg + 1);
  segment = seg;
  t = a >= b ? 0 : (x - a) / (b - a);
  return true;
}

double columnPlan::valueAt(int s, int i, double t) const {
  const ChartSeries& series = d->Series[std::size_t(s)];
  double a = value(series, std::size_t(i));
  if (t == 0 || i + 1 >= shown) return a;
  double b = value(series, std::size_t(i + 1));
  return a + t * (b - a);
}

// Unstacked areas all start at the base: each series shows as the band between the next nearer series' value
// and its own, so a nearer series hides nothing of a farther one.
void overlap(const std::vector<double>& values, double base, std::vector<span>& out) {
  out.clear();
  std::vector<int> order;
  for (int j = 0; j < int(values.size()); ++j)
    if (!std::isnan(values[std::size_t(j)])) order.push_back(j);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return std::abs(values[std::size_t(a)] - base) < std::abs(values[std::size_t(b)] - base);
  });
  double top = base, bottom = base;
  for (int j : order) {
    double v = values[std::size_t(j)];
    if (v > top) {
      out.push_back({top, v, j});
      top = v;
    } else if (v < bottom) {
      out.push_back({v, bottom, j});
      bottom = v;
    }
  }
}

void columnPlan::areaSpans(int i, double t, std::vector<double>& values, std::vector<span>& out) const {
  values.resize(std::size_t(nSeries()));
  for (int s = 0; s < nSeries(); ++s) values[std::size_t(s)] = valueAt(s, i, t);
  if (stacked) {
    pileUp(
        nSeries(), [&](int j) { return values[std::size_t(j)]; }, out);
  } else {
    overlap(values, base(), out);
  }
}

void columnPlan::drawArea(Grid& g) const {
  cursor cur{*this};
  std::vector<double> values;
  std::vector<span> spans, cells;
  for (int i = 0; i < plotW(); ++i) {
    int segment = 0;
    double t = 0;
    if (!cur.at(i + 0.5, segment, t)) continue;
    areaSpans(segment, t, values, spans);
    inCells(sc, spans, cells);
    auto [first, last] = pileExtent(cells);
    for (int k = first; k <= last; ++k) {
      pileGlyph glyph = pileCell(cells, k, columnGlyphs, "▀");
      if (!glyph.ok) continue;
      if (Cell* c = g.At(plot.Min.X + i, axisRow - 1 - k)) *c = Cell{std::string(glyph.text), glyph.fg, glyph.bg};
    }
  }
}

// --- Pictures --------------------------------------------------------------------------------------------------

void columnPlan::image(canvas& c) const {
  // The text puts the scale's bottom in the middle of the axis row, where its tick labels sit in the middle of
  // their rows; the picture, which ends at the top of the axis row, takes the same half-row offset so that every
  // value lies level with its label.
  const double H = plot.Dy() * c.ch;
  auto y = [&](double v) { return H + c.ch / 2 - sc.at(v) * c.ch; };
  if (grid)
    for (int i = 1; i <= sc.n; ++i) c.hline(y(sc.tick(i)), c.pal.Grid);
  if (kind != kindLine && !sc.log && sc.lo < 0 && 0 < sc.hi) c.hline(y(0), c.pal.Grid);
  if (kind == kindLine) {
    lineImage(c, y);
    return;
  }
  if (kind == kindArea) {
    areaImage(c, y);
    return;
  }
  const double m = std::min(c.cw / 6, 2.0);
  std::vector<span> spans;
  for (int i = 0; i < shown; ++i) {
    piles(i, spans);
    for (const span& s : spans) {
      int x = off + i * gw + inset + (stacked ? 0 : s.j * bw);
      c.rect(x * c.cw + m, y(s.hi), (x + bw) * c.cw - m, y(s.lo), c.pal.Series[std::size_t(s.j % 6)]);
    }
  }
}

template <typename Y>
void columnPlan::lineImage(canvas& c, const Y& y) const {
  const double width = std::max(c.ch / 8, 2.0);
  std::vector<PointF> run;
  for (int s = 0; s < nSeries(); ++s) {
    const ChartSeries& series = d->Series[std::size_t(s)];
    const Color color = c.pal.Series[std::size_t(s % 6)];
    run.clear();
    for (int j = 0; j < shown && j < int(series.Values.size()); ++j) {
      double v = value(series, std::size_t(j));
      if (std::isnan(v)) {
        c.polyline(run, color, width);
        run.clear();
        continue;
      }
      run.push_back({pointX(j) * c.cw, y(v)});
    }
    c.polyline(run, color, width);
  }
}

template <typename Y>
void columnPlan::areaImage(canvas& c, const Y& y) const {
  cursor cur{*this};
  std::vector<double> values;
  std::vector<span> spans;
  const double yb = y(base());
  for (int p = 0; p < c.width(); ++p) {
    int segment = 0;
    double t = 0;
    if (!cur.at((p + 0.5) / c.cw, segment, t)) continue;
    if (stacked) {
      areaSpans(segment, t, values, spans);
      for (const span& s : spans) c.rect(p, y(s.hi), p + 1, y(s.lo), c.pal.Series[std::size_t(s.j % 6)]);
      continue;
    }
    // Unstacked areas overlap; a fixed opacity lets the farther ones show through the nearer.
    for (int j = 0; j < nSeries(); ++j) {
      double v = valueAt(j, segment, t);
      if (std::isnan(v)) continue;
      Color color = c.pal.Series[std::size_t(j % 6)];
      color.A = 150;
      c.rect(p, std::min(y(v), yb), p + 1, std::max(y(v), yb), color);
    }
  }
  if (!stacked) lineImage(c, y);
}

}  // namespace

std::unique_ptr<plan> newColumnPlan(int w, int h, columnKind kind, const ChartData& data, const Options& opts) {
  return std::make_unique<columnPlan>(w, h, kind, data, opts);
}

}  // namespace qel::chart
