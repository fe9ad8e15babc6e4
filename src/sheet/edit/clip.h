#pragma once
// Copy, paste and fill. A Clip is a detached copy of a block of cells (Sheet::Copy): later edits of the sheet do
// not change it, and it may be pasted any number of times (Sheet::Paste), everything or values only, with the
// relative references of its formulas moved by the distance from the copied block to each pasted tile. Its text
// form (TextIn) is what a host puts on the system clipboard. Fill down, fill right and fill with one entry are
// pastes of one row, one column or one cell over a selection; fill down and fill right continue a series instead
// when the selection starts with one (Sheet::FillSeries).
//
// Every paste and fill is one undo step; refusals ("The paste doesn't fit: it would go past the edge of the
// sheet", "That would write more cells than max-cells allows (see File > Settings)", a formula that does not
// parse) come before the step and change nothing. Clearing and copying go through the stored cells of a
// rectangle, never over every address, so whole rows and columns cost what they hold.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "sheet/features.h"
#include "sheet/store/cell.h"
#include "value/value.h"

namespace qel::locale {
struct Locale;
}

namespace qel::sheet {

using formula::Addr;
using formula::Rect;

// The formats half of a clip: the effective look of every copied stored cell (what its lines gave it included),
// the line formats the range covers and, for whole rows, their set heights; every key is an offset from the
// range's top-left corner. A paste gives each target the look it must show and stores only what differs from
// the target's own lines; whole columns, rows or the sheet pasted at their matching place bring their lines.
struct ClipFormats {
  bool cols = false;  // the range spans all rows (whole columns)
  bool rows = false;  // the range spans all columns (whole rows)
  std::unordered_map<Addr, LineFmt> cells;
  std::unordered_map<std::int64_t, LineFmt> colFmt;
  std::unordered_map<std::int64_t, LineFmt> rowFmt;
  LineFmt sheet;
  std::optional<std::unordered_map<std::int64_t, std::int64_t>> heights;
};

// Where a paste lands: mode 0 a block of cells, 1 whole columns, 2 whole rows, 3 the whole sheet; the area the
// paste covers (from, to), the size of one tile and how many tiles go across and down (at least 1 each).
struct PasteLayout {
  std::int64_t mode = 0;
  Addr from;
  Addr to;
  std::int64_t width = 1;
  std::int64_t height = 1;
  std::int64_t across = 1;
  std::int64_t down = 1;
};

struct Clip {
  Rect Range;  // as asked for; whole columns, rows or the sheet stay whole
  Rect Src;    // Range with the end of whole lines cut back to the last stored cell (Src.From == Range.From)
  std::unordered_map<Addr, Cell> cells;  // plain copies keyed by (column, row) offset from Range.From
  ClipFormats formats;
  std::vector<Rect> merges;  // merged areas wholly inside Range, as offsets from Range.From

  // (columns, rows) of Src.
  std::pair<std::int64_t, std::int64_t> Size() const;
  // The rows of texts for the system clipboard: as many rows and columns as reach the last cell with an input
  // (empty leading rows and columns stay as empty texts); each cell its value in General form with the locale's
  // decimal mark (a formula gives its value). Empty when the grid would hold more than MaxCells texts.
  std::vector<std::vector<std::string>> TextIn(const locale::Locale& loc) const;
  // Where a paste onto the selection from..to lands. A whole-line clip keeps its mode only at the matching target
  // (whole columns from row 1, whole rows from column A, the whole sheet at A1). The tile repeats when the
  // selection is a whole multiple of it (for whole columns only the width counts, for whole rows the height).
  // "The paste doesn't fit: it would go past the edge of the sheet" when the covered area leaves the grid.
  Result<PasteLayout> layout(Addr from, Addr to) const;
  // The range a cut of this clip vacates when it moves to at: Range when it lands there as whole lines, else Src.
  Rect MoveRange(Addr at) const;
};

// The input that reproduces a value when typed: a number as its shortest round-trip decimal text without an
// exponent; a text as itself, with "'" in front when it would read as something else (a number or date, TRUE or
// FALSE in any case, a formula entry) or already begins with "'"; any other value its String.
std::string valueInput(const value::Value& v);

// A copy of the cell, except that a spilled or derived cell becomes an ordinary constant cell holding its value
// (with its own format, style and note).
Cell plain(const Cell& c);

// The shortest decimal text of x that reads back as the same double, written out without an exponent.
std::string plainNumber(double x);

}  // namespace qel::sheet
