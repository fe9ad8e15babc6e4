#pragma once
// Charts in web pages: a figure with the chart's caption, its picture and its data range, laid over the grid at
// the chart's anchor or standing alone. The picture is an SVG document drawn by the chart package, which sets the
// drawing function at program start (the chart package stands above this one); without it a figure shows its
// caption and range only.

#include <cstdint>
#include <string>
#include <string_view>

#include "fileio/snapshot.h"

namespace qel::fileio {

using ChartPicture = std::string (*)(sheet::ChartType t, int w, int h, std::string_view title,
                                     const sheet::ChartData& data, const sheet::ChartOptions& options);
// Sets the drawing function of every later page; null takes it away.
void SetChartPicture(ChartPicture draw);

// One chart as a figure of its own ("chart solo"), W × 9 by H × 21 pixels.
std::string HTMLChart(const SnapChart& c);
// The figure of a chart over the grid with its top-left corner at (left, top) pixels.
void writeChart(std::string& out, const SnapChart& c, std::int64_t left, std::int64_t top);
// The caption (the title, or the type's title and " chart"), the picture of the inner W − 4 by H − 2 cells and the
// data range.
void writeChartBody(std::string& out, const SnapChart& c);

}  // namespace qel::fileio
