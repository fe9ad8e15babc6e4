#pragma once
// The linked Parquet file: opening reads the footer only; rows are read on demand by forward cursors, one per
// column and call, and a sorted or filtered view is a temporary file of row numbers built in one pass.

#include <memory>

#include "base/error.h"
#include "fileio/source.h"

namespace qel::fileio {

// Only Path and TempDir (already defaulted) are used.
qel::Result<std::unique_ptr<Source>> openParquetSource(const SourceSpec& spec);

// The rows of a source from first on, count of them, by scanning: the page of a plain view.
qel::Result<SourceView::Paged> scanPage(const Ctx& ctx, Source& s, std::int64_t first, std::int64_t count);

}  // namespace qel::fileio
