// Number formats and styles of ranges as undo steps, the visitor they share, and the format a cell is shown
// with.

#include "sheet/display.h"
#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// The largest range whose blank cells are formatted one by one. A1:C3 has 9 cells and is filled;
// A1:Z3000 has 26 * 3000 = 78000, so only its stored cells are visited.
constexpr std::int64_t MaxVisited = 65536;

}  // namespace

value::Format Sheet::DisplayFormat(Addr a) const {
  CellStore::LookAt own = cells_.look(a);
  if (!own.f.IsZero()) return own.f;
  // A stored cell marked as having its own formatting ignores the row and column formats. That
  // keeps a cell cleared inside a formatted column clear.
  if (!lines_.none() && !(own.stored && own.st.own)) {
    value::Format in = inherited(a).Format;
    if (!in.IsZero()) return in;
  }
  return cells_.autoAt(a);
}

int Sheet::Display(Addr a, int width, std::string& out) const {
  return DisplayInto(out, cells_.value(a), DisplayFormat(a), width, Locale());
}

void Sheet::eachCell(Addr from, Addr to, bool all, Visitor v) {
  Rect r = NewRect(from, to);
  auto visit = [&](Addr a) {
    // The visitor edits a copy of the formatting in effect, inherited parts included, and the
    // result is then written back to the cell.
    LineFmt l = effective(a);
    v(a, l);
    placeFormat(a, l.Format, l.Style);
  };
  std::int64_t w = r.To.Col - r.From.Col + 1, h = r.To.Row - r.From.Row + 1;
  if (all && w * h <= MaxVisited) {
    for (std::int64_t row = r.From.Row; row <= r.To.Row; ++row)
      for (std::int64_t col = r.From.Col; col <= r.To.Col; ++col) visit(Addr{col, row});
    return;
  }
  for (Addr a : cellsIn(r)) visit(a);
}

void Sheet::eachFormat(Addr from, Addr to, bool all, Visitor v) {
  Rect r = NewRect(from, to);
  // Cells are visited one by one only when formatLines does not take the range as whole lines.
  if (!formatLines(r.From, r.To, v)) eachCell(r.From, r.To, all, v);
}

void Sheet::SetFormat(Addr from, Addr to, const value::Format& f) {
  Rect r = NewRect(from, to);
  std::string label = "format " + r.String() + " as " + std::string(FormatTitle(f.Kind));
  wb_->change(this, std::move(label), r, [&] {
    // The automatic format creates no cells: on an empty A1:B2 there is nothing to visit.
    eachFormat(r.From, r.To, !f.IsZero(), [&](Addr, LineFmt& l) { l.Format = f; });
  });
}

void Sheet::SetStyle(Addr from, Addr to, FnRef<void(Style&)> change) {
  Rect r = NewRect(from, to);
  wb_->change(this, "style " + r.String(), r, [&] {
    eachFormat(r.From, r.To, true, [&](Addr, LineFmt& l) { change(l.Style); });
  });
}

void Sheet::ClearFormatting(Addr from, Addr to) {
  Rect r = NewRect(from, to);
  wb_->change(this, "clear formatting " + r.String(), r, [&] {
    eachFormat(r.From, r.To, false, [&](Addr, LineFmt& l) { l = LineFmt{}; });
  });
}

void Sheet::AdjustDecimals(Addr from, Addr to, std::int64_t delta) {
  Rect r = NewRect(from, to);
  std::string label = (delta < 0 ? "fewer decimals in " : "more decimals in ") + r.String();
  wb_->change(this, std::move(label), r, [&] {
    // Goes cell by cell even for whole columns, because the new format depends on each cell's own
    // value and shown format.
    eachCell(r.From, r.To, false, [&](Addr a, LineFmt& l) {
      if (!cells_.filledAt(a)) return;
      l.Format = DisplayFormat(a).WithDecimals(delta, cells_.value(a).Num);
    });
  });
}

}  // namespace qel::sheet
