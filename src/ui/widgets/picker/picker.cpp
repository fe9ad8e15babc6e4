// The list picker: ranking, keys, the box and its rows, the mouse, the status line and scripted answers.

#include "ui/widgets/picker/picker.h"

#include <algorithm>
#include <limits>

#include "base/unicode.h"
#include "base/utf8.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/widgets/picker/fuzzy.h"

namespace qel::ui::picker {

namespace {

// The most item rows drawn at once. rows() lowers it on short screens, and box() reserves up to
// this many when it places an anchored box.
constexpr int maxRows = 12;

std::string trim(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// Styled pieces cut to w columns and padded with blanks in the base style.
std::string fit(const std::string& styled, int w, const tui::Style& base) {
  std::string out = tui::Cut(styled, w);
  int pad = w - tui::Width(out);
  return pad > 0 ? out + base.Render(std::string(std::size_t(pad), ' ')) : out;
}

// Whether p begins some word of the name, both lower-cased; a p with white space begins none.
bool wordPrefix(std::string_view p, std::string_view name) {
  std::string lp = unicode::ToLower(p);
  // An empty prefix is refused because starts_with would find it at the front of every word.
  if (lp.empty() || lp.find_first_of(" \t\r\n") != std::string::npos) return false;
  std::string ln = unicode::ToLower(name);
  std::size_t i = 0;
  while (i < ln.size()) {
    std::size_t a = ln.find_first_not_of(" \t\r\n", i);
    if (a == std::string::npos) break;
    std::size_t b = ln.find_first_of(" \t\r\n", a);
    std::string_view word = std::string_view(ln).substr(a, b == std::string::npos ? std::string::npos : b - a);
    if (word.starts_with(lp)) return true;
    if (b == std::string::npos) break;
    i = b;
  }
  return false;
}

}  // namespace

Picker::Picker(Host& h, std::string title, std::string placeholder, int maxW, std::vector<Item> items)
    : h_(&h), title_(std::move(title)), placeholder_(std::move(placeholder)), maxW_(maxW), items_(std::move(items)) {
  measure();
  // The line is cleared before Changed() reads it, or text left by an earlier overlay would filter
  // the first list. Narrow is still unset here, so that list holds every item in the caller's
  // order.
  h_->Line().Clear();
  Changed();
}

void Picker::measure() {
  // Starting from zero lets the columns shrink when SetItems brings narrower items. The 2 added to
  // a key is the blank on each side of its chip.
  keyW_ = detailW_ = titleW_ = 0;
  for (const Item& it : items_) {
    if (!it.Key.empty()) keyW_ = std::max(keyW_, tui::Width(it.Key) + 2);
    detailW_ = std::max(detailW_, tui::Width(it.Detail));
    titleW_ = std::max(titleW_, tui::Width(it.Title));
  }
}

void Picker::SetItems(std::vector<Item> items) {
  // Changed() resets List, so the old position is copied first. It also has to run straight after
  // items_ is replaced, since shown_ still points into the old items until then.
  overlay::List was = List;
  items_ = std::move(items);
  measure();
  Changed();
  // With Sel 2 and one row left, the clamp gives 0. With no rows the upper bound is held at 0
  // rather than -1, and Selected() then returns null.
  List.Sel = std::clamp(was.Sel, 0, std::max(0, int(shown_.size()) - 1));
  List.Top = std::min(was.Top, List.Sel);
}

const Item* Picker::Selected() const {
  if (List.Sel < 0 || std::size_t(List.Sel) >= shown_.size()) return nullptr;
  return shown_[std::size_t(List.Sel)].item;
}

void Picker::Changed() {
  List = overlay::List{};
  shown_.clear();
  std::string typed = trim(h_->Line().Text());
  std::optional<std::function<bool(const Item&)>> filter;
  // Without a filter the hook's Text is ignored and the typed text stands. With one, its Text
  // replaces what was typed, and may be empty, which lists everything that passes.
  if (Narrow) {
    Narrowed n = Narrow(typed);
    if (n.Filter) {
      typed = trim(n.Text);
      filter = std::move(n.Filter);
    }
  }
  auto passes = [&](const Item& it) { return !filter || (*filter)(it); };
  if (typed.empty()) {
    for (const Item& it : items_)
      if (passes(it)) shown_.push_back({&it, {}, {}});
    return;
  }
  struct ranked {
    Match pm;
    int score = 0;
    std::size_t order = 0;
    bool prefix = false;
  };
  // One slot per item, at the item's own index, so the passes below compete for it and an item is
  // listed once, with its best match. An empty slot means no match yet.
  std::vector<std::optional<ranked>> entries(items_.size());
  std::vector<std::string> names, texts;
  names.reserve(items_.size());
  for (const Item& it : items_) {
    // Keeps a negative or too large Name inside the title, so substr can't throw.
    std::size_t n = std::clamp<std::size_t>(std::size_t(std::max(0, it.Name)), 0, it.Title.size());
    names.push_back(it.Title.substr(0, n));
  }
  // A name is the front of its title, so these positions serve as title offsets unchanged.
  for (const FuzzyMatch& fm : Fuzzy(typed, names)) {
    const Item& it = items_[std::size_t(fm.Index)];
    if (!passes(it)) continue;
    entries[std::size_t(fm.Index)] = ranked{{&it, fm.Positions, {}}, fm.Score + 10, std::size_t(fm.Index), false};
  }
  if (!filter) {
    for (std::size_t i = 0; i < items_.size(); ++i) texts.push_back(names[i] + "  " + items_[i].Detail);
    for (const FuzzyMatch& fm : Fuzzy(typed, texts)) {
      auto& e = entries[std::size_t(fm.Index)];
      // The score held already includes the name's bonus, and a tie keeps it: a name scoring 20 is
      // held as 30, so the joined text needs 31 to replace it.
      if (e && e->score >= fm.Score) continue;
      int nameLen = int(names[std::size_t(fm.Index)].size());
      Match m{&items_[std::size_t(fm.Index)], {}, {}};
      for (int p : fm.Positions) {
        // Splits positions in the joined text back into the two columns. For "Undo  Edit" nameLen
        // is 4, so position 6 becomes detail offset 0, and 4 and 5, the blanks between, are
        // dropped.
        if (p < nameLen) m.InTitle.push_back(p);
        else if (p >= nameLen + 2) m.InDetail.push_back(p - nameLen - 2);
      }
      e = ranked{std::move(m), fm.Score, std::size_t(fm.Index), false};
    }
    // The detail before the name, as a menu path is said before its command: "insert chart".
    std::vector<std::string> pathFirst;
    pathFirst.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i)
      pathFirst.push_back(items_[i].Detail.empty() ? std::string() : items_[i].Detail + " " + names[i]);
    for (const FuzzyMatch& fm : Fuzzy(typed, pathFirst)) {
      auto& e = entries[std::size_t(fm.Index)];
      if (e && e->score >= fm.Score) continue;
      int detailLen = int(items_[std::size_t(fm.Index)].Detail.size());
      Match m{&items_[std::size_t(fm.Index)], {}, {}};
      for (int p : fm.Positions) {
        // The same split with the detail in front and one blank between: in "Insert Chart"
        // detailLen is 6, position 6 is dropped and 7 becomes title offset 0.
        if (p < detailLen) m.InDetail.push_back(p);
        else if (p > detailLen) m.InTitle.push_back(p - detailLen - 1);
      }
      e = ranked{std::move(m), fm.Score, std::size_t(fm.Index), false};
    }
  }
  // Words fill only slots still empty, at the lowest int, so that such items sort below scored
  // ones and have no characters to highlight.
  if (!filter && utf8::Count(typed) >= 3)
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (!entries[i] && !items_[i].Words.empty() && wordPrefix(typed, items_[i].Words))
        entries[i] = ranked{{&items_[i], {}, {}}, std::numeric_limits<int>::min(), i, false};
  std::vector<ranked> all;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i]) continue;
    entries[i]->prefix = wordPrefix(typed, names[i]);
    all.push_back(std::move(*entries[i]));
  }
  std::stable_sort(all.begin(), all.end(), [](const ranked& a, const ranked& b) {
    if (a.prefix != b.prefix) return a.prefix;
    // Scores are compared, not subtracted, because the lowest int of a Words entry would overflow
    // a difference.
    if (a.score != b.score) return a.score > b.score;
    return a.order < b.order;
  });
  for (ranked& r : all) shown_.push_back(std::move(r.pm));
}

int Picker::rows() const {
  int h = h_->Size().second;
  // The 6 is the box's two borders, input and separator, plus a free line above and below. A
  // height of 24 allows 18 and is capped at 12; a height of 15 gives 9. An empty list still gets
  // one row, for "No matches".
  return std::max(1, std::min({int(shown_.size()), maxRows, h - 6}));
}

Picker::geometry Picker::box() const {
  auto [W, H] = h_->Size();
  geometry g;
  // The width inside the frame, which adds 2 more columns, hence W - 2. The next line raises it to
  // 40 where the screen allows, even over maxW_: a maxW_ of 20 on a wide screen still gives 40.
  g.w = std::min({maxW_, detailW_ + titleW_ + keyW_ + 8, W - 2});
  g.w = std::max(g.w, std::min(W - 2, 40));
  if (!At) {
    g.x = (W - g.w - 2) / 2;
    g.y = 1;
  } else {
    // Counts all items, not the shown ones, so an anchored box stays in place while typing
    // shortens its list. With one item on 24 lines, y is at most 24 - 1 - 5 = 18.
    int c = std::clamp(int(items_.size()), 1, maxRows);
    g.x = std::min(std::max(W - g.w - 2, 0), std::max(At->first, 0));
    g.y = std::min(std::max(H - c - 5, 0), std::max(At->second, 0));
  }
  return g;
}

tui::Cmd Picker::pick() {
  if (Enter) {
    auto [cmd, handled] = Enter(trim(h_->Line().Text()));
    // An unhandled text falls through to the selected row, and the hook's command is dropped.
    if (handled) return cmd;
  }
  return pickSelected();
}

tui::Cmd Picker::pickSelected() {
  const Item* it = Selected();
  if (!it) return {};
  if (it->Off) {
    // Picking it runs nothing, and says so rather than seem to ignore the key.
    Msg = std::string(it->Name > 0 ? std::string_view(it->Title).substr(0, std::size_t(it->Name)) : it->Title) +
          " isn't available now" + (it->Why.empty() ? "" : ": " + it->Why);
    return {};
  }
  // The pick may close (and so retire) this picker: what is reported afterwards is taken first.
  std::string title = it->Title;
  bool answers = Answers;
  Host* h = h_;
  // The item may be gone once Pick returns, so nothing below reads it or a member. An item without
  // a Pick gives an empty command but is still recorded.
  tui::Cmd cmd = it->Pick ? it->Pick() : tui::Cmd{};
  if (answers) h->RecordAnswer(title, false);
  return cmd;
}

void Picker::Close() {
  // Copied before the host's Close(), which may end this picker; the cancel is reported through
  // the copies.
  Host* h = h_;
  bool answers = Answers;
  h->Close();
  if (answers) h->RecordAnswer("", true);
}

std::pair<tui::Cmd, bool> Picker::Answer(std::string_view text) {
  // Goes over all the items, whatever is typed or shown, and compares whole titles, not just the
  // name part. An item that is off is passed over, so a later one with the same title can still
  // answer.
  for (const Item& it : items_) {
    if (it.Off || !unicode::EqualFold(it.Title, text)) continue;
    return {it.Pick ? it.Pick() : tui::Cmd{}, true};
  }
  return {tui::Cmd{}, false};
}

tui::Cmd Picker::Key(const tui::KeyPressMsg& k) {
  // Cleared before the hooks run, so a message set by Keys or by a refused pick lasts until the
  // next key.
  Msg.clear();
  std::string name = k.String();
  if (Keys)
    if (std::optional<tui::Cmd> c = Keys(name)) return *c;
  int n = int(shown_.size());
  if (name == "up" || name == "ctrl+p" || name == "shift+tab") {
    List.Move(-1, n);
  } else if (name == "down" || name == "ctrl+n" || name == "tab") {
    List.Move(1, n);
  } else if (name == "pgup") {
    List.Sel = std::max(0, List.Sel - rows());
  } else if (name == "pgdown") {
    // Paging stops at the ends: from row 15 of 20 with 12 visible, 27 is cut to 19. The outer max
    // keeps Sel at 0 when the list is empty.
    List.Sel = std::max(0, std::min(List.Sel + rows(), n - 1));
  } else if (name == "enter") {
    return pick();
  } else if (name == "esc") {
    Close();
  } else {
    // Only a real change of text ranks again. Changed() puts the selection back on the first row,
    // which a mere cursor move in the line must not do.
    std::string before = h_->Line().Text();
    h_->Line().Key(k);
    if (h_->Line().Text() != before) Changed();
  }
  return {};
}

std::vector<std::string> Picker::resultRows(int w, int count) const {
  const theme::Theme& th = h_->Theme();
  int tc = std::min(w * 3 / 5, titleW_);
  // What the title, the key chip and 6 columns of spacing leave: with w 76 and a title of 70, tc
  // is 45 and dc 25 without keys. Below 8 columns the detail is left out.
  int dc = w - tc - keyW_ - 6;
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) {
    int j = List.Top + k;
    if (j >= int(shown_.size())) {
      out.push_back(fit(k == 0 ? th.Muted.Render(" No matches") : std::string(), w, th.MenuBar));
      continue;
    }
    const Match& m = shown_[std::size_t(j)];
    const Item& it = *m.item;
    bool sel = j == List.Sel;
    const tui::Style* base = &th.MenuBar;
    const tui::Style* detail = &th.Muted;
    const tui::Style* match = &th.Match;
    // Selection is tested before Off, so a selected row that is off still shows as selected.
    if (sel) {
      base = detail = &th.MenuSelected;
      match = &th.MatchSelected;
    } else if (it.Off) {
      base = detail = match = &th.Disabled;
    }
    std::string row = base->Render(" ");
    if (!it.Swatch.empty()) row += it.Swatch + base->Render(" ");
    row += theme::HighlightMatches(it.Title, m.InTitle, tc, *base, *match);
    if (dc >= 8) row += base->Render("   ") + theme::HighlightMatches(it.Detail, m.InDetail, dc, *detail, *match);
    std::string chip;
    if (!it.Key.empty()) {
      const tui::Style& cs = sel ? *base : it.Off ? th.Disabled : th.KeyChip;
      chip = cs.Render(" " + it.Key + " ");
    }
    // Leaves one blank column after the chip. The padding is measured from the finished row,
    // swatch included, so the chip stays at the right end.
    int upTo = w - tui::Width(chip) - 1;
    if (int pad = upTo - tui::Width(row); pad > 0) row += base->Render(std::string(std::size_t(pad), ' '));
    row += chip + base->Render(" ");
    out.push_back(fit(row, w, *base));
  }
  return out;
}

std::vector<overlay::Box> Picker::Layout() {
  const theme::Theme& th = h_->Theme();
  geometry g = box();
  int n = rows();
  // Top follows the selection here, at drawing time. Mouse() maps pointer rows with the Top this
  // leaves.
  if (!shown_.empty()) List.Show(n);
  std::string text = h_->Line().Text();
  std::string input = th.Title.Render(" › ") + (text.empty() ? th.Muted.Render(placeholder_) : th.MenuBar.Render(text));
  std::vector<std::string> lines;
  lines.push_back(fit(input, g.w, th.MenuBar));
  // The separator line, passed to Frame as a single NUL character. It needs the count form, since
  // a plain "\0" literal would make an empty string.
  lines.push_back(std::string(1, '\0'));
  for (std::string& r : resultRows(g.w, n)) lines.push_back(std::move(r));
  std::string footer = std::to_string(shown_.size()) + " of " + std::to_string(items_.size());
  return {overlay::Box{"picker", g.x, g.y, theme::Frame(th, g.w, title_, footer, lines)}};
}

tui::Cmd Picker::Mouse(const overlay::MouseEvent& e) {
  if (e.Box != "picker") {
    if (e.Kind == overlay::MousePress) Close();
    return {};
  }
  int n = int(shown_.size());
  if (e.Kind == overlay::MouseWheel) {
    if (e.Button == tui::MouseWheelUp) List.Move(-1, n);
    else if (e.Button == tui::MouseWheelDown) List.Move(1, n);
    return {};
  }
  // Rows count from the box's top: 0 is the border, 1 the input and 2 the separator, so the first
  // item is at 3. The check below also drops the bottom border and rows past the list.
  int r = e.Row - 3;
  if (e.Row <= 2 || r >= rows() || List.Top + r >= n) return {};
  if (e.Kind == overlay::MouseMotion) {
    List.Sel = List.Top + r;
  } else if (e.Kind == overlay::MousePress && e.Button == tui::MouseLeft) {
    List.Sel = List.Top + r;
    // A click picks the row under the pointer, never the typed text.
    return pickSelected();
  }
  return {};
}

std::pair<std::string, std::string> Picker::Status() const {
  std::vector<std::string> hints = Hints ? Hints()
                                          : std::vector<std::string>{"Up/Down", "move", "Enter",
                                                                     Action.empty() ? "run" : Action, "Esc", "close"};
  // Why the selected row can't run, and what Enter said of it, stay whole: the key hints give way to them.
  const Item* it = Selected();
  if (!Msg.empty() || (it && it->Off)) {
    std::vector<std::string> rights = theme::KeyHintsGivingWay(h_->Theme(), hints);
    // Returns before the item is read, because a message can stand while no row is selected. Past
    // this line the item is known to exist and be off.
    if (!Msg.empty()) return overlay::KeepInView(Msg, "", rights, h_->Size().first);
    std::string tail = it->Why.empty() ? " (not available now)" : " (not available now: " + it->Why + ")";
    return overlay::KeepInView(it->Desc, tail, rights, h_->Size().first);
  }
  return {it ? it->Desc : std::string(), theme::KeyHints(h_->Theme(), hints).Str()};
}

std::pair<int, int> Picker::Cursor() const {
  geometry g = box();
  // One column of border and three of the " › " prompt come before the text, and the input is the
  // line below the top border.
  return {g.x + 3 + tui::Width(h_->Line().Head()) + 1, g.y + 1};
}

}  // namespace qel::ui::picker
