#pragma once
// Cells of one compiled code computed together (lanes): each operation of the code runs over all of them, which the
// compiler turns into vector instructions (lanes.cpp).

#include <cstddef>
#include <cstdint>

#include "formula/code.h"
#include "sheet/calc/tablefinds.h"
#include "sheet/store/occupancy.h"

namespace qel::sheet {

inline constexpr std::size_t Lanes = 64;
using LaneMask = std::uint64_t;

// What RunCodeWith gives each live lane at at[0..n), into res, reading only packed numbers without a look (the
// operands of a ref read down their column from the block found last): a lane whose operand is anything else, or
// where an operation gives no finite number or divides by zero, leaves live for the general road. The operations
// are the same, in the same order. With finds (last the worker's own), a table's search and another sheet's cell
// are answered by it, and a lane it gives none for leaves live; without, every lane of such code does.
void runLanes(const formula::Code& code, const Occupancy& stored, const formula::Addr* at, std::size_t n,
              LaneMask& live, double* res, const TableFinds* finds = nullptr, TableFinds::Last* last = nullptr);

}  // namespace qel::sheet
