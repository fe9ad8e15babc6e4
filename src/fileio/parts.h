#pragma once
// A delimited file (CSV, TSV) written from a table given a part at a time, as a linked source's rows are read: the
// file holds the parts' rows in order, and no more than one part is held at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "functions/eval.h"
#include "locale/locale.h"
#include "sheet/store/occupancy.h"
#include "value/format.h"

namespace qel::fileio {

// Rows × Cols cells of a table, as a source answers them and without making cells of them: each cell's value is
// Values' entry at its place (empty past Values' end, or for every cell when Values is null), and a number shows
// in its own format when Own holds one that isn't zero there, else in its column's.
struct RowsPart {
  const locale::Locale* Locale = nullptr;  // null: the canonical locale
  std::int64_t Rows = 0, Cols = 0;
  functions::ArrayRef Values;
  std::shared_ptr<const std::vector<value::Format>> Own;  // null, or one per cell, row by row
  std::vector<value::Format> Columns;                     // one per column
};

// The next part, its rows below the last part's; none once there are no more.
using NextPart = sheet::FnRef<qel::Result<std::optional<RowsPart>>()>;

// Writes the parts into a temporary beside path, renamed over it once all are in, as a whole export is; into a FIFO
// or device, straight, and stop ends the wait for its reader.
qel::Result<ExportResult> ExportDelimitedParts(const std::string& path, Kind kind, NextPart next,
                                               std::stop_token stop = {});

}  // namespace qel::fileio
