#pragma once
// Helpers shared by the sources of the undo history.

#include <cstdint>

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
