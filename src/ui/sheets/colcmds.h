#pragma once
// Column widths in the full-screen program: the width prompt with its live preview, setting a width on the
// selected columns, and fitting columns to their contents (a double click on a column header's right edge).
//
// Widths count terminal cells, 1 to 240, 10 for a column without its own. Steps that change only widths join the
// step before them when it changed only widths or heights too, so one autofit, and everything done while the
// prompt is open, is one undo step.

#include <cstdint>
#include <vector>

#include "ui/sheets/sheets.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

class Model;
struct grid;

// Opens the "Column width (1-240):" size prompt over the selected columns.
void openWidth(Model& m);
// Sets the width on every column of the selection as one step "column width".
void setWidths(const grid& g, std::int64_t w);

// The display width of the widest value stored in each column from first to last (0 for an empty column),
// numbers in their General form; it walks the stored cells of those columns only.
std::vector<int> valueWidths(const sheet::Sheet& s, std::int64_t first, std::int64_t last);
// The width that fits a value width: room for the value and one blank each side, never narrower than the
// column's letters with the same room, at most 240.
std::int64_t fitWidth(std::int64_t col, int valueWidth);

}  // namespace qel::ui
