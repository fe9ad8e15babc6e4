#pragma once
// The linked SQLite table, view or query.

#include <memory>

#include "base/ctx.h"
#include "base/error.h"
#include "fileio/source.h"

namespace qel::fileio {

// Opens the source a spec names; TempDir (already defaulted) holds the work database when one is needed.
qel::Result<std::unique_ptr<Source>> openSQLiteSource(const Ctx& ctx, const SourceSpec& spec);

}  // namespace qel::fileio
