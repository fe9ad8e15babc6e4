// What editing attaches to the core: its commands and menu entries, and its hooks on keys, pasting, the mouse, the
// grid's marks and the frame's lines.

#include <string>

#include "ui/commands.h"
#include "ui/edit/edit.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/mouse.h"
#include "ui/paste.h"
#include "ui/recorder.h"

namespace qel::ui {

// Wires editing into the registry and the hooks; nothing acts until those are called. Handlers
// share a convention: false or nullopt passes the event on, while true or a value claims it. A
// hook that returns the wrong one either swallows input meant for others or lets it act twice.
void attachEdit(registry &t, hooks &h) {
  registerClip(t);
  registerEdit(t);
  registerFilter(t);
  registerFind(t);
  registerSort(t);
  registerTrace(t);
  registerErrorBox(t);
  registerEvaluate(t);

  // Menu entries name their commands by id, so an id changed in one of the register functions
  // above must be changed here and in the context menus too.
  t.menu({"Edit"}, 10,
         {menuCmd("edit.undo"), menuCmd("edit.redo"), menuSep, menuCmd("edit.cut"), menuCmd("edit.copy"),
          menuCmd("edit.paste"), menuCmd("Paste values only", "edit.paste_values"), menuSep,
          menuCmd("Fill down", "edit.fill_down"), menuCmd("Fill right", "edit.fill_right"), menuSep,
          menuCmd("edit.find"), menuCmd("edit.replace")});
  // A second group for the same menu, under a higher number. It brings its own leading separator,
  // as the later groups of the other menus do.
  t.menu({"Edit"}, 30,
         {menuSep, menuCmd("Delete row", "delete.row"), menuCmd("Delete column", "delete.col"),
          menuCmd("delete.selection")});
  t.menu({"Insert"}, 10,
         {menuCmd("Row above", "insert.row_above"), menuCmd("Row below", "insert.row_below"), menuSep,
          menuCmd("Column left", "insert.col_left"), menuCmd("Column right", "insert.col_right"), menuSep,
          menuCmd("insert.selection")});
  t.menu({"Data"}, 10,
         {menuSub("Sort sheet", {menuCmd("A to Z", "data.sort_sheet_az"), menuCmd("Z to A", "data.sort_sheet_za")}),
          menuSub("Sort range", {menuCmd("A to Z by the active column", "data.sort_range_az"),
                                 menuCmd("Z to A by the active column", "data.sort_range_za"), menuSep,
                                 menuCmd("Advanced range sorting options", "data.sort_range")}),
          menuSep, menuCmd("data.filter"), menuCmd("data.filter_column"), menuCmd("data.filter_remove")});
  t.menu({"Data"}, 70,
         {menuSep, menuSub("Formula tracing",
                           {menuCmd("data.precedents"), menuCmd("data.dependents"), menuCmd("data.trace_list"), menuSep,
                            menuCmd("view.trace"), menuCmd("data.evaluate")})});

  // The right-click menus: the clipboard first, then inserting and deleting lines, and a column's sort and filter.
  std::vector<menuItem> clip = {menuCmd("edit.cut"), menuCmd("edit.copy"), menuCmd("edit.paste")};
  // Copied rather than moved, because the column and row menus below use clip again without the
  // values-only entry.
  std::vector<menuItem> cell = clip;
  cell.push_back(menuCmd("Paste values only", "edit.paste_values"));
  t.contextMenu("cell", 0, std::move(cell));
  t.contextMenu("cell", 10,
         {menuSep, menuCmd("Insert row above", "insert.row_above"), menuCmd("Insert row below", "insert.row_below"),
          menuCmd("Insert column left", "insert.col_left"), menuCmd("Insert column right", "insert.col_right")});
  t.contextMenu("cell", 20, {menuSep, menuCmd("Delete row", "delete.row"), menuCmd("Delete column", "delete.col")});
  t.contextMenu("column", 0, clip);
  t.contextMenu("column", 10,
         {menuSep, menuCmd("Insert column left", "insert.col_left"), menuCmd("Insert column right", "insert.col_right")});
  t.contextMenu("column", 20, {menuSep, menuCmd("Delete column", "delete.col")});
  t.contextMenu("column", 40,
         {menuSep, menuCmd("data.sort_sheet_az"), menuCmd("data.sort_sheet_za"), menuSep, menuCmd("data.filter"),
          menuCmd("data.filter_remove")});
  t.contextMenu("row", 0, clip);
  t.contextMenu("row", 10,
         {menuSep, menuCmd("Insert row above", "insert.row_above"), menuCmd("Insert row below", "insert.row_below")});
  t.contextMenu("row", 20, {menuSep, menuCmd("Delete row", "delete.row")});

  // A click or a paste ends a stepping trace before it acts.
  h.begin.add(hooks::beginRank::traceEnd, "edit", [](Model &m, const tui::Msg &msg) {
    // Keys are left out here on purpose of the trace itself: they go to traceKey, which needs the
    // trace still in place to step through it.
    if (msg.Is<tui::MouseClickMsg>() || msg.Is<tui::PasteMsg>()) m.trace.reset();
  });
  // While the fill handle is dragged, keys do nothing but Esc, which cancels the drag.
  h.key.add("edit", [](Model &m, const tui::KeyPressMsg &k) {
    // Any other state of the mouse passes the key on. During a fill drag even Esc returns true, so
    // it cancels the drag and does nothing else.
    if (m.mouse.drag != mouseState::DragFill) return false;
    if (k.String() == "esc") cancelFill(m.mouse, m);
    return true;
  });
  h.key.add("edit", traceKey);
  // Always claims the paste, even in the modes where handlePaste does nothing; the command it
  // returns goes out through cmd.
  h.paste.add(hooks::pasteRank::clipboard, "edit", [](Model &m, const std::string &text, tui::Cmd &cmd) {
    cmd = handlePaste(m, text);
    return true;
  });
  h.msg.add(hooks::msgRank::find, "edit", findMsg);
  h.ending.add("edit", clipAfterUpdate);
  // Runs after the message has been handled, so the trace is matched to the state the update left
  // behind.
  h.after.add(hooks::afterRank::trace, "edit", [](Model &m, const tui::Msg &, std::int64_t) -> std::optional<tui::Cmd> {
    syncTrace(m);
    return std::nullopt;
  });
  h.askFirst.add(hooks::askFirstRank::undoCost, "edit", undoCostFirst);

  h.columnMark.add("edit", filterMark);
  h.cellRole.add(hooks::cellRoleRank::find, "edit", findRole);
  h.cellRole.add(hooks::cellRoleRank::trace, "edit", traceRole);

  // The button is a single screen column wide: only an exact match of x counts. The kind returned
  // here is what the filterButton press handler below looks for.
  h.headerHit.add("edit", [](const grid &m, std::int64_t col, int x) {
    return x == filterButtonX(m, col) ? int(HitFilterButton) : int(HitNone);
  });
  // Marks the press as one on the fill handle only when the cell is the one that carries it in
  // this mode; the fillHandle press handler below acts on that kind.
  h.edgeHit.add("edit", [](const grid &g, mode md, formula::Addr cell) {
    return fillHandleCell(g, md) == cell ? int(HitFillHandle) : int(HitNone);
  });
  h.readyPress.add(hooks::readyPressRank::filterButton, "edit",
                   [](Model &m, const hit &hi, bool) -> std::optional<tui::Cmd> {
                     // Presses of any other kind are left to the handlers that know them.
                     if (hi.kind != HitFilterButton) return std::nullopt;
                     flushRecording(m.macros, m);
                     openFilterPicker(m, hi.addr.Col);
                     // An empty command differs from nullopt: the press is claimed, though there
                     // is nothing to run.
                     return tui::Cmd{};
                   });
  h.readyPress.add(hooks::readyPressRank::fillHandle, "edit",
                   [](Model &m, const hit &hi, bool) -> std::optional<tui::Cmd> {
                     if (hi.kind != HitFillHandle) return std::nullopt;
                     // First step of a fill drag. dragFillTo follows the mouse, the dragEnds hook
                     // finishes the fill on release, and Esc in the key hook above cancels it.
                     startFill(m.mouse, m, m.mode_);
                     return tui::Cmd{};
                   });
  h.fillDrag.add("edit", dragFillTo);
  h.dragEnds.add(hooks::dragEndsRank::fill, "edit", [](Model &m, int, int) {
    // Other kinds of drag end elsewhere, so only a fill is claimed and finished here.
    if (m.mouse.drag != mouseState::DragFill) return false;
    finishFill(m);
    return true;
  });
  // A press that misses the suggestion list gives false and falls through to what lies behind it.
  h.boxMouse.add(hooks::boxMouseRank::assist, "edit",
                 [](Model &m, const tui::Msg &msg, tui::Cmd &) { return assistMouse(m, msg); });

  // True means the list used the key. That is how Tab inserts a completion instead of committing
  // the entry.
  h.entryKey.add("edit", [](Model &m, const std::string &key) { return assistKey(m, key); });
  // Gets the parts of the model one by one, since pointing changes the mode, the line, the sheet
  // in view and the pointer together.
  h.formulaKey.add("edit", [](entry &e, mode &md, grid &g, tabstrip::Strip &tabs, pointer &p,
                              const std::string &key) { return pointAfterSheet(e, md, g, tabs, p, key); });

  h.dragContext.add("edit",
                    [](const mouseState &mouse, const grid &g, const theme::Theme &th) -> std::optional<hooks::line> {
                      if (mouse.drag != mouseState::DragFill) return std::nullopt;
                      // Only the left half is filled; the right half of the context line stays
                      // blank.
                      return hooks::line{fillLine(mouse, g, th), ""};
                    });
  // No text is offered for the right side, so the signature or the table's columns have the line
  // to themselves.
  h.entryContext.add("edit", [](const entry &e, const grid &g, const theme::Theme &th) {
    return assistContext(e, g, th, "");
  });
  // A stepping trace, held in m.trace, has its line here; the trace view, held in m.tview, has its
  // own among the Ready lines below. Either can be absent without the other.
  h.firstContext.add("edit", [](const Model &m) -> std::optional<hooks::line> {
    if (!m.trace) return std::nullopt;
    return traceStepLine(m);
  });
  h.readyContext.add(hooks::readyContextRank::clipboard, "edit", [](const Model &m) { return textLine(clipLine(m)); });
  h.readyContext.add(hooks::readyContextRank::trace, "edit", [](const Model &m) -> std::optional<hooks::line> {
    if (!m.tview) return std::nullopt;
    return traceLine(m);
  });
  h.readyContext.add(hooks::readyContextRank::error, "edit",
                     [](const Model &m) { return leftLine(errorLine(m, m.th)); });
  h.status.add("edit", assistStatus);
  // Without a list the answer is nullopt, not an empty vector, so that no solo box is claimed.
  h.soloBoxes.add(hooks::soloBoxesRank::assist, "edit", [](Model &m) -> std::optional<std::vector<overlay::Box>> {
    if (std::optional<overlay::Box> b = assistBox(m)) return std::vector<overlay::Box>{std::move(*b)};
    return std::nullopt;
  });
  h.boxes.add(hooks::boxesRank::fillHandle, "edit", fillHandleBox);
  h.rowMarks.add(hooks::rowMarksRank::find, "edit", findMarks);
  // Both kinds of trace are passed on, and traceMarks draws from whichever is present.
  h.rowMarks.add(hooks::rowMarksRank::trace, "edit",
                 [](const Model &m, gridMarks &out) { return traceMarks(m.trace, m.tview, out); });
}

}  // namespace qel::ui
