// The source preview grid: a read-only view of a linked source's rows, asked for ahead of the window.

#include "ui/links/srcview/srcview.h"

#include <algorithm>

#include "formula/ref.h"
#include "sheet/display.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::srcview {

namespace {

// A negative count gives an empty string, so callers can pass what is left of a line even when the
// one column that is always shown overruns it: width 8 less a gutter of 6 and a column of 6 asks
// for -4 blanks.
std::string blanks(int n) { return std::string(std::size_t(std::max(0, n)), ' '); }

// The cell's own format wins; only a zero one falls back to the column's. The zero format is
// static because the function returns a reference, which must outlive the call when the column is
// out of range.
const value::Format& formatOf(const LiveCell& c, int col, const std::vector<Column>& cols) {
  static const value::Format zero;
  if (!c.F.IsZero()) return c.F;
  return col >= 0 && col < int(cols.size()) ? cols[std::size_t(col)].Format : zero;
}

}  // namespace

// The digits of the row count plus 1, with a space on either side, and never under 6. 100 rows
// need 3 + 2 = 5, raised to 6; 10000000 rows need 8 + 2 = 10. It follows the count, so column
// positions can shift when the count changes.
int View::gutter() const { return std::max(6, int(std::to_string(count() + 1).size()) + 2); }

// Counts the whole columns that fit from `from` on, after the gutter and the scrollbar's one cell.
// The result is at least 1, even for a column that is too wide or when there are no columns, so
// callers must also stop at the column count.
int View::fits(int from, int ncols) const {
  int room = width_ - gutter() - 1;
  int n = 0;
  for (int j = from; j < ncols; ++j) {
    room -= colW(j);
    if (room < 0) break;
    ++n;
  }
  return std::max(1, n);
}

// Restores the ranges the other methods rely on: cursor and window inside the rows, and left_ no
// greater than col_, which is why col_ is clamped first. An unknown count reads as 0 and so sends
// cursor and window back to the top.
void View::clamp() {
  std::int64_t n = count();
  int m = int(h_->Columns().size());
  // An empty source is handled apart because std::clamp is undefined when its upper bound, here
  // -1, is below the lower one.
  cur_ = n == 0 ? 0 : std::clamp<std::int64_t>(cur_, 0, n - 1);
  top_ = std::clamp<std::int64_t>(top_, 0, std::max<std::int64_t>(0, n - Lines()));
  col_ = m == 0 ? 0 : std::clamp(col_, 0, m - 1);
  left_ = std::clamp(left_, 0, col_);
}

// Shifts the window by the least that shows the cursor. Only moves to the right need the column
// loop, since clamp has already lowered left_ to col_ for moves to the left; the loop ends because
// fits gives at least 1.
void View::follow() {
  if (cur_ < top_) top_ = cur_;
  if (cur_ >= top_ + Lines()) top_ = cur_ - Lines() + 1;
  int m = int(h_->Columns().size());
  while (left_ < col_ && col_ >= left_ + fits(left_, m)) ++left_;
  clamp();
}

// Clamps first, as the count may have changed since the last call. With 7 row lines at the top it
// asks for -7 to 14 and leaves the clipping to the host.
void View::Prefetch() {
  clamp();
  h_->Want(top_ - Lines(), top_ + 2 * std::int64_t(Lines()));
}

void View::Move(std::int64_t dr, int dc) {
  cur_ += dr;
  col_ += dc;
  clamp();
  follow();
}

// On an empty source the last row comes out as -1, which clamp turns into 0.
void View::MoveTo(std::int64_t r, int c) {
  cur_ = r < 0 ? count() - 1 : r;
  col_ = c < 0 ? int(h_->Columns().size()) - 1 : c;
  clamp();
  follow();
}

// Moves window and cursor by the same step, so the cursor keeps its screen line unless an end is
// reached: with 10 lines, top 0 and cursor 3, a step of 9 gives top 9 and cursor 12.
void View::page(std::int64_t d) {
  top_ += d;
  cur_ += d;
  clamp();
  follow();
}

// Here the window leads and the cursor is pulled to its nearest row. The window is clamped before
// that, so the cursor follows where it really ended up.
void View::Scroll(std::int64_t d) {
  top_ += d;
  clamp();
  cur_ = std::clamp<std::int64_t>(cur_, top_, top_ + Lines() - 1);
  clamp();
}

void View::Reset() {
  top_ = 0;
  cur_ = 0;
  clamp();
}

void View::Resize(int w, int h) {
  width_ = w;
  height_ = h;
  clamp();
}

void View::ScrollBar(int at, int lines) {
  std::int64_t spare = count() - Lines();
  if (spare > 0 && lines > 1) ScrollTo(std::int64_t(at) * spare / (lines - 1));
}

void View::DragBar(int y) { ScrollBar(std::clamp(y - 3, 0, Lines() - 1), Lines()); }

bool View::Key(const tui::KeyPressMsg& k) {
  std::string name = k.String();
  // A page keeps one row of the previous window in sight, and still moves by one row when the grid
  // has a single line.
  std::int64_t p = std::max(1, Lines() - 1);
  if (name == "up") Move(-1, 0);
  else if (name == "down" || name == "enter") Move(1, 0);
  else if (name == "left" || name == "shift+tab") Move(0, -1);
  else if (name == "right" || name == "tab") Move(0, 1);
  else if (name == "home" || name == "ctrl+left") MoveTo(cur_, 0);
  else if (name == "end" || name == "ctrl+right") MoveTo(cur_, -1);
  else if (name == "ctrl+up") MoveTo(0, col_);
  else if (name == "ctrl+down") MoveTo(-1, col_);
  else if (name == "ctrl+home") MoveTo(0, 0);
  else if (name == "ctrl+end") MoveTo(-1, -1);
  else if (name == "pgup") page(-p);
  else if (name == "pgdown") page(p);
  else return false;
  return true;
}

std::tuple<std::int64_t, LiveCell, bool> View::Cell() const {
  SourceRow r = h_->Row(cur_);
  if (!r.Loaded) return {r.Number, LiveCell{}, false};
  if (col_ >= int(r.Cells.size())) return {r.Number, LiveCell{}, true};
  return {r.Number, r.Cells[std::size_t(col_)], true};
}

// Measures the names and the window's rows only. Widths then stay put while scrolling, until
// Refit; as long as a visible row or the count is missing, they are provisional and measured again
// on each Draw.
void View::fit() {
  std::vector<Column> cols = h_->Columns();
  if (fitted_ || cols.empty()) return;
  std::vector<int> w(cols.size());
  for (std::size_t j = 0; j < cols.size(); ++j)
    w[j] = std::max(int(formula::ColName(std::int64_t(j)).size()), tui::Width(cols[j].Name));
  auto [n, known] = h_->Rows();
  bool complete = true;
  const locale::Locale& loc = h_->Locale();
  for (std::int64_t i = top_; i < top_ + Lines() && i < n; ++i) {
    SourceRow r = h_->Row(i);
    if (!r.Loaded) {
      complete = false;
      break;
    }
    for (std::size_t j = 0; j < r.Cells.size() && j < cols.size(); ++j) {
      const LiveCell& c = r.Cells[j];
      if (c.V.Kind == value::KindEmpty) continue;
      w[j] = std::max(w[j], tui::Width(sheet::FormatTextIn(c.V, formatOf(c, int(j), cols), loc)));
    }
  }
  // The two extra cells leave room for the spaces around a text: "0.500" gets 5 + 2 = 7, a single
  // letter is raised to 6 and a text of 50 is held at 30.
  for (int& x : w) x = std::clamp(x + 2, 6, 30);
  widths_ = std::move(w);
  // An unknown count skips the row loop and leaves complete true, so known has to be tested as
  // well.
  fitted_ = known && complete;
}

int View::ColX(int col) {
  int g = gutter();
  int m = int(h_->Columns().size());
  int n = fits(left_, m);
  if (col < left_ || col >= left_ + n || col >= m) return g;
  int x = g;
  for (int j = left_; j < col; ++j) x += colW(j);
  return x;
}

std::string View::cell(const SourceRow& r, std::int64_t idx, int col, int w, const std::vector<Column>& cols) const {
  const theme::Theme& th = h_->Theme();
  const tui::Style& base = idx == cur_ && col == col_ ? th.Pointer : th.Cell;
  // The placeholder appears only in the leftmost shown column; the row's other cells stay blank
  // but keep their width.
  if (!r.Loaded) return col == left_ ? th.Muted.Inherit(base).Render(tui::PadRight(" …", w)) : base.Render(blanks(w));
  if (col >= int(r.Cells.size())) return base.Render(blanks(w));
  const LiveCell& c = r.Cells[std::size_t(col)];
  sheet::Shown s = sheet::DisplayIn(c.V, formatOf(c, col, cols), w, h_->Locale());
  std::string text = tui::Cut(s.Text, w - 1);
  std::string out;
  if (s.Align == 2) out = tui::Center(text, w);
  else if (s.Align == 3 || s.Align == 4) out = tui::PadLeft(text, w - 1) + " ";
  else out = " " + tui::PadRight(text, w - 1);
  if (c.V.Kind == value::KindError) return th.ErrorCell.Inherit(base).Render(out);
  return base.Render(out);
}

// The order matters: Prefetch clamps and asks for rows, fit may change the widths, and follow
// needs those widths to keep the cursor's column in view.
std::vector<std::string> View::Draw() {
  Prefetch();
  fit();
  follow();
  const theme::Theme& th = h_->Theme();
  std::vector<Column> cols = h_->Columns();
  int m = int(cols.size());
  int g = gutter();
  std::vector<int> shown;
  if (m > 0)
    for (int j = left_, n = fits(left_, m); j < m && j < left_ + n; ++j) shown.push_back(j);
  std::vector<std::string> out;
  // Letters.
  std::string l = th.Header.Render(blanks(g));
  int used = g;
  for (int j : shown) {
    l += (j == col_ ? th.HeaderActive : th.Header).Render(tui::Center(formula::ColName(j), colW(j)));
    used += colW(j);
  }
  l += th.Header.Render(blanks(width_ - used));
  out.push_back(std::move(l));
  // Names.
  std::string n = th.RowHeader.Render(tui::PadLeft("1", g - 1) + " ");
  used = g;
  for (int j : shown) {
    int w = colW(j);
    std::string name = tui::Truncate(cols[std::size_t(j)].Name, w - 1);
    n += th.TableHeader.Render(" " + tui::PadRight(name, w - 1));
    used += w;
  }
  n += blanks(width_ - used);
  out.push_back(std::move(n));
  // Divider.
  std::string d;
  for (int i = 0; i < width_; ++i) d += "─";
  out.push_back(th.FrozenLine.Render(d));
  // Rows and the scrollbar.
  auto [count, known] = h_->Rows();
  (void)known;
  int t = Lines();
  int thumbLen = t, thumbAt = 0;
  if (t < count) {
    // The thumb's length is the window's share of the rows, at least 1, and its place maps the
    // top's range onto the lines left over. With 10 lines of 100 rows at top 50, the length is 1
    // and the place 50 * 9 / 90 = 5.
    thumbLen = int(std::max<std::int64_t>(1, std::int64_t(t) * t / count));
    thumbAt = int(top_ * (t - thumbLen) / std::max<std::int64_t>(1, count - t));
  }
  for (int y = 0; y < t; ++y) {
    std::int64_t idx = top_ + y;
    std::string line;
    used = g;
    if (idx < count) {
      SourceRow r = h_->Row(idx);
      std::string num = r.Loaded ? std::to_string(r.Number + 2) : std::string("…");
      line += (idx == cur_ ? th.HeaderActive : th.RowHeader).Render(tui::PadLeft(num, g - 1) + " ");
      for (int j : shown) {
        line += cell(r, idx, j, colW(j), cols);
        used += colW(j);
      }
    } else {
      line += th.RowHeader.Render(blanks(g));
    }
    line += blanks(width_ - 1 - used);
    bool thumb = y >= thumbAt && y < thumbAt + thumbLen;
    line += thumb ? th.Key.Render("┃") : th.Border.Render("│");
    out.push_back(std::move(line));
  }
  return out;
}

Hit View::HitAt(int x, int y) {
  if (y < 3 || y >= 3 + Lines()) return {};
  // The bar is tested before the rows, so it can also be hit beside the blank lines below the last
  // row. The hit carries what ScrollBar takes: the track's length and the line on it.
  if (x == width_ - 1) return Hit{0, 0, false, true, Lines(), y - 3};
  std::int64_t idx = top_ + y - 3;
  if (idx >= count()) return {};
  int m = int(h_->Columns().size());
  int at = gutter();
  for (int j = left_, n = fits(left_, m); j < m && j < left_ + n; ++j) {
    if (x >= at && x < at + colW(j)) return Hit{idx, j, true, false, 0, 0};
    at += colW(j);
  }
  return {};
}

}  // namespace qel::ui::srcview
