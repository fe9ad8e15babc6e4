#pragma once
// A chart as the grid shows it: its drawing framed in box lines, with the title on the top edge, the data range
// on the bottom edge and the resize handle at the bottom-right corner of the selected chart; and the part of that
// frame that lies over the grid's cells, as a floating box.

#include <optional>
#include <string>
#include <vector>

#include "chart/grid.h"
#include "sheet/chart/chart.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::chartbox {

// Kitty images of charts are numbered from here; the image id is also the 256-colour foreground of its
// placeholder cells, so only the charts below MaxPictures get one.
inline constexpr int FirstImageID = 16;
inline constexpr int MaxPictures = 240;

// The row and column marks of kitty placeholder cells; a number outside the table takes the first mark.
char32_t placeholderMark(int n);
inline constexpr int PlaceholderMarks = 297;

// One row of a chart's grid rendered in the theme: runs of cells of one colour treatment in one piece; with
// images on, the plot area as placeholder cells of image id `id`.
std::string chartRow(const theme::Theme& th, const chart::Grid& g, int row, int id, bool images);

// The chart's frame: c.H lines, each c.W columns wide. `index` gives the image id of the plot area.
std::vector<std::string> frameChart(const theme::Theme& th, int index, bool selected, const sheet::Chart& c,
                                    const sheet::ChartData& data, const chart::Options& o);

// Where the grid's cells lie on the screen: lines [4, bottom) and columns [hdrW, width).
struct gridArea {
  int width = 0;
  int hdrW = 0;
  int bottom = 0;
};

// A chart of w by h cells at screen (sx, sy) shows nothing over the grid.
bool offGrid(const gridArea& a, int sx, int sy, int w, int h);
// The box of a chart's frame, cut to the grid's cells; none when nothing of it shows.
std::optional<overlay::Box> chartBox(const gridArea& a, int index, int sx, int sy,
                                     const std::vector<std::string>& lines);

}  // namespace qel::ui::chartbox
