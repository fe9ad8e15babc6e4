// Rows of a rectangle put in another order: what a sort does, and what the undo of a sort does back. A step keeps
// such a move as the order itself (a row move), so undo and redo move the rows again rather than write back a
// copy of every cell.

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/unset.h"
#include "sheet/store/cores.h"
#include "sheet/calc/reader.h"
#include "sheet/formulaops.h"
#include "sheet/history_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// Buffers taken with malloc, their elements made by their first writes.
struct freed {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

bool detail::spillsOver(const Sheet& s, const Rect& r) {
  for (const auto& [anchor, sp] : s.spills())
    if (sp.area.From.Col <= r.To.Col && r.From.Col <= sp.area.To.Col && sp.area.From.Row <= r.To.Row &&
        r.From.Row <= sp.area.To.Row)
      return true;
  return false;
}

bool detail::rowsMoveFree(const Sheet& s, const Rect& r) {
  return !spillsOver(s, r) && s.regions().list.empty() && !s.pivot().def && s.cells().pivots() == 0;
}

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
      // Shared among threads when there is enough to share out; a small range is moved on this thread alone.
      big_ = height_ * std::int64_t(cols_.size()) >= 65536;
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
      // The moved cells are plain or shaped formulas that keep their shape, so recalculation needs only the cells
      // that read the range, found once for all of it (less the formulas of the range reading their own row, which
      // travel with what they read), the shaped formulas that read elsewhere, and the records that land.
      out_.touched = s_.readersIn(r_.From, r_.To, true);
      // A cell its step changed before the move and that has not been calculated since goes on marked where it
      // lands: the formulas travelling with it read it there, and nothing else recalculates them.
      for (Loc& l : hist_.dirty)
        if (l.s == &s_ && r_.Contains(l.a)) l.a.Row = dest(l.a.Row);
      out_.touched.insert(out_.touched.end(), recalc_.begin(), recalc_.end());
      recalc_ = {};
      takeLeaving();
      // A shaped formula's reads follow from its shape and place alone: only the places where the shape changes
      // register theirs anew.
      for (Addr a : unshaped_) {
        InPlaceList<Addr> refs;
        if (s_.cells_.shapedRefs(a, refs) && !refs.empty()) s_.dependents_.remove(a, refs);
      }
      rebuildColumns();
      for (Addr a : reshaped_) {
        InPlaceList<Addr> refs;
        if (s_.cells_.shapedRefs(a, refs) && !refs.empty()) s_.dependents_.add(a, refs);
      }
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

    // Whether a shaped slot of shape sh at row `row` (which moves) travels as a slot: it lands where no exact
    // cell is put and where its shape reads cells of the grid, as the moved formula would. One that can't leaves as
    // a record and lands rewritten.
    bool travels(const StoreShape& sh, std::int64_t c, std::int64_t row) const {
      const std::int64_t q = dest(row);
      if (!exactAt_.empty() && exactAt_.contains(Addr{c, q})) return false;
      for (const formula::Code::Step& st : sh.code->steps)
        if (st.op == formula::Code::PushRef && !(st.abs & formula::AbsRow) && (q + st.row < 0 || q + st.row >= formula::MaxRows))
          return false;
      return true;
    }
    // Whether the shaped formula of shape sh at column c reads only cells of its own row inside the range: the
    // readers of the range hold it wherever it lands among the range's rows.
    bool readsOwnRow(const StoreShape& sh, std::int64_t c) const {
      for (const formula::Code::Step& st : sh.code->steps) {
        if (st.op != formula::Code::PushRef) continue;
        const std::int64_t tc = (st.abs & formula::AbsCol) ? st.col : c + st.col;
        if ((st.abs & formula::AbsRow) || st.row != 0 || tc < r_.From.Col || tc > r_.To.Col) return false;
      }
      return true;
    }

    // Whether every cell can travel as a slot; if so, the records that leave their rows are found, and for the
    // shaped formulas that travel, the places whose shape changes and the formulas to recalculate.
    bool slotsTravel() {
      bool slots = detail::rowsMoveFree(s_, r_);
      for (const auto& [row, shapers] : s_.shapers_.rows)
        if (row >= r0_ && row <= r1_) slots = false;
      if (!slots) return false;
      // A column's stretch a task; only a store that holds records or shaped formulas can have any that leave.
      const bool records = s_.cells_.richLive() > 0 || s_.cells_.shapedLive() > 0;
      const std::size_t per = stretches(cols_.size()), tasks = cols_.size() * per;
      std::vector<std::vector<Addr>> leave(tasks), unshaped(tasks), reshaped(tasks), recalc(tasks);
      std::vector<std::vector<std::int64_t>> travelling(tasks);  // rows of the shaped slots that travel
      std::vector<char> flagged(tasks, 0), moving(tasks, 0);
      // By column and row - r0: 1 + the shape of the shaped slot that travels from there, else 0; made of zero
      // pages, so that only what is written or read costs anything.
      std::vector<std::unique_ptr<std::uint32_t[], freed>> shapeOf(cols_.size());
      if (records) {
        from_.resize(std::size_t(height_));
        fillFrom();
        if (s_.cells_.shapedLive() > 0)
          for (auto& col : shapeOf) {
            col.reset(static_cast<std::uint32_t*>(std::calloc(std::size_t(height_), sizeof(std::uint32_t))));
            if (!col) throw std::bad_alloc();
          }
      }
      onAllCores(tasks, big_ ? 1 : std::max<std::size_t>(tasks, 1), [&](std::size_t from, std::size_t end) {
        for (std::size_t t = from; t < end; ++t) {
          const std::int64_t c = cols_[t / per];
          const auto [a, b] = stretch(t % per, per);
          bool any = false;  // kept here until the walk ends: the tasks' flags share cache lines
          s_.cells_.colSlots(c, a, b, [&](std::int64_t row, const Slot& sl, bool) {
            if (sl.kind != sl.base()) return !(flagged[t] = 1);
            any = any || moves(row);
            if (!records || !moves(row)) return true;
            if (sl.kind == SlotRich) {
              leave[t].push_back(Addr{c, row});
            } else if (sl.kind == SlotShaped) {
              if (!travels(s_.cells_.shape(sl.ref), c, row)) {
                leave[t].push_back(Addr{c, row});
              } else {
                shapeOf[t / per][std::size_t(row - r0_)] = sl.ref + 1;
                travelling[t].push_back(row);
              }
            }
            return true;
          });
          moving[t] = any;
        }
      });
      slots = std::none_of(flagged.begin(), flagged.end(), [](char f) { return f != 0; });
      // Where a travelling shaped slot comes from loses its shape's reads unless the slot landing there travels as
      // one of the same shape; where it lands gains them unless one of its shape travels on from there.
      if (slots)
        onAllCores(tasks, big_ ? 1 : std::max<std::size_t>(tasks, 1), [&](std::size_t from, std::size_t end) {
          for (std::size_t t = from; t < end; ++t) {
            const std::uint32_t* shapes = shapeOf[t / per].get();
            const std::int64_t c = cols_[t / per];
            for (std::int64_t row : travelling[t]) {
              const std::uint32_t mine = shapes[std::size_t(row - r0_)];
              const std::int64_t q = dest(row), p = r0_ + std::int64_t(from_[std::size_t(row - r0_)]);
              if (shapes[std::size_t(p - r0_)] != mine) unshaped[t].push_back(Addr{c, row});
              const bool same = shapes[std::size_t(q - r0_)] == mine;
              if (!same) reshaped[t].push_back(Addr{c, q});
              if (!same || !readsOwnRow(s_.cells_.shape(mine - 1), c)) recalc[t].push_back(Addr{c, q});
            }
          }
        });
      moved_.assign(cols_.size(), 0);
      for (std::size_t t = 0; t < tasks; ++t) moved_[t / per] = moved_[t / per] || moving[t];
      for (const auto& l : leave) leaving_.insert(leaving_.end(), l.begin(), l.end());
      for (const auto& l : unshaped) unshaped_.insert(unshaped_.end(), l.begin(), l.end());
      for (const auto& l : reshaped) reshaped_.insert(reshaped_.end(), l.begin(), l.end());
      for (const auto& l : recalc)
        for (Addr a : l) recalc_.push_back(Loc{&s_, a});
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

    // The columns a round of at most Round columns at a time, so that the buffers and the blocks built but not yet
    // in place stay a few columns' worth; in a round of fewer columns than cores each column's rows are shared
    // among several threads. A column's new rows are cut into pieces of whole blocks, each with a buffer of its
    // own: each slot is written straight to the place of the row it goes to in its piece's buffer (writes that wait
    // for nothing, where reading the slots in their new order would wait for memory at every row); then each
    // piece's slots close up, with the bits of the rows they land on found from the rows they come from, and its new
    // blocks are built; a round's columns are then put in place one after the other. No two threads write one word
    // of bits or one block.
    void rebuildColumns() {
      constexpr std::size_t Round = 8;
      if (from_.empty()) {
        from_.resize(std::size_t(height_));
        fillFrom();
      }
      const std::int64_t b0 = r0_ / BlockRows, blocks = r1_ / BlockRows - b0 + 1;
      for (std::size_t first = 0; first < cols_.size(); first += Round) {
        const std::size_t n = std::min(Round, cols_.size() - first), per = stretches(n), tasks = n * per;
        const std::size_t each = big_ ? 1 : tasks;
        // Piece p of a column holds blocks b0 + blocks * p / per up to the next piece's: rows lo..hi.
        auto piece = [&](std::size_t p) {
          const std::int64_t pb = b0 + blocks * std::int64_t(p) / std::int64_t(per),
                             pe = b0 + blocks * std::int64_t(p + 1) / std::int64_t(per);
          return std::pair{std::max(r0_, pb * BlockRows), std::min(r1_, pe * BlockRows - 1)};
        };
        std::vector<std::uint32_t> pieceOf(static_cast<std::size_t>(blocks));  // by block - b0
        std::vector<std::int64_t> pieceLo(per);
        for (std::size_t p = 0; p < per; ++p) {
          const auto [lo, hi] = piece(p);
          pieceLo[p] = lo;
          for (std::int64_t b = lo / BlockRows; lo <= hi && b <= hi / BlockRows; ++b)
            pieceOf[std::size_t(b - b0)] = std::uint32_t(p);
        }
        std::vector<std::unique_ptr<Slot[], freed>> bufs(tasks);  // column j's piece p at j * per + p
        onAllCores(tasks, each, [&](std::size_t from, std::size_t end) {
          for (std::size_t t = from; t < end; ++t) {
            const auto [lo, hi] = piece(t % per);
            if (lo > hi || !moved_[first + t / per]) continue;
            // Written by the threads of the stretches before it is read: its pages are first touched there.
            bufs[t].reset(static_cast<Slot*>(std::malloc(std::size_t(hi - lo + 1) * sizeof(Slot))));
            if (!bufs[t]) throw std::bad_alloc();
          }
        });
        onAllCores(tasks, each, [&](std::size_t from, std::size_t end) {
          for (std::size_t t = from; t < end; ++t) {
            const std::size_t j = t / per;
            if (!moved_[first + j]) continue;
            const auto [a, b] = stretch(t % per, per);
            s_.cells_.colSlots(cols_[first + j], a, b, [&](std::int64_t row, const Slot& sl, bool) {
              const std::int64_t q = r0_ + std::int64_t(to_[std::size_t(row - r0_)]);
              const std::size_t p = pieceOf[std::size_t(q / BlockRows - b0)];
              bufs[j * per + p][std::size_t(q - pieceLo[p])] = sl;
              return true;
            });
          }
        });
        std::vector<std::optional<CellStore::RowsRebuilt>> built(tasks);
        onAllCores(tasks, each, [&](std::size_t from, std::size_t end) {
          std::vector<std::uint64_t> lands, filled;  // by new row of the piece: a slot lands there; it is filled
          for (std::size_t t = from; t < end; ++t) {
            if (!bufs[t]) continue;
            const std::int64_t c = cols_[first + t / per];
            const auto [lo, hi] = piece(t % per);
            const ColIndex* sc = s_.cells_.stored().col(c);
            const ColIndex* fc = s_.cells_.filled().col(c);
            lands.assign(std::size_t((hi - lo) / 64 + 1), 0);
            filled.assign(lands.size(), 0);
            Slot* d = bufs[t].get();
            // The slots close up in place, ahead of where they are read.
            std::size_t m = 0;
            for (std::int64_t q = lo; sc && q <= hi; ++q) {
              const std::int64_t row = r0_ + std::int64_t(from_[std::size_t(q - r0_)]);
              const RowBlock* sb = sc->block(row / BlockRows);
              if (!sb || !sb->test(row % BlockRows)) continue;
              const std::uint64_t bit = std::uint64_t(1) << ((q - lo) % 64);
              lands[std::size_t((q - lo) / 64)] |= bit;
              const RowBlock* fb = fc ? fc->block(row / BlockRows) : nullptr;
              if (fb && fb->test(row % BlockRows)) filled[std::size_t((q - lo) / 64)] |= bit;
              d[m++] = d[q - lo];
            }
            built[t] = s_.cells_.rebuildBits(c, lo, hi, lands, std::span<const Slot>(d, m), filled);
            bufs[t].reset();
          }
        });
        for (std::size_t j = 0; j < n; ++j) {
          std::optional<CellStore::RowsRebuilt> col;
          for (std::size_t p = 0; p < per; ++p) {
            std::optional<CellStore::RowsRebuilt>& b = built[j * per + p];
            if (!b) continue;
            if (!col) {
              col = std::move(b);
              continue;
            }
            // The pieces hold blocks of the column in ascending order, none twice.
            std::ranges::move(b->stored.blocks, std::back_inserter(col->stored.blocks));
            std::ranges::move(b->filled.blocks, std::back_inserter(col->filled.blocks));
          }
          if (col) s_.cells_.installRows(std::move(*col));
        }
      }
    }

    void fillFrom() {
      onAllCores(std::size_t(height_), big_ ? 65536 : std::size_t(height_), [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) from_[to_[k]] = std::uint32_t(k);
      });
    }

    // How many stretches each of n columns moved at once is cut into: the cores the columns leave over, each
    // stretch at least 16,384 rows.
    std::size_t stretches(std::size_t n) const {
      if (!big_ || n == 0) return 1;
      return std::clamp<std::size_t>(coreCount() / n, 1, std::max<std::size_t>(1, std::size_t(height_) / 16384));
    }
    // The rows of stretch s of per.
    std::pair<std::int64_t, std::int64_t> stretch(std::size_t s, std::size_t per) const {
      const auto part = [&](std::size_t k) { return r0_ + height_ * std::int64_t(k) / std::int64_t(per); };
      return {part(s), part(s + 1) - 1};
    }

    Sheet& s_;
    const Rect r_;
    const std::span<const std::uint32_t> to_;
    const std::vector<std::pair<Addr, sheet::Cell>>& exact_;
    const std::int64_t r0_, r1_, height_;
    History& hist_;
    const bool keep_;                 // the history keeps this step's pre-images
    std::vector<std::int32_t> cols_;  // the columns of the range that hold cells
    bool big_ = false;                // enough cells to share out among threads
    std::vector<char> moved_;         // by column: a slot of it moves
    UnsetVector<std::uint32_t> from_;    // by new row - r0: the row - r0 it comes from
    std::unordered_map<Addr, const sheet::Cell*> exactAt_;
    std::vector<Addr> leaving_;                           // records that leave their rows, when slots travel
    std::vector<Addr> unshaped_;  // places a travelling shaped slot leaves for content of another shape
    std::vector<Addr> reshaped_;  // places a travelling shaped slot lands on where no slot of its shape goes on
    std::vector<Loc> recalc_;     // the travelling shaped formulas the readers of the range may not hold
    std::vector<std::pair<Addr, sheet::Cell>> arriving_;  // and where they land, with the exact cells
    MovedRows out_;
  };
  return rowMover(*this, r, to, exact).run();
}

}  // namespace qel::sheet
