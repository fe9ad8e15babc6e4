// What the charts attach to the core: their commands and menu entry, their boxes over the grid, their mouse, and the
// pictures they send to the terminal.

#include "ui/charts/charts.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"

namespace qel::ui {

void attachCharts(registry &t, hooks &h) {
  registerCharts(t);

  t.menu({"Insert"}, 40, {menuCmd("insert.chart")});

  h.release.add(hooks::releaseRank::chart, "charts", chartRelease);
  h.after.add(hooks::afterRank::charts, "charts",
              [](Model &m, const tui::Msg &msg, std::int64_t) { return someCmd(chartPictures(m, msg)); });
  h.cellPointer.add("charts",
                    [](const grid &g, const dialogs &d, int x, int y) -> std::string_view {
                      return chartAt(g, d, x, y) >= 0 ? "move" : "";
                    });
  h.boxMouse.add(hooks::boxMouseRank::chart, "charts", [](Model &m, const tui::Msg &msg, tui::Cmd &) {
    const auto *c = msg.As<tui::MouseClickMsg>();
    return c && m.mode_ == ModeReady && chartClick(m, *c);
  });
  h.exitBytes.add("charts", [](Model &m) { return releasePictures(m.pictures); });
  h.underBoxes.add("charts", chartBoxes);
  h.framed.add("charts", [](Model &m, std::string_view screen) { noteFrame(m.pictures, screen); });
}

}  // namespace qel::ui
