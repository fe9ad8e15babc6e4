#pragma once
// Numbers in ascending order for the order statistics (MEDIAN, MODE, LARGE, PERCENTILE, QUARTILE and their kin).
//
// Every order statistic reads its numbers through `Sorted`. Normally the numbers are gathered from the arguments
// and sorted in memory; a `Book` that also implements `Sorter` (the paged book of the large-source engine) hands
// out the sorted numbers of a whole range itself, sorted outside memory, so the statistic never holds the column.
// The contract of `Sorted` below is all such a book is given. Which statistics, and which of their arguments, take
// their numbers so is the `order` of their registry entry.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "functions/eval.h"

namespace qel::functions {

// One number and its position: the index in the order the numbers were read (argument order, a range row by row);
// smaller means earlier in the data.
struct PosNum {
  double v = 0;
  std::int64_t pos = 0;
};

// An iterator over numbers in ascending order. Len is exact and known before the first Next; Next yields exactly
// Len numbers, ascending, equal numbers in ascending position. A source that ends early or fails shows it by Next
// giving nothing before Len numbers and by Err. Used from the evaluating thread only.
class Sorted {
 public:
  virtual ~Sorted() = default;
  // Releases what the iterator holds. Called exactly once, after the statistic is computed, on every path.
  virtual Status Close() = 0;
  // A failure met while reading; meaningful once the iteration ended.
  virtual Status Err() = 0;
  virtual std::int64_t Len() = 0;
  // The next number, or nothing after the last.
  virtual std::optional<PosNum> Next() = 0;
};

// An optional extension of Book, found with dynamic_cast.
class Sorter {
 public:
  virtual ~Sorter() = default;
  // The numbers of every cell of r on the named sheet. An error value instead of an iterator is the statistic's
  // result.
  virtual std::pair<std::unique_ptr<Sorted>, std::optional<Value>> SortedNums(std::string_view sheet,
                                                                              const Rect& r) = 0;
};

}  // namespace qel::functions
