// Pivot tables without a screen: AddPivot on a new sheet from a source range and named fields.

#include "headless/pivot.h"

#include "base/quote.h"
#include "base/unicode.h"
#include "headless/edit_internal.h"
#include "headless/ref.h"
#include "headless/ref_internal.h"
#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"

namespace qel::headless {

Result<std::string> AddPivot(sheet::Workbook& wb, const PivotSpec& spec) {
  auto t = Resolve(wb, spec.Source);
  if (!t) return std::unexpected(t.error());
  sheet::Sheet& s = *t->Sheet;
  const formula::Rect r = areaOf(*t);
  sheet::Pivot p;
  for (auto [names, groups] : {std::pair{&spec.Rows, &p.Rows}, std::pair{&spec.Columns, &p.Columns}})
    for (const std::string& name : *names) {
      auto col = columnOf(s, r, name, true);
      if (!col) return std::unexpected(col.error());
      groups->push_back(sheet::PivotGroup{*col, false, 0});
    }
  if (spec.Values.empty()) return Fail("name a column to summarize");
  for (const PivotValueSpec& v : spec.Values) {
    auto col = columnOf(s, r, v.Column, true);
    if (!col) return std::unexpected(col.error());
    std::optional<sheet::Summarize> sum =
        v.Summarize.empty() ? sheet::Summarize::Sum : sheet::ParseSummarize(unicode::ToLower(v.Summarize));
    if (!sum) return Fail("summarize {}: sum, counta, count, countunique, average, max or min", Quote(v.Summarize));
    p.Values.push_back(sheet::PivotValue{*col, *sum, sheet::ShowAs::Plain, {}});
  }
  p.RowTotals = p.ColumnTotals = spec.Totals;
  auto made = sheet::CreatePivot(wb, s, r.From, r.To, spec.Name, std::move(p));
  if (!made) return std::unexpected(made.error());
  return (*made)->Name();
}

}  // namespace qel::headless
