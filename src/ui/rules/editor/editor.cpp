// The rules editor's list and form modes, the drawing of form rows and the argument converters both forms share.

#include <algorithm>

#include "sheet/wblocale.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/rules/editor/rules.h"
#include "ui/rules/editor/rules_internal.h"

namespace qel::ui::rules {

std::string spread(std::string_view left, std::string_view right, int w, const tui::Style& st) {
  return theme::Spread(left, right, w, st);
}

// Trims both arguments before converting them from the workbook's locale to the stored form; under
// de-DE a typed "1,5" is stored as "1.5".
std::array<std::string, 2> canonicalArgs(const locale::Locale& loc, std::string_view a, std::string_view b) {
  return {sheet::CanonicalArg(trim(a), &loc), sheet::CanonicalArg(trim(b), &loc)};
}

// The way back, for showing stored arguments in a form: "1.5" becomes "1,5" under de-DE. Nothing
// is trimmed here.
std::array<std::string, 2> localArgs(const locale::Locale& loc, std::string_view a, std::string_view b) {
  return {sheet::LocalArg(a, &loc), sheet::LocalArg(b, &loc)};
}

const locale::Locale& formLocale(const sheet::Sheet& s) { return s.Locale(); }

// The label cell takes one blank plus 11 cells, so a row's value starts at cell 13 after one more
// blank. Cursor counts on this layout, so a change of the label width has to be made there too.
std::string row::draw(const theme::Theme& th, int w, bool selected, std::string_view lineText) const {
  const tui::Style& base = selected ? th.MenuSelected : th.MenuBar;
  const tui::Style& quiet = selected ? th.MenuSelected : th.Muted;
  std::string cell = base.Render(" " + theme::PadRight(label, 11));
  switch (kind) {
    case rowText: {
      // The selected text row shows the shared line, passed in as lineText, since that is where
      // typing happens; the other rows show their own stored text. An empty selected row drops its
      // placeholder to leave room for the cursor.
      std::string v = selected ? std::string(lineText) : (text ? *text : std::string());
      std::string shown;
      if (!v.empty()) shown = (selected ? base : th.Key).Render(v);
      else if (!selected) shown = quiet.Render(placeholder);
      return spread(cell + base.Render(" ") + shown, "", w, base);
    }
    case rowChoice: {
      int n = int(choices.size());
      // A null or out-of-range index still draws a valid choice. The empty list is handled first
      // because std::clamp needs its upper bound not to be below the lower one, and n - 1 would be
      // -1.
      int i = n == 0 ? 0 : std::clamp(at ? *at : 0, 0, n - 1);
      std::string v = n == 0 ? std::string() : (selected ? th.Indicator : th.KeyChip).Render("‹ " + choices[i] + " ›");
      if (swatch) v = swatch(i) + base.Render(" ") + v;
      return spread(cell + base.Render(" ") + v, "", w, base);
    }
    case rowToggle:
      return theme::Cells(std::string(" ") + (on && *on ? "[x] " : "[ ] ") + label, w, base);
    case rowDivider:
      // A divider returns a lone NUL, not w styled cells; Layout hands it to theme::Frame as it
      // is.
      return std::string(1, '\0');
    case rowPreview:
      // The label cell's 12 cells and one spare blank are taken off the width, so a 46-cell row
      // leaves 33 for the preview.
      return spread(cell + (preview ? preview(w - 13) : std::string()), "", w, base);
  }
  return theme::Cells("", w, base);
}

// Owns the kind but only points at the host, which must outlive the editor.
Editor::Editor(Host& h, std::unique_ptr<kind> k) : h_(&h), k_(std::move(k)) {}

// The form is changed after openForm has already loaded the shared line, hence the second enter:
// it reloads the selected row's text from the changed form.
Editor& Editor::Add(bool dropdown) {
  openForm(-1);
  if (dropdown && f_) {
    k_->wantDropdown(*f_);
    enter();
  }
  return *this;
}

// Rows are rebuilt on each call, and their text, at and on members point into the form. Writing
// through a row therefore changes the form, while the vector itself can be dropped.
std::vector<row> Editor::rows() { return f_ ? f_->rows(h_->Theme(), *h_) : std::vector<row>{}; }

// Takes a zero-based rule index, or -1 for a new rule. The selection lands on the first selectable
// row, or stays -1 if there is none, which the other methods check for.
void Editor::openForm(std::int64_t i) {
  f_ = k_->makeForm(*h_, i, h_->Selection());
  msg_.clear();
  top_ = 0;
  sel_ = -1;
  std::vector<row> rs = rows();
  for (int j = 0; j < int(rs.size()); ++j)
    if (rs[std::size_t(j)].selectable()) {
      sel_ = j;
      break;
    }
  enter();
}

// Loads the selected text row into the shared line. For other kinds of row the line keeps its old
// content, so its text means something only while a text row is selected.
void Editor::enter() {
  std::vector<row> rs = rows();
  if (sel_ < 0 || sel_ >= int(rs.size())) return;
  const row& r = rs[std::size_t(sel_)];
  if (r.kind == rowText && r.text) h_->Line().Set(*r.text);
}

// Stores the shared line in the selected text row. It must run while sel_ still names the row that
// was being typed into.
void Editor::leave() {
  std::vector<row> rs = rows();
  if (sel_ < 0 || sel_ >= int(rs.size())) return;
  const row& r = rs[std::size_t(sel_)];
  if (r.kind == rowText && r.text) *r.text = h_->Line().Text();
}

// The order matters: leave saves into the old row and enter loads the new one. Setting sel_ first
// would write the old row's text into the new row.
void Editor::pickRow(int i) {
  leave();
  sel_ = i;
  enter();
}

// Skips rows that can't be selected and does nothing when no further one exists, so the form stops
// at its ends where the list wraps around.
void Editor::step(int delta) {
  std::vector<row> rs = rows();
  for (int j = sel_ + delta; j >= 0 && j < int(rs.size()); j += delta)
    if (rs[std::size_t(j)].selectable()) {
      pickRow(j);
      return;
    }
}

void Editor::removeSelected() {
  int s = List.Sel;
  sheet::Sheet& sh = h_->Sheet();
  if (s < 1 || s > k_->count(sh) || !h_->MayEdit()) return;
  k_->remove(sh, s - 1);
  h_->Reworked(k_->command("remove"), std::to_string(s));
  // The count is read again after the removal: taking away rule 3 of 3 moves the selection to rule
  // 2.
  List.Sel = std::min<int>(List.Sel, int(k_->count(sh)));
}

void Editor::reorder(bool down) {
  int s = List.Sel;
  if (s < 1) return;
  sheet::Sheet& sh = h_->Sheet();
  // s is 1-based and t is the zero-based target. With s = 2, down gives t = 2 and up gives t = 0,
  // both moving index 1.
  int t = down ? s : s - 2;
  if (t < 0 || t >= k_->count(sh) || !k_->ordered() || !h_->MayEdit()) return;
  if (!k_->move(sh, s - 1, t)) return;
  List.Sel = t + 1;
  h_->Reworked(k_->command("move"), "{\"rule\":" + std::to_string(s) + ",\"to\":" + std::to_string(t + 1) + "}");
}

void Editor::listKey(const std::string& name) {
  int lines = int(k_->count(h_->Sheet())) + 1;
  if (name == "up" || name == "shift+tab" || name == "ctrl+p") {
    List.Move(-1, lines);
  } else if (name == "down" || name == "tab" || name == "ctrl+n") {
    List.Move(1, lines);
  } else if (name == "enter" || name == "space") {
    openForm(std::int64_t(std::clamp(List.Sel, 0, lines - 1)) - 1);
  } else if (name == "a" || name == "+") {
    openForm(-1);
  } else if (name == "x" || name == "-" || name == "delete" || name == "backspace") {
    removeSelected();
  } else if (name == "shift+up" || name == "shift+down") {
    reorder(name == "shift+down");
  } else if (name == "esc") {
    h_->Close();
  }
}

void Editor::formKey(const tui::KeyPressMsg& k, const std::string& name) {
  if (name == "esc") {
    // Dropping the form discards the edits, since rules are stored only by save.
    f_.reset();
    msg_.clear();
    h_->Line().Clear();
    return;
  }
  if (name == "enter") {
    // Brings the form up to date with the shared line before saving. A failed save keeps the form
    // open, and its message stays until Esc, a successful save or the next openForm.
    leave();
    ::qel::Status st = f_->save(*h_);
    if (st) {
      f_.reset();
      msg_.clear();
      h_->Line().Clear();
    } else {
      msg_ = sheet::LocalizeError(st.error(), &formLocale(h_->Sheet())).Message();
    }
    return;
  }
  if (name == "up" || name == "shift+tab" || name == "ctrl+p") return step(-1);
  if (name == "down" || name == "tab" || name == "ctrl+n") return step(1);
  std::vector<row> rs = rows();
  if (sel_ < 0 || sel_ >= int(rs.size())) return;
  const row& r = rs[std::size_t(sel_)];
  if (r.kind == rowChoice && r.at && !r.choices.empty()) {
    int n = int(r.choices.size());
    int cur = std::clamp(*r.at, 0, n - 1);
    // Both directions wrap: with 3 choices, left from 0 gives (0 + 2) % 3 = 2 and right from 2
    // gives 0. Adding n first avoids a negative remainder.
    if (name == "left") *r.at = (cur + n - 1) % n;
    else if (name == "right" || name == "space") *r.at = (cur + 1) % n;
  } else if (r.kind == rowToggle && r.on) {
    if (name == "space") *r.on = !*r.on;
  } else if (r.kind == rowText && r.text) {
    // The row's text follows the line after each key, so rows built next already reflect what was
    // typed.
    h_->Line().Key(k);
    *r.text = h_->Line().Text();
  }
}

tui::Cmd Editor::Key(const tui::KeyPressMsg& k) {
  std::string name = k.String();
  if (f_) formKey(k, name);
  else listKey(name);
  return {};
}

tui::Cmd Editor::Mouse(const overlay::MouseEvent& e) {
  if (e.Box != "rules") {
    if (e.Kind == overlay::MousePress) h_->Close();
    return {};
  }
  tui::KeyPressMsg none;
  if (e.Kind == overlay::MouseWheel) {
    bool up = e.Button == tui::MouseWheelUp;
    if (f_) step(up ? -1 : 1);
    else List.Move(up ? -1 : 1, int(k_->count(h_->Sheet())) + 1);
    return {};
  }
  if (e.Kind != overlay::MousePress || e.Button != tui::MouseLeft) return {};
  if (!f_) {
    int line = e.Row - 1 + List.Top;
    if (line < 0 || line > k_->count(h_->Sheet())) return {};
    if (line == List.Sel) openForm(line - 1);
    else List.Sel = line;
    return {};
  }
  int r = e.Row - 1 + top_;
  std::vector<row> rs = rows();
  if (r < 0 || r >= int(rs.size()) || !rs[std::size_t(r)].selectable()) return {};
  // A first click only selects the row; a click on the row already selected steps its choice,
  // wrapping at the end, or flips its toggle.
  if (r != sel_) {
    pickRow(r);
    return {};
  }
  const row& x = rs[std::size_t(r)];
  if (x.kind == rowChoice && x.at && !x.choices.empty())
    *x.at = (std::clamp(*x.at, 0, int(x.choices.size()) - 1) + 1) % int(x.choices.size());
  else if (x.kind == rowToggle && x.on)
    *x.on = !*x.on;
  return {};
}

// The returned width is the inside of the frame; the 2 taken off besides are its side borders.
Editor::boxAt Editor::box() const {
  auto [W, H] = h_->Size();
  int w = std::min(W - 2, 46);
  return {std::max(W - w - 2, 0), 4, w};
}

std::vector<std::string> Editor::listLines(int w, int H) {
  const theme::Theme& th = h_->Theme();
  int count = int(k_->count(h_->Sheet()));
  List.Sel = std::clamp(List.Sel, 0, count);
  int n = std::max(1, std::min(H - 7, count + 1));
  List.Top = std::max(0, std::max(std::min(List.Top, List.Sel), List.Sel - n + 1));
  std::vector<std::string> out;
  for (int l = List.Top; l <= count && int(out.size()) < n; ++l) {
    if (l == 0) out.push_back(theme::Cells(" + Add rule", w, l == List.Sel ? th.MenuSelected : th.MenuBar));
    else out.push_back(k_->item(th, *h_, l - 1, w, l == List.Sel));
  }
  return out;
}

// Also settles the selection and the scroll offsets that Mouse and Cursor read, so those match the
// screen only after a layout.
std::vector<overlay::Box> Editor::Layout() {
  const theme::Theme& th = h_->Theme();
  boxAt b = box();
  int H = h_->Size().second;
  overlay::Box out{"rules", b.x, b.y, {}};
  if (!f_) {
    std::int64_t count = k_->count(h_->Sheet());
    std::string footer = count == 1 ? "1 rule" : std::to_string(count) + " rules";
    std::vector<std::string> lines = listLines(b.w, H);
    out.Lines = theme::Frame(th, b.w, k_->title(), footer, lines);
    return {out};
  }
  std::vector<row> rs = rows();
  int e = std::max(1, std::min(H - 7, int(rs.size())));
  // Same scrolling as in listLines; with no row selected, sel_ = -1 comes out as 0.
  top_ = std::max(0, std::max(std::min(top_, sel_), sel_ + 1 - e));
  std::string text = h_->Line().Text();
  std::vector<std::string> lines;
  for (int j = top_; j < top_ + e && j < int(rs.size()); ++j)
    lines.push_back(rs[std::size_t(j)].draw(th, b.w, j == sel_, text));
  out.Lines = theme::Frame(th, b.w, f_->title(), "", lines);
  return {out};
}

std::pair<std::string, std::string> Editor::Status() const {
  const theme::Theme& th = h_->Theme();
  std::string text;
  std::vector<std::string> pairs;
  if (!f_) {
    int count = int(k_->count(h_->Sheet()));
    // Clamps a copy, because this const method may run before Layout has corrected the selection.
    if (std::clamp(List.Sel, 0, count) == 0) {
      text = "Add a rule over the selection";
      pairs = {"Enter", "add", "Esc", "close"};
    } else {
      text = k_->listHint();
      pairs = {"Enter", "edit", "Del", "remove"};
      if (k_->ordered()) pairs.insert(pairs.end(), {"Shift+↑/↓", "move"});
      pairs.insert(pairs.end(), {"Esc", "close"});
    }
  } else {
    std::vector<row> rs = f_->rows(th, *h_);
    const row* r = sel_ >= 0 && sel_ < int(rs.size()) ? &rs[std::size_t(sel_)] : nullptr;
    text = r ? r->hint : std::string();
    if (r && r->kind == rowChoice) pairs = {"←/→", "change"};
    else if (r && r->kind == rowToggle) pairs = {"Space", "on/off"};
    pairs.insert(pairs.end(), {"Enter", "save", "Esc", "back"});
  }
  bool isMsg = !msg_.empty();
  if (isMsg) text = msg_;
  int W = h_->Size().first;
  std::string hints = theme::KeyHints(th, pairs).Str();
  // Makes the line fit by giving up the row hint first, then key pairs from the front until two
  // are left. A message is never dropped, and Esc survives because it comes last.
  while (W < tui::Width(text) + tui::Width(hints) + 3) {
    if (!isMsg && !text.empty()) text.clear();
    else if (pairs.size() > 4) pairs.erase(pairs.begin(), pairs.begin() + 2);
    else break;
    hints = theme::KeyHints(th, pairs).Str();
  }
  std::string left = text.empty() ? std::string() : (isMsg ? th.Warning : th.Muted).Render(text);
  return {left, hints};
}

// Keeps the form in step with the shared line, as formKey does after a key.
void Editor::Changed() {
  if (f_) leave();
}

std::pair<int, int> Editor::Cursor() const {
  if (!f_) return {-1, -1};
  std::vector<row> rs = f_->rows(h_->Theme(), *h_);
  if (sel_ < 0 || sel_ >= int(rs.size()) || rs[std::size_t(sel_)].kind != rowText) return {-1, -1};
  boxAt b = box();
  // 14 is the left border, the 12-cell label and the blank before the value; the 1 added to y is
  // the top border.
  return {b.x + tui::Width(h_->Line().Head()) + 14, b.y + sel_ - top_ + 1};
}

}  // namespace qel::ui::rules
