#pragma once
// The max-cells limit: how many cells one operation (paste, fill, fill series, a spill, an import) may write. One
// process-wide value, 10,000,000 from program start; any thread may read it while another sets it. Writing exactly
// the limit is allowed; callers refuse only when it is exceeded.

#include <cstdint>

namespace qel::sheet {

inline constexpr std::int64_t DefaultMaxCells = 10000000;

std::int64_t MaxCells();
// n, or the default for 0 and below.
void SetMaxCells(std::int64_t n);

}  // namespace qel::sheet
