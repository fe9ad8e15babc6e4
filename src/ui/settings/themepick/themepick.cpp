// The theme picker: every theme listed and narrowed, the selected one previewed on the whole screen.

#include "ui/settings/themepick/themepick.h"

#include <algorithm>

#include "base/unicode.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/widgets/theme/palette.h"

namespace qel::ui::themepick {
namespace {

constexpr int boxTop = 3;    // the screen line of the box's top edge, just under the context line
constexpr int firstRow = 3;  // the box line of the first row: the top edge, the filter and the separator come first
constexpr int maxInner = 62; // 64 columns with the edges

std::string schemeDesc(bool dark) {
  return std::string("A ") + (dark ? "dark" : "light") + " color scheme, drawn in its own colors with solid bars";
}

}  // namespace

std::vector<Item> Items(std::string_view folder) {
  std::vector<Item> out;
  for (const theme::Entry& e : theme::List(folder)) {
    Item it;
    it.Title = e.Name;
    if (e.Name == "terminal") {
      it.Detail = "your terminal's colors";
      it.Desc = "The terminal's own 16-color palette, following its light or dark background";
      it.Kind = 0;
    } else if (e.Name == "high-contrast") {
      it.Detail = "high contrast";
      it.Desc = "White on black or black on white, following the terminal, with WCAG AAA contrast";
      // Kind 1 although this theme can also come out black on white: the filter word "dark" lists
      // it and "light" does not.
      it.Kind = 1;
    } else {
      it.Detail = std::string(e.Dark ? "dark" : "light") + (e.User ? ", your file" : "");
      it.Desc = schemeDesc(e.Dark);
      it.Kind = e.Dark ? 1 : 2;
    }
    out.push_back(std::move(it));
  }
  return out;
}

// The shared line may already hold text, so narrow() builds the rows before the configured name is
// looked up among them. Without a match sel_ stays on the first row. shown1_ is still empty here,
// so the first preview is not taken for a repeat.
Picker::Picker(std::unique_ptr<Host> h) : h_(std::move(h)) {
  items_ = Items(h_->ThemesDir());
  narrow();
  std::string current = unicode::Fold(h_->Current());
  for (std::size_t i = 0; i < shown_.size(); ++i)
    if (unicode::Fold(items_[shown_[i]].Title) == current) sel_.Sel = int(i);
  preview();
}

// Rebuilds shown_, whose entries are indexes into items_. "light ayu" gives kind 2 and the search
// "ayu"; "dark" alone gives kind 1 and an empty search, which find() places at 0 in each name, so
// the whole kind is listed. The terminal theme has kind 0 and drops out under either word.
void Picker::narrow() {
  std::string text = h_->Line().Text();
  int kind = -1;
  std::string search = text;
  auto blank = text.find(' ');
  std::string first = unicode::Fold(text.substr(0, blank));
  if (first == "dark" || first == "light") {
    kind = first == "dark" ? 1 : 2;
    search = blank == std::string::npos ? "" : text.substr(blank + 1);
  }
  std::string want = unicode::Fold(search);
  // Names that begin with the text go before names that only contain it; within both groups the
  // order of items_ stays.
  std::vector<std::size_t> starts, inside;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (kind >= 0 && items_[i].Kind != kind) continue;
    std::string name = unicode::Fold(items_[i].Title);
    std::size_t at = name.find(want);
    if (at == 0) starts.push_back(i);
    else if (at != std::string::npos) inside.push_back(i);
  }
  shown_ = std::move(starts);
  shown_.insert(shown_.end(), inside.begin(), inside.end());
  // The old selection and scroll position counted rows of the former list, so both start over.
  sel_ = overlay::List{};
}

std::string Picker::selected() const {
  // This test has to come before the clamp: with no rows the upper bound would be -1, below the
  // lower one, which std::clamp does not allow.
  if (shown_.empty()) return "";
  return items_[shown_[std::size_t(std::clamp(sel_.Sel, 0, int(shown_.size()) - 1))]].Title;
}

// Sends the selected title to the host only when it differs from the last one sent, so moving the
// pointer within a row costs nothing. With no rows the previous preview stays up. After pick() or
// close() it does nothing.
void Picker::preview() {
  if (!open_) return;
  std::string name = selected();
  if (name.empty() || name == shown1_) return;
  shown1_ = name;
  h_->Preview(name);
}

void Picker::pick(std::size_t item) {
  open_ = false;
  // A copy, so that the view given to Keep does not point into items_, which would go away with
  // the picker if the host drops it while closing. For the same reason callers return right after
  // pick() without touching members.
  std::string name = items_[item].Title;
  h_->Keep(name);
}

void Picker::close() {
  open_ = false;
  h_->Close();
}

// Searches items_, not shown_, so an entry the filter hides can still be picked.
bool Picker::Answer(std::string_view text) {
  std::string want = unicode::Fold(text);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (unicode::Fold(items_[i].Title) == want) {
      pick(i);
      return true;
    }
  }
  return false;
}

tui::Cmd Picker::Key(const tui::KeyPressMsg& k) {
  std::string name = k.String();
  bool empty = h_->Line().Text().empty();
  // Peeking needs key releases, since Release() is what ends it when the bar is let go. Once it is
  // on, repeated presses of the held bar stay here and type nothing; any other key ends it and
  // then acts as usual.
  if (name == "space" && h_->KeyReleases() && (peek_ || empty)) {
    peek_ = true;
    return {};
  }
  peek_ = false;
  int n = int(shown_.size());
  if (name == "esc") {
    // Goes straight to the host, because preview() ignores an empty name.
    h_->Preview("");
    close();
    return {};
  }
  if (name == "up" || name == "shift+tab" || name == "ctrl+p") {
    sel_.Move(-1, n);
  } else if (name == "down" || name == "tab" || name == "ctrl+n") {
    sel_.Move(1, n);
  } else if (name == "pgup") {
    sel_.Sel = std::max(0, sel_.Sel - rowsShown());
  } else if (name == "pgdown") {
    // The outer max covers an empty list, where n - 1 is -1. With 10 rows, 4 of them visible, row
    // 8 goes to min(9, 12) = 9.
    sel_.Sel = std::max(0, std::min(n - 1, sel_.Sel + rowsShown()));
  } else if (name == "home" && empty) {
    sel_.Sel = 0;
  } else if (name == "end" && empty) {
    sel_.Sel = std::max(0, n - 1);
  } else if (name == "enter") {
    if (n > 0) pick(shown_[std::size_t(std::clamp(sel_.Sel, 0, n - 1))]);
    return {};
  } else {
    std::string before = h_->Line().Text();
    h_->Line().Key(k);
    // A key that only moves the cursor leaves the text alone and must not narrow, as that would
    // send the selection back to the first row.
    if (h_->Line().Text() != before) narrow();
  }
  preview();
  return {};
}

void Picker::Release(const tui::KeyReleaseMsg& k) {
  if (k.Code == tui::KeySpace) peek_ = false;
}

void Picker::Changed() {
  narrow();
  preview();
}

int Picker::rowsShown() const {
  int height = h_->Size().second;
  // On 40 lines at most 40 - 3 - 3 - 3 = 31 rows show. The result is at least 1, even for an empty
  // list or a very low screen.
  return std::max(1, std::min(std::max(1, int(shown_.size())), height - boxTop - firstRow - 3));
}

std::vector<overlay::Box> Picker::Layout() {
  if (peek_) return {};
  const theme::Theme& th = h_->Theme();
  auto [width, height] = h_->Size();
  int w = std::max(2, std::min(maxInner, width - 2));
  int detailW = 0;
  for (std::size_t i : shown_) detailW = std::max(detailW, tui::Width(items_[i].Detail));
  // Each row is title, detail and one blank cell, adding up to w. With w 62 and a widest detail of
  // 22 the title gets 39; the cap at half keeps long details from crowding out titles.
  detailW = std::min(detailW, w / 2);
  int rows = rowsShown();
  sel_.Show(rows);
  std::vector<std::string> lines;
  std::string filter = h_->Line().Text();
  lines.push_back(filter.empty() ? theme::Cells(" Type a name, dark or light", w, th.Muted)
                                 : theme::Cells(" " + filter, w, th.MenuBar));
  // The separator line; together with the top edge and the filter line it makes up the three lines
  // that firstRow counts.
  lines.push_back(std::string(1, '\0'));
  if (shown_.empty()) lines.push_back(theme::Cells(" No theme matches", w, th.Muted));
  for (int r = sel_.Top; r < sel_.Top + rows && std::size_t(r) < shown_.size(); ++r) {
    const Item& it = items_[shown_[std::size_t(r)]];
    const tui::Style& st = r == sel_.Sel ? th.MenuSelected : th.MenuBar;
    lines.push_back(theme::Cells(" " + it.Title, w - detailW - 1, st) + theme::Cells(it.Detail, detailW, st) +
                    theme::Cells("", 1, st));
  }
  // Kept for Cursor(), which needs the column of the last layout. A 100-column screen with w 62
  // gives (100 - 62 - 2) / 2 = 18.
  boxX_ = std::max(0, (width - w - 2) / 2);
  overlay::Box box{"picker", boxX_, boxTop, theme::Frame(th, w, "Theme", "", lines)};
  return {std::move(box)};
}

std::pair<int, int> Picker::Cursor() const {
  if (peek_) return {-1, 0};
  // The 2 covers the box's left edge and the blank before the filter text.
  return {boxX_ + 2 + tui::Width(h_->Line().Head()), boxTop + 1};
}

tui::Cmd Picker::Mouse(const overlay::MouseEvent& e) {
  if (e.Kind == overlay::MousePress && e.Box != "picker") {
    h_->Preview("");
    close();
    return {};
  }
  int n = int(shown_.size());
  if (e.Kind == overlay::MouseWheel) {
    sel_.Move(e.Button == tui::MouseWheelUp ? -1 : 1, n);
    preview();
    return {};
  }
  int r = e.Row - firstRow;
  // Pointer rows count from the box's top, list rows from sel_.Top: box row 4 on an unscrolled
  // list is entry 1. The edges, the filter and the separator fall outside and do nothing.
  bool onRow = e.Box == "picker" && r >= 0 && r < rowsShown() && sel_.Top + r < n;
  if (!onRow) return {};
  sel_.Sel = sel_.Top + r;
  if (e.Kind == overlay::MousePress) {
    pick(shown_[std::size_t(sel_.Sel)]);
    return {};
  }
  preview();
  return {};
}

std::pair<std::string, std::string> Picker::Status() const {
  const theme::Theme& th = h_->Theme();
  if (peek_) return {"Theme " + shown1_, theme::KeyHints(th, std::vector<std::string>{"Space", "let go to go back"}).Str()};
  std::vector<std::string> hints;
  std::string lead;
  // The same condition under which Key() starts a peek, so the hint shows only when the space bar
  // would do it.
  if (h_->KeyReleases() && h_->Line().Text().empty())
    lead = theme::KeyHints(th, std::vector<std::string>{"Space", "hold to peek"}).Str() + "  ";
  hints = {"Up/Down", "move", "Enter", "keep", "Esc", "close"};
  std::string left;
  if (!shown_.empty()) left = items_[shown_[std::size_t(std::clamp(sel_.Sel, 0, int(shown_.size()) - 1))]].Desc;
  return {left, lead + theme::KeyHints(th, hints).Str()};
}

}  // namespace qel::ui::themepick
