#pragma once
// SQLite databases: the importer and exporter of the format table and the pieces they are made of.
//
// A database is opened for reading only, never through a URI name, with extension loading off and the schema
// untrusted; a query that a user or an agent hands in runs under an authorizer that refuses ATTACH, DETACH, PRAGMA
// and loading extensions. Every statement polls the caller's context, so a cancel interrupts it, and the row
// counts of the table list each get a short time of their own, so a slow view cannot hang the listing. Names of
// tables and columns are always quoted identifiers, never SQL.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "fileio/fileio.h"
#include "fileio/typed_internal.h"

namespace qel::fileio {

struct dbClose {
  void operator()(sqlite3* d) const { sqlite3_close_v2(d); }
};
struct stmtFinal {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using dbPtr = std::unique_ptr<sqlite3, dbClose>;
using stmtPtr = std::unique_ptr<sqlite3_stmt, stmtFinal>;

// What a running statement polls: the caller's context and, for one statement at a time, a deadline of its own.
struct watch {
  const Ctx* ctx = nullptr;
  std::optional<std::chrono::steady_clock::time_point> until;
};

// A database handle with its watch; the watch must not move while the handle lives.
struct database {
  dbPtr db;
  watch w;
};

// The engine's last error on the handle, or the context's when the context ended the statement.
Error dbError(const database& d);
// A hardened handle (no extensions, untrusted schema, defensive, no attachments) that polls its watch.
qel::Result<std::unique_ptr<database>> openDB(const Ctx& ctx, const std::string& path, int flags);
// An existing file, read only, query_only, under the authorizer; a missing file is the file system's error.
qel::Result<std::unique_ptr<database>> openSQLite(const Ctx& ctx, const std::string& path);
qel::Result<stmtPtr> prepare(const database& d, std::string_view sql);
Status exec(const database& d, const std::string& sql);
// The tables and views of the database, by name, with their row counts and columns.
qel::Result<std::vector<TableInfo>> tables(database& d);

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
// A result value as the column's declared type reads it.
sqliteValue columnValue(sqlite3_stmt* s, int j, declared how);

}  // namespace qel::fileio
