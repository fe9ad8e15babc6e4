// A cell's output on a sheet: the picker of where to send it, the anchor prompt, the region made and filled; the
// outputs of selected cells cleared; and the region commands that freeze or remove a sent output on the sheet.

#include "ui/notebook/nbsend.h"

#include <string>

#include "formula/ref.h"
#include "notebook/book.h"
#include "notebook/run/run.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/links/links.h"
#include "ui/model.h"
#include "ui/notebook/nbstate.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/notebook/notebook.h"
#include "ui/pickers.h"
#include "ui/sheetlist.h"

namespace qel::ui {

namespace {

// Unlike notebookPlace, this carries no selection and never falls back to the sheet on screen.
// Grid stays unset when no ordinary sheet was recorded or the recorded one has left the workbook.
notebook::Place placeFor(Model& m) {
  notebook::Place at;
  at.Screen = true;
  const nbRuns& r = runsOf(m);
  if (m.book() && r.grid && m.book()->Index(r.grid) >= 0) at.Grid = r.grid;
  return at;
}

tui::Cmd sendTo(Model& m, sheet::Sheet* nb, const std::string& name, sheet::Sheet* target, formula::Addr anchor) {
  sheet::Workbook* wb = m.book();
  // The target was chosen when the picker or prompt opened, so it is looked up again here; a sheet
  // no longer in the workbook ends the send silently.
  if (!wb || wb->Index(target) < 0) return {};
  auto note = notebook::SendTo(*wb, name, *target, anchor, placeFor(m));
  if (!note) {
    m.fail(note.error().Message());
    return {};
  }
  syncChanged(m);
  if (nb && wb->Index(nb) >= 0 && m.sheet != nb) m.showSheet(nb);
  m.note = *note;
  return {};
}

tui::Cmd sendToNewSheet(Model& m, sheet::Sheet* nb, const std::string& name) {
  sheet::Workbook* wb = m.book();
  if (!wb) return {};
  // The new sheet lands right after the notebook: a notebook at index 0 gives index 1.
  auto added = wb->AddSheet(freeSheetName(*wb, name), wb->Index(nb) + 1);
  if (!added) {
    m.fail(added.error().Message());
    return {};
  }
  return sendTo(m, nb, name, *added, {0, 0});
}

// Where an output goes on a sheet unless the user says otherwise: A1 of an empty sheet, else the top of the
// second column right of what the sheet holds, so that one blank column keeps the output apart from the data
// (below it when no column is left).
formula::Addr besideUsed(const sheet::Sheet& s) {
  std::optional<formula::Rect> used = usedRange(s);
  if (!used) return {0, 0};
  // Columns count from 0, so with E (4) as the last used column the proposal is G (6), and F stays
  // blank.
  if (used->To.Col + 2 < formula::MaxCols) return {used->To.Col + 2, 0};
  // The row is capped at the last one, so on a sheet filled to the bottom the proposal can be a
  // used cell; it is only the prompt's default, and SendTo still judges the anchor.
  return {0, std::min<std::int64_t>(used->To.Row + 2, formula::MaxRows - 1)};
}

tui::Cmd askSendCell(Model& m, sheet::Sheet* nb, const std::string& name, sheet::Sheet* target) {
  formula::Addr at = besideUsed(*target);
  // Nothing is sent yet: the callback does it once an address is entered. It gets the model as its
  // own argument and holds copies of the rest, because this call has returned by then.
  openText(m, m.mode_, m.entry, "Send " + name + " to " + target->Name() + " at:", at.String(),
           [nb, name, target](Model& m, std::string text) -> tui::Cmd {
             auto a = formula::ParseAddr(nbview::trimmed(text));
             if (!a) {
               m.fail(text + " isn't a cell");
               return {};
             }
             return sendTo(m, nb, name, target, *a);
           });
  return {};
}

tui::Cmd sendCell(Model& m) {
  nbview::View* v = notebookView(m);
  sheet::Workbook* wb = m.book();
  if (!v || !wb) return {};
  // An open edit ends before the position and the cell list are read.
  v->StopEdit();
  sheet::Sheet* nb = m.sheet;
  std::int64_t pos = v->Selected().first;
  notebook::SendName sn = notebook::NameForSend(*wb, *nb, pos);
  // A source comes back when the cell has to be given a name first, as when an unnamed third cell
  // becomes "cell3 = ...". It is stored before the picker opens, so leaving the picker without a
  // choice keeps the name.
  if (!sn.Source.empty()) {
    auto cells = notebook::NotebookCells(*nb);
    // The check comes before the cast, which would turn a negative position into a huge index.
    if (pos < 0 || pos >= static_cast<std::int64_t>(cells.size())) return {};
    cells[static_cast<std::size_t>(pos)].Source = sn.Source;
    storeCells(m, *nb, "name cell " + std::to_string(pos + 1), std::move(cells));
  }
  // An output that is already on a sheet is not sent twice; the note tells where it is.
  if (std::string where = notebook::SentWhere(*wb, sn.Name); !where.empty()) {
    m.note = where;
    return {};
  }
  std::string name = sn.Name;
  // Pick takes no arguments, so the items hold a pointer to the model, which has to outlive the
  // open picker.
  Model* mp = &m;
  std::vector<picker::Item> items;
  picker::Item fresh;
  fresh.Title = "New sheet " + name;
  fresh.Desc = "Add a sheet named " + name + " with the output at A1";
  fresh.Pick = [mp, nb, name]() -> tui::Cmd {
    closeOverlay(*mp, mp->entry, mp->mode_);
    return sendToNewSheet(*mp, nb, name);
  };
  items.push_back(std::move(fresh));
  for (sheet::Sheet* s : visibleSheets(m)) {
    if (notebook::IsNotebook(*s)) continue;
    picker::Item it;
    it.Title = s->Name();
    it.Name = static_cast<int>(it.Title.size());
    it.Desc = "Put the output on " + s->Name();
    it.Pick = [mp, nb, name, s]() -> tui::Cmd {
      // The picker closes first because the address prompt takes over the same entry and mode.
      closeOverlay(*mp, mp->entry, mp->mode_);
      return askSendCell(*mp, nb, name, s);
    };
    items.push_back(std::move(it));
  }
  openPicker(m, "Send " + name + " to", "Type a sheet name", 60, std::move(items)).Action = "send";
  return {};
}

void clearCellOutputs(Model& m) {
  nbview::View* v = notebookView(m);
  sheet::Workbook* wb = m.book();
  if (!v || !wb) return;
  // Both ends are included and count from 0: a = 0 and b = 2 clear three cells, and the note says
  // "cells 1 to 3".
  auto [a, b] = v->Range();
  auto cells = notebook::NotebookCells(*m.sheet);
  for (std::int64_t i = a; i <= b && i < static_cast<std::int64_t>(cells.size()); ++i) {
    const notebook::Cell& c = cells[static_cast<std::size_t>(i)];
    if (!notebook::OutputOf(*wb, c.ID)) continue;
    // The stored output goes first, so that the feed after it finds none and empties the region
    // the cell was sent to.
    notebook::SetOutput(*wb, c.ID, std::nullopt);
    (void)notebook::FeedOutput(*wb, notebook::Name(c), placeFor(m));
    // Set only when an output was really removed; the note appears either way.
    m.changed = true;
  }
  m.note = "Cleared the output of " + (a == b ? "cell " + std::to_string(a + 1)
                                              : "cells " + std::to_string(a + 1) + " to " + std::to_string(b + 1));
}

bool onOutputRegion(Model& m) {
  return m.sheet && !notebook::IsNotebook(*m.sheet) && notebook::OutputRegionAt(*m.sheet, m.cur).has_value();
}

}  // namespace

void moveOutput(Model& m, const std::string& from, const std::string& to) {
  sheet::Workbook* wb = m.book();
  if (!wb) return;
  auto found = sheet::LookupRegion(*wb, from);
  // A cell whose output was never sent has no region to rename, which is no error; a region of
  // that name that holds no output is left alone.
  if (!found || !found->Region.Output) return;
  if (Status st = notebook::RenameRegion(*wb, found->Region.Name, to); !st) {
    m.warn = st.error().Message();
    return;
  }
  // The feed goes by the new name, so it has to follow the rename. If it fails, the region is
  // already renamed, and the change is still synced.
  if (Status st = notebook::FeedOutput(*wb, to, placeFor(m)); !st) m.warn = st.error().Message();
  syncChanged(m);
}

std::string outputLine(const grid& g, const theme::Theme& th) {
  const sheet::Workbook* wb = g.sheet ? g.sheet->Book() : nullptr;
  if (!wb || notebook::IsNotebook(*g.sheet)) return "";
  std::string line = notebook::RegionLine(*wb, *g.sheet, g.cur);
  // An empty line skips the styling, so that it stays empty for the caller.
  return line.empty() ? line : th.Muted.Render(line);
}

void registerNotebookSends(registry& t) {
  auto codeCell = [](Model& m) {
    nbview::View* v = notebookView(m);
    // Off a notebook there is no view, hence no cell, and the command is disabled just as it is on
    // a cell that isn't code.
    auto c = v ? v->Cell() : std::nullopt;
    return c && c->kind == notebook::Kind::Code;
  };
  t.add("nb.clear_output", "Clear output", "Clear the selected cells' outputs", 2, [](Model& m) -> tui::Cmd {
     clearCellOutputs(m);
     return {};
   }).enabled = codeCell;
  t.add("nb.send", "Send to sheet", "Put the cell's output on a sheet, kept up to date whenever the cell runs", 2,
        sendCell)
      .enabled = codeCell;
  // The region commands: the change, then its note, or ERROR with its refusal.
  auto onRegion = [](Result<std::string> (*op)(sheet::Sheet&, formula::Addr)) {
    // op is captured by value, as the command runs long after onRegion has returned.
    return [op](Model& m) -> tui::Cmd {
      auto note = op(*m.sheet, m.cur);
      if (!note) {
        m.fail(note.error().Message());
        return {};
      }
      syncChanged(m);
      m.note = *note;
      return {};
    };
  };
  t.add("region.freeze", "Freeze output",
        "Turn the output sent here into plain values you can edit; the cell no longer updates it", 0,
        onRegion(notebook::FreezeOutput))
      .enabled = onOutputRegion;
  t.add("region.delete", "Remove output", "Remove the output sent here and its values from the sheet", 0,
        onRegion(notebook::DeleteOutput))
      .enabled = onOutputRegion;
}

// Skips sendCell's naming step and its check for an output already sent, so the caller passes a
// name the cell already has.
tui::Cmd sendOutputToNewSheet(Model& m, sheet::Sheet* nb, const std::string& name) {
  return sendToNewSheet(m, nb, name);
}

}  // namespace qel::ui
