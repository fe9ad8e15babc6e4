#pragma once
// Helpers of the index's block rebuilds, shared by the files that make blocks whole.

#include <cstdint>
#include <vector>

#include "sheet/store/occupancy.h"

namespace qel::sheet {

// Rank and count from the bits of a rebuilt block.
void recount(RowBlock& b);
// Block b of the column, made (and listed after every present id) when absent: blocks are made in ascending order.
RowBlock& blockAt(ColIndex& ci, std::int64_t b);
// Room in a block's slots for n more appended up to row r of the block, sized by the block's density so far.
void growForRows(std::vector<Slot>& v, std::size_t n, std::int64_t r);

}  // namespace qel::sheet
