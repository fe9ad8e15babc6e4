#pragma once
// A chart laid out on a grid of text cells: each cell one character with a foreground and a background colour
// role, which the outputs turn into colours (the UI through its theme). Draw is the one entry point: it picks the
// chart type's plan, places the legend, and writes the plan's drawing or, for a chart that cannot be drawn, its
// note centred in the grid. Everything here reads only its arguments and constant tables, so drawings may run on
// any thread at the same time.
//
// Coordinates are cells: x to the right, y downwards, (0, 0) the top-left cell.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/chart/chart.h"

namespace qel::chart {

using sheet::ChartData;
using sheet::ChartSeries;

// --- Cells -----------------------------------------------------------------------------------------------------

// Colour role of a cell. Series i of a chart uses RoleSeries + i mod 6.
using Role = std::uint8_t;
inline constexpr Role RolePlain = 0;   // no colour; every background the frame writes
inline constexpr Role RoleAxis = 1;    // axis lines, tick marks and corners
inline constexpr Role RoleLabel = 2;   // tick, category and legend texts
inline constexpr Role RoleMuted = 3;   // the note shown instead of a chart
inline constexpr Role RoleGrid = 4;    // gridlines
inline constexpr Role RoleSeries = 5;  // and up: series colours
inline Role SeriesRole(std::int64_t i) { return Role(RoleSeries + i % 6); }

struct Cell {
  std::string Text = " ";  // one character; "" for the cell a wide character on its left covers
  Role Fg = RolePlain;
  Role Bg = RolePlain;
  bool operator==(const Cell&) const = default;
};

struct Point {
  int X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

// Cells from Min (included) to Max (excluded).
struct Rect {
  Point Min, Max;
  int Dx() const { return Max.X - Min.X; }
  int Dy() const { return Max.Y - Min.Y; }
  bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  bool operator==(const Rect&) const = default;
};

// --- Drawing options -------------------------------------------------------------------------------------------

struct Options {
  bool Image = false;  // a picture covers the plot area: the text drawing leaves it blank
  int CellW = 0;       // the terminal's cell size in pixels; 0 when it did not tell
  int CellH = 0;
  sheet::ChartOptions Chart;
  // The terminal shows no colours (NO_COLOR): what colours alone tell apart is drawn in glyphs of its own.
  bool Mono = false;
  // A web page has rows to give a category name that its place cuts short: the name is set whole in lines at its
  // spaces, the plot giving up the rows, where each word fits the place. A terminal keeps one row and cuts.
  bool WrapLabels = false;
  // The height-to-width ratio of a cell: CellH / CellW when both are known, else 2.
  double aspect() const { return CellW > 0 && CellH > 0 ? double(CellH) / CellW : 2; }
};

// --- The grid --------------------------------------------------------------------------------------------------

class Grid {
 public:
  Grid() = default;
  // w by h blank cells (an empty grid for negative sizes).
  Grid(int w, int h);

  int W = 0, H = 0;
  std::vector<Cell> Cells;  // row by row: (x, y) is x + y × W
  Rect Plot;                // the plot area a picture replaces; empty for a note or a blank grid
  // The first cells of texts that pictures place half a cell further left than their cells: a label centred on a
  // tick in the middle of a cell, which whole cells put half a cell to the right when it is an even number of
  // cells wide.
  std::vector<Point> HalfLeft;

  // The cell at (x, y); null outside the grid.
  Cell* At(int x, int y);
  const Cell* At(int x, int y) const;
  // Writes text from (x, y) rightwards, one code point per cell (two for a wide one) with the role on a plain
  // background. Zero-width code points and control characters are left out; a character that would cross the
  // right edge ends the text; cells left of the grid are skipped, so a text may begin off the grid.
  void text(int x, int y, std::string_view s, Role role);
  // A note centred in the grid, cut with "…" to W − 2 cells.
  void message(std::string_view s);
  // A bottom legend from the row on: "■ name" items three cells apart, centred, on at most rows rows, names
  // shortened alike until they fit.
  void legend(int row, const std::vector<std::string>& names, int rows = 1);
  // A right legend in the column x of the width: one name per row, centred vertically, "… N more" at the end.
  void legendColumn(int x, int width, const std::vector<std::string>& names);
  // The grid as plain text: rows joined by line feeds, trailing spaces removed.
  std::string String() const;
};

// The chart laid out on a w by h grid. A grid under 8 by 3 stays blank.
Grid Draw(sheet::ChartType t, const ChartData& data, int w, int h, const Options& options);

// The range of the finite values of all series; ok false when there is none (lo +inf, hi −inf).
struct Range {
  bool ok = false;
  double lo = 0, hi = 0;
};
Range finite(const std::vector<ChartSeries>& series);

// Display width of a text in terminal cells, and the text cut to a width with a "…" counted inside it.
int width(std::string_view s);
std::string truncate(std::string_view s, int w);
// The words of s set in lines of at most w cells, broken at spaces; nothing when a word is wider than w or more
// than `most` lines are needed.
std::vector<std::string> wrapWords(std::string_view s, int w, int most);

}  // namespace qel::chart
