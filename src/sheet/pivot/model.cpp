// Pivot definitions on a sheet: the names of summaries and orders, and create and edit as undo steps.

#include <algorithm>
#include <array>

#include "fmt/format.h"
#include "sheet/chart/chart.h"
#include "sheet/history.h"
#include "sheet/pivot/pivot.h"
#include "sheet/sourcereads.h"
#include "sheet/workbook.h"

namespace qel::sheet {

using formula::Addr;
using formula::Rect;

namespace {

struct summaryName {
  std::string_view key, title, desc;
  bool numeric;
};
// A row's position is the value of its Summarize, so the order here must follow the enum. Both the
// lookup by value and ParseSummarize rely on it.
constexpr std::array<summaryName, 8> summaries = {{
    {"sum", "SUM", "Add the numbers", true},
    {"counta", "COUNTA", "Count the cells that aren't blank", false},
    {"count", "COUNT", "Count the numbers", false},
    {"countunique", "COUNTUNIQUE", "Count the distinct values", false},
    {"average", "AVERAGE", "Average the numbers", true},
    {"max", "MAX", "The largest number", true},
    {"min", "MIN", "The smallest number", true},
    {"rows", "ROWS", "Count the rows, blank or not", false},
}};
// Both arrays are indexed by the ShowAs value; a new way of showing needs an entry at the same
// place in each.
constexpr std::array<std::string_view, 4> showKeys = {"", "percent_of_row", "percent_of_column", "percent_of_total"};
constexpr std::array<std::string_view, 4> showTitles = {"Default", "% of row", "% of column", "% of grand total"};

// The cast to an unsigned size turns a negative value into a huge one, so one comparison catches
// values outside the table at either end; they get the first row.
const summaryName& summary(Summarize s) {
  return std::size_t(s) < summaries.size() ? summaries[std::size_t(s)] : summaries[0];
}

// Keeps the sheet's definition as it was before the open step's first change of it, once per step.
void keepDef(Sheet& s) {
  // Without an open step nothing is kept. try_emplace leaves an existing entry alone, so a second
  // change within the step can't replace the definition saved first, and the sheet is pinned just
  // once, when its entry is new.
  Step* st = s.Book()->hist().open.get();
  if (st && st->pivots.try_emplace(&s, s.pivot().def).second) st->pin(s);
}

// keepDef reads the sheet's current definition, so it has to run before the assignment; the other
// way round undo would bring back the new definition.
void install(Sheet& s, Pivot p) {
  keepDef(s);
  s.pivot().def = std::move(p);
  s.pivot().stale = true;
}

}  // namespace

// --- Names -----------------------------------------------------------------------------------------------------

std::string_view String(Summarize s) { return summary(s).key; }
std::string_view Title(Summarize s) { return summary(s).title; }
std::string_view Desc(Summarize s) { return summary(s).desc; }
bool Numeric(Summarize s) { return summary(s).numeric; }
std::string_view String(ShowAs s) { return std::size_t(s) < showKeys.size() ? showKeys[std::size_t(s)] : ""; }
std::string_view Title(ShowAs s) {
  return std::size_t(s) < showTitles.size() ? showTitles[std::size_t(s)] : showTitles[0];
}
// The position of the matching key becomes the enum value. The comparison is exact, so "SUM" isn't
// found while "sum" is.
std::optional<Summarize> ParseSummarize(std::string_view key) {
  for (std::size_t i = 0; i < summaries.size(); ++i)
    if (summaries[i].key == key) return Summarize(i);
  return std::nullopt;
}
std::optional<ShowAs> ParseShowAs(std::string_view key) {
  for (std::size_t i = 0; i < showKeys.size(); ++i)
    if (showKeys[i] == key) return ShowAs(i);
  return std::nullopt;
}

// --- The definition and the sheet ------------------------------------------------------------------------------

bool samePivot(const std::optional<Pivot>& a, const std::optional<Pivot>& b) { return a == b; }

std::pair<Pivot, bool> PivotOf(const Sheet& s) {
  if (!s.pivot().def) return {Pivot{}, false};
  return {*s.pivot().def, true};
}

// The area belongs to the last refresh, so between a change of the definition and the next refresh
// it still describes the earlier output.
std::pair<Rect, bool> PivotRange(const Sheet& s) {
  if (!s.pivot().def) return {Rect{}, false};
  return {s.pivot().out, true};
}

std::string PivotError(const Sheet& s) { return s.pivot().err; }

// Tries 1, 2, 3 and so on until Lookup finds no sheet. With "Pivot Table 1" and "PIVOT TABLE 2"
// taken it gives "Pivot Table 3", since sheet names match without regard to case.
std::string NextPivotName(const Workbook& wb) {
  for (std::int64_t n = 1;; ++n) {
    std::string name = fmt::format("Pivot Table {}", n);
    if (!wb.Lookup(name)) return name;
  }
}

Result<Sheet*> CreatePivot(Workbook& wb, Sheet& source, Addr from, Addr to, std::string_view name, Pivot p) {
  std::string n = wb.freeName(name.empty() ? NextPivotName(wb) : std::string(name));
  // The name is checked before the step opens, so a refused name leaves the workbook and its undo
  // list as they were.
  QEL_TRY(wb.checkName(nullptr, n));
  p.Source = source.Name();
  p.Range = formula::NewRect(from, to);
  auto sh = std::make_shared<Sheet>(&wb, n);
  // The shared pointer is moved into the workbook inside the step, so the plain pointer is taken
  // first. The caller gets it without owning the sheet.
  Sheet* raw = sh.get();
  wb.change(raw, "create " + n, Rect{{0, 0}, {0, 0}}, [&] {
    wb.markStructural();
    // The sheet list is kept before the insert, so that undoing the step returns to a list without
    // the new sheet.
    wb.keepSheets();
    wb.insert(std::move(sh), wb.Index(&source) + 1);
    keepDef(*raw);
    raw->pivot() = PivotState{};
    raw->pivot().def = std::move(p);
    raw->pivot().stale = true;
    // Asks for column widths that fit the results. install doesn't set this flag, so a later
    // SetPivot makes no such request.
    raw->pivot().fit = true;
  });
  return raw;
}

// Follows the chain of sources from the proposed definition, not the installed one, and fails if
// it comes back to s. If P2 reads P1 and P1 is to read P2, step 0 finds P2, whose source leads to
// P1 at step 1, and the second message is returned. A source that doesn't exist passes here and
// shows up as a failure of the refresh.
Status checkPivot(const Sheet& s, const Pivot& p) {
  const Workbook* wb = s.Book();
  if (!wb) return Ok();
  std::string src = p.Source;
  // A chain without a loop can't visit more sheets than the workbook has. Three sheets allow four
  // lookups, so running out of steps means the chain circles among other pivots without meeting s.
  for (std::int64_t step = 0; step <= wb->Len(); ++step) {
    const Sheet* at = wb->Lookup(src);
    if (!at) return Ok();
    if (at == &s) {
      if (step == 0) return Fail("A pivot table can't summarize its own sheet");
      return Fail("A pivot table can't summarize a pivot table that reads it");
    }
    if (!at->pivot().def) return Ok();
    src = at->pivot().def->Source;
  }
  return Fail("A pivot table can't summarize a pivot table that reads it");
}

Status SetPivot(Sheet& s, std::string label, const Pivot& p) {
  // The check comes before the comparison, so an unchanged definition is still refused if it has
  // become part of a loop in the meantime.
  QEL_TRY(checkPivot(s, p));
  if (samePivot(s.pivot().def, p)) return Ok();
  if (label.empty()) label = "edit pivot table";
  s.Book()->change(&s, std::move(label), Rect{{0, 0}, {0, 0}}, [&] { install(s, p); });
  return Ok();
}

std::vector<Sheet*> pivotsOn(const Workbook& wb, const Sheet& source) {
  std::vector<Sheet*> out;
  std::string key = formula::SheetKey(source.Name());
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    Sheet* s = wb.Sheet(i);
    if (s->pivot().def && formula::SheetKey(s->pivot().def->Source) == key) out.push_back(s);
  }
  return out;
}

void renamePivots(Workbook& wb, std::string_view oldKey, std::string_view newName) {
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    Sheet* s = wb.Sheet(i);
    if (!s->pivot().def || formula::SheetKey(s->pivot().def->Source) != oldKey) continue;
    // The change is made on a copy because install must still find the old definition on the sheet
    // to keep it for undo.
    Pivot p = *s->pivot().def;
    p.Source = std::string(newName);
    install(*s, std::move(p));
  }
}

namespace {

// The fields whose column the map keeps, in order, each with the mapped column.
template <typename T>
std::vector<T> keepMapped(const std::vector<T>& list, const formula::PointMap& point) {
  // Only the column of a field is mapped; row 0 merely completes the address. A field for which
  // the map has no answer is dropped, and the rest keep their order.
  std::vector<T> out;
  for (T f : list)
    if (auto a = point(Addr{f.Col, 0})) {
      f.Col = a->Col;
      out.push_back(std::move(f));
    }
  return out;
}

}  // namespace

std::vector<PivotGroup> shiftGroups(const std::vector<PivotGroup>& groups, const formula::PointMap& point) {
  return keepMapped(groups, point);
}

void shiftPivots(Sheet& source, bool rows, const formula::Span& span) {
  if (!source.Book()) return;
  auto [point, range] = formula::AxisMaps(span, rows);
  for (Sheet* ps : pivotsOn(*source.Book(), source)) {
    Pivot p = *ps->pivot().def;
    // A lost range is not mapped again, so lines inserted later can't bring it back to life.
    if (!p.Lost) {
      if (auto r = range(p.Range.From, p.Range.To))
        p.Range = Rect{r->first, r->second};
      else
        p.Lost = true;
    }
    // Inserted or deleted rows leave column numbers alone, so the fields are mapped just for
    // column changes.
    if (!rows) {
      p.Rows = shiftGroups(p.Rows, point);
      p.Columns = shiftGroups(p.Columns, point);
      p.Values = keepMapped(p.Values, point);
      p.Filters = keepMapped(p.Filters, point);
    }
    // Lines beyond the range may change nothing; skipping install then avoids a needless refresh
    // and undo entry.
    if (!samePivot(ps->pivot().def, p)) install(*ps, std::move(p));
  }
}

// --- Field names and defaults ----------------------------------------------------------------------------------

std::string FieldName(const Workbook& wb, std::int64_t col, const Pivot& p) {
  Sheet* src = wb.Lookup(p.Source);
  if (src && !p.Lost) {
    std::string name;
    // A linked source keeps no cells: its header row is the source's column names.
    if (SourceReads* reads = src->IsSource() ? SourceReadsHooked() : nullptr) {
      // Only a text value names the field. Any other kind leaves the name empty and gives the
      // "Column C" form below.
      value::Value v = reads->Cell(*src, Addr{col, p.Range.From.Row});
      if (v.Kind == value::KindText) name = v.Str;
    } else {
      name = displayText(*src, Addr{col, p.Range.From.Row});
    }
    if (!name.empty()) return name;
  }
  return "Column " + formula::ColName(col);
}

std::string ValueTitle(const Workbook& wb, const PivotValue& v, const Pivot& p) {
  if (!v.Name.empty()) return v.Name;
  return std::string(Title(v.Summarize)) + " of " + FieldName(wb, v.Col, p);
}

Summarize DefaultSummarize(const Workbook& wb, std::int64_t col, const Pivot& p) {
  const Sheet* src = wb.Lookup(p.Source);
  if (!src || p.Lost) return Summarize::CountA;
  // A linked source keeps no cells; the shape it reported says which of its columns hold numbers.
  if (src->IsSource()) {
    SourceReads* reads = SourceReadsHooked();
    return reads && reads->Numeric(*src, col) ? Summarize::Sum : Summarize::CountA;
  }
  std::int64_t last = src->filterData(p.Range).To.Row;
  bool number = false;
  // The first row of the range is the header, so the scan starts one below it, and a range with no
  // data rows gives "counta".
  if (p.Range.From.Row < last)
    src->cells().colScan(col, p.Range.From.Row + 1, last, [&](std::int64_t row) {
      // number is overwritten at each cell visited, so the answer relies on the scan ending when
      // the callback returns false. With "a" and then 7 in the column, the 7 ends it and "sum" is
      // chosen.
      number = src->Value(Addr{col, row}).Kind == value::KindNumber;
      return !number;
    });
  return number ? Summarize::Sum : Summarize::CountA;
}

std::vector<FilterValue> PivotFilterValues(const Workbook& wb, std::int64_t col, const Pivot& p) {
  const Sheet* src = wb.Lookup(p.Source);
  if (!src || p.Lost || src->IsSource()) return {};
  Filter f;
  f.Range = p.Range;
  std::vector<std::string> hidden;
  for (const PivotFilter& pf : p.Filters) {
    // The column's own filter doesn't narrow the list, or values it hides could no longer be
    // offered. Its hidden values are passed along separately.
    if (pf.Col == col) {
      hidden = pf.Criteria.Hidden;
      continue;
    }
    if (!pf.Criteria.IsZero()) f.Cols[pf.Col] = pf.Criteria;
  }
  return src->valuesList(p.Range, col, &f, col, hidden, true);
}

std::vector<std::int64_t> fieldCols(const Pivot& p) {
  std::vector<std::int64_t> out;
  for (const auto& g : p.Rows) out.push_back(g.Col);
  for (const auto& g : p.Columns) out.push_back(g.Col);
  for (const auto& v : p.Values) out.push_back(v.Col);
  for (const auto& f : p.Filters) out.push_back(f.Col);
  return out;
}

}  // namespace qel::sheet
