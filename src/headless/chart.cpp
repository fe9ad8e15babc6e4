// Charts without a screen: AddChart with the guessed layout and the caller's overrides, FindChart by number or
// title.

#include "headless/chart.h"

#include <algorithm>

#include "base/numtext.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "headless/ref.h"
#include "headless/ref_internal.h"
#include "sheet/chart/chart.h"
#include "sheet/workbook.h"

namespace qel::headless {

namespace {

// Letter case is ignored, and both an empty text and "none" mean no stacking. The message quotes
// the text as the caller wrote it, not the lowered copy.
Result<sheet::ChartStack> parseStack(std::string_view text) {
  std::string low = unicode::ToLower(text);
  if (low.empty() || low == "none") return sheet::ChartStack::None;
  if (low == "stacked") return sheet::ChartStack::Stacked;
  if (low == "percent") return sheet::ChartStack::Percent;
  return Fail("stack {}: stacked or percent", Quote(text));
}

// FindChart compares against this same text, so an untitled chart can be found by the title it
// shows.
std::string titleOf(const sheet::Chart& c) {
  return c.Title.empty() ? std::string(sheet::Title(c.Type)) + " chart" : c.Title;
}

// The all-space case must return first, since the length below can't be computed from npos. For "
// 2 " both searches give 1, so the length is 1 - 1 + 1 and "2" is left.
std::string_view trimmed(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\n\r\f\v") - b + 1);
}

}  // namespace

// All the checks work on a local chart, and the sheet gets it only at the end; that is why a
// failure leaves nothing behind.
Result<ChartMade> AddChart(sheet::Workbook& wb, const ChartSpec& spec) {
  auto t = Resolve(wb, spec.Data);
  if (!t) return std::unexpected(t.error());
  sheet::Sheet& s = *t->Sheet;
  // A chart sits on its data's sheet, and a linked source's tab holds its source alone.
  QEL_TRY(s.guardSourceTab());
  const formula::Rect r = areaOf(*t);
  sheet::Chart c = sheet::GuessChart(s, r.From, r.To);
  if (!spec.Type.empty()) {
    auto [type, ok] = sheet::ParseChartType(spec.Type);
    if (!ok) return Fail("no chart type {}: column, bar, line, pie, area or scatter", Quote(spec.Type));
    c.Type = type;
  }
  if (!spec.Title.empty()) c.Title = spec.Title;
  c.ByRow = spec.ByRow;
  auto stack = parseStack(spec.Stack);
  if (!stack) return std::unexpected(stack.error());
  c.Options.Stack = *stack;
  // Zero and negative sizes both take the default. No upper or lower bound is applied here.
  c.W = spec.Width > 0 ? spec.Width : 60;
  c.H = spec.Height > 0 ? spec.Height : 18;
  // Columns count from 0: data in A1:C9 ends at column 2, so the chart goes to column 4, E1,
  // leaving D free. The minimum keeps data near the right edge from placing it beyond the last
  // column.
  c.At = formula::Addr{std::min(r.To.Col + 2, formula::MaxCols - 1), r.From.Row};
  if (!spec.At.empty()) {
    auto cell = ResolveCell(wb, spec.At);
    if (!cell) return std::unexpected(cell.error());
    if (cell->first != &s) return Fail("a chart sits on its data's sheet, {}", s.Name());
    c.At = cell->second;
  }
  std::int64_t i = sheet::AddChart(s, c);
  return ChartMade{s.Name(), i + 1, chartTitle(s, i)};
}

std::string chartTitle(const sheet::Sheet& s, std::int64_t index) {
  const auto& list = s.charts();
  if (index < 0 || index >= std::int64_t(list.size())) return {};
  return titleOf(list[std::size_t(index)]);
}

Result<std::int64_t> FindChart(const sheet::Sheet& s, std::string_view text) {
  const auto& list = s.charts();
  const auto n = std::int64_t(list.size());
  // A text that parses as an integer is taken as a chart number alone; when out of range it fails
  // without trying the titles.
  if (auto num = numtext::ParseInt(trimmed(text))) {
    if (*num >= 1 && *num <= n) return *num - 1;
    return Fail("{} has {} {}: chart {} isn't one", s.Name(), n, n == 1 ? "chart" : "charts", *num);
  }
  // Titles needn't be unique: the first match in the sheet's order wins. Unlike a number, a title
  // is compared with its outer spaces kept.
  for (std::int64_t i = 0; i < n; ++i)
    if (unicode::EqualFold(titleOf(list[std::size_t(i)]), text)) return i;
  if (n == 0) return Fail("{} has no charts", s.Name());
  std::string titles;
  for (std::int64_t i = 0; i < n; ++i) titles += (i ? ", " : "") + titleOf(list[std::size_t(i)]);
  return Fail("{} has no chart titled {} (charts: {})", s.Name(), Quote(text), titles);
}

}  // namespace qel::headless
