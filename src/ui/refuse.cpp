// Edit refusal: whether cells may be changed from here, with the sentence that says where the change belongs, the
// edit targets that commands declare as the cells they change, and the question asked before an edit of a
// protected part of a sheet.

#include "sheet/edit/clip.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "tui/sanitize.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"

namespace qel::ui {

bool Model::refuseEdit(Rect r, bool keepsSpills) {
  if (!mayEdit()) return true;
  for (const auto& h : Hooks().refusesEdit)
    if (h(*this)) return true;
  if (Status st = sheet->guardPivot(r); !st) {
    note = st.error().Message();
    return true;
  }
  if (keepsSpills) return false;
  if (auto in = sheet::InRegion(*sheet, r)) {
    const sheet::Region& g = in->first;
    if (g.Linked())
      note = "That cell shows part of a linked file: unlink it (Data > Linked file > Unlink) to edit it";
    else if (g.File.Paged)
      note = "A linked source is read-only: its rows are the file's";  // no notebook cell writes it
    else
      note = in->second.String() + " shows " + g.Name +
             ", a notebook cell's output: change the cell, or freeze the region";
    return true;
  }
  if (auto cell = sheet->InSpill(r.From, r.To)) {
    std::string anchor = sheet->SpillAnchor(*cell).value_or(*cell).String();
    note = cell->String() + " shows part of the array " + anchor + " spills: edit the formula in " + anchor;
    return true;
  }
  return false;
}

namespace {

constexpr std::int64_t lastCol = formula::MaxCols - 1;
constexpr std::int64_t lastRow = formula::MaxRows - 1;

}  // namespace

Rect cellTarget(const grid& g) { return {g.cur, g.cur}; }

Rect rowsTarget(const grid& g) { return {{0, g.selection().From.Row}, {lastCol, lastRow}}; }

Rect rowsBelowTarget(const grid& g) { return {{0, std::min(g.selection().To.Row + 1, lastRow)}, {lastCol, lastRow}}; }

Rect colsTarget(const grid& g) { return {{g.selection().From.Col, 0}, {lastCol, lastRow}}; }

Rect colsRightTarget(const grid& g) { return {{std::min(g.selection().To.Col + 1, lastCol), 0}, {lastCol, lastRow}}; }

Rect pasteInto(Rect sel, std::optional<std::pair<std::int64_t, std::int64_t>> copied) {
  if (!copied) return sel;
  Addr to{std::max(sel.To.Col, sel.From.Col + copied->first - 1),
          std::max(sel.To.Row, sel.From.Row + copied->second - 1)};
  return {sel.From, {std::min(to.Col, lastCol), std::min(to.Row, lastRow)}};
}

Rect pasteTarget(const grid& g, const clipboard& copied) {
  if (!copied.clip) return pasteInto(g.selection(), std::nullopt);
  return pasteInto(g.selection(), copied.clip->Size());
}

std::pair<Rect, bool> noCells(const grid&) { return {Rect{}, false}; }

std::pair<Rect, bool> selectedRowsTarget(const grid& g) {
  Rect s = g.selection();
  return {{{0, s.From.Row}, {lastCol, s.To.Row}}, true};
}

std::pair<Rect, bool> selectedColsTarget(const grid& g) {
  Rect s = g.selection();
  return {{{s.From.Col, 0}, {s.To.Col, lastRow}}, true};
}

// ---- Protections ----

namespace {

// What the command will change: its changes hook's answer, else its edits hook's rectangle; nothing (false)
// without either.
std::pair<Rect, bool> protectedTarget(Model& m, const command& c) {
  if (c.changes) return c.changes(m);
  if (c.edits) return {c.edits(m), true};
  return {Rect{}, false};
}

}  // namespace

bool Model::askProtected(Addr from, Addr to, std::function<tui::Cmd(Model&)> then) {
  // An answered question lets the edit through unasked, and so does a running macro (it sets protectOK for each
  // of its calls).
  if (protectOK) return false;
  std::optional<sheet::Protection> p = sheet->Protecting(formula::NewRect(from, to));
  if (!p) return false;
  std::string msg = (p->Sheet ? tui::StripControls(sheet->Name()) : p->Range.String()) + " is protected.";
  std::string desc = p->Desc.empty() ? "This part of the sheet shouldn't be changed by accident"
                                     : tui::StripControls(p->Desc) + ": shouldn't be changed by accident";
  ask(*this, mode_, std::move(msg), true, std::move(desc),
      {{"enter", "Edit anyway",
        [then = std::move(then)](Model& m) -> tui::Cmd {
          m.protectOK = true;
          struct reset {
            bool& ok;
            ~reset() { ok = false; }
          } done{m.protectOK};
          return then(m);
        }},
       {"esc", "Cancel", nullptr}});
  return true;
}

bool Model::askCommand(const command& c) {
  if (!c.edits && !c.changes) return false;
  if (protectOK) return false;
  auto [r, any] = protectedTarget(*this, c);
  std::string id = c.id;
  auto again = [id](Model& m) { return pkg().run(m, id); };
  if (any) return askProtected(r.From, r.To, again);
  // A change of no particular cells (an insert of rows) still counts as an edit of a protected sheet.
  for (const sheet::Protection& p : sheet->Protections())
    if (p.Sheet) return askProtected(p.Range.From, p.Range.To, again);
  return false;
}

bool Model::mayEdit() {
  for (const auto& h : Hooks().mayEdit)
    if (!h(*this)) return false;
  return true;
}

}  // namespace qel::ui
