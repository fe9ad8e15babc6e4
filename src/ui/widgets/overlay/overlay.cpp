// The overlay protocol's boxes and lists shared by every floating widget.

#include "ui/widgets/overlay/overlay.h"

#include <algorithm>

#include "tui/width.h"

namespace qel::ui::overlay {

int Box::Width() const { return Lines.empty() ? 0 : tui::Width(Lines.front()); }

void List::Move(int delta, int n) {
  if (n <= 0) return;
  // % keeps the dividend's sign, so n is added and the remainder taken again: Sel 1 moved by -7
  // over 5 rows gives -1, then 4.
  Sel = ((Sel + delta) % n + n) % n;
}

void List::Show(int rows) {
  Top = std::min(Top, Sel);
  // Raises Top just enough to make Sel the last visible row: Sel 12 with 5 rows gives Top 8.
  Top = std::max(Top, Sel - rows + 1);
  Top = std::max(Top, 0);
}

tui::KeyPressMsg KeyFor(std::string_view label) {
  tui::KeyPressMsg k;
  for (;;) {
    auto plus = label.find('+');
    if (plus == std::string_view::npos) break;
    if (label.substr(0, plus) == "alt") k.Mod |= tui::ModAlt;
    label.remove_prefix(plus + 1);
  }
  // The cast keeps bytes from 0x80 up from turning negative where char is signed; an empty last
  // part, as in "alt+", leaves Code at its default.
  if (!label.empty()) k.Code = static_cast<unsigned char>(label.front());
  return k;
}

std::optional<MouseEvent> HitTest(std::span<const Box> boxes, const tui::Msg& msg) {
  const tui::Mouse* m = nullptr;
  MouseKind kind = MousePress;
  if (auto* p = msg.As<tui::MouseClickMsg>()) {
    m = p;
  } else if (auto* p = msg.As<tui::MouseMotionMsg>()) {
    m = p, kind = MouseMotion;
  } else if (auto* p = msg.As<tui::MouseReleaseMsg>()) {
    m = p, kind = MouseRelease;
  } else if (auto* p = msg.As<tui::MouseWheelMsg>()) {
    m = p, kind = MouseWheel;
  }
  if (!m) return std::nullopt;
  MouseEvent e{kind, m->Button, m->X, m->Y, {}, 0, 0};
  // Later boxes are drawn on top, so walking backwards finds the visible one first; without a hit,
  // e goes back as filled above.
  for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
    if (it->ID.empty()) continue;
    if (m->X >= it->X && m->X < it->X + it->Width() && m->Y >= it->Y && m->Y < it->Y + it->Height()) {
      e.Box = it->ID;
      e.Col = m->X - it->X;
      e.Row = m->Y - it->Y;
      break;
    }
  }
  return e;
}

std::optional<std::string> StatusLine(std::string_view left, std::string_view right, int width) {
  if (left.empty() && right.empty()) return std::nullopt;
  int rw = tui::Width(right);
  // Holding back 3 columns leaves a gap of at least 3 below, so a left text cut here never pushes
  // out the right one.
  std::string out = width >= rw + 15 ? tui::Truncate(left, width - rw - 3) : std::string(left);
  int gap = width - tui::Width(out) - rw;
  if (gap > 2) {
    out.append(static_cast<std::size_t>(gap), ' ');
    out.append(right);
  }
  return out;
}

std::pair<std::string, std::string> KeepInView(std::string_view text, std::string_view tail,
                                               std::span<const std::string> rights, int width) {
  // The room StatusLine gives the left text beside a right one.
  auto room = [width](std::string_view right) {
    int rw = tui::Width(right);
    // Must stay in step with StatusLine's cut, or a text judged to fit here would be truncated
    // there.
    return width >= rw + 15 ? width - rw - 3 : width;
  };
  std::string whole = std::string(text) + std::string(tail);
  for (const std::string& right : rights)
    if (tui::Width(whole) <= room(right)) return {whole, right};
  std::string right = rights.empty() ? std::string() : rights.back();
  int left = room(right), tw = tui::Width(tail);
  // The cut text needs one column for a letter and one for the ellipsis: width 7 less a 6-column
  // tail leaves 1.
  if (left - tw < 2) return {tui::Truncate(whole, left), right};
  return {tui::Truncate(text, left - tw) + std::string(tail), right};
}

}  // namespace qel::ui::overlay
