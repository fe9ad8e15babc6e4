// The single-cell dependency index: readers of each cell, a filled column's references kept as runs.

#include "sheet/store/dependents.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace qel::sheet {

namespace {

// A negative distance gives a cell above.
Addr below(Addr a, std::int64_t by) { return Addr{a.Col, a.Row + by}; }

// The interval of rows holding row, or end.
template <typename Map>
auto holding(Map& rows, std::int64_t row) {
  // Intervals are keyed by first row, hold their last row inclusively and never overlap, so only
  // the last one starting at or before row can hold it. With 2..5 and 9..12, row 7 lands on 2..5,
  // which ends too early, and the answer is end.
  auto it = rows.upper_bound(row);
  if (it == rows.begin()) return rows.end();
  --it;
  return it->second >= row ? it : rows.end();
}

}  // namespace

// --- The lone pairs --------------------------------------------------------------------------------------------

bool DependentsIndex::singleHas(Addr reader, Addr target) const {
  // A column without lone targets is answered without hashing.
  if (singleCols_.none(target.Col)) return false;
  auto it = single_.find(target);
  return it != single_.end() && it->second.contains(reader);
}

// Leaves pairs_ alone, because pairs also pass through here when they move into a run. The column
// count is of targets, not pairs, so it drops only with a target's last reader.
bool DependentsIndex::singleErase(Addr reader, Addr target) {
  auto it = single_.find(target);
  if (it == single_.end() || !it->second.erase(reader)) return false;
  if (it->second.empty()) {
    single_.erase(it);
    singleCols_.drop(target.Col);
  }
  return true;
}

void DependentsIndex::singleInsert(Addr reader, Addr target) {
  // The column is counted once per target, matching singleErase.
  auto [it, fresh] = single_.try_emplace(target);
  if (fresh) singleCols_.add(target.Col);
  it->second.insert(reader);
}

// --- Runs ------------------------------------------------------------------------------------------------------

const DependentsIndex::Run* DependentsIndex::findRun(std::int64_t targetCol, std::int64_t readerCol,
                                                     std::int64_t dRow) const {
  // A run is identified by target column, reader column and row distance. The pointer returned
  // goes into a vector, so it holds only until a run is added to or taken from that column.
  if (runCols_.none(targetCol)) return nullptr;
  auto col = byTargetCol_.find(targetCol);
  if (col == byTargetCol_.end()) return nullptr;
  for (const Run& run : col->second)
    if (run.readerCol == readerCol && run.dRow == dRow) return &run;
  return nullptr;
}

DependentsIndex::Run* DependentsIndex::findRun(std::int64_t targetCol, std::int64_t readerCol, std::int64_t dRow) {
  return const_cast<Run*>(std::as_const(*this).findRun(targetCol, readerCol, dRow));
}

// Keeps one form for each pair: two or more adjacent reader rows at the same distance form a run
// interval, and a pair without such a neighbour stays alone. If C4 reads B4 and C5 then reads B5,
// the lone pair becomes the interval 4..5 at distance 0. Adding a pair already held changes
// nothing.
void DependentsIndex::addOne(Addr reader, Addr target) {
  const std::int64_t row = reader.Row, dRow = target.Row - reader.Row;
  Run* run = findRun(target.Col, reader.Col, dRow);
  // The first interval past row, and the one before it.
  std::map<std::int64_t, std::int64_t>::iterator next, prev;
  bool upRun = false, downRun = false;
  if (run) {
    next = run->rows.upper_bound(row);
    if (next != run->rows.begin()) {
      prev = std::prev(next);
      // The pair is already inside an interval.
      if (prev->second >= row) return;
      upRun = prev->second == row - 1;
    }
    downRun = next != run->rows.end() && next->first == row + 1;
  }
  if (singleHas(reader, target)) return;
  ++pairs_;
  // A side already touched by an interval cannot also have a lone pair there, so that lookup is
  // skipped.
  const bool upOne = !upRun && !single_.empty() && singleHas(below(reader, -1), below(target, -1));
  const bool downOne = !downRun && !single_.empty() && singleHas(below(reader, 1), below(target, 1));
  if (!upRun && !downRun && !upOne && !downOne) {
    singleInsert(reader, target);
    return;
  }
  // The neighbours only change form, so pairs_ is not touched again.
  if (upOne) singleErase(below(reader, -1), below(target, -1));
  if (downOne) singleErase(below(reader, 1), below(target, 1));
  if (!run) {
    auto [col, fresh] = byTargetCol_.try_emplace(target.Col);
    if (fresh) runCols_.add(target.Col);
    Runs& runs = col->second;
    run = &runs.emplace_back(Run{.readerCol = reader.Col, .dRow = dRow, .rows = {}});
  }
  // The end is read before next is erased. Adding row 5 between 2..4 and 6..9 erases the second
  // interval and stretches the first to 2..9; prev stays valid because erasing a map node leaves
  // the others' iterators intact.
  const std::int64_t hi = downRun ? next->second : downOne ? row + 1 : row;
  if (downRun) run->rows.erase(next);
  if (upRun) {
    prev->second = hi;
  } else {
    run->rows.emplace(upOne ? row - 1 : row, hi);
  }
}

void DependentsIndex::addRows(std::int64_t readerCol, std::int64_t r0, std::int64_t r1, std::int64_t targetCol,
                              std::int64_t dRow) {
  // One row goes the ordinary way, and an empty span (r1 below r0) adds nothing.
  if (r1 - r0 < 1) {
    for (std::int64_t r = r0; r <= r1; ++r) addOne(Addr{readerCol, r}, Addr{targetCol, r + dRow});
    return;
  }
  // The count grows by the whole length without a lookup, so the caller must pass only pairs the
  // index does not hold yet.
  pairs_ += std::size_t(r1 - r0 + 1);
  // The interval joins a lone pair of the same distance just above or below it, and the run's intervals it
  // touches, as adding its pairs one by one would.
  std::int64_t lo = r0, hi = r1;
  if (!single_.empty()) {
    if (singleErase(Addr{readerCol, r0 - 1}, Addr{targetCol, r0 - 1 + dRow})) lo = r0 - 1;
    if (singleErase(Addr{readerCol, r1 + 1}, Addr{targetCol, r1 + 1 + dRow})) hi = r1 + 1;
  }
  Run* run = findRun(targetCol, readerCol, dRow);
  if (!run) {
    auto [col, fresh] = byTargetCol_.try_emplace(targetCol);
    if (fresh) runCols_.add(targetCol);
    run = &col->second.emplace_back(Run{.readerCol = readerCol, .dRow = dRow, .rows = {}});
  }
  // Walks backwards over each interval that overlaps or touches the new one. Adding 5..8 to 1..4
  // and 9..12 absorbs 9..12, then 1..4, and leaves 1..12. The walk can go on after an erase
  // because next itself is never the node erased.
  auto next = run->rows.upper_bound(hi + 1);
  while (next != run->rows.begin()) {
    auto prev = std::prev(next);
    if (prev->second < lo - 1) break;
    lo = std::min(lo, prev->first);
    hi = std::max(hi, prev->second);
    run->rows.erase(prev);
  }
  run->rows.emplace(lo, hi);
}

// Takes the pair from whichever form holds it, and does nothing when neither does. Removing row 5
// from 3..7 leaves 3..4 and 6..7; removing row 4 leaves row 3 as a lone pair and 5..7 as an
// interval.
void DependentsIndex::removeOne(Addr reader, Addr target) {
  if (singleErase(reader, target)) {
    --pairs_;
    return;
  }
  const std::int64_t row = reader.Row, dRow = target.Row - reader.Row;
  Run* run = findRun(target.Col, reader.Col, dRow);
  if (!run) return;
  auto& rows = run->rows;
  auto it = holding(rows, row);
  if (it == rows.end()) return;
  --pairs_;
  // The bounds are copied because the node is shortened or erased below.
  const std::int64_t lo = it->first, hi = it->second;
  // What stays on either side: two rows or more remain a run, one row goes back to the lone pairs.
  auto keep = [&](std::int64_t from, std::int64_t to) {
    if (from == to) {
      singleInsert(Addr{reader.Col, from}, Addr{target.Col, from + dRow});
    } else {
      rows.emplace(from, to);
    }
  };
  if (lo < row - 1) {
    it->second = row - 1;  // the upper part keeps its node
  } else {
    rows.erase(it);
    if (lo < row) keep(lo, lo);
  }
  if (row < hi) keep(row + 1, hi);
  // A run can end up empty when its last interval breaks into lone pairs, as 4..5 does when row 4
  // goes; empty runs and empty columns are not kept.
  if (!rows.empty()) return;
  auto col = byTargetCol_.find(target.Col);
  Runs& runs = col->second;
  std::size_t i = std::size_t(run - runs.data());
  // The last run fills the gap, so the order of runs in a column means nothing. The test avoids
  // moving a run onto itself.
  if (i + 1 != runs.size()) runs[i] = std::move(runs.back());
  runs.pop_back();
  if (runs.empty()) {
    byTargetCol_.erase(col);
    runCols_.drop(target.Col);
  }
}

// --- Changes ---------------------------------------------------------------------------------------------------

void DependentsIndex::add(Addr reader, std::span<const Addr> targets) {
  // A target listed twice counts once, since the second addOne finds the pair held.
  for (Addr t : targets) addOne(reader, t);
}

void DependentsIndex::remove(Addr reader, std::span<const Addr> targets) {
  for (Addr t : targets) removeOne(reader, t);
}

// --- Queries ---------------------------------------------------------------------------------------------------

void DependentsIndex::readers(Addr target, FnRef<void(Addr)> visit) const {
  // The visitor is called while the index's own containers are being walked, so it must not change
  // the index.
  if (!singleCols_.none(target.Col))
    if (auto it = single_.find(target); it != single_.end())
      for (Addr u : it->second) visit(u);
  if (runCols_.none(target.Col)) return;
  auto col = byTargetCol_.find(target.Col);
  if (col == byTargetCol_.end()) return;
  for (const Run& run : col->second) {
    // The distance is target row minus reader row, so each run has at most one reader of this
    // target. At distance -1, a target in row 10 is read from row 11.
    const std::int64_t row = target.Row - run.dRow;
    if (holding(run.rows, row) != run.rows.end()) visit(Addr{run.readerCol, row});
  }
}

bool DependentsIndex::readersIn(const Rect& r, FnRef<bool(Addr)> visit, bool rowsTravel) const {
  return readerRunsIn(
      r,
      [&](std::int64_t col, std::int64_t lo, std::int64_t hi) {
        // Hands a run over row by row; a visitor returning false ends the whole query.
        for (std::int64_t row = lo; row <= hi; ++row)
          if (!visit(Addr{col, row})) return false;
        return true;
      },
      rowsTravel);
}

bool DependentsIndex::readerRunsIn(const Rect& r, FnRef<bool(std::int64_t, std::int64_t, std::int64_t)> visit,
                                   bool rowsTravel) const {
  // With rowsTravel, a reader within the columns of r that reads its own row is passed over. A
  // reader of several cells in r can be reported more than once.
  const auto inCols = [&](std::int64_t col) { return col >= r.From.Col && col <= r.To.Col; };
  auto readers = [&](Addr t, const CellReaders& users) {
    for (Addr u : users)
      if (!(rowsTravel && u.Row == t.Row && inCols(u.Col)) && !visit(u.Col, u.Row, u.Row)) return false;
    return true;
  };
  // The lone pairs: walk the map or the area, whichever is smaller.
  const std::int64_t cells = (r.To.Col - r.From.Col + 1) * (r.To.Row - r.From.Row + 1);
  if (std::int64_t(single_.size()) < cells) {
    for (const auto& [t, users] : single_)
      if (r.Contains(t) && !readers(t, users)) return false;
  } else {
    for (std::int64_t row = r.From.Row; row <= r.To.Row; ++row)
      for (std::int64_t col = r.From.Col; col <= r.To.Col; ++col) {
        auto it = single_.find(Addr{col, row});
        if (it != single_.end() && !readers(it->first, it->second)) return false;
      }
  }
  auto column = [&](const Runs& runs) {
    for (const Run& run : runs) {
      // Its readers of targets in r are then cells of r reading their own row.
      if (rowsTravel && run.dRow == 0 && inCols(run.readerCol)) continue;
      // Shifts the target rows into reader rows: targets 10..20 at distance -1 are read from rows
      // 11..21.
      const std::int64_t lo = r.From.Row - run.dRow, hi = r.To.Row - run.dRow;
      auto it = run.rows.upper_bound(lo);
      // The interval before may start at or above lo and still reach into the span; the visit
      // clips it.
      if (it != run.rows.begin() && std::prev(it)->second >= lo) --it;
      for (; it != run.rows.end() && it->first <= hi; ++it)
        if (!visit(run.readerCol, std::max(lo, it->first), std::min(hi, it->second))) return false;
    }
    return true;
  };
  // Looks up each column of the area when they are fewer than the indexed ones, else filters the
  // indexed ones.
  if (r.To.Col - r.From.Col < std::int64_t(byTargetCol_.size())) {
    for (std::int64_t c = r.From.Col; c <= r.To.Col; ++c)
      if (auto it = byTargetCol_.find(c); it != byTargetCol_.end() && !column(it->second)) return false;
  } else {
    for (const auto& [c, runs] : byTargetCol_)
      if (c >= r.From.Col && c <= r.To.Col && !column(runs)) return false;
  }
  return true;
}

bool DependentsIndex::contains(Addr target) const {
  if (single_.contains(target)) return true;
  auto col = byTargetCol_.find(target.Col);
  if (col == byTargetCol_.end()) return false;
  for (const Run& run : col->second)
    if (holding(run.rows, target.Row - run.dRow) != run.rows.end()) return true;
  return false;
}

// The distance must match as well as the columns, as the run's rows alone do not say which target
// a reader has.
bool DependentsIndex::reads(Addr reader, Addr target) const {
  if (singleHas(reader, target)) return true;
  const Run* run = findRun(target.Col, reader.Col, target.Row - reader.Row);
  return run && holding(run->rows, reader.Row) != run->rows.end();
}

void DependentsIndex::pairs(FnRef<void(Addr, Addr)> visit) const {
  for (const auto& [t, users] : single_)
    for (Addr u : users) visit(u, t);
  for (const auto& [c, runs] : byTargetCol_)
    for (const Run& run : runs)
      for (const auto& [lo, hi] : run.rows)
        for (std::int64_t row = lo; row <= hi; ++row) visit(Addr{run.readerCol, row}, Addr{c, row + run.dRow});
}

// --- Inspection ------------------------------------------------------------------------------------------------

std::size_t DependentsIndex::runs() const {
  // Counts intervals, not Run entries, one of which can hold several.
  std::size_t n = 0;
  for (const auto& [c, runs] : byTargetCol_)
    for (const Run& run : runs) n += run.rows.size();
  return n;
}

// Recomputes what the changes maintain and returns the first broken rule as text, or an empty
// string when they all hold.
std::string DependentsIndex::check() const {
  ColCounts singles, runs;
  for (const auto& [t, users] : single_) singles.add(t.Col);
  for (const auto& [c, list] : byTargetCol_) runs.add(c);
  // Counts missing at the end are taken as zero, since dropping a column's last entry never
  // shortens the vector.
  auto same = [](const ColCounts& a, const ColCounts& b) {
    for (std::size_t c = 0; c < std::max(a.n.size(), b.n.size()); ++c)
      if ((c < a.n.size() ? a.n[c] : 0) != (c < b.n.size() ? b.n[c] : 0)) return false;
    return true;
  };
  if (!same(singles, singleCols_) || !same(runs, runCols_)) return "the counts by column are wrong";
  std::size_t n = 0;
  for (const auto& [t, users] : single_) {
    if (users.empty()) return "a target without readers is kept";
    n += users.size();
    for (Addr u : users) {
      const std::int64_t dRow = t.Row - u.Row;
      // Looking one row down is enough: a pair one row up finds this one when its own turn comes.
      if (singleHas(below(u, 1), below(t, 1))) return "lone pairs of one distance in adjacent rows";
      if (const Run* run = findRun(t.Col, u.Col, dRow))
        for (std::int64_t row = u.Row - 1; row <= u.Row + 1; ++row)
          if (holding(run->rows, row) != run->rows.end()) return "a lone pair inside or beside a run";
    }
  }
  for (const auto& [c, runs] : byTargetCol_) {
    if (runs.empty()) return "a target column without runs is kept";
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const Run& run = runs[i];
      if (run.rows.empty()) return "a run without rows is kept";
      for (std::size_t j = i + 1; j < runs.size(); ++j)
        if (runs[j].readerCol == run.readerCol && runs[j].dRow == run.dRow) return "a run kept twice";
      std::int64_t last = 0;
      bool first = true;
      for (const auto& [lo, hi] : run.rows) {
        if (hi <= lo) return "a run of fewer than two rows";
        // At least one free row must separate intervals: 2..4 followed by 5..6 fails, as they
        // should have been joined.
        if (!first && lo <= last + 1) return "run intervals overlap or touch";
        n += std::size_t(hi - lo + 1);
        last = hi;
        first = false;
      }
    }
  }
  if (n != pairs_) return "the count of pairs is wrong";
  return {};
}

}  // namespace qel::sheet
