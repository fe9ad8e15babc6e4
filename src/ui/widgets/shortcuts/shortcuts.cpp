// The shortcuts view: rows rendered with their key chips, the split into two columns, the panel, keys and mouse.

#include "ui/widgets/shortcuts/shortcuts.h"

#include <algorithm>
#include <cstdlib>

#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::shortcuts {

namespace {

// Caps the width the columns are laid out for: a 240-cell screen gives a room of 160, the same as
// a 200-cell one.
constexpr int kMaxRoom = 160;
// The floor for the action column when wide chips leave it little room. Rows may then come out
// wider than the room, and the panel cuts them in fitted.
constexpr int kMinAction = 16;

// A styled line cut or padded to w cells with the base style under it.
std::string fitted(std::string_view line, int w, const tui::Style& base) {
  return theme::Fill(tui::PadRight(tui::Truncate(line, w), w), w, base);
}

// Renders the rows from `from` up to but not including `to`, with actions cut or padded to d cells
// so that the chips line up. A heading gets a blank line above it unless it opens the range, which
// puts the headings of both columns on the same top line.
std::vector<std::string> render(const theme::Theme& th, const std::vector<Row>& rows, std::size_t from,
                                std::size_t to, int d) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < to; ++i) {
    const Row& r = rows[i];
    if (!r.Heading.empty()) {
      if (i != from) out.emplace_back();
      out.push_back(" " + th.Title.Render(r.Heading));
      continue;
    }
    out.push_back(" " + tui::PadRight(tui::Truncate(r.Action, d), d) + "  " + theme::Chips(th, r.Keys));
  }
  return out;
}

}  // namespace

std::optional<int> ScrollKey(std::string_view key, int top, int page, int total) {
  if (key == " ") key = "space";
  if (key == "down" || key == "j") ++top;
  else if (key == "up" || key == "k") --top;
  else if (key == "pgdown" || key == "space") top += page;
  else if (key == "pgup") top -= page;
  else if (key == "home") top = 0;
  else if (key == "end") top = total - page;
  else return std::nullopt;
  // The inner max keeps the bounds in order when the page is longer than the text; "end" then
  // gives a negative top, which is held at 0.
  return std::clamp(top, 0, std::max(0, total - page));
}

std::pair<int, bool> ScrollMouse(const overlay::MouseEvent& e, std::string_view box, int top) {
  if (e.Kind == overlay::MouseWheel) {
    if (e.Button == tui::MouseWheelUp) return {std::max(0, top - 3), false};
    if (e.Button == tui::MouseWheelDown) return {top + 3, false};
    return {top, false};
  }
  return {top, e.Kind == overlay::MousePress && e.Box != box};
}

std::string ScrollFooter(int top, int shown, int total) {
  if (shown >= total) return "";
  return std::to_string(top + 1) + "-" + std::to_string(top + shown) + " of " + std::to_string(total);
}

std::pair<std::vector<std::string>, int> View::Lines() const {
  const theme::Theme& th = h_->Theme();
  std::vector<Row> rows = h_->Shortcuts();
  int k = 0, d = 0;
  for (const Row& r : rows) {
    if (!r.Heading.empty()) continue;
    k = std::max(k, tui::Width(theme::Chips(th, r.Keys)));
    d = std::max(d, tui::Width(r.Action));
  }
  int room = std::min(h_->Size().first - 4, kMaxRoom);
  // Actions give way, chips do not. With chips of 20, actions of 30 and a room of 26, d becomes
  // max(26 - 20 - 3, 16) = 16.
  if (k + d + 3 > room) d = std::max(room - k - 3, kMinAction);
  // The 3 is the leading space and the two blanks between action and chips that render adds.
  int col = k + d + 3;
  if (room < 2 * col + 3) return {render(th, rows, 0, rows.size(), d), std::min(room, col)};
  // The heading nearest the middle starts the right column.
  std::size_t n = rows.size(), split = 0;
  // Distances are doubled to stay whole: of 10 rows, a heading at row 5 is at 0 and one at row 0
  // at 10, which does not beat the starting value. Of two equally near headings the earlier one
  // wins.
  long best = long(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (rows[i].Heading.empty()) continue;
    long dist = std::labs(long(n) - 2 * long(i));
    if (dist < best) {
      best = dist;
      split = i;
    }
  }
  std::vector<std::string> left = render(th, rows, 0, split, d), right = render(th, rows, split, n, d);
  std::vector<std::string> out;
  for (std::size_t j = 0; j < std::max(left.size(), right.size()); ++j) {
    std::string l = j < left.size() ? left[j] : std::string();
    std::string r = j < right.size() ? right[j] : std::string();
    // The left cell is padded even when that column has run out, so the right column keeps
    // starting at cell col + 3.
    out.push_back(tui::PadRight(l, col) + "   " + r);
  }
  return {out, 2 * col + 3};
}

// At a screen height of 6 one line shows; at 40 a text of 12 lines shows whole. The inner max
// keeps the clamp's bounds in order for an empty text.
int View::page(int lines) const { return std::clamp(h_->Size().second - 5, 1, std::max(1, lines)); }

std::vector<overlay::Box> View::Layout() {
  const theme::Theme& th = h_->Theme();
  auto [W, H] = h_->Size();
  auto [lines, w] = Lines();
  // Counts the blank line that opens the body. Key must add the same 1, or its last page would
  // differ from the one drawn here.
  int total = int(lines.size()) + 1;
  int shown = page(total);
  // The wheel adds 3 with no upper bound, and the screen or table may have changed since the last
  // layout, so the position is brought back into range before it is used.
  top_ = std::clamp(top_, 0, std::max(0, total - shown));
  std::vector<std::string> body;
  for (int i = top_; i < top_ + shown; ++i) {
    std::string_view text = i == 0 || i - 1 >= int(lines.size()) ? std::string_view() : lines[std::size_t(i - 1)];
    body.push_back(fitted(text, w + 1, th.MenuBar));
  }
  std::vector<std::string> framed =
      theme::Frame(th, w + 1, "Keyboard shortcuts", ScrollFooter(top_, shown, total), body);
  int boxW = w + 3, boxH = int(framed.size());
  int x = std::max(0, (W - boxW) / 2);
  int y = std::max(1, (H - boxH - 1) / 2);
  return {overlay::Box{"shortcuts", x, y, std::move(framed)}};
}

tui::Cmd View::Key(const tui::KeyPressMsg& k) {
  std::string name = k.String();
  int total = int(Lines().first.size()) + 1;
  // Scroll keys are tried first; a key that neither scrolls nor closes is dropped.
  if (auto top = ScrollKey(name, top_, page(total), total)) top_ = *top;
  else if (name == "esc" || name == "enter" || name == "q" || name == "f1" || name == "ctrl+/") h_->Close();
  return {};
}

tui::Cmd View::Mouse(const overlay::MouseEvent& e) {
  auto [top, close] = ScrollMouse(e, "shortcuts", top_);
  top_ = top;
  if (close) h_->Close();
  return {};
}

std::pair<std::string, std::string> View::Status() const {
  std::vector<std::string> hints = {"Up/Down", "scroll", "Esc", "close"};
  return {"", theme::KeyHints(h_->Theme(), hints).Str()};
}

}  // namespace qel::ui::shortcuts
