#pragma once
// Dynamic-array spills: a formula whose result is an array shows the top-left value in its own cell (the anchor)
// and writes the rest into the cells right of and below it (the spill area).
//
// Settlement. The evaluation pass notes every array result (Workbook::noteSpill); right after it the
// recalculation runs Workbook::settleSpills, which applies the noted results anchor by anchor in reading order
// (sheet list position, row, column), writes and clears spilled cells without undo, marks what moved and runs the
// pass again, until nothing moves. A settlement that keeps moving stops after the 64th re-evaluation and marks
// the workbook Circular.
//
// Refusals. An array that cannot be placed keeps a blocked record whose `why` holds the reason, and its anchor
// shows "#REF!". In the order tested:
//   "Array result was not expanded because it would go past the edge of the sheet" (the area then ends at the
//       sheet's last row and column),
//   "Array result was not expanded because it would write more cells than max-cells allows (N)",
//   "Array result was not expanded because it would overwrite merged cells in " + the merged area,
//   "Array result was not expanded because it would overwrite data in " + the first cell held by an array whose
//       anchor comes earlier in reading order, else the first filled cell in the way (column by column),
//   and the circular reasons: an array that would spill into cells its own formula reads, directly or through
//       other formulas and arrays (spillcycle.cpp):
//   "Circular dependency: the array would spill into " + cell + ", which its formula reads",
//   "Circular dependency: the array would spill over " + region + "'s table, whose cells its formula reads",
//   "Circular dependency through another array" (an array whose area lies on another array's cycle).
// Of two arrays wanting the same cells, the one whose anchor comes first in reading order keeps them.
//
// Spilled cells carry the spilled flag in the store; their value is the array element, their own format, style
// and note stay, their automatic format is the anchor's. Cells that hold only a format, style or note never block.
//
// Invariants: placed spills never overlap; a placed spill's anchor holds a formula; the workbook's count of
// circular records equals the records with `circular` set; every record's area is in its sheet's spill index.
//
// The queries (Sheet::SpillAnchor, SpillArea, HasSpills, InSpill) answer for the rest of the system; the
// operations that keep records are members of Sheet and Workbook, declared in workbook.h.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "formula/ref.h"
#include "functions/eval.h"
#include "sheet/history.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {

// One anchor that has or wants a spill. Placed: empty why and an array. Blocked: a reason, no array, and as area
// the area it wants (for the edge refusal cut at the sheet's last row and column).
struct Spill {
  Rect area;         // anchor included; its top-left corner is the anchor
  std::string why;   // the refusal; empty when placed
  bool circular = false;
  functions::ArrayRef arr;
  value::Format Auto;  // the anchor's automatic format when placed; every spilled cell gets it
  bool stale = false;  // the next settlement applies the anchor again even when its array is unchanged

  bool placed() const { return why.empty() && arr != nullptr; }
};

// One array result waiting to be applied: the array (null when the anchor's formula stopped giving one), what
// the anchor showed when it was noted, and what it shows once placed (the formula's own result).
struct PendingSpill {
  functions::ArrayRef arr;
  value::Value v;
  value::Value top;
};

// What applying one pending result did: the cells to mark again, and whether the anchor's value changed.
struct SpillApplied {
  std::vector<Loc> touched;
  bool changed = false;
};

// Where an array goes: its area, the later anchors that must give way, the refusal (empty when it fits).
struct SpillPlan {
  Rect area;
  std::vector<Addr> giveWay;
  std::string why;
};

// The answer of the cycle test: the circular reason (empty: no cycle) and the other anchors on the cycle.
struct SpillVerdict {
  std::string why;
  std::vector<Loc> others;
};

// What the workbook keeps for settlement: the results waiting to be applied (none when nothing is pending), the
// per-anchor cycle counts and the recheck flag of the settlement running, and the circular records.
struct SpillBook {
  std::optional<std::unordered_map<Loc, PendingSpill>> spillWork;
  std::unordered_map<Loc, std::int64_t> spillCycles;
  bool spillRechecked = false;
  std::int64_t circArrays = 0;
};

// --- Shared by the spill records and the settlement ---

namespace detail {

inline bool sameFormat(const value::Format& a, const value::Format& b) {
  return a.Kind == b.Kind && a.Decimals == b.Decimals && a.Pattern == b.Pattern;
}

inline formula::Rect overlap(const formula::Rect& x, const formula::Rect& y) {
  return formula::Rect{{std::max(x.From.Col, y.From.Col), std::max(x.From.Row, y.From.Row)},
                       {std::min(x.To.Col, y.To.Col), std::min(x.To.Row, y.To.Row)}};
}

inline bool meets(const formula::Rect& x, const formula::Rect& y) {
  return x.From.Col <= y.To.Col && x.To.Col >= y.From.Col && x.From.Row <= y.To.Row && x.To.Row >= y.From.Row;
}

inline void append(std::vector<Loc>& to, std::vector<Loc> from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), from.begin(), from.end());
}

// The distinct anchors whose recorded areas overlap from..to, ascending.
std::vector<formula::Addr> anchorsOver(const RangeIndex& at, formula::Addr from, formula::Addr to);

}  // namespace detail

}  // namespace qel::sheet
