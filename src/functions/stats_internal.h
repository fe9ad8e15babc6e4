#pragma once
// Number gathering over some of a call's arguments, for the statistics and finance families: the rules of `nums`
// (errors end the walk, blanks skipped, non-numbers from cells, ranges and arrays skipped, direct values through
// ToNum), applied to a slice of the arguments or handed out one number at a time.

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "functions/eval.h"
#include "functions/eval_internal.h"
#include "functions/registry.h"

namespace qel::functions {

// The most numbers a list gathered from arguments holds: eight arrays' worth. The repeated Fill of whole-column
// arrays stands for up to 17 billion entries, more than memory holds as a list; past this the list is "#VALUE!",
// refused as an array past its cap is (the order statistics hold a Fill once with its count).
inline constexpr std::int64_t MaxListNums = 8 * MaxArray;

// Visits every number of argument a under the rules of nums; the first error. With `again`, a number that comes
// many times over (an array's Fill) is visited once and handed to again(x, more) for its other `more` times.
template <typename F, typename G>
std::optional<Value> eachNum(Arg a, Reader& r, F&& take, G&& again) {
  double last = 0;
  bool took = false;
  auto visit = [&](const Value& v, bool direct) -> std::optional<Value> {
    took = false;
    if (v.Kind == value::KindError) return v;
    if (v.Kind == value::KindNumber) {
      last = v.Num;
    } else {
      if (v.Kind == value::KindEmpty || !direct) return std::nullopt;
      auto x = value::ToNum(v);
      if (!x) return x.error();
      last = *x;
    }
    took = true;
    take(last);
    return std::nullopt;
  };
  return eachOf(a, r, visit, [&](std::int64_t more) {
    if (took) again(last, more);
  });
}
template <typename F>
std::optional<Value> eachNum(Arg a, Reader& r, F&& take) {
  return eachNum(a, r, take, [&take](double x, std::int64_t more) {
    for (std::int64_t i = 0; i < more; ++i) take(x);
  });
}

// Visits every number of every argument under the rules of nums, each with how many times it comes in a row (an
// array's Fill once for all its entries); the first error.
template <typename F>
std::optional<Value> eachNumTimes(const CallArgs& args, Reader& r, F&& f) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto e = eachNum(
        args[i], r, [&f](double x) { f(x, 1); }, [&f](double x, std::int64_t more) { f(x, more); });
    if (e) return e;
  }
  return std::nullopt;
}

// The numbers of arguments from..to-1 (to clipped to the argument count), in order; "#VALUE!" past MaxListNums.
inline std::expected<std::vector<double>, Value> numsIn(const CallArgs& args, std::size_t from, std::size_t to,
                                                        Reader& r) {
  std::vector<double> out;
  bool over = false;
  auto again = [&](double x, std::int64_t more) {
    if (over || more > MaxListNums - static_cast<std::int64_t>(out.size())) {
      over = true;
      return;
    }
    out.insert(out.end(), static_cast<std::size_t>(more), x);
  };
  for (std::size_t i = from; i < to && i < args.size(); ++i) {
    if (auto e = eachNum(args[i], r, [&out](double x) { out.push_back(x); }, again)) {
      return std::unexpected(std::move(*e));
    }
    if (over) {
      refuseArray();
      return std::unexpected(value::ErrValue);
    }
  }
  return out;
}

}  // namespace qel::functions
