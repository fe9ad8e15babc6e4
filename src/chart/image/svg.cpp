// SVG documents of charts for web pages: the text grid as SVG text and box lines, the plot area painted by the same
// plan code as raster pictures but on a canvas whose recorder turns each call into an element. Colours are never
// written: the recorder's palette holds tags (series number in red, the grid flag in blue) that become classes.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>

#include "chart/image/image.h"
#include "chart/plan.h"
#include "fileio/html.h"

namespace qel::chart {

namespace {

// Both the grid's text and the plot's pixels are scaled by these two numbers, so they must stay
// the values handed to Draw and planFor as CellW and CellH. The baseline offset in gridText is a
// fixed number that goes with this height.
constexpr int cellW = 9, cellH = 21;

std::string pointList(const std::vector<PointF>& pts) {
  std::string out;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i) out += ' ';
    out += svgNum(pts[i].X) + "," + svgNum(pts[i].Y);
  }
  return out;
}

// Grid shares red 0 with the first series, so only its blue of 1 tells the two apart in paintOf.
// Alpha is 255 throughout, which means an opacity is written only where a plan has lowered it.
Palette tagPalette() {
  Palette p;
  for (int i = 0; i < 6; ++i) p.Series[std::size_t(i)] = Color{std::uint8_t(i), 0, 0, 255};
  p.Grid = Color{0, 0, 1, 255};
  return p;
}

struct paint {
  int series;
  bool grid;
  std::string opacity;
};

// Turns a tag back into what the elements need. An alpha of 150 gives 150 / 255 and so
// fill-opacity 0.59, while full alpha leaves the attribute out.
paint paintOf(Color c) {
  paint p{c.R % 6, c.B == 1, ""};
  if (c.A != 255) p.opacity = fmt::format(" fill-opacity=\"{:.2f}\"", c.A / 255.0);
  return p;
}

// Alpha is part of the key, so a faded and an opaque fill of one series gather in separate strips:
// red 2 with alpha 150 is 0x02000096.
std::uint32_t key(Color c) {
  return std::uint32_t(c.R) << 24 | std::uint32_t(c.G) << 16 | std::uint32_t(c.B) << 8 | c.A;
}

// Area fills arrive as one-pixel columns; adjacent columns of one colour become one polygon.
struct strip {
  double x0 = 0, x1 = 0;
  std::vector<PointF> top, below;
};

class vector final : public recorder {
 public:
  std::string b;

  void rect(Color c, double x0, double y0, double x1, double y1) override {
    if (x0 >= x1 || y0 >= y1) return;
    // Columns go to their strip without a flush, so areas of several colours can grow side by side
    // even when their columns arrive interleaved. The 0.001 leaves room for rounding in a width of
    // one pixel.
    if (x1 - x0 <= 1.001) return column(c, x0, y0, x1, y1);
    // Strips still open were drawn earlier than this shape, so they are written first; SVG paints
    // in document order and they would otherwise cover it. The other shapes flush for the same
    // reason.
    flush();
    paint p = paintOf(c);
    b += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"cf-{}\"{}/>", svgNum(x0), svgNum(y0),
                     svgNum(x1 - x0), svgNum(y1 - y0), p.series, p.opacity);
  }

  void line(Color c, double x0, double y0, double x1, double y1) override {
    flush();
    paint p = paintOf(c);
    b += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" class=\"{}\"/>", svgNum(x0), svgNum(y0),
                     svgNum(x1), svgNum(y1), p.grid ? std::string("cs-gl") : fmt::format("cs-{}", p.series));
  }

  void polyline(const std::vector<PointF>& pts, Color c, double width) override {
    flush();
    paint p = paintOf(c);
    // One point has no segment to stroke, so it becomes a dot as wide as the line would be.
    if (pts.size() == 1) {
      b += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"{}\" class=\"cf-{}\"/>", svgNum(pts[0].X), svgNum(pts[0].Y),
                       svgNum(width / 2), p.series);
      return;
    }
    b += fmt::format(
        "<polyline points=\"{}\" fill=\"none\" stroke-width=\"{}\" stroke-linecap=\"round\" "
        "stroke-linejoin=\"round\" class=\"cs-{}\"/>",
        pointList(pts), svgNum(width), p.series);
  }

  void disc(Color c, double cx, double cy, double r) override {
    flush();
    b += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"{}\" class=\"cf-{}\"/>", svgNum(cx), svgNum(cy), svgNum(r),
                     paintOf(c).series);
  }

  void pie(double W, double H, const std::vector<wedge>& slices) override {
    flush();
    const double cx = W / 2, cy = H / 2, r = std::min(cx, cy) - 1;
    // An arc whose two ends coincide is not drawn in SVG, so a full turn needs a circle.
    if (slices.size() == 1) {
      b += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"{}\" class=\"cf-0\"/>", svgNum(cx), svgNum(cy), svgNum(r));
      return;
    }
    // A fraction of the turn as a point on the rim, clockwise from the top: 0 gives (cx, cy - r)
    // and 0.25 gives (cx + r, cy).
    auto at = [&](double f) {
      return svgNum(cx + r * std::sin(2 * std::numbers::pi * f)) + " " +
             svgNum(cy - r * std::cos(2 * std::numbers::pi * f));
    };
    for (const wedge& w : slices) {
      if (!(w.from < w.to)) continue;
      // The flag after the rotation picks the longer arc for more than half a turn: a slice from 0
      // to 0.6 gets 1, one from 0.6 to 1 gets 0. The 1 after it sweeps clockwise.
      b += fmt::format("<path d=\"M{} {} L{} A{} {} 0 {} 1 {} Z\" class=\"cf-{} cs-gap\"/>", svgNum(cx), svgNum(cy),
                       at(w.from), svgNum(r), svgNum(r), w.to - w.from > 0.5 ? 1 : 0, at(w.to), w.color % 6);
    }
  }

  void flush() {
    // Strips are written in the order they were opened, which the map, sorted by key, doesn't
    // hold. A colour whose strip was closed by a gap stands in the list twice; the second time its
    // strip is already gone and is skipped.
    for (std::uint32_t k : order) {
      auto it = strips.find(k);
      if (it != strips.end()) emitStrip(k, it);
    }
    order.clear();
  }

 private:
  std::map<std::uint32_t, std::pair<Color, strip>> strips;
  std::vector<std::uint32_t> order;

  void column(Color c, double x0, double y0, double x1, double y1) {
    const std::uint32_t k = key(c);
    auto it = strips.find(k);
    // A column continues its strip only if it starts where the last one ended. After a gap the old
    // polygon is written at once and a new strip begins.
    if (it != strips.end() && std::abs(it->second.second.x1 - x0) > 0.001) {
      emitStrip(k, it);
      // emitStrip has erased the entry, so the old iterator must not be used again.
      it = strips.end();
    }
    if (it == strips.end()) {
      it = strips.emplace(k, std::pair{c, strip{x0, x0, {}, {}}}).first;
      order.push_back(k);
    }
    strip& s = it->second.second;
    s.x1 = x1;
    // Both corners are kept, so a change of height makes a step: columns at 10 and 12 give (0,10)
    // (1,10) (1,12) (2,12).
    s.top.push_back({x0, y0});
    s.top.push_back({x1, y0});
    s.below.push_back({x0, y1});
    s.below.push_back({x1, y1});
  }

  void emitStrip(std::uint32_t, std::map<std::uint32_t, std::pair<Color, strip>>::iterator it) {
    // Copied, since the erase below destroys the entry it comes from.
    const Color c = it->second.first;
    std::vector<PointF> pts = simplify(it->second.second.top);
    std::vector<PointF> bottom = simplify(it->second.second.below);
    strips.erase(it);
    // The lower edge is added backwards, so the outline runs right along the top and returns left
    // along the bottom without crossing itself.
    pts.insert(pts.end(), bottom.rbegin(), bottom.rend());
    paint p = paintOf(c);
    b += fmt::format("<polygon points=\"{}\" class=\"cf-{}\"{}/>", pointList(pts), p.series, p.opacity);
  }
};

// The eleven box characters of a chart's frame with their arms: up, down, left, right.
struct boxChar {
  std::string_view text;
  std::array<bool, 4> arms;
};
constexpr boxChar boxChars[] = {
    {"│", {true, true, false, false}},  {"─", {false, false, true, true}}, {"└", {true, false, false, true}},
    {"┘", {true, false, true, false}},  {"┌", {false, true, false, true}}, {"┐", {false, true, true, false}},
    {"├", {true, true, false, true}},   {"┤", {true, true, true, false}},  {"┬", {false, true, true, true}},
    {"┴", {true, false, true, true}},   {"┼", {true, true, true, true}},
};

const boxChar* boxOf(std::string_view text) {
  for (const boxChar& b : boxChars)
    if (b.text == text) return &b;
  return nullptr;
}

std::string textClass(Role r) {
  // The named roles are tested before the range, and everything from RoleSeries up counts as a
  // series, wrapping after six: RoleSeries + 7 is ct-s1.
  if (r == RoleAxis || r == RoleGrid) return "ct-ax";
  if (r == RoleLabel) return "ct-lb";
  if (r >= RoleSeries) return fmt::format("ct-s{}", (r - RoleSeries) % 6);
  return "ct-mu";
}

// The lines meet at the cell's middle, where the plans put the value of a tick drawn in it: a tick's arm lies on
// its grid line. A cell of 9 pixels has its middle at 4.5, and a 1-pixel line centred there covers one column.
void boxLines(std::string& out, int c, int r, const std::string& cls, const boxChar& box) {
  const double cx = c * cellW + cellW / 2.0, cy = r * cellH + cellH / 2.0;
  // The ends must keep the order of boxChar's arms, as one index reads both.
  const std::array<std::array<double, 2>, 4> ends = {{{cx, double(r * cellH)},
                                                      {cx, double((r + 1) * cellH)},
                                                      {double(c * cellW), cy},
                                                      {double((c + 1) * cellW), cy}}};
  for (std::size_t k = 0; k < 4; ++k)
    if (box.arms[k])
      out += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" class=\"{} cs-box\"/>", svgNum(cx), svgNum(cy),
                         svgNum(ends[k][0]), svgNum(ends[k][1]), cls);
}

std::string gridText(const Grid& g) {
  std::string out;
  auto halfLeft = [&](int x, int y) {
    return std::find(g.HalfLeft.begin(), g.HalfLeft.end(), Point{x, y}) != g.HalfLeft.end();
  };
  for (int y = 0; y < g.H; ++y)
    for (int x = 0; x < g.W;) {
      const Cell& c = *g.At(x, y);
      if (c.Text.empty() || c.Text == " " || c.Fg == RolePlain) {
        ++x;
        continue;
      }
      if (const boxChar* box = boxOf(c.Text)) {
        boxLines(out, x, y, textClass(c.Fg), *box);
        ++x;
        continue;
      }
      std::string text;
      int end = x;
      // The first cell passes every test, so the run takes at least one cell and the outer loop
      // moves on. Blanks join whatever their role, which keeps "North East" in one element; a box
      // character, another role or a cell shifted half a cell left ends the run.
      for (; end < g.W; ++end) {
        const Cell& n = *g.At(end, y);
        if (boxOf(n.Text) || (end > x && halfLeft(end, y))) break;
        const bool blank = n.Text.empty() || n.Text == " ";
        if (!blank && n.Fg != c.Fg) break;
        text += n.Text;
      }
      text.erase(text.find_last_not_of(' ') + 1);
      out += fmt::format("<text x=\"{}\" y=\"{:.1f}\" class=\"{}\" xml:space=\"preserve\">{}</text>",
                         svgNum(x * cellW - (halfLeft(x, y) ? cellW / 2.0 : 0)), y * cellH + 15.12, textClass(c.Fg),
                         fileio::htmlEscape(text));
      x = end;
    }
  return out;
}

}  // namespace

std::string svgNum(double v) {
  std::string s = fmt::format("{:.1f}", v);
  // The ".0" goes before the sign is checked: -0.04 becomes "-0.0", then "-0", then "0".
  if (s.size() >= 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  if (s == "-0") s = "0";
  return s;
}

std::vector<PointF> simplify(const std::vector<PointF>& pts) {
  if (pts.size() < 3) return pts;
  std::vector<PointF> out{pts.front()};
  for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
    const PointF a = out.back(), b = pts[i], c = pts[i + 1];
    // The cross product is twice the area of the triangle from the last point kept, not from the
    // last one read. (0,0) (1,0.1) (2,0) gives 0.2 and loses its middle point; with (1,1) it gives
    // 2 and keeps it.
    if (std::abs((b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X)) > 0.25) out.push_back(b);
  }
  out.push_back(pts.back());
  return out;
}

std::string SVG(sheet::ChartType t, int w, int h, std::string_view title, const ChartData& data,
                const Options& options) {
  w = std::max(w, 0), h = std::max(h, 0);
  Options o = options;
  o.Image = true;
  o.WrapLabels = true;
  o.CellW = cellW;
  o.CellH = cellH;
  // Declared here so that it outlives the reference taken from drawable, which may point into it.
  ChartData scratch;
  const ChartData& use = drawable(data, scratch);
  const Grid g = Draw(t, use, w, h, o);
  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" role=\"img\">",
      w * cellW, h * cellH);
  if (!title.empty()) out += "<title>" + fileio::htmlEscape(title) + "</title>";
  if (!g.Plot.Empty()) {
    // Takes the same data, size and options as Draw above, so that the plan's shapes fit the
    // grid's ticks and labels.
    auto [p, box] = planFor(t, use, w, h, o);
    canvas c;
    c.pic = Picture(g.Plot.Dx() * cellW, g.Plot.Dy() * cellH, false);
    c.cw = cellW;
    c.ch = cellH;
    c.pal = tagPalette();
    vector rec;
    c.vec = &rec;
    p->image(c);
    // An area drawn last is still held as open strips and would be missing from rec.b without
    // this.
    rec.flush();
    // The recorder counts pixels from the plot's own corner, so the group moves them into place: a
    // plot starting at cell (3, 1) is shifted by (27, 21).
    out += fmt::format("<g transform=\"translate({} {})\">{}</g>", g.Plot.Min.X * cellW, g.Plot.Min.Y * cellH, rec.b);
  }
  out += gridText(g);
  out += "</svg>";
  return out;
}

}  // namespace qel::chart
