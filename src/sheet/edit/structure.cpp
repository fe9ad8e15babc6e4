// Inserting and deleting rows and columns, and the remap that re-addresses a sheet's cells and every reference
// to them through a pair of coordinate maps (moves within a sheet use it with maps of their own).

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula/shape.h"
#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// A shaped formula moved from `from` to `to` that is still a formula of its shape there (its references moved with
// it) keeps the shape's code for its new place, so the store takes it back as a slot of that shape.
void keepShape(const CellStore& cells, Addr from, Addr to, Cell& c) {
  const StoreShape* sh = cells.shapedAt(from);
  if (!sh) return;
  if (!formula::ShapeMatches(sh->key, to, c.Input)) return;
  c.code = sh->code;
  c.codeAt = packPlace(to);
}

std::int64_t axisLimit(bool rows) { return rows ? formula::MaxRows : formula::MaxCols; }

// Whether a range the formula reads on its own sheet grows through the map on the axis.
bool readsGrow(const Cell& c, const formula::RectMap& range, bool rows) {
  for (const formula::Rect& r : c.ranges) {
    auto m = range(r.From, r.To);
    if (!m) continue;
    if (rows ? m->second.Row - m->first.Row > r.To.Row - r.From.Row : m->second.Col - m->first.Col > r.To.Col - r.From.Col)
      return true;
  }
  return false;
}

// An array formula entered over a range keeps that range on the same lines: deleted lines shrink it, so its values
// never land on cells it no longer covers, and lines inserted inside it grow it where its result grows with them,
// a range it reads growing on that axis too (results beside the rows they are computed from); elsewhere the new
// lines would only show #N/A, and the range keeps its size. rw, the cell rewritten for the move (or none when only
// its place changes), then holds it refitted to the range's new size. Deleted lines that take the anchor's own line
// but leave some of the range shrink it the same way: the formula goes on at the first cell of what is left, where
// to then points. True when it does so.
bool carryArray(Addr a, const Cell& c, const formula::RectMap& range, std::optional<Cell>& rw,
                std::optional<Addr>& to) {
  if (!IsArrayFormula(&c)) return false;
  auto m = range(a, Addr{a.Col + c.arrayCols - 1, a.Row + c.arrayRows - 1});
  if (!m) return false;
  std::int64_t rows = m->second.Row - m->first.Row + 1, cols = m->second.Col - m->first.Col + 1;
  if (rows > c.arrayRows && !readsGrow(c, range, true)) rows = c.arrayRows;
  if (cols > c.arrayCols && !readsGrow(c, range, false)) cols = c.arrayCols;
  if (rows == c.arrayRows && cols == c.arrayCols) return false;
  // A range that only shrank lost lines of its own; an anchor overwritten by a move keeps a range of its size.
  bool follows = !to;
  if (follows) to = m->first;
  if (!rw) rw = c;
  fitArray(*rw, rows, cols);
  return follows;
}

// The formulas on other sheets that read this one and change through the maps, rewritten.
std::vector<std::pair<Loc, Cell>> crossReaders(Sheet& s, const formula::PointMap& point,
                                               const formula::RectMap& range) {
  std::vector<std::pair<Loc, Cell>> out;
  for (const Loc& l : s.Book()->crossList()) {
    if (l.s == &s) continue;
    Cell scratch;
    const Cell* c = l.s->cellAt(l.a, scratch);
    if (!c) continue;
    if (auto rw = rewritten(*c, formula::Relocate(s.onThis(l.s), point, range))) out.emplace_back(l, std::move(*rw));
  }
  return out;
}

}  // namespace

Status Sheet::InsertRows(std::int64_t at, std::int64_t n) { return insert(true, at, n); }

Status Sheet::InsertCols(std::int64_t at, std::int64_t n) { return insert(false, at, n); }

Status Sheet::DeleteRows(std::int64_t at, std::int64_t n) {
  if (at < 0 || at >= formula::MaxRows || n < 1) return Ok();
  QEL_TRY(guardLines(true, at));
  restructure(true, {at, -std::min(n, formula::MaxRows - at), formula::MaxRows});
  return Ok();
}

Status Sheet::DeleteCols(std::int64_t at, std::int64_t n) {
  if (at < 0 || at >= formula::MaxCols || n < 1) return Ok();
  QEL_TRY(guardLines(false, at));
  restructure(false, {at, -std::min(n, formula::MaxCols - at), formula::MaxCols});
  return Ok();
}

// Every cell from the line at on moves; a pivot's results among them would be drawn again where they were while
// the formulas reading them followed the move, so such a change is refused as typing into the results is.
Status Sheet::guardLines(bool rows, std::int64_t at) const {
  QEL_TRY(guardSourceTab());
  Addr last{formula::MaxCols - 1, formula::MaxRows - 1};
  return guardPivot(rows ? Rect{{0, at}, last} : Rect{{at, 0}, last});
}

Status Sheet::insert(bool rows, std::int64_t at, std::int64_t n) {
  std::int64_t limit = axisLimit(rows);
  if (at < 0 || at >= limit || n < 1) return Ok();
  QEL_TRY(guardLines(rows, at));
  n = std::min(n, limit);
  // Only the last n lines can be pushed off, so only they are looked at.
  std::int64_t first = std::max(at, limit - n);
  Addr edge = rows ? Addr{0, first} : Addr{first, 0};
  if (cells_.bounds(edge, {formula::MaxCols - 1, formula::MaxRows - 1}))
    return Fail("There's data at the edge of the sheet that would be pushed off");
  restructure(rows, {at, n, limit});
  return Ok();
}

void Sheet::restructure(bool rows, const formula::Span& span) {
  std::int64_t n = std::abs(span.N);
  std::string label =
      fmt::format("{} {} {}{}", span.N > 0 ? "insert" : "delete", n, rows ? "row" : "column", n >= 2 ? "s" : "");
  Rect focus = rows ? Rect{{0, span.At}, {formula::MaxCols - 1, std::min(span.At + n - 1, formula::MaxRows - 1)}}
                    : Rect{{span.At, 0}, {std::min(span.At + n - 1, formula::MaxCols - 1), formula::MaxRows - 1}};
  auto [point, range] = formula::AxisMaps(span, rows);
  wb_->change(this, label, focus, [&] {
    if (Step* st = wb_->hist().open.get()) {
      if (!st->shifts) st->shifts.emplace();
      (*st->shifts)[this] = true;
      st->pin(*this);
    }
    wb_->markStructural();
    shiftingLines(rows, span);
    if (!shiftCells(label, focus, rows, span, point, range)) remap(label, focus, point, range);
    remapNames([&](const Rect& r) -> std::optional<Rect> {
      auto m = range(r.From, r.To);
      if (!m) return std::nullopt;
      return Rect{m->first, m->second};
    });
    if (rows) {
      shiftHeights(span);
    } else {
      shiftWidths(span);
    }
    shiftLines(rows, span);
    shiftView(rows, span);
    shiftedLines(rows, span, point, range);
  });
}

void Sheet::remap(std::string label, Rect focus, const formula::PointMap& point, const formula::RectMap& range) {
  // Everything is read before anything changes, so the maps see the sheet as it was.
  formula::Rewriter own = formula::Relocate(onThis(this), point, range);
  std::vector<Addr> changing;  // stored addresses whose cell moves, changes or goes
  std::unordered_map<Addr, sheet::Cell> next;
  sheet::Cell scratch;
  std::vector<std::pair<Addr, sheet::Cell>> followed;  // array formulas whose anchor's line went
  cells_.keys([&](Addr a) {
    std::optional<Addr> to = point(a);
    // A packed cell holds no references, so one that stays where it is needs no look at all.
    if (to && *to == a && !cells_.recordAt(a) && !cells_.shapedAt(a)) return true;
    const sheet::Cell& c = *cells_.get(a, scratch);
    std::optional<sheet::Cell> rw = rewritten(c, own);
    bool follows = carryArray(a, c, range, rw, to);
    if (to && *to == a && !rw) return true;
    changing.push_back(a);
    if (follows) {
      followed.emplace_back(*to, std::move(*rw));
    } else if (to) {
      sheet::Cell moved = rw ? std::move(*rw) : c;
      keepShape(cells_, a, *to, moved);
      next.insert_or_assign(*to, std::move(moved));
    }
    return true;
  });
  // Over the result that moved into its new first cell.
  for (auto& [at, c] : followed) next.insert_or_assign(at, std::move(c));
  std::vector<std::pair<Loc, sheet::Cell>> readers = crossReaders(*this, point, range);
  wb_->change(this, std::move(label), focus, [&] {
    for (auto& [l, c] : readers) l.s->place(l.a, std::move(c));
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

bool Sheet::shiftCells(std::string label, Rect focus, bool rows, const formula::Span& span,
                       const formula::PointMap& point, const formula::RectMap& range) {
  if (!regions_.list.empty() || !spills_.empty() || pivot_.def || cells_.pivots() > 0) return false;
  auto along = [rows](Addr a) { return rows ? a.Row : a.Col; };
  auto onLine = [rows](Addr a, std::int64_t line) { return rows ? Addr{a.Col, line} : Addr{line, a.Row}; };
  auto shaping = [&](Addr a) {
    auto it = shapers_.rows.find(a.Row);
    return it != shapers_.rows.end() && it->second.contains(a.Col);
  };
  // Everything from the first line of the span on moves, or goes when it lies in deleted lines.
  const Rect moving = rows ? Rect{{0, span.At}, {formula::MaxCols - 1, formula::MaxRows - 1}}
                           : Rect{{span.At, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}};

  // Read before anything changes, so the maps see the sheet as it was. Cells that cannot simply ride along with
  // their block are taken out one by one and put back at their new address: formulas (whose references the
  // maps rewrite), other rich records, cells that shape their row (the row-shape index is keyed by row) and the
  // cells of deleted lines.
  struct OneByOne {
    Addr from;
    std::optional<Addr> to;
    std::optional<sheet::Cell> cell;
  };
  std::vector<OneByOne> single;
  formula::Rewriter own = formula::Relocate(onThis(this), point, range);
  std::vector<OneByOne> followed;  // array formulas whose anchor's line went, placed last
  auto formulaCell = [&](Addr a, const sheet::Cell& c) {
    std::optional<Addr> to = point(a);
    std::optional<sheet::Cell> rw = rewritten(c, own);
    if (carryArray(a, c, range, rw, to)) {
      single.push_back({a, std::nullopt, std::nullopt});
      followed.push_back({a, to, std::move(rw)});
      return;
    }
    if (to && *to == a && !rw) return;
    single.push_back({a, to, to ? std::optional<sheet::Cell>(rw ? std::move(*rw) : c) : std::nullopt});
  };
  cells_.richCells([&](Addr a, sheet::Cell& c) {
    formulaCell(a, c);
    return true;
  });
  sheet::Cell scratch;
  // A shaped formula is as much a formula: read as its record, and put back as the store takes it.
  cells_.shapedCells([&](Addr a, const StoreShape&) {
    formulaCell(a, *cells_.get(a, scratch));
    if (single.empty()) return true;
    if (OneByOne& one = single.back(); one.from == a && one.to && one.cell) keepShape(cells_, a, *one.to, *one.cell);
    return true;
  });
  auto formulaAt = [&](Addr a) { return cells_.recordAt(a) || cells_.shapedAt(a); };
  for (const auto& [row, cols] : shapers_.rows) {
    for (std::int64_t col : cols) {
      Addr a{col, row};
      if (!moving.Contains(a) || formulaAt(a)) continue;
      std::optional<Addr> to = point(a);
      if (to && *to == a) continue;
      single.push_back({a, to, to ? std::optional<sheet::Cell>(*cells_.get(a, scratch)) : std::nullopt});
    }
  }
  if (span.N < 0) {
    Addr bandTo = onLine({formula::MaxCols - 1, formula::MaxRows - 1}, span.At - span.N - 1);
    cells_.anyKeysIn(moving.From, bandTo, [&](Addr a) {
      if (!formulaAt(a) && !shaping(a)) single.push_back({a, std::nullopt, std::nullopt});
      return true;
    });
  }
  const std::size_t moved = single.size();
  // Over whatever rode into the new first cell of their range.
  for (OneByOne& f : followed) single.push_back(std::move(f));
  std::vector<std::pair<Loc, sheet::Cell>> readers = crossReaders(*this, point, range);

  wb_->change(this, std::move(label), focus, [&] {
    for (auto& [l, c] : readers) l.s->place(l.a, std::move(c));
    // The pre-image of every address the shift writes, taken while the cells are still where they were: each
    // stored cell of the moving lines, and each empty address one of them lands on (a stored one is among the
    // former).
    if (History& h = wb_->hist(); h.open) {
      const bool kept = !h.off && h.open->keepRect(*this, moving);
      cells_.anyKeysIn(moving.From, moving.To, [&](Addr a) {
        if (kept) {
          h.dirty.push_back(Loc{this, a});
        } else {
          record(a);
        }
        if (auto to = span.Point(along(a)); to && *to != along(a) && !cells_.has(onLine(a, *to)))
          record(onLine(a, *to));
        return true;
      });
      for (std::size_t i = moved; i < single.size(); ++i)
        if (!cells_.has(*single[i].to)) record(*single[i].to);
    }
    for (const OneByOne& o : single) place(o.from, std::nullopt);
    if (rows) {
      cells_.shiftRows(span.At, span.N);
    } else {
      cells_.shiftCols(span.At, span.N);
    }
    ++version_;
    for (OneByOne& o : single)
      if (o.to) place(*o.to, std::move(*o.cell));
  });
  return true;
}

void Sheet::shiftWidths(const formula::Span& span) {
  std::unordered_map<std::int64_t, std::int64_t> moved;
  for (const auto& [col, w] : widths_)
    if (auto to = span.Point(col)) moved.emplace(*to, w);
  auto record = [&](std::int64_t col) {
    if (Step* st = wb_->hist().open.get()) {
      auto it = widths_.find(col);
      if (st->widths.try_emplace(ColKey{this, col}, it == widths_.end() ? 0 : it->second).second) st->pin(*this);
    }
    ++version_;
  };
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
