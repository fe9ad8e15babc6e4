// The chart selection overlay.

#include "ui/charts/chartbox/selection.h"

#include <algorithm>

#include "sheet/chart/chart.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::chartbox {

// Turns key, mouse and release events into changes to one chart, which is read again from the
// sheet by its index for each event. Arrow keys go straight to the sheet through place(). A drag
// runs from press() through motion() to release(), changing only preview_ until release() hands
// the result to place(). The zoom shows its enlarged chart through the same preview_, so the mouse
// code ends a zoom before it handles a press or a release.
std::string keyName(const tui::Key& k) {
  if (!k.Text.empty() && k.Text != " ") return k.Text;
  return k.Keystroke();
}

// Pairs is a flat list of key and text in turn, and extra is the room kept for other text. With
// five pairs and keep 1, the first cut is at index 10 - 4 = 6, then 4, then 2, which leaves the
// first and last pair. It stops at two pairs even if they are still too wide; keep may be at most
// 2, or the index would fall below zero.
std::string fitHints(const theme::Theme& th, int width, std::vector<std::string> pairs, int keep, int extra) {
  std::string out = theme::KeyHints(th, pairs).Str();
  while (tui::Width(out) + extra > width && pairs.size() > 4) {
    std::size_t at = pairs.size() - 2 * std::size_t(keep + 1);
    pairs.erase(pairs.begin() + std::ptrdiff_t(at), pairs.begin() + std::ptrdiff_t(at + 2));
    out = theme::KeyHints(th, pairs).Str();
  }
  return out;
}

std::optional<sheet::Chart> chartOf(Host& h, int i) {
  const sheet::Sheet& s = h.sheetShown();
  if (i < 0 || std::size_t(i) >= s.charts().size()) return std::nullopt;
  return s.charts()[std::size_t(i)];
}

std::optional<sheet::Chart> Selection::chart() const { return chartOf(*m_, i_); }

// Reads the chart back after storing it, so the macro recorder gets what the sheet now holds and
// not the requested value.
void Selection::place(const std::string& label, const sheet::Chart& before, const sheet::Chart& after) {
  sheet::SetChart(m_->sheetShown(), i_, label, after);
  m_->syncChanged();
  if (auto now = chart()) m_->recordChart("chart.edit", i_, before, *now, true);
}

void Selection::endZoom() {
  if (!zoom_) return;
  zoom_ = false;
  preview_.reset();
}

// True means the key was used up. Repeats of a held Space keep the first enlarged preview. Where
// releases aren't reported the zoom could not be ended by letting go, so Space counts as any other
// key there.
bool Selection::holdKey(const tui::KeyPressMsg& k) {
  if (keyName(k) == "space" && m_->holdsKeys()) {
    if (!zoom_) {
      if (auto c = chart()) preview_ = m_->zoomed(*c);
      zoom_ = true;
    }
    return true;
  }
  endZoom();
  return false;
}

tui::Cmd Selection::Key(const tui::KeyPressMsg& k) {
  std::optional<sheet::Chart> c = chart();
  if (!c) {
    m_->closeOverlay();
    return {};
  }
  if (holdKey(k)) return {};
  std::string name = keyName(k);
  sheet::Chart to = *c;
  if (name == "up") to.At.Row -= 1;
  else if (name == "down") to.At.Row += 1;
  else if (name == "left") to.At.Col -= 1;
  else if (name == "right") to.At.Col += 1;
  else if (name == "shift+up") to.H -= 1;
  else if (name == "shift+down") to.H += 1;
  else if (name == "shift+left") to.W -= 2;
  else if (name == "shift+right") to.W += 2;
  else if (name == "enter") return m_->runCommand("chart.edit");
  else if (name == "delete" || name == "backspace") return m_->runCommand("chart.delete");
  else if (name == "tab") {
    // Wraps round: with three charts, index 2 goes to 0. The count can't be zero here, since
    // chart() found one.
    std::size_t n = m_->sheetShown().charts().size();
    m_->selectChart(int((std::size_t(i_) + 1) % n));
    return {};
  } else if (name == "esc") {
    m_->closeOverlay();
    return {};
  } else {
    // The copy keeps the host alive for passKey(), as closing the overlay may destroy this object
    // and its m_.
    std::shared_ptr<Host> host = m_;
    host->closeOverlay();
    return host->passKey(k);
  }
  bool resized = to.W != c->W || to.H != c->H;
  place(resized ? "resize chart" : "move chart", *c, to);
  m_->showChart(i_);
  return {};
}

tui::Cmd Selection::Release(const tui::KeyReleaseMsg& k) {
  if (zoom_ && keyName(k) == "space") endZoom();
  return {};
}

tui::Cmd Selection::Mouse(const overlay::MouseEvent& e) {
  // Plain motion leaves a zoom on. The other events drop its preview first, so release() can't
  // store the enlarged box as the result of a drag.
  if (e.Kind != overlay::MouseMotion) endZoom();
  switch (e.Kind) {
    case overlay::MousePress: return pressAt(e);
    case overlay::MouseMotion: return motion(e);
    case overlay::MouseRelease: release(); return {};
    case overlay::MouseWheel: return m_->passMouse(e);
  }
  return {};
}

tui::Cmd Selection::pressAt(const overlay::MouseEvent& e) {
  int a = m_->chartAt(e.X, e.Y);
  std::shared_ptr<Host> host = m_;  // this selection may close below
  if (a < 0) {
    host->closeOverlay();
    return host->passMouse(e);
  }
  if (e.Button == tui::MouseRight) {
    host->selectChart(a);
    host->showChartMenu(e.X, e.Y + 1);
    return {};
  }
  if (e.Button != tui::MouseLeft) return {};
  // A press on another chart is carried on by that chart's new selection, so a single press both
  // selects and starts the drag.
  Selection* sel = this;
  if (a != i_) sel = host->selectChart(a);
  if (sel) sel->press(e.X, e.Y);
  return {};
}

// The handle is the last two columns of the bottom line: a 40 by 12 chart at (10, 5) resizes from
// x 48 or 49 at y 16. The grab offset keeps the held point under the pointer during a move.
void Selection::press(int x, int y) {
  std::optional<sheet::Chart> c = chart();
  if (!c) return;
  auto [sx, sy] = m_->chartScreen(*c);
  grabX_ = x - sx;
  grabY_ = y - sy;
  drag_ = DragMove;
  if (x >= sx + int(c->W) - 2 && y == sy + int(c->H) - 1) drag_ = DragResize;
  preview_ = *c;
}

tui::Cmd Selection::motion(const overlay::MouseEvent& e) {
  if (drag_ != DragNone && preview_) {
    sheet::Chart p = *preview_;
    if (drag_ == DragResize) {
      auto [sx, sy] = m_->chartScreen(p);
      // The pointer's cell becomes the last column: left edge 10 and pointer at 59 give 59 + 1 -
      // 10 = 50.
      p.W = std::clamp(e.X + 1 - sx, 20, 240);
      p.H = std::clamp(e.Y + 1 - sy, 8, 120);
    } else {
      p.At = m_->chartCellAt(e.X - grabX_, e.Y - grabY_);
    }
    preview_ = p;
    return {};
  }
  return m_->setShape(hoverShape(e.X, e.Y));
}

// Uses the same corner test as press(); the two must change together, or the pointer would promise
// a resize where a move starts.
std::string Selection::hoverShape(int x, int y) {
  int a = m_->chartAt(x, y);
  if (a < 0) return "default";
  if (a == i_) {
    std::optional<sheet::Chart> c = preview_ ? preview_ : chart();
    if (c) {
      auto [sx, sy] = m_->chartScreen(*c);
      if (x >= sx + int(c->W) - 2 && y == sy + int(c->H) - 1) return "nwse-resize";
    }
  }
  return "move";
}

// A click without motion leaves the preview equal to the chart, so no undo step is made.
void Selection::release() {
  std::optional<sheet::Chart> c = chart();
  if (c && drag_ != DragNone && preview_ && !(*preview_ == *c))
    place(drag_ == DragResize ? "resize chart" : "move chart", *c, *preview_);
  drag_ = DragNone;
  preview_.reset();
}

std::pair<std::string, std::string> Selection::Status() const {
  std::optional<sheet::Chart> c = chart();
  if (!c) return {};
  const theme::Theme& th = m_->styles();
  std::string left = th.Muted.Render("Chart of " + c->Data.String());
  if (zoom_) {
    std::vector<std::string> hint{"Space", "let go to go back"};
    return {left, theme::KeyHints(th, hint).Str()};
  }
  std::vector<std::string> pairs{"Enter", "edit", "Del", "delete", "Arrows", "move", "Shift+arrows", "resize",
                                 "Esc", "done"};
  int width = m_->size().first;
  std::string right = theme::KeyHints(th, pairs).Str();
  // The chart's range gives way first; only then are hints dropped.
  if (tui::Width(left) + tui::Width(right) + 3 <= width) return {left, right};
  return {"", fitHints(th, width, pairs, 1, 3)};
}

std::pair<std::string, std::string> Selection::ContextLine() const {
  std::optional<sheet::Chart> c = chart();
  if (!c) return {};
  const theme::Theme& th = m_->styles();
  std::string hint = "   drag to move, drag the corner to resize";
  if (m_->holdsKeys()) hint += ", hold Space to zoom";
  return {th.Key.Render(std::string(sheet::Title(c->Type)) + " chart") + th.Muted.Render(" of ") + c->Data.String() +
              th.Muted.Render(hint),
          ""};
}

}  // namespace qel::ui::chartbox
