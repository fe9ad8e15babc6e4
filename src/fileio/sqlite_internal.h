#pragma once
// SQLite databases: the importer and exporter of the format table and the pieces they are made of.
//
// A database is opened for reading only, never through a URI name, with extension loading off and the schema
// untrusted; a query that a user or an agent hands in runs under an authorizer that refuses ATTACH, DETACH, PRAGMA
// and loading extensions. Every statement polls the caller's context, so a cancel interrupts it, and the row
// counts of the table list each get a short time of their own, so a slow view cannot hang the listing. Names of
// tables and columns are always quoted identifiers, never SQL.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "fileio/fileio.h"
#include "fileio/typed_internal.h"

namespace qel::fileio {

qel::Result<Result> importSQLite(const Ctx& ctx, const std::string& path, const Options& opts);
qel::Result<ExportResult> exportSQLite(const Ctx& ctx, const std::string& path, const Snapshot& snap,
                                       std::string_view table);

// The engine's error text shortened: a leading "SQL logic error: " and a trailing " (1)" dropped.
std::string sqliteErr(std::string_view text);
// The name between double quotes with every double quote inside doubled.
std::string quoteIdent(std::string_view name);
// The SQL type of each column of the snapshot, from its first: "TEXT", "REAL" or "INTEGER".
std::vector<std::string_view> columnTypes(const Snapshot& snap);

// What a column's declared type makes of its values: booleans and times have no storage class of their own, so
// BOOLEAN columns hold 0 and 1, and DATE, DATETIME and TIMESTAMP columns hold ISO 8601 texts, Unix seconds or
// Julian day numbers.
enum class declared { plain, boolean, time };
declared declOf(std::string_view decltype_);
// An ISO 8601 date, or date and time with optional fraction and zone ("2024-03-05", "2024-03-05 09:30",
// "2024-03-05T09:30:15.5+02:00", "...Z"), as its date and clock.
std::optional<civilTime> parseTimeText(std::string_view s);

}  // namespace qel::fileio
