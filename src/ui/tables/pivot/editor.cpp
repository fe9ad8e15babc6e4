// The pivot editor's panel: its lines and how they are drawn, its keys, mouse and status line, and the three ways
// it closes.

#include <algorithm>

#include "formula/formula.h"
#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/tables/pivot/pivot.h"

namespace qel::ui::pivot {

namespace {

// What the overlay slot holds: the slot owns its overlay, while prompts and pickers opened by an action hold the
// editor too, so the slot gets a view that shares it.
class view final : public overlay::Overlay {
 public:
  explicit view(std::shared_ptr<Editor> e) : e_(std::move(e)) {}
  std::string Indicator() const override { return e_->Indicator(); }
  tui::Cmd Key(const tui::KeyPressMsg& k) override { return e_->Key(k); }
  std::vector<overlay::Box> Layout() override { return e_->Layout(); }
  tui::Cmd Mouse(const overlay::MouseEvent& e) override { return e_->Mouse(e); }
  std::pair<std::string, std::string> Status() const override { return e_->Status(); }
  // A plain pointer for Editor::Of; whoever takes it has no share in the editor's lifetime.
  Editor* editor() const { return e_.get(); }

 private:
  // The panel's share of the editor. When the view is destroyed this share goes, and an editor
  // that nothing else holds goes with it.
  std::shared_ptr<Editor> e_;
};

// Indexed by section in the order rows, columns, values, filters, the same as the titles in
// SectionTitle.
const char* const sectionHelp[] = {
    "Group the rows by the values of a field",
    "Spread the groups across columns by the values of a field",
    "Summarize a field for each group: sum, count, average...",
    "Leave out rows by the values of a field",
};

// A condition that stands alone is shown with its argument. Together with hidden values the
// argument is left out, and the title is followed by, for example, ", 3 hidden".
std::string criteriaText(const sheet::Criteria& c) {
  bool cond = c.Cond.Op != sheet::CondNone;
  std::string hidden = std::to_string(c.Hidden.size()) + " hidden";
  std::string title(sheet::Title(c.Cond.Op));
  if (cond && !c.Hidden.empty()) return title + ", " + hidden;
  if (cond) return c.Cond.Arg.empty() ? title : title + " " + c.Cond.Arg;
  if (!c.Hidden.empty()) return hidden;
  return "showing all";
}

}  // namespace

std::string_view SectionTitle(int sect) {
  static const char* const titles[] = {"Rows", "Columns", "Values", "Filters"};
  // Clamped, so a number out of range gives the nearest title: -1 gives Rows and 7 gives Filters.
  return titles[std::clamp(sect, 0, 3)];
}

// start is the undo position that cancel returns to, and back the sheet it hands on to be shown.
// keep reads back too: a non-null one makes it record data.pivot rather than data.pivot_edit.
Editor::Editor(Host& h, std::uint64_t start, sheet::Sheet* back) : h_(&h), start_(start), back_(back) {}

// Null when o is null or is some other overlay, as dynamic_cast gives null in both cases.
Editor* Editor::Of(overlay::Overlay* o) {
  auto* v = dynamic_cast<view*>(o);
  return v ? v->editor() : nullptr;
}

void Editor::open() {
  // The definition as it stood at opening; keep compares against it to tell whether anything
  // changed.
  before_ = sheet::JSON(pivot());
  List = {};
  // Index 2 is the Rows heading, after the source and a divider. With an error line in the list, 2
  // is the divider instead, and current() moves up from there to a line that can be selected.
  List.Sel = 2;
  h_->ClearSelection();
  reopen();
}

// Makes a new view over the same editor each time, so the selection, scroll position and message
// outlive the prompts and pickers in between. shared_from_this needs the editor to be owned by a
// shared_ptr already.
void Editor::reopen() { h_->OpenOverlay(std::make_unique<view>(shared_from_this())); }

void Editor::close() { h_->CloseOverlay(); }

sheet::Sheet* Editor::shown() const { return h_->SheetShown(); }

// Reads the definition from the sheet at each call and keeps no copy, so a change made elsewhere,
// such as an undo, shows at once. Without a sheet the definition is an empty one.
sheet::Pivot Editor::pivot() const {
  sheet::Sheet* s = shown();
  return s ? sheet::PivotOf(*s).first : sheet::Pivot{};
}

// Turns the definition into the flat list that List.Sel indexes. With one row field and one value:
// source 0, divider 1, Rows 2, its field 3, Columns 4, Values 5, its field 6, Filters 7, divider
// 8, totals 9 and 10. An error line after the source moves the rest down by one.
std::vector<Item> Editor::items() const {
  sheet::Pivot p = pivot();
  std::vector<Item> out{{itemSource, 0, 0}};
  if (sheet::Sheet* s = shown(); s && !sheet::PivotError(*s).empty()) out.push_back({itemError, 0, 0});
  out.push_back({itemDivider, 0, 0});
  // Must follow the order of the section numbers, since sect is the index.
  std::size_t counts[] = {p.Rows.size(), p.Columns.size(), p.Values.size(), p.Filters.size()};
  for (int sect = 0; sect < 4; ++sect) {
    out.push_back({itemSection, sect, 0});
    for (std::size_t i = 0; i < counts[sect]; ++i) out.push_back({itemField, sect, int(i)});
  }
  out.push_back({itemDivider, 0, 0});
  out.push_back({itemTotals, 0, 0});
  out.push_back({itemTotals, 0, 1});
  return out;
}

// Repairs the selection before returning it: the list may have shrunk, and a line that can't be
// selected gives way to the nearest one above. As List.Sel itself changes, some callers use this
// just to settle the selection and ignore the result.
Item Editor::current() {
  std::vector<Item> its = items();
  List.Sel = std::clamp(List.Sel, 0, int(its.size()) - 1);
  while (List.Sel > 0 && !its[std::size_t(List.Sel)].selectable()) --List.Sel;
  return its[std::size_t(List.Sel)];
}

// Passes over lines that can't be selected. If there is none left in that direction, the selection
// stays. delta must not be 0, or the loop could run forever.
void Editor::step(int delta) {
  std::vector<Item> its = items();
  for (int j = List.Sel + delta; j >= 0 && j < int(its.size()); j += delta)
    if (its[std::size_t(j)].selectable()) {
      List.Sel = j;
      return;
    }
}

// An item that isn't in the list, such as one whose change was refused, leaves the selection
// alone.
void Editor::select(Item it) {
  std::vector<Item> its = items();
  auto at = std::find(its.begin(), its.end(), it);
  if (at != its.end()) List.Sel = int(at - its.begin());
}

// ---- Drawing ----

Editor::geometry Editor::box() const {
  auto [W, H] = h_->Size();
  // At most 44 columns wide, with two left free on the right where there is room: a screen of 100
  // gives w 44 and x 54, one of 40 gives w 38 and x 0.
  int w = std::min(W - 2, 44);
  return {std::max(W - w - 2, 0), 4, w};
}

std::string Editor::sourceText(const sheet::Pivot& p) const {
  return formula::QuoteSheet(p.Source) + "!" + (p.Lost ? std::string("#REF!") : p.Range.String());
}

// An index beyond its section reads as column 0 instead of running past the end.
std::string Editor::fieldOf(const sheet::Pivot& p, const Item& it) const {
  std::int64_t col = 0;
  std::size_t i = std::size_t(it.i);
  switch (it.sect) {
    case SectRows: col = i < p.Rows.size() ? p.Rows[i].Col : 0; break;
    case SectColumns: col = i < p.Columns.size() ? p.Columns[i].Col : 0; break;
    case SectValues: col = i < p.Values.size() ? p.Values[i].Col : 0; break;
    default: col = i < p.Filters.size() ? p.Filters[i].Col : 0; break;
  }
  return sheet::FieldName(h_->Book(), col, p);
}

std::string Editor::lineName(const sheet::Pivot& p, const Item& it) const {
  if (it.sect == SectValues && std::size_t(it.i) < p.Values.size() && !p.Values[std::size_t(it.i)].Name.empty())
    return p.Values[std::size_t(it.i)].Name;
  return fieldOf(p, it);
}

std::string Editor::fieldDetail(const sheet::Pivot& p, const Item& it, bool selected) const {
  const theme::Theme& th = h_->Styles();
  // On the selected line the parts share MenuSelected, so the highlight has no gaps.
  const tui::Style& hint = selected ? th.MenuSelected : th.Muted;
  std::size_t i = std::size_t(it.i);
  if (it.sect == SectValues) {
    if (i >= p.Values.size()) return {};
    const sheet::PivotValue& v = p.Values[i];
    std::string out = (selected ? th.MenuSelected : th.KeyChip)
                          .Render("‹ " + std::string(sheet::Title(v.Summarize)) + " ›");
    if (v.ShowAs != sheet::ShowAs::Plain) out += hint.Render(" " + std::string(sheet::Title(v.ShowAs)));
    return out;
  }
  if (it.sect == SectFilters) return i < p.Filters.size() ? hint.Render(criteriaText(p.Filters[i].Criteria)) : "";
  const std::vector<sheet::PivotGroup>& groups = it.sect == SectRows ? p.Rows : p.Columns;
  if (i >= groups.size()) return {};
  const sheet::PivotGroup& g = groups[i];
  // SortBy 0 stands for the labels and gives -1 here; SortBy 2 gives Values[1]. A number past the
  // values is also shown as label order, which is where adjust starts such a group.
  std::int64_t k = g.SortBy - 1;
  if (k < 0 || k >= std::int64_t(p.Values.size())) return hint.Render(g.Desc ? "Z→A" : "A→Z");
  return hint.Render(sheet::ValueTitle(h_->Book(), p.Values[std::size_t(k)], p) + (g.Desc ? " ↓" : " ↑"));
}

std::string Editor::line(const sheet::Pivot& p, const Item& it, int w, bool selected) const {
  const theme::Theme& th = h_->Styles();
  const tui::Style& row = selected ? th.MenuSelected : th.MenuBar;
  const tui::Style& hint = selected ? th.MenuSelected : th.Muted;
  switch (it.kind) {
    case itemSource:
      return theme::Spread(row.Render(" Data  ") + (selected ? th.MenuSelected : th.Key).Render(sourceText(p)), "",
                           w, row);
    case itemError: {
      sheet::Sheet* s = shown();
      return theme::Cells(" " + (s ? sheet::PivotError(*s) : std::string()), w, th.Warning);
    }
    case itemSection: {
      std::size_t counts[] = {p.Rows.size(), p.Columns.size(), p.Values.size(), p.Filters.size()};
      std::string left = row.Render(" ") + (selected ? th.MenuSelected : th.Title).Render(SectionTitle(it.sect));
      // An empty section shows the hint even when it isn't selected, so that the way to fill it
      // can be seen.
      bool empty = counts[std::clamp(it.sect, 0, 3)] == 0;
      return theme::Spread(left, selected || empty ? hint.Render("Space add ") : "", w, row);
    }
    case itemField:
      return theme::Spread(row.Render("   " + lineName(p, it)), fieldDetail(p, it, selected) + row.Render(" "), w,
                           row);
    case itemTotals: {
      bool on = it.i == 0 ? p.RowTotals : p.ColumnTotals;
      std::string text = std::string(" ") + (on ? "[x] " : "[ ] ") +
                         (it.i == 0 ? "Grand total row" : "Grand total column");
      return theme::Spread(row.Render(text), "", w, row);
    }
    case itemDivider:
      break;
  }
  // A divider goes to theme::Frame as a lone NUL character, unlike the other lines, which are laid
  // out to width w.
  return std::string(1, '\0');
}

std::vector<overlay::Box> Editor::Layout() {
  // Settles the selection first, since the scrolling below is worked out from List.Sel.
  current();
  geometry g = box();
  int H = h_->Size().second;
  std::vector<Item> its = items();
  sheet::Pivot p = pivot();
  int n = std::max(1, std::min(H - 7, int(its.size())));
  List.Top = std::max(0, std::max(std::min(List.Top, List.Sel), List.Sel - n + 1));
  std::vector<std::string> lines;
  for (int j = List.Top; j < int(its.size()) && int(lines.size()) < n; ++j)
    lines.push_back(line(p, its[std::size_t(j)], g.w, j == List.Sel));
  std::string footer;
  if (sheet::Sheet* s = shown()) {
    auto [out, ok] = sheet::PivotRange(*s);
    if (ok && sheet::PivotError(*s).empty()) footer = "results " + out.String();
  }
  return {overlay::Box{"pivot", g.x, g.y, theme::Frame(h_->Styles(), g.w, "Pivot table", footer, lines)}};
}

// ---- The status line ----

std::pair<std::string, std::vector<std::string>> Editor::help(const sheet::Pivot& p, const Item& it) const {
  // The second part alternates key and meaning, so its length must stay even: Status counts and
  // erases it in pairs.
  switch (it.kind) {
    case itemSource:
      return {"The data summarized; its first row names the fields", {"Space", "change"}};
    case itemSection:
      return {sectionHelp[std::clamp(it.sect, 0, 3)], {"Space", "add a field"}};
    case itemTotals:
      return {"Show totals of every group", {"Space", "on/off"}};
    case itemField:
      if (it.sect == SectValues) {
        std::string text;
        if (std::size_t(it.i) < p.Values.size()) {
          const sheet::PivotValue& v = p.Values[std::size_t(it.i)];
          text = sheet::Desc(v.Summarize);
          if (!v.Name.empty()) text = fieldOf(p, it) + ": " + text;
        }
        return {text, {"←/→", "summary", "S", "show as", "R", "name", "Del", "remove"}};
      }
      if (it.sect == SectFilters) return {"Choose which values count, or a condition", {"Space", "values", "Del", "remove"}};
      return {"Order the groups by label or by a value", {"←/→", "order", "Shift+↑/↓", "move", "Del", "remove"}};
    default:
      return {};
  }
}

std::pair<std::string, std::string> Editor::Status() {
  const theme::Theme& th = h_->Styles();
  auto [text, pairs] = help(pivot(), current());
  // Added at the end, because the trimming below counts from there to spare these two pairs.
  pairs.insert(pairs.end(), {"Enter", "done", "Esc", "cancel"});
  std::string left = msg_.empty() ? th.Muted.Render(text) : th.Warning.Render(msg_);
  if (msg_.empty() && text.empty()) left.clear();
  int W = h_->Size().first;
  std::string hints = theme::KeyHints(th, pairs).Str();
  auto fits = [&] { return W >= tui::Width(left) + tui::Width(hints) + 3; };
  if (fits()) return {left, hints};
  // When the line is too narrow, the text on the left goes first and as a whole; hints are given
  // up after that.
  left.clear();
  while (!fits()) {
    std::size_t n = pairs.size() / 2;
    // Takes out the pair just before Enter and Esc. A value line starts with six pairs and loses
    // Del first, then R, S and the arrows; when three are left, the first pair is that same one.
    // At two the loop stops, whether they fit or not.
    if (n > 3) pairs.erase(pairs.end() - 6, pairs.end() - 4);
    else if (n == 3) pairs.erase(pairs.begin(), pairs.begin() + 2);
    else break;
    hints = theme::KeyHints(th, pairs).Str();
  }
  return {left, hints};
}

// ---- Keys and mouse ----

tui::Cmd Editor::Key(const tui::KeyPressMsg& k) {
  sheet::Sheet* s = shown();
  // If the sheet shown holds no pivot any more, there is nothing to edit, and whatever key was
  // pressed just closes the panel.
  if (!s || !sheet::PivotOf(*s).second) {
    close();
    return {};
  }
  // An action may close the panel, and with it the view that owns this editor.
  std::shared_ptr<Editor> self = shared_from_this();
  std::string name = k.String();
  // Settles the selection before the key acts on it. The add key also takes its section from this
  // line, so it does nothing on the source or the totals.
  Item it = current();
  if (name == "up" || name == "shift+tab" || name == "ctrl+p") step(-1);
  else if (name == "down" || name == "tab" || name == "ctrl+n") step(1);
  else if (name == "home" || name == "pgup") List.Sel = 0;
  else if (name == "end" || name == "pgdown") List.Sel = int(items().size()) - 1;
  else if (name == "left") adjust(-1);
  else if (name == "right") adjust(1);
  else if (name == "space") act();
  else if (name == "enter") keep();
  else if (name == "esc") cancel();
  else if (name == "+" || name == "a") {
    if (it.kind == itemSection || it.kind == itemField) addField(it.sect);
  } else if (name == "-" || name == "x" || name == "delete" || name == "backspace") remove();
  else if (name == "r" || name == "f2") rename();
  else if (name == "s") cycleShowAs();
  else if (name == "shift+up") reorder(false);
  else if (name == "shift+down") reorder(true);
  return {};
}

tui::Cmd Editor::Mouse(const overlay::MouseEvent& e) {
  // keep and act can close the panel, so a share of the editor is held until the function returns,
  // as in Key.
  std::shared_ptr<Editor> self = shared_from_this();
  if (e.Box != "pivot") {
    // A press outside the panel accepts the edits, as Enter does. Other events out there, such as
    // wheel turns, are ignored.
    if (e.Kind == overlay::MousePress) keep();
    return {};
  }
  current();
  if (e.Kind == overlay::MouseWheel) {
    step(e.Button == tui::MouseWheelUp ? -1 : 1);
    return {};
  }
  if (e.Kind != overlay::MousePress || e.Button != tui::MouseLeft) return {};
  std::vector<Item> its = items();
  // The first list line is row 1 of the box, below the top of the frame. With Top at 5, row 3 is
  // item 7.
  int at = List.Top + e.Row - 1;
  if (at < 0 || at >= int(its.size()) || !its[std::size_t(at)].selectable()) return {};
  // One click selects a line and a click on the line already selected acts on it; the totals
  // switch at the first click.
  bool again = at == List.Sel;
  List.Sel = at;
  if (again || its[std::size_t(at)].kind == itemTotals) act();
  return {};
}

// ---- Closing ----

void Editor::keep() {
  std::shared_ptr<Editor> self = shared_from_this();
  close();
  // Read from the sheet rather than from the panel, so the record holds the definition as it was
  // stored.
  std::string text = sheet::JSON(pivot());
  // With back_ set the dialog is recorded even if nothing was changed; otherwise it is recorded
  // just when the text differs from the one taken at opening.
  if (back_) h_->RecordDialog("data.pivot", text);
  else if (text != before_) h_->RecordDialog("data.pivot_edit", text);
}

void Editor::cancel() {
  std::shared_ptr<Editor> self = shared_from_this();
  sheet::Workbook& wb = h_->Book();
  // Goes back to the position given at construction, so the edits made in the panel are undone
  // together and not one by one.
  wb.UndoTo(start_);
  close();
  // The number of sheets may differ after the undo, so the active index is brought into range: 3
  // with three sheets left becomes 2, and it doesn't go below 0.
  std::int64_t at = std::max<std::int64_t>(std::min(wb.Active(), wb.Len() - 1), 0);
  h_->AfterSheetsChange(back_, at);
  h_->SyncChanged();
}

// Applies a definition given as text instead of through keys. Text that doesn't parse leaves the
// sheet as it is. The panel closes either way, and the returned status tells the caller how it
// went.
qel::Status Editor::answer(std::string_view text) {
  std::shared_ptr<Editor> self = shared_from_this();
  sheet::Pivot p;
  qel::Status st = sheet::ParsePivot(text, p);
  if (st) {
    if (sheet::Sheet* s = shown()) st = sheet::SetPivot(*s, "", p);
  }
  h_->SyncChanged();
  close();
  return st;
}

}  // namespace qel::ui::pivot
