// Rows of a rectangle put in another order: what a sort does, and what the undo of a sort does back. A step keeps
// such a move as the order itself (a row move), so undo and redo move the rows again rather than write back a
// copy of every cell.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/unset.h"
#include "formula/shape.h"
#include "sheet/store/cores.h"
#include "sheet/calc/passhook.h"
#include "sheet/calc/reader.h"
#include "sheet/formulaops.h"
#include "sheet/history_internal.h"
#include "sheet/readersin.h"
#include "sheet/shapes.h"
#include "sheet/store/shapederror.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// Buffers taken with malloc, their elements made by their first writes.
struct freed {
  void operator()(void* p) const { std::free(p); }
};

// The records a move fetches at once (rowMover::fetchAhead).
constexpr std::size_t FetchAtOnce = 32;

// A restore that writes back the values kept for its formulas is under way on this thread (detail::Unlisted).
thread_local bool unlisted = false;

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
  // What a move needs to know of the record formulas of one shape (formula/shape.h) that travel as slots: the key,
  // which of their references (refs, then ranges, then xrefs) move with the row, and whether they recalculate
  // where they land.
  struct RecordShape {
    std::string key;
    std::vector<char> rowMoves;
    std::int64_t above = 0, below = 0;  // the rows the moving references reach, from the formula's own
    bool recalc = true;
    bool ok = false;
  };
  // The record shapes one task has met, by key.
  struct TaskShapes {
    std::unordered_map<std::string, std::uint32_t> ids;
    std::vector<RecordShape> shapes;
    std::string key;
    formula::Node lastTree;  // the tree of the last record met, of shape `last`
    std::uint32_t last = 0;
  };
  // A record that travels: its rich entry, where it comes from, its shape.
  struct Traveller {
    std::uint32_t rich = 0;
    std::int32_t col = 0;
    std::int64_t row = 0;
    std::uint32_t shape = 0;
  };
  // Above the store's shape indexes in a column's table of shapes: a record's shape.
  static constexpr std::uint32_t RecordShaped = 1u << 31;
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
      if (unlisted) {
        recalcBits_ = {};
        out_.touched.reserve(leaving_.size() + exact_.size());
      } else {
        // With room past the landing records for the step's own list of cells, which the caller puts ahead of
        // this one: it holds what the step listed before the move, and for each record that lands the place it
        // leaves and the place it lands on.
        const std::size_t landing = leaving_.size() + exact_.size();
        out_.touched = inOrder(3 * landing + hist_.dirty.size());
      }
      // A cell its step changed before the move and that has not been calculated since goes on marked where it
      // lands: the formulas travelling with it read it there, and nothing else recalculates them.
      for (Loc& l : hist_.dirty)
        if (l.s == &s_ && r_.Contains(l.a)) l.a.Row = dest(l.a.Row);
      takeLeaving();
      // A travelling formula's reads follow from its shape and place alone: only the places where the shape
      // changes register theirs anew.
      for (Addr a : unshaped_) s_.unindex(a);
      rebuildColumns();
      landRecords();
      for (Addr a : reshaped_) s_.indexAt(a);
      for (auto& [a, c] : arriving_) {
        out_.touched.push_back(Loc{&s_, a});
        s_.place(a, std::move(c));
      }
      return std::move(out_);
    }

   private:
    std::int64_t dest(std::int64_t row) const { return r0_ + std::int64_t(to_[std::size_t(row - r0_)]); }
    bool moves(std::int64_t row) const { return dest(row) != row; }

    // The readers of the range and the travelling formulas to recalculate, each once: those in the range in the
    // order of its columns and rows, so that the recalculation meets a column of formulas reading the row above
    // (running totals) from its top, and none twice; the others after them. Those in the range are told apart by
    // a bit each as they are found (a column of running totals is a million of them), the travelling formulas'
    // bits already set by slotsTravel; with room for `landing` more.
    std::vector<Loc> inOrder(std::size_t landing) {
      const std::size_t width = std::size_t(r_.To.Col - r_.From.Col + 1), stride = wordsPerCol() * 64;
      if (recalcBits_.empty()) recalcBits_.assign(width * wordsPerCol(), 0);
      std::vector<std::uint64_t>& in = recalcBits_;
      std::vector<Loc> others;
      std::unordered_set<Loc> elsewhere;
      auto other = [&](const Loc& l) {
        if (elsewhere.insert(l).second) others.push_back(l);
      };
      // A stretch of readers (a column of running totals) sets its bits a word at a time.
      EachReaderRunIn(s_, r_.From, r_.To, true, [&](const Loc& l, std::int64_t rows) {
        const std::int64_t last = l.a.Row + rows - 1;
        if (l.s != &s_ || l.a.Col < r_.From.Col || l.a.Col > r_.To.Col || last < r0_ || l.a.Row > r1_) {
          for (std::int64_t row = l.a.Row; row <= last; ++row) other(Loc{l.s, Addr{l.a.Col, row}});
          return;
        }
        for (std::int64_t row = l.a.Row; row < r0_; ++row) other(Loc{l.s, Addr{l.a.Col, row}});
        for (std::int64_t row = r1_ + 1; row <= last; ++row) other(Loc{l.s, Addr{l.a.Col, row}});
        const std::size_t base = std::size_t(l.a.Col - r_.From.Col) * stride;
        setBits(in, base + std::size_t(std::max(l.a.Row, r0_) - r0_), base + std::size_t(std::min(last, r1_) - r0_));
      });
      // Each part of the words writes its cells from the count of the parts before it.
      const std::size_t parts = std::clamp<std::size_t>(in.size() / 2048, 1, coreCount());
      std::vector<std::size_t> before(parts + 1, 0);
      onAllCores(parts, 1, [&](std::size_t t0, std::size_t t1) {
        for (std::size_t t = t0; t < t1; ++t)
          for (std::size_t w = in.size() * t / parts; w < in.size() * (t + 1) / parts; ++w)
            before[t + 1] += std::size_t(std::popcount(in[w]));
      });
      for (std::size_t t = 0; t < parts; ++t) before[t + 1] += before[t];
      // Room for the records that land, added last: growing a list of a million cells would copy it whole. Written
      // into the storage the dirty list kept from the last pass when it holds nothing now: fresh memory for a
      // million cells pays for each of its pages as it is first written.
      std::vector<Loc> out;
      if (hist_.dirty.empty()) out.swap(hist_.dirty);
      out.reserve(before[parts] + others.size() + landing);
      out.resize(before[parts] + others.size());
      onAllCores(parts, 1, [&](std::size_t t0, std::size_t t1) {
        for (std::size_t t = t0; t < t1; ++t) {
          std::size_t at = before[t];
          for (std::size_t w = in.size() * t / parts; w < in.size() * (t + 1) / parts; ++w)
            for (std::uint64_t bits = in[w]; bits; bits &= bits - 1) {
              const std::size_t k = w * 64 + std::size_t(std::countr_zero(bits));
              out[at++] = Loc{&s_, Addr{r_.From.Col + std::int64_t(k / stride), r0_ + std::int64_t(k % stride)}};
            }
        }
      });
      std::copy(others.begin(), others.end(), out.begin() + std::ptrdiff_t(before[parts]));
      out_.bits = std::move(recalcBits_);
      out_.listed = before[parts];
      recalcBits_ = {};
      return out;
    }
    // Sets bits k0..k1 of in.
    static void setBits(std::vector<std::uint64_t>& in, std::size_t k0, std::size_t k1) {
      const std::size_t w0 = k0 / 64, w1 = k1 / 64;
      const std::uint64_t head = ~std::uint64_t(0) << (k0 % 64), tail = ~std::uint64_t(0) >> (63 - k1 % 64);
      if (w0 == w1) {
        in[w0] |= head & tail;
        return;
      }
      in[w0] |= head;
      std::fill(in.begin() + std::ptrdiff_t(w0 + 1), in.begin() + std::ptrdiff_t(w1), ~std::uint64_t(0));
      in[w1] |= tail;
    }
    // The words of a column's bits among recalcBits_: a column's rows begin a word, so that threads marking
    // different columns, or stretches of whole words of one, share none.
    std::size_t wordsPerCol() const { return (std::size_t(height_) + 63) / 64; }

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
    // Whether the shaped formula of shape sh at column c reads only cells of its own row inside the range and
    // fixed cells outside it: its value then holds wherever it lands among the range's rows.
    bool readsOwnRow(const StoreShape& sh, std::int64_t c) const {
      // A fixed table or cell of this sheet inside the range has other rows in it after the move.
      const auto meets = [&](const Rect& x) {
        return x.From.Col <= r_.To.Col && x.To.Col >= r_.From.Col && x.From.Row <= r_.To.Row && x.To.Row >= r_.From.Row;
      };
      for (const Rect& x : sh.ranges)
        if (meets(x)) return false;
      for (const XRef& x : sh.xrefs)
        if (s_.wb_->Lookup(x.key) == &s_ && meets(x.r)) return false;
      for (const formula::Code::Step& st : sh.code->steps) {
        if (st.op != formula::Code::PushRef) continue;
        const std::int64_t tc = (st.abs & formula::AbsCol) ? st.col : c + st.col;
        if (st.abs & formula::AbsRow) {
          if (r_.Contains(Addr{tc, st.row})) return false;
        } else if (st.row != 0 || tc < r_.From.Col || tc > r_.To.Col) {
          return false;
        }
      }
      return true;
    }

    // The shape of a record formula, learnt from the first record of it in a stretch of a column: which of its
    // references move with the row, and whether its value holds where it lands (it reads only its own row inside
    // the range and fixed cells outside it). A record of a shape that is not `ok` leaves its row.
    RecordShape learnRecord(const sheet::Cell& rec, Addr at, std::int64_t n, const std::string& key) const {
      RecordShape sh;
      sh.key = key;
      formula::Node built;
      const formula::Node& tree = rec.expr.tree(built);
      if (!movableShape(tree, n)) return sh;
      sheet::Cell probe;
      setExpr(probe, formula::Rewrite(tree, formula::Shift(0, at.Row + 1 < formula::MaxRows ? 1 : -1)).first);
      if (probe.refs.size() != rec.refs.size() || probe.ranges.size() != rec.ranges.size() ||
          probe.xrefs.size() != rec.xrefs.size())
        return sh;
      const auto inCols = [&](std::int64_t c) { return c >= r_.From.Col && c <= r_.To.Col; };
      const auto meets = [&](const Rect& x) {
        return x.From.Col <= r_.To.Col && x.To.Col >= r_.From.Col && x.From.Row <= r_.To.Row && x.To.Row >= r_.From.Row;
      };
      bool holds = rec.names.empty() && !rec.Volatile;
      // A rectangle of this sheet, each corner's row moving or not.
      auto rect = [&](const Rect& was, const Rect& now, bool here) {
        const bool from = was.From.Row != now.From.Row, to = was.To.Row != now.To.Row;
        if (from != to) return false;
        sh.rowMoves.push_back(from);
        if (from) {
          sh.above = std::min({sh.above, was.From.Row - at.Row, was.To.Row - at.Row});
          sh.below = std::max({sh.below, was.From.Row - at.Row, was.To.Row - at.Row});
        }
        if (!here) {
          holds = holds && !from;
        } else if (from) {
          holds = holds && was.From.Row == at.Row && was.To.Row == at.Row && inCols(was.From.Col) && inCols(was.To.Col);
        } else {
          holds = holds && !meets(was);
        }
        return true;
      };
      for (std::size_t i = 0; i < rec.refs.size(); ++i)
        if (!rect(Rect{rec.refs[i], rec.refs[i]}, Rect{probe.refs[i], probe.refs[i]}, true)) return sh;
      for (std::size_t i = 0; i < rec.ranges.size(); ++i)
        if (!rect(rec.ranges[i], probe.ranges[i], true)) return sh;
      for (std::size_t i = 0; i < rec.xrefs.size(); ++i)
        if (!rect(rec.xrefs[i].r, probe.xrefs[i].r, s_.wb_->Lookup(rec.xrefs[i].key) == &s_)) return sh;
      sh.recalc = !holds;
      sh.ok = true;
      return sh;
    }

    // The shape among the task's of a record formula at row `row` (which moves) of column c, when it travels as a
    // slot: it lands where no exact cell is put, its text is the one its shape writes, and every reference that
    // moves with the row stays on the grid. One that can't leaves as a record and lands rewritten.
    std::optional<std::uint32_t> recordTravels(TaskShapes& ts, std::int64_t c, std::int64_t row,
                                               const sheet::Cell& rec) const {
      const Addr at{c, row};
      const std::int64_t d = dest(row) - row;
      if (!exactAt_.empty() && exactAt_.contains(Addr{c, row + d})) return std::nullopt;
      // A record of the last travelling record's shape is found without reading its text again when the two share
      // one tree, moved (a file's column of one formula, as read), else by its text being the one that shape writes
      // at its place; only a record of another shape has its text read for its key.
      if (ts.lastTree && rec.expr.likeTree().Same(ts.lastTree)) {
        if (IsArrayFormula(&rec) || rec.spilled || rec.derived) return std::nullopt;
      } else if (ts.lastTree && detail::mayTravel(rec) &&
                 formula::ShapeMatches(ts.shapes[ts.last].key, at, rec.Input)) {
        ts.lastTree = rec.expr.likeTree();
      } else {
        ts.lastTree = {};
      }
      if (!ts.lastTree) {
        if (!detail::mayTravel(rec)) return std::nullopt;
        std::int64_t n = 0;
        if (!formula::ShapeKey(rec.Input, at, ts.key, n)) return std::nullopt;
        auto [it, fresh] = ts.ids.try_emplace(ts.key, std::uint32_t(ts.shapes.size()));
        if (fresh) ts.shapes.push_back(learnRecord(rec, at, n, ts.key));
        const RecordShape& sh = ts.shapes[it->second];
        if (!sh.ok || sh.rowMoves.size() != rec.refs.size() + rec.ranges.size() + rec.xrefs.size() ||
            !formula::ShapeMatches(sh.key, at, rec.Input))
          return std::nullopt;
        ts.lastTree = rec.expr.likeTree();
        ts.last = it->second;
      }
      // Every reference that moves with the row stays on the grid.
      const RecordShape& sh = ts.shapes[ts.last];
      if (row + d + sh.above < 0 || row + d + sh.below >= formula::MaxRows) return std::nullopt;
      return ts.last;
    }

    // The records of travellers trs[i..end) (at most FetchAtOnce of them) into cells, their memory asked for at
    // once: after a sort the records lie in no row order, and one fetched at a time waits on memory twice (its
    // entry, then the record).
    void fetchAhead(std::span<const Traveller> trs, std::size_t i, std::size_t end,
                    std::array<sheet::Cell*, FetchAtOnce>& cells) const {
      for (std::size_t j = i; j < end; ++j) cells[j - i] = s_.cells_.richEntry(trs[j].rich);
      for (std::size_t j = i; j < end; ++j) {
        const char* p = reinterpret_cast<const char*>(cells[j - i]);
        for (std::size_t off = 0; off < sizeof(sheet::Cell); off += 64) __builtin_prefetch(p + off, 1);
      }
    }

    // The travelling records, now in their new rows, take the text, tree and reads of their shape there; their
    // values go with them.
    void landRecords() {
      // The parts' travellers counted as one list: a piece of it may take the end of one part and the start of
      // the next.
      std::vector<std::size_t> starts(travellers_.size() + 1, 0);
      for (std::size_t p = 0; p < travellers_.size(); ++p) starts[p + 1] = starts[p] + travellers_[p].size();
      const std::size_t total = starts.back();
      onAllCores(total, big_ ? 4096 : std::max<std::size_t>(total, 1), [&](std::size_t from, std::size_t end) {
        std::size_t p = std::size_t(std::upper_bound(starts.begin(), starts.end(), from) - starts.begin()) - 1;
        for (std::size_t i = from; i < end; p++) {
          const std::size_t lo = i - starts[p], hi = std::min(end, starts[p + 1]) - starts[p];
          landPart(travellers_[p], lo, hi);
          i = starts[p] + hi;
        }
      });
    }
    // Travellers trs[from..end) land.
    void landPart(std::span<const Traveller> trs, std::size_t from, std::size_t end) {
      std::string text;
      // The records of the next few travellers are fetched while this few land.
      std::array<std::array<sheet::Cell*, FetchAtOnce>, 2> cells{};
      if (from < end) fetchAhead(trs, from, std::min(end, from + FetchAtOnce), cells[0]);
      for (std::size_t i = from; i < end; ++i) {
        const std::size_t half = (i - from) / FetchAtOnce % 2;
        if ((i - from) % FetchAtOnce == 0 && i + FetchAtOnce < end)
          fetchAhead(trs, i + FetchAtOnce, std::min(end, i + 2 * FetchAtOnce), cells[half ^ 1]);
        const Traveller& tr = trs[i];
        const RecordShape& sh = recordShapes_[tr.shape];
        const std::int64_t q = dest(tr.row), d = q - tr.row;
        const Addr was{tr.col, tr.row}, at{tr.col, q};
        s_.cells_.relocateRich(tr.rich, at);
        sheet::Cell& c = *cells[half][(i - from) % FetchAtOnce];
        c.expr.shift(0, d);
        text.clear();
        if (formula::ShapeText(sh.key, at, text)) c.Input.assign(text);
        else c.Input = formula::Text(c.expr.tree());
        std::size_t k = 0;
        auto move = [&](Addr& from, Addr& to) {
          if (!sh.rowMoves[k++]) return;
          from.Row += d;
          if (&to != &from) to.Row += d;
        };
        for (Addr& a : c.refs) move(a, a);
        // A list none of whose references move stays shared with the rest of its shape.
        auto moves = [&](std::size_t n) {
          for (std::size_t i = k; i < k + n; ++i)
            if (sh.rowMoves[i]) return true;
          return false;
        };
        if (!moves(c.ranges.size())) k += c.ranges.size();
        else for (Rect& x : c.ranges.edit()) move(x.From, x.To);
        if (!moves(c.xrefs.size())) k += c.xrefs.size();
        else for (XRef& x : c.xrefs.edit()) move(x.r.From, x.r.To);
        if (c.code && c.codeAt == packPlace(was)) {
          c.codeAt = packPlace(at);
        } else {
          c.code.reset();
          c.codeAt = 0;
        }
      }
    }

    // Whether every cell can travel as a slot; if so, the records that leave their rows are found, and for the
    // shaped formulas that travel, the places whose shape changes and the formulas to recalculate.
    bool slotsTravel() {
      bool slots = detail::rowsMoveFree(s_, r_);
      for (const auto& [row, shapers] : s_.shapers_.rows)
        if (row >= r0_ && row <= r1_) slots = false;
      if (!slots) return false;
      // A column's stretch a task; only a store that holds records or shaped formulas can have any that leave.
      const bool stored = s_.cells_.richLive() > 0 || s_.cells_.shapedLive() > 0;
      // Each column cut into a stretch a core, the tasks taking the columns in turn, so that a thread's tasks
      // hold a stretch of each column: the columns of records (slow to walk) and of numbers (quick) are shared out
      // evenly among the threads.
      const std::size_t ncols = std::max<std::size_t>(cols_.size(), 1);
      const std::size_t per =
          big_ ? std::clamp<std::size_t>(coreCount(), 1, std::max<std::size_t>(1, std::size_t(height_) / 16384)) : 1;
      const std::size_t tasks = cols_.size() * per;
      const auto colOf = [ncols](std::size_t t) { return t % ncols; };
      const auto partOf = [ncols](std::size_t t) { return t / ncols; };
      std::vector<std::vector<Addr>> leave(tasks), unshaped(tasks), reshaped(tasks);
      std::vector<std::vector<Traveller>> records(tasks);      // the records that travel, their shapes the task's
      std::vector<TaskShapes> known(tasks);
      std::vector<char> flagged(tasks, 0), moving(tasks, 0), shaped(tasks, 0);
      // By column and row - r0: 1 + the shape of the shaped slot that travels from there, RecordShaped + the shape
      // of a record that does, else 0; made of zero pages, so that only what is written or read costs anything.
      std::vector<std::unique_ptr<std::uint32_t[], freed>> shapeOf(cols_.size());
      if (stored) {
        from_.resize(std::size_t(height_));
        fillFrom();
        for (auto& col : shapeOf) {
          col.reset(static_cast<std::uint32_t*>(std::calloc(std::size_t(height_), sizeof(std::uint32_t))));
          if (!col) throw std::bad_alloc();
        }
      }
      onAllCores(tasks, big_ ? 1 : std::max<std::size_t>(tasks, 1), [&](std::size_t from, std::size_t end) {
        for (std::size_t t = from; t < end; ++t) {
          const std::int64_t c = cols_[colOf(t)];
          const auto [a, b] = stretch(partOf(t), per);
          bool any = false, anyShaped = false;  // kept here until the walk ends: the tasks' flags share cache lines
          // The moving records met and not yet asked about, asked about a few at a time, their memory fetched a
          // few ahead of being read: after a sort they lie in no row order. Two halves: one fills while the records
          // of the other, fetched when it was filled, are asked about.
          struct Half {
            std::array<std::pair<std::int64_t, std::uint32_t>, FetchAtOnce> rows;  // row, rich entry
            std::array<const sheet::Cell*, FetchAtOnce> recs;
            std::size_t n = 0;
          };
          std::array<Half, 2> halves;
          std::size_t filling = 0;
          auto fetch = [&](Half& h) {
            for (std::size_t k = 0; k < h.n; ++k) h.recs[k] = s_.cells_.richEntry(h.rows[k].second);
            for (std::size_t k = 0; k < h.n; ++k)
              for (std::size_t off = 0; off < sizeof(sheet::Cell); off += 64)
                __builtin_prefetch(reinterpret_cast<const char*>(h.recs[k]) + off);
          };
          auto askAbout = [&](Half& h) {
            for (std::size_t k = 0; k < h.n; ++k) {
              const auto [row, ref] = h.rows[k];
              if (auto sh = recordTravels(known[t], c, row, *h.recs[k])) {
                records[t].push_back(Traveller{ref, std::int32_t(c), row, *sh});
                anyShaped = true;
              } else {
                leave[t].push_back(Addr{c, row});
              }
            }
            h.n = 0;
          };
          auto queue = [&](std::int64_t row, std::uint32_t ref) {
            Half& h = halves[filling];
            h.rows[h.n++] = {row, ref};
            if (h.n < FetchAtOnce) return;
            fetch(h);
            filling ^= 1;
            askAbout(halves[filling]);
          };
          // Every record queued asked about, in the order met.
          auto ask = [&] {
            Half& h = halves[filling];
            fetch(h);
            askAbout(halves[filling ^ 1]);
            askAbout(h);
          };
          s_.cells_.colSlots(c, a, b, [&](std::int64_t row, const Slot& sl, bool) {
            if (sl.kind != sl.base()) return !(flagged[t] = 1);
            any = any || moves(row);
            if (!stored || !moves(row)) return true;
            if (sl.kind == SlotRich) {
              queue(row, sl.ref);
            } else if (sl.kind == SlotShaped) {
              ask();
              if (!travels(s_.cells_.shape(sl.ref), c, row)) {
                leave[t].push_back(Addr{c, row});
              } else {
                shapeOf[colOf(t)][std::size_t(row - r0_)] = sl.ref + 1;
                anyShaped = true;
              }
            }
            return true;
          });
          ask();
          moving[t] = any;
          shaped[t] = anyShaped;
        }
      });
      slots = std::none_of(flagged.begin(), flagged.end(), [](char f) { return f != 0; });
      // The records' shapes, the same key in the same column one shape, whichever stretches found it.
      if (slots) {
        std::map<std::pair<std::int64_t, std::string>, std::uint32_t> ids;
        for (std::size_t t = 0; t < tasks; ++t) {
          std::vector<std::uint32_t> global(known[t].shapes.size());
          for (std::size_t i = 0; i < global.size(); ++i) {
            RecordShape& sh = known[t].shapes[i];
            auto [it, fresh] =
                ids.try_emplace(std::pair{std::int64_t(cols_[colOf(t)]), sh.key},
                                std::uint32_t(recordShapes_.size()));
            if (fresh) recordShapes_.push_back(std::move(sh));
            global[i] = it->second;
          }
          for (Traveller& tr : records[t]) tr.shape = global[tr.shape];
        }
        onAllCores(tasks, big_ ? 1 : std::max<std::size_t>(tasks, 1), [&](std::size_t from, std::size_t end) {
          for (std::size_t t = from; t < end; ++t)
            for (const Traveller& tr : records[t])
              shapeOf[colOf(t)][std::size_t(tr.row - r0_)] = RecordShaped + tr.shape;
        });
      }
      // Where a travelling shaped slot comes from loses its shape's reads unless the slot landing there travels as
      // one of the same shape; where it lands gains them unless one of its shape travels on from there.
      // Walked by the rows they land on, each task whole words of a column's bits, so that the formulas to
      // recalculate are marked without a list or a lock; a travelling slot's shape decides whether its value
      // holds, asked once for a stretch of slots of one shape.
      if (slots && stored) {
        const std::size_t words = wordsPerCol();
        recalcBits_.assign(std::size_t(r_.To.Col - r_.From.Col + 1) * words, 0);
        std::vector<char> colShaped(cols_.size(), 0);  // a shaped slot or record of the column travels
        for (std::size_t t = 0; t < tasks; ++t) colShaped[colOf(t)] = colShaped[colOf(t)] || shaped[t];
        onAllCores(tasks, big_ ? 1 : std::max<std::size_t>(tasks, 1), [&](std::size_t from, std::size_t end) {
          for (std::size_t t = from; t < end; ++t) {
            if (!colShaped[colOf(t)]) continue;
            const std::uint32_t* shapes = shapeOf[colOf(t)].get();
            const std::int64_t c = cols_[colOf(t)];
            std::uint64_t* bits = recalcBits_.data() + std::size_t(c - r_.From.Col) * words;
            const std::size_t p = partOf(t), w0 = words * p / per, w1 = words * (p + 1) / per;
            std::uint32_t last = 0;
            bool holds = true;
            for (std::size_t k = w0 * 64; k < std::min(w1 * 64, std::size_t(height_)); ++k) {
              // The shapes of the slot that leaves this row and of the one that lands on it (0 for none).
              const std::uint32_t leaves = shapes[k], mine = shapes[from_[k]];
              if (leaves == mine) {
                if (mine == 0) continue;
              } else {
                const Addr at{c, r0_ + std::int64_t(k)};
                if (leaves != 0) unshaped[t].push_back(at);
                if (mine == 0) continue;
                reshaped[t].push_back(at);
              }
              const bool same = leaves == mine;
              if (mine != last) {
                last = mine;
                holds = mine >= RecordShaped ? !recordShapes_[mine - RecordShaped].recalc
                                             : readsOwnRow(s_.cells_.shape(mine - 1), c);
              }
              if (!same || !holds) bits[k / 64] |= std::uint64_t(1) << (k % 64);
            }
          }
        });
      }
      moved_.assign(cols_.size(), 0);
      for (std::size_t t = 0; t < tasks; ++t) moved_[colOf(t)] = moved_[colOf(t)] || moving[t];
      for (const auto& l : leave) leaving_.insert(leaving_.end(), l.begin(), l.end());
      for (const auto& l : unshaped) unshaped_.insert(unshaped_.end(), l.begin(), l.end());
      for (const auto& l : reshaped) reshaped_.insert(reshaped_.end(), l.begin(), l.end());
      // The travellers stay in the tasks' lists, which landRecords reads as one: joined, two million of them would
      // be copied once more into memory new to the process.
      travellers_ = std::move(records);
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
    // By column of the range (wordsPerCol words each) and new row - r0: the travelling formulas the readers of the
    // range may not hold, and then those readers too.
    std::vector<std::uint64_t> recalcBits_;
    std::vector<RecordShape> recordShapes_;  // of the records that travel
    std::vector<std::vector<Traveller>> travellers_;  // the records that travel as slots, in parts
    std::vector<std::pair<Addr, sheet::Cell>> arriving_;  // and where they land, with the exact cells
    MovedRows out_;
  };
  return rowMover(*this, r, to, exact).run();
}

}  // namespace qel::sheet

namespace qel::sheet {

using detail::MovedValues;

namespace {

// The value a formula cell shows, as kept: a number, or an error of those a shaped slot can hold (num its index
// among ShapedErrors), marked as a shaped slot marks its value; none for anything else (a text, a format the
// result brings), which is not kept. Records and shaped slots alike, since a recalculation may turn one into the
// other.
std::optional<std::pair<double, std::uint8_t>> valueOf(const CellStore& cells, std::int64_t c, std::int64_t row,
                                                       const Slot& sl) {
  if (sl.kind == SlotShaped) return std::pair{sl.num, sl.dec};
  if (sl.kind != SlotRich) return std::nullopt;
  const Cell* rec = cells.recordAt(Addr{c, row});
  if (!rec || !rec->expr || !rec->Auto.IsZero() || rec->spilled || IsArrayFormula(rec)) return std::nullopt;
  if (rec->Value.Kind == value::KindNumber) return std::pair{rec->Value.Num, std::uint8_t(0)};
  if (rec->Value.Kind == value::KindEmpty) return std::pair{0.0, std::uint8_t(1)};
  if (rec->Value.Kind != value::KindError) return std::nullopt;
  if (const auto e = shapedErrorOf(rec->Value.Str)) return std::pair{double(*e), ShapedError};
  return std::nullopt;
}

// Whether the slot holds a formula, whose value a recalculation may change.
bool formulaSlot(const CellStore& cells, std::int64_t c, std::int64_t row, const Slot& sl) {
  return sl.kind == SlotShaped || (sl.kind == SlotRich && IsFormula(cells.recordAt(Addr{c, row})));
}

// The rows of column c in r0..r1 that hold slots, ascending, each slot writable: visit(row, found) gives false to
// stop; false when stopped.
template <typename F>
bool eachFound(const CellStore& cells, std::int64_t c, std::int64_t r0, std::int64_t r1, F&& visit) {
  const ColIndex* ci = cells.stored().col(c);
  if (!ci) return true;
  for (auto it = std::lower_bound(ci->ids.begin(), ci->ids.end(), std::int32_t(r0 / BlockRows));
       it != ci->ids.end() && *it <= r1 / BlockRows; ++it) {
    RowBlock* b = ci->blocks[std::size_t(*it)].get();
    const std::int64_t base = std::int64_t(*it) * BlockRows;
    std::uint32_t pos = 0;
    for (std::size_t w = 0; w < BlockWords; ++w)
      for (std::uint64_t bits = b->bits[w]; bits; bits &= bits - 1, ++pos) {
        const std::int64_t row = base + std::int64_t(w) * 64 + std::countr_zero(bits);
        if (row >= r0 && row <= r1 && !visit(row, CellStore::Found{b, pos})) return false;
      }
  }
  return true;
}

bool test(const std::vector<std::uint64_t>& bits, std::size_t k) { return (bits[k / 64] >> (k % 64)) & 1; }

// Writes a kept value into the shaped slot at row of column c. The cached totals of the blocks written drop once a
// block: last is the block dropped last, for a walk down the column.
void putSlotValue(CellStore& cells, std::int64_t c, std::int64_t row, Slot& sl, double num, std::uint8_t mark,
                  std::int64_t& last) {
  sl.num = num;
  sl.dec = mark;
  if (row / BlockRows != last) {
    last = row / BlockRows;
    cells.changedWords(c, last, std::uint16_t(~0u));
  }
}

}  // namespace

std::shared_ptr<MovedValues> detail::keepValues(const Sheet& s, const Rect& r, std::span<const std::uint32_t> back,
                                                const std::vector<std::pair<Addr, Cell>>& exact,
                                                const std::vector<Loc>& all, std::span<const std::uint64_t> bits,
                                                std::size_t listed) {
  std::unordered_set<Addr> put;
  for (const auto& [a, c] : exact) put.insert(a);
  const std::int64_t r0 = r.From.Row, height = r.To.Row - r0 + 1;
  const std::size_t words = (std::size_t(height) + 63) / 64;
  auto v = std::make_shared<MovedValues>();
  v->before = true;
  // The cells the mover gave as bits need no walk: their columns and rows are read off the words.
  const std::size_t width = std::size_t(r.To.Col - r.From.Col + 1);
  if (bits.size() != width * words || listed > all.size()) {
    bits = {};
    listed = 0;
  }
  std::vector<std::size_t> bitCols;  // by column of v taken from the bits: its column within r
  for (std::size_t c = 0; c < width && !bits.empty(); ++c) {
    const auto col = bits.subspan(c * words, words);
    if (std::any_of(col.begin(), col.end(), [](std::uint64_t w) { return w != 0; })) {
      v->cols.push_back(MovedValues::Column{r.From.Col + std::int64_t(c), {}, {}, {}});
      bitCols.push_back(c);
    }
  }
  const std::span<const Loc> touched = std::span<const Loc>(all).subspan(listed);
  // The touched rows by column of v, where they are now, found on every core: the columns first, then the rows.
  std::mutex lock;
  bool inside = true;
  onAllCores(touched.size(), 65536, [&](std::size_t b, std::size_t e) {
    std::vector<std::int64_t> mine;
    bool in = true;
    for (std::size_t i = b; i < e && in; ++i) {
      const Loc& l = touched[i];
      in = l.s == &s && r.Contains(l.a);
      if (in && (mine.empty() || mine.back() != l.a.Col) &&
          std::find(mine.begin(), mine.end(), l.a.Col) == mine.end())
        mine.push_back(l.a.Col);
    }
    std::lock_guard hold(lock);
    inside = inside && in;
    for (std::int64_t c : mine)
      if (std::none_of(v->cols.begin(), v->cols.end(), [&](const MovedValues::Column& k) { return k.col == c; }))
        v->cols.push_back(MovedValues::Column{c, {}, {}, {}});
  });
  if (!inside) return nullptr;
  std::vector<std::vector<std::uint64_t>> now(v->cols.size());
  // By column, the first and last touched word: a column with a cell or two touched is not walked whole.
  std::vector<std::pair<std::size_t, std::size_t>> span(v->cols.size(), {words, 0});
  for (std::size_t i = 0; i < v->cols.size(); ++i) {
    if (i >= bitCols.size()) {
      now[i].assign(words, 0);
      continue;
    }
    const auto col = bits.subspan(bitCols[i] * words, words);
    now[i].assign(col.begin(), col.end());
    std::size_t w0 = 0, w1 = words;
    while (col[w0] == 0) ++w0;  // the column has a bit set
    while (col[w1 - 1] == 0) --w1;
    span[i] = {w0, w1};
  }
  onAllCores(touched.size(), 65536, [&](std::size_t b, std::size_t e) {
    std::size_t at = 0;
    std::vector<std::pair<std::size_t, std::size_t>> mine(v->cols.size(), {words, 0});
    for (std::size_t i = b; i < e; ++i) {
      const Loc& l = touched[i];
      while (v->cols[at].col != l.a.Col) at = (at + 1) % v->cols.size();
      const auto k = std::size_t(l.a.Row - r0);
      std::atomic_ref<std::uint64_t>(now[at][k / 64]).fetch_or(std::uint64_t(1) << (k % 64), std::memory_order_relaxed);
      mine[at] = {std::min(mine[at].first, k / 64), std::max(mine[at].second, k / 64 + 1)};
    }
    std::lock_guard hold(lock);
    for (std::size_t c = 0; c < span.size(); ++c)
      span[c] = {std::min(span[c].first, mine[c].first), std::max(span[c].second, mine[c].second)};
  });
  const CellStore& cells = s.cells();
  for (std::size_t i = 0; i < v->cols.size(); ++i) {
    MovedValues::Column& col = v->cols[i];
    col.kept.assign(words, 0);
    col.num.resize(std::size_t(height));
    col.dec.resize(std::size_t(height));
    std::int64_t found = 0, wanted = 0;
    for (std::uint64_t w : now[i]) wanted += std::popcount(w);
    bool whole = true;
    // Each piece whole words of rows, so that no two write one word of bits.
    const auto [w0, w1] = span[i];
    onAllCores(w1 - w0, 256, [&](std::size_t wb, std::size_t we) {
      std::int64_t f = 0, k = 0, o = 0;
      const std::int64_t lo = r0 + std::int64_t(w0 + wb) * 64,
                         hi = std::min(r.To.Row, r0 + std::int64_t(w0 + we) * 64 - 1);
      const bool all = cells.colSlots(col.col, lo, hi, [&](std::int64_t row, const Slot& sl, bool) {
        const auto p = std::size_t(row - r0);
        if (!test(now[i], p)) return true;
        ++f;
        // A record the restore puts back brings its own value; a plain value is what it is.
        if ((!put.empty() && put.contains(Addr{col.col, r0 + std::int64_t(back[p])})) ||
            !formulaSlot(cells, col.col, row, sl)) {
          ++o;
          return true;
        }
        const auto val = valueOf(cells, col.col, row, sl);
        if (!val) return false;
        col.keep(p, *val);
        ++k;
        return true;
      });
      std::lock_guard hold(lock);
      whole = whole && all;
      found += f;
      v->count += k;
      v->others += o;
    });
    // A touched place that holds no slot (a cell emptied) has no value to keep.
    if (!whole || found != wanted) return nullptr;
  }
  return v;
}

bool detail::valuesReplaced(Sheet& s, const RowMove& m, const MovedValues& kept, Replaced& out) {
  const std::int64_t r0 = m.r.From.Row, height = m.r.To.Row - r0 + 1;
  const std::size_t words = (std::size_t(height) + 63) / 64;
  out.values = std::make_shared<MovedValues>();
  CellStore& cells = s.cells();
  for (const MovedValues::Column& from : kept.cols) {
    MovedValues::Column col{from.col, std::vector<std::uint64_t>(words, 0), {}, {}};
    col.num.resize(std::size_t(height));
    col.dec.resize(std::size_t(height));
    std::int64_t found = 0, last = -1;
    // Each slot now at row p goes to row m.to[p]: where a value is kept for it, the slot's own is the one the
    // restore replaces, and a restore of the inverse gives it back to p. A value kept by the row its slot leaves
    // goes into the slot here, to travel with it; a record's, once the record has landed.
    const bool whole = eachFound(cells, from.col, r0, m.r.To.Row, [&](std::int64_t row, CellStore::Found f) {
      const auto p = std::size_t(row - r0);
      const std::size_t at = kept.before ? p : m.to[p];
      if (!test(from.kept, at)) return true;
      Slot& sl = f.slot();
      const auto val = valueOf(cells, from.col, row, sl);
      if (!val) return false;
      col.keep(p, *val);
      ++found;
      if (!kept.before) return true;
      if (sl.kind != SlotShaped) {
        out.records.push_back({Addr{from.col, r0 + std::int64_t(m.to[p])}, from.num[at], from.dec[at]});
        return true;
      }
      putSlotValue(cells, from.col, row, sl, from.num[at], from.dec[at], last);
      return true;
    });
    std::int64_t wanted = 0;
    for (std::uint64_t w : from.kept) wanted += std::popcount(w);
    if (!whole || found != wanted) {
      out = {};
      return false;
    }
    out.values->count += found;
    out.values->cols.push_back(std::move(col));
  }
  return true;
}

namespace {

// Writes a kept value, marked as valueOf marks it, into the formula record at a; false when a holds none.
bool putRecordValue(CellStore& cells, Addr a, double num, std::uint8_t mark) {
  Cell* rec = cells.recordAt(a);
  if (!rec || !rec->expr || !rec->Auto.IsZero()) return false;
  rec->Value = mark == 0   ? value::Value{value::KindNumber, num, {}}
               : mark == 1 ? value::Value{}
                           : value::Value{value::KindError, 0, std::string(shapedErrorText(num))};
  cells.changed(a);
  return true;
}

// Writes a kept value into the formula at a, a record or a shaped slot; false when a holds neither.
bool putValue(CellStore& cells, Addr a, double num, std::uint8_t mark) {
  const std::optional<CellStore::Found> f = cells.find(a);
  if (!f) return false;
  if (f->slot().kind == SlotRich) return putRecordValue(cells, a, num, mark);
  if (f->slot().kind != SlotShaped) return false;
  f->slot().num = num;
  f->slot().dec = mark;
  cells.changed(a);
  return true;
}

}  // namespace

bool detail::writeRecords(Sheet& s, const Replaced& r) {
  for (const auto& [a, num, mark] : r.records)
    if (!putValue(s.cells(), a, num, mark)) return false;
  return true;
}

bool detail::writeValues(Sheet& s, const Rect& r, const MovedValues& v) {
  const std::int64_t r0 = r.From.Row;
  CellStore& cells = s.cells();
  for (const MovedValues::Column& col : v.cols) {
    std::int64_t last = -1;
    const bool whole = eachFound(cells, col.col, r0, r.To.Row, [&](std::int64_t row, CellStore::Found f) {
      const auto k = std::size_t(row - r0);
      if (!test(col.kept, k)) return true;
      if (f.slot().kind == SlotRich) return putRecordValue(cells, Addr{col.col, row}, col.num[k], col.dec[k]);
      if (f.slot().kind != SlotShaped) return false;
      putSlotValue(cells, col.col, row, f.slot(), col.num[k], col.dec[k], last);
      return true;
    });
    if (!whole) return false;
  }
  return true;
}

detail::Unlisted::Unlisted() : was_(unlisted) { unlisted = true; }
detail::Unlisted::~Unlisted() { unlisted = was_; }

std::vector<Loc> detail::keptCells(Sheet& s, const Rect& r, const MovedValues& v) {
  std::vector<Loc> out;
  out.reserve(v.cols.size() * std::size_t(r.To.Row - r.From.Row + 1));
  for (const MovedValues::Column& col : v.cols)
    for (std::int64_t row = r.From.Row; row <= r.To.Row; ++row) out.push_back(Loc{&s, Addr{col.col, row}});
  return out;
}

bool detail::keeps(const MovedValues& v, const Sheet& s, const Rect& r, const Loc& l) {
  if (l.s != &s || !r.Contains(l.a)) return false;
  for (const MovedValues::Column& col : v.cols)
    if (col.col == l.a.Col) return test(col.kept, std::size_t(l.a.Row - r.From.Row));
  return false;
}

std::shared_ptr<MovedValues> detail::keptFor(const Workbook& wb, const RowMove& m) {
  return m.values && m.version == wb.Version() ? m.values : nullptr;
}

namespace {

// Takes the kept values off every step of the history: once the workbook leaves the state they were kept in, it
// never comes back to it (its Version() only rises), so only the newest move's can still hold.
void forgetValues(History& h) {
  auto forget = [](Step& st) {
    std::int64_t n = 0;
    for (RowMove& m : st.moves) {
      if (m.values) n += detail::sizeOf(*m.values);
      m.values.reset();
    }
    return n;
  };
  for (auto& st : h.undo) {
    const std::int64_t n = forget(*st);
    st->bytes -= n;
    h.bytes -= n;
  }
  for (auto& st : h.redo) forget(*st);
}

}  // namespace

void detail::keepOn(Workbook& wb, Step* st, std::shared_ptr<MovedValues> v) {
  History& h = wb.hist();
  forgetValues(h);
  if (!st || !v) return;
  RowMove& m = st->moves.front();
  m.version = wb.Version();
  m.values = std::move(v);
  if (h.undo.empty() || h.undo.back().get() != st) return;
  // Counted in the budget of the undo stack they are kept on, as every step's memory is.
  const std::int64_t n = sizeOf(*m.values);
  st->bytes += n;
  h.bytes += n;
  dropOldest(h);
}

std::shared_ptr<MovedValues> detail::settled(std::shared_ptr<MovedValues> v) {
  const std::int64_t n = CellsOfLastPass();
  if (!v || n < 0 || n > v->count + v->others) return nullptr;
  return v;
}

}  // namespace qel::sheet
