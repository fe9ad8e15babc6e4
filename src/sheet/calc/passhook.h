#pragma once
// The moment a recalculation pass begins, for a screen that shows the change that set it off before a long pass
// holds it.

#include <cstdint>
#include <functional>

namespace qel::sheet {

class Workbook;

// On this thread from now on, f is called as a pass of a workbook begins with cells to compute, once the change that
// set it off is in place; empty (the default) calls nothing. Each thread has its own, so that a screen's update sees
// only the passes it runs itself.
void BeforePassOnThisThread(std::function<void(const Workbook&)> f);

// The cells the last pass on this thread marked to compute; -1 when it recalculated everything.
std::int64_t CellsOfLastPass();

}  // namespace qel::sheet
