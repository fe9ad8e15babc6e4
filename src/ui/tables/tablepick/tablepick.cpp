// The tables picker: the workbook's tables listed, to go to, rename or remove.

#include "ui/tables/tablepick/tablepick.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "sheet/tables/tables.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::tablepick {

namespace {

// Keeps a filtered view over a list of items and turns keys and clicks into requests to the host.
// The view, shown_, holds indexes into Items, and Sel counts positions in shown_, so a selected
// item is reached through both. After Items or Filter changes, changed() must run before shown_ is
// used again, or its indexes no longer fit. Layout and Mouse share these constants and
// rowsShown(), which keeps a click on the row that was drawn there.
constexpr int boxTop = 3;    // the screen line of the box's top edge, just under the context line
constexpr int firstRow = 3;  // the box line of the first row: top edge, filter line and separator come before
// The widest the box may be inside its frame; the two border columns come on top.
constexpr int maxInner = 60;

}  // namespace

// The first ranking happens here, because shown_ starts empty and nothing would be listed before
// the first filter key.
Picker::Picker(std::unique_ptr<Host> h, std::vector<Item> items) : Items(std::move(items)), h_(std::move(h)) {
  changed();
}

// Both sides are case-folded, and matches at position 0 go ahead of matches further in, each group
// in the order of Items. With the filter "r", Rates comes before Parts and prices. An empty filter
// is found at position 0 of every name, so it shows the whole list.
void Picker::changed() {
  shown_.clear();
  std::string want = unicode::Fold(Filter);
  std::vector<std::size_t> inside;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    std::string name = unicode::Fold(Items[i].Title);
    std::size_t at = name.find(want);
    if (at == 0) {
      shown_.push_back(i);
    } else if (at != std::string::npos) {
      inside.push_back(i);
    }
  }
  shown_.insert(shown_.end(), inside.begin(), inside.end());
  // The old position would now point at some other row. A caller that wants to keep its place must
  // restore it afterwards, as the removal in Key does.
  Sel = overlay::List{};
}

// The title is looked up in the workbook each time, so a row that stands for no table gives none,
// and so does an empty list. The table is returned by value and stays usable after the entry is
// removed or the list rebuilt.
std::optional<sheet::Table> Picker::current() const {
  if (Sel.Sel < 0 || std::size_t(Sel.Sel) >= shown_.size()) return std::nullopt;
  const sheet::Workbook* wb = h_->book();
  if (!wb) return std::nullopt;
  auto f = sheet::tables::TableNamed(*wb, Items[shown_[std::size_t(Sel.Sel)]].Title);
  if (!f) return std::nullopt;
  return f->Table;
}

tui::Cmd Picker::pick() {
  if (Sel.Sel < 0 || std::size_t(Sel.Sel) >= shown_.size()) return {};
  const Item& it = Items[shown_[std::size_t(Sel.Sel)]];
  // An unavailable row leaves the picker open.
  if (it.Off) return {};
  // Closing retires this picker; what the pick needs is taken first.
  std::function<void()> run = it.Pick;
  h_->closeOverlay();
  // An item may carry no action, and calling an empty std::function throws.
  if (run) run();
  return {};
}

// The message is cleared first, so a removal's note lasts until the next key, whatever that key
// is. Named keys are tested before text, and what is left over goes to the filter.
tui::Cmd Picker::Key(const tui::KeyPressMsg& k) {
  msg.clear();
  std::string name = k.String();
  if (name == "f2") {
    std::optional<sheet::Table> t = current();
    // The table is checked first, so mayEdit(), which leaves a warning when it refuses, is not
    // asked for a row that cannot be renamed.
    if (!t || !h_->mayEdit()) return {};
    Host* h = h_.get();
    h->closeOverlay();
    h->renameTable(*t, true);
    return {};
  }
  if (name == "ctrl+d") {
    std::optional<sheet::Table> t = current();
    if (!t || !h_->mayEdit()) return {};
    // Found by its name just before, so the removal cannot fail.
    (void)sheet::tables::RemoveTable(*h_->book(), t->Name);
    h_->tableChanged();
    // Taken before changed() resets the selection to the top.
    int was = Sel.Sel;
    Items = h_->tablesItems();
    changed();
    // Removing row 2 of four leaves three rows, so the selection stays at 2, on the row that moved
    // up. If it was the last row, the selection steps back one; with no rows left the upper bound
    // is held at 0.
    Sel.Sel = std::clamp(was, 0, std::max(0, int(shown_.size()) - 1));
    msg = "Removed the table " + t->Name + "; Ctrl+Z brings it back";
    return {};
  }
  int n = int(shown_.size());
  if (name == "up") {
    Sel.Move(-1, n);
  } else if (name == "down") {
    Sel.Move(1, n);
  } else if (name == "enter") {
    return pick();
  } else if (name == "esc") {
    h_->closeOverlay();
  } else if (name == "backspace") {
    if (!Filter.empty()) {
      // Cuts a whole UTF-8 character rather than a byte; the check for an empty filter keeps the
      // count from going below zero.
      Filter = std::string(utf8::Prefix(Filter, utf8::Count(Filter) - 1));
      changed();
    }
  } else if (!k.Text.empty() && !(k.Mod & (tui::ModCtrl | tui::ModAlt))) {
    // Shift is let through so that capitals can be typed, while unbound Ctrl and Alt combinations
    // never end up in the filter.
    Filter += k.Text;
    changed();
  }
  return {};
}

// On a screen 24 lines high at most 24 - 3 - 3 - 3 = 15 rows fit. The result is at least 1, which
// matches the blank row Layout draws for an empty list.
int Picker::rowsShown() const {
  int height = h_->size().second;
  return std::max(1, std::min(int(shown_.size()), height - boxTop - firstRow - 3));
}

std::vector<overlay::Box> Picker::Layout() {
  const theme::Theme& th = h_->styles();
  auto [width, height] = h_->size();
  int detailW = 0, titleW = 0;
  for (std::size_t i : shown_) {
    detailW = std::max(detailW, tui::Width(Items[i].Detail));
    titleW = std::max(titleW, tui::Width(Items[i].Title));
  }
  int w = std::clamp(titleW + detailW + 3, 30, std::max(2, std::min(maxInner, width - 2)));
  // The range column gets at most half the width, so a long detail cannot squeeze out the name.
  detailW = std::min(detailW, w / 2);
  int rows = rowsShown();
  Sel.Show(rows);

  std::vector<std::string> lines;
  lines.push_back(Filter.empty() ? theme::Cells("Type a name", w, th.Muted) : theme::Cells(Filter, w, th.MenuBar));
  // A line holding a single NUL stands for the separator. It is built by count, since the literal
  // "\0" would convert to an empty string.
  lines.push_back(std::string(1, '\0'));
  if (shown_.empty()) lines.push_back(theme::Cells("", w, th.MenuBar));
  for (int r = Sel.Top; r < Sel.Top + rows && std::size_t(r) < shown_.size(); ++r) {
    const Item& it = Items[shown_[std::size_t(r)]];
    // Selection takes precedence over the unavailable look.
    const tui::Style& st = r == Sel.Sel ? th.MenuSelected : it.Off ? th.Disabled : th.MenuBar;
    // The three parts add up to w: w - detailW - 1 for the name, detailW for the range and 1 for
    // the right margin.
    lines.push_back(theme::Cells(" " + it.Title, w - detailW - 1, st) + theme::Cells(it.Detail, detailW, st) +
                    theme::Cells("", 1, st));
  }
  // Centred with its two border columns: on 80 columns a w of 30 starts at (80 - 32) / 2 = 24.
  overlay::Box box{"picker", std::max(0, (width - w - 2) / 2), boxTop, theme::Frame(th, w, "Tables", "", lines)};
  return {std::move(box)};
}

tui::Cmd Picker::Mouse(const overlay::MouseEvent& e) {
  int n = int(shown_.size());
  if (e.Kind == overlay::MouseWheel) {
    Sel.Move(e.Button == tui::MouseWheelUp ? -1 : 1, n);
    return {};
  }
  if (e.Kind != overlay::MousePress) return {};
  if (e.Box.empty()) {
    h_->closeOverlay();
    return {};
  }
  int r = e.Row - firstRow;
  // Rejects the lines above the list, the border below it and the blank row of an empty list.
  if (r < 0 || r >= rowsShown() || Sel.Top + r >= n) return {};
  // pick() reads the selection, so it has to be set first.
  Sel.Sel = Sel.Top + r;
  return pick();
}

std::pair<std::string, std::string> Picker::Status() const {
  const theme::Theme& th = h_->styles();
  std::vector<std::string> hints;
  if (current()) {
    hints = {"Enter", "go to", "F2", "rename", "Ctrl+D", "remove", "Esc", "close"};
  } else if (!shown_.empty()) {
    hints = {"Enter", "go to", "Esc", "close"};
  } else {
    hints = {"Esc", "close"};
  }
  std::string left;
  if (!msg.empty()) {
    left = msg;
  } else if (!shown_.empty()) {
    // The clamp keeps the index inside shown_ whatever Sel holds.
    const Item& it = Items[shown_[std::size_t(std::clamp(Sel.Sel, 0, int(shown_.size()) - 1))]];
    left = it.Desc + (it.Off ? " (not available now)" : "");
  } else {
    left = "No tables yet: Format > Convert to table makes one";
  }
  return {left, theme::KeyHints(th, hints).Str()};
}

}  // namespace qel::ui::tablepick
