#pragma once
// The state of one evaluation pass, its calculation maps and its range memo; private to the pass (evaluate.cpp,
// reader.cpp, recalc.cpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "functions/eval.h"
#include "sheet/calc.h"
#include "sheet/workbook.h"

namespace qel::sheet {

// Where cells compile one after another: the code compiled last, which the next cells of a filled or loaded
// column share when theirs is equal, and the code each cell compiles into, so that only code not shared
// allocates.
struct Compiling {
  std::shared_ptr<const formula::Code> last;
  formula::Code scratch;
};
// The cell's compiled code for its place, compiled first when it has none for it; null when it does not compile.
const formula::Code* codeFor(Cell& c, Addr a, Compiling& k);

struct PassIndex;
struct Reads;

// A pass's empty calculation map, one a small earlier pass on this thread left when there is one (or, for a pass
// expected to hold that many cells of stretches, a large one); and the end of a pass's map, which keeps it for the
// next when it is small, or made of stretches.
std::unique_ptr<CalcMap> newCalcMap(std::size_t expected = 0);
void dropCalcMap(std::unique_ptr<CalcMap>& m);

// From this many shaped slots on, a full pass lists them on all cores (appendShaped).
inline constexpr std::size_t ManyShaped = std::size_t(1) << 15;
// Makes a pending entry for every shaped slot of the store at the end of a fresh map, in address order, the
// blocks shared out among the cores (columns.cpp). With compute, the slots whose code reads only packed numbers
// without a look are computed instead and get none: what they read no formula writes, so they are settled before
// the pass starts, and a formula reading one finds it outside the pass. With finds, so are those searching a fixed
// table or reading another sheet's cell that it answers (a column of lookups joined to one index of its table).
class TableFinds;
void appendShaped(CellStore& store, CalcMap& calc, bool compute, const TableFinds* finds = nullptr);

// One pass: pulls pending cells through the readers, deepest first when the depth limit cuts a chain.
class Evaluator {
 public:
  Evaluator(Workbook& w, std::optional<CycleMap> cycle, std::int64_t limit)
      : w_(w), cycle_(std::move(cycle)), limit_(limit) {}

  // The current value of the cell, computing it first when it is pending.
  value::Value compute(sheet::Sheet& s, Addr a);
  // Computes the sheet's pending cells; false when the depth limit cut the sweep short (abandon has run).
  bool sweep(sheet::Sheet& s);
  // Computes the pending cells of order from next on, in that order, advancing next; false as sweep.
  bool sweepOrder(const std::vector<Loc>& order, std::size_t& next);
  // Computes the deferred cells, the latest first.
  void settle();
  // A lower depth limit, for a pass that runs on a small stack.
  void lower(std::int64_t limit) { limit_ = limit; }
  // The cells the cycle search found on cycles, before the sweeps.
  void cycles(std::optional<CycleMap> cycle) { cycle_ = std::move(cycle); }
  // Computes, level by level and on all cores, the pending formulas of large sheets that code answers from cells
  // already settled (quick.cpp); whatever else stays pending for the sweeps.
  void levels();
  // levels of one large sheet.
  void levelsOf(sheet::Sheet& s);
  // Turns the records the levels computed by code back into shaped slots where their shape allows (columns.cpp):
  // a filled or pasted column of one shape costs a slot a cell from then on, and the next full pass reads slots.
  void keepShaped(sheet::Sheet& s);
  // Computes, on all cores, the pending formulas of a large sheet whose code reads only packed numbers without a
  // look, many cells of one code at a time, one operation over all of them in turn; whatever else stays pending.
  void runs(sheet::Sheet& s);
  // Computes, in calculation order, the pending formulas of a small pass that code answers from cells already
  // settled, which lie on no cycle (quick.cpp); whether a pending record is left for the cycle search and sweeps.
  bool settledFirst();
  // Once the workbook is stopped: every formula the pass had not computed shows ErrStopped, and the other entries
  // take their stored values, so that nothing shows a value from before the change as if it were current.
  void stopHere();

 private:
  // compute of a full record whose calc entry is at pos (CalcMap::NoPos: none).
  value::Value computeAt(sheet::Sheet& s, Addr a, Cell& c, std::uint32_t pos);
  // compute of a pending shaped slot whose calc entry is at pos.
  value::Value computeShaped(sheet::Sheet& s, Addr a, std::uint32_t pos);
  void formula(sheet::Sheet& s, Addr a, Cell& c, CalcMap& calc, std::uint32_t pos);
  // codeFor on the pass's own thread.
  const formula::Code* codeOf(Cell& c, Addr a);
  // The automatic format of a result the code computed.
  value::Format codeFormat(SheetReader& rd, const formula::Code& code, Addr a, CellExpr& expr);
  // Computes one pending formula by its code from settled cells, exactly as formula() would; false, changing
  // nothing, when the cell needs the evaluator or reads a cell still to compute.
  bool quick(sheet::Sheet& s, Addr a, Cell& c, std::uint32_t pos);
  // quick on a sheet known to have no spills in a pass that is not decimal; lines: the sheet has line formats.
  bool quickAt(sheet::Sheet& s, Addr a, Cell& c, std::uint32_t pos, bool lines);
  // quick for the shaped slot at a: computed by its shape's code from settled cells, written into the slot (or
  // into a record it becomes when the result brings a format); false, changing nothing, otherwise.
  bool quickShaped(sheet::Sheet& s, Addr a, std::uint32_t pos);
  // quickShaped of the shaped slot f, as quickAt for a record.
  bool quickShapedAt(sheet::Sheet& s, Addr a, CellStore::Found f, std::uint32_t pos, bool lines);
  // The code's result at a from operands the pass has settled, on the pass's thread; reads tells what they were.
  std::optional<double> runSettled(sheet::Sheet& s, const formula::Code& code, Addr a, Reads& reads);
  // Writes what code computed for the pending shaped slot f at a, as computed does for a record; when the result
  // brings a format the slot becomes a record (own) if mayOwn, else nothing is written and the result is false.
  bool shapedComputed(sheet::Sheet& s, Addr a, CellStore::Found f, std::uint32_t pos, const formula::Code& code,
                      double v, bool infer, bool mayOwn);
  // Computes the waiting cells of a sheet's levels (their positions; mark is zero for every entry and left so),
  // each after the waiting cells it reads, as far as their operands allow.
  void chains(sheet::Sheet& s, const std::vector<std::uint32_t>& waiting, std::vector<std::uint8_t>& mark,
              const PassIndex& px);
  // Writes what code computed for a pending cell: its value, its automatic format (inferred, or none) and its
  // state; the store's cached totals are the caller's to drop.
  void computed(sheet::Sheet& s, Addr a, Cell& c, std::uint32_t pos, const formula::Code& code, double v, bool infer);
  bool attempt(const Loc& l);
  void abandon();
  void onCycle(const Loc& l);

  Workbook& w_;
  std::vector<Loc> pending_;  // deferred cells, a stack
  std::vector<Loc> stack_;    // cells whose formulas are being evaluated, outermost first
  std::optional<CycleMap> cycle_;
  std::int64_t limit_;
  Compiling compiling_;
  // The calc positions of the records of the sheet in levels that code computed there, for keepShaped.
  std::vector<std::uint32_t> computedRecords_;
  // The packed number settledFirst read last as an operand on the sheet it is at, while on.
  struct Held {
    Addr at{-1, -1};
    double num = 0;
    bool shown = false;
    bool on = false;
  } held_;
};

// A running aggregate over the columns c0..c1 from row r0 down: one snapshot per row holding stored cells.
struct RunAgg {
  std::vector<std::int64_t> rows;
  std::vector<functions::Agg> cum;
  std::int64_t next = 0;
  std::int64_t errRow = 0;
  std::optional<value::Value> err;
  bool busy = false;

  // Folds the rows from next through last.
  void extend(SheetReader& rd, sheet::Sheet& s, std::int64_t c0, std::int64_t c1, std::int64_t last);
  // The aggregate from r0 through row, or the error that stopped folding at or above it.
  std::pair<functions::Agg, std::optional<value::Value>> through(std::int64_t row) const;
};

struct AggKey {
  const sheet::Sheet* s = nullptr;
  std::int64_t c0 = 0, c1 = 0, r0 = 0;
  bool operator==(const AggKey&) const = default;
};
struct AggKeyHash {
  std::size_t operator()(const AggKey& k) const noexcept {
    std::size_t h = std::hash<const void*>()(k.s);
    for (std::int64_t x : {k.c0, k.c1, k.r0}) h = h * 1000003u ^ std::hash<std::int64_t>()(x);
    return h;
  }
};

// The running aggregates of one pass; a new pass starts empty.
class AggMemo {
 public:
  std::unordered_map<AggKey, RunAgg, AggKeyHash> m;
};

}  // namespace qel::sheet
