// Navigation over filled cells, find and replace.

#include "sheet/edit/find.h"

#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "functions/regex_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

using formula::MaxCols;
using formula::MaxRows;

// The first step of a jump; none when it leaves the sheet.
std::optional<Addr> stepFrom(const Sheet& s, Addr c, std::int64_t dc, std::int64_t dr) {
  // A vertical step goes to the next shown row, so rows that are hidden count as absent; a
  // sideways step moves by one column and is bounds-checked here. A nonzero dr takes precedence
  // over dc.
  if (dr != 0) {
    std::optional<std::int64_t> r = s.NextShownRow(c.Row, dr);
    if (!r) return std::nullopt;
    return Addr{c.Col, *r};
  }
  Addr n{c.Col + dc, c.Row};
  if (n.Col < 0 || n.Col >= MaxCols) return std::nullopt;
  return n;
}

// The nearest filled cell beyond c in the direction; filled rows the autofilter hides are passed over.
std::optional<Addr> nextFilled(const Sheet& s, Addr c, std::int64_t dc, std::int64_t dr) {
  if (dc != 0) {
    // c.Col + dc is on the sheet at this point, because Edge returns early when the first step
    // leaves it. Otherwise NextFilledCol would clamp the start back onto c and could return c
    // itself.
    std::optional<std::int64_t> col = s.NextFilledCol(c.Row, c.Col + dc, dc, dc < 0 ? 0 : MaxCols - 1);
    if (!col) return std::nullopt;
    return Addr{*col, c.Row};
  }
  // A hit in a hidden row only moves the start past that row and the search goes on. With B3
  // hidden and B6 shown, a jump down from B1 passes B3 and lands on B6.
  for (std::int64_t row = c.Row + dr; row >= 0 && row < MaxRows;) {
    std::optional<std::int64_t> r = s.cells().filled().nextRow(c.Col, row, int(dr));
    if (!r) return std::nullopt;
    if (!s.RowHidden(*r)) return Addr{c.Col, *r};
    row = *r + dr;
  }
  return std::nullopt;
}

// The target when no filled cell lies ahead. Sideways it is the first or last column; up or down
// it is the outermost shown row, but never one behind c, so c's own row is kept when no shown row
// lies further out.
Addr sheetEdge(const Sheet& s, Addr c, std::int64_t dc, std::int64_t dr) {
  if (dc > 0) return {MaxCols - 1, c.Row};
  if (dc < 0) return {0, c.Row};
  if (dr < 0) {
    std::optional<std::int64_t> first = s.RowHidden(0) ? s.NextShownRow(0, 1) : std::optional<std::int64_t>(0);
    return {c.Col, first && *first < c.Row ? *first : c.Row};
  }
  std::optional<std::int64_t> last =
      s.RowHidden(MaxRows - 1) ? s.NextShownRow(MaxRows - 1, -1) : std::optional<std::int64_t>(MaxRows - 1);
  return {c.Col, last && *last > c.Row ? *last : c.Row};
}

}  // namespace

// --- Bounds and jumps ------------------------------------------------------------------------------------------

std::optional<Rect> Sheet::UsedRange() const {
  // Only the far corner of the bounds is used. With C5 as the single filled cell the result is
  // A1:C5, not C5.
  std::optional<Rect> b = cells_.filled().bounds({0, 0}, {MaxCols - 1, MaxRows - 1});
  if (!b) return std::nullopt;
  return Rect{{0, 0}, b->To};
}

// Shrinks the range to the filled cells inside it and gives none if it has none. With B2 and C5
// filled, A1:D4 gives just B2, as C5 lies below it.
std::optional<Rect> Sheet::FilledBounds(Addr from, Addr to) const {
  Rect r = formula::NewRect(from, to);
  return cells_.filled().bounds(r.From, r.To);
}

// Both start and limit are included in the search, so a filled start cell is returned itself.
// Columns off the sheet are clamped to it, whereas a row off the sheet gives none.
std::optional<std::int64_t> Sheet::NextFilledCol(std::int64_t row, std::int64_t start, std::int64_t dir,
                                                 std::int64_t limit) const {
  start = std::clamp<std::int64_t>(start, 0, MaxCols - 1);
  limit = std::clamp<std::int64_t>(limit, 0, MaxCols - 1);
  if (row < 0 || row >= MaxRows) return std::nullopt;
  bool left = dir < 0;
  // A limit behind the start means an empty search; the direction is not turned round. The test
  // follows the clamping so that it compares real columns.
  if (left ? start < limit : start > limit) return std::nullopt;
  // colsIn is given no row, so each column it returns must still be tested in this one. It takes
  // the lower column first in either direction; going left, the span is walked from its end to
  // meet the nearest column first.
  std::span<const std::int32_t> cols = cells_.filled().colsIn(left ? limit : start, left ? start : limit);
  auto hit = [&](std::int32_t c) { return cells_.filledAt(Addr{c, row}); };
  if (left) {
    for (auto it = cols.rbegin(); it != cols.rend(); ++it)
      if (hit(*it)) return *it;
  } else {
    for (std::int32_t c : cols)
      if (hit(c)) return c;
  }
  return std::nullopt;
}

// Chooses between three targets: the end of the block when c and its neighbour are both filled,
// else the next filled cell, else the edge of the sheet. With A1:D1 and G1 filled, repeated jumps
// right from A1 give D1, G1 and XFD1. If the first step leaves the sheet, c is returned.
Addr Sheet::Edge(Addr c, std::int64_t dc, std::int64_t dr) const {
  std::optional<Addr> next = stepFrom(*this, c, dc, dr);
  if (!next) return c;
  if (Filled(c) && Filled(*next)) {
    Addr cur = *next;
    // Stepping by stepFrom lets a block run on across hidden rows: with rows 3 and 5 hidden, A2,
    // A4 and A6 count as neighbours.
    for (std::optional<Addr> n = stepFrom(*this, cur, dc, dr); n && Filled(*n); n = stepFrom(*this, cur, dc, dr))
      cur = *n;
    return cur;
  }
  if (std::optional<Addr> f = nextFilled(*this, c, dc, dr)) return *f;
  return sheetEdge(*this, c, dc, dr);
}

// --- Find and replace ------------------------------------------------------------------------------------------

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII.
bool ascii(std::string_view t) {
  for (char c : t)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Folds only A to Z and ignores the locale. That is enough because it is applied only to text
// already found to be ASCII.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// Whether the ASCII text t holds the needle (already lower-cased when folding), or is it with whole.
bool holds(std::string_view t, std::string_view needle, bool fold, bool whole) {
  // The equal length is also what lets std::equal below read the needle for as many bytes as t
  // has.
  if (whole && t.size() != needle.size()) return false;
  if (!fold) return whole ? t == needle : t.find(needle) != std::string_view::npos;
  if (needle.size() > t.size()) return false;
  auto eq = [](char a, char b) { return lower(a) == b; };
  if (whole) return std::equal(t.begin(), t.end(), needle.begin(), eq);
  return std::search(t.begin(), t.end(), needle.begin(), needle.end(), eq) != t.end();
}

}  // namespace

Result<Finder> newFinder(std::string_view text, const FindOptions& o) {
  std::string p = o.Regex ? std::string(text) : re2::RE2::QuoteMeta(re2::StringPiece(text.data(), text.size()));
  // The group keeps alternatives together: "a|b" becomes "^(?:a|b)$", while "^a|b$" would also
  // accept any text that merely starts with a.
  if (o.WholeCell) p = "^(?:" + p + ")$";
  if (!o.MatchCase) p = "(?i)" + p;
  std::shared_ptr<const re2::RE2> re = functions::compiled(p);
  if (!re) {
    // The cache keeps only what compiles; compile once more for the compiler's message.
    re2::RE2 bad(functions::re2Syntax(p), re2::RE2::Quiet);
    return Fail("{}", bad.error());
  }
  Finder f{std::move(re), o};
  // The compiled pattern is kept beside the needle, since cells with non-ASCII text and
  // replacements still use it.
  if (!o.Regex && ascii(text)) {
    f.literal = true;
    f.needle = std::string(text);
    if (!o.MatchCase) std::transform(f.needle.begin(), f.needle.end(), f.needle.begin(), lower);
  }
  return f;
}

// The result points into c or into scratch, so it holds only until either changes. Two results
// must not share one scratch.
std::string_view Finder::textIn(const Cell& c, std::string& scratch) const {
  if (c.spilled || c.derived || (IsFormula(&c) && !o.InFormulas)) {
    scratch = c.Value.String();
    return scratch;
  }
  std::string_view in = c.Input;
  if (!IsFormula(&c) && in.starts_with('\'')) in.remove_prefix(1);
  return in;
}

// Returns a copy because the view may point into the local scratch, which ends with this call.
std::string Finder::text(const Cell& c) const {
  std::string scratch;
  return std::string(textIn(c, scratch));
}

bool Finder::matches(const Cell& c, std::string& scratch) const { return matchesText(textIn(c, scratch)); }

bool Finder::matchesText(std::string_view t) const {
  // The cell's text must be ASCII too. RE2 folds the Kelvin sign to k, so a cell holding that sign
  // has to go to the pattern even for the needle "k".
  if (literal && ascii(t)) return holds(t, needle, !o.MatchCase, o.WholeCell);
  return re2::RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), *re);
}

Result<std::vector<Addr>> Sheet::Find(std::string_view text, const FindOptions& o) const {
  // An empty pattern would match every searched cell, so it is answered with no matches before one
  // is compiled.
  if (text.empty()) return std::vector<Addr>{};
  auto f = newFinder(text, o);
  if (!f) return std::unexpected(std::move(f.error()));
  std::vector<Addr> out;
  Rect all{{0, 0}, {MaxCols - 1, MaxRows - 1}};
  // findIn reports filled cells that do not match as well, hence the test. Returning true keeps
  // the walk going to the end of the range.
  findIn(*f, o.Within.value_or(all), all.From, [&](Addr a, bool matched) {
    if (matched) out.push_back(a);
    return true;
  });
  return out;
}

// Calls visit for the filled cells of r from start onwards, matched or not. A false from visit
// stops the walk and becomes the result; true means the end was reached.
bool Sheet::findIn(const Finder& f, Rect r, Addr start, FnRef<bool(Addr, bool)> visit) const {
  // Moves start to the first position inside r at or after it. For r = B2:D5, a start of F3
  // becomes B4. The row test has to come last, because passing the right edge adds a row: F5
  // becomes B6, which is below r, so nothing is left to visit.
  if (start.Row < r.From.Row) start = r.From;
  if (start.Col < r.From.Col) start.Col = r.From.Col;
  if (start.Col > r.To.Col) start = Addr{r.From.Col, start.Row + 1};
  if (start.Row > r.To.Row) return true;
  std::string text;
  char buf[CellStore::inputBuf];
  sheet::Cell shaped;
  // Packed slots are read in place: building a transient cell for each would cost more than the match.
  auto each = [&](Addr a) {
    if (!cells_.filledAt(a)) return true;
    std::optional<CellStore::Found> at = cells_.find(a);
    if (!at) return true;
    const Slot& s = at->slot();
    if (s.kind == SlotRich) return visit(a, f.matches(*cells_.richEntry(s.ref), text));
    if (s.kind == SlotShaped) {
      cells_.viewAt(a, s, shaped);
      return visit(a, f.matches(shaped, text));
    }
    // A derived or spilled slot is searched by its value, as Finder::textIn does for such cells.
    if (s.kind & (SlotDerived | SlotSpilled)) {
      text = cells_.slotValue(s).String();
      return visit(a, f.matchesText(text));
    }
    std::string_view in = cells_.inputIn(s, buf);
    // Must strip the same apostrophe as Finder::textIn: Replace searches through that method, and
    // the two would otherwise disagree on what matches.
    if (in.starts_with('\'')) in.remove_prefix(1);
    return visit(a, f.matchesText(in));
  };
  // The start row is walked from start.Col and the later rows at full width. A single rectangle
  // from start would miss the cells left of start.Col in those later rows.
  if (!cells_.keysIn(start, Addr{r.To.Col, start.Row}, each)) return false;
  if (start.Row == r.To.Row) return true;
  return cells_.keysIn(Addr{r.From.Col, start.Row + 1}, r.To, each);
}

Replaced Sheet::replace(Addr a, const Finder& f, std::string_view replacement) {
  std::optional<sheet::Cell> c = Cell(a);
  // Derived and spilled cells are left alone, and so is a formula searched by its value, since its
  // matched text is not what was entered.
  if (!c || c->derived || c->spilled || (IsFormula(&*c) && !f.o.InFormulas)) return {};
  std::string searched = f.text(*c);
  if (!re2::RE2::PartialMatch(searched, *f.re)) return {};
  std::string tmpl(replacement);
  if (!f.o.Regex) {
    tmpl.clear();
    // "$" introduces a group reference in the template, so a literal one is doubled: the
    // replacement "$1" becomes "$$1" and comes out as "$1".
    for (char ch : replacement) tmpl += ch == '$' ? std::string("$$") : std::string(1, ch);
  }
  std::optional<std::string> out = functions::replaceMatches(*f.re, searched, tmpl);
  if (!out) return {};  // past the text limit: the cell stays as it is
  // The searched text had lost its leading apostrophe; it is put back so that the entry stays
  // text. Replacing b by x in 'abc gives 'axc.
  if (c->Input.starts_with('\'') && !IsFormula(&*c)) out->insert(out->begin(), '\'');
  // An unchanged result is not entered again, so it adds no edit and counts as zero.
  if (*out == c->Input) return {};
  return Replaced{1, Set(a, *out)};
}

Replaced Sheet::Replace(Addr a, std::string_view text, std::string_view replacement, const FindOptions& o) {
  auto f = newFinder(text, o);
  if (!f) return Replaced{0, std::unexpected(std::move(f.error()))};
  return replace(a, *f, replacement);
}

Replaced Sheet::ReplaceAll(std::string_view text, std::string_view replacement, const FindOptions& o) {
  // The addresses are collected before any cell changes, so each is handled once even if the
  // replacement contains the searched text, as when cat becomes concat.
  auto found = Find(text, o);
  if (!found) return Replaced{0, std::unexpected(std::move(found.error()))};
  auto f = newFinder(text, o);
  if (!f) return Replaced{0, std::unexpected(std::move(f.error()))};
  Rect focus{};
  // front and back need at least one match; without one the focus stays the zero rectangle.
  if (!found->empty()) focus = formula::NewRect(found->front(), found->back());
  Replaced out;
  out.Err = Batch(
      [&]() -> Status {
        for (Addr a : *found) {
          Replaced r = replace(a, *f, replacement);
          // A refusal ends the batch before its count is added, so Count covers only the cells
          // replaced before it.
          if (!r.Err) return r.Err;
          out.Count += r.Count;
        }
        return Ok();
      },
      Change{.Label = "replace all", .Focus = focus, .Sheet = this});
  return out;
}

}  // namespace qel::sheet
