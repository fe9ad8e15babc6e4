#pragma once
// What each visible column of a grid line shows: where a cell's displayed value starts inside its column, how text
// that does not fit spills into empty neighbours and where it is cut, which screen line of a multi-line row shows
// it, how wrapped text breaks into lines, how a merged cell's text spreads over its columns, and how many screen
// lines each row needs.
//
// The UI calls LayoutLine for every screen line of every visible row on every frame (once for the frozen columns,
// once for the scrolling ones) and draws the spans with the cell's looks added on its side. So the hot path
// allocates nothing once the Scratch buffers have grown: it reuses them, looks at most 256 columns beyond either
// side of the view, finds filled neighbours through the sheet's occupancy index instead of probing cells, measures
// printable ASCII by its byte count and, on a sheet whose rows are all one plain line, skips merge and border
// checks.
//
// Coordinates: columns and rows are 0-based sheet indexes; horizontal positions are display columns from the left
// edge of the leftmost column a layout considers; a column's width is its stored width, 10 without one; text
// widths are display widths by grapheme clusters.
//
// The layout reads the sheet through Source, which the UI implements over the workbook model.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/ref.h"
#include "sheet/store/style.h"
#include "value/value.h"

namespace qel::ui::rowtext {

using formula::Addr;
using formula::Rect;

// Display alignments, as the sheet's displayed text comes with them. Accounting text is laid over the whole column
// width with its own spacing.
enum : int { AlignLeft = 1, AlignCenter = 2, AlignRight = 3, AlignAccounting = 4 };

// What the layout reads of one sheet. Every call is a point query of the model; none may allocate in steady state
// (Display writes into the caller's buffer).
class Source {
 public:
  virtual ~Source() = default;
  // The column's width in display columns (10 when it has none stored).
  virtual int ColWidth(std::int64_t col) const = 0;
  // The row's set height in screen lines, when it has one.
  virtual std::optional<int> RowHeight(std::int64_t row) const = 0;
  // The cell holds content (its bit in the occupancy index).
  virtual bool Filled(Addr a) const = 0;
  // The first filled column of the row from `from` towards `limit` (both included) in direction dir (-1 or +1).
  virtual std::optional<std::int64_t> NextFilledCol(std::int64_t row, std::int64_t from, int dir,
                                                    std::int64_t limit) const = 0;
  // The kind of the cell's value.
  virtual value::Kind Kind(Addr a) const = 0;
  // The cell's effective style (its own, else inherited from row, column and sheet formats).
  virtual sheet::Style Effective(Addr a) const = 0;
  // The cell's value shown with its display format in `width` columns, in the sheet's locale (the workbook's, else
  // the process default, else en-US): writes the text into `out` and returns its display alignment (Align*).
  virtual int Display(Addr a, int width, std::string& out) const = 0;
  // The merged rectangle holding the cell, if any.
  virtual std::optional<Rect> MergeAt(Addr a) const = 0;
  // The line of the vertical border on the cell's left edge (the stronger of its own left and its left
  // neighbour's right edge); None for no border.
  virtual sheet::Line StrokeLeft(Addr a) const = 0;
  // A horizontal border line separates the row from the row above.
  virtual bool RuleAbove(std::int64_t row) const = 0;
  // Appends to `out` the columns of the row whose cells wrap their text.
  virtual void WrappedIn(std::int64_t row, std::vector<std::int64_t>& out) const = 0;
  // Rows can differ from one plain line: some cell wraps or has borders, a row has a set height, there are merges,
  // or line formats wrap or draw borders.
  virtual bool Shaped() const = 0;
  // The sheet's change counter.
  virtual std::uint64_t Version() const = 0;
};

// The text of one visible column on one screen line. A column no cell's text covers is {0, "", width, {}, 0}.
// Otherwise Lead + width(Text) + Trail is the column's width, except where a cut falls inside a wide character.
struct Span {
  int Lead = 0;                // blank columns before the text
  std::string Text;            // the part of a cell's displayed text in this column (may be empty)
  int Trail = 0;               // blank columns after it
  sheet::Style Style;          // effective style of the cell that owns the column
  std::int64_t Owner = 0;      // column of the cell whose text (or claimed room) this column shows
  std::string Link;            // filled by the UI's drawing
  bool Error = false;          // filled by the UI's drawing
  bool Invalid = false;        // filled by the UI's drawing
};

// Which screen line of a row is laid out: K (0-based) of N (at least 1).
struct Line {
  int K = 0;
  int N = 1;
};

// Reusable buffers, one per UI. LayoutLine returns a view of `spans`, valid until the next call.
namespace detail {
// Lines kept for reuse: the first n of v are in use; the strings beyond keep their storage.
struct Lines {
  std::vector<std::string> v;
  std::size_t n = 0;
};
struct rowLayout;
}  // namespace detail

class Scratch {
 public:
  // One span per visible column `first` .. `first` + `count` - 1 of row `row`, on screen line `line`. Text may come
  // from columns `lo` .. `hi` (the pane's bounds): text left of the pane never spills into it.
  //   - A left-aligned text spills right into empty cells, a right-aligned one left, a centred one both ways; text
  //     set to wrap or clip, numbers, booleans and errors never spill. On a shaped sheet text does not spill into a
  //     merged cell nor across a vertical border line.
  //   - A number too wide shows "#"s; when its right neighbour is empty and it fits in the full width, it is shown
  //     against the column's right edge instead.
  //   - Texts of two different cells never touch: the left one loses its last column.
  //   - On a row of several lines, wrapped text starts at line 0 (top), halfway (middle) or so that it ends on the
  //     last line (bottom, default); other text stands on line 0, (N-1)/2 or N-1.
  //   - Cells inside merged ranges are left out (Merged lays them out).
  std::span<const Span> LayoutLine(const Source& s, std::int64_t row, std::int64_t first, int count,
                                   std::int64_t lo, std::int64_t hi, Line line);

 private:
  friend struct detail::rowLayout;
  std::vector<Span> spans_;  // grown to the widest view seen; spans beyond the view keep their storage
  std::vector<int> x_;       // left edges of the considered columns, then the right edge of the last
  std::string text_, retry_;
  detail::Lines wrap_;
};

// One screen line of the merged range top-left .. bottomRight laid out over columns a .. b: every column is owned by
// the range's first column and takes the top-left cell's effective style; with `show`, the top-left cell's
// displayed text in the range's whole width is cut to the width - 2 (no ellipsis) and placed left (one column in),
// right (one column from the edge) or centred (the default, numbers included), or laid over the width when it is
// accounting. Which line of the block shows the text is the caller's choice.
std::vector<Span> Merged(const Source& s, Addr topLeft, Addr bottomRight, std::int64_t a, std::int64_t b, bool show);

// Lines of a text wrapped at `width` (at least 1): paragraphs at newlines; words separated by any run of white
// space, joined by one blank; a word wider than the width is cut at cluster boundaries (at least one cluster a
// piece). An empty paragraph gives one empty line.
std::vector<std::string> Wrap(std::string_view text, int width);

// The shape of one row.
struct Shape {
  bool Rule = false;  // a horizontal border rule is drawn above the row, taking one extra screen line
  int Lines = 1;      // screen lines of the row's cells
  bool operator==(const Shape&) const = default;
};

// A per-UI cache of row shapes, dropped as a whole when it is asked about another sheet or the sheet's change
// counter moved.
class Shapes {
 public:
  // {false, 1} on an unshaped sheet (not cached). Otherwise Rule from RuleAbove, and Lines the row's set height
  // unchanged, else the most lines its wrapped text values need at their column width - 2, from 1 to 50.
  Shape Row(const Source& s, std::int64_t row);

 private:
  const Source* s_ = nullptr;
  std::uint64_t version_ = 0;
  std::unordered_map<std::int64_t, Shape> rows_;
  std::vector<std::int64_t> cols_;
  std::string text_;
  detail::Lines wrap_;
};

}  // namespace qel::ui::rowtext
