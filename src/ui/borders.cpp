// Cell borders drawn with box-drawing characters that take no extra columns: a horizontal border is a rule line of
// its own above the row, with a joint at every column's left edge; a vertical border is drawn over the first
// character of the cell whose left edge it is. Also where a tall row's or a merged area's text stands, and the
// in-cell editor's piece of a merged area.
//
// A frame repeats the same few pieces (a joint glyph, a run of one weight in one style) many times, so paint
// (paint.cpp) renders each distinct piece once per frame.

#include <algorithm>

#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/linecache.h"
#include "ui/widgets/draw/draw.h"
#include "ui/model.h"

namespace qel::ui {
namespace {

constexpr std::int64_t lastRow = formula::MaxRows - 1;
constexpr std::int64_t lastCol = formula::MaxCols - 1;
// An area whose last row lies at least this far below its first is not walked row by row in
// mergeLine, which keeps its cost flat.
constexpr std::int64_t hugeMerge = 10000;

using sheet::Line;

std::string blanks(int n) { return std::string(std::size_t(std::max(n, 0)), ' '); }

const std::string& thickRun() {
  static const std::string g = theme::Junction(Line::None, Line::None, Line::Thick, Line::Thick);
  return g;
}

// The merged area of the row's list holding the column that starts above the row.
const Rect* mergeFromAbove(const Model::lineCtx& ctx, std::int64_t col) {
  for (const Rect& m : ctx.merges)
    if (m.From.Row < ctx.row && m.From.Col <= col && col <= m.To.Col) return &m;
  return nullptr;
}

}  // namespace

Model::lineCtx Model::lineContext(std::int64_t row, int line, int lines) const {
  lineCtx c;
  c.row = row;
  c.line = line;
  c.lines = lines;
  // While a frame is drawn, the active cell and highlight are worked out once and reused; outside
  // a frame each call works them out again, so a moved cursor is seen.
  if (!framing || !roles) {
    roles = std::pair{active(), highlight()};
  }
  c.active = roles->first;
  if (roles->second) {
    c.hl = *roles->second;
    c.hasHl = true;
  }
  c.shaped = source().Shaped();
  if (c.shaped && sheet->hasMerges()) c.merges = sheet->MergesIn({0, row}, {lastCol, row});
  return c;
}

void Model::appendBand(std::vector<std::string>& lines, const band& b) {
  if (b.row == -1) {
    lines.push_back(dividerRow());
    return;
  }
  if (b.row > lastRow) return;
  // A taller row may be cut to b.shown lines, yet b.lines still goes to the drawing, so the text
  // keeps its place in the full height.
  int shown = b.lines == 1 ? 1 : b.shown;
  if (!drawn || !drawn->on()) {
    if (b.rule) lines.push_back(ruleLine(b.row));
    for (int i = 0; i < shown; ++i) lines.push_back(rowLine(b.row, i, b.lines));
    return;
  }
  // The kept line when it is drawn from the same, else the line drawn now (and kept).
  auto put = [&](const drawnLines::lineID& id, auto draw) {
    if (const std::string* kept = drawn->find(id)) {
      lines.push_back(*kept);
      return;
    }
    lines.push_back(draw());
    drawn->keep(id, lines.back());
  };
  // Every line of a row shares the row's merged areas, active cell and highlight.
  lineCtx ctx = lineContext(b.row, 0, b.lines);
  if (b.rule) {
    std::int64_t above = stepRow(b.row, -1);
    // The line number -1 sets a rule apart from the row's text lines. The row above belongs to its
    // identity because the joints take their upper arms from there.
    put(drawn->id(ctx, -1, 1, above == b.row ? -1 : above), [&] { return ruleLine(b.row); });
  }
  for (int i = 0; i < shown; ++i) put(drawn->id(ctx, i, b.lines, -1), [&] { return rowLine(b.row, i, b.lines); });
}

// Tells whether this line of a tall row holds the cell's text. An even height puts Middle on the
// upper centre line: of 4 lines, (4 - 1) / 2 = 1.
bool Model::valueLine(const lineCtx& ctx, Addr cell) const {
  if (ctx.lines <= 1) return true;
  switch (source().Effective(cell).VAlign) {
    case sheet::VAlign::Top: return ctx.line == 0;
    case sheet::VAlign::Middle: return ctx.line == (ctx.lines - 1) / 2;
    default: return ctx.line == ctx.lines - 1;
  }
}

// Remembers mergeLine's answer by the area's corners. A stored answer is returned unchecked, so
// mergeLines must be emptied when row heights, hidden rows or alignment change.
std::pair<std::int64_t, int> Model::mergeText(Rect area) const {
  auto key = std::pair{area.From, area.To};
  if (auto it = mergeLines.find(key); it != mergeLines.end()) return it->second;
  auto at = mergeLine(area);
  mergeLines.emplace(key, at);
  return at;
}

// Finds the row and line where a merged area shows its text. An alignment that is none of Top,
// Middle and Bottom counts as middle here, but as bottom in valueLine.
std::pair<std::int64_t, int> Model::mergeLine(Rect area) const {
  sheet::VAlign va = source().Effective(area.From).VAlign;
  if (area.To.Row - area.From.Row >= hugeMerge) {
    std::int64_t mid = (area.From.Row + area.To.Row) / 2;
    int m = std::max(0, shape(mid).Lines - 1);
    int line = va == sheet::VAlign::Top ? 0 : va == sheet::VAlign::Bottom ? m : m / 2;
    return {mid, line};
  }
  // Positions, in order: a row's rule line once some text line came before it, then each of its text lines.
  struct textLine {
    std::int64_t row;
    int line;
    int pos;
  };
  std::vector<textLine> texts;
  int pos = 0;
  for (std::int64_t r = area.From.Row; r <= area.To.Row; ++r) {
    if (rowHidden(*sheet, r)) continue;
    rowtext::Shape s = shape(r);
    if (s.Rule && !texts.empty()) ++pos;
    for (int i = 0; i < s.Lines; ++i) texts.push_back({r, i, pos++});
  }
  if (texts.empty()) return {area.From.Row, 0};
  int p = pos;
  // Two one-line rows with a rule between them take positions 0, 1 and 2. The middle, 2 / 2 = 1,
  // is the rule itself, so the loop below settles on the text line at 0.
  int want = va == sheet::VAlign::Top ? 0 : va == sheet::VAlign::Bottom ? std::max(0, p - 1) : std::max(0, p - 1) / 2;
  const textLine* best = &texts.front();
  for (const textLine& t : texts)
    if (t.pos <= want) best = &t;
  return {best->row, best->line};
}

// Lays the row out as if nothing were merged, then overwrites the columns that areas cover. Once
// an area is met, the result points into mergedSpans, which a later call may refill.
std::span<const rowtext::Span> Model::layoutLine(const lineCtx& ctx, std::int64_t first, int count, std::int64_t lo,
                                                 std::int64_t hi) {
  sheetSource src = source();
  std::span<const rowtext::Span> spans =
      rowScratch.LayoutLine(src, ctx.row, first, count, lo, hi, {ctx.line, ctx.lines});
  if (ctx.merges.empty()) return spans;
  std::int64_t last = first + count - 1;
  bool typing = (mode_ == ModeEnter || mode_ == ModeEdit) && entrySheet(entry, *this) == sheet;
  bool touched = false;
  for (const Rect& m : ctx.merges) {
    if (m.To.Col < first || m.From.Col > last) continue;
    if (!touched) {
      mergedSpans.assign(spans.begin(), spans.end());
      touched = true;
    }
    // Just one line of the area shows its text, and none does while its first cell is being typed
    // in, as entryPiece draws the entry there.
    bool show = mergeText(m) == std::pair{ctx.row, ctx.line} && !(typing && m.From == cur);
    std::int64_t a = std::max(first, m.From.Col), b = std::min(last, m.To.Col);
    std::vector<rowtext::Span> laid = rowtext::Merged(src, m.From, m.To, a, b, show);
    for (std::int64_t c = a; c <= b && std::size_t(c - a) < laid.size(); ++c)
      mergedSpans[std::size_t(c - first)] = std::move(laid[std::size_t(c - a)]);
  }
  if (!touched) return spans;
  return mergedSpans;
}

std::optional<std::string> Model::entryPiece(const lineCtx& ctx, Addr cell) const {
  if (mode_ != ModeEnter && mode_ != ModeEdit) return std::nullopt;
  if (entrySheet(entry, *this) != sheet) return std::nullopt;
  // With merges on the row the search goes on even off the cursor's row, since a tall area may
  // show its text below its first row.
  if (ctx.row != cur.Row && ctx.merges.empty()) return std::nullopt;
  for (const Rect& m : ctx.merges) {
    if (!m.Contains(cell) || m.From != cur) continue;
    auto at = mergeText(m);
    if (at != std::pair{ctx.row, ctx.line}) return std::nullopt;
    // Widths 6 and 8 make an editor 14 columns wide; the second cell drops the first 6 and keeps
    // the next 8. The loop runs to the end because total needs the whole area.
    int total = 0, offset = 0;
    for (std::int64_t c = m.From.Col; c <= m.To.Col; ++c) {
      if (c == cell.Col) offset = total;
      total += colWidth(c);
    }
    std::string whole = inCellText(total);
    return tui::Cut(tui::CutLeft(whole, offset), colWidth(cell.Col));
  }
  if (cell == cur && valueLine(ctx, cell)) return inCellText(colWidth(cell.Col));
  return std::nullopt;
}

// ---- Edges ----

sheet::Stroke Model::vEdge(Addr a) const { return vEdgeIn(a, nullptr); }

// The merged area holding the cell: from the row's list when the caller has it (every area crossing the row),
// else from the sheet.
static std::optional<Rect> holding(const sheet::Sheet& s, Addr a, const std::vector<Rect>* rowMerges) {
  if (!rowMerges) return mergeAt(s, a);
  for (const Rect& m : *rowMerges)
    if (m.Contains(a)) return m;
  return std::nullopt;
}

// Gives the border above a cell. Below its first row a merged area has none, so a stroke stored
// inside it does not show.
sheet::Stroke Model::hEdgeIn(Addr a, const std::vector<Rect>* rowMerges) const {
  if (a.Row < 0 || a.Col < 0) return {};
  if (auto m = holding(*sheet, a, rowMerges); m && a.Row > m->From.Row) return {};
  return sheet->StrokeAbove(a);
}

sheet::Stroke Model::vEdgeIn(Addr a, const std::vector<Rect>* rowMerges) const {
  if (a.Row < 0 || a.Col < 0) return {};
  // Edges are kept by address alone, absent ones included, so a list passed in must agree with
  // what the sheet itself would answer.
  if (framing)
    if (auto it = leftEdges.find(a); it != leftEdges.end()) return it->second;
  sheet::Stroke s;
  if (auto m = holding(*sheet, a, rowMerges); !m || a.Col == m->From.Col) s = sheet->StrokeLeft(a);
  if (framing) leftEdges.emplace(a, s);
  return s;
}

std::string Model::leftEdge(Addr cell, std::string text) { return leftEdgeIn(cell, std::move(text), nullptr); }

std::string Model::leftEdgeIn(Addr cell, std::string text, const std::vector<Rect>* rowMerges) {
  sheet::Stroke s = vEdgeIn(cell, rowMerges);
  if (s.Line == Line::None) return text;
  const std::string& glyph =
      paint(paints, borderStyle(th, s.Color), theme::Junction(s.Line, s.Line, Line::None, Line::None));
  // The width must not change: "  12  " gives up a blank and becomes "│ 12  ", while "abcdef"
  // loses its first column and becomes "│bcdef".
  if (!text.empty() && text[0] == ' ') return glyph + text.substr(1);
  return glyph + tui::Cut(tui::CutLeft(text, 1), colWidth(cell.Col) - 1);
}

// ---- Rule lines ----

std::string Model::ruleLine(std::int64_t row) {
  std::int64_t above = stepRow(row, -1);
  if (above == row) above = -1;
  lineCtx ctx = lineContext(row, 0, 1);
  std::string out = paint(paints, th.RowHeader, blanks(hdrW()));
  auto [f, c] = frozen();
  if (c > 0) {
    ruleCols(out, ctx, above, 0, int(c));
    out += paint(paints, th.FrozenLine, "│");
  }
  ruleCols(out, ctx, above, left, visibleCols(left));
  return out;
}

// Works out the crossing at the column's left edge from the four strokes that meet there. The left
// arm is handed in, being the right arm of the joint one column before.
Model::joint Model::ruleJointAt(const lineCtx& ctx, std::int64_t above, std::int64_t col,
                                sheet::Stroke fromLeft) const {
  joint j;
  if (col > lastCol) return j;
  j.up = above < 0 ? sheet::Stroke{} : vEdge({col, above});
  j.down = vEdgeIn({col, ctx.row}, &ctx.merges);
  j.left = fromLeft;
  j.right = hEdgeIn({col, ctx.row}, &ctx.merges);
  j.glyph = theme::Junction(j.up.Line, j.down.Line, j.left.Line, j.right.Line);
  const sheet::Stroke* all[] = {&j.up, &j.down, &j.left, &j.right};
  bool dbl = false, thick = false;
  for (const sheet::Stroke* s : all) {
    dbl |= s->Line == Line::Double;
    thick |= s->Line == Line::Thick;
  }
  // No box-drawing character joins double and thick strokes, so the glyph cannot show both. The
  // flags tell ruleRun on which side a double run needs a thick piece beside the joint.
  bool clash = dbl && thick;
  if (clash) {
    j.leftDouble = j.left.Line == Line::Double;
    j.rightDouble = j.right.Line == Line::Double;
  }
  // In a clash Double drops to rank 1, so the thick stroke gives the joint its colour. Equal ranks
  // keep the earlier of up, down, left and right.
  auto rank = [&](Line l) { return clash && l == Line::Double ? 1 : int(l); };
  const sheet::Stroke* best = all[0];
  for (const sheet::Stroke* s : all)
    if (rank(s->Line) > rank(best->Line)) best = s;
  j.colour = best->Color;
  // Right of its first column, an area from above blanks the crossing. At its first column the
  // joint stays, because the area's left border passes there.
  for (const Rect& m : ctx.merges)
    if (m.From.Row < ctx.row && m.From.Col < col && m.Contains({col, ctx.row})) {
      j.glyph = " ";
      j.inMerge = true;
      break;
    }
  return j;
}

void Model::ruleCols(std::string& out, const lineCtx& ctx, std::int64_t above, std::int64_t first, int count) {
  // The first joint gets no left arm, so a rule that follows the frozen divider starts with ├
  // rather than ┼.
  joint j = ruleJointAt(ctx, above, first, {});
  for (std::int64_t i = first; i < first + count && i <= lastCol; ++i) {
    int w = colWidth(i);
    joint next = ruleJointAt(ctx, above, i + 1, j.right);
    const tui::Style* st = &borderStyle(th, j.right.Color);
    bool lit = false;
    auto inRows = [&](std::int64_t r) { return r >= ctx.hl.From.Row && r <= ctx.hl.To.Row; };
    // The rows on both sides must be highlighted, so a rule along the selection's top or bottom
    // edge keeps its own style.
    if (ctx.hasHl && above >= 0 && i >= ctx.hl.From.Col && i <= ctx.hl.To.Col && inRows(above) && inRows(ctx.row)) {
      st = &th.Selection;
      lit = true;
    }
    if (const Rect* m = mergeFromAbove(ctx, i); m && m->From == ctx.active) {
      st = &th.Pointer;
      lit = true;
    }
    Line right = j.right.Line;
    // A blank joint and its run are painted as one piece, so a lit style covers the joint's column
    // too.
    if (j.glyph == " ") {
      if (!lit && right == Line::None) out += blanks(w);
      else out += paintRun(paints, *st, right, w - 1, true);
    } else {
      out += paint(paints, borderStyle(th, j.colour), j.glyph);
      ruleRun(out, *st, lit, right, w - 1, j, next);
    }
    j = std::move(next);
  }
}

// Fills the n columns between two joints, with a thick piece beside each one that clashes. With n
// = 5 and a clash at the left only, one thick and four double columns come out.
void Model::ruleRun(std::string& out, const tui::Style& st, bool lit, Line h, int n, const joint& j,
                    const joint& next) {
  if (n <= 0) return;
  // When a single column lies between two clashing joints, the left one takes it.
  bool reserve = next.leftDouble && !(n == 1 && j.rightDouble);
  if (j.rightDouble) {
    out += paint(paints, lit ? st : borderStyle(th, j.colour), thickRun());
    --n;
  }
  int mid = n - (reserve ? 1 : 0);
  if (mid > 0) out += paintRun(paints, st, h, mid, false);
  if (reserve && n > 0) out += paint(paints, lit ? st : borderStyle(th, next.colour), thickRun());
}

}  // namespace qel::ui
