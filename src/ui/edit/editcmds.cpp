// Undo and redo, fill down and right, inserting and deleting rows and columns, and the undo-cost question that
// runCommand asks before every edit with a rectangle.

#include "ui/checks.h"
#include "ui/edit/edit.h"
#include "ui/edit/editcmds.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/decor.h"
#include "ui/labels.h"
#include "ui/model.h"
#include "ui/room.h"

namespace qel::ui {
namespace {

// Carries out the commands that registerEdit puts into the registry: each takes the selection or
// the history step, calls the sheet, and reports through the model's note, its changed flag or
// ERROR mode. Work on many cells is announced on screen before the sheet is called, because the
// counts are taken from the state before the change. An edit whose undo would cost too much is
// held back by askUndoBytes, which keeps the command in a closure and runs it from the answer with
// undo switched off. Undo and redo share afterHistory, which must cope with a step that removed
// the sheet on screen.
constexpr std::int64_t lastRow = formula::MaxRows - 1;
constexpr std::int64_t lastCol = formula::MaxCols - 1;

// The shared ending of undo and redo: the note, the step's sheet on screen and its cells selected.
void afterHistory(Model& m, std::string_view verb, std::string_view nothing, const std::optional<sheet::Change>& c) {
  if (!c) {
    m.note = std::string(nothing);
    return;
  }
  m.note = std::string(verb) + ": " + c->Label;
  sheet::Workbook* wb = m.book();
  std::vector<sheet::Sheet*> all = wb->Sheets();
  // The step may have removed a sheet, leaving a pointer to nothing. The pointer is only compared
  // with the workbook's present sheets, and alive must come before any call through it, as in the
  // conditions below.
  auto alive = [&](sheet::Sheet* s) { return s && std::find(all.begin(), all.end(), s) != all.end(); };
  if (alive(c->Sheet) && !c->Sheet->Hidden()) {
    m.showSheet(c->Sheet);
  } else if (!alive(m.sheet) || m.sheet->Hidden()) {
    // The sheet on screen is gone or hidden, so a visible one takes its place. The active index is
    // clamped to the visible sheets: with two of them, an index of 2 gives the second.
    std::vector<sheet::Sheet*> vis = wb->Visible();
    if (!vis.empty()) {
      std::int64_t i = std::clamp<std::int64_t>(wb->Active(), 0, std::int64_t(vis.size()) - 1);
      // The sheet on screen may be gone: showSheet must not read its place.
      m.sheet = vis[std::size_t(i)];
      // The cursor and selection belonged to the sheet that went, so they start again at the first
      // cell.
      m.cur = m.ext = {};
      m.clearSelection();
      wb->SetActive(m.sheet);
    }
  }
  // Steps on tabs or macros have no cells to select. The sheet is compared too, because a step on
  // a hidden sheet leaves another one on screen, where its rectangle would mean nothing.
  if (!c->Tabs && !c->Macros && c->Sheet == m.sheet) {
    m.selectRect(c->Focus.From, c->Focus.To);
    // The view shows where the step begins, its active cell, not the far corner of a tall range.
    if (m.selecting) m.restingEnd = m.ext;
  }
  syncChanged(m);
}

// A big step taken back or done again holds the screen as long as its making did: the screen says so first.
void sayLongStep(Model& m, bool redo) {
  const sheet::Workbook* wb = m.book();
  if (!wb) return;
  // The step is looked up among the workbook author's own steps and only read here; taking it is
  // left to Undo or Redo. A negative index means there is none, and the "nothing" note follows
  // later.
  const sheet::History& h = wb->hist();
  std::ptrdiff_t i = redo ? h.ownRedo(wb->Author()) : h.ownUndo(wb->Author());
  if (i < 0) return;
  const auto& st = redo ? h.redo[std::size_t(i)] : h.undo[std::size_t(i)];
  if (!st) return;
  std::int64_t cells = 0;
  for (const auto& [sheet, image] : st->cells) cells += image.count();
  // A row move keeps no image of its cells, so they are counted as rows times columns: 1,000 rows
  // moved across A:C add 3,000.
  for (const sheet::RowMove& mv : st->moves) cells += std::int64_t(mv.to.size()) * (mv.r.To.Col - mv.r.From.Col + 1);
  if (cells >= Model::longCells || st->bytes >= Model::longBytes)
    m.workOn((redo ? "Redoing " : "Undoing ") + st->label + "…");
}

tui::Cmd undo(Model& m) {
  if (undoBlocked(m, false)) return {};
  // Must come before Undo, which uses up the step that this looks at.
  sayLongStep(m, false);
  m.drawAtCalc();
  // Undo runs while the arguments are evaluated, so m.sheet may already point to a removed sheet
  // when afterHistory begins.
  afterHistory(m, "Undid", "Nothing to undo", m.sheet->Undo());
  return {};
}

tui::Cmd redo(Model& m) {
  if (undoBlocked(m, true)) return {};
  sayLongStep(m, true);
  m.drawAtCalc();
  afterHistory(m, "Redid", "Nothing to redo", m.sheet->Redo());
  return {};
}

tui::Cmd fill(Model& m, bool down) {
  Rect sel = m.selection();
  if (auto saying = longFill(sel)) m.workOn(std::move(*saying));
  auto done = writeChecked(m, "Fill", [&] { return down ? m.sheet->FillDown(sel.From, sel.To) : m.sheet->FillRight(sel.From, sel.To); });
  // A fill that writeChecked turned down leaves the workbook's changed state as it was.
  if (done) m.changed = true;
  return {};
}

// An insert or delete failed: ERROR mode with its message.
void structural(Model& m, const Status& st) {
  if (!st) m.fail(st.error().Message());
  else m.changed = true;
}

// Both corners belong to the rectangle, hence the + 1: rows 2 to 4 are three.
std::int64_t rowsOf(const Rect& r) { return r.To.Row - r.From.Row + 1; }
std::int64_t colsOf(const Rect& r) { return r.To.Col - r.From.Col + 1; }

// Before an insert or delete that shifts this many cells, the screen names the move: it takes a while on a big
// sheet, and no Esc stops it (only the recalculation after it).
void sayLongShift(Model& m, bool rows, bool insert, std::int64_t at, std::int64_t n) {
  const sheet::Occupancy& stored = m.sheet->cells().stored();
  // A quick way out: a sheet that stores fewer cells than the threshold can't have that many to
  // move, so the count by column is skipped.
  if (stored.len() < Model::longCells) return;
  std::int64_t moved = 0;
  // For rows, the stored cells from row at down count in every column; for columns, those from
  // column at rightwards count over the full height. On a delete the lines that go are included.
  for (std::int32_t c : stored.colsIn(rows ? 0 : at, lastCol))
    moved += stored.countIn(c, rows ? at : 0, lastRow);
  if (moved < Model::longCells) return;
  std::string what = rows ? (n == 1 ? " row…" : " rows…") : (n == 1 ? " column…" : " columns…");
  m.workOn((insert ? "Inserting " : "Deleting ") + transfer::Thousands(n) + what);
}

constexpr std::string_view edgeMsg = "There's data at the edge of the sheet that would be pushed off";

// Inserts as many rows (columns) as the selection spans, before it or after it.
tui::Cmd insertLines(Model& m, bool rows, bool after) {
  Rect s = m.selection();
  std::int64_t last = rows ? s.To.Row : s.To.Col, first = rows ? s.From.Row : s.From.Col;
  // Inserting after the last line would begin one past the sheet, so it is refused before the
  // sheet is called.
  if (after && last == (rows ? lastRow : lastCol)) {
    m.fail(edgeMsg);
    return {};
  }
  // With rows 2 and 3 selected, first is 1 and last is 2, so n is 2. Inserting above begins at
  // index 1, inserting below at index 3.
  std::int64_t at = after ? last + 1 : first, n = last - first + 1;
  sayLongShift(m, rows, true, at, n);
  structural(m, rows ? m.sheet->InsertRows(at, n) : m.sheet->InsertCols(at, n));
  return {};
}

bool wholeCols(Model& m) { return m.selecting && m.whole == WholeCols; }

}  // namespace

// The switch to GB comes at 1,000 MiB, not 1,024, so the MB form never needs four digits; 1,000
// MiB reads "1.0 GB". The shift rounds down, so anything under one MiB is "0 MB".
std::string byteSize(std::int64_t n) {
  if (n >= std::int64_t(1000) << 20) return fmt::format("{:.1f} GB", double(n) / double(std::int64_t(1) << 30));
  return fmt::format("{} MB", n >> 20);
}

bool undoCostFirst(Model& m, const command& c, const std::optional<Rect>& target) {
  // A command without a target rectangle is not asked about. Otherwise its run function is copied
  // into the question, to be called when the answer comes.
  return target && askUndoCost(m, *target, c.run);
}

bool askUndoCost(Model& m, Rect r, std::function<tui::Cmd(Model&)> then, std::int64_t limit) {
  // The lambda refers to local variables, which is sound because askUndoBytes calls it before
  // returning and does not keep it.
  return askUndoBytes(m, [&] { return m.sheet->UndoCost(r); }, std::move(then), limit);
}

bool askUndoBytes(Model& m, const std::function<std::int64_t()>& costOf, std::function<tui::Cmd(Model&)> then,
                  std::int64_t limit) {
  // Set while an agreed command runs, so that a check met on the way doesn't ask the same question
  // again. It comes before costOf, which may have to go through many cells.
  if (m.undoOK) return false;
  std::int64_t cost = costOf();
  if (cost <= limit) return false;
  // The answer arrives in a later update, so the present protectOK is kept in the closure and put
  // back for the run.
  bool protect = m.protectOK;
  ask(m, m.mode_, "This can't be undone: it would take " + byteSize(cost) + " of undo history.", true,
        "Going on runs it without undo and forgets the changes before it",
        {{"enter", "Go on without undo",
          [protect, then = std::move(then)](Model& m) -> tui::Cmd {
            m.undoOK = true;
            m.protectOK = protect;
            tui::Cmd out;
            // The command's result is passed out through the captured variable, since the callback
            // itself returns nothing.
            m.book()->WithoutUndo([&] { out = then(m); });
            syncChanged(m);
            // Both permissions cover this one run; left set, they would let the next edit through
            // without a question.
            m.undoOK = false;
            m.protectOK = false;
            return out;
          }},
         {"esc", "Cancel", nullptr}});
  return true;
}

void registerEdit(registry& t) {
  t.add("edit.undo", "Undo", "Undo the last change", 2, undo);
  t.add("edit.redo", "Redo", "Redo the last undone change", 2, redo);
  // The rectangle given as edits is what the undo question is asked about. Undo and redo are
  // registered without one.
  auto sel = [](Model& m) { return m.selection(); };
  t.add("edit.fill_down", "Fill down", "Copy the top row of the selection into the rows below it", 0,
        [](Model& m) { return fill(m, true); })
      .edits = sel;
  t.add("edit.fill_right", "Fill right", "Copy the left column of the selection into the columns right of it", 0,
        [](Model& m) { return fill(m, false); })
      .edits = sel;

  // Registers one insert or delete of lines. The inserts below pass noCells as what they change,
  // the deletes the selected lines, while edits names the target used for the undo cost.
  auto lines = [&](std::string id, std::string title, std::string desc, std::function<tui::Cmd(Model&)> run,
                   std::function<formula::Rect(Model&)> edits,
                   std::function<std::pair<formula::Rect, bool>(Model&)> changes) {
    command& c = t.add(std::move(id), std::move(title), std::move(desc), 0, std::move(run));
    c.edits = std::move(edits);
    c.changes = std::move(changes);
    c.keepsSpills = true;
  };
  lines("insert.row_above", "Insert rows above", "Insert as many rows above the selection as it spans",
        [](Model& m) { return insertLines(m, true, false); }, rowsTarget, noCells);
  lines("insert.row_below", "Insert rows below", "Insert as many rows below the selection as it spans",
        [](Model& m) { return insertLines(m, true, true); }, rowsBelowTarget, noCells);
  lines("insert.col_left", "Insert columns left", "Insert as many columns left of the selection as it spans",
        [](Model& m) { return insertLines(m, false, false); }, colsTarget, noCells);
  lines("insert.col_right", "Insert columns right", "Insert as many columns right of the selection as it spans",
        [](Model& m) { return insertLines(m, false, true); }, colsRightTarget, noCells);
  lines("delete.row", "Delete rows", "Delete the selected rows; references to them become #REF!",
        [](Model& m) -> tui::Cmd {
          Rect s = m.selection();
          // Counts and announces before the delete, while the cells to be moved are still in their
          // old places.
          sayLongShift(m, true, false, s.From.Row, rowsOf(s));
          structural(m, m.sheet->DeleteRows(s.From.Row, rowsOf(s)));
          return {};
        },
        rowsTarget, selectedRowsTarget);
  lines("delete.col", "Delete columns", "Delete the selected columns; references to them become #REF!",
        [](Model& m) -> tui::Cmd {
          Rect s = m.selection();
          sayLongShift(m, false, false, s.From.Col, colsOf(s));
          structural(m, m.sheet->DeleteCols(s.From.Col, colsOf(s)));
          return {};
        },
        colsTarget, selectedColsTarget);
  // Through runCommand, so that the checks of the command chosen apply.
  t.add("insert.selection", "Insert rows or columns",
        "Insert rows above the selection, or columns left of it when whole columns are selected", 0,
        [](Model& m) { return m.runCommand(wholeCols(m) ? "insert.col_left" : "insert.row_above"); });
  t.add("delete.selection", "Delete rows or columns",
        "Delete the selected rows, or columns when whole columns are selected", 0,
        [](Model& m) { return m.runCommand(wholeCols(m) ? "delete.col" : "delete.row"); });

  // Inserting and deleting have one key each for rows and columns; the .selection commands choose
  // by what is selected.
  for (auto [key, id] : {std::pair{"ctrl+z", "edit.undo"}, {"ctrl+y", "edit.redo"}, {"ctrl+shift+z", "edit.redo"},
                         {"ctrl+d", "edit.fill_down"}, {"ctrl+r", "edit.fill_right"},
                         {"ctrl+alt+=", "insert.selection"}, {"ctrl+alt+-", "delete.selection"}})
    t.bind(key, id);
  // Terminals that report the shifted letter instead of the shift.
  t.keyAliases["ctrl+Z"] = "ctrl+shift+z";
}

}  // namespace qel::ui
