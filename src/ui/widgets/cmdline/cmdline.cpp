// The command line: its list, keys, completion, history recall, running a text with its fallback, the box and the
// mouse.

#include "ui/widgets/cmdline/cmdline.h"

#include <algorithm>

#include "base/unicode.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::cmdline {

namespace {

constexpr int kBoxLine = 3;  // just below the context line
constexpr int kMaxShown = 8;

std::string_view trimSpace(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string_view::npos ? std::string_view() : s.substr(a, b - a + 1);
}

// Takes off one colon at most; a second one stays part of the text.
std::string_view dropColon(std::string_view s) {
  if (s.starts_with(":")) s.remove_prefix(1);
  return s;
}

}  // namespace

// A text already held moves to the end instead of appearing twice, so the newest line is last, the
// order recall relies on. Past kMax the oldest lines go.
void History::Add(std::string_view text) {
  if (text.empty()) return;
  std::erase(lines_, text);
  lines_.emplace_back(text);
  if (lines_.size() > kMax) lines_.erase(lines_.begin(), lines_.end() - std::ptrdiff_t(kMax));
}

// Words here must be lower case, since Changed compares them with the lowered text.
const std::vector<Item>& FileItems() {
  static const std::vector<Item> items = {
      {"w", "Write",
       "Save the sheet; :w name saves it as name, :w out.csv writes it as CSV (the extension picks the format)", "",
       false},
      {"w!", "Write anyway",
       "Save even if the file changed on disk since it was opened; :w! name replaces name", "", false},
      {"q", "Quit", "Close qel, asking about unsaved changes", "", false},
      {"q!", "Quit without saving", "Close qel, discarding unsaved changes", "", false},
      {"wq", "Write and quit", "Save the sheet, then close qel", "", false},
      {"x", "Write if changed and quit", "Save the sheet if it changed, then close qel", "", false},
      {"e", "Edit a file", "Open a sheet or import a file: :e name", "", false},
  };
  return items;
}

// The line belongs to the host, so what it held is cleared before Changed reads it; the empty text
// then matches everything and the full list shows.
Line::Line(Host& h) : h_(&h) {
  h_->Line().Clear();
  Changed();
}

// Rebuilds the list from the line's text and resets the selection, whose old index could point at
// another item. File commands come first, then commands whose word or title begins with the text,
// then those that merely contain it.
void Line::Changed() {
  List = overlay::List{};
  tabbed_ = false;
  shown_.clear();
  std::string held = h_->Line().Text();
  std::string_view t = held;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  std::string text = unicode::ToLower(dropColon(t));
  // For "w! out.csv" the first word "w!" is cut to "w", which is in the table, so the list stays
  // empty: no box is drawn and run has no word to fall back on.
  if (std::size_t blank = text.find(' '); blank != std::string::npos) {
    std::string_view first = std::string_view(text).substr(0, blank);
    if (first.ends_with("!")) first.remove_suffix(1);
    // The argument of a file command (a file name) is being typed: no list would help.
    for (const Item& f : FileItems())
      if (f.Word == first) return;
  }
  for (const Item& f : FileItems())
    if (f.Word.starts_with(text)) shown_.push_back(f);
  std::vector<Item> cmds = h_->Commands();
  // Points into cmds, which must stay unchanged until the last loop has copied these items.
  std::vector<const Item*> inside;
  for (const Item& c : cmds) {
    std::string title = unicode::ToLower(c.Title);
    if (c.Word.starts_with(text) || title.starts_with(text)) shown_.push_back(c);
    else if (c.Word.find(text) != std::string::npos || title.find(text) != std::string::npos) inside.push_back(&c);
  }
  for (const Item* c : inside) shown_.push_back(*c);
}

tui::Cmd Line::Key(const tui::KeyPressMsg& k) {
  std::string name = k.String();
  lineedit::Line& line = h_->Line();
  int n = int(shown_.size());
  if (name == "esc" || (name == "backspace" && line.Buf.empty())) {
    h_->Close();
    return {};
  }
  if (name == "enter") return run();
  if (name == "tab") {
    complete(+1);
  } else if (name == "shift+tab") {
    complete(-1);
  } else if (name == "up") {
    recall(-1);
  } else if (name == "down") {
    recall(+1);
  } else if (name == "ctrl+p" || name == "ctrl+n") {
    if (n > 0) List.Move(name == "ctrl+p" ? -1 : 1, n);
  } else {
    std::u32string before = line.Buf;
    line.Key(k);
    // Only a changed text ends history browsing and rebuilds the list; a key that just moves the
    // cursor leaves both alone.
    if (line.Buf != before) {
      hist_ = browse{};
      Changed();
    }
  }
  return {};
}

// The first Tab or Shift+Tab takes the selected item as it is; later ones move first. Changed is
// not called, so the candidates still come from the typed text and not from the word just filled
// in.
void Line::complete(int dir) {
  int n = int(shown_.size());
  if (n == 0) return;
  if (tabbed_) List.Move(dir, n);
  List.Sel = std::clamp(List.Sel, 0, n - 1);
  h_->Line().Set(shown_[std::size_t(List.Sel)].Word);
  tabbed_ = true;
}

// Browsing starts one past the newest line and stops only at lines that begin with the text typed.
// With "goto a1", "w", "goto b2" and "goto" typed, Up gives "goto b2", then "goto a1", and a
// further Up changes nothing. Going Down past the newest match brings back "goto".
void Line::recall(int dir) {
  const std::vector<std::string>& lines = h_->History().Lines();
  std::size_t count = lines.size();
  if (!hist_.on) hist_ = browse{true, count, h_->Line().Text()};
  for (std::ptrdiff_t i = std::ptrdiff_t(hist_.at) + dir; i >= 0 && i <= std::ptrdiff_t(count); i += dir) {
    std::string found;
    if (std::size_t(i) == count) found = hist_.prefix;
    else if (lines[std::size_t(i)].starts_with(hist_.prefix)) found = lines[std::size_t(i)];
    else continue;
    hist_.at = std::size_t(i);
    h_->Line().Set(found);
    // Recomputing the list would end browsing were it an edit; it is not one.
    browse keep = hist_;
    Changed();
    hist_ = keep;
    return;
  }
}

// Tries the typed text first and the selected item's word only if the host does not handle it.
// Text and word are copied before Close, because the list may be gone afterwards.
tui::Cmd Line::run() {
  std::string typed = h_->Line().Text();
  std::string text(trimSpace(dropColon(trimSpace(typed))));
  std::string word =
      List.Sel >= 0 && std::size_t(List.Sel) < shown_.size() ? shown_[std::size_t(List.Sel)].Word : std::string();
  Host* h = h_;  // closing retires this overlay
  h->Close();
  if (text.empty()) return {};
  // Added before it runs, so a text that fails can be recalled and corrected; the fallback word is
  // not added.
  h->History().Add(text);
  if (auto [cmd, handled] = h->Run(text); handled) return cmd;
  if (!word.empty())
    if (auto [cmd, handled] = h->Run(word); handled) return cmd;
  h->Fail("Not a command, cell or range: " + text);
  return {};
}

// On a screen 10 lines high at most 4 rows show; at 6 or fewer the result is below 1 and Layout
// draws no box.
int Line::visible() const {
  return std::min({int(shown_.size()), kMaxShown, h_->Size().second - 6});
}

std::vector<overlay::Box> Line::Layout() {
  int rows = visible();
  if (rows < 1) return {};
  const theme::Theme& th = h_->Theme();
  // Comes before Top is read below. Mouse adds the same Top to its row, so a click picks the item
  // drawn there.
  List.Show(rows);
  int titleW = 0, wordW = 0, keyW = 0;
  // Measures the whole list and not just the rows in view, so the box keeps its width while
  // scrolling.
  for (const Item& it : shown_) {
    titleW = std::max(titleW, tui::Width(it.Title));
    wordW = std::max(wordW, tui::Width(it.Word));
    if (!it.Key.empty()) keyW = std::max(keyW, tui::Width(it.Key) + 2);
  }
  int b = std::clamp(wordW + titleW + keyW + 6, 40, 72);
  b = std::max(2, std::min(b, h_->Size().first - 2));
  int titleCol = std::min(b / 2, titleW);
  // The 5 covers the row's four fixed blanks and one more between word and key. With b 40, titles
  // up to 25 wide, words up to 2 and no keys, the title gets 20 columns and the word min(15, 2) =
  // 2.
  int wordCol = std::max(0, std::min(b - titleCol - keyW - 5, wordW));
  std::vector<std::string> lines;
  for (int r = List.Top; r < List.Top + rows && r < int(shown_.size()); ++r) {
    const Item& it = shown_[std::size_t(r)];
    const tui::Style* base = &th.MenuBar;
    const tui::Style* wordSt = &th.Muted;
    bool plainChip = false;
    // Selection wins over Off, so an unavailable item still shows as selected when it is.
    if (r == List.Sel) {
      base = wordSt = &th.MenuSelected;
      plainChip = true;
    } else if (it.Off) {
      base = wordSt = &th.Disabled;
      plainChip = true;
    }
    std::string row = base->Render(" ") + theme::Cells(it.Title, titleCol, *base) + base->Render("  ") +
                      theme::Cells(it.Word, wordCol, *wordSt);
    std::string chip;
    if (!it.Key.empty()) chip = (plainChip ? *base : th.KeyChip).Render(" " + it.Key + " ");
    int pad = b - 1 - tui::Width(chip) - tui::Width(row);
    if (pad > 0) row += base->Render(std::string(std::size_t(pad), ' '));
    row += chip + base->Render(" ");
    // Brings each row to exactly b columns: on a narrow screen the blanks and the key alone can be
    // wider than the box.
    row = tui::Cut(row, b);
    if (int short_ = b - tui::Width(row); short_ > 0) row += base->Render(std::string(std::size_t(short_), ' '));
    lines.push_back(std::move(row));
  }
  std::string footer = std::to_string(List.Sel + 1) + " of " + std::to_string(shown_.size());
  return {overlay::Box{"cmdline", 0, kBoxLine, theme::Frame(th, b, "Commands", footer, lines)}};
}

tui::Cmd Line::Mouse(const overlay::MouseEvent& e) {
  if (e.Box != "cmdline") {
    if (e.Kind == overlay::MousePress) h_->Close();
    return {};
  }
  int n = int(shown_.size());
  if (e.Kind == overlay::MouseWheel) {
    if (n > 0 && e.Button == tui::MouseWheelUp) List.Move(-1, n);
    else if (n > 0 && e.Button == tui::MouseWheelDown) List.Move(1, n);
    return {};
  }
  int r = e.Row;
  // Row 0 is the frame's top edge, so row 1 holds item Top; with Top 3, row 2 is item 4.
  int at = List.Top + r - 1;
  if (r < 1 || r > visible() || at >= n) return {};
  if (e.Kind == overlay::MouseMotion) {
    List.Sel = at;
  } else if (e.Kind == overlay::MousePress && e.Button == tui::MouseLeft) {
    List.Sel = at;
    // The clicked word replaces whatever was typed, so run tries it first and history keeps it.
    h_->Line().Set(shown_[std::size_t(at)].Word);
    return run();
  }
  return {};
}

std::pair<std::string, std::string> Line::Status() const {
  std::vector<std::string> hints = {"Tab", "complete", "Up", "history", "Enter", "run", "Esc", "cancel"};
  std::string left;
  if (List.Sel >= 0 && std::size_t(List.Sel) < shown_.size()) {
    const Item& it = shown_[std::size_t(List.Sel)];
    // Why it can't run stays whole: the key hints give way to it.
    if (it.Off)
      return overlay::KeepInView(it.Desc, " (not available now)", theme::KeyHintsGivingWay(h_->Theme(), hints),
                                 h_->Size().first);
    left = it.Desc;
  }
  return {left, theme::KeyHints(h_->Theme(), hints).Str()};
}

// The colon drawn by ContextLine takes column 0, so the text starts at column 1. The offset is a
// display width, not a character count, because some characters take two columns.
std::pair<int, int> Line::Cursor() const { return {1 + tui::Width(h_->Line().Head()), 2}; }

std::pair<std::string, std::string> Line::ContextLine() const {
  return {h_->Theme().Title.Render(":") + h_->Line().Text(), ""};
}

}  // namespace qel::ui::cmdline
