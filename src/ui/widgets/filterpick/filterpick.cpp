// The filter picker: the search, the ticks, the condition and its locale forms, the box and its rows, keys, mouse,
// status narrowing and the scripted answer.

#include "ui/widgets/filterpick/filterpick.h"

#include <algorithm>
#include <cctype>
#include <numeric>

#include "sheet/view.h"
#include "sheet/wblocale.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/widgets/picker/fuzzy.h"

namespace qel::ui::filterpick {

namespace {

// Text made of blanks alone gives an empty string; once a first non-blank is found, a last one
// exists too, so b needs no check.
std::string trim(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// A line of styled pieces cut to w columns with "…" and padded with blanks in the base style.
std::string fit(const std::string& styled, int w, const tui::Style& base) {
  std::string out = tui::Truncate(styled, w);
  int pad = w - tui::Width(out);
  return pad > 0 ? out + base.Render(std::string(std::size_t(pad), ' ')) : out;
}

int digits(std::int64_t n) { return int(std::to_string(n).size()); }

}  // namespace

// Gives the indices of the matching labels, best score first; the stable sort leaves equal scores
// in the order the matcher gave them. As labels are built in the order of values_, the indices
// serve for both.
std::vector<int> FuzzyFind(std::string_view query, const std::vector<std::string>& labels) {
  std::vector<picker::FuzzyMatch> hits = picker::Fuzzy(query, labels);
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.Score > b.Score; });
  std::vector<int> out;
  for (const picker::FuzzyMatch& h : hits) out.push_back(h.Index);
  return out;
}

// Takes the ticks from the values' present state and leaves the shared line alone; Start must
// follow to fill the list. onApply must hold a function, since apply calls it without a test.
// fields_[0] is the search text and fields_[1] the condition's argument, while field_ tells which
// of them the shared line is editing.
Picker::Picker(Host& h, std::string title, int x, std::vector<sheet::FilterValue> values,
               std::function<void(const sheet::Criteria&)> onApply, const sheet::Condition& cond)
    : h_(&h), title_(std::move(title)), x_(x), values_(std::move(values)), onApply_(std::move(onApply)),
      op_(cond.Op) {
  ticked_.resize(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) {
    ticked_[i] = values_[i].Shown;
    unticked_ += !values_[i].Shown;
    // Label and count share a row, so the widest sum of the two decides the box's width.
    widest_ = std::max(widest_, tui::Width(label(values_[i])) + digits(values_[i].Count));
  }
  // An argument that is not text is shown in the locale's form; apply turns it back into the
  // canonical one.
  fields_[1] = sheet::OnText(op_) ? cond.Arg : sheet::LocalArg(cond.Arg, &h_->Locale());
}

std::string Picker::label(const sheet::FilterValue& v) const {
  if (v.Text.empty()) return "(Blanks)";
  return v.Label.empty() ? v.Text : v.Label;
}

void Picker::Start() {
  h_->Line().Clear();
  search();
}

// Moves to the condition field; with condOnly_ set, Tab and the mouse no longer lead to the
// search.
void Picker::OnlyCondition() {
  condOnly_ = true;
  focus(1);
}

// The text being edited lives in the shared line, so it is stored under the old index before
// field_ changes; the other order would overwrite the new field with the old one's text.
void Picker::focus(int i) {
  fields_[field_] = h_->Line().Text();
  field_ = i;
  h_->Line().Set(fields_[i]);
}

void Picker::Changed() {
  fields_[field_] = h_->Line().Text();
  if (field_ == 0) search();
}

// For the field being edited the stored copy may be out of date, so the shared line is read
// instead.
std::string Picker::fieldText(int i) const { return i == field_ ? h_->Line().Text() : fields_[i]; }

// Reads the stored search text, so callers store the line first. The selection returns to the top
// because the old row may now be another value.
void Picker::search() {
  list_.Sel = 0;
  list_.Top = 0;
  shown_.clear();
  std::string q = trim(fields_[0]);
  if (q.empty()) {
    shown_.resize(values_.size());
    std::iota(shown_.begin(), shown_.end(), 0);
    return;
  }
  std::vector<std::string> labels;
  labels.reserve(values_.size());
  for (const sheet::FilterValue& v : values_) labels.push_back(label(v));
  shown_ = FuzzyFind(q, labels);
}

int Picker::rows() const {
  // The extra row is "Select all". A screen of 24 lines allows 13 rows, so the limit of 12 holds;
  // one of 20 lines allows 9.
  int n = std::min({int(shown_.size()) + 1, 12, h_->Size().second - 11});
  return std::max(n, 1);
}

Picker::geometry Picker::box() const {
  auto [sw, sh] = h_->Size();
  geometry g;
  // A list row needs 7 columns besides label and count: 5 for the tick box, one before the count
  // and one after it. Adding 10 leaves three to spare.
  g.w = std::min(std::clamp(widest_ + 10, 36, 48), sw - 2);
  g.x = std::max(0, std::min(x_, sw - g.w - 2));
  int r = rows();
  g.y = sh >= r + 11 ? 4 : std::max(0, sh - r - 7);
  return g;
}

bool Picker::Ticked(const std::string& text) const {
  for (std::size_t i = 0; i < values_.size(); ++i)
    if (values_[i].Text == text) return ticked_[i];
  return false;
}

bool Picker::allTicked() const {
  // Every value is listed while the search is empty: the count answers without a walk over a long list.
  if (shown_.size() == values_.size()) return unticked_ == 0;
  // With no matches this is true, so "Select all" shows as ticked over an empty list.
  return std::all_of(shown_.begin(), shown_.end(), [&](int i) { return ticked_[std::size_t(i)] != 0; });
}

// Ticks change here alone after construction, which keeps unticked_ in step; returning early on no
// change prevents counting a value twice.
void Picker::tick(int i, bool on) {
  char& t = ticked_[std::size_t(i)];
  if (bool(t) == on) return;
  unticked_ += on ? -1 : 1;
  t = on;
}

// Row 0 stands for all listed values: if one of them is unticked they all become ticked, otherwise
// all are cleared. Values the search has left out keep their ticks. Rows past the end do nothing.
void Picker::toggle(int row) {
  if (row == 0) {
    bool to = !allTicked();
    for (int i : shown_) tick(i, to);
    return;
  }
  if (row - 1 < int(shown_.size())) {
    const int i = shown_[std::size_t(row - 1)];
    tick(i, !ticked_[std::size_t(i)]);
  }
}

// Adding the number of conditions before the remainder keeps it from going negative, so stepping
// back from 0 lands on the last one.
void Picker::stepOp(int d) { op_ = sheet::CondOp((int(op_) + d + sheet::CondOps) % sheet::CondOps); }

// Builds the criteria from the ticks of all values, not just the listed ones, so a search still in
// place does not change what gets hidden.
void Picker::apply() {
  fields_[field_] = h_->Line().Text();
  sheet::Criteria c;
  c.Hidden.reserve(std::size_t(unticked_));
  for (std::size_t i = 0; i < values_.size(); ++i)
    if (!ticked_[i]) c.Hidden.push_back(values_[i].Text);
  std::string arg = trim(fields_[1]);
  if (!sheet::OnText(op_)) arg = sheet::CanonicalArg(arg, &h_->Locale());
  c.Cond.Op = op_;
  if (!sheet::TakesArg(op_)) {
    arg.clear();
  } else if (arg.empty()) {
    // A condition that needs an argument but has none is dropped, so an empty field does not
    // filter.
    c.Cond.Op = sheet::CondNone;
  }
  c.Cond.Arg = arg;
  // Closing retires this picker: what the callback needs is taken first.
  auto fn = onApply_;
  h_->Close();
  fn(c);
}

void Picker::cancel() {
  // Copied before Close for the same reason as in apply; unlike that callback, this one may be
  // unset.
  auto fn = OnCancel;
  h_->Close();
  if (fn) fn();
}

// Answers the picker from a text instead of keys, ending in apply like Enter does. A text that
// does not parse returns the error with the picker still open and unchanged. Values the text does
// not hide become ticked, and hidden texts that match no value are dropped, because apply collects
// from the ticks.
qel::Status Picker::Answer(std::string_view text) {
  Result<sheet::Criteria> c = sheet::ParseCriteria(text);
  if (!c) return std::unexpected(c.error());
  // Sorted views allow a binary search per value without copying strings; they point into c, which
  // outlives them.
  std::vector<std::string_view> hidden(c->Hidden.begin(), c->Hidden.end());
  std::sort(hidden.begin(), hidden.end());
  for (std::size_t i = 0; i < values_.size(); ++i)
    tick(int(i), !std::binary_search(hidden.begin(), hidden.end(), std::string_view(values_[i].Text)));
  op_ = c->Cond.Op;
  // field_ is set directly because apply stores the shared line under it; the argument goes in
  // localised since apply converts it back.
  field_ = 1;
  h_->Line().Set(sheet::OnText(op_) ? c->Cond.Arg : sheet::LocalArg(c->Cond.Arg, &h_->Locale()));
  apply();
  return {};
}

tui::Cmd Picker::Key(const tui::KeyPressMsg& k) {
  std::string key = k.String();
  int n = int(shown_.size()) + 1;
  if (key == "esc") {
    cancel();
  } else if (key == "enter") {
    apply();
  } else if (key == "tab" || key == "shift+tab") {
    if (!condOnly_) focus(1 - field_);
  } else if ((key == "up" || key == "down") && field_ == 1) {
    stepOp(key == "up" ? -1 : +1);
  } else if (key == "up" || key == "ctrl+p") {
    list_.Move(-1, n);
  } else if (key == "down" || key == "ctrl+n") {
    list_.Move(+1, n);
  } else if (key == "pgup") {
    list_.Sel = std::max(0, list_.Sel - rows());
  } else if (key == "pgdown") {
    list_.Sel = std::min(n - 1, list_.Sel + rows());
  } else if (key == "space" && field_ == 0) {
    toggle(list_.Sel);
  } else {
    lineedit::Line& line = h_->Line();
    std::string before = line.Text();
    line.Key(k);
    // Comparing the text means that moving the cursor does not repeat the search, which would
    // reset the selection.
    if (line.Text() != before) Changed();
  }
  return {};
}

std::string Picker::condLine(int w) const {
  const theme::Theme& th = h_->Theme();
  const tui::Style& chip = field_ == 1 ? th.MenuSelected : th.KeyChip;
  std::string line = th.Muted.Render(" If ") + chip.Render("‹ " + std::string(sheet::Title(op_)) + " ›");
  if (sheet::TakesArg(op_)) {
    std::string arg = fieldText(1);
    line += "  " + (arg.empty() && field_ != 1 ? th.Muted.Render("value") : arg);
  }
  return fit(line, w, th.MenuBar);
}

std::string Picker::listRow(int r, int w) const {
  const theme::Theme& th = h_->Theme();
  bool sel = r == list_.Sel;
  const tui::Style& base = sel ? th.MenuSelected : th.MenuBar;
  const tui::Style& count = sel ? th.MenuSelected : th.Muted;
  // A list shorter than its height, for example after the list shrinks, is filled up with blank
  // rows.
  if (r > int(shown_.size())) return base.Render(std::string(std::size_t(w), ' '));
  if (r == 0)
    return tui::Cut(base.Render(allTicked() ? " [x] " : " [ ] ") + theme::Cells("Select all", w - 7, base) +
                        base.Render("  "),
                    w);
  const sheet::FilterValue& v = values_[std::size_t(shown_[std::size_t(r - 1)])];
  int d = digits(v.Count);
  std::string out = base.Render(ticked_[std::size_t(shown_[std::size_t(r - 1)])] ? " [x] " : " [ ] ");
  // The parts add up to w: with w = 36 and a count of 125, the tick box takes 5, the label 26, the
  // count 4 and the last blank 1.
  out += theme::Cells(label(v), w - d - 7, v.Text.empty() ? count : base);
  out += count.Render(theme::PadLeft(std::to_string(v.Count), d + 1));
  out += base.Render(" ");
  return tui::Cut(out, w);
}

std::vector<overlay::Box> Picker::Layout() {
  const theme::Theme& th = h_->Theme();
  int r = rows();
  list_.Show(r);
  geometry g = box();
  // Mouse and Cursor depend on this order of lines: row 0 is the top edge, 1 the condition, 2 a
  // separator, 3 the search, 4 a separator, and the list starts at 5.
  std::vector<std::string> lines{condLine(g.w)};
  if (!condOnly_) {
    std::string text = fieldText(0);
    std::string search = th.Title.Render(" › ") + text;
    if (text.empty()) search += th.Muted.Render("Search values");
    lines.push_back(std::string(1, '\0'));
    lines.push_back(fit(search, g.w, th.MenuBar));
    lines.push_back(std::string(1, '\0'));
    for (int i = list_.Top; i < list_.Top + r; ++i) lines.push_back(listRow(i, g.w));
  }
  std::string footer = condOnly_ ? "" : std::to_string(shown_.size()) + " of " + std::to_string(values_.size());
  return {overlay::Box{"filter", g.x, g.y, theme::Frame(th, g.w, title_, footer, lines)}};
}

tui::Cmd Picker::Mouse(const overlay::MouseEvent& e) {
  int n = int(shown_.size()) + 1;
  if (e.Box != "filter") {
    // A press outside closes the picker as Esc does; other events there are ignored.
    if (e.Kind == overlay::MousePress) cancel();
    return {};
  }
  if (e.Kind == overlay::MouseWheel) {
    if (e.Button == tui::MouseWheelUp) list_.Move(-1, n);
    else if (e.Button == tui::MouseWheelDown) list_.Move(+1, n);
    return {};
  }
  if (e.Row == 1 && e.Kind == overlay::MousePress) {
    if (field_ != 1) focus(1);
    // Column 0 is the edge and " If " takes 1 to 4, so the left arrow is at 5. A title of 4
    // columns makes the chip 8 wide and puts the right arrow at 12. A press elsewhere on the row
    // just moves the focus.
    int close = 5 + tui::Width("‹ " + std::string(sheet::Title(op_)) + " ›") - 1;
    if (e.Col == 5) stepOp(-1);
    else if (e.Col == close) stepOp(+1);
    return {};
  }
  if (e.Row == 3 && !condOnly_ && e.Kind == overlay::MousePress) {
    if (field_ != 0) focus(0);
    return {};
  }
  if (e.Row >= 5 && !condOnly_) {
    int row = list_.Top + e.Row - 5;
    // Rejects the blank rows after the last value and the bottom edge. With Top 3, box row 7 is
    // list row 5, the fifth listed value.
    if (row >= n || row >= list_.Top + rows()) return {};
    if (e.Kind == overlay::MouseMotion) {
      list_.Sel = row;
    } else if (e.Kind == overlay::MousePress && e.Button == tui::MouseLeft) {
      list_.Sel = row;
      toggle(row);
    }
  }
  return {};
}

std::pair<std::string, std::string> Picker::Status() const {
  const theme::Theme& th = h_->Theme();
  if (condOnly_) {
    std::vector<std::string> p{"Up/Down", "condition", "Enter", "apply", "Esc", "cancel"};
    return {"Rows must meet the condition", theme::KeyHints(th, p).Str()};
  }
  if (field_ == 1) {
    std::vector<std::string> p{"Up/Down", "condition", "Tab", "values", "Enter", "apply", "Esc", "cancel"};
    return {"Rows must also meet the condition", theme::KeyHints(th, p).Str()};
  }
  std::vector<std::string> p{"Space", "check", "Tab", "condition", "Enter", "apply", "Esc", "cancel"};
  std::string left = "Type to search the values";
  int width = h_->Size().first;
  bool withLeft = true;
  // Gives way in steps until the line fits with 3 columns to spare: first the text on the left
  // goes, then the second pair, twice. What remains is Space and Esc, returned even if too wide,
  // so the loop ends.
  for (;;) {
    std::string hints = theme::KeyHints(th, p).Str();
    if (p.size() <= 4) return {withLeft ? th.Muted.Render(left) : std::string(), hints};
    if (width >= (withLeft ? tui::Width(left) : 0) + tui::Width(hints) + 3)
      return {withLeft ? th.Muted.Render(left) : std::string(), hints};
    if (withLeft) withLeft = false;
    else p.erase(p.begin() + 2, p.begin() + 4);
  }
}

std::pair<int, int> Picker::Cursor() const {
  geometry g = box();
  int head = tui::Width(h_->Line().Head());
  // The 4 columns are the edge and " › "; the 7 of the condition row are the edge, " If " and the
  // two blanks after the chip.
  if (field_ == 0) return {g.x + 4 + head, g.y + 3};
  return {g.x + 7 + tui::Width("‹ " + std::string(sheet::Title(op_)) + " ›") + head, g.y + 1};
}

}  // namespace qel::ui::filterpick
