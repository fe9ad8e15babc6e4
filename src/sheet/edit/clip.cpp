// Copy, paste, fill down and right, and fill with one entry.

#include "sheet/edit/clip.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/numtext.h"
#include "formula/shape.h"
#include "sheet/edit/clip_internal.h"
#include "sheet/entry.h"
#include "sheet/formulaops.h"
#include "sheet/store/limits.h"
#include "sheet/wblocale.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::sheet {

namespace {

// Shared by layout, for a target that leaves the grid, and Paste, for an array formula whose range
// would.
constexpr const char* NoFit = "The paste doesn't fit: it would go past the edge of the sheet";

// Whole columns end at the last row holding a stored cell inside them, whole rows at the last such column; the
// start line when nothing is stored.
Rect trimLines(const Sheet& s, Rect r) {
  if (!r.AllRows() && !r.AllCols()) return r;
  // One search over the untrimmed rectangle serves both axes. Only To is ever moved, so the
  // trimmed rectangle keeps the From corner that clip offsets count from.
  std::optional<Rect> b = s.cells().bounds(r.From, r.To);
  Rect out = r;
  if (r.AllRows()) out.To.Row = b ? b->To.Row : r.From.Row;
  if (r.AllCols()) out.To.Col = b ? b->To.Col : r.From.Col;
  return out;
}

// The remainder in 0..m-1 even for a negative a, where % alone keeps the sign: floorMod(-1, 3) is
// (-1 + 3) % 3 = 2. m must be positive.
std::int64_t floorMod(std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; }

}  // namespace

// --- Values as typed input -------------------------------------------------------------------------------------

std::string plainNumber(double x) {
  // Only a result with an exponent needs work. Its digits are kept and the decimal point is moved,
  // so no precision is lost on the way.
  std::string s = numtext::Shortest(x);
  std::size_t e = s.find_first_of("eE");
  if (e == std::string::npos) return s;
  bool negative = s[0] == '-';
  std::string mant = s.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  std::string_view sign = negative ? "-" : "";
  std::int64_t exp = numtext::ParseInt(s.substr(e + 1)).value_or(0);
  std::size_t dot = mant.find('.');
  // The point's place is counted in digits from the left; without a dot it stands after the last
  // one. "1.5e-7" has its point at 1, the dot is dropped to leave "15", and the exponent moves the
  // point to -6.
  std::int64_t point = dot == std::string::npos ? std::int64_t(mant.size()) : std::int64_t(dot);
  if (dot != std::string::npos) mant.erase(dot, 1);
  point += exp;  // digits before the decimal point
  std::string out(sign);
  // Three cases by where the point falls. At -6 with "15", six zeros go in front: 0.00000015.
  // "1e21" has its point at 22 with one digit, so 21 zeros follow it. "1.2345e2" has it at 3
  // inside "12345": 123.45.
  if (point <= 0) {
    out.append("0.");
    out.append(std::size_t(-point), '0');
    out.append(mant);
  } else if (point >= std::int64_t(mant.size())) {
    out.append(mant);
    out.append(std::size_t(point - std::int64_t(mant.size())), '0');
  } else {
    out.append(mant, 0, std::size_t(point));
    out.push_back('.');
    out.append(mant, std::size_t(point), std::string::npos);
  }
  return out;
}

std::string valueInput(const value::Value& v) {
  switch (v.Kind) {
    case value::KindNumber:
      return plainNumber(v.Num);
    case value::KindText: {
      const std::string& t = v.Str;
      // An apostrophe in front keeps text as text when it is typed again. Text that itself starts
      // with one needs a second, or its own would be taken as the mark.
      bool quote = (!t.empty() && t[0] == '\'') || value::ParseValue(t).has_value() || IsFormulaEntry(t);
      // Only TRUE and FALSE can match, so other lengths skip the copy. Letters are raised as
      // ASCII, so "True" is quoted too.
      if (!quote && (t.size() == 4 || t.size() == 5)) {
        std::string up = t;
        for (char& ch : up) ch = char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
        quote = up == "TRUE" || up == "FALSE";
      }
      return quote ? "'" + t : t;
    }
    default:
      return v.String();
  }
}

Cell plain(const Cell& c) {
  // Only spilled and derived cells are converted; any other cell keeps its input, formulas
  // included.
  if (!c.spilled && !c.derived) return c;
  Cell out;
  // The value is read back as if typed, so the copy stands on its own without the formula that
  // produced it. When the reading fails or yields no cell, out stays a blank cell. The fields
  // below are set after this line because the assignment replaces the whole cell, and the source's
  // look, note and value must win over what the reading gave.
  if (auto typed = readEntry(valueInput(c.Value), c.Format, false, false, c.Style); typed && *typed) out = **typed;
  out.Format = c.Format;
  out.Style = c.Style;
  out.Note = c.Note;
  out.Value = c.Value;
  return out;
}

// --- The clip --------------------------------------------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> Clip::Size() const {
  // Columns first, then rows, both ends included. It measures Src, so whole columns count only
  // down to their last stored row; layout puts the full length back where it applies.
  return {Src.To.Col - Src.From.Col + 1, Src.To.Row - Src.From.Row + 1};
}

std::vector<std::vector<std::string>> Clip::TextIn(const locale::Locale& loc) const {
  std::int64_t width = 0, height = 0;
  for (const auto& [off, c] : cells) {
    // Cells that carry only a look or a note don't widen the grid. Offsets start at 0, hence the +
    // 1 for a size.
    if (c.Input.empty()) continue;
    width = std::max(width, off.Col + 1);
    height = std::max(height, off.Row + 1);
  }
  // Dividing instead of multiplying keeps the test from overflowing. A few cells lying far apart
  // could ask for a huge grid, and then no text is given at all.
  if (width == 0 || MaxCells() / width < height) return {};
  const std::vector<std::string> empty(static_cast<std::size_t>(width));
  std::vector<std::vector<std::string>> grid(static_cast<std::size_t>(height), empty);
  for (const auto& [off, c] : cells)
    if (!c.Input.empty()) grid[std::size_t(off.Row)][std::size_t(off.Col)] = textIn(c.Value, loc);
  return grid;
}

Result<PasteLayout> Clip::layout(Addr from, Addr to) const {
  // The corners may come in any order; from here on t.From is the top left one.
  Rect t = formula::NewRect(from, to);
  auto [w, h] = Size();
  PasteLayout l;
  // The mode says which lines are pasted whole: 3 the full sheet, 1 columns, 2 rows, 0 a plain
  // block. Whole lines only fit when the target starts at the sheet's edge on that axis. Columns
  // pasted at row 5 drop to mode 0 and go in as the trimmed block that Size measured.
  l.mode = formats.cols && formats.rows ? 3 : formats.cols ? 1 : formats.rows ? 2 : 0;
  if (l.mode == 3 && !(t.From.Col == 0 && t.From.Row == 0)) l.mode = 0;
  if (l.mode == 1 && t.From.Row != 0) l.mode = 0;
  if (l.mode == 2 && t.From.Col != 0) l.mode = 0;
  // In whole-line modes a tile spans the full axis, so the trimmed size is overridden.
  if (l.mode == 3) w = formula::MaxCols, h = formula::MaxRows;
  if (l.mode == 1) h = formula::MaxRows;
  if (l.mode == 2) w = formula::MaxCols;
  l.width = w;
  l.height = h;
  // The clip repeats only when the target is an exact multiple of it. A clip 2 wide and 1 high
  // over a target of 4 by 3 gives across 2 and down 3; over 5 by 3 neither count is set here,
  // since 5 % 2 is 1. For whole columns only the width is tested, for whole rows only the height.
  std::int64_t tw = t.To.Col - t.From.Col + 1, th = t.To.Row - t.From.Row + 1;
  switch (l.mode) {
    case 0:
      if (tw % w == 0 && th % h == 0) l.across = tw / w, l.down = th / h;
      break;
    case 1:
      if (tw % w == 0) l.across = tw / w;
      break;
    case 2:
      if (th % h == 0) l.down = th / h;
      break;
    default:
      break;
  }
  l.from = t.From;
  // The far corner follows from the tiles, not from the selection, so the area written can be
  // larger or smaller than the one asked for. It is the last cell written, so the edge test uses
  // >=.
  l.to = Addr{t.From.Col + l.across * w - 1, t.From.Row + l.down * h - 1};
  if (l.to.Col >= formula::MaxCols || l.to.Row >= formula::MaxRows) return Fail("{}", NoFit);
  return l;
}

Rect Clip::MoveRange(Addr at) const {
  // Whole lines move whole only if they would also be pasted whole at this cell. A failed layout
  // or a plain block falls back to the trimmed source.
  auto l = layout(at, at);
  return !l || l->mode == 0 ? Src : Range;
}

// --- Writing cells ---------------------------------------------------------------------------------------------

void pasteCell(Sheet& s, Addr a, const Cell* c, std::int64_t dc, std::int64_t dr, bool valuesOnly) {
  if (!c) {
    // A cell that isn't stored is skipped, as there is nothing to clear.
    if (s.cells().has(a)) s.place(a, std::nullopt);
    return;
  }
  if (valuesOnly) {
    // valueInput never makes a formula, so the entry cannot be refused.
    (void)s.put(a, valueInput(c->Value));
    return;
  }
  // An empty result means the shift changed nothing, and the cell is placed as it was. From K2 to
  // L1 dc is 1 and dr is -1, so =A2:A4*2 becomes =B1:B3*2.
  std::optional<Cell> moved = (dc || dr) ? rewritten(*c, formula::Shift(dc, dr)) : std::nullopt;
  s.place(a, moved ? std::move(*moved) : *c);
}

void fillCell(Sheet& s, Addr a, const Cell* c, std::int64_t dc, std::int64_t dr) {
  if (!c) {
    if (s.cells().has(a)) s.place(a, std::nullopt);
    return;
  }
  // Unlike a paste, a fill keeps the target's own note and leaves the source's behind. It has to
  // be read before place replaces the cell.
  std::string note = s.Note(a);
  std::optional<Cell> moved = (dc || dr) ? rewritten(*c, formula::Shift(dc, dr)) : std::nullopt;
  Cell out = moved ? std::move(*moved) : *c;
  out.Note = std::move(note);
  // With no input, note, format or style there is nothing left to store, so the cell is removed
  // rather than kept as a blank record.
  if (out.Input.empty() && out.Note.empty() && out.Format.IsZero() && out.Style.IsZero()) {
    s.place(a, std::nullopt);
    return;
  }
  s.place(a, std::move(out));
}

// --- Copy and paste --------------------------------------------------------------------------------------------

Clip Sheet::Copy(Addr from, Addr to) const {
  Clip c;
  c.Range = formula::NewRect(from, to);
  // Formats and merges are taken from the full range, the trimmed one only gives the size: a whole
  // column's format reaches below its last stored cell.
  c.Src = trimLines(*this, c.Range);
  c.formats = copyFormats(*this, c.Range.From, c.Range.To);
  c.merges = mergesWithin(c.Range.From, c.Range.To);
  sheet::Cell scratch;
  for (Addr a : cellsIn(c.Range)) {
    const sheet::Cell* cell = cellAt(a, scratch);
    if (!cell) continue;
    // Offsets count from the range's top left corner, which makes the clip independent of where it
    // was copied. plain turns spilled cells into typed values, as their formula may lie outside
    // the clip.
    c.cells.emplace(Addr{a.Col - c.Range.From.Col, a.Row - c.Range.From.Row}, plain(*cell));
  }
  return c;
}

Result<Rect> Sheet::Paste(const Clip& clip, Addr from, Addr to, bool valuesOnly) {
  auto l = clip.layout(from, to);
  if (!l) return std::unexpected(std::move(l.error()));
  std::int64_t n = std::int64_t(clip.cells.size());
  // Tests cells × across × down against the limit by division, in an order where no product can
  // overflow: n * across is formed only after the first test has bounded it. An empty clip skips
  // it, which also avoids dividing by zero.
  if (n > 0 && (l->across > MaxCells() / n || n * l->across > MaxCells() / l->down)) return Fail("{}", TooManyCells);
  Rect target{l->from, l->to};
  // The last tile lies farthest out, so an array formula that fits there fits on every tile.
  Addr lastTile{target.From.Col + (l->across - 1) * l->width, target.From.Row + (l->down - 1) * l->height};
  // Values only write no formulas, so no array range can cross the edge. The checks up to the
  // change below come before the first write, so a refused paste leaves the sheet as it was.
  if (!valuesOnly)
    for (const auto& [off, cell] : clip.cells)
      if (arrayPastEdge(cell, Addr{lastTile.Col + off.Col, lastTile.Row + off.Row})) return Fail("{}", NoFit);
  QEL_TRY(guardPivot(target));
  QEL_TRY(guardSourceTab());
  std::string label = (valuesOnly ? "paste values into " : "paste into ") + target.String();
  wb_->change(this, label, target, [&] {
    // First pass: target cells that the clip has nothing for. The offset inside the tile comes
    // from the remainder, so with a width of 2 and a target from column 4, column 7 looks up
    // offset 1. Cells that the clip does hold are left to the second pass, which overwrites them.
    for (Addr a : cellsIn(target)) {
      Addr off{floorMod(a.Col - target.From.Col, l->width), floorMod(a.Row - target.From.Row, l->height)};
      if (clip.cells.contains(off)) continue;
      if (!valuesOnly) {
        place(a, std::nullopt);
      } else if (cells_.filledAt(a)) {
        // Values only leave the target's look and note in place.
        const sheet::Cell* rich = cells_.recordAt(a);
        // The look and the note are fetched before place, which replaces the record they are read
        // from.
        CellStore::LookAt look = cells_.look(a);
        place(a, withNote(formattingOnly(look.f, look.st), rich ? rich->Note : std::string()));
      }
    }
    for (std::int64_t i = 0; i < l->down; ++i) {
      for (std::int64_t j = 0; j < l->across; ++j) {
        Addr corner{target.From.Col + j * l->width, target.From.Row + i * l->height};
        // The shift is worked out per tile, so relative references in each repeat follow their own
        // corner. Src and Range share their From, so the shift matches the offsets.
        std::int64_t dc = corner.Col - clip.Src.From.Col, dr = corner.Row - clip.Src.From.Row;
        for (const auto& [off, cell] : clip.cells)
          pasteCell(*this, Addr{corner.Col + off.Col, corner.Row + off.Row}, &cell, dc, dr, valuesOnly);
      }
    }
    if (!valuesOnly) {
      pasteFormats(*this, clip.formats, *l);
      pasteMerges(*this, clip.merges, *l);
    }
  });
  return target;
}

// --- Fills -----------------------------------------------------------------------------------------------------

namespace {

// Fills of fewer rows take the paste: the shaped road pays for its checks once per column.
constexpr std::int64_t ShapedFillRows = 32;

}  // namespace

bool Sheet::fillShaped(Rect source, Rect target) {
  const std::int64_t r0 = target.From.Row, r1 = target.To.Row;
  // Returning false sends the caller to the ordinary paste, so every refusal must come before the
  // first cell is written. This road needs one source row directly above the target, the same
  // columns, and a history change already open.
  if (source.From.Row != source.To.Row || r0 != source.To.Row + 1 || r1 - r0 + 1 < ShapedFillRows ||
      source.From.Col != target.From.Col || source.To.Col != target.To.Col || !wb_->hist().open)
    return false;
  // Whatever a look, a line, a merge, a spill, a region or a pivot would add to the paste of each cell.
  if (!lines_.none() || hasMerges() || HasSpills() || pivot_.def || deferIndex_) return false;
  // A guard that refuses isn't reported here: the paste meets the same guard and returns its
  // error. The target must also hold no stored cell, because nothing below clears or merges with
  // old content.
  if (!guardPivot(target) || !guardSourceTab() || cells_.bounds(target.From, target.To)) return false;
  struct column {
    std::int64_t col;
    std::uint32_t shape;
  };
  std::vector<column> cols;
  for (Addr a : cellsIn(source)) {
    auto f = cells_.find(a);
    // A formula stored as a rich cell gets one chance to become a shaped one. The lookup is
    // repeated because reshape changes the slot.
    if (f && f->slot().kind == SlotRich && cells_.reshape(a)) f = cells_.find(a);
    if (!f || f->slot().kind != SlotShaped || f->slot().look != 0) return false;
    const StoreShape& sh = cells_.shape(f->slot().ref);
    // The paste writes each formula as its tree moved from the source and printed again: the shape must give
    // that very text at both ends of the column (the rows between differ only in their numbers).
    formula::Node atSource = formula::Rewrite(sh.tree, formula::Shift(a.Col - sh.at.Col, a.Row - sh.at.Row)).first;
    std::string sourceText;
    if (!formula::ShapeText(sh.key, a, sourceText)) return false;
    std::size_t refs = 0;
    for (const formula::Code::Step& st : sh.code->steps) refs += st.op == formula::Code::PushRef;
    for (std::int64_t row : {r0, r1}) {
      auto [moved, changed] = formula::Rewrite(atSource, formula::Shift(0, row - a.Row));
      std::string text;
      // When the shift changes nothing, a paste keeps the source text as it is, so the comparison
      // is with that text and not with a reprinted tree.
      if (!formula::ShapeText(sh.key, Addr{a.Col, row}, text) || text != (changed ? formula::Text(moved) : sourceText))
        return false;
      if (text.size() + 8 * refs >= CellStore::inputBuf) return false;
    }
    cols.push_back({a.Col, f->slot().ref});
  }
  // An empty source row goes to the paste. The cell limit is tested by division, against overflow.
  if (cols.empty() || std::int64_t(cols.size()) > MaxCells() / (r1 - r0 + 1)) return false;

  // From here on no step refuses: all columns have passed, so the fill can't stop halfway with
  // some of them written.
  ++version_;
  for (const column& c : cols) {
    // Each row is recorded before placeShapedRows writes over the column.
    for (std::int64_t r = r0; r <= r1; ++r) record(Addr{c.col, r});
    cells_.placeShapedRows(c.col, r0, r1, c.shape, 0);
    // The references that keep their distance become one interval each; a fixed row is read from every row.
    const formula::Code& code = *cells_.shape(c.shape).code;
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    std::vector<Addr> fixed;
    for (const formula::Code::Step& st : code.steps) {
      if (st.op != formula::Code::PushRef) continue;
      // Resolved for the first row only. A fixed row gives the same address in every row of the
      // column, so one list serves them all; a relative one is kept as its column and row
      // distance. With =A1*B$1 filled down from C1, A becomes one run at distance 0 and B1 goes to
      // fixed.
      Addr t = formula::Code::target(st, Addr{c.col, r0});
      if (st.abs & formula::AbsRow) {
        // A formula that names the same relative cell twice, as =A1+A1 does, adds its interval
        // once.
        fixed.push_back(t);
      } else if (std::find(runs.begin(), runs.end(), std::pair{t.Col, std::int64_t(st.row)}) == runs.end()) {
        runs.emplace_back(t.Col, st.row);
      }
    }
    for (const auto& [tc, dRow] : runs) dependents_.addRows(c.col, r0, r1, tc, dRow);
    if (!fixed.empty())
      for (std::int64_t r = r0; r <= r1; ++r) dependents_.add(Addr{c.col, r}, fixed);
    // Ranges and xrefs have no interval form here, so they are indexed row by row.
    if (const StoreShape& sh = cells_.shape(c.shape); !sh.ranges.empty() || !sh.xrefs.empty())
      for (std::int64_t r = r0; r <= r1; ++r) indexShaped(Addr{c.col, r}, sh);
  }
  return true;
}

namespace {

// Rows (down) or columns (right) as the fill direction sees them: along is the axis filled, across the other.
struct Axis {
  // Lets fillLine serve both directions: make(along, across) undoes along() and across(), so
  // make(3, 1) is row 3, column 1 downwards and column 3, row 1 to the right.
  bool down;
  std::int64_t along(Addr a) const { return down ? a.Row : a.Col; }
  Addr make(std::int64_t along, std::int64_t across) const {
    return down ? Addr{across, along} : Addr{along, across};
  }
  std::int64_t across(Addr a) const { return down ? a.Col : a.Row; }
};

Result<Rect> fillLine(Sheet& s, Addr from, Addr to, bool down) {
  Axis ax{down};
  Rect sel = formula::NewRect(from, to);
  std::int64_t first = ax.along(sel.From), last = ax.along(sel.To);
  std::int64_t lo = ax.across(sel.From), hi = ax.across(sel.To);

  // A selection that starts with two or more filled lines and holds nothing after them starts a series.
  std::unordered_set<std::int64_t> filled;
  // Lines are numbered from the selection's start, and one filled cell is enough to count its
  // line.
  for (Addr a : s.cellsIn(sel))
    if (s.Filled(a)) filled.insert(ax.along(a) - first);
  std::int64_t k = 0;
  while (filled.contains(k)) ++k;
  // k counts the filled lines at the start; an equal set size proves that nothing is filled later.
  // In A1:A5 with A1 and A2 filled, k is 2 and the series runs from those two. If A4 is filled as
  // well, the set holds 3, and the first line is copied down instead.
  if (k >= 2 && std::int64_t(filled.size()) == k && k < last - first + 1)
    return s.FillSeries(sel.From, ax.make(first + k - 1, hi), sel.From, sel.To);

  Rect source, target;
  // Several lines copy the first over the rest. A single line takes the one before it as its
  // source, and on the sheet's first line there is none, so nothing changes.
  if (last > first) {
    source = Rect{ax.make(first, lo), ax.make(first, hi)};
    target = Rect{ax.make(first + 1, lo), ax.make(last, hi)};
  } else {
    if (first == 0) return sel;
    source = Rect{ax.make(first - 1, lo), ax.make(first - 1, hi)};
    target = sel;
  }
  // Starts as the target because the shaped fill returns no range of its own; a paste replaces it
  // with its range or its error.
  Result<Rect> out = target;
  s.Book()->change(&s, (down ? "fill down " : "fill right ") + target.String(), target, [&] {
    // Has to run inside change, since fillShaped refuses without an open history change. Only
    // fills down can take it.
    if (down && s.fillShaped(source, target)) return;
    Clip clip = s.Copy(source.From, source.To);
    out = s.Paste(clip, target.From, target.To, false);
  });
  return out;
}

}  // namespace

Result<Rect> Sheet::FillDown(Addr from, Addr to) { return fillLine(*this, from, to, true); }

Result<Rect> Sheet::FillRight(Addr from, Addr to) { return fillLine(*this, from, to, false); }

Status Sheet::FillEntry(Addr from, Addr to, Addr anchor, std::string_view entry) {
  Rect r = formula::NewRect(from, to);
  std::int64_t w = r.To.Col - r.From.Col + 1, h = r.To.Row - r.From.Row + 1;
  if (w > MaxCells() / h) return Fail("{}", TooManyCells);
  QEL_TRY(guardPivot(r));
  QEL_TRY(guardSourceTab());
  // A bad entry is refused before the batch opens, so no change is begun for it.
  if (auto c = classify(entry); c.err) return std::unexpected(std::move(*c.err));
  return Batch(
      [&]() -> Status {
        // The entry is read once, at the anchor, and the other cells are filled from the cell it
        // made. That cell is copied out first, so writing the others can't disturb the source.
        if (auto st = put(anchor, entry); !st) return st;
        std::optional<sheet::Cell> copy = Cell(anchor);
        // An entry that leaves no cell at the anchor gives a null source, and fillCell then clears
        // the rest of the range.
        const sheet::Cell* src = copy ? &*copy : nullptr;
        for (std::int64_t row = r.From.Row; row <= r.To.Row; ++row)
          for (std::int64_t col = r.From.Col; col <= r.To.Col; ++col)
            if (Addr a{col, row}; a != anchor) fillCell(*this, a, src, col - anchor.Col, row - anchor.Row);
        return Ok();
      },
      Change{.Label = "fill " + r.String(), .Focus = r, .Sheet = this});
}

}  // namespace qel::sheet
