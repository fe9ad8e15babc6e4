// The package tables, built once in the order later steps read them: the registry, the key map's own rows, the
// number formats, the key aliases, the sample date, the right-click menu lists, the id sets, the recovery-name
// pattern, the tab hits and the vim tables; then the registry's own commands and the features attach (hooks.h), and
// the bar menus are put together from the entries they put in them. The registrations are called from above the
// core, as the features' are: their commands read the built tables back (pkg(), Hooks()), which only stand below
// them if this file, which builds and holds the tables, calls none of them.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "numfmt/serial.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui {
namespace {

menuItem c(std::string id) { return menuCmd(std::move(id)); }
const menuItem& S = menuSep;

// Marks the entries that have no title, command or entries of their own as separators, at every
// depth. It runs on the finished menus, so that entries put into submenus by other blocks are
// marked too.
void separators(std::vector<menuItem>& items) {
  for (menuItem& it : items) {
    if (it.title.empty() && it.cmd.empty() && it.items.empty()) it.sep = true;
    separators(it.items);
  }
}

// The seven bar menus in bar order, with their accelerators; their entries are what the features put in them.
const std::vector<std::pair<std::string, char>> barTitles = {{"File", 'f'},   {"Edit", 'e'}, {"View", 'v'},
                                                             {"Insert", 'i'}, {"Format", 'o'}, {"Data", 'd'},
                                                             {"Help", 'h'}};

// The entries of the menu at path: its blocks by place, then each submenu's own entries and those put at its path.
std::vector<menuItem> menuAt(const std::vector<menuBlock>& blocks, const std::vector<std::string>& path,
                             std::vector<menuItem> items = {}) {
  // Pointers into blocks, which stays unchanged through the whole recursion; only the entries are
  // copied into the result.
  std::vector<const menuBlock*> here;
  for (const menuBlock& b : blocks)
    if (b.path == path) here.push_back(&b);
  // The sort has to be stable: blocks with the same place keep the order in which they were
  // registered.
  std::ranges::stable_sort(here, {}, &menuBlock::place);
  for (const menuBlock* b : here) items.insert(items.end(), b->items.begin(), b->items.end());
  for (menuItem& it : items) {
    // Only an entry with a title and no command is a submenu; commands and separators are left as
    // they are.
    if (!it.cmd.empty() || it.title.empty()) continue;
    std::vector<std::string> sub = path;
    sub.push_back(it.title);
    // The submenu's own entries are handed down as the start of the list, so they come before
    // those that blocks put at its path. The path is matched by exact titles: a block at {"File",
    // "Export"} shows up only if the File menu has a submenu entry titled Export.
    it.items = menuAt(blocks, sub, std::move(it.items));
  }
  return items;
}

void vimTables(registry& t) {
  t.vimPending = {{"\"", "register"}, {"m", "set a mark"}, {"'", "go to a mark's row"}, {"`", "go to a mark"}};
  // Maps each motion key to the key it stands for: "w" moves as "ctrl+right" and "0" as "home".
  // Those without such a key, like "gg" or "H", map to themselves.
  for (auto [k, as] : std::initializer_list<std::pair<const char*, const char*>>{
           {"h", "left"}, {"left", "left"}, {"j", "down"}, {"down", "down"}, {"k", "up"}, {"up", "up"},
           {"l", "right"}, {"right", "right"}, {"w", "ctrl+right"}, {"ctrl+right", "ctrl+right"},
           {"b", "ctrl+left"}, {"ctrl+left", "ctrl+left"}, {"ctrl+up", "ctrl+up"}, {"ctrl+down", "ctrl+down"},
           {"pgup", "pgup"}, {"pgdown", "pgdown"}, {"home", "home"}, {"end", "end"}, {"ctrl+home", "ctrl+home"},
           {"ctrl+end", "ctrl+end"}, {"0", "home"}, {"^", "home"}, {"$", "$"}, {"gg", "gg"}, {"G", "G"},
           {"H", "H"}, {"M", "M"}, {"L", "L"}, {"ctrl+d", "ctrl+d"}, {"ctrl+u", "ctrl+u"}})
    t.vimMotions[k] = as;
  // Each jump has to be a key of vimMotions as well; tableFaults reports one that isn't.
  t.vimJumps = {"gg", "G", "H", "M", "L"};
  // Builds a binding without an action. Where own is true, the act has to be set while the
  // features attach, or tableFaults reports the key and the program ends at start.
  auto b = [](std::string id, vimSpan span, std::string label, bool own) {
    return vimBinding{std::move(id), span, std::move(label), own};
  };
  // Takes the binding by value and returns it marked as a change, so it can wrap b() inside the
  // table below; cut is set on those that keep a copy of what they remove.
  auto chg = [](vimBinding v, bool cut = false) {
    v.change = true;
    v.cut = cut;
    return v;
  };
  t.vimNormal = {
      {"i", chg(b("edit", SpanEach, "Edit the cell, caret at the start", true))},
      {"a", chg(b("edit", SpanOnce, "", false))},
      {"=", chg(b("", SpanEach, "Start a formula", true))},
      {"o", chg(b("row.open_below", SpanOnce, "", false))},
      {"O", chg(b("row.open_above", SpanOnce, "", false))},
      {"x", chg(b("clear", SpanEach, "Clear the cell, keeping a copy", true), true)},
      {"s", chg(b("", SpanEach, "Clear the cell and start typing", true), true)},
      {"dd", chg(b("row.cut", SpanRows, "", false), true)},
      {"cc", chg(b("", SpanEach, "Clear the row and start typing", true), true)},
      {"S", chg(b("", SpanEach, "Clear the row and start typing", true), true)},
      {"p", chg(b("row.paste_below", SpanEach, "Paste rows below, or cells here", true))},
      {"P", chg(b("row.paste_above", SpanEach, "Paste rows above, or cells here", true))},
      {".", b("", SpanEach, "Repeat the last change", false)},
      {"u", b("edit.undo", SpanEach, "", false)},
      {"ctrl+r", b("edit.redo", SpanEach, "", false)},
      {"v", b("", SpanEach, "Select cells (VISUAL)", true)},
      {"V", b("", SpanEach, "Select rows (VISUAL)", true)},
      {"/", b("edit.find", SpanOnce, "", false)},
      {"n", b("edit.find_next", SpanEach, "", false)},
      {"N", b("edit.find_prev", SpanEach, "", false)},
      {":", b("vim.command", SpanOnce, "", false)},
      {"gt", b("sheet.next", SpanEach, "", false)},
      {"gT", b("sheet.prev", SpanEach, "", false)},
  };
  // Added after the table because it yanks and changes nothing, so chg does not fit it.
  t.vimNormal["yy"] = b("row.yank", SpanRows, "", false);
  t.vimNormal["yy"].yank = true;
  // These keys must already be in the table: operator[] would quietly make an empty binding for
  // one that isn't.
  for (const char* k : {"/", "n", "N"}) t.vimNormal[k].jump = true;
  vimBinding cut = b("", SpanEach, "Delete the selection, keeping a copy", true);
  cut.cut = true;
  vimBinding yank = b("", SpanEach, "Copy the selection", true);
  yank.yank = true;
  t.vimVisual = {{":", b("vim.command", SpanOnce, "", false)},
                 {"d", cut},
                 {"x", cut},
                 {"y", yank},
                 {"p", b("edit.paste", SpanEach, "Paste over the selection", true)},
                 {"o", b("", SpanEach, "Go to the other corner", true)},
                 {"v", b("", SpanEach, "Select cells, or back to NORMAL", true)},
                 {"V", b("", SpanEach, "Select rows, or back to NORMAL", true)}};
  // Lists the same keys as vimNormal. A key added to one and not to the other is a fault that
  // stops the program at start.
  t.vimOrder = {"i", "a", "=", "o", "O", "x", "s", "dd", "cc", "S", "yy", "p",
                "P", ".", "u", "ctrl+r", "v", "V", "/", "n", "N", ":", "gt", "gT"};
}

// Fills the registry by assigning whole tables, so it has to run before the features attach: run
// later, it would wipe out the keys and bindings they had added.
void coreTables(registry& t) {
  // The registry's own key rows.
  t.keyMap = {{"enter", "edit"},          {"f2", "edit"},
              {"f5", "goto"},        {"ctrl+g", "goto"},         {"f9", "recalc"},         {"delete", "clear"},
              {"backspace", "clear"}, {"esc", "select.none"},    {"ctrl+a", "select.all"},
              {"ctrl+space", "select.columns"}, {"shift+space", "select.rows"}, {"ctrl+s", "file.save"},
              {"ctrl+o", "file.open"}, {"ctrl+q", "quit"}};

  using K = value::FormatKind;
  t.numberFormats = {
      {"format.automatic", "Automatic", {K::Auto, 0, ""}, "Show numbers as typed, or as formulas infer"},
      {"format.plain_text", "Plain text", {K::Text, 0, ""}, "Keep entries exactly as typed, even numbers and formulas"},
      {"format.number", "Number", {K::Number, 2, ""}, "Number with thousands separators: 1,000.12"},
      {"format.percent", "Percent", {K::Percent, 2, ""}, "Percent: 10.12%"},
      {"format.scientific", "Scientific", {K::Scientific, 2, ""}, "Scientific notation: 1.01E+03"},
      {"format.accounting", "Accounting", {K::Accounting, 2, ""},
       "Accounting, $ at the left and negatives in parentheses: $ (1,000.12)"},
      {"format.financial", "Financial", {K::Financial, 2, ""}, "Financial, negatives in parentheses: (1,000.12)"},
      {"format.currency", "Currency", {K::Currency, 2, ""}, "Currency: $1,000.12"},
      {"format.currency_rounded", "Currency rounded", {K::Currency, 0, ""}, "Currency without cents: $1,000"},
      {"format.date", "Date", {K::Date, 0, ""}, "Date: 9/26/2026"},
      {"format.time", "Time", {K::Time, 0, ""}, "Time: 3:59:00 PM"},
      {"format.datetime", "Date time", {K::DateTime, 0, ""}, "Date and time: 9/26/2026 15:59:00"},
      {"format.duration", "Duration", {K::Duration, 0, ""}, "Elapsed hours, minutes and seconds: 24:01:00"},
      {"format.size", "Size", {K::Size, 1, ""}, "A count of bytes, as nushell shows file sizes: 1.6 kB"},
  };

  // Shifted digits can arrive as the symbol, with or without shift in the name; both spellings
  // lead to the digit's key. The percent sign is done here and left out of altSyms, which is why
  // altDigits skips 5.
  t.keyAliases["alt+%"] = t.keyAliases["alt+shift+%"] = "alt+shift+5";
  std::string_view altSyms = "!@#$^&", altDigits = "123467";
  // Symbol and digit are paired by position, so the two strings must keep the same length: "^" at
  // 4 gives "6", and "alt+^" leads to "alt+shift+6".
  for (std::size_t i = 0; i < altSyms.size(); ++i) {
    std::string to = std::string("alt+shift+") + altDigits[i];
    t.keyAliases[std::string("alt+") + altSyms[i]] = to;
    t.keyAliases[std::string("alt+shift+") + altSyms[i]] = to;
  }
  std::string_view ctrlSyms = "!@#$%^";
  // Here the symbols run from 1 to 6 without a gap, so the digit is the position plus one: "%" at
  // 4 gives "ctrl+shift+5".
  for (std::size_t i = 0; i < ctrlSyms.size(); ++i) {
    std::string to = "ctrl+shift+" + std::to_string(i + 1);
    t.keyAliases[std::string("ctrl+") + ctrlSyms[i]] = to;
    t.keyAliases[std::string("ctrl+shift+") + ctrlSyms[i]] = to;
  }
  // Adding 32 makes an ASCII capital lower case: "ctrl+L" leads to "ctrl+shift+l".
  for (char ch : {'L', 'E', 'R'}) t.keyAliases[std::string("ctrl+") + ch] = std::string("ctrl+shift+") + char(ch + 32);

  // 25 days after the first of the month is the 26th, the day that the date formats above show in
  // their descriptions.
  t.sampleDate = numfmt::DateSerial(2026, 9, 1) + 25;

  // The right-click menus' own entry; the features put theirs around it.
  t.contextMenu("cell", 30, {S, c("clear")});
  t.contextMenu("column", 25, {c("clear")});
  t.contextMenu("row", 25, {c("clear")});
  // These commands come from the features, so the ids can be checked only once those have
  // attached.
  t.outputSheetCommands = {"insert.chart", "data.pivot", "data.frequency"};
  // Anchored at both ends, so the whole name has to fit. "12345678-123456-2.qel" captures "123456"
  // and "2"; without the "-2" it still matches and the second group takes no part.
  t.recoveryName = std::make_shared<const re2::RE2>(R"(^[0-9]{8}-([0-9]{6})(?:-([0-9]+))?\.qel$)");
  t.tabHits = {{1, 15}, {2, 16}, {3, 17}, {4, 18}};
  vimTables(t);
}

// The tables and the hook lists, built together: a feature attaches to both at once. Built in place, as the hook
// lists stay where they are built (hooks::lists).
struct built {
  registry t;
  hooks h;
  built();
};

built::built() {
  coreTables(t);
  // Runs while the static in all() is still being built, so nothing called from here may use pkg()
  // or Hooks(): entering that initialisation again is undefined. Commands may read them when they
  // run later.
  AttachFeatures(t, h);
  // Menus are put together once, from the blocks present now; a block registered after this would
  // not appear.
  for (const auto& [title, accel] : barTitles) t.barMenuDefs.push_back({title, accel, menuAt(t.menuBlocks, {title})});
  for (menuDef& d : t.barMenuDefs) separators(d.items);
  t.cellMenu = menuAt(t.contextBlocks, {"cell"});
  t.columnMenu = menuAt(t.contextBlocks, {"column"});
  t.rowMenu = menuAt(t.contextBlocks, {"row"});
  for (auto* list : {&t.cellMenu, &t.columnMenu, &t.rowMenu}) separators(*list);
  // A table that names what isn't there or binds a key twice would lose an entry or a key without a word: the
  // program ends at start instead, as it does on a duplicate command.
  if (auto faults = tableFaults(t); !faults.empty()) {
    // All faults are printed before the abort, so one start shows the whole list.
    for (const std::string& f : faults) std::fprintf(stderr, "%s\n", f.c_str());
    std::abort();
  }
}

const built& all() {
  // Built on the first call, by one thread while others wait, and never moved afterwards, so
  // references into it hold until the program exits.
  static const built b;
  return b;
}

}  // namespace

void registry::add(command c) {
  // Checked by hand because emplace would keep the first command and drop the second without a
  // word.
  if (commands.contains(c.id)) {
    std::fprintf(stderr, "duplicate command %s\n", c.id.c_str());
    std::abort();
  }
  // The map's key is a copy, so the stored command still has its own id.
  std::string id = c.id;
  commands.emplace(std::move(id), std::move(c));
}

command& registry::add(std::string id, std::string title, std::string desc, macroUse macro,
                     std::function<tui::Cmd(Model&)> run) {
  command c;
  c.id = id;
  c.title = std::move(title);
  c.desc = std::move(desc);
  c.macro = macro;
  c.run = std::move(run);
  add(std::move(c));
  // The lookup can't miss, as add either stores the command or ends the program. The caller can
  // set further fields through the reference.
  return commands.find(id)->second;
}

const command* registry::find(std::string_view id) const {
  auto it = commands.find(id);
  return it == commands.end() ? nullptr : &it->second;
}

// Only records the block; menuAt sorts and joins the blocks later, so a submenu may be filled
// before the entry that opens it is registered.
void registry::menu(std::vector<std::string> path, int place, std::vector<menuItem> items) {
  menuBlocks.push_back({std::move(path), place, std::move(items)});
}

// The name becomes a path of one part; the menus are read for "cell", "column" and "row".
void registry::contextMenu(std::string which, int place, std::vector<menuItem> items) {
  contextBlocks.push_back({{std::move(which)}, place, std::move(items)});
}

void registry::bind(std::string key, std::string id) {
  // The first binding wins and the clash is kept for tableFaults: binding "f2" to "x" after the
  // core's own row records "f2: edit and x". The text uses it->first, as key has been handed to
  // try_emplace.
  auto [it, fresh] = keyMap.try_emplace(std::move(key), id);
  if (!fresh) keyClashes.push_back(it->first + ": " + it->second + " and " + id);
}

// Gathers every fault as a line of text; an empty result means none was found. The right-click
// menus must be put together before the call, as they are read in their finished form.
std::vector<std::string> tableFaults(const registry& t) {
  std::vector<std::string> out;
  // A std::function, since the lambda calls itself for each submenu and adds its title to the
  // place named in the message.
  std::function<void(const std::string&, const std::vector<menuItem>&)> walk = [&](const std::string& where,
                                                                                const std::vector<menuItem>& items) {
    for (const menuItem& it : items) {
      if (!it.cmd.empty() && !t.find(it.cmd)) out.push_back("menu " + where + " names no command " + it.cmd);
      if (!it.items.empty()) walk(where + " > " + (it.title.empty() ? it.cmd : it.title), it.items);
    }
  };
  // The bar menus are checked block by block, not as assembled, so a block whose path no menu
  // reaches has its commands checked too.
  for (const menuBlock& b : t.menuBlocks) {
    std::string where;
    for (const std::string& p : b.path) where += (where.empty() ? "" : " > ") + p;
    walk(where, b.items);
  }
  walk("of the cells", t.cellMenu);
  walk("of a column", t.columnMenu);
  walk("of a row", t.rowMenu);
  for (const std::string& c : t.keyClashes) out.push_back("key bound twice: " + c);
  for (const auto& [key, id] : t.keyMap)
    if (!t.find(id)) out.push_back("key " + key + " names no command " + id);
  // Aliases are one step deep: "alt+F" may lead to "alt+shift+f", but that key may not be an alias
  // itself, nor may "alt+F" be bound. An alias to a key that nothing binds is no fault.
  for (const auto& [key, to] : t.keyAliases) {
    if (t.keyMap.contains(key)) out.push_back("key " + key + " is bound and an alias of " + to);
    if (t.keyAliases.contains(to)) out.push_back("alias " + key + " leads to the alias " + to);
  }
  for (const auto& [key, id] : t.notebookKeys)
    if (!t.find(id)) out.push_back("notebook key " + key + " names no command " + id);
  for (const auto& [key, id] : t.notebookEditKeys)
    if (!t.find(id)) out.push_back("notebook edit key " + key + " names no command " + id);
  for (const std::string& id : t.outputSheetCommands)
    if (!t.find(id)) out.push_back("the output grid's sheet commands name no command " + id);
  for (const std::string& id : t.notebookViewCommands)
    if (!t.find(id)) out.push_back("the notebook's view commands name no command " + id);
  for (const auto& [mode, bindings] : {std::pair{"NORMAL", &t.vimNormal}, std::pair{"VISUAL", &t.vimVisual}}) {
    for (const auto& [key, v] : *bindings) {
      std::string where = std::string("vim ") + mode + " key " + key;
      // An empty id is allowed, as for "=" or "v", which name no command; a binding marked own
      // needs an act in any case.
      if (!v.id.empty() && !t.find(v.id)) out.push_back(where + " names no command " + v.id);
      if (v.own && !v.act) out.push_back(where + " has no action of its own");
    }
  }
  // The help lists the NORMAL keys in this order: a key missing from it is never shown, one only in it shows nothing.
  std::set<std::string, std::less<>> ordered(t.vimOrder.begin(), t.vimOrder.end());
  for (const std::string& key : t.vimOrder)
    if (!t.vimNormal.contains(key)) out.push_back("vim key " + key + " is ordered for the help but bound to nothing");
  for (const auto& [key, v] : t.vimNormal)
    if (!ordered.contains(key)) out.push_back("vim key " + key + " is missing from the order of the help");
  for (const std::string& key : t.vimJumps)
    if (!t.vimMotions.contains(key)) out.push_back("vim jump " + key + " is no motion");
  return out;
}

const registry& pkg() { return all().t; }

const hooks& Hooks() { return all().h; }

// Writes one line for each hook list: a list without marks gives "name: -", a ranked one with two
// features gives "name (reads): 1 a, 2 b". The part in parentheses is left out when reads() is
// empty.
std::string hookMap(const hooks& h) {
  std::string out;
  for (const hookListBase* list : h.lists) {
    out += list->name();
    if (!list->reads().empty()) out += " (" + std::string(list->reads()) + ")";
    out += ':';
    if (list->marks().empty()) out += " -";
    bool first = true;
    for (const hookListBase::mark& m : list->marks()) {
      out += first ? " " : ", ";
      first = false;
      if (list->ranked()) out += std::to_string(m.rank) + " ";
      out += m.feature;
    }
    out += '\n';
  }
  return out;
}

}  // namespace qel::ui
