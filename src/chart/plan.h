#pragma once
// The plan of a chart: one chart type's layout at one size, made once per drawing. Draw (grid.h) asks it for its
// note, its plot area and its text drawing; pictures of the plot area paint from the same plan (image), so every
// output of a chart agrees on where things are. Each plan keeps its note and its plot rectangle; a plan with a
// note is asked for nothing else.
//
// A plan lays out within the w by h cells at the grid's top-left corner that the legend leaves, and never writes
// outside them. With the Image option its draw writes only what lies outside the plot area (axes, labels, the
// pie's own legend).

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chart/canvas.h"
#include "chart/grid.h"

namespace qel::chart {

class plan {
 public:
  virtual ~plan() = default;
  virtual void draw(Grid& g, const Options& o) const = 0;
  // Empty when the chart can be drawn, else the text shown in its place.
  virtual std::string_view note() const = 0;
  virtual Rect plotArea() const = 0;
  // Paints the plot area on a canvas of plot columns × cw by plot rows × ch pixels, (0, 0) its top-left corner.
  virtual void image(canvas& c) const = 0;
};

// Where the legend goes: where is the ChartLegend value (0 bottom, 1 right), 2 for none.
struct legendBox {
  std::vector<std::string> names;
  int where = 2;
  int row = 0;    // a bottom legend's first row
  int rows = 1;   // a bottom legend's rows
  int x = 0;      // a right legend's first column
  int width = 0;  // a right legend's width
  void draw(Grid& g) const;
};

// The legend's place for the names, and the room it leaves (w, h).
struct placedLegend {
  legendBox box;
  int w = 0, h = 0;
};
placedLegend placeLegend(std::vector<std::string> names, sheet::ChartLegend legend, int w, int h);
// The rows of a bottom legend: two when one row of w cells would cut the names and the chart of h rows has rows
// to spare, else one.
int legendRowsFor(const std::vector<std::string>& names, int w, int h);

// The plan of a chart in the room its legend leaves, and the legend; a type outside the six draws as a column
// chart. The plan may point into data, which must outlive it.
std::pair<std::unique_ptr<plan>, legendBox> planFor(sheet::ChartType t, const ChartData& data, int w, int h,
                                                    const Options& options);

// The data as Draw lays it out: names and labels that carry control characters are cleaned into scratch. Every
// output of a chart lays out this data, so that all of them measure the same labels.
const ChartData& drawable(const ChartData& data, ChartData& scratch);

}  // namespace qel::chart
