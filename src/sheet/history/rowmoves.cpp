// Rows of a rectangle put in another order: what a sort does, and what the undo of a sort does back. A step keeps
// such a move as the order itself (a row move), so undo and redo move the rows again rather than write back a
// copy of every cell.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "sheet/calc/reader.h"
#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {

std::vector<std::uint32_t> RowMove::inverse(const std::vector<std::uint32_t>& to) {
  std::vector<std::uint32_t> back(to.size());
  for (std::size_t k = 0; k < to.size(); ++k) back[to[k]] = std::uint32_t(k);
  return back;
}

Sheet::MovedRows Sheet::moveRows(Rect r, std::span<const std::uint32_t> to,
                                 const std::vector<std::pair<Addr, sheet::Cell>>& exact) {
  const std::int64_t r0 = r.From.Row, r1 = r.To.Row, height = r1 - r0 + 1;
  auto dest = [&](std::int64_t row) { return r0 + std::int64_t(to[std::size_t(row - r0)]); };
  auto moves = [&](std::int64_t row) { return dest(row) != row; };
  std::span<const std::int32_t> present = cells_.stored().colsIn(r.From.Col, r.To.Col);
  const std::vector<std::int32_t> cols(present.begin(), present.end());
  MovedRows out;
  History& h = wb_->hist();
  const bool keep = h.open && !h.off;

  std::unordered_map<Addr, const sheet::Cell*> exactAt;
  for (const auto& [a, c] : exact) exactAt.emplace(a, &c);
  // The cell a moving record lands as.
  auto landing = [&](Addr from, const sheet::Cell& c) {
    Addr at{from.Col, dest(from.Row)};
    if (auto it = exactAt.find(at); it != exactAt.end()) return std::pair{at, sheet::Cell(*it->second)};
    std::optional<sheet::Cell> rw = rewritten(c, formula::Shift(0, at.Row - from.Row));
    return std::pair{at, rw ? std::move(*rw) : c};
  };

  // Whether every cell can travel as a slot, and the records that leave their rows.
  bool slots = spills_.empty() && regions_.list.empty() && !pivot_.def;
  for (const auto& [row, shapers] : shapers_.rows)
    if (row >= r0 && row <= r1) slots = false;
  std::vector<Addr> leaving;
  for (std::size_t j = 0; slots && j < cols.size(); ++j) {
    const std::int64_t c = cols[j];
    cells_.colSlots(c, r0, r1, [&](std::int64_t row, const Slot& sl, bool) {
      if (sl.kind != sl.base()) return slots = false;
      if ((sl.kind == SlotRich || sl.kind == SlotShaped) && moves(row)) leaving.push_back(Addr{c, row});
      return true;
    });
  }

  ++version_;
  markPivotsOver(r);
  // The moved cells are not marked, so the lookup indexes over them cannot learn of them there.
  if (recalcs_) recalcs_->indexes().Drop(r);

  if (!slots) {
    // Every stored cell whose row moves goes through the cell path: the places no cell moves into are emptied.
    std::vector<std::pair<Addr, sheet::Cell>> moving;
    cells_.cellsOf([&](KeyVisit v) { return cells_.inRange(r, v); },
                   [&](Addr a, const sheet::Cell& c) {
                     if (moves(a.Row)) moving.emplace_back(a, c);
                     return true;
                   });
    std::vector<std::pair<Addr, sheet::Cell>> next;
    std::unordered_set<Addr> targets;
    for (auto& [a, c] : moving) {
      if (cells_.recordAt(a) || cells_.shapedAt(a)) out.taken.emplace_back(a, c);
      auto [at, cell] = landing(a, c);
      targets.insert(at);
      next.emplace_back(at, std::move(cell));
    }
    for (const auto& [a, c] : exact)
      if (targets.insert(a).second) next.emplace_back(a, c);
    for (const auto& [a, c] : moving)
      if (!targets.contains(a)) {
        place(a, std::nullopt);
        out.touched.push_back(Loc{this, a});
      }
    for (auto& [a, c] : next) {
      place(a, std::move(c));
      out.touched.push_back(Loc{this, a});
    }
    return out;
  }

  // Pre-images first, while every cell is still in its old place: each cell that moves, and each empty place a
  // cell moves into.
  if (keep) {
    for (std::int64_t c : cols)
      cells_.colSlots(c, r0, r1, [&](std::int64_t row, const Slot&, bool) {
        if (!moves(row)) return true;
        h.open->keep(*this, {c, row});
        if (!cells_.has({c, dest(row)})) h.open->keep(*this, {c, dest(row)});
        return true;
      });
  }
  // The moved cells are plain, so recalculation needs only the cells that read the range, found once for all of
  // it, and the records that land.
  out.touched = readersIn(r.From, r.To);

  // Moving records leave first, so that only slots remain where the columns are rebuilt; each lands afterwards on
  // a place no slot takes.
  std::vector<std::pair<Addr, sheet::Cell>> arriving;
  arriving.reserve(leaving.size() + exact.size());
  std::unordered_set<Addr> arrived;
  sheet::Cell scratch;
  for (Addr a : leaving) {
    const sheet::Cell& c = *cells_.get(a, scratch);
    out.taken.emplace_back(a, c);
    arriving.push_back(landing(a, c));
    arrived.insert(arriving.back().first);
  }
  for (const auto& [a, c] : exact)
    if (!arrived.contains(a)) arriving.emplace_back(a, c);
  for (Addr a : leaving) place(a, std::nullopt);

  // A column at a time: each slot is filed under the row it goes to, then the column's rows are rebuilt in order.
  std::vector<std::int32_t> at(static_cast<std::size_t>(height));
  std::vector<Slot> got;
  std::vector<bool> gotFilled;
  std::vector<std::int64_t> rows, filled;
  std::vector<Slot> put;
  for (std::int64_t c : cols) {
    std::fill(at.begin(), at.end(), -1);
    got.clear();
    gotFilled.clear();
    bool any = false;
    cells_.colSlots(c, r0, r1, [&](std::int64_t row, const Slot& sl, bool f) {
      any = any || moves(row);
      at[std::size_t(dest(row) - r0)] = std::int32_t(got.size());
      got.push_back(sl);
      gotFilled.push_back(f);
      return true;
    });
    if (!any) continue;
    rows.clear();
    filled.clear();
    put.clear();
    for (std::int64_t q = 0; q < height; ++q) {
      const std::int32_t i = at[std::size_t(q)];
      if (i < 0) continue;
      rows.push_back(r0 + q);
      put.push_back(got[std::size_t(i)]);
      if (gotFilled[std::size_t(i)]) filled.push_back(r0 + q);
    }
    cells_.replaceRows(c, r0, r1, rows, put, filled);
  }
  for (auto& [a, c] : arriving) {
    out.touched.push_back(Loc{this, a});
    place(a, std::move(c));
  }
  return out;
}

}  // namespace qel::sheet
