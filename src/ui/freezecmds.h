#pragma once
// Freezing the first rows or columns of the sheet on screen, so that they stay while the rest scrolls, and
// unfreezing them; the counts belong to the sheet's view state and are saved with the workbook.

#include <cstdint>

namespace qel::ui {

class Model;
struct tables;

// Registers view.freeze_rows0, _rows1, _rows2, _rows_cur and view.freeze_cols0, _cols1, _cols2, _cols_cur.
void registerFreeze(tables& t);
// Freezes n rows (or columns) of the sheet on screen, 0 unfreezing; refused in ERROR mode when the freeze line
// would cut a merged area. The note tells how many of them fit the window when fewer do.
void freeze(Model& m, bool rows, std::int64_t n);

}  // namespace qel::ui
