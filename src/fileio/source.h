#pragma once
// Linked sources: data sets too large to load into a workbook (a Parquet file, a table, view or query of an SQLite
// database), read where they lie, row by row or page by page.
//
// This header is the contract that every open source and every ordered view of one meets, whatever file it reads;
// the records that say what to open (SourceSpec) and how to order it (SourceOrder); and OpenSource, the one door
// that picks the implementation. The large-source engine (package paged) opens through OpenSource, reads rows
// through Scan and Fetch, and shows sorted or filtered orders through a SourceView.
//
// Rows are counted from 0 in the source's own order, columns from 0 in the order of Columns; every message that
// names a row or a column counts from 1. A cell is a LiveCell: a value and its number format.
//
// Sharing. One source is read by several threads at once (answer jobs, cursor threads, page jobs): every
// implementation makes Scan, Fetch, View and the views' Page safe for concurrent use. Close is called once, after
// every call on the source and its views has returned; after it, only Close of a view may still come, and it then
// does nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "fileio/fileio.h"
#include "sheet/features.h"
#include "value/format.h"

namespace qel::fileio {

// --- What to open, and how to order it -------------------------------------------------------------------------

struct SourceSpec {
  std::string Path;
  std::string Format;   // "Parquet" or "SQLite" in any case, overriding the extension; empty: by extension
  std::string Table;    // SQLite: the table or view; empty: the database's only table
  std::string Query;    // SQLite: a query whose result is the source; when set, Table is not used
  std::string TempDir;  // the folder of the source's temporary files; empty: the system's
  bool operator==(const SourceSpec&) const = default;
};

struct SourceColumn {
  std::string Name;      // Parquet: the leaf column's path joined with "."; SQLite: the result column's name
  value::Format Format;  // the format its cells carry when nothing better is known
  bool Numeric = false;  // the column holds numbers
  bool operator==(const SourceColumn&) const = default;
};

struct SourceSort {
  std::int64_t Col = 0;
  bool Desc = false;
  bool operator==(const SourceSort&) const = default;
};

struct SourceFilter {
  std::int64_t Col = 0;
  sheet::Condition Cond;
  bool operator==(const SourceFilter&) const = default;
};

// Sort keys, most significant first, and filters that a row of the view passes all of.
struct SourceOrder {
  std::vector<SourceSort> Sort;
  std::vector<SourceFilter> Filter;
  // The source's own order, unfiltered.
  bool IsZero() const { return Sort.empty() && Filter.empty(); }
  bool operator==(const SourceOrder&) const = default;
};

// A list of column indexes, or none for every column in order. A list that is present but empty reads no cells.
using ColList = std::optional<std::span<const std::int64_t>>;

// --- The contract ----------------------------------------------------------------------------------------------

// An ordered selection of a source's rows; which rows, in which order, is settled when the view is made.
class SourceView {
 public:
  virtual ~SourceView() = default;

  struct Paged {
    std::vector<std::int64_t> Rows;  // the source row each position shows
    std::vector<LiveRow> Cells;      // all of that row's cells
  };

  // Drops the view's temporary data (a plain view has none).
  virtual Status Close() = 0;
  // Positions first, first + 1, ... up to count of them (fewer at the end). A first position below 0 or at or past
  // Rows, or a count below 1, gives two empty lists and no error.
  virtual qel::Result<Paged> Page(const Ctx& ctx, std::int64_t first, std::int64_t count) = 0;
  // Never changes.
  virtual std::int64_t Rows() = 0;
};

// One cell of a run of rows read in bulk: its text views storage the run owns and lives as long as the run.
using RunCell = value::ValueView;

// Consecutive rows First … First + Rows − 1 of the columns a scan asked for, Rows × columns cells in row-major
// order; valid during the call that hands it over.
struct CellRun {
  std::int64_t First = 0;
  std::int64_t Rows = 0;
  std::span<const RunCell> Cells;
};

// Rows of a run at most.
inline constexpr std::int64_t RunRows = 4096;

// An open linked source.
class Source {
 public:
  virtual ~Source() = default;

  // Gets a run and says whether to go on.
  using RunFn = std::function<bool(const CellRun& run)>;

  // Gets a row number and that row's cells, and says whether to go on. The cells are one buffer refilled for
  // every row: valid during the call only, so a caller that keeps a row copies it.
  using RowFn = std::function<bool(std::int64_t row, std::span<const LiveCell> cells)>;

  // Releases the source and every temporary file it made; its views stop working.
  virtual Status Close() = 0;
  // A fresh copy on every call.
  virtual std::vector<SourceColumn> Columns() = 0;
  // One entry per requested row (any order, repeats allowed), in request order, each with one cell per requested
  // column. Rows are read in ascending order whatever order they were asked in (see fetchOrder).
  virtual qel::Result<std::vector<LiveRow>> Fetch(const Ctx& ctx, std::span<const std::int64_t> rows, ColList cols) = 0;
  // Fixed while the source is open.
  virtual std::int64_t Rows() = 0;
  // Calls fn for every row from first to the end, in source order, until fn says stop. A negative first counts as
  // 0; a first at or past the end calls nothing. Cancelling ctx ends the scan early with ctx's error.
  virtual Status Scan(const Ctx& ctx, std::int64_t first, ColList cols, const RowFn& fn) = 0;
  // The rows that pass the order's filters, in its sort. A zero order gives a plain view that costs nothing.
  virtual qel::Result<std::unique_ptr<SourceView>> View(const Ctx& ctx, const SourceOrder& order) = 0;
  // Scan of at most count rows from first, in runs of up to RunRows rows, each cell the value Scan gives (without
  // its format): for the folds and streams that read columns front to back and want no row at a time. This one
  // gathers Scan's rows; a source that can decode its columns in bulk does so.
  virtual Status ScanRuns(const Ctx& ctx, std::int64_t first, std::int64_t count, ColList cols, const RunFn& fn);
};

// --- Opening ---------------------------------------------------------------------------------------------------

// The kind a SourceSpec links, SQLite or Parquet: its Format among the names of the format table (case ignored), else
// its path's extension. Anything else fails with "only Parquet files and SQLite tables or queries can be linked
// as sources".
qel::Result<Kind> SourceKind(const SourceSpec& spec);

// Opens the source a SourceSpec names; an empty TempDir becomes the system's temporary folder. Only SQLite opening
// queries the file, so only it uses ctx. The shape of this function is the paged host's opener.
qel::Result<std::unique_ptr<Source>> OpenSource(const Ctx& ctx, const SourceSpec& spec);

// --- For implementations ---------------------------------------------------------------------------------------

// The first index of cols below 0 or at or past count fails with "the source has no column %d" (1-based); no
// list is fine.
Status checkCols(ColList cols, std::int64_t count);
// The positions 0 … rows.size() − 1 sorted by the row number at each, ascending (equal rows in either order).
std::vector<std::size_t> fetchOrder(std::span<const std::int64_t> rows);
// The view of a zero order: every row of s in its own order, each page fetched with every column. It holds s
// by reference and must not outlive it.
std::unique_ptr<SourceView> PlainView(Source& s);

}  // namespace qel::fileio
