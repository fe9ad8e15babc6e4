/*
 * Keeps the rows that match the typed filter as indexes into the row list, best matches first, and
 * turns keys, mouse events and the screen size into moves, picks and one framed box. A change of
 * the filter or of the rows has to be followed by a new filtering, as drawing, highlighting and
 * picking go through those indexes. The highlight is a position among the rows shown, not among
 * all rows. A pick closes the picker through the host and only then runs the row's action.
 */
#include "ui/picker/picker.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "tui/width.h"
#include "ui/draw/draw.h"

namespace qel::ui::picker {

namespace {

constexpr int boxTop = 3;    // just under the context line
constexpr int firstRow = 3;  // the box line of the first row: top edge, filter line and separator come before

// Every character of want appears in have in order.
bool subsequence(std::string_view want, std::string_view have) {
  // The search goes on past each hit, so a doubled letter needs two of them: "ts" is found in
  // "totals" at 0 and 5, while "tss" fails.
  std::size_t at = 0;
  for (char ch : want) {
    at = have.find(ch, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

Picker::Picker(Host& h, std::string title, std::string placeholder, int maxWidth, std::vector<Item> items)
    : Items(std::move(items)), h_(h), title_(std::move(title)), placeholder_(std::move(placeholder)),
      maxWidth_(maxWidth) {
  Changed();
}

void Picker::Changed() {
  shown_.clear();
  std::string want = unicode::Fold(Filter);
  // Better matches first: the name starts with the text, holds it, the detail holds it, then a loose match.
  std::vector<std::size_t> ranks[4];
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const Item& it = Items[i];
    // Name counts bytes of the title as written, so the cut comes before the folding, which may
    // change lengths; the min turns npos into the whole title.
    std::string name = unicode::Fold(std::string_view(it.Title).substr(0, std::min(it.Name, it.Title.size())));
    std::size_t at = name.find(want);
    // An empty filter is found at 0 in every name, so all rows land in the first rank and keep
    // their order.
    if (at == 0) ranks[0].push_back(i);
    else if (at != std::string::npos) ranks[1].push_back(i);
    else if (unicode::Fold(it.Detail).find(want) != std::string::npos) ranks[2].push_back(i);
    else if (subsequence(want, name)) ranks[3].push_back(i);
  }
  for (const auto& r : ranks) shown_.insert(shown_.end(), r.begin(), r.end());
  // With no rows the upper bound would be -1; the max keeps it at 0, and current() then answers
  // npos.
  List.Sel = std::clamp(List.Sel, 0, std::max(0, int(shown_.size()) - 1));
  List.Top = std::min(List.Top, List.Sel);
}

std::size_t Picker::current() const {
  if (List.Sel < 0 || std::size_t(List.Sel) >= shown_.size()) return std::string::npos;
  return shown_[std::size_t(List.Sel)];
}

tui::Cmd Picker::pick() {
  std::size_t i = current();
  if (i == std::string::npos || Items[i].Off) return {};
  // Closing retires this picker; the pick is taken first.
  std::function<tui::Cmd()> run = Items[i].Pick;
  h_.Close();
  return run ? run() : tui::Cmd{};
}

tui::Cmd Picker::Key(const tui::KeyPressMsg& k) {
  // Cleared before the owner's keys are asked, so a message that Keys sets now is still there for
  // Status.
  Msg.clear();
  std::string name = k.String();
  if (Keys)
    if (std::optional<tui::Cmd> c = Keys(name)) return *c;
  int n = int(shown_.size());
  if (name == "up" || name == "ctrl+p") {
    List.Move(-1, n);
  } else if (name == "down" || name == "ctrl+n") {
    List.Move(1, n);
  } else if (name == "enter") {
    return pick();
  } else if (name == "esc") {
    h_.Close();
  } else if (name == "backspace") {
    if (!Filter.empty()) {
      Filter = std::string(utf8::Prefix(Filter, utf8::Count(Filter) - 1));
      List = {};
      Changed();
    }
  } else if (!k.Text.empty() && !(k.Mod & (tui::ModCtrl | tui::ModAlt))) {
    Filter += k.Text;
    List = {};
    Changed();
  }
  return {};
}

int Picker::rowsShown() const {
  int height = h_.Size().second;
  // On a 24-line screen at most 24 - 3 - 3 - 3 = 15 rows; at least 1, even when nothing matches,
  // for the blank row that Layout then draws.
  return std::max(1, std::min(int(shown_.size()), height - boxTop - firstRow - 3));
}

std::vector<overlay::Box> Picker::Layout() {
  const theme::Theme& th = h_.Theme();
  auto [width, height] = h_.Size();
  int detailW = 0, titleW = 0;
  for (std::size_t i : shown_) {
    detailW = std::max(detailW, tui::Width(Items[i].Detail));
    titleW = std::max(titleW, tui::Width(Items[i].Swatch) + tui::Width(Items[i].Title));
  }
  int w = std::clamp(titleW + detailW + 4, 30, std::max(2, std::min(maxWidth_, width - 2)));
  detailW = std::min(detailW, w / 2);
  int rows = rowsShown();
  List.Show(rows);

  std::vector<std::string> lines;
  lines.push_back(Filter.empty() ? theme::Cells(placeholder_, w, th.Muted) : theme::Cells(Filter, w, th.MenuBar));
  lines.push_back(std::string(1, '\0'));
  if (shown_.empty()) lines.push_back(theme::Cells("", w, th.MenuBar));
  for (int r = List.Top; r < List.Top + rows && std::size_t(r) < shown_.size(); ++r) {
    const Item& it = Items[shown_[std::size_t(r)]];
    const tui::Style& st = r == List.Sel ? th.MenuSelected : it.Off ? th.Disabled : th.MenuBar;
    std::string head = theme::Cells(" ", 1, st);
    int sw = 0;
    if (!it.Swatch.empty()) {
      head += it.Swatch + theme::Cells(" ", 1, st);
      sw = tui::Width(it.Swatch) + 1;
    }
    // Lead cell, swatch, title, detail and trailing cell add up to w: with w 30, a swatch of 3
    // plus its space and a detail of 1, the title gets 30 - 1 - 2 - 4 = 23 and 1 is left at the
    // end.
    int titleRoom = std::max(0, w - detailW - 2 - sw);
    lines.push_back(head + theme::Cells(it.Title, titleRoom, st) + theme::Cells(it.Detail, detailW, st) +
                    theme::Cells("", w - 1 - sw - titleRoom - detailW, st));
  }
  overlay::Box box{"picker", std::max(0, (width - w - 2) / 2), boxTop, theme::Frame(th, w, title_, "", lines)};
  return {std::move(box)};
}

tui::Cmd Picker::Mouse(const overlay::MouseEvent& e) {
  int n = int(shown_.size());
  if (e.Kind == overlay::MouseWheel) {
    List.Move(e.Button == tui::MouseWheelUp ? -1 : 1, n);
    return {};
  }
  if (e.Kind != overlay::MousePress) return {};
  if (e.Box.empty()) {
    h_.Close();
    return {};
  }
  int r = e.Row - firstRow;
  // The lines above the rows give a negative r, the bottom edge an r past the last row, and the
  // blank row of an empty list fails the test against n.
  if (r < 0 || r >= rowsShown() || List.Top + r >= n) return {};
  List.Sel = List.Top + r;
  return pick();
}

std::string Picker::describe() const {
  std::size_t i = current();
  if (i == std::string::npos) return {};
  return Items[i].Desc + (Items[i].Off ? " (not available now)" : "");
}

std::pair<std::string, std::string> Picker::Status() const {
  std::vector<std::string> hints =
      Hints ? Hints() : std::vector<std::string>{"Up/Down", "move", "Enter", Action.empty() ? "run" : Action, "Esc", "close"};
  return {Msg.empty() ? describe() : Msg, theme::KeyHints(h_.Theme(), hints)};
}

}  // namespace qel::ui::picker
