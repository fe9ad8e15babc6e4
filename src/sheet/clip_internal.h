#pragma once
// The cell writers that paste, fill and fill series share.

#include <cstdint>

#include "sheet/cell.h"
#include "sheet/workbook.h"

namespace qel::sheet {

// Writes one pasted cell at a: none clears a stored cell there; values only enters valueInput of its value as if
// typed (the target keeps its look and note); otherwise a copy with its formula shifted by (dc, dr), its look and
// note travelling with it.
void pasteCell(Sheet& s, Addr a, const Cell* c, std::int64_t dc, std::int64_t dr, bool valuesOnly);
// pasteCell without values only, except that the target keeps its own note (none when it had none).
void fillCell(Sheet& s, Addr a, const Cell* c, std::int64_t dc, std::int64_t dr);

inline constexpr const char* TooManyCells = "That would write more cells than max-cells allows (see File > Settings)";

}  // namespace qel::sheet
