// Row, column and sheet line formats, and the look a cell shows through them.
//
// A cell stores only the part of its look that differs from its lines, so the cells of a formatted column
// mostly carry no look of their own. A cell that must show less than its lines give (a cleared format in a
// formatted column) is stored with `own` set and then ignores its lines altogether.

#include <algorithm>
#include <utility>

#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

using LineMap = std::unordered_map<std::int64_t, LineFmt>;

// Bounds the cells that formatLines gathers before it changes any line, stored cells and crossings
// counted together.
constexpr std::int64_t MaxTargets = 65536;

// Null both when no map exists and when the line has no entry. The pointer goes straight into the
// map, so it must not be held across a setLine that erases the line.
const LineFmt* find(const std::optional<LineMap>& m, std::int64_t n) {
  if (!m) return nullptr;
  auto it = m->find(n);
  return it == m->end() ? nullptr : &it->second;
}

// A snapshot in ascending order: the hash map's own order is unspecified, and setLine may erase an
// entry or drop the map while a caller is still walking the keys.
std::vector<std::int64_t> sortedKeys(const std::optional<LineMap>& m) {
  std::vector<std::int64_t> keys;
  if (!m) return keys;
  keys.reserve(m->size());
  for (const auto& e : *m) keys.push_back(e.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The rectangle a line covers: a row, a column, or with row false and n -1 the whole grid.
Rect lineRect(bool row, std::int64_t n) {
  // An Addr lists its column first, so {0, n} is column 0 of row n.
  if (row) return Rect{{0, n}, {formula::MaxCols - 1, n}};
  if (n < 0) return Rect{{0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}};
  return Rect{{n, 0}, {n, formula::MaxRows - 1}};
}

// Running from the first row to the last makes a range of whole columns, so the caller's allRows
// means column lines, and allCols means row lines.
bool spansRows(Addr from, Addr to) { return from.Row == 0 && to.Row == formula::MaxRows - 1; }
bool spansCols(Addr from, Addr to) { return from.Col == 0 && to.Col == formula::MaxCols - 1; }

// Picks one half of each line's look, the format or the style, and leaves out lines where that
// half is zero: a line that is only italic is missing from the formats.
template <typename T, typename Pick>
std::unordered_map<std::int64_t, T> listed(const std::optional<LineMap>& m, Pick pick) {
  std::unordered_map<std::int64_t, T> out;
  if (!m) return out;
  for (const auto& [n, l] : *m) {
    const T& v = pick(l);
    if (!v.IsZero()) out.emplace(n, v);
  }
  return out;
}

}  // namespace

// --- Reading ---------------------------------------------------------------------------------------------------

LineFmt Sheet::lineAt(bool row, std::int64_t n) const {
  // Column -1 stands for the sheet's own look. A line without an entry yields a zero look, not
  // what it would inherit from the sheet.
  if (lines_.none()) return {};
  if (!row && n == -1) return lines_.sheet;
  const LineFmt* l = find(row ? lines_.rows : lines_.cols, n);
  return l ? *l : LineFmt{};
}

// Starts with the row's look and lets the column, then the sheet, fill what is still zero. Format
// and style are filled separately: an italic row over a percent column gives italic and percent.
LineFmt Sheet::inherited(Addr a) const {
  if (lines_.none()) return {};
  LineFmt out;
  if (const LineFmt* r = find(lines_.rows, a.Row)) out = *r;
  if (const LineFmt* c = find(lines_.cols, a.Col)) out.under(*c);
  out.under(lines_.sheet);
  return out;
}

LineFmt Sheet::SheetFormat() const { return lines_.sheet; }

LineFmt Sheet::effective(Addr a) const {
  CellStore::LookAt own = cells_.look(a);
  if (own.stored && own.st.own) {
    // The flag tells how the look is stored, not how it appears, so callers get it cleared;
    // placeFormat decides anew whether the cell needs it.
    own.st.own = false;
    return {own.f, own.st};
  }
  if (lines_.none()) return {own.f, own.st};
  LineFmt in = inherited(a);
  // A style is taken whole from the cell or whole from its lines, so a bold cell on an italic row
  // shows bold alone.
  return {own.f.IsZero() ? in.Format : own.f, own.st.IsZero() ? in.Style : own.st};
}

std::unordered_map<std::int64_t, value::Format> Sheet::ColFormats() const {
  return listed<value::Format>(lines_.cols, [](const LineFmt& l) -> const value::Format& { return l.Format; });
}
std::unordered_map<std::int64_t, value::Format> Sheet::RowFormats() const {
  return listed<value::Format>(lines_.rows, [](const LineFmt& l) -> const value::Format& { return l.Format; });
}
std::unordered_map<std::int64_t, Style> Sheet::ColStyles() const {
  return listed<Style>(lines_.cols, [](const LineFmt& l) -> const Style& { return l.Style; });
}
std::unordered_map<std::int64_t, Style> Sheet::RowStyles() const {
  return listed<Style>(lines_.rows, [](const LineFmt& l) -> const Style& { return l.Style; });
}

std::vector<Loc> Sheet::lineCells(bool row, std::int64_t n) {
  std::vector<Loc> out;
  for (Addr a : cellsIn(lineRect(row, n))) out.push_back(Loc{this, a});
  return out;
}

// A cell that lies on the line and also reads it can be listed twice.
std::vector<Loc> Sheet::lineChanged(bool row, std::int64_t n) {
  std::vector<Loc> out = lineCells(row, n);
  Rect r = lineRect(row, n);
  std::vector<Loc> readers = readersIn(r.From, r.To);
  out.insert(out.end(), readers.begin(), readers.end());
  return out;
}

// --- Writing ---------------------------------------------------------------------------------------------------

void Sheet::LoadLineFormat(bool row, std::int64_t n, const value::Format& f, const Style& st) {
  // Rows start at 0, but columns at -1, which names the whole sheet. Numbers outside the grid are
  // dropped silently.
  if (row ? (n < 0 || n >= formula::MaxRows) : (n < -1 || n >= formula::MaxCols)) return;
  setLine(row, n, LineFmt{f, st});
}

void Sheet::setLine(bool row, std::int64_t n, const LineFmt& v) {
  LineFmt cur = lineAt(row, n);
  if (cur == v) return;
  Step* st = wb_->hist().open.get();
  // try_emplace keeps the value from the step's first write, so undo returns to the state before
  // the step however often the line changes. The key holds a bare sheet pointer, hence the pin,
  // added once per new key, that keeps the sheet alive as long as the step.
  if (st && st->lines.try_emplace(LineKey{this, row, n}, cur).second)
    if (auto self = weak_from_this().lock()) st->pins.push_back(std::move(self));
  if (!row && n == -1) {
    lines_.sheet = v;
  } else {
    std::optional<LineMap>& m = row ? lines_.rows : lines_.cols;
    if (v.IsZero()) {
      m->erase(n);  // cur is not zero, so the map holds the line
      // No map, rather than an empty one, means no lines of this kind; the readers above return
      // early on it.
      if (m->empty()) m.reset();
    } else {
      if (!m) m.emplace();
      (*m)[n] = v;
    }
  }
  ++version_;
  // Without an open step, as when loading, the line changes but nothing is queued as dirty.
  if (st) {
    std::vector<Loc> changed = lineChanged(row, n);
    std::vector<Loc>& dirty = wb_->hist().dirty;
    dirty.insert(dirty.end(), changed.begin(), changed.end());
  }
}

void Sheet::placeFormat(Addr a, const value::Format& f, const Style& st) {
  sheet::Cell scratch;
  const sheet::Cell* cur = cells_.get(a, scratch);
  LineFmt in = inherited(a);
  value::Format nf;
  Style ns;
  // A zero field in a cell means "take it from the lines". If the wanted look drops something the
  // lines give, it can't be said that way, so the full look is stored with `own`. In a bold
  // percent column, bold without a format is stored as bold plus `own`; italic percent stores
  // italic only.
  if (f == in.Format && st == in.Style) {
    // the cell follows its lines
  } else if ((f.IsZero() && !in.Format.IsZero()) || (st.IsZero() && !in.Style.IsZero())) {
    nf = f;
    ns = st;
    ns.own = true;
  } else {
    if (f != in.Format) nf = f;
    if (st != in.Style) ns = st;
  }
  if (cur && cur->Format == nf && cur->Style == ns) return;
  // Copies the whole record first, so input and note survive a change of look.
  sheet::Cell c = cur ? *cur : sheet::Cell{};
  c.Format = std::move(nf);
  c.Style = ns;
  // A record left with no input, note or look is removed rather than kept as an empty cell.
  if (c.Input.empty() && c.Note.empty() && c.Format.IsZero() && c.Style.IsZero()) {
    if (cur) place(a, std::nullopt);
    return;
  }
  place(a, std::move(c));
}

// --- Whole-line ranges ---------------------------------------------------------------------------------------------

bool Sheet::formatLines(Addr from, Addr to, Visitor v) {
  // False, with nothing changed, when the range is neither whole rows nor whole columns.
  bool allRows = spansRows(from, to), allCols = spansCols(from, to);
  if (!allRows && !allCols) return false;
  std::vector<Addr> targets = cellsIn(Rect{from, to});
  // Where a row line meets a column line the cell gets a look of its own, so that the visited look shows
  // whichever way inherited ranks the two lines.
  auto cross = [&](const std::optional<LineMap>& lines, bool rowLines) {
    for (std::int64_t n : sortedKeys(lines)) {
      // Tested once per crossing line, so the last line taken may overshoot the bound. The lines
      // after it add no cells, and their crossings show what inherited gives.
      if (std::int64_t(targets.size()) > MaxTargets) return;
      std::int64_t lo = rowLines ? from.Col : from.Row, hi = rowLines ? to.Col : to.Row;
      for (std::int64_t i = lo; i <= hi; ++i) {
        Addr a = rowLines ? Addr{i, n} : Addr{n, i};
        // Stored cells are already among the targets; adding one again would visit it twice.
        if (!cells_.has(a)) targets.push_back(a);
      }
    }
  };
  if (allRows && !allCols) cross(lines_.rows, true);
  if (allCols && !allRows) cross(lines_.cols, false);
  std::vector<LineFmt> looks;
  looks.reserve(targets.size());
  // Looks are read while the old lines still stand. Once eachLine has rewritten them, placeFormat
  // compares each look with the new lines and stores only the difference; placing earlier would
  // compare with lines about to change.
  for (Addr a : targets) {
    looks.push_back(effective(a));
    v(a, looks.back());
  }
  eachLine(from, to, v);
  for (std::size_t i = 0; i < targets.size(); ++i) placeFormat(targets[i], looks[i].Format, looks[i].Style);
  return true;
}

void Sheet::eachLine(Addr from, Addr to, Visitor v) {
  bool allRows = spansRows(from, to), allCols = spansCols(from, to);
  auto visit = [&](bool row, std::int64_t n) {
    LineFmt l = lineAt(row, n);
    // The visitor is told a line by -1 in the coordinate it lacks; the sheet comes as -1 in both.
    v(row ? Addr{-1, n} : Addr{n, -1}, l);
    setLine(row, n, l);
  };
  // On the whole grid only lines that already hold a look are visited besides the sheet, since
  // they would otherwise hide the sheet's new look.
  if (allRows && allCols) {
    visit(false, -1);
    for (std::int64_t c : sortedKeys(lines_.cols)) visit(false, c);
    for (std::int64_t r : sortedKeys(lines_.rows)) visit(true, r);
  } else if (allCols) {
    for (std::int64_t r = from.Row; r <= to.Row; ++r) visit(true, r);
  } else if (allRows) {
    for (std::int64_t c = from.Col; c <= to.Col; ++c) visit(false, c);
  }
}

void Sheet::shiftLines(bool row, const formula::Span& span) {
  std::optional<LineMap>& m = row ? lines_.rows : lines_.cols;
  if (!m) return;
  // Works from copies because setLine edits the map, and may drop it, during the loops.
  LineMap old = *m, moved;
  for (const auto& [n, l] : old)
    if (auto to = span.Point(n)) moved.emplace(*to, l);
  for (const auto& [n, l] : old)
    if (!moved.contains(n)) setLine(row, n, LineFmt{});
  for (const auto& [n, l] : moved) setLine(row, n, l);
}

}  // namespace qel::sheet
