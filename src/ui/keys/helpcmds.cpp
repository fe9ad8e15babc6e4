// The help commands, the key help table and the function list.

#include "ui/keys/keys.h"
#include "ui/keys/helpcmds.h"

#include <algorithm>
#include <memory>
#include <set>

#include "functions/registry.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/notebook/notebook.h"
#include "ui/pickers.h"
#include "ui/widgets/shortcuts/shortcuts.h"
#include "ui/keys/vim.h"
#include "ui/keys/vimcmds.h"
#include "ui/widgethost.h"

#ifndef QEL_UI_VERSION
#define QEL_UI_VERSION ""
#endif

namespace qel::ui {

namespace {

using fixedRows = std::vector<helpRow>;

// The empty heading marks a row of keys; a heading row is the reverse, with a heading and no keys.
helpRow fixed(std::vector<std::string> keys, std::string action) { return {"", std::move(keys), std::move(action)}; }

// Builds the table section by section; `listed` is shared by every section, so a command shows once, in the
// first section that names it.
struct tableBuilder {
  // Passed on to keysFor, so the same sections can be built with or without the vim keys.
  bool vim = false;
  std::set<std::string, std::less<>> listed;
  std::vector<helpRow> rows;

  // Adds the fixed rows first, then a row for each command that is registered, has a key and isn't
  // listed yet. Ids that aren't registered are passed over, so a section may name commands that a
  // given set of features lacks.
  void section(const std::string& heading, const fixedRows& fixedRows, const std::vector<std::string>& ids) {
    const registry& t = pkg();
    std::vector<helpRow> cmdRows;
    for (const std::string& id : ids) {
      if (listed.contains(id)) continue;
      const command* c = t.find(id);
      if (!c) continue;
      std::vector<std::string> keys = keysFor(id, vim);
      if (keys.empty()) continue;
      // Marked only once it has a key to show; a command without keys never enters the set.
      listed.insert(id);
      helpRow r{"", {}, c->title};
      for (const std::string& k : keys) r.keys.push_back(keyLabel(k));
      cmdRows.push_back(std::move(r));
    }
    // A heading with nothing under it would be noise, as when a menu's commands have all been
    // listed earlier.
    if (fixedRows.empty() && cmdRows.empty()) return;
    rows.push_back({heading, {}, ""});
    rows.insert(rows.end(), fixedRows.begin(), fixedRows.end());
    rows.insert(rows.end(), cmdRows.begin(), cmdRows.end());
  }
};

// Registered ids, sorted by their commands' titles (byte order); with a prefix, only the ids that begin with it.
std::vector<std::string> byTitle(std::string_view prefix) {
  std::vector<const command*> cmds;
  for (const auto& [id, c] : pkg().commands)
    if (id.starts_with(prefix)) cmds.push_back(&c);
  // A stable sort keeps commands with equal titles in the registry's own order.
  std::stable_sort(cmds.begin(), cmds.end(), [](const command* a, const command* b) { return a->title < b->title; });
  std::vector<std::string> ids;
  for (const command* c : cmds) ids.push_back(c->id);
  return ids;
}

// Depth first, each submenu's entries where the submenu stands.
void menuIDs(const std::vector<menuItem>& items, std::vector<std::string>& out) {
  // Separators and entries with neither a submenu nor a command add nothing.
  for (const menuItem& it : items) {
    if (it.sep) continue;
    if (!it.items.empty()) menuIDs(it.items, out);
    else if (!it.cmd.empty()) out.push_back(it.cmd);
  }
}

class helpHost final : public modelHost<shortcuts::Host> {
 public:
  using modelHost::modelHost;
  std::vector<shortcuts::Row> Shortcuts() override {
    std::vector<shortcuts::Row> out;
    // helpRows returns a fresh table that lives until the loop ends, so its strings can be moved
    // out.
    for (helpRow& r : helpRows(m_->prefs.vim)) out.push_back({std::move(r.heading), std::move(r.keys), std::move(r.action)});
    return out;
  }
};

std::vector<picker::Item> functionItems(Model& m) {
  std::vector<picker::Item> items;
  for (const functions::FuncDef* f : functions::Funcs()) {
    picker::Item it;
    it.Title = f->Name + "(" + f->Args + ")";
    // The length of the name within Title, before the bracket: 3 for a title that begins "SUM(".
    it.Name = int(f->Name.size());
    it.Detail = it.Desc = f->Desc;
    std::string start = "=" + f->Name + "(";
    // Pick runs after this function has returned, so start is captured by copy. The model is
    // captured by reference and must outlive the items.
    it.Pick = [&m, start]() -> tui::Cmd {
      // The picker closes before the entry starts, because closeOverlay is handed the same entry
      // and mode that the new entry needs.
      closeOverlay(m, m.entry, m.mode_);
      m.startEntry(ModeEnter, start);
      return {};
    };
    items.push_back(std::move(it));
  }
  return items;
}

}  // namespace

// Only a "v" text without "-" or "+" counts as a release: "v1.2.0" is shown as it is, while
// "v1.2.0-3" and "v1.2.0+local" become "devel".
std::string version(std::string_view recorded) {
  bool release = recorded.starts_with("v") && recorded.find_first_of("-+") == std::string_view::npos;
  return release ? std::string(recorded) : "devel";
}

std::string version() { return version(QEL_UI_VERSION); }

// The order of the sections decides where a command shows, since the first one to name it wins.
// "palette" is taken by "Menus and search", so the View menu's section doesn't repeat it. Moving a
// section can therefore move rows between others.
std::vector<helpRow> keyHelpRows(bool vim) {
  tableBuilder b;
  b.vim = vim;
  b.section("Moving around",
            {fixed({"Arrows"}, "Move"), fixed({"Ctrl+arrows"}, "Jump to the edge of the data"),
             fixed({"Tab", "Shift+Tab"}, "Right, left"), fixed({"PgUp", "PgDn"}, "Screen up, down"),
             fixed({"Alt+PgUp", "Alt+PgDn"}, "Screen left, right"), fixed({"Home", "Ctrl+Home"}, "Column A, cell A1"),
             fixed({"Ctrl+End"}, "Last used cell")},
            {"goto"});
  b.section("Sheets", {fixed({"Click a tab"}, "Show it; double-click renames")},
            {"sheet.next", "sheet.prev", "sheet.new", "sheet.goto"});
  b.section("Selecting",
            {fixed({"Shift+arrows"}, "Extend the selection"),
             fixed({"Ctrl+Shift+arrows"}, "Extend to the edge of the data"),
             fixed({"Mouse"}, "Select by dragging or Shift+click")},
            byTitle("select."));
  b.section("Entering data",
            {fixed({"Type"}, "Replace the cell; = starts a formula"),
             fixed({"Enter", "Tab"}, "Accept and move down, right"), fixed({"Arrows"}, "Pick cells for a formula"),
             fixed({"Esc"}, "Cancel the entry")},
            {"edit"});
  // The macro keys do something only where macros exist: a table of keys that do nothing would mislead.
  if (!byTitle("macro.").empty())
    b.section("Macros",
              {fixed({"Ctrl+Alt+Shift+0-9"}, "Run the macro with that shortcut"),
               fixed({"Esc"}, "Stop a macro while it runs")},
              {});
  // nbHelpRows is handed the set of listed commands, so this call belongs after the sections above
  // and before those below.
  b.section("Notebooks", nbHelpRows(b.listed), {});
  b.section("Menus and search", {fixed({"Alt+letter"}, "Open a menu by its underlined letter")},
            {"palette", "menu", "menu.context", "help"});
  // The menus come after the handwritten sections and show only what those left over.
  for (const menuDef& d : pkg().barMenuDefs) {
    std::vector<std::string> ids;
    menuIDs(visibleItems(d.items), ids);
    b.section(d.title, {}, ids);
  }
  // The empty prefix matches every id, so this last section catches any command with a key that no
  // section above named.
  b.section("Other", {}, byTitle(""));
  return std::move(b.rows);
}

// The vim rows go on top, and the general table is then built with vim set so that its keys match
// that mode.
std::vector<helpRow> helpRows(bool vim) {
  if (!vim) return keyHelpRows(false);
  std::vector<helpRow> rows = vimHelpRows();
  for (helpRow& r : keyHelpRows(true)) rows.push_back(std::move(r));
  return rows;
}

// Each command only opens something over the current mode: the shortcuts overlay, a picker or a
// question. The texts are built when the command runs, so the help table follows the registry and
// the vim setting of that moment.
void registerHelp(registry& t) {
  t.add("help", "Keyboard shortcuts", "Show every key, grouped by what it does", 2, [](Model& m) -> tui::Cmd {
    openOverlay(m, m.mode_, std::make_unique<hosted<helpHost, shortcuts::View>>(m));
    return {};
  });
  t.add("help.functions", "Function list", "Search the functions formulas can use", 2, [](Model& m) -> tui::Cmd {
    // openPicker returns the picker it opened, which lets the action's label be set afterwards.
    openPicker(m, "Functions", "Type a function name, e.g. sum or if", 100, functionItems(m)).Action = "insert";
    return {};
  });
  t.add("help.about", "About qel", "Show the version", 2, [](Model& m) -> tui::Cmd {
    // The one choice returns an empty command, so closing the box has no further effect.
    ask(m, m.mode_, "qel " + version() +
              ": a spreadsheet for the terminal, with menus along the top, sheets along the bottom and the keys of "
              "the desktop spreadsheets.",
          false, "", {choice{"esc", "Close", [](Model&) -> tui::Cmd { return {}; }}});
    return {};
  });
  // keysFor and the command line's list look keys up by command, so this binding is what makes
  // help show "Ctrl+/" there.
  t.bind("ctrl+/", "help");
}

}  // namespace qel::ui
