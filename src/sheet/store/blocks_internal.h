#pragma once
// Helpers of the index's block rebuilds, shared by the files that make blocks whole.

#include <cstdint>

#include "sheet/store/occupancy.h"

namespace qel::sheet {

// Rank and count from the bits of a rebuilt block.
void recount(RowBlock& b);
// Block b of the column, made (and listed after every present id) when absent: blocks are made in ascending order.
RowBlock& blockAt(ColIndex& ci, std::int64_t b);

}  // namespace qel::sheet
