#pragma once
// Charts without a screen: AddChart charts a range with the guessed layout and the caller's overrides, FindChart
// finds a chart of a sheet by its number or its title. The MCP server's chart tool takes a ChartSpec; each field's
// description (the *Doc constants) is published in its schema.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::headless {

// A chart to add: "data", and "type", "title", "at", "width", "height", "by_row", "stack" left out when empty.
struct ChartSpec {
  std::string Data;
  std::string Type;
  std::string Title;
  std::string At;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  bool ByRow = false;
  std::string Stack;
};
inline constexpr std::string_view ChartDataDoc = "the range to chart, e.g. Q3!A1:C9";
inline constexpr std::string_view ChartTypeDoc = "column, bar, line, pie, area or scatter; column when empty";
inline constexpr std::string_view ChartTitleDoc = "the title; guessed from the series when empty";
inline constexpr std::string_view ChartAtDoc =
    "the cell under the chart's top-left corner; right of the data when empty";
inline constexpr std::string_view ChartWidthDoc = "the width in terminal cells, 20 to 240; 60 when 0";
inline constexpr std::string_view ChartHeightDoc = "the height in terminal cells, 8 to 120; 18 when 0";
inline constexpr std::string_view ChartByRowDoc = "series run along rows rather than down columns";
inline constexpr std::string_view ChartStackDoc = "stacked or percent, for column, bar and area charts";

// The chart that was added: "sheet", "number" (counting from 1), "title" (its own, or the type's name and
// " chart").
struct ChartMade {
  std::string Sheet;
  std::int64_t Number = 0;
  std::string Title;
};

// Adds the chart as the sheet's step "insert chart" (joining the caller's step when one is open). It sits two
// columns right of the data, in the data's first row, unless At names a cell of the data's sheet. Messages: those
// of Resolve and ResolveCell; "no chart type %q: column, bar, line, pie, area or scatter"; "stack %q: stacked or
// percent"; "a chart sits on its data's sheet, %s". Nothing is added when it fails.
Result<ChartMade> AddChart(sheet::Workbook& wb, const ChartSpec& spec);

// The index (from 0) of the chart a text names: a number from 1 (spaces around it ignored), else a title in any
// letter case (an untitled chart is "Column chart" and the like). Messages: "%s has %d %s: chart %d isn't one";
// "%s has no charts"; "%s has no chart titled %q (charts: %s)".
Result<std::int64_t> FindChart(const sheet::Sheet& s, std::string_view text);

// The title a chart shows: its own, else the type's name and " chart".
std::string chartTitle(const sheet::Sheet& s, std::int64_t index);

}  // namespace qel::headless
