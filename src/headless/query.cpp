// The agents' queries of an open workbook: Filter, Find and Evaluate.

#include "headless/query.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/quote.h"
#include "headless/edit_internal.h"
#include "headless/json_internal.h"
#include "headless/ref.h"
#include "headless/ref_internal.h"
#include "headless/seams_internal.h"
#include "headless/sourceorder_internal.h"
#include "sheet/edit/find.h"
#include "sheet/formulaops.h"
#include "sheet/wblocale.h"
#include "sheet/workbook.h"

namespace qel::headless {

using formula::Addr;
using formula::Rect;

namespace {
// The position in this table is the `CondOp` value, as `Filter` casts it, so the order must follow
// that enum: "contains" stands at 3 and becomes `CondOp(3)`. The empty first entry holds the place
// of no condition.
constexpr std::string_view kConds[] = {"",           "empty",        "not_empty", "contains", "not_contains",
                                       "starts_with", "ends_with",   "exactly",   "gt",       "ge",
                                       "lt",          "le",           "eq",        "ne"};
}

Status Filter(sheet::Workbook& wb, std::string_view ref, const std::vector<FilterColumn>& cols, bool remove) {
  auto t = Resolve(wb, ref);
  if (!t) return std::unexpected(t.error());
  sheet::Sheet& s = *t->Sheet;
  // A linked source's rows are the file's: filtering its tab chooses the rows it shows, as the screen does.
  if (s.IsSource()) return detail::FilterSource(wb, s, cols, remove, kConds);
  // `cols` is ignored here; the reference only serves to find the sheet.
  if (remove) {
    s.RemoveFilter();
    return Ok();
  }
  Rect r = areaOf(*t);
  // A filter already on the same range is kept, so columns not named in this call keep their
  // settings. Another range gets a new filter.
  if (s.FilterRange() != r) s.CreateFilter(r);
  for (const FilterColumn& fc : cols) {
    auto col = columnOf(s, r, fc.Column, true);
    if (!col) return std::unexpected(col.error());
    sheet::CondOp op = sheet::CondNone;
    std::string arg;
    // Without a condition the column is filtered by its `Hide` list alone.
    if (!fc.Condition.empty()) {
      // The search starts past the empty entry, and the distance is still taken from the table's
      // start, so that it equals the `CondOp` value.
      auto it = std::find(std::begin(kConds) + 1, std::end(kConds), fc.Condition);
      if (it == std::end(kConds))
        return Fail("no condition {}: empty, not_empty, contains, not_contains, starts_with, ends_with, exactly, gt, "
                    "ge, lt, le, eq or ne",
                    Quote(fc.Condition));
      op = sheet::CondOp(it - std::begin(kConds));
      // Text conditions compare with the value as it was typed; the others have it read by the
      // sheet's locale into its canonical form.
      arg = sheet::OnText(op) ? fc.Value : sheet::CanonicalArg(fc.Value, &s.Locale());
    }
    s.FilterColumn(*col, fc.Hide, op, std::move(arg));
  }
  return Ok();
}

// Searches the referenced range or, without a reference, every sheet. A linked source's tab is an
// error when it was asked for by name, but only a note when it is met among all sheets, so that
// the other sheets still give their matches.
Result<Found> Find(const sheet::Workbook& wb, std::string_view query, const FindOptions& o) {
  Found f;
  std::vector<sheet::Sheet*> sheets = wb.Sheets();
  std::optional<Rect> in;
  auto notSearched = [](const sheet::Sheet& s) {
    return fmt::format("{} is the tab of a linked source, whose rows are the file's and not searched here: filter it "
                       "with a condition (contains, say) to show the rows that match",
                       Quote(s.Name()));
  };
  if (!o.Ref.empty()) {
    auto t = Resolve(wb, o.Ref);
    if (!t) return std::unexpected(t.error());
    if (t->Sheet->IsSource()) return Fail("{}", notSearched(*t->Sheet));
    sheets = {t->Sheet};
    // A reference to a whole sheet leaves `in` unset, which puts no bounds on the search.
    if (!t->Whole) in = t->Range;
  }
  // Zero and negative limits both mean 100.
  std::int64_t limit = o.Limit > 0 ? o.Limit : 100;
  for (sheet::Sheet* s : sheets) {
    if (s->IsSource()) {
      f.Notes.push_back(notSearched(*s));
      continue;
    }
    auto hits = s->Find(query, sheet::FindOptions{o.MatchCase, o.WholeCell, o.Regex, o.InFormulas, in});
    if (!hits) return std::unexpected(hits.error());
    for (Addr a : *hits) {
      // Counted before the limit is applied: 250 hits under the default limit give a `Total` of
      // 250 and 100 matches.
      ++f.Total;
      if (std::int64_t(f.Matches.size()) < limit)
        f.Matches.push_back({formula::Qualified(s->Name(), Rect{a, a}), detail::localText(*s, a), detail::inputAt(*s, a)});
    }
  }
  return f;
}

namespace {

// The rectangles a formula reads on sheet s, its defined names' included; nothing when it doesn't parse (the entry
// then says why).
std::vector<Rect> readOn(const sheet::Workbook& wb, const sheet::Sheet& s, std::string_view text) {
  std::vector<Rect> out;
  auto tree = sheet::Parse(text);
  if (!tree) return out;
  // A reference without a sheet counts as being on `s`, since that is where the formula will
  // stand. Named sheets are compared by the sheet they resolve to, not by spelling.
  auto on = [&](const std::string& sheet) { return sheet.empty() || wb.Lookup(sheet) == &s; };
  formula::WalkRefs(
      *tree, [&](const std::string& sheet, Addr a) { if (on(sheet)) out.push_back(Rect{a, a}); },
      [&](const std::string& sheet, Addr from, Addr to) { if (on(sheet)) out.push_back(Rect{from, to}); });
  formula::WalkNames(*tree, [&](const std::string& name) {
    const sheet::Name* n = s.LookupName(name);
    // Names whose range is gone or lies on another sheet can't cover the cell being placed.
    if (n && !n->Gone() && n->Sheet == &s) out.push_back(n->Range);
  });
  return out;
}

// A cell for a formula given without one: below the sheet's used range in column A, else moved right past the
// whole columns and down past the other ranges the formula reads there, so that it doesn't read itself.
Addr placeFor(const sheet::Workbook& wb, const sheet::Sheet& s, std::string_view text) {
  auto used = detail::usedRange(s);
  // Rows are 0-based and one blank row is left: data ending in A10 (row 9) gives row 11, which is
  // A12. The cap keeps the start on the grid, and an empty sheet gives A1.
  Addr start{0, used ? std::min(used->To.Row + 2, formula::MaxRows - 1) : 0};
  std::vector<Rect> reads = readOn(wb, s, text);
  Addr a = start;
  // Moves go only right or down, so a rectangle once passed can't hold the cell again. That bounds
  // the moves by the number of rectangles, and the extra pass confirms the last move.
  for (std::size_t i = 0; i <= reads.size(); ++i) {
    auto hit = std::find_if(reads.begin(), reads.end(), [&](const Rect& r) { return r.Contains(a); });
    if (hit == reads.end()) return a;
    // Whole columns have no row below them, so the way out is sideways: `=SUM(A:A)` starting at
    // A12 moves to B12.
    if (hit->AllRows()) {
      a.Col = hit->To.Col + 1;
    } else {
      a.Row = hit->To.Row + 1;
    }
    // Past the edge of the grid there is no better place, so the start is used even though the
    // formula reads it; `Evaluate` then explains the circular reference.
    if (!a.Valid()) break;
  }
  return start;
}

}  // namespace

// Writes the formula into a cell, reads back what it shows and returns both the result and a
// status. The pair lets a failure after placing still tell which cell was used. The formula isn't
// taken out again here.
std::pair<Evaluated, Status> Evaluate(sheet::Workbook& wb, std::string_view formula, std::string_view cell) {
  Evaluated ev;
  // The leading "=" may be left out: "1+1" is entered as "=1+1".
  std::string text = formula.starts_with("=") ? std::string(formula) : "=" + std::string(formula);
  sheet::Sheet* s = nullptr;
  Addr a;
  if (!cell.empty()) {
    auto c = ResolveCell(wb, cell);
    if (!c) return {ev, std::unexpected(c.error())};
    std::tie(s, a) = *c;
  } else {
    s = gridSheet(wb);
    a = placeFor(wb, *s, text);
  }
  // Filled in before the write, so that a refused formula's result names its cell too.
  ev.Cell = formula::Qualified(s->Name(), Rect{a, a});
  std::string ref = ev.Cell;
  Status st = wb.Batch(sheet::Change{"evaluate", {}, s}, [&]() -> Status {
    auto w = setOne(wb, true, ref, text, headless::Value{}, "");
    if (!w) return std::unexpected(w.error());
    return Ok();
  });
  if (!st) return {ev, st};
  // Must stand between the write and the read, so that the values read below are those after
  // settling.
  detail::settleSources(wb);
  auto one = ReadRange(Target{s, Rect{a, a}, false}, 0, false);
  if (!one) return {ev, std::unexpected(one.error())};
  ev.Value = one->Values[0][0];
  ev.Text = one->Text[0][0];
  // An error value is still a successful evaluation: its explanation goes into `Error` and the
  // status stays Ok.
  if (s->Value(a).Kind == value::KindError) {
    ev.Error = s->ExplainError(a);
    // Placed by us, a formula that still reads itself there says where it stood.
    if (cell.empty() && ev.Error.starts_with("Circular reference"))
      ev.Error += fmt::format(" (evaluated in {}: give at to evaluate it elsewhere)", ev.Cell);
  }
  // A spill of a single cell is skipped, as `Value` and `Text` already hold all of it.
  if (auto sp = s->SpillArea(a); sp && sp->From != sp->To) {
    auto spill = ReadRange(Target{s, *sp, false}, 1000, false);
    if (!spill) return {ev, std::unexpected(spill.error())};
    ev.Spill = std::move(*spill);
  }
  return {ev, Ok()};
}

std::string JSON(const Found& f) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("matches").BeginArray();
  for (const Match& m : f.Matches)
    e.BeginObject().Key("cell").String(m.Cell).Key("text").String(m.Text).Key("input").String(m.Input).EndObject();
  e.EndArray().Key("total").Int(f.Total);
  // "notes" is left out when there are none, while "matches" is written even as an empty array.
  if (!f.Notes.empty()) {
    e.Key("notes").BeginArray();
    for (const std::string& n : f.Notes) e.String(n);
    e.EndArray();
  }
  e.EndObject();
  return out;
}

std::string JSON(const Evaluated& ev) {
  std::string out;
  qjson::Encoder e(out);
  // The value is already JSON and goes in raw; an empty one would leave the key without a value,
  // so null stands in for it.
  e.BeginObject().Key("cell").String(ev.Cell).Key("value").Raw(ev.Value.Empty() ? "null" : ev.Value.JSON);
  e.Key("text").String(ev.Text).Key("error").String(ev.Error);
  if (ev.Spill) e.Key("spill").Raw(JSON(*ev.Spill));
  e.EndObject();
  return out;
}

}  // namespace qel::headless
