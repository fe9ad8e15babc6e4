#pragma once
// The full-screen program's charts: the chart commands, the chart boxes drawn over the grid on every frame, the
// chart under the mouse, and the model's side of the chart selection and the chart editor.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "sheet/features.h"
#include "tui/msg.h"
#include "ui/charts/charts.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::ui {

class Model;
struct grid;
struct registry;

// The chart a chart command acts on: the open chart overlay's, else the last one touched, else the first whose
// data holds the cursor, else the last; -1 on a sheet without charts.
int targetChart(Model& m);
// The run of insert.chart: the selection, or the table around the cursor, charted beside its data and opened in
// the chart editor.
void insertChart(Model& m);
// Scrolls so that chart i fits in the grid; nothing for an invalid index.
void showChart(grid& g, int i);
// Removes chart i as one undo step; nothing for an invalid index.
void deleteChart(Model& m, int i);
// The screen column and line of the chart's anchor cell (either may lie off the screen).
std::pair<int, int> chartScreen(const grid& g, const sheet::Chart& c);
// The sheet cell under a screen position, reaching columns and rows scrolled out of view.
formula::Addr chartCellAt(const grid& g, int x, int y);
// The chart enlarged over the scrolling part of the grid.
sheet::Chart zoomed(const grid& g, const sheet::Chart& c);

}  // namespace qel::ui
