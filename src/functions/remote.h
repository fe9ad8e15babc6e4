#pragma once
// The exchange between formulas and the judgement service: the records of a call and its answer live with the
// Book (eval.h); here are the source of answers a workbook consults, the value a waiting cell shows, and the
// canonical key on which the answer cache and the recalculation engine file calls.

#include <optional>
#include <string>

#include "functions/eval.h"

namespace qel::functions {

// Where a workbook finds judgement answers (the answer cache). Lookup may be called from any evaluation and never
// waits for the service: it gives the answer stored under the call's Key (a failed one included), or nothing, and
// then queues the call for asking, at most once per key while it waits.
class RemoteSource {
 public:
  virtual ~RemoteSource() = default;
  virtual std::optional<RemoteAnswer> Lookup(const RemoteCall& call) = 0;
};

// What a cell shows while its answer has not come: an error kind, so dependent formulas wait too.
inline const Value Loading{value::KindError, 0, "Loading…"};

// The canonical key: equal calls give equal keys, on any thread. The kind and the question are length-prefixed
// ("4:noul3:abc"), then the state and the criteria by shape: "n" nothing, "f" shortest number ";", "s" and a
// length-prefixed text, "T"/"F", "l" level texts, "p" yes/no pair, "m" label map in byte order of its labels,
// "a" a list of values, "r" rows. A call of any other shape is "j" and the call's JSON.
//   a noul call about 5 asking abc with no meanings:       4:noul3:abcf5;p0:0:
std::string Key(const RemoteCall& c);

}  // namespace qel::functions
