// Pie charts: the first series as a disc of slices, one per positive value, with a legend of its own that lists
// each slice's share.
#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <numbers>

#include "chart/plans_internal.h"

namespace qel::chart {

namespace {

// How close two slices come near the centre (the higher the closer), by their places, the smaller first; slices
// not listed don't.
using nearness = std::map<std::pair<std::size_t, std::size_t>, int>;

struct slice {
  std::string name;
  double value = 0;
  double from = 0, to = 0;  // fractions of the turn, clockwise from twelve o'clock
  int colorIndex = 0;
  int color = 0;  // the palette colour, 0 to 5
  int glyph = 0;  // without colours, the fill's place among the glyphs
};

// Each of n slices' places among k looks (colours or glyphs) taken in turn: slice i takes look i mod k, except
// that round the disc the last slices also touch the first ones, so a slice that would look like one within two
// places of it, the first two included, takes the next look that none of them has. With a thin slice between
// them its two neighbours meet at the centre, hence two places and not only one; k ≥ 5 always leaves a look free.
// Near the centre every slice comes close to every other: of the looks left, a slice takes the one whose slices
// come least close to it there, the one in turn when none does.
std::vector<int> cyclicLooks(std::size_t n, int k, const nearness& near) {
  std::vector<int> out(n);
  // For each slice, the earlier ones that come close to it near the centre.
  std::vector<std::vector<std::pair<std::size_t, int>>> close(n);
  for (const auto& [ab, w] : near) close[ab.second].push_back({ab.first, w});
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::size_t> beside;
    for (std::size_t d = 1; d <= 2; ++d)
      for (std::size_t j : {(i + 2 * n - d) % n, (i + d) % n})
        if (j < i) beside.push_back(j);
    int best = -1;
    long bestCost = 0;
    for (int step = 0; step < k; ++step) {
      int look = int((i + std::size_t(step)) % std::size_t(k));
      if (std::ranges::any_of(beside, [&](std::size_t j) { return out[j] == look; })) continue;
      long cost = 0;
      for (auto [j, w] : close[i])
        if (out[j] == look) cost += w;
      if (best < 0 || cost < bestCost) best = look, bestCost = cost;
      if (cost == 0) break;
    }
    out[i] = best;
  }
  return out;
}

class piePlan final : public plan {
 public:
  piePlan(int w, int h, const ChartData& data, const Options& opts);

  void draw(Grid& g, const Options& o) const override;
  std::string_view note() const override { return msg; }
  Rect plotArea() const override { return disc; }
  void image(canvas& c) const override;

  // The slice at a point of the unit disc (x right, y down), −1 outside it; a boundary belongs to the later slice.
  int sliceAt(double x, double y) const;
  // Without colours, each slice's fill, shared by its legend entry: neighbours differ, the last and the first
  // around the disc too, and so do the first eight.
  static std::string_view monoGlyph(int glyph);
  // How close each two slices come near the disc's centre as drawn with per samples to a cell's height (0: not).
  nearness nearCentre(int per) const;

 private:
  std::string msg;
  std::vector<slice> slices;
  Rect disc;
  Point legend;
  bool noLegend = false;
  int nameW = 0;
  void drawLegend(Grid& g, bool mono) const;
  friend struct pieRaster;
};

// One raster drawing of a pie: most pixels lie wholly inside one slice and are decided by a quick test; the rim
// and the gaps between slices are sampled 16 times per pixel.
struct pieRaster {
  pieRaster(const piePlan& p, double cx, double cy, double r, double gap);
  // The slice a pixel centred (dx, dy) from the centre lies wholly in, −1 wholly outside; undecided false.
  std::pair<int, bool> solid(double dx, double dy);
  // The sub-samples of pixel (px, py) that fall in each slice.
  const std::vector<double>& coverage(int px, int py);

  const piePlan& p;
  double cx, cy, r, gap;
  std::vector<std::array<PointF, 2>> edges;
  std::vector<double> counts;
  // Neighbouring pixels mostly lie in one slice: the last slice found, and whether (x, y) lies inside its wedge
  // (at most half a turn) farther than margin from both of its edge lines.
  int hint = -1;
  bool inWedge(int h, double x, double y, double margin) const;
};

piePlan::piePlan(int w, int h, const ChartData& data, const Options& opts) {
  if (data.Series.empty()) {
    msg = "No numbers to chart";
    return;
  }
  const ChartSeries& first = data.Series[0];
  for (std::size_t i = 0; i < first.Values.size() && i < data.Categories.size(); ++i) {
    double v = first.Values[i];
    if (v > 0 && !std::isinf(v)) slices.push_back({data.Categories[i], v, 0, 0, int(slices.size())});
  }
  if (slices.empty()) {
    msg = "A pie needs positive numbers";
    return;
  }
  double total = 0;
  for (const slice& s : slices) total += s.value;
  double before = 0;
  for (slice& s : slices) {
    s.from = before / total;
    before += s.value;
    s.to = before / total;
  }
  nameW = 0;
  for (const slice& s : slices) nameW = std::max(nameW, width(s.name));
  nameW = std::max(std::min(nameW, w / 2 - 8), 3);
  noLegend = opts.Chart.Legend == sheet::ChartLegend::None;
  const int legendW = noLegend ? 0 : nameW + 8, gap = noLegend ? 0 : 3;
  const double a = opts.aspect();
  int R = std::min(int((w - legendW - gap) / a), h);
  if (R < 2) {
    msg = "Too small to chart";
    return;
  }
  int C = nearest(R * a);
  int x0 = std::max(0, (w - legendW - gap - C) / 2), y0 = (h - R) / 2;
  disc = Rect{{x0, y0}, {x0 + C, y0 + R}};
  legend = Point{x0 + C + 3, (h - std::min(h, int(slices.size()))) / 2};
  const std::vector<int> colors = cyclicLooks(slices.size(), 6, nearCentre(2)),
                         glyphs = cyclicLooks(slices.size(), 8, nearCentre(1));
  for (std::size_t i = 0; i < slices.size(); ++i) slices[i].color = colors[i], slices[i].glyph = glyphs[i];
}

nearness piePlan::nearCentre(int per) const {
  nearness near;
  if (slices.size() <= 2) return near;
  // The samples drawn within two cells of the centre, per of them to a cell's height as draw takes them: two
  // slices there side by side, or one sample apart, would read as one wedge across the centre.
  const int R = disc.Dy(), C = disc.Dx(), rows = R * per;
  const int k0 = std::max(0, rows / 2 - 2 * per), k1 = std::min(rows, rows / 2 + 2 * per);
  const int j0 = std::max(0, C / 2 - 3), j1 = std::min(C, C / 2 + 3);
  std::vector<std::pair<std::array<int, 2>, int>> at;
  for (int k = k0; k < k1; ++k)
    for (int j = j0; j < j1; ++j) {
      const double x = (j + 0.5 - 0.5 * C) / (0.5 * C), y = ((k + 0.5) / per - 0.5 * R) / (0.5 * R);
      if (int s = sliceAt(x, y); s >= 0) at.push_back({{j, k}, s});
    }
  for (const auto& [p, a] : at)
    for (const auto& [q, b] : at) {
      if (a >= b) continue;
      const int d = std::max(std::abs(p[0] - q[0]), std::abs(p[1] - q[1]));
      if (d > 2) continue;
      int& w = near[{std::size_t(a), std::size_t(b)}];
      w = std::max(w, 3 - d);
    }
  // The slices at the two ends of a middle row (or column) meet at the centre across a cell at most: alike, they
  // would draw one band through the disc.
  auto ends = [&](int a, int b) {
    if (a < 0 || b < 0 || a == b) return;
    int& w = near[{std::size_t(std::min(a, b)), std::size_t(std::max(a, b))}];
    w = std::max(w, 6);
  };
  auto sampled = [&](int j, int k) {
    return sliceAt((j + 0.5 - 0.5 * C) / (0.5 * C), ((k + 0.5) / per - 0.5 * R) / (0.5 * R));
  };
  for (int k = per * ((R - 1) / 2); k < per * (R / 2 + 1) && k < rows; ++k) {
    int first = 0, last = C - 1;
    while (first < C && sampled(first, k) < 0) ++first;
    while (last > first && sampled(last, k) < 0) --last;
    if (first < last) ends(sampled(first, k), sampled(last, k));
  }
  for (int j = (C - 1) / 2; j <= C / 2 && j < C; ++j) {
    int first = 0, last = rows - 1;
    while (first < rows && sampled(j, first) < 0) ++first;
    while (last > first && sampled(j, last) < 0) --last;
    if (first < last) ends(sampled(j, first), sampled(j, last));
  }
  return near;
}

int piePlan::sliceAt(double x, double y) const {
  if (x * x + y * y > 1) return -1;
  double f = std::atan2(x, -y) / (2 * std::numbers::pi);
  if (f < 0) f += 1;
  auto it = std::upper_bound(slices.begin(), slices.end(), f, [](double v, const slice& s) { return v < s.to; });
  if (it == slices.end()) return int(slices.size()) - 1;
  return int(it - slices.begin());
}

std::string_view piePlan::monoGlyph(int glyph) {
  static constexpr std::string_view glyphs[] = {"█", "░", "▓", "▒", "▚", "╳", "▞", "┼"};
  return glyphs[std::size_t(glyph) % std::size(glyphs)];
}

void piePlan::drawLegend(Grid& g, bool mono) const {
  for (std::size_t i = 0; i < slices.size(); ++i) {
    int y = legend.Y + int(i);
    if (y >= g.H) return;
    if (y == g.H - 1 && i + 1 < slices.size()) {
      g.text(legend.X, y, "… " + std::to_string(slices.size() - i) + " more", RoleLabel);
      return;
    }
    const slice& s = slices[i];
    if (Cell* c = g.At(legend.X, y))
      *c = Cell{std::string(mono ? monoGlyph(s.glyph) : "■"), SeriesRole(s.color), RolePlain};
    g.text(legend.X + 2, y, truncate(s.name, nameW), RoleLabel);
    std::string share = std::to_string(nearest((s.to - s.from) * 100)) + "%";
    g.text(legend.X + nameW + 8 - width(share), y, share, RoleLabel);
  }
}

void piePlan::draw(Grid& g, const Options& o) const {
  if (!noLegend) drawLegend(g, o.Mono);
  if (o.Image) return;
  const int R = disc.Dy(), C = disc.Dx();
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) {
      double x = (j + 0.5 - 0.5 * C) / (0.5 * C);
      int m = sliceAt(x, (i + 0.25 - 0.5 * R) / (0.5 * R));
      int lo = sliceAt(x, (i + 0.75 - 0.5 * R) / (0.5 * R));
      Cell* c = g.At(disc.Min.X + j, disc.Min.Y + i);
      if (!c || (m < 0 && lo < 0)) continue;
      auto role = [&](int s) { return SeriesRole(slices[std::size_t(s)].color); };
      if (o.Mono) {
        // Half cells show two slices only by colour: the cell is its centre's slice, in that slice's glyph.
        int at = sliceAt(x, (i + 0.5 - 0.5 * R) / (0.5 * R));
        if (at < 0) continue;
        *c = Cell{std::string(monoGlyph(slices[std::size_t(at)].glyph)), role(at), RolePlain};
        continue;
      }
      if (m == lo) {
        *c = Cell{"█", role(m), RolePlain};
      } else if (lo < 0) {
        *c = Cell{"▀", role(m), RolePlain};
      } else if (m < 0) {
        *c = Cell{"▄", role(lo), RolePlain};
      } else {
        *c = Cell{"▀", role(m), role(lo)};
      }
    }
}

pieRaster::pieRaster(const piePlan& plan, double cx, double cy, double r, double gap)
    : p(plan), cx(cx), cy(cy), r(r), gap(gap), counts(plan.slices.size()) {
  auto edge = [](double f) {
    return PointF{std::sin(2 * std::numbers::pi * f), -std::cos(2 * std::numbers::pi * f)};
  };
  for (const slice& s : p.slices) edges.push_back({edge(s.from), edge(s.to)});
}

// Half a pixel's diagonal (0.70711), taken a little larger so that no partly covered pixel passes as solid.
constexpr double halfDiagonal = 0.7072;

bool pieRaster::inWedge(int h, double x, double y, double margin) const {
  if (h < 0 || p.slices[std::size_t(h)].to - p.slices[std::size_t(h)].from > 0.5) return false;
  const PointF& a = edges[std::size_t(h)][0];
  const PointF& b = edges[std::size_t(h)][1];
  return a.X * y - a.Y * x > margin && x * b.Y - y * b.X > margin;
}

std::pair<int, bool> pieRaster::solid(double dx, double dy) {
  const double d = std::sqrt(dx * dx + dy * dy);
  if (d - halfDiagonal > r) return {-1, true};
  if (d + halfDiagonal >= r) return {-1, false};
  if (p.slices.size() == 1) return {0, true};
  // A pixel well inside the wedge of the slice found last is decided without its angle: sliceAt would give
  // that slice and both boundaries lie farther than the gap.
  if (inWedge(hint, dx, dy, gap / 2 + halfDiagonal)) return {hint, true};
  const int s = p.sliceAt(dx / r, dy / r);
  hint = s;
  for (const PointF& u : edges[std::size_t(s)]) {
    double dist = u.X * dx + u.Y * dy > 0 ? std::abs(u.Y * dx - u.X * dy) : d;
    if (dist <= gap / 2 + halfDiagonal) return {-1, false};
  }
  return {s, true};
}

const std::vector<double>& pieRaster::coverage(int px, int py) {
  std::fill(counts.begin(), counts.end(), 0.0);
  const double g = gap / (2 * r);
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) {
      const double sx = (px + (a + 0.5) / 4 - cx) / r, sy = (py + (b + 0.5) / 4 - cy) / r;
      if (sx * sx + sy * sy > 1) continue;
      if (p.slices.size() == 1) {
        counts[0] += 1;
        continue;
      }
      if (inWedge(hint, sx, sy, g)) {
        counts[std::size_t(hint)] += 1;
        continue;
      }
      const int s = p.sliceAt(sx, sy);
      hint = s;
      bool inGap = false;
      for (const PointF& u : edges[std::size_t(s)])
        if (u.X * sx + u.Y * sy > 0 && std::abs(u.Y * sx - u.X * sy) < g) inGap = true;
      if (!inGap) counts[std::size_t(s)] += 1;
    }
  return counts;
}

void piePlan::image(canvas& c) const {
  const double W = c.width(), H = c.height();
  if (c.vec) {
    std::vector<wedge> wedges;
    for (const slice& s : slices) wedges.push_back({s.from, s.to, s.color});
    c.vec->pie(W, H, wedges);
    return;
  }
  const double cx = 0.5 * W, cy = 0.5 * H;
  pieRaster pr(*this, cx, cy, std::min(cx, cy) - 1, 1);
  if (pr.r <= 0) return;
  auto color = [&](std::size_t s) { return c.pal.Series[std::size_t(slices[s].color)]; };
  for (int py = 0; py < c.height(); ++py)
    for (int px = 0; px < c.width(); ++px) {
      auto [s, decided] = pr.solid(px + 0.5 - cx, py + 0.5 - cy);
      if (decided) {
        if (s >= 0) c.blend(px, py, color(std::size_t(s)), 1);
        continue;
      }
      const std::vector<double>& counts = pr.coverage(px, py);
      for (std::size_t k = 0; k < counts.size(); ++k)
        if (counts[k] > 0) c.blend(px, py, color(k), counts[k] / 16);
    }
}

}  // namespace

std::unique_ptr<plan> newPiePlan(int w, int h, const ChartData& data, const Options& opts) {
  return std::make_unique<piePlan>(w, h, data, opts);
}

}  // namespace qel::chart
