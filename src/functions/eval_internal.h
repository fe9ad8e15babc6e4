#pragma once
// Pieces shared by the evaluator's files: the guards that put the Reader's state back on every exit, the
// registry's streamed-evaluation hook and the array helpers.

#include <memory>
#include <vector>

#include "functions/eval.h"
#include "functions/registry.h"

namespace qel::functions {

// Restores the lift level and the arrays-wanted flag on every exit, unwinding included.
struct ModeGuard {
  Reader& r;
  std::int64_t lift;
  bool want;
  ModeGuard(Reader& rd, std::int64_t newLift, bool newWant) : r(rd), lift(rd.st_.lift), want(rd.st_.wantArr) {
    r.st_.lift = newLift;
    r.st_.wantArr = newWant;
  }
  ~ModeGuard() {
    r.st_.lift = lift;
    r.st_.wantArr = want;
  }
  ModeGuard(const ModeGuard&) = delete;
  ModeGuard& operator=(const ModeGuard&) = delete;
};

// Cuts the scope back to its length on entry on every exit.
struct ScopeGuard {
  Reader& r;
  std::size_t len;
  explicit ScopeGuard(Reader& rd) : r(rd), len(rd.st_.scope.size()) {}
  ~ScopeGuard() {
    if (r.st_.scope.size() > len) r.st_.scope.resize(len);
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
};

// The streamed-evaluation hook installed by a family, or null.
Streamer registryStreamer();

// Side by side (rows must agree) or stacked (columns must agree); null when they do not fit or exceed MaxArray.
ArrayRef hstack(const std::vector<ArrayRef>& as);
ArrayRef vstack(const std::vector<ArrayRef>& as);

// The stored rows and columns of an element-wise result of rows × cols over the operand arrays.
std::pair<std::int64_t, std::int64_t> shapeData(std::int64_t rows, std::int64_t cols,
                                                std::span<const Array* const> ops);
// What a function's hook keeps between the entries of one element-wise call, for as long as the call lasts (an
// order statistic sorts its data once for every rank asked); null when args are not those of such a call.
std::shared_ptr<const void>* liftKept(const CallArgs& args);
// Counts a refusal for ArraysRefused.
void refuseArray();
// Counts a refusal for holding more than MaxArrayText, for ArraysRefused and TextArraysRefused.
void refuseArrayText();
// Counts a refusal for passing MaxHeldArrays, for ArraysRefused and HeldArraysRefused.
void refuseHeldArray();
// Whether rows × cols exceeds MaxArray (no overflow); a true answer counts as a refusal, as every caller refuses.
inline bool tooBig(std::int64_t rows, std::int64_t cols) {
  bool over = rows < 0 || cols < 0 || (rows > 0 && MaxArray / rows < cols);
  if (over) refuseArray();
  return over;
}

}  // namespace qel::functions
