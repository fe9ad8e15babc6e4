// The one place that names every feature folder: their attach functions, called once as the tables are built, in the
// order below, after the core's own registrations (which the core's table file can't call: their commands read the
// tables it holds). Each folder's attach function registers its commands with their keys and menu entries and adds its
// hooks. The order of the calls decides only what no rank decides: the order of a feature's own entries in a hook list
// it alone fills, and which of two key rows for one key stands (no key is bound to two commands). Where features share
// a hook list their order is the list's ranks (hooks.h), and a bar menu's entries stand by their places
// (commands.h), so a folder may move here without changing what the program does.

#include "ui/hooks.h"

#include "ui/commands.h"

#include "ui/agents/agents.h"
#include "ui/charts/charts.h"
#include "ui/edit/edit.h"
#include "ui/files/files.h"
#include "ui/format/format.h"
#include "ui/keys/keys.h"
#include "ui/links/links.h"
#include "ui/macro/macro.h"
#include "ui/notebook/notebook.h"
#include "ui/rules/rules.h"
#include "ui/settings/settings.h"
#include "ui/share/share.h"
#include "ui/sheets/sheets.h"
#include "ui/tables/tables.h"

namespace qel::ui {

void AttachFeatures(registry &t, hooks &h) {
  // The registry's own commands and the menu commands come first, as the core's own.
  registerBasic(t);
  registerMenus(t);
  attachFiles(t, h);
  attachSheets(t, h);
  attachEdit(t, h);
  attachCharts(t, h);
  attachFormat(t, h);
  attachTables(t, h);
  attachRules(t, h);
  attachKeys(t, h);
  attachSettings(t, h);
  attachAgents(t, h);
  attachLinks(t, h);
  attachMacro(t, h);
  attachNotebook(t, h);
  attachShare(t, h);
}

}  // namespace qel::ui
