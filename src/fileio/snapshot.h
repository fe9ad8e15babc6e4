#pragma once
// A Snapshot is a detached copy of a range of one sheet, of a whole sheet, or of a whole workbook: what exporters,
// stream encoders and range views need, taken on the thread that owns the workbook and afterwards read from any
// thread without locks. It shares nothing the model changes later.
//
// The cells of a snapshot sit in one array sorted by row, then column, rather than in a hash map: exporters walk
// them row by row, and a million-row sheet costs one small record per cell with no node per entry.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "locale/locale.h"
#include "sheet/chart/chart.h"
#include "sheet/features.h"
#include "sheet/rules/rules.h"
#include "sheet/store/style.h"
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
  // The rows and columns an array formula was entered over (sheet::Cell::arrayRows); 0 for any other cell.
  std::int64_t ArrayRows = 0, ArrayCols = 0;

  // The shown text without a width, in en-US: empty for an empty value, plain text for text, booleans and errors,
  // numbers under their format (General under an automatic or text format).
  std::string Text() const;
};

// The cells of a snapshot, ordered by row, then column.
//
// A big sheet holds millions of cells that mostly share a handful of formats and styles, so a cell is kept as a
// 24-byte record: its value's kind and number, its texts in one shared character buffer, and an index into a
// table of the distinct (format, own format, style) triples. The rare formula references are kept aside. A
// SnapCell is built only when a reader asks for the whole record; the hot readers use the iterator's accessors.
class SnapCells {
  struct look {
    value::Format Format;
    value::Format Own;
    sheet::Style Style;
  };
  struct refs {
    std::vector<std::string> Sheets;
    std::vector<std::string> Tables;
    std::int64_t ArrayRows = 0, ArrayCols = 0;
  };
  struct rec {
    double num = 0;
    std::uint64_t at = 0;  // low 40 bits: where the cell's texts start in texts_; high 24 bits: its look
    std::uint32_t row = 0;
    std::uint16_t col = 0;
    std::uint8_t kind = 0;  // value::Kind
    std::uint8_t flags = 0;
  };
  static constexpr int kOffBits = 40;
  static constexpr std::uint64_t kOffMask = (std::uint64_t(1) << kOffBits) - 1;
  static constexpr std::uint32_t kNearLooks = (std::uint32_t(1) << (64 - kOffBits)) - 1;
  // kStrSame: the value's text is the input; kStrOwn: the value's text follows the input; kFarLook: the look's
  // index is past what the record holds and kept in farLooks_.
  static constexpr std::uint8_t kFormula = 1, kStrSame = 2, kStrOwn = 4, kRefs = 8, kFarLook = 16;

 public:
  using Entry = std::pair<Addr, SnapCell>;

  class iterator {
   public:
    Addr addr() const { return {r().col, r().row}; }
    value::Kind kind() const { return value::Kind(r().kind); }
    double num() const { return r().num; }
    // The value's text: a text value's, an error's; empty for the other kinds.
    std::string_view str() const { return c_->strOf(r()); }
    std::string_view input() const { return c_->inputOf(r()); }
    bool formula() const { return (r().flags & kFormula) != 0; }
    const value::Format& format() const { return c_->lookAt(r()).Format; }
    const sheet::Style& style() const { return c_->lookAt(r()).Style; }
    // The value, built in scratch.
    const value::Value& value(value::Value& scratch) const {
      scratch.Kind = kind();
      scratch.Num = num();
      scratch.Str.assign(str());
      return scratch;
    }
    // The whole record, built in scratch (whose strings keep their room from one cell to the next).
    const SnapCell& cell(SnapCell& scratch) const { return c_->fill(i_, scratch); }
    Entry operator*() const;

    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    friend class SnapCells;
    iterator(const SnapCells* c, std::size_t i) : c_(c), i_(i) {}
    const rec& r() const { return c_->recs_[i_]; }
    const SnapCells* c_;
    std::size_t i_;
  };

  // The cell at a, built anew; none when a is not filled.
  std::optional<SnapCell> Find(Addr a) const;
  // The cell at a built in scratch, or null.
  const SnapCell* Find(Addr a, SnapCell& scratch) const;
  std::size_t size() const { return recs_.size(); }
  bool empty() const { return recs_.empty(); }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, recs_.size()}; }
  // The first entry at or after (row, col).
  iterator From(Addr a) const;
  // Puts the cell, keeping the order (appending is cheapest).
  void Set(Addr a, SnapCell c);
  // Puts a cell from its parts; the texts are copied.
  void Set(Addr a, std::string_view input, const value::Value& v, const value::Format& format,
           const value::Format& own, const sheet::Style& style);
  // Room for n cells.
  void Reserve(std::size_t n);

 private:
  // Each text in texts_ is its length in 7-bit groups, low first, then its bytes.
  std::string_view textAt(std::uint64_t& off) const;
  void appendText(std::string_view t);
  std::string_view inputOf(const rec& r) const {
    std::uint64_t off = r.at & kOffMask;
    return textAt(off);
  }
  std::string_view strOf(const rec& r) const;
  const look& lookAt(const rec& r) const {
    return looks_[(r.flags & kFarLook) ? farLooks_.at(Addr{r.col, r.row}) : std::uint32_t(r.at >> kOffBits)];
  }
  const SnapCell& fill(std::size_t i, SnapCell& out) const;
  std::uint32_t lookOf(std::int64_t col, const value::Format& format, const value::Format& own,
                       const sheet::Style& style);
  rec record(Addr a, std::string_view input, const value::Value& v, bool formula, std::uint32_t look);
  void put(rec r);

  std::vector<rec> recs_;
  std::string texts_;
  std::vector<look> looks_;
  std::vector<std::uint32_t> lastLook_;  // by column: the look its last cell took
  std::unordered_map<Addr, refs> refs_;
  std::unordered_map<Addr, std::uint32_t> farLooks_;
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

// A chart with the data it shows, worked out when the snapshot is made.
struct SnapChart {
  sheet::Chart Chart;
  sheet::ChartData Values;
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
  std::optional<sheet::Filter> Filter;                   // a copy of the sheet's autofilter
  std::unordered_map<Addr, Rect> Spills;                  // the areas of placed spills, by anchor inside Range
  // Rows inside Range that an autofilter hides; none when the sheet has no autofilter.
  std::optional<std::unordered_map<std::int64_t, bool>> HiddenRows;
  std::unordered_map<Addr, std::string> Notes;            // notes inside the asked rectangle
  std::optional<std::unordered_map<std::int64_t, std::int64_t>> Heights;  // row heights by row
  std::vector<Rect> Merges;                               // merged areas wholly inside Range (all in a book)
  std::vector<sheet::Table> Tables;                       // tables wholly inside Range (all in a whole sheet)
  // The conditional looks (styles, scales, bars, icons) of the filled cells a conditional format marks.
  std::unordered_map<Addr, sheet::rules::Look> Looks;
  std::vector<SnapChart> Charts;                          // charts anchored inside Range (all in a whole sheet)
  // The first cell of the sheet's pivot table (a whole sheet with one): its cells are the pivot's results.
  std::optional<Addr> PivotAt;
  // The sheet's conditional formats in priority order and its data validations.
  std::vector<sheet::rules::CondFormat> CondFormats;
  std::vector<sheet::rules::Validation> Validations;

  // The locale, en-US when none was set.
  const locale::Locale& Loc() const { return locale::Or(Locale); }
  bool RowHidden(std::int64_t row) const { return HiddenRows && HiddenRows->count(row) != 0; }
  // The rows of Range, hidden ones too; none when it holds no cell, as an empty sheet's range is one blank cell.
  std::int64_t SpannedRows() const { return Cells.empty() ? 0 : Range.To.Row - Range.From.Row + 1; }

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
// A linked source's tab keeps no cells, so a file of every sheet would hold it empty while formulas on the other
// sheets read it. The refusal names the first such tab of s's workbook ("'t' is the tab of a linked source, which
// an XLSX file can't hold whole: " and how, the host's way to write that tab alone, given its name as formulas
// write it); none when the workbook links no source. format is the file format's name, as XLSX.
Status EverySheetHeld(const sheet::Sheet& s, std::string_view format,
                      const std::function<std::string(const std::string&)>& how);

}  // namespace qel::fileio
