// Pivot tables without a screen: AddPivot on a new sheet from a source range and named fields.

#include "headless/pivot.h"

#include "base/quote.h"
#include "base/unicode.h"
#include "headless/edit_internal.h"
#include "headless/ref.h"
#include "headless/read.h"
#include "headless/ref_internal.h"
#include "sheet/links/links.h"
#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"

namespace qel::headless {

namespace {

// The range a pivot reads: a whole linked source's tab is the whole source, as the screen's pivot reads it, however
// long it grows.
formula::Rect pivotArea(const Target& t) {
  if (!t.Whole || !t.Sheet->IsSource()) return areaOf(t);
  auto info = sheet::SourceOf(*t.Sheet);
  return info ? sheet::WholeSource(*info) : areaOf(t);
}

// The texts of the range's first row, by column from its first; a source's tab keeps no cells, its rows are read
// as a read of the tab gives them.
Result<std::vector<std::string>> headerTexts(const Target& t, formula::Rect r) {
  if (!t.Sheet->IsSource()) return std::vector<std::string>{};
  auto row = ReadRange(Target{t.Sheet, formula::Rect{r.From, {r.To.Col, r.From.Row}}, false}, 0, false);
  QEL_TRY(row);
  return row->Text.empty() ? std::vector<std::string>{} : std::move(row->Text[0]);
}

}  // namespace

Result<std::string> AddPivot(sheet::Workbook& wb, const PivotSpec& spec) {
  auto t = Resolve(wb, spec.Source);
  if (!t) return std::unexpected(t.error());
  sheet::Sheet& s = *t->Sheet;
  const formula::Rect r = pivotArea(*t);
  auto heads = headerTexts(*t, r);
  QEL_TRY(heads);
  auto columnOf = [&](const std::string& name) -> Result<std::int64_t> {
    for (std::size_t i = 0; i < heads->size(); ++i)
      if (unicode::EqualFold((*heads)[i], name)) return r.From.Col + std::int64_t(i);
    return headless::columnOf(s, r, name, true);
  };
  sheet::Pivot p;
  for (auto [names, groups] : {std::pair{&spec.Rows, &p.Rows}, std::pair{&spec.Columns, &p.Columns}})
    for (const std::string& name : *names) {
      auto col = columnOf(name);
      if (!col) return std::unexpected(col.error());
      groups->push_back(sheet::PivotGroup{*col, false, 0});
    }
  if (spec.Values.empty()) return Fail("name a column to summarize");
  for (const PivotValueSpec& v : spec.Values) {
    auto col = columnOf(v.Column);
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
