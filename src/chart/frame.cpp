// A chart laid out as text: its data cleaned of terminal controls, the title, legend and notes, and the plot
// chosen for its kind, cut to the box it is drawn in.

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/unicode.h"
#include "base/utf8.h"
#include "chart/plan.h"
#include "chart/plans_internal.h"
#include "tui/sanitize.h"
#include "tui/width.h"

namespace qel::chart {

namespace {

bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

// Scans bytes without decoding, which is enough because UTF-8 writes the controls U+0080 to U+009F
// as 0xC2 and a byte below 0xA0.
bool hasControls(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return true;
  }
  return false;
}

// Names and labels come from cells that anyone may fill: none may carry a terminal command to the screen.
bool needsCleaning(const ChartData& d) {
  for (const auto& c : d.Categories)
    if (hasControls(c)) return true;
  for (const auto& s : d.Series)
    if (hasControls(s.Name)) return true;
  return false;
}

// Works on a full copy, so the caller's data keeps its names and only the drawn text changes.
ChartData cleaned(const ChartData& d) {
  ChartData out = d;
  for (auto& c : out.Categories) c = tui::StripControls(c);
  for (auto& s : out.Series) s.Name = tui::StripControls(s.Name);
  return out;
}

std::vector<std::string> allSeries(const ChartData& d) {
  std::vector<std::string> names;
  names.reserve(d.Series.size());
  for (const auto& s : d.Series) names.push_back(s.Name);
  return names;
}

// With two or more series the first gets no legend entry; a lone series is listed itself.
std::vector<std::string> scatterNames(const ChartData& d) {
  std::vector<std::string> names;
  if (d.Series.size() >= 2)
    for (std::size_t i = 1; i < d.Series.size(); ++i) names.push_back(d.Series[i].Name);
  else if (d.Series.size() == 1)
    names.push_back(d.Series[0].Name);
  return names;
}

}  // namespace

// --- Text ------------------------------------------------------------------------------------------------------

int width(std::string_view s) { return unicode::Width(s); }

std::string truncate(std::string_view s, int w) {
  if (w <= 0) return {};
  return tui::Truncate(s, w, "…");
}

// Fills each line greedily and collapses runs of spaces. "North East Asia" at width 10 gives
// "North East" and "Asia". The result is empty when a word is wider than w or the words need more
// than `most` lines, which columnPlan::labelLines takes as the sign to cut the name instead.
std::vector<std::string> wrapWords(std::string_view s, int w, int most) {
  std::vector<std::string> lines;
  std::string line;
  int lineW = 0;
  for (std::size_t i = 0; i <= s.size();) {
    const std::size_t end = std::min(s.find(' ', i), s.size());
    const std::string_view word = s.substr(i, end - i);
    i = end + 1;
    if (word.empty()) continue;
    const int ww = width(word);
    if (ww > w) return {};
    if (!line.empty() && lineW + 1 + ww <= w) {
      line += ' ';
      line += word;
      lineW += 1 + ww;
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    // The lines are used up while a word is still waiting, so the whole wrap fails rather than
    // losing the rest of the name.
    if (int(lines.size()) >= most) return {};
    line = std::string(word);
    lineW = ww;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// --- Grid ------------------------------------------------------------------------------------------------------

Grid::Grid(int w, int h) : W(std::max(w, 0)), H(std::max(h, 0)), Cells(std::size_t(W) * std::size_t(H)) {}

// Null outside the grid, so painters can run past an edge as long as they test the pointer.
Cell* Grid::At(int x, int y) {
  if (x < 0 || y < 0 || x >= W || y >= H) return nullptr;
  return &Cells[std::size_t(x) + std::size_t(y) * std::size_t(W)];
}

const Cell* Grid::At(int x, int y) const { return const_cast<Grid*>(this)->At(x, y); }

void Grid::text(int x, int y, std::string_view s, Role role) {
  for (std::size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::Decode(s, i);
    // Taking at least one byte keeps the loop moving when the decoder reports size 0.
    std::string_view cp = s.substr(i, std::max<std::size_t>(d.size, 1));
    i += std::max<std::size_t>(d.size, 1);
    if (isControl(d.rune)) continue;
    int w = unicode::ClusterWidth(cp);
    if (w == 0) continue;
    // A wide character that would cross the right edge is left out whole, and the text ends there.
    // Left of the grid, characters are skipped but still advance x.
    if (x + w > W) return;
    if (Cell* c = At(x, y)) {
      c->Text.assign(cp);
      c->Fg = role;
      c->Bg = RolePlain;
      // The further cells of a wide character hold empty text, so String writes the character once
      // and the columns after it stay aligned.
      for (int k = 1; k < w; ++k)
        if (Cell* more = At(x + k, y)) *more = Cell{"", role, RolePlain};
    }
    x += w;
  }
}

void Grid::message(std::string_view s) {
  std::string t = truncate(s, W - 2);
  text((W - width(t)) / 2, (H - 1) / 2, t, RoleMuted);
}

namespace {

// The bottom legend's items at the largest name cap at which they fill at most `rows` rows of w cells, each row
// as many items as fit after the ones before: the names shown, their widths ("■ " and the name), and the first
// item of each row.
struct legendRows {
  std::vector<std::string> shown;
  std::vector<int> widths;
  std::vector<std::size_t> starts;
};

// Tries caps from 24 down and keeps the first that fits. Three names 10 wide in one row of 30
// cells need 42 uncut; at cap 6 they take 3 * 8 + 2 * 3 = 30. If even cap 1 is too wide, that last
// packing is returned and Grid::legend ends it with an ellipsis.
legendRows packLegend(const std::vector<std::string>& names, int w, int rows) {
  std::vector<int> full(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) full[i] = width(names[i]);
  legendRows out;
  out.shown.resize(names.size());
  out.widths.resize(names.size());
  for (int cap = 24; cap >= 1; --cap) {
    out.starts.assign(1, 0);
    int x = 0;
    bool over = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      out.shown[i] = full[i] <= cap ? names[i] : truncate(names[i], cap);
      out.widths[i] = 2 + (full[i] <= cap ? full[i] : width(out.shown[i]));
      // A new row starts only while rows remain; the last row takes everything left, and its
      // excess width is what rejects the cap.
      if (i > 0 && x + 3 + out.widths[i] > w && int(out.starts.size()) < rows) {
        // x restarts with the row, so an overflow in the finished row, such as a single item wider
        // than w, has to be remembered here.
        over = over || x > w;
        out.starts.push_back(i);
        x = out.widths[i];
      } else {
        x += (i > 0 ? 3 : 0) + out.widths[i];
      }
    }
    if (!over && x <= w) break;
  }
  return out;
}

}  // namespace

int legendRowsFor(const std::vector<std::string>& names, int w, int h) {
  // A row of names cut short while the chart has rows to spare: a second row shows more of them.
  if (h < 12) return 1;
  int total = 3 * (int(names.size()) - 1);
  for (const auto& n : names) total += 2 + width(n);
  return total > w ? 2 : 1;
}

void Grid::legend(int row, const std::vector<std::string>& names, int rows) {
  const legendRows packed = packLegend(names, W, std::max(rows, 1));
  for (std::size_t r = 0; r < packed.starts.size(); ++r) {
    const std::size_t from = packed.starts[r], to = r + 1 < packed.starts.size() ? packed.starts[r + 1] : names.size();
    int total = 3 * (int(to - from) - 1);
    for (std::size_t i = from; i < to; ++i) total += packed.widths[i];
    // A packing that still overflows starts at the left edge instead of at a negative column.
    int x = std::max((W - total) / 2, 0);
    const int y = row + int(r);
    for (std::size_t i = from; i < to; ++i) {
      if (x + packed.widths[i] > W) {
        text(x, y, "…", RoleLabel);
        return;
      }
      if (Cell* c = At(x, y)) *c = Cell{"■", SeriesRole(std::int64_t(i)), RolePlain};
      text(x + 2, y, packed.shown[i], RoleLabel);
      x += packed.widths[i] + 3;
    }
  }
}

// Centres the names vertically, and when they outnumber the rows the last row counts the rest: 8
// names in 5 rows show 4 names and "… 4 more".
void Grid::legendColumn(int x, int w, const std::vector<std::string>& names) {
  const int n = int(names.size());
  int y = (H - std::min(H, n)) / 2;
  for (int j = 0; j < n && y < H; ++j, ++y) {
    if (y == H - 1 && j + 1 < n) {
      text(x, y, truncate("… " + std::to_string(n - j) + " more", w), RoleLabel);
      return;
    }
    if (Cell* c = At(x, y)) *c = Cell{"■", SeriesRole(j), RolePlain};
    text(x + 2, y, truncate(names[std::size_t(j)], w - 2), RoleLabel);
  }
}

std::string Grid::String() const {
  std::string out;
  for (int y = 0; y < H; ++y) {
    if (y) out += '\n';
    std::size_t start = out.size();
    for (int x = 0; x < W; ++x) out += Cells[std::size_t(x) + std::size_t(y) * std::size_t(W)].Text;
    std::size_t end = out.find_last_not_of(' ');
    // For a blank row the search runs back into earlier rows, so start bounds the trimming and the
    // line break before it survives.
    out.resize(end == std::string::npos || end < start ? start : end + 1);
  }
  return out;
}

Range finite(const std::vector<ChartSeries>& series) {
  // The infinities let the first finite value set both ends. Without one, ok stays false and lo
  // and hi are not usable, so callers test ok first.
  Range r{false, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const auto& s : series)
    for (double v : s.Values) {
      if (!std::isfinite(v)) continue;
      r.ok = true;
      r.lo = std::min(r.lo, v);
      r.hi = std::max(r.hi, v);
    }
  return r;
}

// --- Legend ----------------------------------------------------------------------------------------------------

placedLegend placeLegend(std::vector<std::string> names, sheet::ChartLegend legend, int w, int h) {
  // Each early return hands back this state: no names placed and the plot keeping the full w and
  // h.
  placedLegend p{{}, w, h};
  if (names.size() < 2) return p;
  if (legend == sheet::ChartLegend::Bottom) {
    if (h < 7) return p;
    p.box.where = 0;
    p.box.rows = legendRowsFor(names, w, h);
    p.box.row = h - p.box.rows;
    p.h = h - p.box.rows;
  } else if (legend == sheet::ChartLegend::Right) {
    int nameW = 1;
    for (const auto& n : names) nameW = std::max(nameW, width(n));
    nameW = std::min(nameW, 16);
    // The legend gives way when the plot would fall below 16 columns. With w 40 and names 10 wide,
    // the plot gets 27 columns, column 27 stays blank and the legend fills 28 to 39.
    if (w - nameW - 3 < 16) return p;
    p.box.where = 1;
    p.box.x = w - nameW - 2;
    p.box.width = nameW + 2;
    p.w = w - nameW - 3;
  } else {
    return p;
  }
  p.box.names = std::move(names);
  return p;
}

void legendBox::draw(Grid& g) const {
  if (where == 0) g.legend(row, names, rows);
  if (where == 1) g.legendColumn(x, width, names);
}

// --- Drawing ---------------------------------------------------------------------------------------------------

namespace {

struct chartType {
  // One signature for every kind; the small adapters below reorder the arguments, since the plan
  // factories do not agree on the order of data and options.
  std::unique_ptr<plan> (*layout)(const ChartData&, int, int, const Options&);
  std::vector<std::string> (*names)(const ChartData&);  // null: the plan draws its own legend
};

template <columnKind K>
std::unique_ptr<plan> columnLayout(const ChartData& d, int w, int h, const Options& o) {
  return newColumnPlan(w, h, K, d, o);
}
std::unique_ptr<plan> barLayout(const ChartData& d, int w, int h, const Options& o) { return newBarPlan(w, h, o, d); }
std::unique_ptr<plan> pieLayout(const ChartData& d, int w, int h, const Options& o) { return newPiePlan(w, h, d, o); }
std::unique_ptr<plan> scatterLayout(const ChartData& d, int w, int h, const Options& o) {
  return newScatterPlan(w, h, o, d);
}

// Indexed by the numeric value of the chart type, so the entries must keep the order of that enum.
const chartType chartTypes[] = {
    {columnLayout<kindColumn>, allSeries}, {barLayout, allSeries},
    {columnLayout<kindLine>, allSeries},   {pieLayout, nullptr},
    {columnLayout<kindArea>, allSeries},   {scatterLayout, scatterNames},
};

}  // namespace

std::pair<std::unique_ptr<plan>, legendBox> planFor(sheet::ChartType t, const ChartData& data, int w, int h,
                                                    const Options& options) {
  std::size_t i = std::size_t(t);
  // A type beyond the table is drawn as its first entry, a column chart.
  const chartType& ct = chartTypes[i < std::size(chartTypes) ? i : 0];
  legendBox box;
  if (ct.names) {
    // The legend is placed before the layout because the plan is built for the room that is left.
    // Without a names function the plan gets the whole box.
    placedLegend p = placeLegend(ct.names(data), options.Chart.Legend, w, h);
    box = std::move(p.box);
    w = p.w;
    h = p.h;
  }
  return {ct.layout(data, w, h, options), std::move(box)};
}

// Copies only when a name holds a control character. The result may refer to either argument, so
// both must live as long as it is used.
const ChartData& drawable(const ChartData& data, ChartData& scratch) {
  if (!needsCleaning(data)) return data;
  scratch = cleaned(data);
  return scratch;
}

Grid Draw(sheet::ChartType t, const ChartData& data, int w, int h, const Options& options) {
  Grid g(w, h);
  if (w < 8 || h < 3) return g;
  // Declared ahead of the plan and therefore destroyed after it, so the cleaned data is there for
  // the plan's whole life.
  ChartData clean;
  auto [p, box] = planFor(t, drawable(data, clean), w, h, options);
  // A plan with a note has no usable layout, so the message replaces plot and legend, and g.Plot
  // is left unset.
  if (!p->note().empty()) {
    g.message(p->note());
    return g;
  }
  g.Plot = p->plotArea();
  p->draw(g, options);
  box.draw(g);
  return g;
}

}  // namespace qel::chart
