#pragma once
// What the grid reads of a sheet, in one place: the row-text layout's Source over the workbook model, and the
// questions of freeze, merges, filters, data edges, used range, range totals and cell display.
//
// Freezes, merged areas, borders and row heights come from the model; autofilters are not held by it yet, so no
// row is hidden.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "formula/ref.h"
#include "ui/widgets/rowtext/rowtext.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

using formula::Addr;
using formula::Rect;

// The row-text layout's view of one sheet (null: an empty sheet).
class sheetSource : public rowtext::Source {
 public:
  explicit sheetSource(const sheet::Sheet* s) : s_(s) {}
  const sheet::Sheet* sheet() const { return s_; }
  int ColWidth(std::int64_t col) const override;
  std::optional<int> RowHeight(std::int64_t row) const override;
  bool Filled(Addr a) const override;
  std::optional<std::int64_t> NextFilledCol(std::int64_t row, std::int64_t from, int dir,
                                            std::int64_t limit) const override;
  value::Kind Kind(Addr a) const override;
  sheet::Style Effective(Addr a) const override;
  // The value in its display format fitted to the width, in the workbook's locale (else the default, else en-US),
  // with control characters removed.
  int Display(Addr a, int width, std::string& out) const override;
  std::optional<Rect> MergeAt(Addr a) const override;
  sheet::Line StrokeLeft(Addr a) const override;
  bool RuleAbove(std::int64_t row) const override;
  void WrappedIn(std::int64_t row, std::vector<std::int64_t>& out) const override;
  bool Shaped() const override;
  std::uint64_t Version() const override;

 private:
  const sheet::Sheet* s_;
};

// The stored freeze: counts of leading rows and columns.
std::int64_t frozenRows(const sheet::Sheet& s);
std::int64_t frozenCols(const sheet::Sheet& s);
// The merged area holding the cell.
std::optional<Rect> mergeAt(const sheet::Sheet& s, Addr a);
// The rectangle widened until every merged area it touches lies inside.
Rect grow(const sheet::Sheet& s, Rect r);
// Rows the autofilter hides.
bool rowHidden(const sheet::Sheet& s, std::int64_t row);
std::int64_t hiddenRows(const sheet::Sheet& s);
// The first shown row beyond `row` in the direction of step (+1 or -1), or none within the sheet.
std::optional<std::int64_t> nextShownRow(const sheet::Sheet& s, std::int64_t row, int step);
// A1 to the bottom-right corner of the filled cells; none on an empty sheet.
std::optional<Rect> usedRange(const sheet::Sheet& s);
// The cell a jump to the edge of data reaches from a, one of dc and dr being +1 or -1 and the other 0.
Addr edge(const sheet::Sheet& s, Addr a, int dc, int dr);

// Totals of a range: filled cells, cells holding numbers, the sum of those numbers.
struct rangeStats {
  std::int64_t count = 0;
  std::int64_t nums = 0;
  double sum = 0;
};
rangeStats statsOf(const sheet::Sheet& s, Rect r);

// The cell's entry as EDIT mode edits it and the formula bar shows it, in the workbook's locale; empty for an
// empty cell. Its code points are the cell's own, controls included, so that an edit left alone stores the entry
// unchanged: whoever draws it strips them. With columns, only the beginning of a long entry that fills that many
// display columns is read (in the locale as that beginning alone would be), so a bar that shows a line of it never
// copies the whole.
std::string shownEntry(const sheet::Sheet& s, Addr a, int columns = -1);

// How many code points of a line being edited can fill that many display columns, with room for combining marks:
// the bar and the cell draw a long entry from no more of it than this.
inline std::size_t shownCodePoints(int columns) { return std::size_t(std::max(columns, 0)) * 4 + 1; }

}  // namespace qel::ui
