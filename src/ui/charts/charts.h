#pragma once
// Charts: the chart commands, the boxes over the grid and their pictures.
// The feature's public face: what it registers with the core at start and what the update loop calls of it.
// Another feature includes of this one only this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tui/msg.h"
#include "tui/program.h"

namespace qel::ui {

class Model;
struct tables;

// Registers insert.chart, chart.edit, chart.delete and chart.select.
void registerCharts(tables& t);

// A key release for an open chart selection.
void chartRelease(Model& m, const tui::KeyReleaseMsg& k);
// The pictures brought in step with the shown charts after an update with the message: kitty images sent or
// freed, sixel pictures planned and painted once the screen under them is still; none when nothing changed.
tui::Cmd chartPictures(Model& m, const tui::Msg& msg);

}  // namespace qel::ui
