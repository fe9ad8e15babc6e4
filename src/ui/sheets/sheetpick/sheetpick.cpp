// The sheet pickers: a searchable list of sheets with their used range and cell count.

#include "ui/sheets/sheetpick/sheetpick.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::sheetpick {

namespace {

// Keeps a filtered view over a fixed list of items and turns keys and mouse events into a move, a
// pick or a close. shown_ holds indexes into items_ and sel_ a position in shown_, so reaching an
// item takes both steps. Each edit of filter_ is followed by refilter, which rebuilds shown_ and
// resets sel_. Layout draws from sel_.Top, and Mouse maps a press back through the same value and
// rowsShown.
constexpr int boxTop = 3;    // just under the context line
constexpr int firstRow = 3;  // top edge, filter line and separator come before the rows

}  // namespace

Picker::Picker(Host h, Options o, std::vector<Item> items) : h_(std::move(h)), o_(std::move(o)), items_(std::move(items)) {
  // Has to come before the loop, since it fills shown_ and resets sel_. A Preselect that matches
  // no index leaves the reset selection.
  refilter();
  for (std::size_t i = 0; i < shown_.size(); ++i)
    if (int(shown_[i]) == o_.Preselect) sel_.Sel = int(i);
}

void Picker::refilter() {
  shown_.clear();
  std::string want = unicode::Fold(filter_);
  std::vector<std::size_t> inside;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // An empty filter is found at 0 in every title, so the whole list shows in its own order.
    std::size_t at = unicode::Fold(items_[i].Title).find(want);
    if (at == 0) shown_.push_back(i);
    else if (at != std::string::npos) inside.push_back(i);
  }
  shown_.insert(shown_.end(), inside.begin(), inside.end());
  sel_ = overlay::List{};
}

std::string Picker::selected() const {
  if (sel_.Sel < 0 || std::size_t(sel_.Sel) >= shown_.size()) return {};
  return items_[shown_[std::size_t(sel_.Sel)]].Title;
}

tui::Cmd Picker::pick() {
  std::string title = selected();
  if (title.empty()) return {};
  // Closing retires this picker, so the callback is taken out first.
  auto run = h_.pick;
  // The title is a local copy too, so nothing after this call reads a member.
  h_.close();
  if (run) run(title);
  return {};
}

tui::Cmd Picker::Key(const tui::KeyPressMsg& k) {
  std::string name = k.String();
  int n = int(shown_.size());
  if (name == "up") {
    sel_.Move(-1, n);
  } else if (name == "down") {
    sel_.Move(1, n);
  } else if (name == "enter") {
    return pick();
  } else if (name == "esc") {
    h_.close();
  } else if (name == "backspace") {
    if (!filter_.empty()) {
      filter_ = std::string(utf8::Prefix(filter_, utf8::Count(filter_) - 1));
      refilter();
    }
  } else if (!k.Text.empty() && !(k.Mod & (tui::ModCtrl | tui::ModAlt))) {
    filter_ += k.Text;
    refilter();
  }
  return {};
}

int Picker::rowsShown() const {
  int height = h_.size().second;
  // At least one row, which Layout fills with a blank when nothing matches. A 24-line screen
  // allows 24 - 3 - 3 - 3 = 15 rows.
  return std::max(1, std::min(int(shown_.size()), height - boxTop - firstRow - 3));
}

std::vector<overlay::Box> Picker::Layout() {
  const theme::Theme& th = h_.styles();
  auto [width, height] = h_.size();
  int detailW = 0, titleW = 0;
  for (std::size_t i : shown_) {
    detailW = std::max(detailW, tui::Width(items_[i].Detail));
    titleW = std::max(titleW, tui::Width(items_[i].Title));
  }
  int w = std::clamp(titleW + detailW + 4, 30, std::max(2, std::min(o_.Width, width - 2)));
  detailW = std::min(detailW, w / 2);
  int rows = rowsShown();
  sel_.Show(rows);

  std::vector<std::string> lines;
  lines.push_back(filter_.empty() ? theme::Cells(o_.Placeholder, w, th.Muted) : theme::Cells(filter_, w, th.MenuBar));
  // Built with a length because a plain "\0" literal would give an empty string.
  lines.push_back(std::string(1, '\0'));
  if (shown_.empty()) lines.push_back(theme::Cells("", w, th.MenuBar));
  for (int r = sel_.Top; r < sel_.Top + rows && std::size_t(r) < shown_.size(); ++r) {
    const Item& it = items_[shown_[std::size_t(r)]];
    const tui::Style& st = r == sel_.Sel ? th.MenuSelected : th.MenuBar;
    // The three parts add up to w: with w 30 and detailW 15 they take 14, 15 and 1 columns.
    lines.push_back(theme::Cells(" " + it.Title, w - detailW - 1, st) + theme::Cells(it.Detail, detailW, st) +
                    theme::Cells("", 1, st));
  }
  overlay::Box box{"picker", std::max(0, (width - w - 2) / 2), boxTop, theme::Frame(th, w, o_.Title, "", lines)};
  (void)height;
  return {std::move(box)};
}

tui::Cmd Picker::Mouse(const overlay::MouseEvent& e) {
  int n = int(shown_.size());
  if (e.Kind == overlay::MouseWheel) {
    sel_.Move(e.Button == tui::MouseWheelUp ? -1 : 1, n);
    return {};
  }
  if (e.Kind != overlay::MousePress) return {};
  if (e.Box.empty()) {
    h_.close();
    return {};
  }
  int r = e.Row - firstRow;
  // Presses on the frame or the filter line end here. With no matches n is 0, so the blank row
  // picks nothing.
  if (r < 0 || r >= rowsShown() || sel_.Top + r >= n) return {};
  sel_.Sel = sel_.Top + r;
  return pick();
}

std::pair<std::string, std::string> Picker::Status() const {
  const theme::Theme& th = h_.styles();
  std::vector<std::string> hints;
  // Enter is hinted only when there is a row to pick.
  if (!shown_.empty()) hints = {"Enter", o_.Action, "Esc", "close"};
  else hints = {"Esc", "close"};
  std::string left;
  if (!shown_.empty()) left = items_[shown_[std::size_t(std::clamp(sel_.Sel, 0, int(shown_.size()) - 1))]].Desc;
  return {left, theme::KeyHints(th, hints).Str()};
}

}  // namespace qel::ui::sheetpick
