// What tables and pivot tables attach to the core: their commands and menu entries, the table cells' role and the
// table's context line.

#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/tables/tables.h"

namespace qel::ui {

void attachTables(registry &t, hooks &h) {
  registerTables(t);
  registerPivots(t);

  t.menu({"Format"}, 30, {menuSep, menuCmd("table.create")});
  t.menu({"Data"}, 20, {menuSep, menuCmd("data.pivot"), menuCmd("data.pivot_edit"), menuCmd("data.frequency")});
  t.menu({"Data"}, 40,
         {menuSub("Table", {menuCmd("data.tables"), menuSep, menuCmd("table.rename"), menuCmd("table.resize"), menuSep,
                            menuCmd("table.banded"), menuCmd("table.header"), menuSep, menuCmd("table.remove")})});

  h.plainRole.add("tables",
                  [](const grid &g, const theme::Theme &th, formula::Addr at) { return tableRole(th, *g.sheet, at); });
  h.lastContext.add(hooks::lastContextRank::table, "tables",
                    [](const Model &m) { return textLine(tableLine(m, m.th)); });
}

}  // namespace qel::ui
