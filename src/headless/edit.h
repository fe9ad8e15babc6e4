#pragma once
// Editing a workbook without a screen: typing entries into cells (Set), writing a table of records (WriteTable) and
// making a list of operations (Apply, Sort). Each call is exactly one undo step with a fixed label ("set", "write
// table", "apply operations"); the inner steps of the sheet operations join it. A failure stops the call and is
// returned; the changes before it stay in the workbook in memory, and callers then do not save the file.
//
// Sheet and range protection is honoured unless the caller forces the write; a rejecting validation rule refuses
// the entry even when forced, and a warning rule's text comes back among the warnings.
//
// The records here are the MCP tools' arguments: their JSON keys are fixed, and each field's description (the
// *Doc constants) is published in the tools' schemas.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "headless/value.h"

namespace qel::sheet {
class Workbook;
}

namespace qel::headless {

// --- Setting cells ----------------------------------------------------------------------------------------------

// One cell to set: "ref", "input", "value", "format" (the last three left out when empty).
struct Entry {
  std::string Ref;
  std::string Input;
  headless::Value Value;  // present, even as null, when given
  std::string Format;
};
inline constexpr std::string_view EntryRefDoc =
    "one cell, as formulas write it: B7, Q3!B7, 'Q3 plan'!B7; a range when only format is given";
inline constexpr std::string_view EntryInputDoc =
    "what to type, as a person types it in en-US form: =SUM(A1:A6), $1,200.50, 12%, 2026-09-29, '00123 for text; "
    "empty clears the cell";
inline constexpr std::string_view EntryValueDoc =
    "instead of input, the value with its type: 3.5, \"00123\" (text), true, null (clears), {\"currency\": 3.5}, "
    "{\"percent\": 0.12}, {\"date\": \"2026-09-29\"}, {\"time\": \"14:30\"}, {\"duration\": \"90min\"}, {\"size\": "
    "\"1.5kb\"}, {\"number\": 1234.5, \"decimals\": 2}";
inline constexpr std::string_view EntryFormatDoc =
    "a number format code for the cell, or alone for every cell of ref: $#,##0.00, 0.0%, yyyy-mm-dd, #,##0";

// Types the entries in order as one step "set"; gives the validation warnings. An entry with only a format
// formats every cell its ref names. Messages: those of ResolveCell; "%s: give input or value, not both"; "%s: %w"
// for an unreadable value; "%s is protected (%s): --force sets it anyway" (or "formats it anyway"); "%s: %s" for
// a rejected entry; "%s: %s, at character %d of %s" for a formula that does not parse; "%s: %w" for the sheet's
// refusal. %s is the cell's qualified address.
Result<std::vector<std::string>> Set(sheet::Workbook& wb, const std::vector<Entry>& entries, bool force);

// --- Writing tables -----------------------------------------------------------------------------------------------

// One row as raw JSON: a record of the columns' values or a list of them in the columns' order.
struct Row {
  std::string JSON;
};

// "at", "columns", "rows", "formats".
struct TableSpec {
  std::string At;
  std::vector<std::string> Columns;
  std::vector<Row> Rows;
  std::map<std::string, std::string> Formats;
};
inline constexpr std::string_view TableAtDoc = "the table's top-left cell, where its header goes: A1, Q3!B2";
inline constexpr std::string_view TableColumnsDoc =
    "the columns' names in order, left to right; rows' other fields follow them. Give it: a record's fields may "
    "arrive in any order";
inline constexpr std::string_view TableRowsDoc =
    "the rows, each a record of the columns' values or a list of them in columns' order, typed as a cell's value "
    "is: {\"Item\": \"Tea\", \"Price\": {\"currency\": 3.5}, \"Bought\": {\"date\": \"2026-09-29\"}} or [\"Tea\", "
    "{\"currency\": 3.5}, {\"date\": \"2026-09-29\"}]";
inline constexpr std::string_view TableFormatsDoc =
    "number format codes by column name, for every cell of the column under the header: {\"Price\": \"$#,##0.00\"}";

// The result of a write that may warn: the warnings met so far, and the error that stopped it, if any.
struct Written {
  std::vector<std::string> Warnings;
  Status Err;
};

// Writes the header at `at` and one row per record under it, as one step "write table". Column formats come from
// the codes, else from the first typed format of the column. Messages: those of ResolveCell; "row %d isn't a
// record of the columns' values, or a list of them in columns' order: %s"; "row %d, %s: %w"; "a table of %d rows
// and %d columns doesn't fit at %s"; the cells' refusals as in Set.
Written WriteTable(sheet::Workbook& wb, bool force, std::string_view at, const std::vector<std::string>& columns,
                   const std::vector<Row>& rows, const std::map<std::string, std::string>& formats);

// --- Operations ---------------------------------------------------------------------------------------------------

// "column", "descending".
struct SortKey {
  std::string Column;
  bool Descending = false;
};
inline constexpr std::string_view SortKeyColumnDoc = "a column letter (B) or the header's text";

// One operation: "op", then "ref", "input", "value", "format", "columns", "rows", "formats", "count", "name",
// "keys", "header", each left out when empty.
struct Operation {
  std::string Op;
  std::string Ref;
  std::string Input;
  headless::Value Value;
  std::string Format;
  std::vector<std::string> Columns;
  std::vector<Row> Rows;
  std::map<std::string, std::string> Formats;
  std::int64_t Count = 0;
  std::string Name;
  std::vector<SortKey> Keys;
  bool Header = false;
};
inline constexpr std::string_view OpOpDoc =
    "set, write_table, clear, insert_rows, delete_rows, insert_columns, delete_columns, add_sheet, rename_sheet, "
    "delete_sheet, define_name or sort";
inline constexpr std::string_view OpRefDoc =
    "the cell, range or sheet the operation acts on, as formulas write it: B7, Q3!A1:C9, 'Q3 plan'!A:A, a whole "
    "sheet as Q3! or 'Q3 plan' (Q3 alone is the cell Q3); for write_table its top-left cell";
inline constexpr std::string_view OpInputDoc =
    "for set: what to type, as a person types it in en-US form (=SUM(A1:A6), $3.50, 12%, 2026-09-29); empty clears "
    "the cell";
inline constexpr std::string_view OpValueDoc =
    "for set, instead of input: the value with its type, as write_cells takes it: {\"currency\": 3.5}, {\"date\": "
    "\"2026-09-29\"}, \"00123\"";
inline constexpr std::string_view OpFormatDoc =
    "for set: a number format code for the cell, or alone for every cell of ref: $#,##0.00, 0.0%, yyyy-mm-dd";
inline constexpr std::string_view OpColumnsDoc = "for write_table: the columns' names in order";
inline constexpr std::string_view OpRowsDoc =
    "for write_table: the rows, each a record of typed values or a list of them in columns' order, as write_table "
    "takes them";
inline constexpr std::string_view OpFormatsDoc = "for write_table: number format codes by column name";
inline constexpr std::string_view OpCountDoc =
    "for insert_rows and insert_columns: how many; 0 inserts as many as ref spans";
inline constexpr std::string_view OpNameDoc = "for add_sheet and rename_sheet the sheet's name, for define_name the range's";
inline constexpr std::string_view OpKeysDoc = "for sort: the columns to sort by, first first";
inline constexpr std::string_view OpHeaderDoc = "for sort: the range's first row is a header and stays in place";

// Makes the operations in order as one step "apply operations" on the active sheet; gives the notes (the
// warnings of set and write_table). A failure reads "operation %d (%s): %w".
Written Apply(sheet::Workbook& wb, const std::vector<Operation>& ops, bool force);
// Sorts the rows of the range (below the first with header) by the keys, first first. Messages: "name a column to
// sort %s by"; "%q isn't a column of %s: name it by its letter%s"; "%s has merged cells, which can't be sorted".
Status Sort(sheet::Workbook& wb, std::string_view ref, const std::vector<SortKey>& keys, bool header);

}  // namespace qel::headless
