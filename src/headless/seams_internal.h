#pragma once
// What the headless API needs of neighbouring subsystems that the workbook model does not offer yet, in one place.
// Each function here stands for the model's own operation of the same purpose and behaves as the model does while
// the feature is absent: no sheet is protected, no validation rule exists, no table, chart, pivot, region,
// notebook, filter or frozen pane is there, no spill is recorded. When the model grows the operation, its body
// here becomes a call of it; the callers in this package stay as they are.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "nuon/nuon.h"
#include "sheet/occupancy.h"
#include "sheet/workbook.h"
#include "value/format.h"

namespace qel::headless::detail {

using formula::Addr;
using formula::Rect;

// --- Workbook file --------------------------------------------------------------------------------------------

// One difference of the workbook comparison.
struct DiffChange {
  std::string Kind;  // "cell", "sheet", "table", "layout", "region", "notebook", "name", "macro" or "workbook"
  std::string Sheet;
  std::string Item;
  std::string Field;
  nuon::Value Old;  // nothing when absent
  nuon::Value New;
};

// The workbook file's writer, reader and comparison. The writer and reader are the model's file format; the
// comparison fails with "comparing workbooks isn't available in this build" until the model can compare two
// files. Tests may put a stand-in here.
struct BookFormat {
  // Writes the workbook's file bytes, in pieces, to the sink; the same workbook always gives the same bytes.
  std::function<Status(const sheet::Workbook&, sheet::FnRef<Status(std::string_view)>)> write;
  // Reads a workbook from a file's bytes.
  std::function<Result<std::shared_ptr<sheet::Workbook>>(std::string_view)> read;
  // The changes from the first file's bytes to the second's; an empty text is a file without sheets.
  std::function<Result<std::vector<DiffChange>>(std::string_view, std::string_view)> compare;
};
BookFormat& bookFormat();

// --- Formats and shown text -------------------------------------------------------------------------------------

// The format the cell is shown with: its own, else its row's, column's or sheet's, else the automatic one.
value::Format displayFormat(const sheet::Sheet& s, Addr a);
// The text the cell shows in the workbook's locale (else the default locale); "" for an empty cell.
std::string localText(const sheet::Sheet& s, Addr a);
// Whether the cell's effective style is bold.
bool boldAt(const sheet::Sheet& s, Addr a);
// Gives every cell of r the format, as one change "format " + r + " as " + the kind's name.
void setFormat(sheet::Sheet& s, Rect r, const value::Format& f);
// The stored input of the cell; "" when none.
std::string inputAt(const sheet::Sheet& s, Addr a);
// The cell holds a parsed formula and its input is a formula entry.
bool formulaAt(const sheet::Sheet& s, Addr a);

// --- Extent -------------------------------------------------------------------------------------------------------

// A1 to the bottom-right of the filled cells; none for an empty sheet.
std::optional<Rect> usedRange(const sheet::Sheet& s);
// The bounding box of the filled cells inside r; none when it holds none.
std::optional<Rect> filledIn(const sheet::Sheet& s, Rect r);

// --- Protection and validation ------------------------------------------------------------------------------------

struct Protection {
  Rect Range;
  bool Sheet = false;  // the whole sheet
  std::string Desc;
};
std::vector<Protection> protections(const sheet::Sheet& s);
struct InvalidEntry {
  Addr At;
  std::string Help;
  bool Reject = false;
};
std::optional<InvalidEntry> checkEntry(const sheet::Sheet& s, Addr a, std::string_view input);

// --- Tables, names, explanations ----------------------------------------------------------------------------------

struct TableRef {
  sheet::Sheet* Sheet = nullptr;
  Rect Range;
};
// A table name or structured reference; none for a text that is neither.
Result<std::optional<TableRef>> tableRange(const sheet::Workbook& wb, std::string_view text);
// Why the cell shows an error; "" when there is nothing to say.
std::string explain(const sheet::Sheet& s, Addr a);
// The area of an unblocked spill anchored at the cell.
std::optional<Rect> spillAt(const sheet::Sheet& s, Addr a);

// --- Editing operations -------------------------------------------------------------------------------------------

struct FindFlags {
  bool MatchCase = false;
  bool WholeCell = false;
  bool Regex = false;
  bool InFormulas = false;
};
// The matching cells by row, then column; the expression compiler's error for a bad regular expression.
Result<std::vector<Addr>> find(const sheet::Sheet& s, std::string_view query, FindFlags f, std::optional<Rect> in);
struct SortKey {
  std::int64_t Col = 0;
  bool Desc = false;
};
// Sorts the rows of r (clipped to the used cells) by the keys, stably.
void sortRange(sheet::Sheet& s, Rect r, const std::vector<SortKey>& keys);
// Inserts (count > 0) or deletes (count < 0) rows or columns at pos.
Status restructure(sheet::Sheet& s, bool rows, std::int64_t pos, std::int64_t count);
// The merged areas that overlap r.
std::vector<Rect> mergesIn(const sheet::Sheet& s, Rect r);

// --- Filters --------------------------------------------------------------------------------------------------------

std::optional<Rect> filterRange(const sheet::Sheet& s);
Status createFilter(sheet::Sheet& s, Rect r);
Status filterColumn(sheet::Sheet& s, std::int64_t col, const std::vector<std::string>& hide, std::uint8_t op,
                    std::string_view arg);
// Removes the filter as one step "remove the filter"; nothing without one.
void removeFilter(sheet::Sheet& s);

// --- What a description reads -------------------------------------------------------------------------------------

struct Frozen {
  std::int64_t Rows = 0, Cols = 0;
};
Frozen frozen(const sheet::Sheet& s);

}  // namespace qel::headless::detail
