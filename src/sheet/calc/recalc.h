#pragma once
// Recalculation: after every change the workbook brings its formula results up to date.
//
// Two kinds. A full recalculation (Workbook::recalcAll) follows a structural change and loading; every cell the
// store keeps as a full record takes part. An incremental one (recalcFrom) takes the changed cells and,
// breadth-first, every cell whose formula reads one of them: directly, through a range, a defined name, a table
// or a shell region, or from another sheet; on request also every volatile cell. Closing an outermost undo step
// calls one of them.
//
// A recalculation is one marking (affectedBy, or marking everything), one evaluation pass (evaluate.cpp: cycles
// first, then cells pulled through the sheets' readers), spill settling, pivot refresh, region settling, and last
// a report to the telemetry hooks below.
//
// Levels. First, on every sheet with many pending cells, the formulas compiled code answers from settled cells
// (packed cells, records outside the pass or done) are computed level by level (quick.cpp): each level on all
// cores by workers of the pass, which writes the calculation states and block statistics itself between levels
// and joins the workers before going on; the cells left waiting on a chain are then computed each after the
// waiting cells it reads. Such cells lie on no cycle, so the cycle search only looks at what they leave.
//
// Order. When the cycle search runs (some pending formula reads a cell at or after its own), it also yields an
// order in which every formula comes after the pending formulas it reads, and the pass computes those first, in
// that order, so chains of any length compute without nesting. Plain arithmetic formulas run as compiled code
// (formula/code.h), shared by the cells of one shape; the evaluator computes everything else.
//
// Stack. Beyond that order evaluation is pulled: a formula reading a pending cell computes it first, nested up to
// functions::MaxDepth levels of the shared depth counter, far past a default thread stack. So the sweeps of a pass
// with more pending cells than SmallPass run on a thread of their own with EvalStack bytes of stack
// (RunWithStack), which the pass joins before it returns; a smaller pass, whose nesting is bounded by its cell
// count, runs on the caller's stack. Should that thread not start, the pass runs on the caller's stack with the
// depth limit cut to FallbackDepth: cells deeper than that are deferred and settled the same way, only more
// often. The depth-limit unwinding (functions::DepthUnwind) is thrown and caught on that one thread, inside the
// pass; nothing of it leaves the package.
//
// Stopping. Once the token a workbook was given (StopWhen) is stopped, the pass readers throw that same unwinding
// from Book::Poll, and the sweeps go no further: the formulas not yet computed show ErrStopped until a later
// recalculation computes them.
//
// Single-threaded to its callers: the model takes no locks and starts no long-lived threads; the hosts serialise
// access. The threads of a pass end before it returns.

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sheet/calc.h"
#include "sheet/namebinding.h"
#include "sheet/workbook.h"

namespace qel::sheet {

// --- Telemetry hooks -------------------------------------------------------------------------------------------
// Process-wide, empty until the command line fills them during start-up, before the first recalculation; never
// cleared. They run on the recalculating thread. With onRecalc empty a recalculation reads no clock.

using Elapsed = std::chrono::steady_clock::duration;
// A step of the trace begins: "recalc", "pivot" or "live".
inline std::function<void(const std::any& trace, std::string_view step)> onStepBegin;
// A recalculation ended: whether it was full, the cells evaluated (marked, or every stored cell for a full one),
// the stored cells and the volatile cells over all sheets, the workbook's Circular flag, and the time taken.
inline std::function<void(const std::any& trace, bool full, std::int64_t evaluated, std::int64_t cells,
                          std::int64_t volatileCells, bool circular, Elapsed took)>
    onRecalc;
// A pivot refresh ended: source records, groups, output cells written, whether it failed, the time taken.
inline std::function<void(const std::any& trace, std::int64_t records, std::int64_t groups, std::int64_t cells,
                          bool failed, Elapsed took)>
    onPivot;
// A live update of a region ended: rows it brought, cells changed, whether it replaced the region, time taken.
inline std::function<void(const std::any& trace, std::int64_t rows, std::int64_t cells, bool reset, Elapsed took)>
    onLive;

// What a formula shows that a stopped recalculation did not compute.
inline const value::Value ErrStopped{value::KindError, 0, "#STOPPED!"};

// --- Stack of the pass -----------------------------------------------------------------------------------------

inline constexpr std::size_t SmallPass = 64;
inline constexpr std::size_t EvalStack = std::size_t(1) << 30;
inline constexpr std::int64_t FallbackDepth = 2048;

// --- Marking ---------------------------------------------------------------------------------------------------

// The context of one marking, computed once: the named areas in use and, per sheet, whether some cross-sheet
// reference names it.
struct ReaderLookup {
  const Workbook* w = nullptr;
  std::vector<NamedUsers> named;
  std::unordered_set<const sheet::Sheet*> crossNamed;

  // Calls back once for every reader of the cell found (a reader may come more than once): direct readers,
  // range readers, users of named areas holding the cell, and cross-sheet readers covering it.
  void each(sheet::Sheet* s, Addr a, FnRef<void(sheet::Sheet*, Addr)> visit) const;
};

}  // namespace qel::sheet
