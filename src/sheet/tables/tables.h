#pragma once
// Tables: a rectangle of a sheet whose first row names its columns, under a name that holds for the whole
// workbook. Formulas read a table by its bare name (its data rows) or by structured references (Sales[Amount],
// Sales[[#This Row],[Price]]); the references are bound to plain ranges at every evaluation, so they follow the
// table as it grows, shrinks or moves. A table grows over rows typed just below it, reads its column names from
// its header row again when that row is edited, and follows inserts, deletes and moves of its cells.
//
// A sheet's tables are one immutable list kept as the sheet's part "tables" (undopart.h): every change installs a
// changed copy in the open step, so undo and redo put whole lists back. The list keeps the order in which tables
// were added, and every query hands out copies. Names compare by their upper-case forms, column names by simple
// case folding.
//
// The model reaches this package only through its seams, attached by Attach: the file record "tables" of a
// sheet, the binding of table names and structured references, the settling of tables when a step closes, and
// the following of inserts, deletes and moves. Pivot tables and the screens read tables through the queries here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "sheet/workbook.h"

namespace qel::sheet::tables {

using formula::Addr;
using formula::Rect;

// --- The record ------------------------------------------------------------------------------------------------

// The rectangle of the data rows: the table's columns from the row below the header down to its last row.
Rect Data(const Table& t);

// --- Queries ---------------------------------------------------------------------------------------------------

// A copy of the sheet's tables in the order they were added.
std::vector<Table> Tables(const Sheet& s);
bool HasTables(const Sheet& s);
// The first table whose range, header row included, holds the cell.
std::optional<Table> TableAt(const Sheet& s, Addr a);

struct Found {
  sheet::Sheet* Sheet = nullptr;
  sheet::Table Table;
};
// The first table of the workbook (sheets in order, each sheet's tables in order) whose name equals the given
// one ignoring case.
std::optional<Found> TableNamed(const Workbook& wb, std::string_view name);
// "Table1", "Table2", …: the first that no table, defined name or region holds.
std::string NextTableName(const Workbook& wb);

// --- Names -----------------------------------------------------------------------------------------------------

// The rules of a defined name, then "A table's name can't start with nu.".
Status ValidTableName(std::string_view name);

// --- Changes: each one undo step; a refusal changes nothing and opens no step -------------------------------------

// Step "make table " + name over from..to (one row more when only the header row is given). Refusals: the name
// rules, "%s already names %s", "There's already a table named %s", "%s names a notebook output or a linked
// file", "A table needs a row below its header row", "A table can't overlap another table, a region or a pivot
// table". Blank and repeated header cells receive generated names (Column3, Amount2) in the cells.
Status CreateTable(Sheet& s, std::string_view name, Addr from, Addr to);
// Step "rename table " + the stored name: every formula naming the table is rewritten first. "There's no table
// by that name", then the name rules; the very same name does nothing.
Status RenameTable(Workbook& wb, std::string_view oldName, std::string_view newName);
// Step "resize table " + the stored name; the column names are read again from the new header row. Formulas are
// not rewritten: they read the new range at their next evaluation.
Status ResizeTable(Workbook& wb, std::string_view name, Addr from, Addr to);
// Step "style table " + the stored name; the current flags again leave no undo step.
Status SetTableStyle(Workbook& wb, std::string_view name, bool banded, bool header);
// Step "remove table " + the stored name: formulas reading it are turned into plain references first.
Status RemoveTable(Workbook& wb, std::string_view name);

// --- What formulas, suggestions, go-to, pickers and drawing read ----------------------------------------------

// One name structured references can use: a table, or (once regions exist) a region's output table.
struct TableInfo {
  std::string Name;
  sheet::Sheet* Sheet = nullptr;
  Rect Range;  // header row included
  bool shown = false;
  std::vector<std::string> Cols;
  bool Region = false;
  // The range is known.
  bool Shown() const { return shown; }
};
// Sheet by sheet in workbook order: the sheet's tables in their order.
std::vector<TableInfo> TableInfos(const Workbook& wb);
// The first entry of TableInfos whose name equals the given one ignoring case.
std::optional<TableInfo> LookupTable(const Workbook& wb, std::string_view name);

// How the first table holding the cell styles it: on the header row (the table's Header flag, false); on a data
// row (false, whether it is banded: Banded set and an even distance from the header row); outside every table
// (false, false).
struct Look {
  bool Header = false;
  bool Banded = false;
};
Look TableLook(const Sheet& s, Addr a);

// The area a table name (#All) or structured reference text stands for, for the headless interface; none when
// the text is no table reference and the caller tries its other meanings. Failures: "there's no table named %s",
// "%s has no such column (columns: %s)", "%s names no rows of %s here: a formula's own row, or rows it hasn't".
struct Area {
  sheet::Sheet* Sheet = nullptr;
  Rect Range;
};
Result<std::optional<Area>> TableRange(const Workbook& wb, std::string_view text);

// --- Loading ---------------------------------------------------------------------------------------------------

// Adds a table as a file or an import holds it: no step, no overlap check, no formula rewritten. The name rules
// and "the range %s has no row below its header" refuse; names that do not fit the columns are read from the
// header cells instead, which are not written.
Status LoadTable(Sheet& s, std::string_view name, Addr from, Addr to, const std::vector<std::string>& names,
                 bool banded, bool header);

// --- Attaching -------------------------------------------------------------------------------------------------

// Attaches tables to the model's seams (filerecord.h, namebinding.h, recalchook.h, shifthook.h) once, at start;
// Detach takes them off again (tests).
void Attach();
void Detach();

}  // namespace qel::sheet::tables
