// The review panel: agents' suggestions listed by cell, accepted or rejected one, by suggestion, or all.

#include "ui/agents/review/review.h"

#include <algorithm>

#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::review {

namespace {

constexpr int buttonsW = 8;  // a blank, the accept chip, a blank, the reject chip

// Counts the cells still waiting, not Total: a suggestion of three cells with one already settled
// reads "2 cells".
std::string countText(const Item& it) {
  if (it.Whole) return "whole";
  if (it.Cells.size() == 1) return "1 cell";
  return std::to_string(it.Cells.size()) + " cells";
}

// An empty list counts as one sheet: the loop body, the only place that reads front(), never runs
// then.
bool oneSheet(const Item& it) {
  for (const Cell& c : it.Cells)
    if (c.Sheet != it.Cells.front().Sheet) return false;
  return true;
}

}  // namespace

Panel::Panel(Host& h) : h_(&h) {
  refresh();
  show();
}

// Rebuilds the rows from the host's current list. The selection is kept as a row number, not by
// suggestion, so once a row is settled the selection falls on whatever took its place.
void Panel::refresh() {
  items_ = h_->Suggestions();
  rows_.clear();
  // Each suggestion gives its head row, then its also rows, then its cells: one Other and two
  // Cells make rows 0 to 3, with the also row at 1.
  for (int i = 0; i < int(items_.size()); ++i) {
    const Item& it = items_[std::size_t(i)];
    rows_.push_back({i, -1, "", false});
    for (const std::string& o : it.Other) rows_.push_back({i, -1, o, true});
    for (int c = 0; c < int(it.Cells.size()); ++c) rows_.push_back({i, c, "", false});
  }
  // With no rows the upper bound is -1 and the outer max brings the selection back to 0. An also
  // row can't be selected; stepping back from one ends at its suggestion's head row.
  sel_ = std::max(0, std::min(sel_, int(rows_.size()) - 1));
  while (sel_ > 0 && rows_[std::size_t(sel_)].also) --sel_;
}

void Panel::show() {
  if (rows_.empty()) return;
  const row& r = rows_[std::size_t(sel_)];
  const Item& it = items_[std::size_t(r.item)];
  // A head row stands for the first cell of its suggestion; a suggestion without cells has nothing
  // to reveal.
  std::size_t c = r.cell < 0 ? 0 : std::size_t(r.cell);
  if (c >= it.Cells.size()) return;
  const Cell& cell = it.Cells[c];
  h_->Reveal(cell.Sheet, cell.At);
  // A screen too narrow for the box beside the cell on either side: the cell goes left of the box.
  int W = h_->Size().first;
  if (covers(W - extent().first, &cell) && covers(0, &cell)) h_->Lead(cell.Sheet, cell.At);
}

// Must agree with the sizes Layout works out, since covers() judges the box by them. A screen of
// 80 by 24 gives an outer width of 60 and at most 17 list lines.
std::pair<int, int> Panel::extent() const {
  auto [W, H] = h_->Size();
  int v = std::max(1, std::min(int(rows_.size()), H - 7));
  return {std::max(20, std::min(W - 4, 58)) + 2, v};
}

bool Panel::covers(int x, const Cell* only) const {
  if (rows_.empty()) return false;
  auto [bw, v] = extent();
  x = std::max(x, 0);
  auto under = [&](const Cell& c) {
    std::optional<Spot> s = h_->Where(c.Sheet, c.At);
    return s && s->Y >= 4 && s->Y < 4 + v + 2 && s->X < x + bw && s->X + s->W > x;
  };
  if (only) return under(*only);
  const Item& it = items_[std::size_t(rows_[std::size_t(sel_)].item)];
  return std::any_of(it.Cells.begin(), it.Cells.end(), under);
}

void Panel::move(int d) {
  // Passes over also rows; when no selectable row is left in that direction the selection stays. d
  // must not be 0.
  for (int i = sel_ + d; i >= 0 && i < int(rows_.size()); i += d)
    if (!rows_[std::size_t(i)].also) {
      sel_ = i;
      break;
    }
  show();
}

void Panel::settle(bool accept) {
  if (rows_.empty()) return;
  const row& r = rows_[std::size_t(sel_)];
  const Item& it = items_[std::size_t(r.item)];
  std::vector<std::int64_t> cells;
  // The host gets the cell's own Index, not its row. The list stays empty on a head row, and on
  // any row of a whole suggestion, which decides all of it.
  if (r.cell >= 0 && !it.Whole) cells.push_back(it.Cells[std::size_t(r.cell)].Index);
  std::int64_t id = it.ID;
  if (accept) h_->Accept(id, cells);
  else h_->Reject(id, cells);
  after();
}

void Panel::all(bool accept) {
  // Decides the suggestions as last read, from a copy; one that arrived since then is not settled
  // unseen.
  std::vector<Item> items = items_;
  for (const Item& it : items) {
    if (accept) h_->Accept(it.ID, {});
    else h_->Reject(it.ID, {});
  }
  after();
}

void Panel::after() {
  refresh();
  if (!rows_.empty()) show();
  else h_->Close();
}

tui::Cmd Panel::Key(const tui::KeyPressMsg& k) {
  std::string name = k.String();
  if (name == "a" || name == "y" || name == "enter") settle(true);
  else if (name == "r" || name == "n" || name == "delete" || name == "backspace") settle(false);
  else if (name == "A") all(true);
  else if (name == "R") all(false);
  else if (name == "j" || name == "down") move(1);
  else if (name == "k" || name == "up") move(-1);
  else if (name == "q" || name == "esc") h_->Close();
  return {};
}

std::string Panel::line(int i, int w) const {
  const theme::Theme& th = h_->Theme();
  const row& r = rows_[std::size_t(i)];
  const Item& it = items_[std::size_t(r.item)];
  bool selected = i == sel_;
  const tui::Style& base = selected ? th.MenuSelected : th.MenuBar;
  if (r.also) return theme::Cells("     also " + r.other, w, th.Muted);
  std::string buttons;
  int room = w;
  // Only the selected row carries the chips, so its text gives up their 8 columns: 50 of 58
  // remain.
  if (selected) {
    buttons = base.Render(" ") + th.KeyChip.Render(" ✓ ") + base.Render(" ") + th.KeyChip.Render(" ✗ ");
    room = w - buttonsW;
  }
  if (r.cell < 0) {
    std::string text = it.Agent + ": " + (it.Message.empty() ? it.Label : it.Message) + " (" + countText(it) + ")";
    if (!it.Failed.empty()) text += " ! " + it.Failed;
    if (selected) return theme::Cells(" ◆ " + text, room, base) + buttons;
    // The marker takes 3 columns, hence w - 3. A negative colour counts as 0, and 8 wraps to 2.
    return th.Peer[std::size_t(std::max(it.Color, 0) % 6)].Render(" ◆ ") + theme::Cells(text, w - 3, base);
  }
  const Cell& c = it.Cells[std::size_t(r.cell)];
  // The sheet is named only when the suggestion's cells span several.
  std::string name = oneSheet(it) ? c.At.String() : formula::Qualified(c.Sheet, {c.At, c.At});
  std::string text = "   ◇ " + name + "  ";
  // Equal contents with Look set mean that only the appearance changes, so no "old → new" is
  // shown.
  if (c.Look && c.Was == c.Now) text += "format";
  else text += (c.Was.empty() ? "blank" : c.Was) + " → " + (c.Now.empty() ? "blank" : c.Now);
  return theme::Cells(text, room, base) + buttons;
}

std::vector<overlay::Box> Panel::Layout() {
  refresh();
  const theme::Theme& th = h_->Theme();
  auto [W, H] = h_->Size();
  int n = int(rows_.size());
  int v = std::max(1, std::min(n, H - 7));
  // Scrolls just enough to keep the selection in view: with 17 lines and row 20 selected, the top
  // becomes 4.
  if (top_ < sel_ - v + 1) top_ = sel_ - v + 1;
  top_ = std::max(top_, 0);
  if (top_ > sel_) top_ = sel_;
  int w = std::max(20, std::min(W - 4, 58));
  std::vector<std::string> lines;
  for (int k = 0; k < v; ++k) {
    int i = top_ + k;
    if (i < n) lines.push_back(line(i, w));
    else if (n == 0 && k == 0) lines.push_back(theme::Cells(" No suggestions waiting", w, th.Muted));
    else lines.push_back(std::string(std::size_t(w), ' '));
  }
  box_ = {};
  box_.ID = "review";
  box_.Lines = theme::Frame(th, w, "Suggestions", std::to_string(items_.size()) + " waiting", lines);
  // At the right edge by default; it moves left only if it hides a cell of the suggestion here and
  // would hide none there.
  box_.X = std::max(W - box_.Width(), 0);
  // Away from the cells it asks about.
  if (box_.X > 0 && covers(box_.X, nullptr) && !covers(0, nullptr)) box_.X = 0;
  box_.Y = 4;
  return {box_};
}

void Panel::click(int c, int r) {
  // Row 0 is the frame's top line, so list lines start at 1.
  if (r == 0) return;
  int i = top_ + r - 1;
  if (i < 0 || i >= int(rows_.size()) || rows_[std::size_t(i)].also) return;
  // The first click on a row only selects it. The chips work from the next click, since they are
  // drawn on the selected row alone.
  bool again = i == sel_;
  sel_ = i;
  // Uses the width of the box last laid out. At 60 columns, 51 to 54 accept and 55 to 58 reject,
  // each range including the blank before its chip.
  int bw = box_.Width();
  if (again && c >= bw - 5 && c <= bw - 2) settle(false);
  else if (again && c >= bw - 9 && c <= bw - 6) settle(true);
  else show();
}

tui::Cmd Panel::Mouse(const overlay::MouseEvent& e) {
  if (e.Kind == overlay::MouseWheel) {
    if (e.Button == tui::MouseWheelUp) move(-1);
    else if (e.Button == tui::MouseWheelDown) move(1);
  } else if (e.Kind == overlay::MousePress) {
    if (e.Box == "review") click(e.Col, e.Row);
    else h_->Close();
  }
  return {};
}

std::pair<std::string, std::string> Panel::Status() const {
  const theme::Theme& th = h_->Theme();
  std::vector<std::string> pairs = {"a", "accept", "r", "reject", "A/R", "all", "Esc", "close"};
  std::string left;
  if (!rows_.empty()) {
    const Item& it = items_[std::size_t(rows_[std::size_t(sel_)].item)];
    left = it.Message.empty() ? it.Agent + " suggests: " + it.Label : it.Agent + ": " + it.Message;
  }
  return {left, theme::KeyHints(th, pairs).Str()};
}

}  // namespace qel::ui::review
