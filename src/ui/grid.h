#pragma once
// The sheet view of the full-screen program: the sheet on screen, cursor, selection, scroll position and terminal
// size, and the geometry that maps rows and columns to screen lines and cells (grid.cpp).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "ui/sheetview.h"
#include "ui/widgets/rowtext/rowtext.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::ui {

using formula::Addr;
using formula::Rect;

// What a selection covers besides its corners.
enum wholeKind : int { WholeNone = 0, WholeCols = 1, WholeRows = 2, WholeSheet = 3 };

// ---- Grid geometry ----

// One sheet row as laid out in the grid body, or the divider under the frozen rows (row -1).
struct band {
  std::int64_t row = 0;
  int y = 0;           // first screen line
  bool rule = false;   // begins with the border rule drawn above the row
  int shown = 0;       // text lines on screen
  int lines = 1;       // text lines the row has
};

// The sheet view: the sheet on screen, cursor, selection, scroll position and terminal size, and the geometry that
// maps rows and columns to screen lines and cells. Rows and columns are 0-based sheet indexes; x and y are screen
// columns and lines.
struct grid {
  sheet::Sheet* sheet = nullptr;
  Addr cur;               // the cursor; after a move, the top-left cell of the merged area holding it
  std::int64_t top = 0;   // first scrolled row below the frozen rows
  std::int64_t left = 0;  // first scrolled column right of the frozen columns
  int width = 80, height = 24;
  mutable rowtext::Shapes shapes;  // row shapes of the shown sheet; renews itself when the sheet changes
  // The source the shapes are asked through: the cache knows its source by address, so it must stay put.
  mutable std::optional<sheetSource> shapeSource;
  bool selecting = false;          // a range is selected, cur and ext its corners
  Addr ext;                        // the moving corner
  int whole = WholeNone;
  Addr entered;                    // where the last move landed before the cursor went to a merged area's corner
  // A selection shown for what it covers (the cells an undo put back) leaves its moving corner here: while ext
  // stays there the view follows the cursor, the active cell; once ext moves it leads again.
  std::optional<Addr> restingEnd;
  bool named = false;              // an output grid whose first row names its columns

  // The adapter through which the row-text layout and the geometry read the sheet.
  sheetSource source() const { return sheetSource(sheet); }
  sheet::Workbook* book() const;

  // --- Panes and columns ---
  int bodyHeight() const { return std::max(1, height - 5); }
  // The frozen rows and columns that fit on screen (the stored freeze is not changed).
  std::pair<std::int64_t, std::int64_t> frozen() const;
  // Width of the row-number gutter: the digits of the row number at the bottom of the body, plus 2, at least 6.
  int hdrW() const;
  int scrollX() const;
  void clampView();
  // Whole columns that fit from column a on, at least 1.
  int visibleCols(std::int64_t a) const;
  // The column under x and its start x.
  std::optional<std::pair<std::int64_t, int>> colSpan(int x) const;
  // Where the column starts (may lie off screen).
  int colStart(std::int64_t col) const;
  int colWidth(std::int64_t col) const;

  // --- Rows and bands ---
  int span(std::int64_t row) const;
  rowtext::Shape shape(std::int64_t row) const;
  int frozenLines(std::int64_t count) const;
  int scrollLines() const;
  int scrollRows() const;
  std::vector<band> bands() const;
  std::vector<std::int64_t> screenRows() const;
  std::optional<std::int64_t> rowAt(int y) const;
  std::optional<int> rowY(std::int64_t row) const;
  std::int64_t stepRow(std::int64_t row, std::int64_t n) const;
  std::int64_t visibleRow(std::int64_t row) const;
  void scrollTo(Addr cell);
  int lineOf(std::int64_t row, int margin) const;
  std::int64_t rowAtLine(int y) const;
  std::pair<int, std::optional<int>> cellPos(Addr cell) const;
  // The cell a drag points at and the column and row directions the view must scroll in on its own.
  struct dragAim {
    Addr cell;
    int dx = 0, dy = 0;
  };
  dragAim dragTarget(int x, int y, Addr anchor) const;
  std::pair<std::int64_t, int> dragCol(int x, std::int64_t anchorCol) const;

  // --- Selection and movement ---
  std::pair<Addr, Addr> corners() const;
  Rect selection() const;
  bool hasRange() const;
  void clearSelection();
  // Moves the cursor, or extends the selection for a shifted movement key; whether the key was a movement.
  bool moveKey(std::string_view key);
  // Moves the position p (the cursor, ext or a pointer) for a movement key; whether it was one.
  bool navigate(std::string_view key, Addr& p);
  void selectAll();
  void selectColumns();
  void selectRows();
  // Whole sheet, whole columns, whole rows, or a plain rectangle with the cursor on its first corner.
  void selectRect(Addr a, Addr b);
};

// The POINT-mode pointer over the grid, shared by cell entry and range prompts.
struct pointer {
  Addr at;
  Addr anchor;
  bool anchored = false;
  // Anchored with ":": plain moves then move `at` alone and keep the anchor, so that a range can be pointed
  // with the arrow keys; an anchor made with Shift is dropped by the next plain move.
  bool held = false;

  // The pointed cell, or when anchored the rectangle between anchor and at with its corners ordered.
  Rect rect() const;
  // The same in A1 form: "B3", or "B2:D9" whichever way it was dragged.
  std::string text() const;
  // Moves for a movement key over the grid's sheet (a shifted one anchors first; a plain one drops an anchor not
  // held), onto the top-left cell of a merged area; false for any other key, Tab and Shift+Tab.
  bool move(grid& g, std::string_view key);
};

// The movement a shifted key extends by ("shift+ctrl+down" gives "ctrl+down"), or none.
std::optional<std::string> extendKey(std::string_view key);

}  // namespace qel::ui
