#pragma once
// A Snapshot is a detached copy of a range of one sheet, of a whole sheet, or of a whole workbook: what exporters,
// stream encoders and range views need, taken on the thread that owns the workbook and afterwards read from any
// thread without locks. It shares nothing the model changes later.
//
// The cells of a snapshot sit in one array sorted by row, then column, rather than in a hash map: exporters walk
// them row by row, and a million-row sheet costs one record per cell with no node per entry.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "locale/locale.h"
#include "sheet/features.h"
#include "sheet/style.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::fileio {

using formula::Addr;
using formula::Rect;

// One cell as the snapshot saw it.
struct SnapCell {
  std::string Input;          // the stored input ("=" and the formula for a formula)
  value::Value Value;         // the current value
  value::Format Format;       // the format it is shown with (its own, its lines', else its automatic one)
  value::Format Own;          // the format set on it or inherited from its lines, without the automatic one
  sheet::Style Style;         // its effective style, borders included
  bool Formula = false;       // it holds a parsed formula entry
  std::vector<std::string> Sheets;  // other sheets its formula names
  std::vector<std::string> Tables;  // tables its formula names

  // The shown text without a width, in en-US: empty for an empty value, plain text for text, booleans and errors,
  // numbers under their format (General under an automatic or text format).
  std::string Text() const;
};

// The cells of a snapshot, ordered by row, then column.
class SnapCells {
 public:
  using Entry = std::pair<Addr, SnapCell>;
  const SnapCell* Find(Addr a) const;
  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }
  // The first entry at or after (row, col).
  std::vector<Entry>::const_iterator From(Addr a) const;
  // Puts the cell, keeping the order (appending is cheapest).
  void Set(Addr a, SnapCell c);
  // Room for n cells, so that filling a large snapshot never moves the cells already in it.
  void Reserve(std::size_t n) { v_.reserve(n); }

 private:
  std::vector<Entry> v_;
};

// The format and style of a whole column or row.
struct LineFormat {
  value::Format Format;
  sheet::Style Style;
};

struct SnapName {
  std::string Name;
  std::string Sheet;
  Rect Range;
};

struct Snapshot {
  Rect Range;                                            // From top left, To bottom right, both inclusive
  SnapCells Cells;                                       // the filled cells inside Range
  std::unordered_map<std::int64_t, std::int64_t> Widths;  // all of the sheet's column widths
  std::string Name;
  const locale::Locale* Locale = nullptr;                // the workbook's locale in effect; never null once made
  std::unordered_map<std::int64_t, LineFormat> ColFormats;
  std::unordered_map<std::int64_t, LineFormat> RowFormats;
  std::vector<const Snapshot*> Sheets;                   // book snapshot: every sheet's, in order, this one included
  std::vector<SnapName> Names;                           // book snapshot: the defined names
  bool Hidden = false;                                   // book snapshot: a hidden tab other than the active one
  std::int64_t FrozenRows = 0;
  std::int64_t FrozenCols = 0;
  // Rows inside Range that an autofilter hides; none when the sheet has no autofilter.
  std::optional<std::unordered_map<std::int64_t, bool>> HiddenRows;
  std::unordered_map<Addr, std::string> Notes;            // notes inside the asked rectangle
  std::optional<std::unordered_map<std::int64_t, std::int64_t>> Heights;  // row heights by row
  std::vector<Rect> Merges;                               // merged areas wholly inside Range (all in a book)
  std::vector<sheet::Table> Tables;                       // tables wholly inside Range (all in a whole sheet)

  // The locale, en-US when none was set.
  const locale::Locale& Loc() const { return locale::Or(Locale); }
  bool RowHidden(std::int64_t row) const { return HiddenRows && HiddenRows->count(row) != 0; }

  // Owns the other sheets' snapshots of a book snapshot.
  std::vector<std::shared_ptr<Snapshot>> book;
};

// A snapshot of from:to of the sheet under the name; from and to both A1 asks for the whole sheet. Range keeps
// from and ends at the last filled cell inside (a one-cell range at from when none is filled); a whole sheet
// covers its used range from A1.
std::shared_ptr<Snapshot> Snap(const sheet::Sheet& s, Addr from, Addr to, std::string name);
// The snapshot of the sheet with every sheet of its workbook in Sheets and the defined names in Names; blank
// cells with borders are added as style-only cells.
std::shared_ptr<Snapshot> SnapBook(const sheet::Sheet& s);

}  // namespace qel::fileio
