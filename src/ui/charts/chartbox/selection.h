#pragma once
// The chart selection: the overlay open while one chart of the shown sheet is selected. The arrow keys move the
// chart a cell at a time and Shift with them resizes it, each press one undo step; the mouse drags it or its
// corner, shown as a preview and stored once on release; Space held (on terminals that report key releases)
// shows it enlarged over the grid until it is let go.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sheet/features.h"
#include "ui/charts/chartbox/host.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::ui::chartbox {

enum dragKind : int { DragNone = 0, DragMove = 1, DragResize = 2 };

class Selection final : public overlay::Overlay, public overlay::Liner {
 public:
  Selection(std::shared_ptr<Host> host, int index) : m_(std::move(host)), i_(index) {}

  std::string Indicator() const override { return "CHART"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override { return {}; }
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;
  std::pair<std::string, std::string> ContextLine() const override;
  // A key release; Space let go ends the zoom.
  tui::Cmd Release(const tui::KeyReleaseMsg& k);

  int index() const { return i_; }
  // The chart as a drag or the zoom shows it; none when neither is on.
  const std::optional<sheet::Chart>& preview() const { return preview_; }
  bool zoomed() const { return zoom_; }
  // The selected chart as the sheet holds it; none when it no longer exists.
  std::optional<sheet::Chart> chart() const;
  // A press at the screen position starts a move, or a resize on the corner handle.
  void press(int x, int y);
  // The pointer shape over a screen position.
  std::string hoverShape(int x, int y);

 private:
  void place(const std::string& label, const sheet::Chart& before, const sheet::Chart& after);
  tui::Cmd pressAt(const overlay::MouseEvent& e);
  tui::Cmd motion(const overlay::MouseEvent& e);
  void release();
  bool holdKey(const tui::KeyPressMsg& k);
  void endZoom();

  std::shared_ptr<Host> m_;
  int i_ = 0;
  int drag_ = DragNone;
  int grabX_ = 0, grabY_ = 0;
  std::optional<sheet::Chart> preview_;
  bool zoom_ = false;
};

// Chart i of the shown sheet; none when it no longer exists.
std::optional<sheet::Chart> chartOf(Host& h, int i);
// The key's name as chart overlays match it: its text, or its keystroke name for none or a blank.
std::string keyName(const tui::Key& k);
// The key hints fitted to the width: pairs dropped from just before the last `keep` pairs while too wide.
std::string fitHints(const theme::Theme& th, int width, std::vector<std::string> pairs, int keep, int extra = 0);

}  // namespace qel::ui::chartbox
