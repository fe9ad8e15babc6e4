#pragma once
// Import and export of the file formats other than the workbook's own: the table of formats, the two front doors
// (Import of a file into a new workbook, Export of a snapshot to a file), stream import and encoding, the tails of
// growing files, and the conversions between NUON values and cells.
//
// Every format is a Kind, its 1-based row in the format table, which Kinds() walks in order (CSV, TSV, XLSX, SQLite,
// Parquet, WK1, JSON, NUON, HTML as the constants below name them). Any other Kind reads as the fallback row
// ("unknown", no extension, no functions, no flags). The
// XLSX row, whose reader and writer live elsewhere, carries its texts and flags here and refuses its transfers
// until those attach (AttachFormat).
//
// Imports never exceed the cell budget and never fail for it: what they leave out is said in the result's notes.
// A bad file fails with an error, and the partly built workbook is dropped. Exports write a temporary file beside
// the target and rename it into place, so a failed export leaves the old file as it was.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "locale/locale.h"
#include "fileio/io.h"
#include "fileio/snapshot.h"
#include "nuon/nuon.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}

namespace qel::fileio {

// --- The format table ------------------------------------------------------------------------------------------

struct Kind {
  std::int64_t v = 0;
  constexpr Kind() = default;
  constexpr Kind(std::int64_t k) : v(k) {}  // NOLINT: a Kind is its row number
  constexpr operator std::int64_t() const { return v; }

  std::string_view String() const;   // "CSV", "TSV", "XLSX", "SQLite", ...; "unknown" off the table
  std::string_view Noun() const;     // "CSV", "Excel", "1-2-3", ...
  std::string_view Label() const;    // "Comma-separated values", ...
  std::string_view About() const;    // the download menu's description; empty when the format cannot export
  std::string_view Ext() const;      // the first extension with its dot; empty off the table
  // The menu title base, a blank and the first extension in parentheses; empty when the format cannot export.
  std::string MenuTitle() const;
  bool CanImport() const;
  bool CanExport() const;
  bool IsText() const;  // a stream encoder: CSV, TSV, JSON, NUON
  bool HoldsSheets() const;
  bool HasTables() const;
  bool Grows() const;  // can be tailed as it grows (the table's flag)
};

inline constexpr Kind KindCSV = 1, KindTSV = 2, KindXLSX = 3, KindSQLite = 4, KindParquet = 5, KindWK1 = 6,
                      KindJSON = 7, KindNUON = 8, KindHTML = 9;

// Every row of the table, in its order: the one way to walk it, so that a new row reaches every loop.
std::span<const Kind> Kinds();

// The format of the path's extension (case ignored; the last "." after the last "/" or "\"), found only when it
// can import.
std::pair<Kind, bool> KindOf(std::string_view path);
// The same whatever the format can do.
std::pair<Kind, bool> ExportKindOf(std::string_view path);

// --- Progress, options, results --------------------------------------------------------------------------------

// Shared between the importing thread and one that shows progress; the two numbers are not read as a pair.
struct Progress {
  std::atomic<std::int64_t> rows{0};
  std::atomic<std::int64_t> permille{-1};
  // Rows so far and the fraction done from 0 to 1, or -1 when the importer cannot tell.
  std::pair<std::int64_t, double> Get() const;
  // Stores rows; with total above 0, min(done * 1000 / total, 1000) as the per-mille.
  void Report(std::int64_t rows, std::int64_t done, std::int64_t total);
};
std::pair<std::int64_t, double> Get(const Progress* p);
void Report(Progress* p, std::int64_t rows, std::int64_t done, std::int64_t total);

struct Options {
  std::string Table;            // the table of a file that holds several
  std::string Query;            // an SQL query instead of a table
  ::qel::fileio::Progress* Progress = nullptr;
  std::int64_t MaxCells = 0;    // 0: the max-cells setting; negative: no budget
  const locale::Locale* Locale = nullptr;  // null: the default locale
};

struct Result {
  sheet::Sheet* Sheet = nullptr;  // the sheet to show
  std::shared_ptr<sheet::Workbook> Book;  // owns the new workbook
  ::qel::fileio::Kind Kind;
  std::int64_t Rows = 0;
  std::vector<std::string> Notes;
};

struct ExportResult {
  std::int64_t Rows = 0;
  std::vector<std::string> Notes;
};

// What an import from a file of several tables, none named, fails with: the error's code is ErrNeedTableCode and
// its detail (Detail<NeedTable>) the tables; its text "the database has %d tables; pick one".
struct TableInfo {
  std::string Name;
  bool View = false;
  std::int64_t Rows = 0;
  std::vector<std::string> Cols;
};
struct NeedTable {
  std::vector<TableInfo> Tables;
};
inline constexpr std::string_view ErrNeedTableCode = "fileio.needtable";
Error ErrNeedTable(std::vector<TableInfo> tables);

// --- Whole-file transfers --------------------------------------------------------------------------------------

// The reader and writer of a format whose package lives above this one (XLSX) fill the kind's row at program
// start, before any transfer; a null function leaves that side as it was.
using Importer = qel::Result<Result> (*)(const Ctx&, const std::string&, const Options&);
using Exporter = qel::Result<ExportResult> (*)(const Ctx&, const std::string&, const Snapshot&, std::string_view);
void AttachFormat(Kind kind, Importer importer, Exporter exporter);

// Imports the file into a new workbook by its extension ("not a format qel can import" otherwise); a format of one
// sheet names it after Table or the file's base name, and widths are fitted unless the format keeps its own.
qel::Result<Result> Import(const Ctx& ctx, const std::string& path, const Options& opts);
// The same for a file of the given kind whatever its extension (a followed file whose format was named).
qel::Result<Result> Import(const Ctx& ctx, const std::string& path, Kind kind, const Options& opts);
// Writes the snapshot in the kind's format; "can't export %s files" for a kind without an exporter.
qel::Result<ExportResult> Export(const Ctx& ctx, const std::string& path, Kind kind, const Snapshot& snap,
                                 std::string_view table);

// The name made valid for a sheet: ":\/?*[]" become "_", blanks and then apostrophes trimmed at both ends, at most
// 31 characters; an empty result is "Sheet1".
std::string sheetName(std::string_view text);

// --- SQLite databases ------------------------------------------------------------------------------------------

// The tables and views of a database file, sorted by name, with their row counts (0 when counting failed or took
// too long) and column names; for the table picker.
qel::Result<std::vector<TableInfo>> Tables(const Ctx& ctx, const std::string& path);
// A table name of ASCII letters, digits and "_": every other character becomes "_", "_" is trimmed at both ends,
// an empty result is "sheet" and one that starts with a digit gets "t_" in front.
std::string TableName(std::string_view text);

// --- Streams ---------------------------------------------------------------------------------------------------

// A stream of unknown format into a one-sheet workbook named after name: JSON or NUON when the first meaningful
// byte opens a list or a record, else CSV (TSV when the delimiter is the tab).
qel::Result<Result> ImportReader(const Ctx& ctx, std::string_view name, ByteReader& r, const Options& opts);
// Writes the snapshot to w in a kind that streams; "can't write %s to a stream" for others. w is not closed.
qel::Result<ExportResult> Encode(ByteWriter& w, Kind kind, const Snapshot& snap);

// --- NUON values and cells -------------------------------------------------------------------------------------

// A NUON value as a cell's value and number format, in the local time zone.
std::pair<value::Value, value::Format> NUONCell(const nuon::Value& v);
// A snapshot cell as a typed NUON value, in the local time zone.
nuon::Value CellValue(const SnapCell& c);
// The column names of a snapshot: its first row's shown text trimmed, or the column's letters when empty.
std::vector<std::string> snapColumns(const Snapshot& snap);

// --- Live rows -------------------------------------------------------------------------------------------------

// One cell of a region: a value and its display format.
struct LiveCell {
  value::Value V;
  value::Format F;
  bool operator==(const LiveCell&) const = default;
};
using LiveRow = std::vector<LiveCell>;

// The sheet's used range from A1 as live rows: row 0 is the header.
std::pair<LiveRow, std::vector<LiveRow>> Rows(const sheet::Sheet& s);
// A header cell: the name as text (line breaks and tabs as blanks), never a number; the automatic format.
LiveCell textCell(std::string_view name);

// --- Tails of growing files ------------------------------------------------------------------------------------

// What one Feed completed: the header when it changed since the last Feed (else empty) and the new rows. A row
// of a JSON or NUON tail made before a later column appeared is shorter than the header.
struct TailRows {
  LiveRow Header;
  std::vector<LiveRow> Rows;
};

// The incremental parser of a CSV, TSV, JSON or NUON file that only grows. The parser runs on a thread of its own
// and meets the caller only inside NewTail and Feed, each a handoff during which the caller waits, so the two
// never run at once. A record cut off at the end of the bytes fed so far waits for the next Feed. Feed and Close
// are called from one thread. Releasing the tail closes its input and joins the parser.
class Tail {
 public:
  Tail(Tail&&) noexcept;
  Tail& operator=(Tail&&) noexcept;
  ~Tail();
  // Hands the bytes to the parser and waits until it has used them all or ended; the bytes may be reused as soon
  // as it returns. No bytes only collects what is pending. The error is the parser's (with the rows completed
  // before it), returned by every later Feed too; after Close, or once the parser ended without one, it is "the
  // tail is closed".
  std::pair<TailRows, Status> Feed(std::string_view bytes);
  // Ends the input: the parser finishes the record in hand and ends. A second Close does nothing.
  void Close();

  struct pipe;

 private:
  friend qel::Result<Tail> NewTail(Kind kind, std::string_view head, const locale::Locale* loc);
  explicit Tail(std::unique_ptr<pipe> p);
  std::unique_ptr<pipe> p_;
};

// A tail for the kind. For CSV and TSV the head (the file's first bytes) gives the encoding, the delimiter and the
// decimal mark, and is not parsed: the caller then feeds the file from its first byte. JSON and NUON ignore it.
// Other kinds: "can't follow %s files as they grow".
qel::Result<Tail> NewTail(Kind kind, std::string_view head, const locale::Locale* loc);

// --- Notebook outputs ------------------------------------------------------------------------------------------

// A notebook cell's whole output as live rows, with the import's notes joined by "; ". Values printed one after
// another read as the items of one list; white space alone gives nothing. maxCells as in Options.
struct OutputRows {
  LiveRow Header;
  std::vector<LiveRow> Rows;
  std::string Note;
};
qel::Result<OutputRows> NUONRows(const Ctx& ctx, std::string_view nuon, std::int64_t maxCells);

// The records of a running output appended to a grid sheet whose row 0 names its columns: rows 1 to lastRow are
// taken and cols columns are in use. Each key goes to the column its row-0 text names (of two equal names the
// later column); a new key adds a column at the right with its name in row 0. No budget, no recalculation, no
// notes. On a syntax error or cancellation the rows placed so far stay, and the counts come with the error.
struct Appended {
  std::int64_t Rows = 0;  // rows appended
  std::int64_t Cols = 0;  // columns known now
};
std::pair<Appended, Status> AppendTable(const Ctx& ctx, sheet::Sheet& s, std::int64_t lastRow, std::int64_t cols,
                                        std::string_view nuon);

// --- Kept column formats and the date kinds of format codes ----------------------------------------------------

using KeptFormats = std::unordered_map<std::string, value::Format>;
// A parsed output: its header and rows, changed in place by KeepFormats.
struct LiveTable {
  LiveRow Header;
  std::vector<LiveRow> Rows;
};

// By column name, the format of each column's first number below the first row (none for the automatic format).
KeptFormats ColumnFormats(const Snapshot& snap);
// The cells of each header's column that hold numbers take the kept format of that header when the two formats
// show the same class of value.
void KeepFormats(LiveTable& table, const KeptFormats& kept);
// The class of value a format shows: 8 a date, 11 a duration, 13 a size, 2 any other number.
int nuonKind(const value::Format& f);
// A format code's kind by its letters: 8 date, 9 time, 10 date and time, 11 elapsed duration, 12 none of these.
value::FormatKind dateKind(std::string_view code);
// A calendar date is shown: date and date-time kinds, or a custom code of those kinds.
bool isDateFormat(const value::Format& f);

}  // namespace qel::fileio
