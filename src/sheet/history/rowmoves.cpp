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

std::vector<std::uint32_t> RowMove::inverse(std::span<const std::uint32_t> to) {
  std::vector<std::uint32_t> back(to.size());
  for (std::size_t k = 0; k < to.size(); ++k) back[to[k]] = std::uint32_t(k);
  return back;
}

Sheet::MovedRows Sheet::moveRows(Rect r, std::span<const std::uint32_t> to,
                                 const std::vector<std::pair<Addr, sheet::Cell>>& exact) {
  // The move in its phases: whether every cell can travel as a slot (else all go through the cell path), the
  // pre-images, the records that leave, the columns rebuilt a round at a time, and the records that land. The
  // members are what the phases share; the methods are the phases. The class is local to this member so that it
  // reaches the sheet's store as the member does.
  class rowMover {
   public:
    rowMover(Sheet& s, Rect r, std::span<const std::uint32_t> to,
             const std::vector<std::pair<Addr, sheet::Cell>>& exact)
        : s_(s), r_(r), to_(to), exact_(exact), r0_(r.From.Row), r1_(r.To.Row), height_(r1_ - r0_ + 1),
          hist_(s.wb_->hist()), keep_(hist_.open && !hist_.off) {
      std::span<const std::int32_t> present = s_.cells_.stored().colsIn(r.From.Col, r.To.Col);
      cols_.assign(present.begin(), present.end());
      // Columns a thread when there is enough to share out; a small range is moved on this thread alone.
      perThread_ = height_ * std::int64_t(cols_.size()) >= 65536 ? 1 : std::max<std::size_t>(cols_.size(), 1);
      for (const auto& [a, c] : exact_) exactAt_.emplace(a, &c);
    }

    MovedRows run() {
      const bool slots = slotsTravel();
      ++s_.version_;
      s_.markPivotsOver(r_);
      // The moved cells are not marked, so the lookup indexes over them cannot learn of them there.
      if (s_.recalcs_) s_.recalcs_->indexes().Drop(r_);
      if (!slots) {
        byCells();
        return std::move(out_);
      }
      keepPreImages();
      // The moved cells are plain, so recalculation needs only the cells that read the range, found once for all
      // of it, and the records that land.
      out_.touched = s_.readersIn(r_.From, r_.To);
      takeLeaving();
      rebuildColumns();
      for (auto& [a, c] : arriving_) {
        out_.touched.push_back(Loc{&s_, a});
        s_.place(a, std::move(c));
      }
      return std::move(out_);
    }

   private:
    std::int64_t dest(std::int64_t row) const { return r0_ + std::int64_t(to_[std::size_t(row - r0_)]); }
    bool moves(std::int64_t row) const { return dest(row) != row; }

    // The cell a moving record lands as.
    std::pair<Addr, sheet::Cell> landing(Addr from, const sheet::Cell& c) const {
      Addr at{from.Col, dest(from.Row)};
      if (auto it = exactAt_.find(at); it != exactAt_.end()) return std::pair{at, sheet::Cell(*it->second)};
      std::optional<sheet::Cell> rw = rewritten(c, formula::Shift(0, at.Row - from.Row));
      return std::pair{at, rw ? std::move(*rw) : c};
    }

    // Whether every cell can travel as a slot; if so, the records that leave their rows are found.
    bool slotsTravel() {
      bool slots = s_.spills_.empty() && s_.regions_.list.empty() && !s_.pivot_.def;
      for (const auto& [row, shapers] : s_.shapers_.rows)
        if (row >= r0_ && row <= r1_) slots = false;
      slots = slots && s_.cells_.pivots() == 0;
      if (!slots) return false;
      // A column a thread; only a store that holds records or shaped formulas can have any that leave.
      const bool records = s_.cells_.richLive() > 0 || s_.cells_.shapedLive() > 0;
      std::vector<std::vector<Addr>> leave(cols_.size());
      std::vector<char> flagged(cols_.size(), 0);
      onAllCores(cols_.size(), perThread_, [&](std::size_t from, std::size_t end) {
        for (std::size_t j = from; j < end; ++j) {
          const std::int64_t c = cols_[j];
          s_.cells_.colSlots(c, r0_, r1_, [&](std::int64_t row, const Slot& sl, bool) {
            if (sl.kind != sl.base()) return !(flagged[j] = 1);
            if (records && (sl.kind == SlotRich || sl.kind == SlotShaped) && moves(row))
              leave[j].push_back(Addr{c, row});
            return true;
          });
        }
      });
      slots = std::none_of(flagged.begin(), flagged.end(), [](char f) { return f != 0; });
      for (const auto& l : leave) leaving_.insert(leaving_.end(), l.begin(), l.end());
      return slots;
    }

    // Every stored cell whose row moves goes through the cell path: the places no cell moves into are emptied.
    void byCells() {
      std::vector<std::pair<Addr, sheet::Cell>> moving;
      s_.cells_.cellsOf([&](KeyVisit v) { return s_.cells_.inRange(r_, v); },
                        [&](Addr a, const sheet::Cell& c) {
                          if (moves(a.Row)) moving.emplace_back(a, c);
                          return true;
                        });
      std::vector<std::pair<Addr, sheet::Cell>> next;
      std::unordered_set<Addr> targets;
      for (auto& [a, c] : moving) {
        if (s_.cells_.recordAt(a) || s_.cells_.shapedAt(a)) out_.taken.emplace_back(a, c);
        auto [at, cell] = landing(a, c);
        targets.insert(at);
        next.emplace_back(at, std::move(cell));
      }
      for (const auto& [a, c] : exact_)
        if (targets.insert(a).second) next.emplace_back(a, c);
      for (const auto& [a, c] : moving)
        if (!targets.contains(a)) {
          s_.place(a, std::nullopt);
          out_.touched.push_back(Loc{&s_, a});
        }
      for (auto& [a, c] : next) {
        s_.place(a, std::move(c));
        out_.touched.push_back(Loc{&s_, a});
      }
    }

    // Pre-images first, while every cell is still in its old place: each cell that moves, and each empty place a
    // cell moves into.
    void keepPreImages() {
      if (!keep_) return;
      for (std::int64_t c : cols_)
        s_.cells_.colSlots(c, r0_, r1_, [&](std::int64_t row, const Slot&, bool) {
          if (!moves(row)) return true;
          hist_.open->keep(s_, {c, row});
          if (!s_.cells_.has({c, dest(row)})) hist_.open->keep(s_, {c, dest(row)});
          return true;
        });
    }

    // Moving records leave first, so that only slots remain where the columns are rebuilt; each lands afterwards
    // on a place no slot takes.
    void takeLeaving() {
      arriving_.reserve(leaving_.size() + exact_.size());
      std::unordered_set<Addr> arrived;
      sheet::Cell scratch;
      for (Addr a : leaving_) {
        const sheet::Cell& c = *s_.cells_.get(a, scratch);
        out_.taken.emplace_back(a, c);
        arriving_.push_back(landing(a, c));
        arrived.insert(arriving_.back().first);
      }
      for (const auto& [a, c] : exact_)
        if (!arrived.contains(a)) arriving_.emplace_back(a, c);
      for (Addr a : leaving_) s_.place(a, std::nullopt);
    }

    // The columns on threads of their own, a round of at most Round columns at a time, so that the buffers and the
    // blocks built but not yet in place stay a few columns' worth. Each slot is written straight to the place of
    // the row it goes to (writes that wait for nothing, where reading the slots in their new order would wait for
    // memory at every row), then the column's new blocks are built in row order from the slots closed up and the
    // bits of the rows they land on; a round's columns are then put in place one after the other.
    void rebuildColumns() {
      constexpr std::size_t Round = 8;
      for (std::size_t first = 0; first < cols_.size(); first += Round) {
        const std::size_t n = std::min(Round, cols_.size() - first);
        std::vector<std::optional<CellStore::RowsRebuilt>> built(n);
        onAllCores(n, perThread_, [&](std::size_t from, std::size_t end) {
          std::vector<Slot> dense(static_cast<std::size_t>(height_));
          const auto words = static_cast<std::size_t>((height_ + 63) / 64);
          std::vector<std::uint64_t> lands(words), filled(words);  // by new row: a slot lands there; it is filled
          for (std::size_t j = from; j < end; ++j) {
            const std::int64_t c = cols_[first + j];
            bool any = false;
            s_.cells_.colSlots(c, r0_, r1_, [&](std::int64_t row, const Slot& sl, bool f) {
              const std::size_t q = to_[std::size_t(row - r0_)];
              any = any || q != std::size_t(row - r0_);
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
              built[j] = s_.cells_.rebuildBits(c, r0_, r1_, lands, std::span(dense).first(m), filled);
            }
            std::fill(lands.begin(), lands.end(), 0);
            std::fill(filled.begin(), filled.end(), 0);
          }
        });
        for (auto& b : built)
          if (b) s_.cells_.installRows(std::move(*b));
      }
    }

    Sheet& s_;
    const Rect r_;
    const std::span<const std::uint32_t> to_;
    const std::vector<std::pair<Addr, sheet::Cell>>& exact_;
    const std::int64_t r0_, r1_, height_;
    History& hist_;
    const bool keep_;  // the history keeps this step's pre-images
    std::vector<std::int32_t> cols_;  // the columns of the range that hold cells
    std::size_t perThread_ = 1;
    std::unordered_map<Addr, const sheet::Cell*> exactAt_;
    std::vector<Addr> leaving_;                          // records that leave their rows, when slots travel
    std::vector<std::pair<Addr, sheet::Cell>> arriving_;  // and where they land, with the exact cells
    MovedRows out_;
  };
  return rowMover(*this, r, to, exact).run();
}

}  // namespace qel::sheet
