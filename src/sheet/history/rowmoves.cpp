// Rows of a rectangle put in another order: what a sort does, and what the undo of a sort does back. A step keeps
// such a move as the order itself (a row move), so undo and redo move the rows again rather than write back a
// copy of every cell.

#include <algorithm>
#include <bit>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "sheet/calc/cores.h"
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
  // Columns a thread when there is enough to share out; a small range is moved on this thread alone.
  const std::size_t perThread = height * std::int64_t(cols.size()) >= 65536 ? 1 : std::max<std::size_t>(cols.size(), 1);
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
  slots = slots && cells_.pivots() == 0;
  std::vector<Addr> leaving;
  if (slots) {
    // A column a thread; only a store that holds records or shaped formulas can have any that leave.
    const bool records = cells_.richLive() > 0 || cells_.shapedLive() > 0;
    std::vector<std::vector<Addr>> leave(cols.size());
    std::vector<char> flagged(cols.size(), 0);
    onAllCores(cols.size(), perThread, [&](std::size_t from, std::size_t end) {
      for (std::size_t j = from; j < end; ++j) {
        const std::int64_t c = cols[j];
        cells_.colSlots(c, r0, r1, [&](std::int64_t row, const Slot& sl, bool) {
          if (sl.kind != sl.base()) return !(flagged[j] = 1);
          if (records && (sl.kind == SlotRich || sl.kind == SlotShaped) && moves(row)) leave[j].push_back(Addr{c, row});
          return true;
        });
      }
    });
    slots = std::none_of(flagged.begin(), flagged.end(), [](char f) { return f != 0; });
    for (const auto& l : leave) leaving.insert(leaving.end(), l.begin(), l.end());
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

  // The columns on threads of their own, a round of at most Round columns at a time, so that the buffers and the
  // blocks built but not yet in place stay a few columns' worth. Each slot is written straight to the place of
  // the row it goes to (writes that wait for nothing, where reading the slots in their new order would wait for
  // memory at every row), then the column's new blocks are built in row order from the slots closed up and the bits
  // of the rows they land on; a round's columns are then put in place one after the other.
  constexpr std::size_t Round = 8;
  for (std::size_t first = 0; first < cols.size(); first += Round) {
    const std::size_t n = std::min(Round, cols.size() - first);
    std::vector<std::optional<CellStore::RowsRebuilt>> built(n);
    onAllCores(n, perThread, [&](std::size_t from, std::size_t end) {
      std::vector<Slot> dense(static_cast<std::size_t>(height));
      const auto words = static_cast<std::size_t>((height + 63) / 64);
      std::vector<std::uint64_t> lands(words), filled(words);  // by new row: a slot lands there; it is filled
      for (std::size_t j = from; j < end; ++j) {
        const std::int64_t c = cols[first + j];
        bool any = false;
        cells_.colSlots(c, r0, r1, [&](std::int64_t row, const Slot& sl, bool f) {
          const std::size_t q = to[std::size_t(row - r0)];
          any = any || q != std::size_t(row - r0);
          dense[q] = sl;
          lands[q / 64] |= std::uint64_t(1) << (q % 64);
          if (f) filled[q / 64] |= std::uint64_t(1) << (q % 64);
          return true;
        });
        if (any) {
          // The slots close up in place, ahead of where they are read.
          std::size_t m = 0;
          for (std::size_t w = 0; w < words; ++w)
            for (std::uint64_t bits = lands[w]; bits; bits &= bits - 1)
              dense[m++] = dense[w * 64 + std::size_t(std::countr_zero(bits))];
          built[j] = cells_.rebuildBits(c, r0, r1, lands, std::span(dense).first(m), filled);
        }
        std::fill(lands.begin(), lands.end(), 0);
        std::fill(filled.begin(), filled.end(), 0);
      }
    });
    for (auto& b : built)
      if (b) cells_.installRows(std::move(*b));
  }
  for (auto& [a, c] : arriving) {
    out.touched.push_back(Loc{this, a});
    place(a, std::move(c));
  }
  return out;
}

}  // namespace qel::sheet
