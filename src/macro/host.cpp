// The script host: references, cell reads and writes, formats, the selection, sheets, sizes, fills, and commands
// with their questions answered from the script.
#include "macro/host.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/quote.h"
#include "base/text.h"
#include "sheet/cellguard.h"
#include "sheet/formulaops.h"
#include "value/format.h"

namespace qel::macro {

namespace {

using formula::MaxCols;
using formula::MaxRows;

// Both corners belong to the rectangle, hence the + 1 on each axis: A1:B3 is 2 * 3 = 6 cells.
std::int64_t cells(Rect r) { return (r.To.Col - r.From.Col + 1) * (r.To.Row - r.From.Row + 1); }

bool onSheet(std::int64_t col, std::int64_t row) { return col >= 0 && col < MaxCols && row >= 0 && row < MaxRows; }

std::string addr(Addr a) { return formula::RefString(a, 0); }

// The whole text must be a number from 1 to MaxRows. "12x" is refused because parsing stops before
// the end, and "0" because script rows count from 1. The result is still 1-based; callers subtract
// one.
std::optional<std::int64_t> rowNumber(std::string_view s) {
  std::int64_t n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || n < 1 || n > MaxRows) return std::nullopt;
  return n;
}

// Maps a script's word for a jump to the key that does it, so Jump moves by the screen's own key
// handling.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kJumpKeys = {{
    {"up", "ctrl+up"},
    {"down", "ctrl+down"},
    {"left", "ctrl+left"},
    {"right", "ctrl+right"},
    {"home", "home"},
    {"start", "ctrl+home"},
    {"end", "ctrl+end"},
}};

// The kind's decimals when none are given: 1 for size, 2 for the other kinds that carry decimals, else 0.
std::int64_t defaultDecimals(value::FormatKind k) {
  if (k == value::FormatKind::Size) return 1;
  return value::HasDecimals(k) ? 2 : 0;
}

}  // namespace

// --- References ----------------------------------------------------------------------------------------------------

std::optional<Rect> parseWhole(std::string_view text) {
  // Ordinary ranges are tried first, then column pairs, then row pairs. The ends may come in
  // either order: "C:A" gives columns 0 to 2 over all rows, and "5:2" gives rows 1 to 4 over all
  // columns. A mix such as "A:5" matches neither pair and gives nothing.
  if (auto r = formula::ParseRange(text)) return r;
  std::string_view t = TrimSpace(text);
  std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view a = t.substr(0, colon), b = t.substr(colon + 1);
  auto ca = formula::ParseCol(a), cb = formula::ParseCol(b);
  if (ca && cb) return Rect{{std::min(*ca, *cb), 0}, {std::max(*ca, *cb), MaxRows - 1}};
  auto ra = rowNumber(a), rb = rowNumber(b);
  if (ra && rb) return Rect{{0, std::min(*ra, *rb) - 1}, {MaxCols - 1, std::max(*ra, *rb) - 1}};
  return std::nullopt;
}

// Writes back the short forms that parseWhole reads. A rectangle covering the whole sheet has both
// AllRows and AllCols, so it takes neither short form.
std::string wholeRef(Rect r) {
  if (r.AllRows() && !r.AllCols()) return formula::ColName(r.From.Col) + ":" + formula::ColName(r.To.Col);
  if (r.AllCols() && !r.AllRows()) return std::to_string(r.From.Row + 1) + ":" + std::to_string(r.To.Row + 1);
  return r.String();
}

const std::vector<std::string>& FormatKinds() {
  // Kept in the order of kFormatKinds, since SetNumberFormat turns a position in this list into
  // the kind itself.
  static const std::vector<std::string> kinds = [] {
    std::vector<std::string> out;
    for (value::FormatKind k : value::kFormatKinds) out.emplace_back(value::String(k));
    return out;
  }();
  return kinds;
}

Rect ScriptHost::selection() const {
  // Whole is 0 for a plain selection, 1 for whole columns, 2 for whole rows and 3 for the whole
  // sheet. Ext counts only while selecting or when Whole is set; otherwise the selection is the
  // active cell alone, whatever Ext holds.
  Grid g = s_.Selection();
  Rect r = g.Selecting || g.Whole != 0 ? formula::NewRect(g.Cur, g.Ext) : Rect{g.Cur, g.Cur};
  if (g.Whole == 1 || g.Whole == 3) {
    r.From.Row = 0;
    r.To.Row = MaxRows - 1;
  }
  if (g.Whole == 2 || g.Whole == 3) {
    r.From.Col = 0;
    r.To.Col = MaxCols - 1;
  }
  return s_.Shown().Grow(r.From, r.To);
}

Result<Resolved> ScriptHost::resolve(std::string_view ref) const {
  // An empty reference means the current selection on the sheet shown, so every method that
  // resolves its target accepts it.
  if (TrimSpace(ref).empty()) return Resolved{&s_.Shown(), selection()};
  formula::SheetSplit split = formula::SplitSheet(ref);
  sheet::Sheet* sh = &s_.Shown();
  if (!split.Sheet.empty()) {
    sh = book().Lookup(split.Sheet);
    if (!sh) return Fail("there's no sheet named {}", split.Sheet);
  }
  if (auto r = parseWhole(split.Rest)) return Resolved{sh, *r};
  // Names are looked up last, so text that reads as a cell or range is never taken for a name. A
  // name is tried only without a sheet prefix, because it brings its own sheet along.
  const sheet::Name* n = split.Sheet.empty() ? book().LookupName(split.Rest) : nullptr;
  if (!n) return Fail("not a cell or range: {}", ref);
  // A deleted range is reported by itself, since the name still exists but has no cells to return.
  if (n->Gone()) return Fail("the range named {} was deleted", n->Name);
  return Resolved{n->Sheet, n->Range};
}

// --- Cells -----------------------------------------------------------------------------------------------------------

Result<Resolved> ScriptHost::readRange(std::string_view ref) const {
  auto r = resolve(ref);
  if (!r) return r;
  Rect& cut = r->Range;
  // A large range is cut at the end of its filled part, so that reading a whole column needn't
  // return every row. Only the far corner moves: if B:B is cut and its last filled cell is B3, the
  // result is B1:B3 and its first row is still row 1. With nothing filled, one cell is left.
  if (cells(cut) > ReadAsAsked) {
    auto filled = r->Sheet->FilledBounds(cut.From, cut.To);
    cut.To = filled ? filled->To : cut.From;
  }
  // Tested after the cut, so a huge but mostly empty range can still be read.
  if (cells(cut) > MaxCells) return Fail("{} has more than {} cells to read at once", cut.String(), MaxCells);
  return r;
}

Result<ValueRows> ScriptHost::Values(std::string_view ref) {
  // readRange bounds the size first, which keeps the reserve calls and the nested loops below
  // within MaxCells.
  auto r = readRange(ref);
  if (!r) return std::unexpected(std::move(r.error()));
  const Rect* cut = &r->Range;
  ValueRows out;
  out.reserve(std::size_t(cut->To.Row - cut->From.Row + 1));
  for (std::int64_t row = cut->From.Row; row <= cut->To.Row; ++row) {
    std::vector<CellValue>& line = out.emplace_back();
    line.reserve(std::size_t(cut->To.Col - cut->From.Col + 1));
    for (std::int64_t col = cut->From.Col; col <= cut->To.Col; ++col) {
      value::Value v = r->Sheet->Value(Addr{col, row});
      switch (v.Kind) {
        case value::KindNumber:
          line.emplace_back(v.Num);
          break;
        case value::KindText:
        // A cell's error reaches the script as its text, the same way as ordinary text.
        case value::KindError:
          line.emplace_back(std::move(v.Str));
          break;
        case value::KindBool:
          // Booleans are held in the number field, with zero for false.
          line.emplace_back(v.Num != 0);
          break;
        default:
          // A cell without a value still takes a place in the row, so columns line up with the
          // range.
          line.emplace_back(std::monostate{});
          break;
      }
    }
  }
  return out;
}

Result<TextRows> ScriptHost::Formulas(std::string_view ref) {
  auto r = readRange(ref);
  if (!r) return std::unexpected(std::move(r.error()));
  const Rect* cut = &r->Range;
  TextRows out;
  // One scratch cell is handed to each cellAt call, so what c points to is read before the next
  // call.
  sheet::Cell scratch;
  for (std::int64_t row = cut->From.Row; row <= cut->To.Row; ++row) {
    std::vector<std::string>& line = out.emplace_back();
    for (std::int64_t col = cut->From.Col; col <= cut->To.Col; ++col) {
      const sheet::Cell* c = r->Sheet->cellAt(Addr{col, row}, scratch);
      // Constants, blanks and cells filled by another cell's spilled result all give an empty
      // string; only the cell that holds the formula gives its text.
      line.push_back(sheet::IsFormula(c) && !sheet::Spilled(c) ? c->Input : std::string());
    }
  }
  return out;
}

Status ScriptHost::SetInput(std::string_view ref, std::string_view input) {
  auto r = resolve(ref);
  if (!r) return std::unexpected(std::move(r.error()));
  Rect rc = r->Range;
  // Refused before the batch begins, so an oversized range changes nothing.
  if (cells(rc) > MaxCells) return Fail("{} has more than {} cells to set at once", ref, MaxCells);
  sheet::Sheet& sh = *r->Sheet;
  // The cell writes run inside one Batch described by a single Change, so the script's call is one
  // step to undo. The first cell that refuses ends the loop, and its address is put before the
  // message.
  return sh.Batch(
      [&]() -> Status {
        for (std::int64_t row = rc.From.Row; row <= rc.To.Row; ++row)
          for (std::int64_t col = rc.From.Col; col <= rc.To.Col; ++col)
            if (Status st = sh.Set(Addr{col, row}, input); !st)
              return FailWrap(std::move(st.error()), "{}: ", addr(Addr{col, row}));
        return Ok();
      },
      sheet::Change{"set " + rc.String(), rc, &sh});
}

Status ScriptHost::SetInputs(std::string_view ref, const TextRows& rows) {
  auto r = resolve(ref);
  if (!r) return std::unexpected(std::move(r.error()));
  Rect rc = r->Range;
  sheet::Sheet& sh = *r->Sheet;
  return sh.Batch(
      [&]() -> Status {
        // The shape comes from rows, not from ref: only the range's top-left corner is used. Two
        // rows of three values at B2 go to B2:D3, and rows may differ in length.
        for (std::size_t i = 0; i < rows.size(); ++i) {
          for (std::size_t j = 0; j < rows[i].size(); ++j) {
            std::int64_t col = rc.From.Col + std::int64_t(j), row = rc.From.Row + std::int64_t(i);
            // Each target is tested before it is written, because the values can reach past the
            // range that was resolved. The message counts rows and columns of the values from 1.
            if (!onSheet(col, row)) return Fail("the values run off the sheet at row {}, column {}", i + 1, j + 1);
            if (Status st = sh.Set(Addr{col, row}, rows[i][j]); !st)
              return FailWrap(std::move(st.error()), "{}: ", addr(Addr{col, row}));
          }
        }
        return Ok();
      },
      sheet::Change{"set " + rc.String(), rc, &sh});
}

Status ScriptHost::SetFormula(std::string_view ref, std::string_view formula) {
  auto r = resolve(ref);
  if (!r) return std::unexpected(std::move(r.error()));
  // The third argument is the cell the entry is written for. Here it is the range's top-left
  // corner, while Enter passes the active cell.
  return r->Sheet->FillEntry(r->Range.From, r->Range.To, r->Range.From, formula);
}

Status ScriptHost::Clear(std::string_view ref) {
  auto r = resolve(ref);
  if (!r) return std::unexpected(std::move(r.error()));
  r->Sheet->EraseRange(r->Range);
  return Ok();
}

Result<FormatInfo> ScriptHost::NumberFormat(std::string_view ref) {
  auto r = resolve(ref);
  if (!r) return std::unexpected(std::move(r.error()));
  // Only the top-left cell is asked, even when the range holds several formats.
  value::Format f = r->Sheet->DisplayFormat(r->Range.From);
  return FormatInfo{std::string(value::String(f.Kind)), f.Decimals};
}

Status ScriptHost::SetNumberFormat(std::string_view ref, std::string_view kind, std::int64_t decimals,
                                   std::string_view pattern) {
  auto r = resolve(ref);
  if (!r) return std::unexpected(std::move(r.error()));
  const auto& kinds = FormatKinds();
  auto it = std::find(kinds.begin(), kinds.end(), kind);
  if (it == kinds.end())
    return Fail("no number format {}; try number, percent, currency, date, time or custom", Quote(kind));
  // The position in the list is the enum value, so kFormatKinds must list the kinds in enum order,
  // starting at zero.
  auto k = static_cast<value::FormatKind>(it - kinds.begin());
  // A negative count stands for "not given" and takes the kind's default; larger counts are
  // capped. For size, -1 becomes 1 and 99 becomes 15.
  if (decimals < 0) decimals = defaultDecimals(k);
  decimals = std::min<std::int64_t>(decimals, 15);
  // The pattern is needed only for custom; the other kinds accept an empty one.
  if (k == value::FormatKind::Custom && pattern.empty())
    return Fail("a custom format needs a pattern, e.g. pattern=\"0.0%\"");
  r->Sheet->SetFormat(r->Range.From, r->Range.To, value::Format{k, decimals, std::string(pattern)});
  return Ok();
}

// --- The selection -----------------------------------------------------------------------------------------------

std::pair<std::string, std::string> ScriptHost::Selection() {
  // The first text is the whole selected range, the second the active cell, which needn't be its
  // top-left corner.
  return {wholeRef(selection()), addr(s_.Selection().Cur)};
}

void ScriptHost::selectRect(Rect r) {
  Grid g = s_.Selection();
  // The whole sheet is tested first, since it would also match the whole-column branch. The active
  // cell stays where it is; whole columns keep its row, and whole rows keep its column.
  if (r.AllRows() && r.AllCols()) {
    g.Whole = 3;
    g.Selecting = true;
  } else if (r.AllRows()) {
    g = Grid{{r.From.Col, g.Cur.Row}, {r.To.Col, g.Cur.Row}, true, 1};
  } else if (r.AllCols()) {
    g = Grid{{g.Cur.Col, r.From.Row}, {g.Cur.Col, r.To.Row}, true, 2};
  } else {
    // A single cell is stored as not selecting, the same state that Move leaves behind.
    g = Grid{r.From, r.To, !(r.From == r.To), 0};
  }
  s_.SetSelection(g);
}

// The active cell moves to a inside r; the other corner goes to the far edge on each axis where a lies on the
// near one, else to the near edge, so a corner keeps the whole rectangle selected.
void ScriptHost::setActive(Rect r, Addr a) {
  Grid g = s_.Selection();
  g.Cur = a;
  // With the whole sheet selected, selection() widens both axes by itself, so only the active cell
  // has to change.
  if (g.Whole != 3) {
    // For B2:D5 with B5 active, the column lies on the near edge and the row on the far one, so
    // the other corner becomes D2 and the range is still B2:D5.
    Addr ext{a.Col == r.From.Col ? r.To.Col : r.From.Col, a.Row == r.From.Row ? r.To.Row : r.From.Row};
    // Whole columns get their rows from selection(), so the corner just follows the active cell's
    // row; whole rows do the same with the column.
    if (g.Whole == 1) ext.Row = a.Row;
    if (g.Whole == 2) ext.Col = a.Col;
    g.Ext = ext;
    g.Selecting = g.Whole != 0 || !(g.Ext == g.Cur);
  }
  s_.SetSelection(g);
}

Status ScriptHost::showable(sheet::Sheet& sh) const {
  if (sh.Hidden()) return Fail("{} is hidden; View > Hidden sheets shows it again", sh.Name());
  return Ok();
}

Status ScriptHost::Select(std::string_view ref, std::string_view active) {
  auto r = resolve(ref);
  if (!r) return std::unexpected(std::move(r.error()));
  // Asked before anything changes, so naming a hidden sheet leaves the view and the selection
  // alone.
  QEL_TRY(showable(*r->Sheet));
  // The sheet has to be shown before selectRect runs, because the selection it reads and sets is
  // that of the screen.
  if (r->Sheet != &s_.Shown()) s_.ShowSheet(*r->Sheet);
  selectRect(r->Range);
  if (active.empty()) return Ok();
  auto a = formula::ParseAddr(active);
  // The range is already selected at this point and stays selected when the active cell is
  // refused. The address is taken without a sheet name and must lie inside the range.
  if (!a || !r->Range.Contains(*a)) return Fail("the active cell {} isn't in {}", active, ref);
  setActive(r->Range, *a);
  return Ok();
}

Status ScriptHost::Move(std::int64_t cols, std::int64_t rows) {
  Grid g = s_.Selection();
  // The target is tested before the selection is touched. A move always ends with one cell
  // selected, dropping any range or whole-column state.
  if (!onSheet(g.Cur.Col + cols, g.Cur.Row + rows))
    return Fail("moving {}, {} from {} goes off the sheet", cols, rows, addr(g.Cur));
  g.Cur = Addr{g.Cur.Col + cols, g.Cur.Row + rows};
  s_.SetSelection(Grid{g.Cur, g.Cur, false, 0});
  return Ok();
}

Status ScriptHost::Extend(std::int64_t cols, std::int64_t rows, std::string_view whole) {
  Grid g = s_.Selection();
  if (!onSheet(g.Cur.Col + cols, g.Cur.Row + rows))
    return Fail("extending {}, {} from {} goes off the sheet", cols, rows, addr(g.Cur));
  // The far corner is counted from the active cell, not from the corner selected before, so
  // extending by 0, 2 twice selects the same three rows.
  g.Ext = Addr{g.Cur.Col + cols, g.Cur.Row + rows};
  g.Selecting = true;
  // Any text other than "columns" or "rows" gives a plain rectangle.
  g.Whole = whole == "columns" ? 1 : whole == "rows" ? 2 : 0;
  s_.SetSelection(g);
  return Ok();
}

Status ScriptHost::Jump(std::string_view to, bool extend) {
  auto it = std::find_if(kJumpKeys.begin(), kJumpKeys.end(), [&](const auto& e) { return e.first == to; });
  if (it == kJumpKeys.end()) return Fail("can't jump to {}", Quote(to));
  std::string key(it->second);
  if (extend) {
    std::size_t plus = key.find('+');
    // Shift goes after the first modifier, or in front when there is none: "ctrl+up" becomes
    // "ctrl+shift+up" and "home" becomes "shift+home".
    key = plus == std::string::npos ? "shift+" + key : key.substr(0, plus) + "+shift+" + key.substr(plus + 1);
  }
  s_.MoveKey(key);
  return Ok();
}

// --- Typing, pasting and filling -----------------------------------------------------------------------------------

Status ScriptHost::takeBack() {
  // Screen actions report failure by switching to Error mode instead of returning it. This takes
  // the message off the screen and hands it to the script; in any other mode the action counts as
  // done.
  if (s_.Mode() != Mode::Error) return Ok();
  return std::unexpected(qel::Error(s_.TakeError()));
}

Status ScriptHost::Enter(std::string_view text, bool fill, std::string_view origin) {
  Grid g = s_.Selection();
  std::string entry(text);
  // The text was written for the origin cell, so its references are shifted by the distance to the
  // active cell: from origin B2 to D5 that is 2 columns and 3 rows. A fill then starts from the
  // shifted text.
  if (!origin.empty()) {
    auto o = formula::ParseAddr(origin);
    if (!o) return Fail("origin {} isn't a cell", Quote(origin));
    auto shifted = sheet::ShiftEntry(entry, g.Cur.Col - o->Col, g.Cur.Row - o->Row);
    if (!shifted) return std::unexpected(std::move(shifted.error()));
    entry = std::move(*shifted);
  }
  sheet::Sheet& sh = s_.Shown();
  if (fill) {
    Rect sel = selection();
    // A refused fill has put its error on the screen, so the failure is fetched through takeBack
    // and not from the result.
    bool ok = s_.WriteChecked("Fill", [&]() -> Result<Rect> {
                  QEL_TRY(sh.FillEntry(sel.From, sel.To, g.Cur, entry));
                  return sel;
                }).has_value();
    if (!ok) return takeBack();
    return Ok();
  }
  // The cell's entry rule is asked before Set, so a rejected entry isn't written. A rule that
  // objects without Reject lets the entry through.
  if (auto check = sheet::CheckEntry(sh, g.Cur, entry); check && check->Reject)
    return Fail("Invalid entry in {}: {}", addr(g.Cur), check->Help);
  QEL_TRY(sh.Set(g.Cur, entry));
  // After a single entry the selection shrinks to the active cell; a fill returns earlier and
  // leaves it alone.
  s_.SetSelection(Grid{g.Cur, g.Cur, false, 0});
  return Ok();
}

Status ScriptHost::PasteText(std::string_view text) {
  // True means the text was handled as a block, and any failure is then on the screen. Otherwise
  // it is one value, entered without its surrounding blanks: " 5\n" becomes "5".
  if (s_.PasteBlock(text)) return takeBack();
  std::string one(TrimSpace(text));
  sheet::Sheet& sh = s_.Shown();
  Addr at = s_.Selection().Cur;
  if (auto check = sheet::CheckEntry(sh, at, one); check && check->Reject)
    return Fail("Paste undone: Invalid entry in {}: {}", addr(at), check->Help);
  return sh.Set(at, one);
}

Status ScriptHost::Fill(std::string_view to, std::int64_t rows, std::int64_t cols) {
  Rect src = selection();
  Rect t = src;
  // Only one direction is used: a target range comes first, then rows, then columns. From A1:A2,
  // rows = 3 gives A1:A5; negative counts grow the range up or to the left.
  if (!to.empty()) {
    auto r = resolve(to);
    if (!r) return std::unexpected(std::move(r.error()));
    if (r->Sheet != &s_.Shown()) return Fail("fill stays on the sheet shown");
    t = r->Range;
  } else if (rows > 0) {
    t.To.Row += rows;
  } else if (rows < 0) {
    t.From.Row += rows;
  } else if (cols > 0) {
    t.To.Col += cols;
  } else if (cols < 0) {
    t.From.Col += cols;
  }
  // Both corners are tested, since the target may have grown past either end of the sheet.
  if (!onSheet(t.From.Col, t.From.Row) || !onSheet(t.To.Col, t.To.Row)) return Fail("the fill goes off the sheet");
  sheet::Sheet& sh = s_.Shown();
  auto done = s_.WriteChecked("Fill", [&]() { return sh.FillSeries(src.From, src.To, t.From, t.To); });
  if (!done) return takeBack();
  // The selection becomes the range that the fill reports, so a following fill starts from there.
  selectRect(*done);
  return Ok();
}

// --- Sheets and sizes --------------------------------------------------------------------------------------------

std::vector<std::string> ScriptHost::Sheets() {
  std::vector<std::string> out;
  for (sheet::Sheet* sh : book().Sheets()) out.push_back(sh->Name());
  return out;
}

std::string ScriptHost::ActiveSheet() { return s_.Shown().Name(); }

Status ScriptHost::ActivateSheet(std::string_view name) {
  sheet::Sheet* sh = book().Lookup(name);
  if (!sh) return Fail("there's no sheet named {}", name);
  QEL_TRY(showable(*sh));
  // Showing the sheet again is skipped when it is already the one shown.
  if (sh != &s_.Shown()) s_.ShowSheet(*sh);
  return Ok();
}

Result<std::string> ScriptHost::AddSheet(std::string_view name) {
  sheet::Workbook& wb = book();
  // The new sheet goes right after the one shown and is then shown itself. Its name is read back
  // from the sheet, not taken from the argument.
  auto made = wb.AddSheet(name, wb.Index(&s_.Shown()) + 1);
  if (!made) return std::unexpected(std::move(made.error()));
  s_.ShowSheet(**made);
  return (*made)->Name();
}

Status ScriptHost::MoveSheet(std::int64_t position) {
  sheet::Workbook& wb = book();
  if (position < 1 || position > wb.Len()) return Fail("position {} isn't between 1 and {}", position, wb.Len());
  // Scripts count positions from 1, the workbook from 0.
  wb.MoveSheet(&s_.Shown(), position - 1);
  return Ok();
}

Status ScriptHost::SetWidth(std::string_view cols, std::int64_t width) {
  std::optional<std::pair<std::int64_t, std::int64_t>> span;
  // Any range will do and only its columns count, so "B2:D9" sets B to D. A single column such as
  // "C" is read by the second branch.
  if (auto r = parseWhole(cols)) {
    span = {r->From.Col, r->To.Col};
  } else if (auto c = formula::ParseCol(TrimSpace(cols))) {
    span = {*c, *c};
  }
  if (!span) return Fail("not a column or columns: {}", cols);
  // The width is tested before the loop, so a bad one leaves all columns as they were.
  if (width < 1 || width > 240) return Fail("column width must be between 1 and 240");
  sheet::Sheet& sh = s_.Shown();
  for (std::int64_t c = span->first; c <= span->second; ++c) sh.SetColWidth(c, width);
  return Ok();
}

Status ScriptHost::SetHeight(std::string_view rows, std::int64_t height) {
  std::optional<std::pair<std::int64_t, std::int64_t>> span;
  if (auto r = parseWhole(rows)) {
    span = {r->From.Row, r->To.Row};
  } else if (auto n = rowNumber(TrimSpace(rows))) {
    // A lone row number is 1-based and becomes an index: "5" is row index 4.
    span = {*n - 1, *n - 1};
  }
  if (!span) return Fail("not a row or rows: {}", rows);
  if (height < 0 || height > 50) return Fail("row height must be between 1 and {} lines, or 0 to fit", 50);
  s_.Shown().SetRowHeight(span->first, span->second, height);
  return Ok();
}

// --- Commands ------------------------------------------------------------------------------------------------------

Status ScriptHost::Run(std::string_view id, const std::optional<std::string>& ans) {
  std::optional<CommandInfo> c = s_.Command(id);
  if (!c)
    return Fail("no command {}; the palette (Ctrl+K) lists them, and docs/reference/macro-api.md how to find ids",
                Quote(id));
  // A Macro value of 2 marks a command that is barred from scripts, with or without an answer.
  if (c->Macro == 2) return Fail("{} ({}) can't run in a macro", c->Title, id);
  // An answer for a command with its own hook goes there directly; RunCommand is not called, so no
  // dialog has to be opened and filled in.
  if (c->HasAnswer && ans) return answered(*c, id, *ans);
  if (!s_.Available(id)) return Fail("{} can't run now", c->Title);
  // RunCommand's outcome is read from the screen's mode, which is why answer has to follow at
  // once.
  s_.RunCommand(id);
  return answer(*c, id, ans);
}

Status ScriptHost::answered(const CommandInfo& c, std::string_view id, std::string_view ans) {
  if (Status st = s_.AnswerHook(id, ans); !st) {
    // A refused answer may leave a menu open. It is closed so that the script's next call doesn't
    // find the screen waiting for input.
    if (s_.Mode() == Mode::Menu) s_.CloseOverlay();
    return FailWrap(std::move(st.error()), "{}: ", c.Title);
  }
  // The answer is used up by now, so a further question is met with none and refused.
  return answer(c, id, std::nullopt);
}

Status ScriptHost::answer(const CommandInfo& c, std::string_view id, const std::optional<std::string>& ans) {
  // Looks at what the command left behind: an error, a prompt, a menu or nothing. Only a prompt
  // that was given an answer, or a mode not named here, goes on to the second switch.
  switch (s_.Mode()) {
    case Mode::Error:
      return takeBack();
    case Mode::Prompt:
      if (!ans) {
        // The label is read before the prompt is cancelled. Its closing colons are dropped so that
        // it fits into the sentence: "Name:" is quoted as Name.
        std::string label = s_.PromptLabel();
        while (!label.empty() && label.back() == ':') label.pop_back();
        s_.CancelPrompt();
        return Fail("{} asks {}: give run({}, answer=...)", c.Title, Quote(label), Quote(id));
      }
      s_.AcceptPrompt(*ans);
      break;
    case Mode::Menu:
      return choose(c, id, ans);
    default:
      break;
  }
  // The mode is read afresh because accepting the prompt may have run the command, failed or
  // opened something else. Only Ready counts as success; one answer can't serve a second question.
  switch (s_.Mode()) {
    case Mode::Error:
      return takeBack();
    case Mode::Ready:
      return Ok();
    default:
      if (s_.Mode() == Mode::Menu) s_.CloseOverlay();
      return Fail("{} asks more than one question; it can't run in a macro", c.Title);
  }
}

Status ScriptHost::choose(const CommandInfo& c, std::string_view id, const std::optional<std::string>& ans) {
  switch (s_.OpenOverlay()) {
    case Overlay::Picker: {
      // Pick is called only when there is an answer, and true means that an entry was chosen. A
      // missing answer and one that matches nothing both end in the message listing the titles,
      // which are read before the overlay closes.
      if (ans && s_.Pick(*ans)) return takeBack();
      std::vector<std::string> titles = s_.PickerTitles();
      s_.CloseOverlay();
      return Fail("{} asks for one of {}: give run({}, answer=...)", c.Title, fmt::join(titles, ", "), Quote(id));
    }
    case Overlay::Choice: {
      if (ans && s_.Choose(*ans)) return takeBack();
      // The question is read while the overlay is still open, for the same reason as the picker's
      // titles.
      std::string q = s_.ChoiceQuestion();
      s_.CloseOverlay();
      return Fail("{} asks {}: give run({}, answer=...) with one of its keys", c.Title, Quote(q), Quote(id));
    }
    default:
      s_.CloseOverlay();
      // A dialog can't be answered from here. When the command has an answer hook, the message
      // shows how to pass the choices; otherwise the script is told that it can't run the command.
      if (c.HasAnswer)
        return Fail("{} opens a dialog: give run({}, answer={{...}}) with its choices, as a recording writes them",
                    c.Title, Quote(id));
      return Fail("{} opens a dialog; it can't run in a macro", c.Title);
  }
}

}  // namespace qel::macro
