#pragma once
// The runs of one shape down a column of a store, found a block at a time on all cores: what the indexes a sheet
// keeps of its formulas are built from when a file brings a million of them at once.

#include <cstdint>
#include <vector>

#include "sheet/store/store.h"

namespace qel::sheet {

// Rows from..to of column col hold shaped slots of the shape ref, and neither neighbour holds that shape.
struct ShapedRun {
  std::uint32_t ref = 0;
  std::int64_t col = 0, from = 0, to = -1;
};

// Every run of the store's shaped slots, by column, rows ascending.
std::vector<ShapedRun> ShapedRuns(const CellStore& cells);

}  // namespace qel::sheet
