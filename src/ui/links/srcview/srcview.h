#pragma once
// The source preview grid: a read-only, spreadsheet-like view of a linked source (column letters, column names, a
// row-number gutter, the rows and a vertical scrollbar). A source may hold far more rows than fit in memory, so
// the grid keeps no rows: it asks its Host for the count, for single rows by index and, ahead of time, for the rows
// around the window, and draws a placeholder for a row that has not arrived. Rows have two numbers: the index (the
// place in the shown order) and the number in the source that the host gives; the gutter shows number + 2, as the
// names line stands for row 1.
//
// Only the rows of the window are read when drawing, fitting and hit testing. Everything runs on the UI's update
// thread; Want only asks, and rows that arrive later are drawn by a later Draw.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "locale/locale.h"
#include "tui/msg.h"
#include "ui/widgets/theme/theme.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::ui::srcview {

struct Column {
  std::string Name;
  value::Format Format;
};

struct LiveCell {
  value::Value V;
  value::Format F;
};

// A loaded row: its number in the source and its cells in column order.
struct SourceRow {
  std::int64_t Number = 0;
  std::vector<LiveCell> Cells;
  bool Loaded = false;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual std::vector<Column> Columns() const = 0;
  virtual const locale::Locale& Locale() const = 0;
  // The row at index i as now ordered and filtered; Loaded false while it is not there.
  virtual SourceRow Row(std::int64_t i) const = 0;
  // The row count and whether it is known (0 and false while it is not).
  virtual std::pair<std::int64_t, bool> Rows() const = 0;
  virtual const theme::Theme& Theme() const = 0;
  // Asks for the rows from .. to (both included) to be loaded in the background; the host clips both ends.
  virtual void Want(std::int64_t from, std::int64_t to) = 0;
};

// What a position of the grid holds; a miss is all zero.
struct Hit {
  std::int64_t Row = 0;
  int Col = 0;
  bool Cell = false;
  bool Bar = false;
  int BarLines = 0;
  int BarAt = 0;
  bool operator==(const Hit&) const = default;
};

class View {
 public:
  explicit View(Host& h) : h_(&h) {}

  // The letters line, the names line, the divider and the row lines, each `width` cells wide and styled.
  std::vector<std::string> Draw();
  // x from the grid's left edge, y from its first line (the letters line is 0).
  Hit HitAt(int x, int y);
  // The x of the column's left edge; the gutter's width when the column is not shown.
  int ColX(int col);
  // Asks the host for the window and one window's worth of rows on either side.
  void Prefetch();

  void Move(std::int64_t dr, int dc);
  // A negative r is the last row, a negative c the last column.
  void MoveTo(std::int64_t r, int c);
  void Scroll(std::int64_t d);
  void ScrollTo(std::int64_t t) { Scroll(t - top_); }
  void Reset();
  void Resize(int w, int h);
  void Refit() { fitted_ = false; }
  // A click on line `at` of a scrollbar track of `lines` lines.
  void ScrollBar(int at, int lines);
  // A drag of the scrollbar to grid line y.
  void DragBar(int y);
  // The keys the grid moves with; false for a key it leaves to the caller.
  bool Key(const tui::KeyPressMsg& k);

  int Lines() const { return height_ - 3 < 1 ? 1 : height_ - 3; }
  std::pair<std::int64_t, int> Active() const { return {cur_, col_}; }
  std::int64_t Top() const { return top_; }
  // The cursor row's number, its cell at the cursor column (empty past the row's cells) and whether it is loaded.
  std::tuple<std::int64_t, LiveCell, bool> Cell() const;
  const std::vector<int>& Widths() const { return widths_; }
  bool Fitted() const { return fitted_; }

 private:
  std::int64_t count() const { return h_->Rows().first; }
  int gutter() const;
  int colW(int j) const { return j >= 0 && j < int(widths_.size()) ? widths_[std::size_t(j)] : 10; }
  int fits(int from, int ncols) const;
  void clamp();
  void follow();
  void fit();
  void page(std::int64_t d);
  std::string cell(const SourceRow& r, std::int64_t idx, int col, int w, const std::vector<Column>& cols) const;

  Host* h_;
  int width_ = 0;
  int height_ = 0;
  std::int64_t top_ = 0;
  std::int64_t cur_ = 0;
  int col_ = 0;
  int left_ = 0;
  std::vector<int> widths_;
  bool fitted_ = false;
};

}  // namespace qel::ui::srcview
