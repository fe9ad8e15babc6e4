#pragma once
// What the chart selection and the chart editor need of the full-screen program: the sheet on screen, where a
// chart stands on the screen, the prompts, the other overlays, the status note and the macro recorder. The UI
// model implements it; the overlays keep a shared pointer to it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "formula/ref.h"
#include "sheet/features.h"
#include "tui/msg.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui::chartbox {

class Selection;

class Host {
 public:
  virtual ~Host() = default;
  // A text prompt on the context line; exactly one of the two runs.
  virtual void askText(std::string label, std::string initial, std::function<void(std::string)> accept,
                       std::function<void()> cancel) = 0;
  // The chart under a screen position (the selection's preview counted), -1 for none.
  virtual int chartAt(int x, int y) = 0;
  // The sheet cell under a screen position, reaching cells scrolled out of view on either side.
  virtual formula::Addr chartCellAt(int x, int y) = 0;
  // The screen column and line of a chart's anchor cell; either may lie off the screen.
  virtual std::pair<int, int> chartScreen(const sheet::Chart& c) = 0;
  // The grid selection shrinks to the cursor cell.
  virtual void clearSelection() = 0;
  virtual void closeOverlay() = 0;
  // The model's last chart is forgotten.
  virtual void forgetChart() = 0;
  // The terminal reports key releases.
  virtual bool holdsKeys() = 0;
  virtual void openOverlay(std::unique_ptr<overlay::Overlay> o) = 0;
  // A key or a mouse event handled as if no overlay were open.
  virtual tui::Cmd passKey(const tui::KeyPressMsg& k) = 0;
  virtual tui::Cmd passMouse(const overlay::MouseEvent& e) = 0;
  // A range prompt, pointed on the grid or typed.
  virtual void pointRange(std::string label, std::function<void(formula::Rect)> accept,
                          std::function<void()> cancel) = 0;
  // Hands a finished chart change to the macro recorder.
  virtual void recordChart(std::string_view id, int index, const sheet::Chart& before, const sheet::Chart& after,
                           bool placement) = 0;
  virtual tui::Cmd runCommand(std::string_view id) = 0;
  // The status note.
  virtual void say(std::string text) = 0;
  // Opens the chart selection on chart i, the grid selection cleared; the view does not scroll.
  virtual Selection* selectChart(int i) = 0;
  virtual void selectRect(formula::Rect r) = 0;
  // The pointer shape; no command when it is the one asked for last.
  virtual tui::Cmd setShape(std::string_view name) = 0;
  virtual sheet::Sheet& sheetShown() = 0;
  // Scrolls the grid so that chart i is in view.
  virtual void showChart(int i) = 0;
  // The chart context menu with its top-left corner at (x, y).
  virtual void showChartMenu(int x, int y) = 0;
  // The terminal's width and height.
  virtual std::pair<int, int> size() = 0;
  virtual const theme::Theme& styles() = 0;
  // The workbook's changed mark follows the undo history.
  virtual void syncChanged() = 0;
  // The chart enlarged to the scrolling part of the grid.
  virtual sheet::Chart zoomed(const sheet::Chart& c) = 0;
  // The workbook's current operation sequence number and the undo back to one.
  virtual std::uint64_t checkpoint() = 0;
  virtual void undoTo(std::uint64_t seq) = 0;
};

}  // namespace qel::ui::chartbox
