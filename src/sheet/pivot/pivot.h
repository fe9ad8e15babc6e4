#pragma once
// Pivot tables: a definition (Pivot, kept by the model in features.h) summarises a source range of another sheet
// onto a sheet of its own. This package creates, checks and replaces definitions as undo steps, follows the
// source sheet through renames and inserted or deleted lines, computes the summary (calc.h), lays it out as
// derived cells within every recalculation, and files the definition as one JSON object.
//
// Everything runs on the thread that owns the workbook.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "formula/formula.h"
#include "formula/ref.h"
#include "sheet/features.h"

namespace qel::sheet {

class Sheet;
class Workbook;

// --- Names -----------------------------------------------------------------------------------------------------

// "sum", "counta", "count", "countunique", "average", "max", "min", "rows"; outside them "sum".
std::string_view String(Summarize s);
// The upper-case title ("SUM") and the editor's description ("Add the numbers").
std::string_view Title(Summarize s);
std::string_view Desc(Summarize s);
// The results take the number format of the summarised column (sum, average, max, min).
bool Numeric(Summarize s);
// "", "percent_of_row", "percent_of_column", "percent_of_total".
std::string_view String(ShowAs s);
// "Default", "% of row", "% of column", "% of grand total".
std::string_view Title(ShowAs s);
// The exact key; none for any other text.
std::optional<Summarize> ParseSummarize(std::string_view key);
std::optional<ShowAs> ParseShowAs(std::string_view key);

// --- The definition and the sheet ------------------------------------------------------------------------------

// Both absent, or both present and equal field by field.
bool samePivot(const std::optional<Pivot>& a, const std::optional<Pivot>& b);
// A copy of the sheet's definition and true; the zero Pivot and false on an ordinary sheet.
std::pair<Pivot, bool> PivotOf(const Sheet& s);
// The area of the last refresh's output and true on a pivot sheet.
std::pair<formula::Rect, bool> PivotRange(const Sheet& s);
// The message of the last failed refresh; empty after a good one.
std::string PivotError(const Sheet& s);
// "Pivot Table %d" with the smallest number that no sheet bears.
std::string NextPivotName(const Workbook& wb);
// Adds a pivot sheet right after the source as the step "create " + name; p's Source and Range are set from
// the arguments. An empty name takes NextPivotName; the name is made free (freeName) and checked as a sheet name.
Result<Sheet*> CreatePivot(Workbook& wb, Sheet& source, formula::Addr from, formula::Addr to, std::string_view name,
                           Pivot p);
// Installs the definition as one step (an empty label gives "edit pivot table"); nothing for an equal one.
// "A pivot table can't summarize its own sheet"; "A pivot table can't summarize a pivot table that reads it".
Status SetPivot(Sheet& s, std::string label, const Pivot& p);
Status checkPivot(const Sheet& s, const Pivot& p);
// The pivot sheets, in workbook order, whose Source names the sheet.
std::vector<Sheet*> pivotsOn(const Workbook& wb, const Sheet& source);
// Inside a rename's step: every definition reading the sheet keyed oldKey reads newName.
void renamePivots(Workbook& wb, std::string_view oldKey, std::string_view newName);
// Inside an insert's or delete's step on the source sheet: ranges and field columns follow the lines; a range
// whose lines are all deleted makes the definition lost, a field whose column is deleted goes.
void shiftPivots(Sheet& source, bool rows, const formula::Span& span);
// The groups whose column the map keeps, with the mapped column.
std::vector<PivotGroup> shiftGroups(const std::vector<PivotGroup>& groups, const formula::PointMap& point);

// The header text of source column c ("Column C" when blank or unreadable).
std::string FieldName(const Workbook& wb, std::int64_t col, const Pivot& p);
// The field's own name, else e.g. "SUM of Amount".
std::string ValueTitle(const Workbook& wb, const PivotValue& v, const Pivot& p);
// "sum" when some record holds a number in the column (for a linked source: when its shape marks the column
// numeric), else "counta".
Summarize DefaultSummarize(const Workbook& wb, std::int64_t col, const Pivot& p);
// The distinct values offered for a filter on the column, under the definition's other filters.
std::vector<FilterValue> PivotFilterValues(const Workbook& wb, std::int64_t col, const Pivot& p);

// The source columns the definition reads: rows, columns, values, filters, duplicates kept.
std::vector<std::int64_t> fieldCols(const Pivot& p);

// --- The record ------------------------------------------------------------------------------------------------

// The compact one-line JSON object of the workbook file and of recorded macros.
Result<std::string> encodePivot(const Pivot& p);
// encodePivot as text; empty should encoding fail.
std::string JSON(const Pivot& p);
// Reads the object; on any failure p is the zero Pivot.
Status ParsePivot(std::string_view text, Pivot& p);

// --- Refresh ---------------------------------------------------------------------------------------------------

// Which pivot sheets the running recalculation refreshes: stale ones, and those whose source range holds a
// marked cell.
std::vector<Sheet*> stalePivots(Workbook& wb);
// Refreshes the sheets and recalculates from the cells they changed, nested at most 16 levels deep.
void refreshPivots(Workbook& wb, const std::vector<Sheet*>& sheets);

// --- Attaching -------------------------------------------------------------------------------------------------

// The "pivot" member of a sheet's file object, the refresh within recalculation, and the following of renames
// and inserted or deleted lines.
void AttachPivots();
void DetachPivots();

}  // namespace qel::sheet
