// Piles of column, bar and area charts: the data every plan lays out, stacking, and partial cells in block glyphs.
#include <algorithm>
#include <cmath>

#include "chart/plans_internal.h"

namespace qel::chart {

// The index is the number of eighths filled, from 0 (blank) to 8 (full block); pileCell gets it by
// rounding.
const glyphTable columnGlyphs = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
const glyphTable barGlyphs = {" ", "▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"};

// When neither step applies, nothing is copied and the result points at data, which must then
// outlive it.
preparedData prepare(const sheet::ChartOptions& o, bool stackable, const ChartData& data) {
  preparedData p;
  p.src = &data;
  if (o.Log) {
    p.own = data;
    for (auto& s : p.own.Series)
      for (double& v : s.Values)
        if (v <= 0) v = std::nan("");
    p.owned = true;
  }
  if (stackable && o.Stack == sheet::ChartStack::Percent) {
    // *p is the log-filtered copy if there is one, so values turned into gaps add nothing to the
    // totals. shares builds a separate result before own is overwritten.
    p.own = shares(*p);
    p.owned = true;
  }
  return p;
}

ChartData shares(const ChartData& data) {
  const std::size_t n = data.Categories.size();
  std::vector<double> total(n, 0);
  for (const auto& s : data.Series)
    for (std::size_t c = 0; c < n && c < s.Values.size(); ++c)
      if (std::isfinite(s.Values[c])) total[c] += std::abs(s.Values[c]);
  ChartData out;
  out.Categories = data.Categories;
  out.Format = value::Format{value::FormatKind::Percent, 0, ""};
  out.Series.reserve(data.Series.size());
  for (const auto& s : data.Series) {
    ChartSeries r{s.Name, std::vector<double>(s.Values.size())};
    for (std::size_t c = 0; c < s.Values.size(); ++c) {
      double v = s.Values[c];
      // c < n is tested first because total has no entry past the categories. A total of 0 gives a
      // gap instead of a division by zero, and a NaN value stays NaN through the division.
      r.Values[c] = c < n && total[c] > 0 && !std::isinf(v) ? v / total[c] : std::nan("");
    }
    out.Series.push_back(std::move(r));
  }
  return out;
}

Range stackedRange(std::size_t n, const ChartData& d) {
  Range r{false, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    double up = 0, down = 0;
    for (const auto& s : d.Series) {
      double v = value(s, i);
      if (std::isnan(v)) continue;
      // A 0 counts as present too, so ok stays false only when the first n categories hold nothing
      // but gaps.
      r.ok = true;
      if (v > 0) {
        up += v;
      } else {
        down += v;
      }
    }
    r.hi = std::max(r.hi, up);
    r.lo = std::min(r.lo, down);
  }
  return r;
}

void pileUp(int count, const std::function<double(int)>& valueOf, std::vector<span>& out) {
  out.clear();
  double up = 0, down = 0;
  for (int j = 0; j < count; ++j) {
    double v = valueOf(j);
    // NaN fails both comparisons, so gaps, like zeros, leave no span.
    if (v > 0) {
      out.push_back({up, up + v, j});
      up += v;
    } else if (v < 0) {
      out.push_back({down + v, down, j});
      down += v;
    }
  }
}

void seriesPiles(const ChartData& d, bool stacked, double base, int i, std::vector<span>& out) {
  const auto& series = d.Series;
  if (stacked) {
    pileUp(
        int(series.size()), [&](int j) { return value(series[std::size_t(j)], std::size_t(i)); }, out);
    return;
  }
  out.clear();
  for (int j = 0; j < int(series.size()); ++j) {
    double v = value(series[std::size_t(j)], std::size_t(i));
    if (std::isnan(v)) continue;
    // A value equal to the base still gives a span, of zero length, whereas pileUp drops zeros.
    out.push_back({std::min(v, base), std::max(v, base), j});
  }
}

// The scale's bottom lies at the centre of the axis line's cell, half a cell before cell 0.
void inCells(const scale& sc, const std::vector<span>& spans, std::vector<span>& out) {
  // spans and out must be different vectors, since out is emptied before spans is read.
  out.clear();
  for (const span& s : spans) out.push_back({sc.at(s.lo) - 0.5, sc.at(s.hi) - 0.5, s.j});
}

std::pair<int, int> pileExtent(const std::vector<span>& cells) {
  if (cells.empty()) return {0, -1};
  double lo = cells[0].lo, hi = cells[0].hi;
  for (const span& s : cells) lo = std::min(lo, s.lo), hi = std::max(hi, s.hi);
  // Cell k covers k to k + 1: a pile from -0.5 to 4.5 takes cells -1 to 4, and one ending at
  // exactly 4 stops at cell 3.
  return {int(std::floor(lo)), int(std::ceil(hi)) - 1};
}

pileGlyph pileCell(const std::vector<span>& cells, int k, const glyphTable& glyphs, std::string_view half) {
  // The probes lie half an eighth inside the edges, so a span reaching past the near one rounds to
  // at least one eighth.
  const double nearProbe = k + 1.0 / 16, farProbe = k + 15.0 / 16;
  const span *b = nullptr, *t = nullptr;
  for (const span& s : cells) {
    if (s.lo <= nearProbe && nearProbe < s.hi) b = &s;
    if (s.lo < farProbe && farProbe <= s.hi) t = &s;
  }
  if (b && b == t) return {"█", SeriesRole(b->j), RolePlain, true};
  if (b) {
    // With k = 1 and hi = 1.8, 6.4 eighths round to 6, and the rest of the cell shows t's colour.
    int e = nearest((b->hi - k) * 8);
    if (e >= 1) return {glyphs[std::size_t(std::min(e, 8))], SeriesRole(b->j), t ? SeriesRole(t->j) : RolePlain, true};
  }
  if (t) {
    // A span starting at -0.5 covers 0.5 of cell -1 and gets the half block; below 0.25 the cell
    // is left unpainted.
    double cover = k + 1 - t->lo;
    if (cover >= 0.75) return {"█", SeriesRole(t->j), RolePlain, true};
    if (cover >= 0.25) return {half, SeriesRole(t->j), RolePlain, true};
  }
  return {};
}

void drawPiles(const scale& sc, int count, bool stacked, const pileSource& piles, std::string_view half,
               const glyphTable& glyphs, const pilePainter& paint) {
  std::vector<span> spans, cells, one(1);
  for (int i = 0; i < count; ++i) {
    piles(i, spans);
    if (stacked) {
      inCells(sc, spans, cells);
      auto [first, last] = pileExtent(cells);
      // An empty pile has the extent (0, -1), which skips the loop, so cells.front() is never read
      // without a span. Its series is passed for the whole pile; the glyph carries the actual
      // colours.
      for (int k = first; k <= last; ++k) {
        pileGlyph g = pileCell(cells, k, glyphs, half);
        if (g.ok) paint(i, cells.front().j, k, g);
      }
      continue;
    }
    for (const span& s : spans) {
      // Each span is converted and drawn alone, so unstacked series never share a glyph.
      one[0] = s;
      inCells(sc, one, cells);
      auto [first, last] = pileExtent(cells);
      for (int k = first; k <= last; ++k) {
        pileGlyph g = pileCell(cells, k, glyphs, half);
        if (g.ok) paint(i, s.j, k, g);
      }
    }
  }
}

}  // namespace qel::chart
