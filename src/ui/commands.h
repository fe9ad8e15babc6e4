#pragma once
// The command registry and the package tables built with it: the key map, the key aliases, the number formats of
// the Format menu, the menu lists, the vim tables and the small sets that other screens consult.
//
// Every table is built once, the first time pkg() is called (the program calls it before its screen opens), in
// one place: the initialiser's own rows, then each feature's attach function (hooks.h), each registering its
// commands and adding its key rows and menu entries; the bar menus are then put together from the entries.
// Afterwards the tables are only read, so every full-screen program of the
// process (one per SSH session) shares them without a lock. A second registration of an id is a programming
// fault: "duplicate command " and the id, which ends the program at start-up.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "base/error.h"
#include "formula/ref.h"
#include "tui/msg.h"
#include "value/format.h"

namespace qel::ui::theme {
struct Theme;
}  // namespace qel::ui::theme

namespace qel::ui {

class Model;
struct grid;
struct clipboard;

// How macros treat a command: 0 recorded as a run step and needs the writing turn in a room; 1 runs in macros but
// is never recorded; 2 never runs inside a macro.
using macroUse = int;

// One entry of the registry.
struct command {
  std::string id;     // dotted, lower case; unique
  std::string title;  // short name for menus, the palette, help and messages
  std::string desc;   // one sentence
  std::function<tui::Cmd(Model&)> run;
  std::function<bool(Model&)> enabled;  // absent: always
  std::function<bool(Model&)> hidden;   // menus leave the item out when it answers yes
  std::function<bool(Model&)> checked;  // menus show a check mark
  std::function<formula::Rect(Model&)> edits;  // the cells the command changes
  bool keepsSpills = false;
  std::function<std::pair<formula::Rect, bool>(Model&)> changes;  // when different from edits
  macroUse macro = 0;
  std::function<std::pair<tui::Cmd, Status>(Model&, std::string_view)> answer;  // a macro's scripted answer
  bool typed = false;  // its key also types: in READY mode it runs only when available

  bool available(Model& m) const;
  // Why it is not available now, when a feature knows ("a linked source is read-only"); empty otherwise.
  std::string whyOff(Model& m) const;
};

// One entry of a menu list: a command (title empty: the command's own title), a submenu, or a separator.
struct menuItem {
  std::string title;
  std::string cmd;
  std::vector<menuItem> items;
  bool sep = false;
};

// One bar menu: its title, lower-case accelerator letter and entries.
struct menuDef {
  std::string title;
  char accel = 0;
  std::vector<menuItem> items;
};

// Entries a feature puts into a bar menu: the menu's path (the bar menu's title, then the titles of the submenus
// down to the one the entries go in), their place there and the entries. A menu lists the blocks of its path by
// place (blocks of one place in the order they were put), each block's entries in their order; a submenu entry's
// list is its own entries followed by the blocks put at its path. A separator between two features' entries
// belongs to the block after it.
struct menuBlock {
  std::vector<std::string> path;
  int place = 0;
  std::vector<menuItem> items;
};

// Menu entries as the lists write them: a command under its registered title or a title of the list's own, a
// submenu, and a separator (an entry with neither title nor command; the tables mark it once every list stands).
inline menuItem menuCmd(std::string id) { return {"", std::move(id), {}, false}; }
inline menuItem menuCmd(std::string title, std::string id) { return {std::move(title), std::move(id), {}, false}; }
inline menuItem menuSub(std::string title, std::vector<menuItem> items = {}) {
  return {std::move(title), "", std::move(items), false};
}
inline const menuItem menuSep{};

struct numberFormat {
  std::string id, title;
  value::Format format;
  std::string desc;
};

// How a typed vim count applies: 0 once per count, 1 once, 2 after selecting count whole rows.
enum vimSpan : int { SpanEach = 0, SpanOnce = 1, SpanRows = 2 };

struct vimBinding {
  std::string id;  // the command it runs, when it runs one
  vimSpan span = SpanEach;
  std::string label;  // help text when it has no command
  bool own = false;   // has an action of its own (the vim keys supply it)
  std::function<tui::Cmd(Model&, int count)> act;  // that action, set by the vim keys' start-up code
  bool change = false, yank = false, cut = false, jump = false;
};

// The registry and its tables (named apart from the tables feature, ui/tables/, and the model's sheet::tables).
struct registry {
  std::map<std::string, command, std::less<>> commands;
  std::map<std::string, std::string, std::less<>> keyMap;      // key name → command id
  std::map<std::string, std::string, std::less<>> keyAliases;  // key name → key name
  std::vector<numberFormat> numberFormats;
  double sampleDate = 0;
  // The right-click menus of a cell, a column header and a row header, put together as the bar menus are, from the
  // blocks the features put in them (contextMenu).
  std::vector<menuItem> cellMenu, columnMenu, rowMenu;
  std::vector<menuDef> barMenuDefs;  // put together from menuBlocks once every feature has attached
  std::vector<menuBlock> menuBlocks;
  std::set<std::string, std::less<>> outputSheetCommands;
  // The notebook's keys in command mode and while a cell is edited: the feature's, made at its attach.
  std::map<std::string, std::string, std::less<>> notebookKeys, notebookEditKeys;
  // The notebook's commands that change nothing, which a seat that only reads may run; the feature's own list.
  std::set<std::string, std::less<>> notebookViewCommands;
  std::shared_ptr<const re2::RE2> recoveryName;  // the file names of kept work
  std::map<int, int> tabHits;  // tab strip part kind → mouse hit kind
  std::map<std::string, std::string, std::less<>> vimPending;  // key → hint
  std::map<std::string, std::string, std::less<>> vimMotions;  // key → the grid key it moves as, or its own name
  std::map<std::string, vimBinding, std::less<>> vimNormal, vimVisual;
  std::set<std::string, std::less<>> vimJumps;
  std::vector<std::string> vimOrder;
  // The model's road for a command, through every check (Model::runCommand), set with the basic commands: the parts
  // of the screen below the model run a command they are asked for through it, so that they call nothing above
  // them.
  std::function<tui::Cmd(Model&, std::string_view)> run;

  // Stores the command; a duplicate id ends the program with "duplicate command " and the id.
  void add(command c);
  // Stores a command of these fields and gives it back, for the hooks set after.
  command& add(std::string id, std::string title, std::string desc, macroUse macro,
               std::function<tui::Cmd(Model&)> run);
  // The registered command, or null.
  const command* find(std::string_view id) const;
  // Puts entries into a bar menu or one of its submenus (menuBlock).
  void menu(std::vector<std::string> path, int place, std::vector<menuItem> items);
  // Puts entries into a right-click menu ("cell", "column" or "row"), placed among the other features' blocks as
  // the bar menus' are.
  void contextMenu(std::string which, int place, std::vector<menuItem> items);
  std::vector<menuBlock> contextBlocks;
  // Binds a key to a command; a key bound twice is noted in keyClashes and refused at start (tableFaults).
  void bind(std::string key, std::string id);
  std::vector<std::string> keyClashes;  // "KEY: ID1 and ID2", in the order of the second bindings
};

// What the tables can't honour, one text a fault: a menu entry (of a bar menu or a right-click menu) naming no
// registered command; a key bound twice; a key of the key map, of the notebook's command mode or of its cell
// editing, or of vim's modes, naming no registered command; an alias of a key that is bound itself (the binding
// could never be reached) or that leads to another alias (aliases are followed once); a command set naming no
// command; a vim key with no action, or missing from the help's order or only in it; a vim jump that is no motion.
// The tables are built only when there is none; otherwise the program ends at start, naming them.
std::vector<std::string> tableFaults(const registry& t);

// ---- Edit targets: the edits and changes hooks commands declare (refuse.cpp) ----

// The cursor cell.
formula::Rect cellTarget(const grid& g);
// Every cell that moves when rows are inserted above, or deleted from, the selection: column 0 of its first row
// to the last column of the last row.
formula::Rect rowsTarget(const grid& g);
// From column 0 of the row after the selection (the last row when none follows) to the sheet's end.
formula::Rect rowsBelowTarget(const grid& g);
// The columns' counterparts of rowsTarget and rowsBelowTarget.
formula::Rect colsTarget(const grid& g);
formula::Rect colsRightTarget(const grid& g);
// The selection, widened to the size of what was copied.
formula::Rect pasteTarget(const grid& g, const clipboard& copied);
// pasteTarget's rule: from the selection's first cell to the larger, each way, of its last cell and the first
// cell plus the copied block's extent (columns, rows), capped at the sheet's edge; the selection when nothing was
// copied.
formula::Rect pasteInto(formula::Rect sel, std::optional<std::pair<std::int64_t, std::int64_t>> copied);
// No cell's contents change.
std::pair<formula::Rect, bool> noCells(const grid& g);
// The whole rows, or the whole columns, of the selection.
std::pair<formula::Rect, bool> selectedRowsTarget(const grid& g);
std::pair<formula::Rect, bool> selectedColsTarget(const grid& g);

// The tables, built on first use.
const registry& pkg();

// The registry's own commands (edit, goto, clear, select.*, quit) and their menu entries.
void registerBasic(registry& t);
// The menu commands (menu, menu.context) and their keys.
void registerMenus(registry& t);

// The entries of a menu list that remain to be shown: registered commands, submenus that keep an entry, and
// separators only between entries.
std::vector<menuItem> visibleItems(const std::vector<menuItem>& items);
// A menu entry's title: its own, else its command's, else the command id.
std::string itemLabel(const menuItem& it);

// Keys of the key map bound to the command, sorted by keyRank then name; with vim on, keys that vim takes are left
// out and the vim normal keys bound to the id follow in vim display order.
std::vector<std::string> keysFor(std::string_view id, bool vim);
// 0 ctrl keys, 1 function keys, 2 alt keys, 3 delete, 4 the rest (short names included).
int keyRank(std::string_view key);
// How a key is shown: short vim keys as typed ("gg", "G"), every other key by the theme's KeyLabel.
std::string keyLabel(std::string_view key);
// The label of the command's first key with vim keys off; empty without a key.
std::string shortcut(std::string_view id);
// Whether a notebook tab runs the command itself.
bool notebookOwn(std::string_view id);

// ---- The model's menus (menus.cpp) ----

// An open menu, as the bar draws it: the index of the open bar menu, -1 for a right-click menu.
class menuOpen {
 public:
  virtual ~menuOpen() = default;
  virtual int openBar() const = 0;
};

// A menu of the bar where the bar draws it.
struct barMenu {
  const menuDef* def = nullptr;
  int x = 0, w = 0;
};
// The bar's menus that show an item (the registry's alone decides), where the bar draws them.
std::vector<barMenu> barMenus();
// The bar menu at column x of the bar, or the one an Alt key opens; -1 for none.
int barMenuAt(int x);
int barMenuFor(std::string_view key);
// The bar's titles, the open bar menu's (index, -1 for none) in the selected styles.
std::string menuBarTitles(const theme::Theme& th, int open);
void showBarMenu(Model& m, int i);
void showContextMenu(Model& m, const std::vector<menuItem>& items, int x, int y);
// Opens the menu that fits the position: a column's, a row's or a cell's.
void rightClick(Model& m, int x, int y);
std::vector<menuItem> applicable(Model& m, const std::vector<menuItem>& items);
bool isChecked(Model& m, std::string_view id);

// One row of the key help table: a section heading (the other fields empty), or keys and what they do.
struct helpRow {
  std::string heading;
  std::vector<std::string> keys;  // key labels
  std::string action;
};

}  // namespace qel::ui
