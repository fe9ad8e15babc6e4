#pragma once
// What the headless API needs of the workbook model, in one place: the file format (which tests may replace), the
// shown text and formats of cells, and what the subsystems attached to the model say through its seams: the
// validation verdict on an entry (cellguard.h); and the tables of a sheet with the area of a table name or
// structured reference, which the tables package answers. With nothing attached, every entry is allowed.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "headless/describe.h"
#include "sheet/store/occupancy.h"
#include "sheet/workbook.h"
#include "value/format.h"

namespace qel::headless::detail {

using formula::Addr;
using formula::Rect;

// --- Workbook file --------------------------------------------------------------------------------------------

// The workbook file's writer and reader, the model's file format. Tests may put a stand-in here.
struct BookFormat {
  // Writes the workbook's file bytes, in pieces, to the sink; the same workbook always gives the same bytes.
  std::function<Status(const sheet::Workbook&, sheet::FnRef<Status(std::string_view)>)> write;
  // Reads a workbook from an open file, from its current offset on; the descriptor stays the caller's. The file is
  // read in pieces as the workbook is built, so that opening never holds the whole file beside the workbook.
  std::function<Result<std::shared_ptr<sheet::Workbook>>(int fd)> read;
};
BookFormat& bookFormat();
// Answers what the workbook's formulas asked of its linked sources since the open read them (File::ReadSources),
// on the caller's thread; nothing for a workbook whose sources no open read.
void settleSources(sheet::Workbook& wb);
// Before a sort of rows of s: takes the note File::NoteBefore asked for on this thread of wb, if any (see there).
void noteSorting(const sheet::Workbook& wb, const sheet::Sheet& s, Rect rows);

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
// How many cells of r hold something.
std::int64_t filledCount(const sheet::Sheet& s, Rect r);

// --- Validation --------------------------------------------------------------------------------------------------

struct InvalidEntry {
  Addr At;
  std::string Help;
  bool Reject = false;
};
std::optional<InvalidEntry> checkEntry(const sheet::Sheet& s, Addr a, std::string_view input);
// Whether the rules' verdict on the entry waits for a read of a linked source not in yet.
bool entryWaits(const sheet::Sheet& s, Addr a, std::string_view input);

// --- Tables ------------------------------------------------------------------------------------------------------

struct TableRef {
  sheet::Sheet* Sheet = nullptr;
  Rect Range;
};
// A table name (the whole table) or structured reference; none for a text that is neither, and the reason a
// structured reference reads nothing ("there's no table named Nope").
Result<std::optional<TableRef>> tableRange(const sheet::Workbook& wb, std::string_view text);
// The sheet's tables in their order, as a description lists them.
std::vector<TableDescription> tablesOn(const sheet::Sheet& s);

}  // namespace qel::headless::detail
