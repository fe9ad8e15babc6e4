// Charts on a sheet: the names of the kinds and options, and the chart list's changes as undo steps.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/unicode.h"
#include "locale/locale.h"
#include "sheet/chart/chart.h"
#include "sheet/display.h"
#include "sheet/history.h"
#include "sheet/workbook.h"

namespace qel::sheet {

using formula::Addr;
using formula::Rect;

namespace {

// Both type tables take their length from kChartTypes, so a type added without its entry leaves an
// empty string at the end instead of a build error, and typesNamed looks for that.
constexpr std::array<std::string_view, std::size(kChartTypes)> typeNames = {"column", "bar",  "line",
                                                                            "pie",    "area", "scatter"};
constexpr std::array<std::string_view, std::size(kChartTypes)> typeTitles = {"Column", "Bar",  "Line",
                                                                             "Pie",    "Area", "Scatter"};
// A name is found by the type's value, and a type added without a name would read as "".
constexpr bool typesNamed() {
  // The value must equal the index as well: nameOf indexes by value, so a reordered type would
  // otherwise read another type's name.
  for (std::size_t i = 0; i < std::size(kChartTypes); ++i)
    if (std::size_t(kChartTypes[i]) != i || typeNames[i].empty() || typeTitles[i].empty()) return false;
  return true;
}
static_assert(typesNamed());
// The entries stand in the order of the enum's values, because nameOf and parseName convert
// between index and value. The static_assert covers the type tables alone, so keep this order by
// hand when ChartStack or ChartLegend changes.
constexpr std::array<std::string_view, 3> stackNames = {"", "stacked", "percent"};
constexpr std::array<std::string_view, 3> stackTitles = {"Not stacked", "Stacked", "100% stacked"};
constexpr std::array<std::string_view, 3> legendNames = {"bottom", "right", "none"};

template <std::size_t N>
std::string_view nameOf(const std::array<std::string_view, N>& names, std::uint8_t v) {
  // A value past the table reads as the first entry instead of running off the end.
  return v < N ? names[v] : names[0];
}

// Matches without regard to case by lowering the text alone, so the table entries must themselves
// be lower case. On no match the first value comes back with false; decodeChart relies on that
// when it takes only the first half of the pair for stack and legend.
template <typename E, std::size_t N>
std::pair<E, bool> parseName(const std::array<std::string_view, N>& names, std::string_view text) {
  std::string low = unicode::ToLower(text);
  for (std::size_t i = 0; i < N; ++i)
    if (low == names[i]) return {E(i), true};
  return {E(0), false};
}

std::int64_t clampTo(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::min(std::max(v, lo), hi); }

// Keeps the sheet's list as it was before the open step's first chart change, once per step.
void keepList(Sheet& s) {
  // Must run before the list is touched. try_emplace leaves an existing entry alone, so a second
  // chart change in the same step keeps the older list and undo goes back to the start of the
  // step. With no step open nothing is kept.
  Step* st = s.Book()->hist().open.get();
  if (st && st->charts.try_emplace(&s, s.charts()).second) st->pin(s);
}

bool isText(const value::Value& v) { return v.Kind == value::KindText; }

}  // namespace

// --- Names -----------------------------------------------------------------------------------------------------

std::string_view String(ChartType t) { return nameOf(typeNames, std::uint8_t(t)); }
std::string_view Title(ChartType t) { return nameOf(typeTitles, std::uint8_t(t)); }
bool Stackable(ChartType t) { return t == ChartType::Column || t == ChartType::Bar || t == ChartType::Area; }
std::string_view String(ChartStack s) { return nameOf(stackNames, std::uint8_t(s)); }
std::string_view Title(ChartStack s) { return nameOf(stackTitles, std::uint8_t(s)); }
std::string_view String(ChartLegend l) { return nameOf(legendNames, std::uint8_t(l)); }

std::pair<ChartType, bool> ParseChartType(std::string_view text) { return parseName<ChartType>(typeNames, text); }
std::pair<ChartStack, bool> ParseChartStack(std::string_view text) { return parseName<ChartStack>(stackNames, text); }
std::pair<ChartLegend, bool> ParseChartLegend(std::string_view text) {
  return parseName<ChartLegend>(legendNames, text);
}

// --- Reading the sheet -----------------------------------------------------------------------------------------

std::string displayText(const Sheet& s, Addr cell) {
  value::Value v = s.Value(cell);
  // Text is returned as stored, spaces included; only formatted values are trimmed below.
  if (v.Kind == value::KindEmpty || v.Kind == value::KindText) return v.Str;
  std::string text = DisplayIn(v, s.DisplayFormat(cell), 64, locale::Canonical()).Text;
  std::size_t b = text.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return {};
  std::size_t e = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(b, e - b + 1);
}

// Cuts a range down to the used cells, so that a whole-column range such as B:C over nine used
// rows is read as B1:C9. The start never moves, and the far corner never falls before it: a range
// wholly beyond the used cells shrinks to its first cell.
std::pair<Addr, Addr> clipToUsed(const Sheet& s, Addr from, Addr to) {
  std::optional<Rect> used = s.UsedRange();
  if (!used) return {from, from};
  Addr far{std::max(from.Col, std::min(used->To.Col, to.Col)), std::max(from.Row, std::min(used->To.Row, to.Row))};
  return {from, far};
}

// Reads the chart's range as categories by series. For A1:C9 by column with header and labels, the
// extents are 9 and 3, both starts are 1, and the result is 8 categories and 2 series, fewer if
// MaxCategories or MaxSeries is lower.
ChartData ChartDataOf(const Sheet& s, const Chart& c) {
  auto [from, to] = clipToUsed(s, c.Data.From, c.Data.To);
  const std::int64_t cols = to.Col - from.Col + 1, rows = to.Row - from.Row + 1;
  const std::int64_t catExtent = c.ByRow ? cols : rows, serExtent = c.ByRow ? rows : cols;
  // i counts along the categories and j along the series, so the loops below are the same for both
  // directions. By row, the header is the first column and the labels are the first row.
  auto at = [&](std::int64_t i, std::int64_t j) {
    return c.ByRow ? Addr{from.Col + i, from.Row + j} : Addr{from.Col + j, from.Row + i};
  };
  // A range one cell deep keeps that cell as data, since taking it as header or labels would leave
  // nothing to draw.
  const bool header = c.Header && catExtent > 1, labels = c.Labels && serExtent > 1;
  const std::int64_t cat0 = header ? 1 : 0, ser0 = labels ? 1 : 0;
  const std::int64_t catEnd = std::min<std::int64_t>(cat0 + MaxCategories, catExtent);
  const std::int64_t serEnd = std::min<std::int64_t>(ser0 + MaxSeries, serExtent);

  ChartData d;
  d.Categories.reserve(std::size_t(std::max<std::int64_t>(catEnd - cat0, 0)));
  // Without labels the categories are numbered from 1, whether or not a header was skipped.
  for (std::int64_t i = cat0; i < catEnd; ++i)
    d.Categories.push_back(labels ? displayText(s, at(i, 0)) : std::to_string(i - cat0 + 1));
  d.Series.reserve(std::size_t(std::max<std::int64_t>(serEnd - ser0, 0)));
  for (std::int64_t j = ser0; j < serEnd; ++j) {
    ChartSeries sr;
    sr.Name = "Series " + std::to_string(j - ser0 + 1);
    if (header) {
      // A blank header cell leaves the numbered name in place.
      if (std::string name = displayText(s, at(0, j)); !name.empty()) sr.Name = std::move(name);
    }
    sr.Values.reserve(d.Categories.size());
    for (std::int64_t i = cat0; i < catEnd; ++i) {
      Addr a = at(i, j);
      value::Value v = s.Value(a);
      // Text, booleans, errors and empty cells become NaN instead of being skipped, so that
      // Values[k] still belongs to Categories[k].
      if (v.Kind != value::KindNumber) {
        sr.Values.push_back(std::numeric_limits<double>::quiet_NaN());
        continue;
      }
      sr.Values.push_back(v.Num);
      // The first number with a format of its own decides for the whole chart, going series by
      // series.
      if (d.Format.IsZero()) d.Format = s.DisplayFormat(a);
    }
    d.Series.push_back(std::move(sr));
  }
  return d;
}

// Guesses the options for a selected range. The clipped range is what the chart stores, so rows
// filled in later below the used cells are not part of it. Labels are settled first, because the
// header test skips the label column.
Chart GuessChart(const Sheet& s, Addr from, Addr to) {
  auto [a, b] = clipToUsed(s, from, to);
  Chart c;
  c.Data = Rect{a, b};
  if (b.Col > a.Col) {
    if (b.Row > a.Row)
      s.cells().filled().colScan(a.Col, a.Row + 1, b.Row, [&](std::int64_t row) {
        // One text below the top row is enough to make the first column labels, and the scan stops
        // there. The top row is left out because a text there may be a heading over numbers.
        if (isText(s.Value(Addr{a.Col, row}))) c.Labels = true;
        return !c.Labels;
      });
  } else if (a.Row == b.Row) {
    c.Labels = isText(s.Value(a));
  }
  if (b.Row > a.Row) {
    int texts = 0, numbers = 0;
    // The top row is a header when it has some text and no number or boolean; empty cells count
    // for neither. The label column's corner is skipped, so a text there alone does not make a
    // header.
    for (std::int64_t col = c.Labels ? a.Col + 1 : a.Col; col <= b.Col; ++col) {
      value::Value v = s.Value(Addr{col, a.Row});
      if (v.Kind == value::KindText) ++texts;
      if (v.Kind == value::KindNumber || v.Kind == value::KindBool) ++numbers;
    }
    c.Header = texts > 0 && numbers == 0;
  }
  if (c.Header) {
    // ChartDataOf reads Header and Labels from c, so both must be set by now. Columns headed Sales
    // and Cost give the title "Sales and Cost"; three or more series give none.
    ChartData d = ChartDataOf(s, c);
    if (d.Series.size() <= 2) {
      for (std::size_t i = 0; i < d.Series.size(); ++i) c.Title += (i ? " and " : "") + d.Series[i].Name;
    }
  }
  return c;
}

// --- The chart list --------------------------------------------------------------------------------------------

Chart Clamp(Chart c) {
  // Limits size and anchor but leaves the data range alone: a width of 5 becomes 20 and a height
  // of 500 becomes 120. Clamping twice gives the same chart, which lets SetChart compare a clamped
  // chart with a stored one.
  c.W = clampTo(c.W, 20, 240);
  c.H = clampTo(c.H, 8, 120);
  c.At.Col = clampTo(c.At.Col, 0, formula::MaxCols - 1);
  c.At.Row = clampTo(c.At.Row, 0, formula::MaxRows - 1);
  return c;
}

// Returns a copy, so editing it does not change the sheet.
std::vector<Chart> Charts(const Sheet& s) { return s.charts(); }

std::int64_t AddChart(Sheet& s, const Chart& c) {
  std::int64_t index = 0;
  s.Book()->change(&s, "insert chart", c.Data, [&] {
    keepList(s);
    s.charts().push_back(Clamp(c));
    index = std::int64_t(s.charts().size()) - 1;
  });
  return index;
}

void SetChart(Sheet& s, std::int64_t i, std::string label, const Chart& c) {
  if (i < 0 || i >= std::int64_t(s.charts().size())) return;
  Chart next = Clamp(c);
  // Compared after clamping: asking for width 300 on a chart already 240 wide is no change and
  // leaves no undo step.
  if (next == s.charts()[std::size_t(i)]) return;
  s.Book()->change(&s, std::move(label), next.Data, [&] {
    keepList(s);
    s.charts()[std::size_t(i)] = Clamp(c);
  });
}

void DeleteChart(Sheet& s, std::int64_t i) {
  if (i < 0 || i >= std::int64_t(s.charts().size())) return;
  // Copied out first, as the chart is gone from the list once the change has run.
  Rect focus = s.charts()[std::size_t(i)].Data;
  s.Book()->change(&s, "delete chart", focus, [&] {
    keepList(s);
    std::vector<Chart> list;
    // The size is at least 1 here, because the index check above refuses an empty list. Later
    // charts move down one index.
    list.reserve(s.charts().size() - 1);
    for (std::size_t k = 0; k < s.charts().size(); ++k)
      if (std::int64_t(k) != i) list.push_back(s.charts()[k]);
    s.charts() = std::move(list);
  });
}

// Moves the charts along with their cells. It opens no step itself, so undo depends on the caller
// having one open for keepList to write to.
void shiftCharts(Sheet& s, const formula::PointMap& point, const formula::RectMap& range) {
  if (s.charts().empty()) return;
  keepList(s);
  std::vector<Chart> list;
  list.reserve(s.charts().size());
  for (Chart c : s.charts()) {
    auto r = range(c.Data.From, c.Data.To);
    // A data range that maps to nothing takes its chart with it.
    if (!r) continue;
    c.Data = Rect{r->first, r->second};
    // An anchor that maps to nothing stays where it was, as the chart still has data to show.
    if (auto p = point(c.At)) c.At = *p;
    list.push_back(Clamp(std::move(c)));
  }
  s.charts() = std::move(list);
}

}  // namespace qel::sheet
