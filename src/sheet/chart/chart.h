#pragma once
// Charts on a sheet: the names of the chart enumerations, what a chart shows (ChartData, read from the sheet and
// never more than 500 categories by 256 series, even over whole columns), the chart the data proposes, and the
// chart list's changes as undo steps. The record itself (Chart, ChartOptions) is the model's (sheet/features.h),
// which keeps the list in undo steps, sheet copies and replaced sheets; the text form of a chart is record.h, the
// drawing is the chart package's and never touches a sheet.
//
// Nothing here fails: sizes and anchors are clamped wherever a chart enters a sheet, an index outside the list
// does nothing, and data that cannot be drawn still comes back (the drawing says why it can't draw it).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/formula.h"
#include "formula/ref.h"
#include "sheet/features.h"
#include "value/format.h"

namespace qel::sheet {

class Sheet;

// --- Names -----------------------------------------------------------------------------------------------------

// Every chart type, in the order of its value. The editor's choices, the names and the titles are walked from this
// list, so a type added here is offered, named and read everywhere.
inline constexpr ChartType kChartTypes[] = {ChartType::Column, ChartType::Bar,  ChartType::Line,
                                            ChartType::Pie,    ChartType::Area, ChartType::Scatter};

// "column", "bar", "line", "pie", "area", "scatter"; a value outside them gives "column".
std::string_view String(ChartType t);
// The name with a capital first letter ("Column"), same fallback.
std::string_view Title(ChartType t);
// Column, bar and area charts pile their series.
bool Stackable(ChartType t);
// "", "stacked", "percent"; any other value "".
std::string_view String(ChartStack s);
// "Not stacked", "Stacked", "100% stacked"; any other value "Not stacked".
std::string_view Title(ChartStack s);
// "bottom", "right", "none"; any other value "bottom".
std::string_view String(ChartLegend l);

// The text lower-cased must equal a name exactly (no trimming); false otherwise, with the first value.
std::pair<ChartType, bool> ParseChartType(std::string_view text);
std::pair<ChartStack, bool> ParseChartStack(std::string_view text);
std::pair<ChartLegend, bool> ParseChartLegend(std::string_view text);

// --- What a chart shows ----------------------------------------------------------------------------------------

inline constexpr std::size_t MaxCategories = 500;
inline constexpr std::size_t MaxSeries = 256;

struct ChartSeries {
  std::string Name;
  std::vector<double> Values;  // one per category; NaN for a cell that holds no number
  bool operator==(const ChartSeries&) const = default;
};

struct ChartData {
  std::vector<std::string> Categories;
  std::vector<ChartSeries> Series;
  value::Format Format;  // for tick labels: the first non-automatic display format among the number cells
};

// The numbers and names the chart shows: its range cut to the used area, read in its direction with its header
// and label lines, at most MaxCategories by MaxSeries.
ChartData ChartDataOf(const Sheet& s, const Chart& c);
// A column chart proposed for a range: its data (cut to the used area), whether it has a label column and a
// header row, and a title of the series names when a header names at most two. At, W and H are zero: AddChart
// clamps them.
Chart GuessChart(const Sheet& s, formula::Addr from, formula::Addr to);

// The text a cell shows as a series name or category label: texts as they are, other values in their display
// format in the canonical locale, trimmed.
std::string displayText(const Sheet& s, formula::Addr cell);
// The range's far corner cut back to the used area, never before from; (from, from) on an empty sheet.
std::pair<formula::Addr, formula::Addr> clipToUsed(const Sheet& s, formula::Addr from, formula::Addr to);

// --- The chart list --------------------------------------------------------------------------------------------

// The placement every held chart keeps: W 20..240, H 8..120, At on the sheet.
Chart Clamp(Chart c);
// A copy of the sheet's list.
std::vector<Chart> Charts(const Sheet& s);
// Appends the clamped chart as the step "insert chart" (focus: its data); the new chart's index.
std::int64_t AddChart(Sheet& s, const Chart& c);
// Replaces chart i by the clamped chart as a step with the label; nothing for an index outside the list or a
// chart that clamps to the one held.
void SetChart(Sheet& s, std::int64_t i, std::string label, const Chart& c);
// Removes chart i as the step "delete chart"; nothing for an index outside the list.
void DeleteChart(Sheet& s, std::int64_t i);
// Inside an insert's or delete's step: each chart's range follows the lines (a chart whose lines are all gone
// goes), and its anchor follows when the point map keeps it.
void shiftCharts(Sheet& s, const formula::PointMap& point, const formula::RectMap& range);

// --- Attaching -------------------------------------------------------------------------------------------------

// The file record of the sheets' "charts" member and the hook that moves charts with inserted and deleted lines.
void AttachCharts();
void DetachCharts();

}  // namespace qel::sheet
