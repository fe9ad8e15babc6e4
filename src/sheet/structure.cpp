// Inserting and deleting rows and columns, and the remap that re-addresses a sheet's cells and every reference
// to them through a pair of coordinate maps (moves within a sheet use it with maps of their own).

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

std::int64_t axisLimit(bool rows) { return rows ? formula::MaxRows : formula::MaxCols; }

}  // namespace

Status Sheet::InsertRows(std::int64_t at, std::int64_t n) { return insert(true, at, n); }

Status Sheet::InsertCols(std::int64_t at, std::int64_t n) { return insert(false, at, n); }

// A deletion is a span with a negative count, cut to the lines that exist: deleting 5 rows two
// above the end of the sheet gives -2. A start outside the sheet or a count below 1 does nothing
// and files no step.
void Sheet::DeleteRows(std::int64_t at, std::int64_t n) {
  if (at >= 0 && at < formula::MaxRows && n >= 1)
    restructure(true, {at, -std::min(n, formula::MaxRows - at), formula::MaxRows});
}

void Sheet::DeleteCols(std::int64_t at, std::int64_t n) {
  if (at >= 0 && at < formula::MaxCols && n >= 1)
    restructure(false, {at, -std::min(n, formula::MaxCols - at), formula::MaxCols});
}

// Refuses before anything is changed, so a failed insert leaves no step behind. A start outside
// the sheet or a count below 1 is Ok and does nothing. Only stored cells block an insert; a column
// width at the edge is simply dropped by shiftWidths.
Status Sheet::insert(bool rows, std::int64_t at, std::int64_t n) {
  std::int64_t limit = axisLimit(rows);
  if (at < 0 || at >= limit || n < 1) return Ok();
  n = std::min(n, limit);
  // Only the last n lines can be pushed off, so only they are looked at.
  std::int64_t first = std::max(at, limit - n);
  // Inserting 2 rows at row 4 of 1,048,576 looks from row 1,048,574 down. When at lies further
  // down than that, the cells between the two stay put, so the search starts at at.
  Addr edge = rows ? Addr{0, first} : Addr{first, 0};
  if (cells_.bounds(edge, {formula::MaxCols - 1, formula::MaxRows - 1}))
    return Fail("There's data at the edge of the sheet that would be pushed off");
  restructure(rows, {at, n, limit});
  return Ok();
}

// Runs every shift inside one change, so a single undo takes back cells, names, sizes and the rest
// together. The sign of span.N tells insert from delete; label and focus use its absolute value.
void Sheet::restructure(bool rows, const formula::Span& span) {
  std::int64_t n = std::abs(span.N);
  std::string label =
      fmt::format("{} {} {}{}", span.N > 0 ? "insert" : "delete", n, rows ? "row" : "column", n >= 2 ? "s" : "");
  Rect focus = rows ? Rect{{0, span.At}, {formula::MaxCols - 1, std::min(span.At + n - 1, formula::MaxRows - 1)}}
                    : Rect{{span.At, 0}, {std::min(span.At + n - 1, formula::MaxCols - 1), formula::MaxRows - 1}};
  auto [point, range] = formula::AxisMaps(span, rows);
  wb_->change(this, label, focus, [&] {
    // No step may be open, in which case there is nothing to mark.
    if (Step* st = wb_->hist().open.get()) {
      if (!st->shifts) st->shifts.emplace();
      (*st->shifts)[this] = true;
      st->pin(*this);
    }
    wb_->markStructural();
    shiftRegions(rows, span);
    remap(label, focus, point, range);
    // A name whose range is deleted whole gets no new rectangle; one that loses part of its range
    // gets the part that remains.
    remapNames([&](const Rect& r) -> std::optional<Rect> {
      auto m = range(r.From, r.To);
      if (!m) return std::nullopt;
      return Rect{m->first, m->second};
    });
    shiftCharts(point, range);
    if (rows) {
      shiftHeights(span);
    } else {
      shiftWidths(span);
    }
    shiftLines(rows, span);
    shiftView(rows, span);
    shiftPivots(rows, span);
    shiftRules(rows, span);
  });
}

// Works in two phases: collect the new content of each affected address, then place it. Writing
// while reading would overwrite cells not yet moved: with rows 5 and 6 deleted, A7 lands on A5
// while A9 goes to A7.
void Sheet::remap(std::string label, Rect focus, const formula::PointMap& point, const formula::RectMap& range) {
  // Everything is read before anything changes, so the maps see the sheet as it was.
  formula::Rewriter own = formula::Relocate(onThis(this), point, range);
  std::vector<Addr> changing;  // stored addresses whose cell moves, changes or goes
  std::unordered_map<Addr, sheet::Cell> next;
  sheet::Cell scratch;
  cells_.keys([&](Addr a) {
    std::optional<Addr> to = point(a);
    // A packed cell holds no references, so one that stays where it is needs no look at all.
    if (to && *to == a && !cells_.richAt(a)) return true;
    const sheet::Cell& c = *cells_.get(a, scratch);
    std::optional<sheet::Cell> rw = rewritten(c, own);
    if (to && *to == a && !rw) return true;
    changing.push_back(a);
    // A cell without a destination is listed in changing but not here, which is how the second
    // phase knows to clear it. If two cells map to one address, the later visited one wins.
    if (to) next.insert_or_assign(*to, rw ? std::move(*rw) : c);
    return true;
  });
  std::vector<std::pair<Loc, sheet::Cell>> readers;
  // Cells on other sheets stay where they are and only have their references rewritten. This
  // sheet's own cells were covered by the walk above.
  for (const Loc& l : wb_->crossList()) {
    if (l.s == this) continue;
    sheet::Cell scratch;
    const sheet::Cell* c = l.s->cellAt(l.a, scratch);
    if (!c) continue;
    if (auto rw = rewritten(*c, formula::Relocate(onThis(l.s), point, range))) readers.emplace_back(l, std::move(*rw));
  }
  wb_->change(this, std::move(label), focus, [&] {
    for (auto& [l, c] : readers) l.s->place(l.a, std::move(c));
    // Each old address either takes the cell that lands on it or is emptied. Taken entries leave
    // next, so what remains are destinations outside the changing list, such as A12 when A10 moves
    // down two rows.
    for (Addr a : changing) {
      auto it = next.find(a);
      if (it == next.end()) {
        place(a, std::nullopt);
        continue;
      }
      if (!cells_.holds(a, &it->second)) place(a, std::move(it->second));
      next.erase(it);
    }
    for (auto& [a, c] : next) place(a, std::move(c));
  });
}

void Sheet::shiftWidths(const formula::Span& span) {
  std::unordered_map<std::int64_t, std::int64_t> moved;
  for (const auto& [col, w] : widths_)
    if (auto to = span.Point(col)) moved.emplace(*to, w);
  // Must run before the width changes, since it saves the old one. try_emplace keeps the first
  // value saved in a step, and 0 stands for a column with no width of its own.
  auto record = [&](std::int64_t col) {
    if (Step* st = wb_->hist().open.get()) {
      auto it = widths_.find(col);
      if (st->widths.try_emplace(ColKey{this, col}, it == widths_.end() ? 0 : it->second).second) st->pin(*this);
    }
    ++version_;
  };
  // Collected first because erasing from widths_ while looping over it would invalidate the
  // iterator. With widths on C and D and one column inserted at C, C is gone, D takes C's width
  // and E takes D's.
  std::vector<std::int64_t> gone;
  for (const auto& [col, w] : widths_)
    if (!moved.contains(col)) gone.push_back(col);
  for (std::int64_t col : gone) {
    record(col);
    widths_.erase(col);
  }
  for (const auto& [col, w] : moved) {
    auto it = widths_.find(col);
    if (it != widths_.end() && it->second == w) continue;
    record(col);
    setWidth(col, w);
  }
}

}  // namespace qel::sheet
