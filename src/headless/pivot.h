#pragma once
// Pivot tables without a screen: AddPivot builds one on a new sheet from a source range, its fields named by
// header text or column letter. The MCP server's pivot tool takes a PivotSpec; each field's description (the *Doc
// constants) is published in its schema.
#include <string>
#include <vector>

#include "base/error.h"

namespace qel::sheet {
class Workbook;
}  // namespace qel::sheet

namespace qel::headless {

// A column to summarize: "column", and "summarize" left out when empty.
struct PivotValueSpec {
  std::string Column;
  std::string Summarize;
};
inline constexpr std::string_view PivotValueColumnDoc = "by header or letter";
inline constexpr std::string_view PivotSummarizeDoc = "sum, counta, count, countunique, average, max or min; sum when empty";

// A pivot table to add: "source", "values", and "name", "rows", "columns", "totals" left out when empty.
struct PivotSpec {
  std::string Source;
  std::string Name;
  std::vector<std::string> Rows;
  std::vector<std::string> Columns;
  std::vector<PivotValueSpec> Values;
  bool Totals = false;
};
inline constexpr std::string_view PivotSourceDoc = "the data, header row included, e.g. Sales!A1:F99";
inline constexpr std::string_view PivotNameDoc = "the new sheet's name; Pivot Table N when empty";
inline constexpr std::string_view PivotRowsDoc = "columns whose values become rows, by header or letter";
inline constexpr std::string_view PivotColumnsDoc = "columns whose values become columns, by header or letter";
inline constexpr std::string_view PivotValuesDoc = "columns to summarize";
inline constexpr std::string_view PivotTotalsDoc = "add grand totals";

// Adds the pivot as the step "create " + the new sheet's name (joining the caller's step when one is open) and
// gives that name. Messages: those of Resolve and of finding a column; "name a column to summarize"; "summarize
// %q: sum, counta, count, countunique, average, max or min"; those of creating the sheet.
Result<std::string> AddPivot(sheet::Workbook& wb, const PivotSpec& spec);

}  // namespace qel::headless
