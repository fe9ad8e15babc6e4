// Scatter charts: points (x, y) on two value axes, each y series in its own colour, with an optional
// least-squares line per series.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "chart/plans_internal.h"

namespace qel::chart {

// Splits chart data into x values and y series, scales them to two value axes and draws the points
// in one of two forms: braille dots on a text grid or discs on a canvas. The constructor does the
// measuring once and either ends with scales and a plot area or leaves a message and stops early.
// Both drawing methods take their points from point() and their lines from trendPoints(), so they
// agree on what is skipped and where a line is cut. The y series are pointers into the chart data,
// which has to outlive them.
scatterData scatterSeries(const ChartData& d) {
  scatterData out;
  if (d.Series.size() >= 2) {
    out.xs = d.Series[0].Values;
    for (std::size_t i = 1; i < d.Series.size(); ++i) out.ys.push_back(&d.Series[i]);
    return out;
  }
  out.xs.reserve(d.Categories.size());
  for (std::size_t j = 0; j < d.Categories.size(); ++j) {
    const std::string& label = d.Categories[j];
    double v = 0;
    auto [ptr, ec] = std::from_chars(label.data(), label.data() + label.size(), v);
    // A label counts as a number when the parse consumes all of it: "2.5" gives x = 2.5, while "12
    // kg" stops at the space and, as the third label, gives x = 3.
    bool whole = ec == std::errc() && ptr == label.data() + label.size() && !label.empty();
    out.xs.push_back(whole ? v : double(j + 1));
  }
  if (!d.Series.empty()) out.ys.push_back(&d.Series[0]);
  return out;
}

namespace {

struct fitLine {
  bool ok = false;
  double a = 0, b = 0;  // y = a + b x
};

class scatterPlan final : public plan {
 public:
  scatterPlan(int w, int h, const Options& opts, const ChartData& data);

  void draw(Grid& g, const Options& o) const override;
  std::string_view note() const override { return msg; }
  Rect plotArea() const override { return plot; }
  void image(canvas& c) const override;

 private:
  preparedData d;
  std::vector<double> xs;
  std::vector<const ChartSeries*> ys;
  bool trend = false, grid = true;
  std::string msg;
  scale xsc, ysc;
  int labelW = 0, axisX = 0, axisRow = 0, tickRow = 0;
  Rect plot;

  // False when x is missing or not finite, or y is NaN; x and y are to be read after a true
  // result, since a false one can leave x unset.
  bool point(std::size_t s, std::size_t j, double& x, double& y) const {
    if (j >= xs.size() || !std::isfinite(xs[j])) return false;
    y = value(*ys[s], j);
    if (std::isnan(y)) return false;
    x = xs[j];
    return true;
  }
  fitLine fit(std::size_t s) const;
  template <typename Visit>
  void trendPoints(std::size_t s, Visit visit, int density) const;
};

scatterPlan::scatterPlan(int w, int h, const Options& opts, const ChartData& data) {
  d = prepare(opts.Chart, false, data);
  // The series are taken from the prepared data that d keeps, not from the caller's argument,
  // because ys holds pointers into it for as long as the plan lives.
  scatterData sd = scatterSeries(*d);
  xs = std::move(sd.xs);
  ys = std::move(sd.ys);
  trend = opts.Chart.Trend;
  grid = !opts.Chart.NoGrid;
  Range xr{false, INFINITY, -INFINITY};
  for (double x : xs)
    if (std::isfinite(x)) xr.ok = true, xr.lo = std::min(xr.lo, x), xr.hi = std::max(xr.hi, x);
  Range yr{false, INFINITY, -INFINITY};
  for (const ChartSeries* s : ys)
    for (double v : s->Values)
      if (std::isfinite(v)) yr.ok = true, yr.lo = std::min(yr.lo, v), yr.hi = std::max(yr.hi, v);
  if (!xr.ok || !yr.ok) {
    msg = "No numbers to chart";
    return;
  }
  // The bottom two rows are set apart: with h = 12 the ticks go to row 11, the axis to row 10, and
  // the plot gets rows 0 to 9.
  tickRow = h - 1;
  axisRow = h - 2;
  if (!leftAxis(h, d->Format, yr, opts.Chart, ysc, labelW)) {
    msg = "Too small to chart";
    return;
  }
  axisX = labelW + 1;
  if (!bottomAxis(
          w, labelW, [&](int L, int gap) { return newScale(L, gap, 6, d->Format, xr.lo, xr.hi); }, xsc)) {
    msg = "Too small to chart";
    return;
  }
  plot = Rect{{labelW + 2, 0}, {labelW + 2 + xsc.n * xsc.k, axisRow}};
}

// Sums over the drawable points and solves for the line. For (1, 2) and (2, 4): den = 2*5 - 3*3 =
// 1, b = (2*10 - 3*6) / 1 = 2, a = (6 - 2*3) / 2 = 0.
fitLine scatterPlan::fit(std::size_t s) const {
  double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (std::size_t j = 0; j < xs.size(); ++j) {
    double x, y;
    if (!point(s, j, x, y)) continue;
    n += 1, sx += x, sy += y, sxy += x * y, sxx += x * x;
  }
  double den = n * sxx - sx * sx;
  // Fewer than two points, or points that share one x, give no line: x = 2 twice makes den = 2*8 -
  // 4*4 = 0. The limit grows with n*sxx so that rounding in large sums still counts as zero.
  if (n < 2 || std::abs(den) < 1e-12 * std::max(1.0, n * sxx)) return {};
  double b = (n * sxy - sx * sy) / den;
  return {true, (sy - b * sx) / n, b};
}

// Walks the fitted line from left to right in density steps per cell and passes visit each
// position in cells, with a flag that is false above, below or at a NaN position. Samples outside
// are reported too, so the caller knows where to break the line.
template <typename Visit>
void scatterPlan::trendPoints(std::size_t s, Visit visit, int density) const {
  fitLine f = fit(s);
  if (!f.ok) return;
  const int N = xsc.n * xsc.k;
  const int count = density * N;
  const double top = double(ysc.n) * ysc.k;
  for (int i = 0; i <= count; ++i) {
    double c = double(i) * N / std::max(count, 1);
    double x = xsc.lo + (xsc.hi - xsc.lo) * c / N;
    double p = ysc.pos(f.a + f.b * x);
    visit(!std::isnan(p) && p >= 0 && p <= top, c, p);
  }
}

void scatterPlan::draw(Grid& g, const Options& o) const {
  drawValueAxis(g, ysc, labelW, axisX, axisRow, plot.Min.X, plot.Max.X);
  drawXTicks(g, xsc, axisX, plot.Min.X, axisRow, tickRow, false);
  // In image mode the grid, lines and points are left to image(); the text grid gets just the axes
  // and ticks.
  if (o.Image) return;
  if (grid) hGridlines(g, ysc, axisRow, plot.Min.X, plot.Max.X);
  const int W = plot.Dx();
  braille b(W, axisRow);
  const int Nx = xsc.n * xsc.k, Ny = ysc.n * ysc.k;
  // Cells to braille dots, two across and four down per cell, with y turned over since dot rows
  // count downwards. With W = Nx = 10, x = 10 lands on dot 19, the last one.
  auto toDot = [&](double x, double y, int& dx, int& dy) {
    dx = std::clamp(nearest((2.0 * W - 1) * x / std::max(1, Nx)), 0, 2 * W - 1);
    dy = std::clamp(4 * axisRow - 1 - nearest((4.0 * Ny - 1) * y / std::max(1, Ny)), 0, 4 * axisRow - 1);
  };
  if (trend)
    for (std::size_t s = 0; s < ys.size(); ++s) {
      bool down = false;
      int px = 0, py = 0;
      trendPoints(
          s,
          [&](bool ok, double c, double p) {
            // Lifting the pen here keeps the next inside sample from being joined to the last one
            // across the gap.
            if (!ok) {
              down = false;
              return;
            }
            int dx, dy;
            toDot(c, p, dx, dy);
            if (down) b.line(px, py, dx, dy, int(s));
            down = true, px = dx, py = dy;
          },
          2);
    }
  for (std::size_t s = 0; s < ys.size(); ++s)
    for (std::size_t j = 0; j < xs.size(); ++j) {
      double x, y;
      if (!point(s, j, x, y)) continue;
      int dx, dy;
      toDot(xsc.at(x), ysc.at(y), dx, dy);
      // Moves the 2 by 2 block inwards at the edges: with W = 10, a point at dx = 19 covers dots
      // 18 and 19.
      int x0 = std::min(dx, 2 * W - 2), y0 = std::max(0, dy - 1);
      for (int ox = 0; ox < 2; ++ox)
        for (int oy = 0; oy < 2; ++oy) b.dot(x0 + ox, y0 + oy, int(s));
    }
  b.draw(g, plot.Min.X, 0);
}

void scatterPlan::image(canvas& c) const {
  const double H = plot.Dy() * c.ch;
  auto X = [&](double x) { return x * c.cw; };
  auto Y = [&](double y) { return H - y * c.ch; };
  if (grid) {
    for (int i = 1; i <= ysc.n; ++i) c.hline(H - i * ysc.k * c.ch, c.pal.Grid);
    for (int i = 1; i <= xsc.n; ++i) c.vline(i * xsc.k * c.cw, c.pal.Grid);
  }
  if (trend) {
    const double width = std::max(c.ch / 12, 1.5);
    std::vector<PointF> run;
    for (std::size_t s = 0; s < ys.size(); ++s) {
      const Color color = c.pal.Series[s % 6];
      // Draws the stretch collected so far and empties it, both where the line leaves the plot and
      // after the last sample; a single point makes no line.
      auto end = [&] {
        if (run.size() >= 2) c.polyline(run, color, width);
        run.clear();
      };
      trendPoints(
          s,
          [&](bool ok, double cx, double p) {
            if (!ok) return end();
            run.push_back({X(cx), Y(p)});
          },
          1);
      end();
    }
  }
  const double r = std::max(0.3 * std::min(c.cw, c.ch), 2.5);
  for (std::size_t s = 0; s < ys.size(); ++s)
    for (std::size_t j = 0; j < xs.size(); ++j) {
      double x, y;
      if (point(s, j, x, y)) c.disc(X(xsc.at(x)), Y(ysc.at(y)), r, c.pal.Series[s % 6]);
    }
}

}  // namespace

std::unique_ptr<plan> newScatterPlan(int w, int h, const Options& opts, const ChartData& data) {
  return std::make_unique<scatterPlan>(w, h, opts, data);
}

}  // namespace qel::chart
