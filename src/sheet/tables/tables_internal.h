#pragma once
// The inner operations of tables, shared by the files of this package and its tests.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formula/formula.h"
#include "qjson/qjson.h"
#include "sheet/history.h"
#include "sheet/tables/tables.h"
#include "sheet/undopart.h"

namespace qel::sheet::tables {

// --- The sheet's list ------------------------------------------------------------------------------------------

// The part a sheet keeps its tables in. Keys hold the upper-case names beside the list, so that binding, which
// runs before every evaluation of a formula naming a table, compares without allocating.
struct TablesPart final : Part {
  std::vector<Table> list;
  std::vector<std::string> keys;
  std::vector<std::vector<std::string>> folded;  // each table's column names, folded
  explicit TablesPart(std::vector<Table> l);
  std::int64_t Bytes() const override;
  // A duplicated sheet's tables, renamed (copiedTables).
  PartRef CopyFor(const Sheet& dst) const override;
};
inline constexpr std::string_view partKey = "tables";

// The sheet's part, or null when it has no tables.
const TablesPart* partOf(const Sheet& s);
// The installed list, without copying; empty when none.
const std::vector<Table>& list(const Sheet& s);
// The list a part holds; empty for none.
const std::vector<Table>& listOf(const PartRef& p);

// The upper-case form table names compare by, and the simple case folding column names compare by.
std::string key(std::string_view name);
std::string fold(std::string_view name);

// --- Names and ranges ------------------------------------------------------------------------------------------

// self: the upper-case name of the table being renamed or resized, else empty.
Status checkTableName(const Workbook& wb, std::string_view name, std::string_view self);
Status checkTableRange(const Sheet& s, Addr from, Addr to, std::string_view self);
// Copies of the tables with fresh names: Sales becomes Sales_2, or the first of Sales_3, … that is free.
std::vector<Table> copiedTables(const Workbook& wb, const std::vector<Table>& list);

// --- Column names ----------------------------------------------------------------------------------------------

// The trimmed shown texts of the first address's row, from its column to the second's.
std::vector<std::string> rowTexts(const Sheet& s, Addr from, Addr to);
std::vector<std::string> columnNames(const std::vector<std::string>& texts, const std::vector<std::string>& previous);
std::string uniqueColumn(std::string_view base, std::int64_t n, const std::unordered_set<std::string>& taken);
// The names the header row gives now (the table's names as the previous ones); a name that differs from its
// cell's text is written into the cell inside the open step.
std::vector<std::string> headerNames(Sheet& s, const Table& t);

// --- Installing a list -----------------------------------------------------------------------------------------

// Installs the list in the open step: the autofilter over a changed table's old range follows it (unless
// withFilter is false, as for shifts, where the filter moves by itself), and the formulas using a changed table
// join the step's changed cells.
void putTables(Sheet& s, std::vector<Table> next, bool withFilter = true);
// Applies the edit to a copy of the first table of that upper-case name and installs the list; nothing without one.
void editTable(Sheet& s, std::string_view upper, const std::function<void(Table&)>& edit);
void followFilter(Sheet& s, const std::vector<Table>& old, const std::vector<Table>& next);
// The cells whose formulas use a table that differs between the two lists, or a name that only one list has.
std::vector<Loc> tableUsers(const Workbook& wb, const std::vector<Table>& old, const std::vector<Table>& next);
// The list the users of a sheet's tables were last marked for: a list installed here is known to its users, one a
// restore put back is not (settle.cpp).
void noteSeen(const Sheet& s, PartRef p);

// --- Binding ---------------------------------------------------------------------------------------------------

// What a name stands for during one call: a table, or a region's output table.
struct tableView {
  sheet::Sheet* sheet = nullptr;
  const Table* table = nullptr;  // the sheet's own record, valid until its list is next replaced; null for a region
  Rect range;                    // header row first
  const std::vector<std::string>* cols = nullptr;
  const std::vector<std::string>* folded = nullptr;  // cols, folded
  bool ready = false;
  bool loading = false;
  // A region's column names, which its first row gives; a table's stay with its record.
  std::vector<std::string> regionCols, regionFolded;
  const std::vector<std::string>& names() const { return cols ? *cols : regionCols; }
  const std::vector<std::string>& foldedNames() const { return folded ? *folded : regionFolded; }
  // The first and last row the items name, seen from the cell (sameSheet: the cell lies on the view's sheet).
  std::optional<std::pair<std::int64_t, std::int64_t>> rows(formula::TableItems items, std::optional<Addr> cell,
                                                            bool sameSheet) const;
  std::optional<std::pair<std::int64_t, std::int64_t>> colSpan(const formula::TableRef& ref) const;
};
// The table of the upper-case name; with regions, else the output table of the first region of that name. Bare
// names and structured references bind tables only: regions bind their own names (regions.h).
std::optional<tableView> findTable(const Workbook& wb, std::string_view upper, bool regions = false);
// A Ref, a Range or a RefErr: what the reference reads seen from the cell; thisRow are the $ flags a #This Row
// reference gets, every other reference being absolute.
formula::Node bindTable(const Sheet& s, Addr at, formula::Abs thisRow, const formula::TableRef& ref);
// The same over the view already found for the reference's table.
formula::Node bindTable(const Sheet& s, Addr at, formula::Abs thisRow, const formula::TableRef& ref,
                        const std::optional<tableView>& v);
// Rewrites every formula using the upper-case name with the callbacks, placing the cells that change.
void rewriteUsers(Workbook& wb, std::string_view upper, const formula::Rewriter& rw);
void renameTableInFormulas(Workbook& wb, std::string_view oldUpper, std::string_view newName);
void renameColumnInFormulas(Workbook& wb, std::string_view upper, std::string_view oldCol, std::string_view newCol);
void unbindTable(Workbook& wb, std::string_view upper);

// --- Settling, shifts and moves --------------------------------------------------------------------------------

void settleTables(Workbook& wb);
// Called once an insert or delete has moved the sheet's cells within the open step: settling that step then reads
// only the cells changed after it.
void noteShift(Sheet& s);
void growTable(Sheet& s, const std::vector<Addr>& changed, const Table& t);
bool headerTouched(const std::vector<Addr>& changed, const Table& t);
void syncHeader(Sheet& s, const Table& t);
std::unordered_map<std::string, std::string> renamedColumns(const std::vector<std::string>& old,
                                                            const std::vector<std::string>& next);
std::vector<Table> shiftTables(const std::vector<Table>& list, bool rows, const formula::Span& span);
std::vector<std::string> shiftColumns(std::int64_t first, std::int64_t last, const formula::Span& span, const Table& t);
void remapTables(Sheet& s, Rect block, const formula::RectMap& map);
void moveTablesTo(Sheet& s, Sheet& dst, Rect block, const formula::PointMap& map);
// Readers are marked through a table's data rows (the area a bare name reads), so the readers of #Headers and #All
// are found here when a pass is about to recalculate a header cell: those it would not evaluate anyway, kept for
// markRestored at the end of the same recalculation.
void noteHeaderReaders(Workbook& wb);
// After a pass: recalculates the users of the tables that a restore changed behind this package's back, and those
// noteHeaderReaders kept.
void markRestored(Workbook& wb);

// --- The file record -------------------------------------------------------------------------------------------

// The "tables" array as compact JSON.
std::string encodeTables(const std::vector<Table>& list);
Status readTables(Sheet& s, const qjson::Value& records);

}  // namespace qel::sheet::tables
