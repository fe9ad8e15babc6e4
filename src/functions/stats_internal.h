#pragma once
// Number gathering over some of a call's arguments, for the statistics and finance families: the rules of `nums`
// (errors end the walk, blanks skipped, non-numbers from cells, ranges and arrays skipped, direct values through
// ToNum), applied to a slice of the arguments or handed out one number at a time.

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "functions/eval.h"
#include "functions/registry.h"

namespace qel::functions {

// Visits every number of argument a under the rules of nums; the first error.
template <typename F>
std::optional<Value> eachNum(Arg a, Reader& r, F&& take) {
  return eachOf(a, r, [&take](const Value& v, bool direct) -> std::optional<Value> {
    if (v.Kind == value::KindError) return v;
    if (v.Kind == value::KindNumber) {
      take(v.Num);
      return std::nullopt;
    }
    if (v.Kind == value::KindEmpty || !direct) return std::nullopt;
    auto x = value::ToNum(v);
    if (!x) return x.error();
    take(*x);
    return std::nullopt;
  });
}

// The numbers of arguments from..to-1 (to clipped to the argument count), in order.
inline std::expected<std::vector<double>, Value> numsIn(const CallArgs& args, std::size_t from, std::size_t to,
                                                        Reader& r) {
  std::vector<double> out;
  for (std::size_t i = from; i < to && i < args.size(); ++i) {
    if (auto e = eachNum(args[i], r, [&out](double x) { out.push_back(x); })) return std::unexpected(std::move(*e));
  }
  return out;
}

}  // namespace qel::functions
