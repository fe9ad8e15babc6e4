// What the sheets, columns, rows and panes attach to the core: their commands and menu entries, and the tab strip's and
// the headers' edges' mouse.

#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/mouse.h"
#include "ui/sheets/sheets.h"

namespace qel::ui {

// Registers the commands for columns, freezing, rows and sheets, places them in the main and
// context menus, and adds mouse handlers to the hooks. Menu entries refer to commands by id, so an
// id changed in a registration must be changed here as well. The handlers hold no state: each
// looks at the hit or the current drag and passes the work to a function such as tabPress, autofit
// or dropTab.
void attachSheets(registry &t, hooks &h) {
  registerCols(t);
  registerFreeze(t);
  registerRows(t);
  registerSheets(t);

  t.menu({"Edit"}, 40,
         {menuSep, menuSub("Sheet", {menuCmd("Rename", "sheet.rename"), menuCmd("Duplicate", "sheet.duplicate"),
                                     menuCmd("Delete", "sheet.delete"), menuCmd("sheet.hide"), menuSep,
                                     menuCmd("Move left", "sheet.move_left"), menuCmd("Move right", "sheet.move_right"),
                                     menuSep, menuCmd("sheet.next"), menuCmd("sheet.prev"), menuCmd("sheet.goto")})});
  t.menu({"View"}, 10,
         {menuSub("Freeze",
                  {menuCmd("No rows", "view.freeze_rows0"), menuCmd("1 row", "view.freeze_rows1"),
                   menuCmd("2 rows", "view.freeze_rows2"), menuCmd("Up to current row", "view.freeze_rows_cur"),
                   menuSep, menuCmd("No columns", "view.freeze_cols0"), menuCmd("1 column", "view.freeze_cols1"),
                   menuCmd("2 columns", "view.freeze_cols2"), menuCmd("Up to current column", "view.freeze_cols_cur")}),
          menuSep, menuCmd("sheet.unhide")});
  t.menu({"Insert"}, 20, {menuSep, menuCmd("Sheet", "sheet.new")});
  t.menu({"Format"}, 20,
         {menuSep, menuCmd("column.width"), menuCmd("column.reset"), menuCmd("row.height"), menuCmd("row.fit")});

  t.contextMenu("column", 30, {menuSep, menuCmd("Resize column", "column.width"), menuCmd("column.reset")});
  t.contextMenu("row", 30, {menuSep, menuCmd("Resize row", "row.height"), menuCmd("row.fit")});

  h.rightClick.add("sheets", [](Model &m, const hit &hi, int x, int y) {
    // Answers true only for a tab or the new-sheet button, and leaves other hits untouched.
    if (hi.kind != HitTab && hi.kind != HitNewSheet) return false;
    tabRightClick(m, hi.kind, hi.addr, x, y);
    return true;
  });
  h.tabPress.add("sheets", [](Model &m, const hit &hi, bool twice) -> std::optional<tui::Cmd> {
    // No test of the kind here: every press is passed on, and tabPress's optional result says
    // whether it was taken.
    return tabPress(m, hi.kind, hi.addr, twice);
  });
  h.readyPress.add(hooks::readyPressRank::colEdge, "sheets",
                   [](Model &m, const hit &hi, bool twice) -> std::optional<tui::Cmd> {
                     // Only a double press on a column's edge fits the column. An empty optional
                     // means not handled, while the empty command below means handled with nothing
                     // further to run.
                     if (hi.kind != HitColEdge || !twice) return std::nullopt;
                     autofit(m, hi.addr.Col);
                     return tui::Cmd{};
                   });
  h.readyPress.add(hooks::readyPressRank::rowEdge, "sheets",
                   [](Model &m, const hit &hi, bool twice) -> std::optional<tui::Cmd> {
                     // The same rule for a row's edge: a single press falls through as not
                     // handled.
                     if (hi.kind != HitRowEdge || !twice) return std::nullopt;
                     fitRows(m, hi.addr.Row);
                     return tui::Cmd{};
                   });
  h.dragEnds.add(hooks::dragEndsRank::tab, "sheets", [](Model &m, int x, int y) {
    // The drop target is found from the point where the drag ends, not where it began. The answer
    // is false even after a drop.
    if (m.mouse.drag == mouseState::DragTab) dropTab(m, hitTest(m, m.mode_, m.findTab(), x, y));
    return false;
  });
}

}  // namespace qel::ui
