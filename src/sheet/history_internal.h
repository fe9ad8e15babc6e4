#pragma once
// Helpers shared by the sources of the undo history.

#include <cstdint>
#include <memory>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "base/unset.h"
#include "sheet/workbook.h"

namespace qel::sheet::detail {

// Whether an array of the sheet spills, or wants to spill, over a cell of r (its anchor included): the rows of r
// then move as cells, and a sort's step keeps cells. Arrays elsewhere leave the rows to move as slots.
// (history/rowmoves.cpp)
bool spillsOver(const Sheet& s, const Rect& r);
// Whether nothing of the sheet ties r's cells to their places: no array spills over r, and the sheet has no region,
// pivot table or pivot output. Its rows can then move as slots and a sort's step keep their order rather than
// their cells (unless a row holds what shapes a formula: history/rowmoves.cpp).
bool rowsMoveFree(const Sheet& s, const Rect& r);

// Whether a record can travel with its row as a slot when the rows move, its text, tree and reads moved with it:
// a formula entry that is no array and no member of one. (It travels when its shape also moves as its text would,
// which the row move finds out.)
inline bool mayTravel(const Cell& c) {
  return c.expr && c.Input.starts_with('=') && !IsArrayFormula(&c) && !c.spilled && !c.derived;
}

// What the formulas a row move's recalculation computed held before it, by column of the moved rectangle: put back
// into them by a restore of the move, they spare it the recalculation, as long as the workbook stays in the state
// the move left. A value is a number, nothing yet, or an error a shaped slot can hold, of a shaped slot or of a
// record whose result brings no format; texts are not kept.
struct MovedValues {
  struct Column {
    std::int64_t col = 0;
    std::vector<std::uint64_t> kept;  // bit row - r0: a value is kept for the row
    UnsetVector<double> num;          // by row - r0: the number, or the error's index among ShapedErrors
    UnsetVector<std::uint8_t> dec;    // by row - r0: the value mark a shaped slot holds for it

    // Keeps the number and mark v for row r0 + p.
    void keep(std::size_t p, std::pair<double, std::uint8_t> v) {
      kept[p / 64] |= std::uint64_t(1) << (p % 64);
      num[p] = v.first;
      dec[p] = v.second;
    }
  };
  std::vector<Column> cols;
  // By the rows the restore moves the values from, which they go into before the move and travel with; else by the
  // rows it moves them to, where they are written after it.
  bool before = false;
  std::int64_t count = 0;  // the values kept
  // The touched cells left out: where the restore puts a record back, which brings its own value, and plain values,
  // which no recalculation changes.
  std::int64_t others = 0;
};

// The values the touched cells hold now, by the rows they are at (`before`), for the restore `back` of the move
// (row r0 + k goes to r0 + back[k]), but where the restore puts one of the exact records back and where a plain
// value stands: null unless each is a cell of s inside r and each formula among them keeps its value so (valueOf
// in rowmoves.cpp). The first `listed` of the touched cells may come as the bits moveRows gave for them instead.
std::shared_ptr<MovedValues> keepValues(const Sheet& s, const Rect& r, std::span<const std::uint32_t> back,
                                        const std::vector<std::pair<Addr, Cell>>& exact,
                                        const std::vector<Loc>& touched, std::span<const std::uint64_t> bits = {},
                                        std::size_t listed = 0);
// What the restore of a move whose values are kept replaces: the values at the places it keeps them for, by the
// rows they are at before the restore (which the restore of its inverse moves them back to), and the values kept for
// records, by the places they land, for writeRecords.
struct Replaced {
  std::shared_ptr<MovedValues> values;
  std::vector<std::tuple<Addr, double, std::uint8_t>> records;
};
// Before the restore of m, whose values v are kept: the values the restore replaces, into out, and the values of v
// that go into their slots before the move (v.before) written there; false, out empty, when a place v keeps a
// value for holds no formula whose value can be kept (some values written before it).
bool valuesReplaced(Sheet& s, const RowMove& m, const MovedValues& v, Replaced& out);
// After that restore: the records' kept values written; false when a place holds no formula (some written before).
bool writeRecords(Sheet& s, const Replaced& r);
// After the restore of a move over r: writes v (kept by the rows the values go to) back; false when a place of v
// holds no formula of the kind kept, the values before it written.
bool writeValues(Sheet& s, const Rect& r, const MovedValues& v);
// While one lives on this thread, a row move lists none of the cells that read its rows, only the records that
// land: for a restore whose formulas take back the values kept for them, which leaves nothing else to recalculate.
class Unlisted {
 public:
  Unlisted();
  ~Unlisted();
  Unlisted(const Unlisted&) = delete;
  Unlisted& operator=(const Unlisted&) = delete;

 private:
  bool was_;
};
// Every row of r in the columns v keeps values for: what recalculates when v could not be written back after a
// move that listed no readers.
std::vector<Loc> keptCells(Sheet& s, const Rect& r, const MovedValues& v);
// Whether the cell is one v holds a value for.
bool keeps(const MovedValues& v, const Sheet& s, const Rect& r, const Loc& l);

// The estimate of the memory v holds, which the size of the step that keeps it counts. (change.cpp)
std::int64_t sizeOf(const MovedValues& v);
// The values kept on m, while the workbook stays in the state they were kept in; else null.
std::shared_ptr<MovedValues> keptFor(const Workbook& wb, const RowMove& m);
// Takes the values kept on every step of the workbook's history off, then keeps v (when both are given) on the one
// row move of st, a step on one of its stacks, for the workbook's state now; on the undo stack they count in its
// budget, which may drop older steps.
void keepOn(Workbook& wb, Step* st, std::shared_ptr<MovedValues> v);
// Drops the oldest steps of the undo stack while more than 100 remain, or while its bytes exceed the budget and at
// least two remain. (change.cpp)
void dropOldest(History& h);
// After a recalculation pass that followed a move whose values v kept: v, when the pass computed none but those.
std::shared_ptr<MovedValues> settled(std::shared_ptr<MovedValues> v);

template <typename Map, typename Pred>
void eraseIf(Map& m, Pred p) {
  for (auto it = m.begin(); it != m.end();) {
    if (p(*it)) {
      it = m.erase(it);
    } else {
      ++it;
    }
  }
}

// The column's width, 0 for the default.
inline std::int64_t currentWidth(const ColKey& k) {
  auto it = k.s->Widths().find(k.col);
  return it == k.s->Widths().end() ? 0 : it->second;
}

// The row's height, 0 when automatic.
inline std::int64_t currentHeight(const RowKey& k) {
  const auto& h = k.s->heights();
  if (!h) return 0;
  auto it = h->find(k.row);
  return it == h->end() ? 0 : it->second;
}

}  // namespace qel::sheet::detail
