#pragma once
// The records of the subsystems that live beside the grid, as far as the workbook, its sheets and the undo
// history hold them: line formats, defined names, view state, charts, pivot tables, conditional formats and
// validations, regions, macros. Each subsystem owns its record and grows it; the model only stores, copies,
// compares and counts them. Until a subsystem arrives its record is empty and a sheet holds none of it, so the
// workbook behaves as one without that feature (no rules, no tables, no charts, no pivot, no regions). State the
// model never reads itself is better kept by its subsystem as a Part (undopart.h), and the subsystem attaches to
// the model through the seams (filerecord.h, recalchook.h, shifthook.h, namebinding.h, cellguard.h).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formula/ref.h"
#include "sheet/store/rangeindex.h"
#include "sheet/store/style.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::locale {
struct Locale;
}

namespace qel::sheet {

class Sheet;
class Workbook;

// A number format and a style together: the unit of row, column and sheet line formats, of the format clipboard
// and of format visitors. Zero when both are zero.
struct LineFmt {
  value::Format Format;
  sheet::Style Style;
  bool IsZero() const { return Format.IsZero() && Style.IsZero(); }
  // Takes l's format while this one's is zero and l's whole style while this one's is zero: how a row line lies
  // over a column line, and a column line over the sheet's.
  void under(const LineFmt& l) {
    if (Format.IsZero()) Format = l.Format;
    if (Style.IsZero()) Style = l.Style;
  }
  bool operator==(const LineFmt&) const = default;
};
// The line formats of a sheet. No map holds a zero LineFmt and an empty map is dropped, so a sheet without line
// formats has both maps absent and a zero sheet format; every reader tests that first (none).
struct LineFormats {
  std::optional<std::unordered_map<std::int64_t, LineFmt>> cols;
  std::optional<std::unordered_map<std::int64_t, LineFmt>> rows;
  LineFmt sheet;
  bool none() const { return !cols && !rows && sheet.IsZero(); }
};
// The row-shape index of a sheet: for each row, the columns whose stored cell's own style wraps or has borders
// (a row without such a column has no entry), and whether line formats shape rows, cached per sheet version
// (linesAt is the version plus 1 when lineShape and colRules were computed, 0 before).
struct ShaperIndex {
  std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>> rows;
  std::uint64_t linesAt = 0;
  bool lineShape = false;  // the sheet's, some column's or some row's line format shapes
  bool colRules = false;   // some column's line format has a top or bottom line
};
// Which line format: a row (row true) or column n; n -1 with row false is the whole sheet.
struct LineKey {
  Sheet* s = nullptr;
  bool row = false;
  std::int64_t n = 0;
  bool operator==(const LineKey&) const = default;
};

// A defined name: a rectangle of one sheet under a name (see names.h).
struct Name {
  std::string Name;                // as the user spelled it
  sheet::Sheet* Sheet = nullptr;   // the sheet the range lies on
  formula::Rect Range;             // inclusive corners; the zero rectangle when lost
  bool Lost = false;               // a structural change deleted the range
  // Whether Sheet still exists: a deleted sheet lives only while an undo step holds it, and a name may outlast
  // the step. Set when the name is stored in the workbook.
  std::weak_ptr<sheet::Sheet> Held;

  // Lost, without a sheet, or its sheet is no longer in the workbook.
  bool Gone() const;
  // "#REF!" when gone; the range text, qualified with the sheet's name when the workbook has two sheets or more.
  std::string Ref() const;
  bool operator==(const sheet::Name& o) const {
    return Name == o.Name && Sheet == o.Sheet && Range == o.Range && Lost == o.Lost;
  }
};

// --- Autofilter records (filter.cpp) ---

// A condition operator; the names are how files and the criteria JSON write it, the titles what menus show.
enum CondOp : std::uint8_t {
  CondNone = 0,
  CondEmpty = 1,
  CondNotEmpty = 2,
  CondContains = 3,
  CondNotContains = 4,
  CondStartsWith = 5,
  CondEndsWith = 6,
  CondExactly = 7,
  CondGT = 8,
  CondGE = 9,
  CondLT = 10,
  CondLE = 11,
  CondEQ = 12,
  CondNE = 13,
};
inline constexpr int CondOps = 14;
// "" for none, "empty", "not_empty", "contains", ... "ne".
std::string_view String(CondOp op);
// "None", "Is empty", ... "Is not equal to".
std::string_view Title(CondOp op);
// The text operators (contains to exactly) look at the shown text; the others at the value.
inline bool OnText(CondOp op) { return op >= CondContains && op <= CondExactly; }
inline bool TakesArg(CondOp op) { return op > CondNotEmpty; }

// A test of one cell by its value and its shown text.
using CondTest = std::function<bool(const value::Value&, std::string_view)>;

// An operator and its argument in canonical form (ignored by operators that take none).
struct Condition {
  CondOp Op = CondNone;
  std::string Arg;
  // The compiled test: the argument lower-cased and parsed once. Text operators match literally without regard
  // to case; comparisons hold only between two numbers or two texts, so "ne" passes every other cell.
  CondTest Test() const;
  bool Matches(const value::Value& v, std::string_view text) const { return Test()(v, text); }
  bool operator==(const Condition&) const = default;
};

// One column's criteria: the shown texts whose rows are hidden, and a condition every shown row meets.
struct Criteria {
  std::vector<std::string> Hidden;
  sheet::Condition Cond;
  bool IsZero() const { return Hidden.empty() && Cond.Op == CondNone; }
  // One line without white space: {"hidden":[...],"condition":"gt","value":"5"}, empty members left out.
  std::string JSON() const;
  bool operator==(const Criteria&) const = default;
};

// The autofilter: its first row is the header row. Cols is keyed by the sheet's own column index; a filter kept
// by a sheet holds no empty criteria.
struct Filter {
  formula::Rect Range;
  std::map<std::int64_t, Criteria> Cols;
  bool operator==(const Filter&) const = default;
};

// A value of a filter column's picker list.
struct FilterValue {
  std::string Text;   // shown text in the canonical locale; "" for blank cells
  std::string Label;  // the same as the workbook's locale shows it
  std::int64_t Count = 0;
  bool Shown = true;
  bool operator==(const FilterValue&) const = default;
};

// --- Protections (protect.cpp) ---

// A range, or the whole sheet (Range then the whole grid), that the user marked as not to be edited. Nothing in
// the model refuses an edit because of it; hosts ask Protecting and warn.
struct Protection {
  formula::Rect Range;
  bool Sheet = false;
  std::string Desc;
  // Desc; else "the sheet" for a sheet-wide entry; else the range's text.
  std::string Label() const;
  bool operator==(const Protection&) const = default;
};

// A table of a sheet, as the view state holds it.
struct Table {
  std::string Name;
  formula::Rect Range;
  std::vector<std::string> Cols;
  bool Banded = false;
  bool Header = false;
  bool operator==(const Table&) const = default;
};

// Freeze, filter, protections, merges and tables of a sheet. The filter and the lists are never changed in
// place: a change installs new ones, so a copy of the record is a complete, lasting pre-image. Absent means none.
struct ViewState {
  std::int64_t frozenRows = 0;  // 0 to 50
  std::int64_t frozenCols = 0;
  std::shared_ptr<const Filter> filter;
  std::shared_ptr<const std::vector<Protection>> protections;
  std::shared_ptr<const std::vector<formula::Rect>> merges;
  std::shared_ptr<const std::vector<Table>> tables;
  // Deep equality: same counts, equal filters, equal lists in order.
  bool operator==(const ViewState& o) const;
};

// The merged areas of a sheet indexed for lookup, rebuilt whenever the list it was built from (of) is replaced.
struct MergeIndex {
  std::shared_ptr<const std::vector<formula::Rect>> of;
  bool built = false;
  RangeIndex idx;  // each area under its top-left address
  std::unordered_map<formula::Addr, formula::Rect> at;
};

// The rows the filter hides, computed for one filter and one sheet version.
struct HiddenCache {
  bool valid = false;
  std::shared_ptr<const Filter> of;
  std::uint64_t at = 0;
  // Bit i of rows: row base + i is hidden (the data rows up to the last filled row); count of them.
  std::int64_t base = 0;
  std::vector<std::uint64_t> rows;
  std::int64_t count = 0;
  formula::Rect tail{{0, 1}, {0, 0}};  // rows From..To hidden as one block below the last filled row
};

// A chart a sheet keeps in its ordered list (the list order is the drawing order and the chart number). The
// chart package (sheet/chart) reads its data, guesses, clamps, changes and files it; the model only keeps the
// list, in undo steps, duplicates and replaced sheets.
enum class ChartType : std::uint8_t { Column = 0, Bar = 1, Line = 2, Pie = 3, Area = 4, Scatter = 5 };
enum class ChartStack : std::uint8_t { None = 0, Stacked = 1, Percent = 2 };
enum class ChartLegend : std::uint8_t { Bottom = 0, Right = 1, None = 2 };

// How a chart is drawn; the zero value is plain: no piling, gridlines, automatic axis, legend at the bottom.
struct ChartOptions {
  ChartStack Stack = ChartStack::None;
  bool Trend = false;
  double Min = 0;  // valid when HasMin
  double Max = 0;  // valid when HasMax
  bool HasMin = false;
  bool HasMax = false;
  bool Log = false;
  bool NoGrid = false;
  ChartLegend Legend = ChartLegend::Bottom;
  bool operator==(const ChartOptions&) const = default;
};

struct Chart {
  ChartType Type = ChartType::Column;
  formula::Rect Data;
  bool ByRow = false;   // series run along rows
  bool Header = false;  // the first line of the range names the series
  bool Labels = false;  // the first line of the other direction labels the categories
  std::string Title;    // empty: none
  formula::Addr At;     // the cell under the box's top-left corner
  std::int64_t W = 0;   // box size in grid cells; held charts keep 20..240 by 8..120
  std::int64_t H = 0;
  ChartOptions Options;
  bool operator==(const Chart&) const = default;
};

// A pivot table's definition (the pivot package, src/sheet/pivot, computes, lays out and files it). Columns are
// absolute columns of the source sheet; a definition is never changed in place, so a copy is a lasting pre-image.
enum class Summarize : std::uint8_t {
  Sum = 0,
  CountA = 1,
  Count = 2,
  CountUnique = 3,
  Average = 4,
  Max = 5,
  Min = 6,
  Rows = 7,
};
enum class ShowAs : std::uint8_t { Plain = 0, PercentOfRow = 1, PercentOfColumn = 2, PercentOfTotal = 3 };

struct PivotGroup {
  std::int64_t Col = 0;
  bool Desc = false;
  std::int64_t SortBy = 0;  // 0: by label; k: by each group's total of value field k (from 1)
  bool operator==(const PivotGroup&) const = default;
};
struct PivotValue {
  std::int64_t Col = 0;
  sheet::Summarize Summarize = sheet::Summarize::Sum;
  sheet::ShowAs ShowAs = sheet::ShowAs::Plain;
  std::string Name;  // empty: the default title
  bool operator==(const PivotValue&) const = default;
};
struct PivotFilter {
  std::int64_t Col = 0;
  sheet::Criteria Criteria;
  bool operator==(const PivotFilter&) const = default;
};

struct Pivot {
  std::string Source;  // the source sheet's name, looked up without regard to case
  formula::Rect Range;  // first row: headers; every later row one record
  std::vector<PivotGroup> Rows;
  std::vector<PivotGroup> Columns;
  std::vector<PivotValue> Values;
  std::vector<PivotFilter> Filters;
  bool RowTotals = false;
  bool ColumnTotals = false;
  bool Lost = false;  // the source range was deleted
  bool operator==(const Pivot&) const = default;
};
// The pivot of a sheet: its definition (none without a pivot) and the state of its output.
struct PivotState {
  std::optional<Pivot> def;
  bool stale = false;
  formula::Rect out;
  std::string err;
  formula::Rect blocked;
  bool fit = false;
};

struct CondFormat {
  bool operator==(const CondFormat&) const = default;
};
struct Validation {
  bool operator==(const Validation&) const = default;
};
// A sheet's conditional formats and validations as one value.
struct RulesState {
  std::vector<CondFormat> formats;
  std::vector<Validation> validations;
  bool operator==(const RulesState&) const = default;
};

// A linked source's sort keys and filters, owned by the linked sources; a region only carries it.
struct SourceOrder;
// What a region reads: a file (Path, with the format name, the SQLite table or query, the rows kept by Window, 0
// for all), read in pages when Paged; an empty Path for a notebook cell's output. Two links are equal only when
// they carry the very same Order object.
struct LinkSource {
  std::string Path;
  std::string Format;
  std::string Table;
  std::string Query;
  std::int64_t Window = 0;
  bool Paged = false;
  std::shared_ptr<const SourceOrder> Order;
  bool operator==(const LinkSource&) const = default;
};
// A named block of derived cells anchored at At and fed from outside the grid: a sent notebook output (Output),
// a linked file (a Path, not Paged) or a linked source (Paged). The regions subsystem (src/sheet/regions) keeps
// the list and writes the cells; the model only stores, copies and compares the records.
struct Region {
  std::string Name;
  formula::Addr At;
  LinkSource File;
  bool Output = false;
  // Fed by a file follower: a path that is not read in pages.
  bool Linked() const { return !File.Path.empty() && !File.Paged; }
  // How formulas read the region's table.
  std::string FormulaName() const { return "nu." + Name; }
  bool operator==(const Region&) const = default;
};
struct NotebookCell {
  std::string ID;
  std::int64_t Kind = 0;
  std::string Source;
  bool operator==(const NotebookCell&) const = default;
};
// A sheet's regions, its notebook flag, notebook cells and reactive flag.
struct RegionState {
  bool notebook = false;
  std::vector<Region> list;
  std::vector<NotebookCell> cells;
  bool reactive = false;
  bool operator==(const RegionState&) const = default;
};

// One stored macro (the macro package keeps the list's rules): its name, its shortcut digit or none, the script,
// and the macro interface level it was written for (1 or more).
struct Macro {
  std::string Name;
  std::string Key;
  std::string Source;
  std::int64_t API = 1;
  bool operator==(const Macro&) const = default;
};

// File members of a workbook or sheet whose owner has no model yet, each as compact JSON under its key, so that
// reading a file and writing it again keeps them. The owner takes its member out of here when it arrives.
struct KeptParts {
  std::map<std::string, std::string, std::less<>> members;
  // The kept JSON of the key, or null.
  const std::string* find(std::string_view key) const {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  }
  bool operator==(const KeptParts&) const = default;
};

// The workbook settings: exact-decimal arithmetic and the workbook's own locale (none: the canonical one).
struct Settings {
  bool decimal = false;
  const locale::Locale* locale = nullptr;
  bool operator==(const Settings&) const = default;
};

}  // namespace qel::sheet

template <>
struct std::hash<qel::sheet::LineKey> {
  std::size_t operator()(const qel::sheet::LineKey& k) const noexcept {
    return std::hash<const void*>()(k.s) ^ (std::hash<std::int64_t>()(k.n * 2 + (k.row ? 1 : 0)) << 1);
  }
};
