#pragma once
// The sheet loaders the importers fill sheets with: cells, widths and the width fit put in directly, with no undo
// step, protection check or recalculation per cell. Cells go through the sheet package's bulk loaders (sheet/file.h);
// the width rules and the fit are the importers' own.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "formula/ref.h"
#include "sheet/store/style.h"
#include "value/format.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::fileio {

// One cell: an address beyond the grid is ignored; the zero format lets the input's typed format become the
// cell's, a text format holds the input as text; a formula that does not parse is the error and places nothing.
Status load(sheet::Sheet& s, formula::Addr a, std::string_view input, const value::Format& f,
            const sheet::Style& st);
// 0 or less and 10 clear the width, above 240 is 240; a column past the grid is ignored.
void loadColWidth(sheet::Sheet& s, std::int64_t col, std::int64_t width);
// Widens the used columns to their first 200 rows' shown text (2 to 30 characters plus padding), except columns
// whose width is set.
void loadFitWidths(sheet::Sheet& s);
void unload(sheet::Sheet& s, formula::Addr a);
// A1 to the last filled column and row; A1:A1 for an empty sheet.
formula::Rect usedRange(const sheet::Sheet& s);

}  // namespace qel::fileio
