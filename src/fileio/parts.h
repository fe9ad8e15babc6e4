#pragma once
// A delimited file (CSV, TSV) written from a table given a part at a time, as a linked source's rows are read: the
// file holds the parts' rows in order, and no more than one part is held at once.

#include <memory>
#include <string>

#include "fileio/fileio.h"
#include "fileio/snapshot.h"
#include "sheet/store/occupancy.h"

namespace qel::fileio {

// The next part, its rows below the last part's; null once there are no more.
using NextPart = sheet::FnRef<qel::Result<std::shared_ptr<const Snapshot>>()>;

// Writes the parts into a temporary beside path, renamed over it once all are in, as a whole export is.
qel::Result<ExportResult> ExportDelimitedParts(const std::string& path, Kind kind, NextPart next);

}  // namespace qel::fileio
