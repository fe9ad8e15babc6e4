#pragma once
// The order of cell values that sorting, the autofilter's value lists and pivot tables share, and the keys of a
// sort of rows (Sheet::SortRange).

#include <cstdint>

#include "value/value.h"

namespace qel::sheet {

// One sort key: an absolute 0-based column of the sheet, ascending unless Desc. Keys apply in list order, each
// deciding only between rows the ones before it find equal.
struct SortKey {
  std::int64_t Col = 0;
  bool Desc = false;
  bool operator==(const SortKey&) const = default;
};

// Negative when a sorts before b, 0 when equal, positive after, ascending: numbers, then texts, booleans, errors
// and anything else (empty). Numbers and booleans (FALSE before TRUE) by value; texts and errors by their full
// Unicode lower-case forms, byte by byte.
int sortCompare(const value::Value& a, const value::Value& b);

}  // namespace qel::sheet
