#pragma once
// The table behind a notebook output grid. A table output is imported into a private workbook of one sheet: row 0
// holds the column names, rows 1 to Rows the records. The UI draws that sheet with a model of its own; this package
// keeps what the grid needs besides: the rows a filter leaves shown (cached per sheet version), the window's top,
// the rows a running stream appends (its filter following them), the widths its columns ask for, and the small
// arithmetic of labels, key hints and screen lines. Nothing here changes the notebook or its workbook.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::ui::nbgrid {

using formula::Addr;
using formula::Rect;

// The widest a window asks for, and the widest a column grows for what a stream brings.
inline constexpr std::int64_t MaxWindow = 500;
inline constexpr std::int64_t MaxNeed = 30;

class Table {
 public:
  // Imports the NUON text as a new workbook (no cell budget), gives it the locale tag (empty: the default), freezes
  // the header row, fits the widths to the contents and starts its history empty. The error is the import's.
  static Result<std::shared_ptr<Table>> Build(std::string_view nuon, std::string_view localeTag);

  sheet::Sheet& Sheet() const { return *sheet_; }
  std::int64_t DataRows() const { return rows_; }
  std::int64_t Cols() const { return cols_; }
  const std::vector<std::int64_t>& Fit() const { return fit_; }
  const std::vector<std::int64_t>& Need() const { return need_; }

  // --- Rows under a filter ---
  // The shown count: without hidden rows every record, else those the filter lets through.
  std::int64_t Rows() const;
  // Rows 1 to DataRows that are not hidden, in order; remade only when the sheet's version changed.
  const std::vector<std::int64_t>& ShownRows() const;
  // The sheet row at shown position p; none when p is negative or not below Rows.
  std::optional<std::int64_t> Row(std::int64_t p) const;
  // The shown position of sheet row r (where r falls among the shown rows when some are hidden).
  std::int64_t Index(std::int64_t r) const;

  // --- The window ---
  // The shown position of the window whose first sheet row is topRow, at most Rows - win (at least 0).
  std::int64_t TopOf(std::int64_t topRow, std::int64_t win) const;
  // The window moved by delta: the new first sheet row, or none when it would not move.
  std::optional<std::int64_t> Scrolled(std::int64_t topRow, std::int64_t win, std::int64_t delta) const;
  // The cursor and the selection's end kept inside the data: columns 0 to Cols - 1, rows 1 to DataRows.
  std::pair<Addr, Addr> Keep(Addr cur, Addr ext) const;

  // --- Streams ---
  // The records of the NUON list appended after the last row, new keys as new columns; the filter, when there is
  // one over the old end, extended over the new rows and columns; the needed widths measured over what came.
  // The error (rows read before it stay) is the append's.
  Status Append(std::string_view rows);
  // Every column whose width is still the one recorded and is less than it needs grows to that, without a step.
  // Nothing while the grid has the keys: the user may be sizing columns.
  void Widen(bool entered);

 private:
  void followFilter(std::int64_t oldRows, std::int64_t oldCols);
  void measure(std::int64_t oldRows, std::int64_t oldCols);

  std::shared_ptr<sheet::Workbook> book_;
  sheet::Sheet* sheet_ = nullptr;
  std::int64_t rows_ = 0, cols_ = 0;
  std::vector<std::int64_t> fit_, need_;
  mutable std::vector<std::int64_t> shown_;
  mutable std::optional<std::uint64_t> shownAt_;
};

// --- Lines and positions ---

// The grid line of a line of the child model's screen: its bars and column header (lines 0 to 3) map to
// y - 3, its body (the frozen header row and the rule under it come first) to y - 5, at least 1.
int GridLine(int childY);
// The child's line of a grid line r (the inverse for lines inside the grid).
int ChildLine(int gridLine);

// --- Labels ---

// A column's label in a grid whose first row names the columns: the name cut to the width less the reserve less
// 2, at least 1 character, with "…".
std::string ColLabel(std::string_view name, int width, int reserve);
// A range told by column names and record numbers: "price, row 3", "name to price, rows 1 to 9". The names come
// from the callback (the header text of a column), each cut to 16 cells; the last column is at most Cols - 1 and
// the rows stay within 1..dataRows.
std::string RangeLabel(Rect r, std::int64_t cols, std::int64_t dataRows,
                       const std::function<std::string(std::int64_t)>& name);

// The key-hint pairs (key, label, key, label, …) that fit a line of the width beside a left part of leftWidth:
// while more than two pairs remain and the line would not fit, the first pair goes. measure gives a set's width.
std::vector<std::string> FitHints(std::vector<std::string> pairs, int leftWidth, int width,
                                  const std::function<int(const std::vector<std::string>&)>& measure);

}  // namespace qel::ui::nbgrid
