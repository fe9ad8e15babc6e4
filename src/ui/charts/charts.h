#pragma once
// Charts: the chart commands, the boxes over the grid and their pictures.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "tui/program.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::sheet {
struct Chart;
}  // namespace qel::sheet

namespace qel::macro {
struct Action;
}  // namespace qel::macro

namespace qel::ui::theme {
struct Theme;
}  // namespace qel::ui::theme

namespace qel::ui::chartimg {
struct graphics;
}  // namespace qel::ui::chartimg

namespace qel::ui {

class Model;
struct dialogs;
struct grid;
struct terminal;
struct registry;
struct hooks;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachCharts(registry& t, hooks& h);

// Registers insert.chart, chart.edit, chart.delete and chart.select.
void registerCharts(registry& t);

// A key release for an open chart selection.
void chartRelease(const dialogs& d, const tui::KeyReleaseMsg& k);
// The pictures brought in step with the shown charts after an update with the message: kitty images sent or
// freed, sixel pictures planned and painted once the screen under them is still; none when nothing changed.
tui::Cmd chartPictures(Model& m, const tui::Msg& msg);

// The boxes of the shown sheet's visible charts, in drawing order.
std::vector<overlay::Box> chartBoxes(const grid& g, const dialogs& d, const theme::Theme& th, const terminal& term);
// Hands a finished screen to the sixel pictures, which repaint where it changed under them.
void noteFrame(const std::shared_ptr<chartimg::graphics>& pictures, std::string_view screen);

// The chart under a screen position over the grid's cells, -1 for none; later charts lie on top.
int chartAt(const grid& g, const dialogs& d, int x, int y);

// A press in READY mode with no overlay open: selects the chart under it; false when there is none.
bool chartClick(Model& m, const tui::Mouse& press);
// What frees every image sent, for the program's end.
std::string releasePictures(const std::shared_ptr<chartimg::graphics>& pictures);

// The macro action that records a chart change into out: the command id with an answer of the changed fields. With
// placement and a last action that placed the same chart, the merged call that replaces it (replace tells). False,
// leaving out alone, when nothing changed.
bool recordedChart(std::string_view id, int index, const sheet::Chart& before, const sheet::Chart& after,
                   bool placement, const macro::Action* last, macro::Action& out, bool& replace);

}  // namespace qel::ui
