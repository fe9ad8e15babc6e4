#pragma once
// Freezing the first rows or columns of the sheet on screen, so that they stay while the rest scrolls, and
// unfreezing them; the counts belong to the sheet's view state and are saved with the workbook.

#include <cstdint>

namespace qel::ui {

class Model;
struct registry;

// Freezes n rows (or columns) of the sheet on screen, 0 unfreezing; refused in ERROR mode when the freeze line
// would cut a merged area. The note tells how many of them fit the window when fewer do.
void freeze(Model& m, bool rows, std::int64_t n);

}  // namespace qel::ui
