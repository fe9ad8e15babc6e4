#pragma once
// The readers of a rectangle of a sheet handed over one by one as they are found, for a caller that keeps them in a
// set of its own: the moved range of a sort tells its own cells apart by a bit each, where a hash set of a column
// of running totals would hold a million of them.

#include "sheet/store/occupancy.h"
#include "sheet/workbook.h"

namespace qel::sheet {

// What Sheet::readersIn gives, each at least once (a reader by two roads comes twice).
void EachReaderIn(const Sheet& s, Addr from, Addr to, bool rowsTravel, FnRef<void(const Loc&)> visit);
// EachReaderIn by stretches of a column: visit(first, rows) stands for first and the rows - 1 cells below it, so that
// the readers of a column of running totals come as one stretch.
void EachReaderRunIn(const Sheet& s, Addr from, Addr to, bool rowsTravel,
                     FnRef<void(const Loc& first, std::int64_t rows)> visit);

}  // namespace qel::sheet
