// What the charts attach to the core: their commands and menu entry, their boxes over the grid, their mouse, and the
// pictures they send to the terminal.

#include "ui/charts/charts.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"

namespace qel::ui {

void attachCharts(tables &t, hooks &h) {
  registerCharts(t);

  t.menu({"Insert"}, 40, {menuCmd("insert.chart")});

  h.release.add(hooks::releaseRank::chart, chartRelease);
  h.after.add(hooks::afterRank::charts,
              [](Model &m, const tui::Msg &msg, std::int64_t) { return someCmd(chartPictures(m, msg)); });
  h.cellPointer.add([](Model &m, int x, int y) -> std::string_view { return chartAt(m, x, y) >= 0 ? "move" : ""; });
  h.boxMouse.add(hooks::boxMouseRank::chart, [](Model &m, const tui::Msg &msg, tui::Cmd &) {
    const auto *c = msg.As<tui::MouseClickMsg>();
    return c && m.mode_ == ModeReady && chartClick(m, *c);
  });
  h.exitBytes.add(releasePictures);
  h.underBoxes.add(chartBoxes);
  h.framed.add(noteFrame);
}

}  // namespace qel::ui
