// Grid geometry (panes, columns, row bands, scrolling, drag targets) and the selection and movement keys.

#include <algorithm>

#include "sheet/workbook.h"
#include "ui/model.h"

namespace qel::ui {
namespace {
// Rows and columns are 0-based, so these are the highest valid indexes and the upper bounds of
// every clamp below.
constexpr std::int64_t lastRow = formula::MaxRows - 1;
constexpr std::int64_t lastCol = formula::MaxCols - 1;

// Decimal digits of a number that is not negative: 0 and 9 give 1, 10 gives 2.
int digits(std::int64_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}
}  // namespace

sheet::Workbook* grid::book() const { return sheet ? sheet->Book() : nullptr; }

int grid::colWidth(std::int64_t col) const { return sheet ? int(sheet->ColWidth(col)) : 10; }

// The cache belongs to one sheet, recognised by its pointer. When another sheet is shown, the
// source is rebuilt in place and the cached shapes are dropped with it; keeping either one would
// lay out the new sheet with the old one's row heights.
rowtext::Shape grid::shape(std::int64_t row) const {
  if (!shapeSource || shapeSource->sheet() != sheet) {
    shapeSource.emplace(sheet);
    shapes = rowtext::Shapes{};
  }
  if (!shapeSource->Shaped()) return {};
  return shapes.Row(*shapeSource, row);
}

// Screen lines the row takes in full: two text lines under a border rule make 3.
int grid::span(std::int64_t row) const {
  rowtext::Shape s = shape(row);
  return s.Lines + (s.Rule ? 1 : 0);
}

// Hidden rows take no lines, and the divider below the frozen rows is not included; callers add 1
// for it.
int grid::frozenLines(std::int64_t count) const {
  int lines = 0;
  for (std::int64_t r = 0; r < count; ++r)
    if (!rowHidden(*sheet, r)) lines += span(r);
  return lines;
}

std::pair<std::int64_t, std::int64_t> grid::frozen() const {
  std::int64_t f = frozenRows(*sheet), c = frozenCols(*sheet);
  // Frozen rows are given up from the bottom until they and the divider leave at least one line to
  // scroll. With a body of 19 and one-line rows, at most 17 stay frozen.
  int b = bodyHeight();
  while (f > 0 && frozenLines(f) + 1 >= b) --f;
  int sum = 0, gutter = hdrW();
  for (std::int64_t i = 0; i < c; ++i) {
    sum += colWidth(i);
    // The frozen columns must leave four cells, one of them the divider that scrollX adds. At
    // width 80 with a gutter of 6 and columns of 10, seven fit (70 + 6 + 4 = 80) and an eighth is
    // left to scroll.
    if (width < sum + gutter + 4) return {f, i};
  }
  return {f, c};
}

// Works from top and the body height alone. It must not ask frozen(), which calls hdrW itself and
// would recurse without end.
int grid::hdrW() const {
  std::int64_t n;
  int b = bodyHeight();
  if (hiddenRows(*sheet) == 0) {
    // The last body row has index top + b - 1, so its 1-based number is top + b: with top 9981 and
    // 19 lines that is 10000, and the gutter grows from 6 to 7.
    n = top + b;
  } else {
    std::int64_t r = top;
    for (int i = 0; i < b; ++i) {
      auto next = nextShownRow(*sheet, r, 1);
      if (!next) break;
      r = *next;
    }
    n = r + 1;
  }
  n = std::min<std::int64_t>(n, formula::MaxRows);
  return std::max(6, digits(n) + 2);
}

// The x at which scrolled columns begin: gutter, frozen columns, and one cell for the divider if
// any column is frozen.
int grid::scrollX() const {
  auto [f, c] = frozen();
  int x = hdrW();
  for (std::int64_t i = 0; i < c; ++i) x += colWidth(i);
  return x + (c > 0 ? 1 : 0);
}

// Keeps the scrolled panes from repeating frozen rows or columns. The frozen count is applied
// last, so it wins over the upper bound.
void grid::clampView() {
  auto [f, c] = frozen();
  top = std::max(f, std::min(top, lastRow));
  left = std::max(c, std::min(left, lastCol));
}

int grid::visibleCols(std::int64_t a) const {
  int x = scrollX(), n = 0;
  for (std::int64_t c = a; c < formula::MaxCols; ++c) {
    int w = colWidth(c);
    if (x + w > width) break;
    x += w;
    ++n;
  }
  // The minimum of 1 is what lets scrollTo's column loop end and the sideways page keys move on
  // past a column wider than the screen.
  return std::max(1, n);
}

std::optional<std::pair<std::int64_t, int>> grid::colSpan(int x) const {
  auto [f, c] = frozen();
  int start = hdrW();
  for (std::int64_t i = 0; i < c; ++i) {
    int w = colWidth(i);
    if (x >= start && x < start + w) return std::pair{i, start};
    start += w;
  }
  // Frozen columns have been tried, so the search goes on from left. A column cut by the right
  // edge still matches, while the gutter, the divider and the space past the last column give
  // none.
  start = scrollX();
  for (std::int64_t i = left; start < width && i < formula::MaxCols; ++i) {
    int w = colWidth(i);
    if (x >= start && x < start + w) return std::pair{i, start};
    start += w;
  }
  return std::nullopt;
}

int grid::colStart(std::int64_t col) const {
  auto [f, c] = frozen();
  if (col < c) {
    int x = hdrW();
    for (std::int64_t i = 0; i < col; ++i) x += colWidth(i);
    return x;
  }
  int x = scrollX();
  if (col >= left) {
    for (std::int64_t i = left; i < col; ++i) x += colWidth(i);
  } else {
    // A column scrolled off to the left gets an x before the pane, possibly negative: with left 5,
    // scrollX 6 and columns of 10, column 3 starts at -14.
    for (std::int64_t i = col; i < left; ++i) x -= colWidth(i);
  }
  return x;
}

int grid::scrollLines() const {
  auto [f, c] = frozen();
  int b = bodyHeight();
  return f > 0 ? std::max(1, b - frozenLines(f) - 1) : b;
}

// The page size in rows. On a shaped sheet only scrolled rows shown in full count, so a row cut at
// the bottom is shown again by the next page down.
int grid::scrollRows() const {
  if (!source().Shaped()) return scrollLines();
  int n = 0;
  for (const band& bd : bands())
    if (bd.row != -1 && bd.row >= top && bd.shown == bd.lines) ++n;
  return std::max(1, n);
}

std::vector<band> grid::bands() const {
  int b = bodyHeight();
  int end = 4 + b;
  std::vector<band> out;
  out.reserve(std::size_t(b));
  int y = 4;
  auto [f, c] = frozen();
  auto add = [&](std::int64_t row) {
    rowtext::Shape s = shape(row);
    int rule = s.Rule ? 1 : 0;
    // The rule's line is taken off first, so a rule is never placed without text under it: with
    // one line left, a ruled row gets 0 and is left out. A tall last row is cut, which shows as
    // shown < lines.
    int shown = std::min(s.Lines, end - y - rule);
    if (shown <= 0) return false;
    out.push_back({row, y, s.Rule, shown, s.Lines});
    y += rule + shown;
    return true;
  };
  // The result of add is not needed here, because frozen() has already cut f down to what fits.
  for (std::int64_t r = 0; r < f; ++r)
    if (!rowHidden(*sheet, r)) add(r);
  if (f > 0) {
    out.push_back({-1, y, false, 1, 1});
    ++y;
  }
  std::optional<std::int64_t> r = top;
  // top itself may be hidden. If no shown row follows it, r becomes empty and the scrolled pane
  // has no bands.
  if (rowHidden(*sheet, top)) r = nextShownRow(*sheet, top, 1);
  while (r && y < end && *r <= lastRow) {
    if (!add(*r)) break;
    r = nextShownRow(*sheet, *r, 1);
  }
  return out;
}

std::vector<std::int64_t> grid::screenRows() const {
  std::vector<std::int64_t> rows;
  for (const band& b : bands()) rows.push_back(b.row);
  return rows;
}

// The rule line counts as part of the row it is drawn above. The divider, the lines above the body
// and those past the last band give none.
std::optional<std::int64_t> grid::rowAt(int y) const {
  for (const band& b : bands())
    if (y >= b.y && y < b.y + (b.rule ? 1 : 0) + b.shown) {
      if (b.row == -1) return std::nullopt;
      return b.row;
    }
  return std::nullopt;
}

// The row's first text line, below its rule, or none when the row is not on screen.
std::optional<int> grid::rowY(std::int64_t row) const {
  for (const band& b : bands())
    if (b.row == row) return b.y + (b.rule ? 1 : 0);
  return std::nullopt;
}

// Moves n shown rows, up when n is negative, and stops at the last one it can reach. Callers learn
// that there was nowhere to go by getting the same row back.
std::int64_t grid::stepRow(std::int64_t row, std::int64_t n) const {
  int step = n < 0 ? -1 : 1;
  for (std::int64_t i = 0; i < (n < 0 ? -n : n); ++i) {
    auto next = nextShownRow(*sheet, row, step);
    if (!next) break;
    row = *next;
  }
  return row;
}

// A hidden row is replaced by the nearest shown one above, or below if there is none above. If
// every row is hidden, the row comes back unchanged.
std::int64_t grid::visibleRow(std::int64_t row) const {
  if (!rowHidden(*sheet, row)) return row;
  std::int64_t up = stepRow(row, -1);
  if (up != row) return up;
  return stepRow(row, 1);
}

void grid::scrollTo(Addr cell) {
  clampView();
  auto [f, c] = frozen();
  if (cell.Row >= f) {
    if (cell.Row < top) {
      top = cell.Row;
    } else {
      std::int64_t r = cell.Row;
      int lines = span(r), room = scrollLines();
      // Walks up from the cell, gathering rows while they still fit, to find the smallest top that
      // shows the cell's row whole. With 19 one-line rows, row 100 gives top 82. A row taller than
      // the pane stops the walk at once and becomes top itself.
      while (r > top) {
        std::int64_t up = stepRow(r, -1);
        if (up == r || lines + span(up) > room) break;
        lines += span(up);
        r = up;
      }
      // The walk ends at top when the cell is already in view, so the view stays where it is.
      top = std::max(top, r);
    }
  }
  if (cell.Col >= c) {
    // Frozen columns need no scrolling. Otherwise left moves only as far as needed, one column at
    // a time until the cell's column fits whole.
    if (cell.Col < left) left = cell.Col;
    while (cell.Col >= left + visibleCols(left)) ++left;
  }
  clampView();
}

int grid::lineOf(std::int64_t row, int margin) const {
  int h = height;
  if (!source().Shaped()) return int(std::clamp<std::int64_t>(row + 4 - top, -margin, margin + h));
  std::int64_t r = top;
  int line = 4;
  if (row >= top) {
    while (r < row && line < margin + h) {
      auto next = nextShownRow(*sheet, r, 1);
      if (!next) break;
      line += span(r);
      r = *next;
    }
  } else {
    while (row < r && line > -margin) {
      auto up = nextShownRow(*sheet, r, -1);
      if (!up) break;
      r = *up;
      line -= span(r);
    }
  }
  return line;
}

// The reverse of lineOf, for lines outside the body too: smaller lines lead to rows above top, and
// the walk stops at the sheet's first or last shown row.
std::int64_t grid::rowAtLine(int y) const {
  if (!source().Shaped()) return std::max<std::int64_t>(0, y + top - 4);
  std::int64_t r = top;
  int line = 4;
  while (y >= line + span(r)) {
    auto next = nextShownRow(*sheet, r, 1);
    if (!next) break;
    line += span(r);
    r = *next;
  }
  while (line > y) {
    auto up = nextShownRow(*sheet, r, -1);
    if (!up) break;
    r = *up;
    line -= span(r);
  }
  return r;
}

std::pair<int, std::optional<int>> grid::cellPos(Addr cell) const { return {colStart(cell.Col), rowY(cell.Row)}; }

std::pair<std::int64_t, int> grid::dragCol(int x, std::int64_t anchorCol) const {
  auto [f, c] = frozen();
  int v = visibleCols(left);
  int e = colStart(left + v);
  bool scrolledRight = c < left;
  // Past the last whole column the aim stays on that column and asks to scroll right, even over a
  // cut column. At width 80 with seven columns of 10, this begins at x 76.
  if (x >= e) return {std::min(left + v - 1, lastCol), 1};
  auto at = colSpan(x);
  // While the view is scrolled, a frozen column is a target only if the drag began in the frozen
  // columns. A drag begun in the scrolled part scrolls back first, so it can reach the columns
  // hidden between the two panes.
  if (at && (at->first >= c || !scrolledRight || anchorCol < c)) return {at->first, 0};
  if (x >= hdrW() && !scrolledRight) return {left, 0};
  if (scrolledRight && anchorCol >= c) return {left, -1};
  return {c > 0 ? 0 : left, scrolledRight ? -1 : 0};
}

grid::dragAim grid::dragTarget(int x, int y, Addr anchor) const {
  auto [f, c] = frozen();
  std::vector<band> bs = bands();
  // Compared with a shown row, so that hidden rows at the start of the sheet don't count as
  // scrolled away: with rows 0 to 2 hidden and nothing frozen, top 3 is the start.
  bool scrolledDown = top > visibleRow(f);
  std::int64_t row = top;
  int dy = 0;
  std::optional<std::int64_t> at = rowAt(y);
  std::int64_t lastBandRow = top, firstBandRow = top;
  int after = 4;
  bool haveFirst = false;
  for (const band& b : bs) {
    if (b.row == -1) continue;
    if (!haveFirst) {
      firstBandRow = b.row;
      haveFirst = true;
    }
    lastBandRow = b.row;
  }
  // The first line after the last band, which lies above the end of the body when the sheet runs
  // out of rows.
  if (!bs.empty()) after = bs.back().y + (bs.back().rule ? 1 : 0) + bs.back().shown;
  // The same rule as for columns in dragCol: frozen rows are aimed at only when nothing is
  // scrolled away or the drag began among them.
  if (at && (*at >= f || !scrolledDown || anchor.Row < f)) {
    row = *at;
  } else if (y >= after) {
    row = lastBandRow;
    dy = 1;
  } else if (scrolledDown) {
    dy = -1;
    row = anchor.Row < f ? firstBandRow : top;
  } else {
    row = y < 4 ? firstBandRow : top;
  }
  auto [col, dx] = dragCol(x, anchor.Col);
  return {{std::clamp<std::int64_t>(col, 0, lastCol), std::clamp<std::int64_t>(row, 0, lastRow)}, dx, dy};
}

// ---- Selection ----

std::pair<Addr, Addr> grid::corners() const {
  if (!selecting) return {cur, cur};
  std::int64_t r0 = std::min(cur.Row, ext.Row), r1 = std::max(cur.Row, ext.Row);
  std::int64_t c0 = std::min(cur.Col, ext.Col), c1 = std::max(cur.Col, ext.Col);
  // Whole columns or rows replace just the direction they span. cur and ext keep real cells, so
  // resetting whole brings the plain rectangle back.
  switch (whole) {
    case WholeCols: return {{c0, 0}, {c1, lastRow}};
    case WholeRows: return {{0, r0}, {lastCol, r1}};
    case WholeSheet: return {{0, 0}, {lastCol, lastRow}};
    default: return {{c0, r0}, {c1, r1}};
  }
}

Rect grid::selection() const {
  auto [a, b] = corners();
  return grow(*sheet, Rect{a, b});
}

// A cursor resting on a merged area selects all of that area, which still counts as one cell and
// not as a range.
bool grid::hasRange() const {
  Rect r = selection();
  if (r.From == r.To) return false;
  auto m = mergeAt(*sheet, cur);
  return !(m && *m == r);
}

// Call it after cur is set: ext is copied from the cursor, and a stale one would be left at the
// old position.
void grid::clearSelection() {
  selecting = false;
  whole = WholeNone;
  ext = cur;
  restingEnd.reset();
}

Rect pointer::rect() const {
  if (!anchored) return {at, at};
  return {{std::min(at.Col, anchor.Col), std::min(at.Row, anchor.Row)},
          {std::max(at.Col, anchor.Col), std::max(at.Row, anchor.Row)}};
}

std::string pointer::text() const { return anchored ? rect().String() : at.String(); }

bool pointer::move(grid& g, std::string_view key) {
  // navigate would take these two as right and left, so they are turned away first.
  if (key == "tab" || key == "shift+tab") return false;
  if (auto e = extendKey(key)) {
    if (!anchored) {
      // The anchor is set before the move, so the range begins at the cell the pointer is leaving.
      anchor = at;
      anchored = true;
    }
    return g.navigate(*e, at);
  }
  if (!g.navigate(key, at)) return false;
  auto mg = mergeAt(*g.sheet, at);
  if (mg) at = mg->From;
  if (!held) anchored = false;
  return true;
}

std::optional<std::string> extendKey(std::string_view key) {
  if (key == "shift+tab") return std::nullopt;
  // The modifier is cut out wherever it stands in the name, and the rest must be a listed
  // movement, so "shift+x" gives none.
  std::size_t at = key.find("shift+");
  if (at == std::string_view::npos) return std::nullopt;
  std::string rest = std::string(key.substr(0, at)) + std::string(key.substr(at + 6));
  for (std::string_view k : {"up", "down", "left", "right", "home", "end", "pgup", "pgdown", "ctrl+up", "ctrl+down",
                             "ctrl+left", "ctrl+right", "ctrl+home", "ctrl+end", "alt+pgup", "alt+pgdown"})
    if (rest == k) return rest;
  return std::nullopt;
}

bool grid::moveKey(std::string_view key) {
  if (auto ext_ = extendKey(key)) {
    // The first shifted key fixes the corner at the cursor. From then on only ext moves, and cur
    // stays the active cell.
    if (!selecting) {
      selecting = true;
      ext = cur;
    }
    whole = WholeNone;
    navigate(*ext_, ext);
    return true;
  }
  Addr p = cur;
  if (!navigate(key, p)) return false;
  // Records the cell landed on before the cursor is moved to the corner of a merged area, which
  // would lose it.
  entered = p;
  auto m = mergeAt(*sheet, p);
  cur = m ? m->From : p;
  clearSelection();
  return true;
}

// Page sizes are measured before anything moves. Only page keys and entering a frozen pane change
// the scroll position here; bringing the new position into view is scrollTo's part. An unknown key
// returns false.
bool grid::navigate(std::string_view k, Addr& p) {
  int s = scrollRows();
  int v = visibleCols(left);
  if (auto m = mergeAt(*sheet, p)) {
    Addr ref = (&p == &cur && m->Contains(entered)) ? entered : p;
    // Starts from the merged area's edge in the direction of travel, so that one step leaves it:
    // down from B2:C4 starts at row 4 and lands on row 5.
    if (k == "up") p = {ref.Col, m->From.Row};
    else if (k == "down") p = {ref.Col, m->To.Row};
    else if (k == "left" || k == "shift+tab") p = {m->From.Col, ref.Row};
    else if (k == "right" || k == "tab") p = {m->To.Col, ref.Row};
  }
  Addr n = p;
  if (k == "up") n.Row = stepRow(p.Row, -1);
  else if (k == "down") n.Row = stepRow(p.Row, 1);
  else if (k == "left" || k == "shift+tab") n.Col = p.Col - 1;
  else if (k == "right" || k == "tab") n.Col = p.Col + 1;
  else if (k == "home") n.Col = 0;
  else if (k == "end" || k == "ctrl+right") n = edge(*sheet, p, 1, 0);
  else if (k == "ctrl+left") n = edge(*sheet, p, -1, 0);
  else if (k == "ctrl+up") n = edge(*sheet, p, 0, -1);
  else if (k == "ctrl+down") n = edge(*sheet, p, 0, 1);
  else if (k == "pgup" || k == "pgdown") {
    int dir = k == "pgup" ? -1 : 1;
    n.Row = stepRow(p.Row, dir * s);
    // View and position move by the same number of rows, so the cursor keeps its place on the
    // screen where the sheet's edges allow it.
    top = stepRow(top, dir * s);
  } else if (k == "alt+pgup" || k == "alt+pgdown") {
    int dir = k == "alt+pgup" ? -1 : 1;
    n.Col = p.Col + dir * v;
    left += dir * v;
  } else if (k == "ctrl+home") n = {0, 0};
  else if (k == "ctrl+end") {
    auto used = usedRange(*sheet);
    n = used ? used->To : Addr{0, 0};
  } else {
    return false;
  }
  // The column may be past either edge after a step or a page, so both indexes are clamped before
  // the row is looked up as hidden or not.
  n.Col = std::clamp<std::int64_t>(n.Col, 0, lastCol);
  n.Row = std::clamp<std::int64_t>(n.Row, 0, lastRow);
  n.Row = visibleRow(n.Row);
  auto [f, c] = frozen();
  // Entering the frozen rows or columns scrolls the other pane back to its start; clampView then
  // raises the 0 to the first scrolled index.
  if (n.Row < f) top = 0;
  if (n.Col < c) left = 0;
  clampView();
  p = n;
  return true;
}

void grid::selectAll() {
  auto used = usedRange(*sheet);
  // The first call selects the used range, and a second one, finding it already selected, goes on
  // to the whole sheet. An empty sheet has no used range and goes there directly.
  if (used && !(whole == WholeNone && selection() == *used)) {
    cur = used->From;
    ext = used->To;
    selecting = used->From != used->To;
    whole = WholeNone;
    return;
  }
  // The cursor goes to the first scrolled cell on screen, so selecting the whole sheet doesn't
  // make the view jump.
  cur = {left, top};
  ext = cur;
  selecting = true;
  whole = WholeSheet;
}

void grid::selectColumns() {
  // An existing selection keeps its corners, so B2:D4 becomes B:D.
  if (!selecting) ext = cur;
  selecting = true;
  whole = WholeCols;
}

void grid::selectRows() {
  if (!selecting) ext = cur;
  selecting = true;
  whole = WholeRows;
}

void grid::selectRect(Addr a, Addr b) {
  restingEnd.reset();
  Rect r = formula::NewRect(a, b);
  // Tested first, since a rectangle over the whole sheet would also pass as whole columns.
  if (r.AllRows() && r.AllCols()) {
    selecting = true;
    whole = WholeSheet;
    ext = cur;
    return;
  }
  if (r.AllRows()) {
    // The cursor keeps its row: C:D selected from row 7 puts it on C7, and the view doesn't jump
    // to the top.
    cur = {r.From.Col, cur.Row};
    ext = {r.To.Col, cur.Row};
    selecting = true;
    whole = WholeCols;
    return;
  }
  if (r.AllCols()) {
    cur = {cur.Col, r.From.Row};
    ext = {cur.Col, r.To.Row};
    selecting = true;
    whole = WholeRows;
    return;
  }
  // Uses a and b as given, not the ordered r, so the cursor stands on a even when a is the lower
  // right corner.
  cur = a;
  ext = b;
  whole = WholeNone;
  selecting = a != b;
}

}  // namespace qel::ui
