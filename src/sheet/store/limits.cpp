// The max-cells limit of one operation, process-wide.

#include "sheet/store/limits.h"

#include <atomic>

namespace qel::sheet {

namespace {
std::atomic<std::int64_t> maxCells{DefaultMaxCells};
}

std::int64_t MaxCells() { return maxCells.load(std::memory_order_relaxed); }

void SetMaxCells(std::int64_t n) { maxCells.store(n <= 0 ? DefaultMaxCells : n, std::memory_order_relaxed); }

}  // namespace qel::sheet
