// The notebook's cell edits on the view shown: adding, deleting, retyping, copying, cutting, pasting, moving and
// naming cells, each stored as one undo step with the selection following the cells.

#include "ui/notebook/nbcells.h"

#include <string>
#include <vector>

#include "notebook/book.h"
#include "sheet/workbook.h"
#include "ui/model.h"
#include "ui/notebook/nbsend.h"
#include "ui/notebook/nbstate.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/notebook/notebook.h"
#include "ui/pickers.h"

namespace qel::ui {

namespace {

// Both numbers are zero-based and the range includes its ends, so (2, 2) reads "cell 3" and (2, 4)
// reads "cells 3 to 5".
std::string cellWords(std::int64_t a, std::int64_t b) {
  if (a == b) return "cell " + std::to_string(a + 1);
  return "cells " + std::to_string(a + 1) + " to " + std::to_string(b + 1);
}

}  // namespace

tui::Cmd addNotebookCell(Model& m, bool below, bool editIt) {
  nbview::View* v = notebookView(m);
  if (!v) return {};
  // An open edit is ended before the cells are read. Read earlier, the list could hold the old
  // text and storing it would undo what was typed.
  v->StopEdit();
  auto cells = notebook::NotebookCells(*m.sheet);
  auto [a, b] = v->Range();
  // With cells 1 to 3 selected, "below" inserts at 4 and "above" at 1; an empty notebook has no
  // range to go by and takes 0.
  std::int64_t at = cells.empty() ? 0 : (below ? b + 1 : a);
  cells.insert(cells.begin() + at, notebook::Cell{0, notebook::Kind::Code, ""});
  storeCells(m, *m.sheet, "add cell", std::move(cells));
  v->Select(at, false);
  // The edit opens on the selected cell, so the new cell has to be stored and selected first.
  return editIt ? v->StartEdit() : tui::Cmd{};
}

void deleteNotebookCells(Model& m) {
  nbview::View* v = notebookView(m);
  if (!v) return;
  auto cells = notebook::NotebookCells(*m.sheet);
  if (cells.empty()) return;
  v->StopEdit();
  // Read again because ending the edit may have stored new text; the first read only told whether
  // there is anything to delete.
  cells = notebook::NotebookCells(*m.sheet);
  auto [a, b] = v->Range();
  // b is the last selected cell, not one past it, hence the + 1: a = 1, b = 2 erases two cells.
  cells.erase(cells.begin() + a, cells.begin() + b + 1);
  std::string words = cellWords(a, b);
  storeCells(m, *m.sheet, "delete " + words, std::move(cells));
  v->Select(a, false);
  m.note = "Deleted " + words + (a == b ? ": z brings it back" : ": z brings them back");
}

void setCellKind(Model& m, notebook::Kind k) {
  nbview::View* v = notebookView(m);
  if (!v) return;
  auto cells = notebook::NotebookCells(*m.sheet);
  auto [a, b] = v->Range();
  // This pass changes a copy that is never stored. It only finds out whether a selected cell
  // differs from k, so that a call with nothing to change adds no undo step and leaves an open
  // edit open.
  bool any = false;
  for (auto i = a; i <= b && i < static_cast<std::int64_t>(cells.size()); ++i) {
    if (cells[static_cast<std::size_t>(i)].Kind != k) {
      cells[static_cast<std::size_t>(i)].Kind = k;
      any = true;
    }
  }
  if (!any) return;
  v->StopEdit();
  // The kinds are set on a fresh list, since the copy above may lack the text the edit just
  // stored.
  auto fresh = notebook::NotebookCells(*m.sheet);
  for (auto i = a; i <= b && i < static_cast<std::int64_t>(fresh.size()); ++i)
    fresh[static_cast<std::size_t>(i)].Kind = k;
  storeCells(m, *m.sheet, "change " + cellWords(a, b), std::move(fresh));
  v->SelectRange(a, b);
}

void copyNotebookCells(Model& m, bool cut) {
  nbview::View* v = notebookView(m);
  if (!v) return;
  auto cells = notebook::NotebookCells(*m.sheet);
  if (cells.empty()) return;
  auto [a, b] = v->Range();
  std::string words = cellWords(a, b);
  std::vector<notebook::Cell> clip(cells.begin() + a, cells.begin() + b + 1);
  // The copies give up their IDs, so pasting them, even several times, never puts a second cell
  // with the same ID in the notebook.
  for (auto& c : clip) c.ID = 0;
  stateOf(m.nb, m).clip = std::move(clip);
  if (!cut) {
    m.note = "Copied " + words + ": v pastes below, V above";
    return;
  }
  v->StopEdit();
  // The clip is already kept at this point; this second read is for the cells that stay, with any
  // text the ended edit stored.
  cells = notebook::NotebookCells(*m.sheet);
  cells.erase(cells.begin() + a, cells.begin() + b + 1);
  storeCells(m, *m.sheet, "cut " + words, std::move(cells));
  v->Select(a, false);
  m.note = "Cut " + words + ": v pastes below, V above";
}

void pasteNotebookCells(Model& m, bool above) {
  nbview::View* v = notebookView(m);
  if (!v) return;
  const auto& clip = stateOf(m.nb, m).clip;
  if (clip.empty()) return;
  v->StopEdit();
  auto cells = notebook::NotebookCells(*m.sheet);
  auto [a, b] = v->Range();
  std::int64_t at = cells.empty() ? 0 : (above ? a : b + 1);
  // The clip is copied in, not moved, so the same cells can be pasted again.
  cells.insert(cells.begin() + at, clip.begin(), clip.end());
  auto n = static_cast<std::int64_t>(clip.size());
  storeCells(m, *m.sheet, n == 1 ? "paste cell" : "paste " + std::to_string(n) + " cells", std::move(cells));
  // Three cells pasted at 4 leave 4 to 6 selected.
  v->SelectRange(at, at + n - 1);
}

void moveNotebookCells(Model& m, int step) {
  nbview::View* v = notebookView(m);
  if (!v) return;
  auto cells = notebook::NotebookCells(*m.sheet);
  if (cells.empty()) return;
  auto [a, b] = v->Range();
  // The whole block must fit after the move: of 5 cells, 3 to 4 can't go down, as 4 + 1 is past
  // the last index.
  if (a + step < 0 || b + step >= static_cast<std::int64_t>(cells.size())) return;
  // Remembers which end of the range the selection stands on, so that it can be restored the same
  // way round after the move.
  bool onLast = v->Selected().first == b;
  v->StopEdit();
  cells = notebook::NotebookCells(*m.sheet);
  std::vector<notebook::Cell> moved(cells.begin() + a, cells.begin() + b + 1);
  cells.erase(cells.begin() + a, cells.begin() + b + 1);
  // The index counts in the list without the block: for A B C D E with B C moved down, A D E is
  // left and inserting at 2 gives A D B C E.
  cells.insert(cells.begin() + a + step, moved.begin(), moved.end());
  storeCells(m, *m.sheet, "move " + cellWords(a, b), std::move(cells));
  std::int64_t na = a + step, nb = b + step;
  if (onLast) {
    v->SelectRange(na, nb);
  } else {
    v->SelectRange(nb, na);
  }
}

void openCellName(Model& m) {
  nbview::View* v = notebookView(m);
  if (!v) return;
  auto cell = v->Cell();
  if (!cell) return;
  std::string current = notebook::Name(notebook::Cell{cell->id, cell->kind, cell->source});
  // The answer comes later, when the cell may have another index, so the prompt keeps its ID.
  std::int64_t id = cell->id;
  openText(m, m.mode_, m.entry, "Name the cell:", current, [id, current](Model& m, std::string text) -> tui::Cmd {
    std::string name(nbview::trimmed(text));
    // An empty answer takes the name away and an unchanged one can't clash with itself, so neither
    // is checked.
    if (!name.empty() && name != current) {
      if (Status st = notebook::ValidName(name); !st) {
        m.fail(st.error().Message());
        return {};
      }
      // FreeCellName hands back the name itself when it is free; a different result means it is
      // taken.
      if (m.book() && notebook::FreeCellName(*m.book(), name) != name) {
        m.fail("$" + name + " is taken: another cell or region has that name");
        return {};
      }
    }
    // By the time of the answer another sheet may be shown, and then nothing is renamed.
    if (!m.sheet || !notebook::IsNotebook(*m.sheet)) return {};
    auto cells = notebook::NotebookCells(*m.sheet);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].ID != id) continue;
      cells[i].Source = notebook::WithName(cells[i].Source, name);
      storeCells(m, *m.sheet, "name cell " + std::to_string(i + 1), std::move(cells));
      // The sent output follows its cell: left under the old name it would keep the old rows as a cell gone.
      if (!current.empty() && !name.empty() && name != current) moveOutput(m, current, name);
      // The list was moved into storeCells, so the loop must not go on reading it.
      break;
    }
    return {};
  });
}

}  // namespace qel::ui
