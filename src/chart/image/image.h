#pragma once
// Chart pictures: the raster of a chart's plot area, its SVG document for web pages, and the two terminal
// encodings of a raster, kitty graphics and sixel.
//
// Every output lays the chart out through the same plan as the text grid (chart/grid.h Draw), so a picture covers
// exactly the grid's Plot rectangle; the box, title, axes labels and legend stay text. Nothing here fails: a chart
// that cannot be drawn has no picture (an SVG document still comes back, with its message as text). Everything
// reads only its arguments and constant tables, so it may run on any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chart/canvas.h"
#include "chart/grid.h"

namespace qel::chart {

// --- Raster ----------------------------------------------------------------------------------------------------

// The picture of the plot area of the chart laid out on w by h cells, at CellW by CellH pixels per cell (10 by 20
// unless both are given); none under 8 by 3 cells, for a chart that shows a message, or for an empty plot area.
std::optional<Picture> Image(sheet::ChartType t, const ChartData& data, int w, int h, Options options,
                             const Palette& palette);

// --- SVG -------------------------------------------------------------------------------------------------------

// The chart as a standalone SVG document at 9 by 21 pixels per cell: the grid's text as text and box lines, the
// plot area as shapes. Elements carry classes only ("ct-…" text, "cf-N" fills, "cs-N" strokes, "cs-gl" grid,
// "cs-box" frame lines, "cs-gap" pie gaps); the page's style sheet gives them colours. Only options.Chart is
// used. Sizes below 0 count as 0.
std::string SVG(sheet::ChartType t, int w, int h, std::string_view title, const ChartData& data,
                const Options& options);

// Attribute numbers: one decimal, a trailing ".0" dropped, "-0" written 0.
std::string svgNum(double v);
// Keeps the first and last point and every point that lies off the line from the last kept point to the next.
std::vector<PointF> simplify(const std::vector<PointF>& points);

// --- Kitty graphics --------------------------------------------------------------------------------------------

// Applied to every finished escape sequence: identity outside tmux, TmuxWrap inside.
using Wrap = std::function<std::string(std::string)>;
// The tmux passthrough of a sequence: ESC "Ptmux;", the sequence with every ESC doubled, ESC "\".
std::string TmuxWrap(std::string seq);

// Sends the picture under the image id and places it virtually over columns by rows placeholder cells: zlib
// compressed straight RGBA in base64 chunks of 4096 characters, replies suppressed.
std::string Transmit(int id, const Picture& picture, int columns, int rows, const Wrap& wrap);
// Deletes the image and frees its data, without a reply.
std::string Delete(int id, const Wrap& wrap);
// The start-up probe (image 31, one black pixel); a supporting terminal answers OK. Unwrapped.
std::string Query();

// --- Sixel -----------------------------------------------------------------------------------------------------

// The picture laid over the (opaque) background, reduced to the registers (2 to 256) and encoded as one sixel
// sequence; empty for a picture without pixels.
std::string Sixel(const Picture& picture, Color background, int registers);

struct quantized {
  std::vector<std::uint16_t> index;  // a register per pixel, row-major
  std::vector<Color> registers;      // opaque
};
// Registers numbered by first occurrence; colours with their low bits dropped evenly until they fit, each
// register the mean of its pixels' colours.
quantized quantize(const Picture& picture, Color background, int registers);
// Pixel (x, y) of a pre-multiplied picture over the background, opaque.
Color over(const Picture& picture, int x, int y, Color background);
// The sixel data of every band of 6 pixel rows, "-" between bands.
std::string sixelBands(const std::vector<std::uint16_t>& index, int width, int height, int registers);
// One register's row of sixel characters, trailing "?" dropped and runs of 4 or more as "!", count, character.
void writeRuns(std::string& out, std::string_view row);

}  // namespace qel::chart
