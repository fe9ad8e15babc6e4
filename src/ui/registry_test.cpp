#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// The tables refuse at start what they can't honour; the program's own tables hold nothing of the kind (pkg()
// would have ended the program), and a made-up one shows each fault named.
TEST(Tables, FaultsRefusedAtStart) {
  EXPECT_EQ(tableFaults(pkg()), std::vector<std::string>{});
  registry t;
  t.add("one", "One", "", 0, [](Model&) { return tui::Cmd{}; });
  t.add("two", "Two", "", 0, [](Model&) { return tui::Cmd{}; });
  t.bind("ctrl+1", "one");
  t.bind("ctrl+1", "two");
  t.bind("ctrl+2", "gone");
  t.menu({"Data"}, 10, {{"", "one", {}, false}, {"Sub", "", {{"", "missing", {}, false}}, false}});
  t.cellMenu = {{"", "nowhere", {}, false}};
  EXPECT_EQ(t.keyMap.at("ctrl+1"), "one") << "the first binding stands until the program refuses the second";
  EXPECT_EQ(tableFaults(t), (std::vector<std::string>{"menu Data > Sub names no command missing",
                                                      "menu of the cells names no command nowhere",
                                                      "key bound twice: ctrl+1: one and two",
                                                      "key ctrl+2 names no command gone"}));
}

// The other tables of keys and command sets are held to the commands as the key map is.
TEST(Tables, KeyTablesOtherThanTheKeyMapRefusedAtStart) {
  registry t;
  t.add("one", "One", "", 0, [](Model&) { return tui::Cmd{}; });
  t.notebookKeys = {{"enter", "one"}, {"x", "nowhere"}};
  t.notebookEditKeys = {{"esc", "one"}, {"f1", "gone"}};
  t.bind("ctrl+q", "one");
  t.keyAliases = {{"ctrl+Q", "ctrl+q"}, {"ctrl+q", "ctrl+w"}, {"alt+%", "alt+shift+%"}, {"alt+shift+%", "alt+shift+5"}};
  t.outputSheetCommands = {"one", "away"};
  t.notebookViewCommands = {"lost"};
  t.vimNormal["x"] = vimBinding{"missing", SpanEach, "", false};
  t.vimNormal["y"] = vimBinding{"", SpanEach, "Own", true};
  t.vimVisual["z"] = vimBinding{"one", SpanEach, "", false};
  t.vimOrder = {"x", "q"};
  t.vimMotions["h"] = "left";
  t.vimJumps = {"h", "gg"};
  EXPECT_EQ(tableFaults(t), (std::vector<std::string>{"alias alt+% leads to the alias alt+shift+%",
                                                      "alias ctrl+Q leads to the alias ctrl+q",
                                                      "key ctrl+q is bound and an alias of ctrl+w",
                                                      "notebook key x names no command nowhere",
                                                      "notebook edit key f1 names no command gone",
                                                      "the output grid's sheet commands name no command away",
                                                      "the notebook's view commands name no command lost",
                                                      "vim NORMAL key x names no command missing",
                                                      "vim NORMAL key y has no action of its own",
                                                      "vim key q is ordered for the help but bound to nothing",
                                                      "vim key y is missing from the order of the help",
                                                      "vim jump gg is no motion"}));
}

// The right-click menus are put together from the features' blocks; their entries stand as one list.
TEST(Tables, RightClickMenusFromTheFeatures) {
  auto ids = [](const std::vector<menuItem>& items) {
    std::vector<std::string> out;
    for (const menuItem& it : items) out.push_back(it.sep ? "-" : it.title.empty() ? it.cmd : it.title + "=" + it.cmd);
    return out;
  };
  const registry& t = pkg();
  EXPECT_EQ(ids(t.cellMenu),
            (std::vector<std::string>{"edit.cut", "edit.copy", "edit.paste", "Paste values only=edit.paste_values",
                                      "-", "Insert row above=insert.row_above", "Insert row below=insert.row_below",
                                      "Insert column left=insert.col_left", "Insert column right=insert.col_right",
                                      "-", "Delete row=delete.row", "Delete column=delete.col", "-", "clear", "-",
                                      "Insert note=note.edit", "Delete notes=note.delete",
                                      "Protect range=data.protect_range"}));
  EXPECT_EQ(ids(t.columnMenu),
            (std::vector<std::string>{"edit.cut", "edit.copy", "edit.paste", "-", "Insert column left=insert.col_left",
                                      "Insert column right=insert.col_right", "-", "Delete column=delete.col", "clear",
                                      "-", "Resize column=column.width", "column.reset", "-", "data.sort_sheet_az",
                                      "data.sort_sheet_za", "-", "data.filter", "data.filter_remove"}));
  EXPECT_EQ(ids(t.rowMenu),
            (std::vector<std::string>{"edit.cut", "edit.copy", "edit.paste", "-", "Insert row above=insert.row_above",
                                      "Insert row below=insert.row_below", "-", "Delete row=delete.row", "clear", "-",
                                      "Resize row=row.height", "row.fit"}));
}

TEST(Tables, BasicCommandsAndKeys) {
  const registry& t = pkg();
  for (const char* id : {"edit", "goto", "clear", "select.none", "select.all", "select.columns", "select.rows",
                         "column.width", "column.reset", "file.new", "file.save", "file.saveas", "file.open", "quit", "menu", "menu.context"})
    EXPECT_TRUE(t.find(id)) << id;
  EXPECT_TRUE(t.find("edit")->edits);
  EXPECT_TRUE(t.find("clear")->edits);
  EXPECT_FALSE(t.find("goto")->edits);
  EXPECT_EQ(t.find("file.save")->macro, 2);
  EXPECT_EQ(t.keyMap.at("ctrl+/"), "help");
  EXPECT_EQ(t.keyAliases.at("alt+%"), "alt+shift+5");
  EXPECT_EQ(t.keyAliases.at("ctrl+!"), "ctrl+shift+1");
  EXPECT_EQ(t.keyAliases.at("alt+shift+&"), "alt+shift+7");
  EXPECT_EQ(t.keyAliases.at("ctrl+L"), "ctrl+shift+l");
  EXPECT_EQ(t.sampleDate, 46291);
  EXPECT_EQ(t.numberFormats.size(), 14u);
  EXPECT_EQ(t.vimNormal.size(), 24u);
  EXPECT_EQ(t.vimVisual.size(), 8u);
  EXPECT_EQ(t.vimMotions.size(), 30u);
  EXPECT_EQ(t.vimOrder.size(), 24u);
  ASSERT_GE(t.cellMenu.size(), 4u);
  EXPECT_EQ(t.cellMenu[0].cmd, "edit.cut");
  EXPECT_TRUE(t.cellMenu[4].sep);
  EXPECT_TRUE(re2::RE2::FullMatch("20260926-155900.qel", *t.recoveryName));
  EXPECT_TRUE(re2::RE2::FullMatch("20260926-155900-2.qel", *t.recoveryName));
  EXPECT_FALSE(re2::RE2::FullMatch("20260926-155900.qel.tmp", *t.recoveryName));
  EXPECT_EQ(t.tabHits.at(1), 15);
  EXPECT_EQ(t.barMenuDefs.size(), 7u);
}

// A block of entries put at a path that no bar menu or submenu has would be lost without a word.
TEST(Tables, EveryMenuBlockLandsInAMenu) {
  const registry& t = pkg();
  ASSERT_FALSE(t.menuBlocks.empty());
  for (const menuBlock& b : t.menuBlocks) {
    auto bar = std::ranges::find(t.barMenuDefs, b.path.front(), &menuDef::title);
    ASSERT_NE(bar, t.barMenuDefs.end()) << b.path.front();
    const std::vector<menuItem>* items = &bar->items;
    for (std::size_t i = 1; i < b.path.size(); ++i) {
      auto sub = std::ranges::find_if(*items, [&](const menuItem& it) { return it.cmd.empty() && it.title == b.path[i]; });
      ASSERT_NE(sub, items->end()) << b.path[i];
      items = &sub->items;
    }
    for (const menuItem& it : b.items) {
      if (it.cmd.empty()) continue;
      EXPECT_NE(std::ranges::find(*items, it.cmd, &menuItem::cmd), items->end()) << b.path.back() << " " << it.cmd;
    }
  }
}

// Entries of several features in one hook list run in the order of their ranks, whatever order they were added in;
// entries of one rank, and those of a list without ranks, in the order they were added.
TEST(Hooks, RanksOrderEntriesThenAddingDoes) {
  enum class rank { first, second, third };
  std::vector<const hookListBase*> lists;
  hookList<std::string(), rank> ranked{lists, "ranked"};
  ranked.add(rank::third, "c", [] { return std::string("c"); });
  ranked.add(rank::first, "a", [] { return std::string("a1"); });
  ranked.add(rank::second, "b", [] { return std::string("b"); });
  ranked.add(rank::first, "a", [] { return std::string("a2"); });
  std::string order;
  for (const auto& f : ranked) order += f() + " ";
  EXPECT_EQ(order, "a1 a2 b c ");
  hookList<std::string()> plain{lists, "plain"};
  plain.add("x", [] { return std::string("x"); });
  plain.add("y", [] { return std::string("y"); });
  order.clear();
  for (const auto& f : plain) order += f();
  EXPECT_EQ(order, "xy");
  // The marks follow the entries: each entry's rank and feature, in the order walked.
  order.clear();
  for (const hookListBase* l : lists) {
    order += std::string(l->name()) + ":";
    for (const hookListBase::mark& m : l->marks()) order += " " + std::to_string(m.rank) + std::string(m.feature);
  }
  EXPECT_EQ(order, "ranked: 0a 0a 1b 2cplain: 0x 0y");
}

// The map of the hook lists names every list of the program and, for each entry, a feature folder that attaches;
// it is printed, so that a reader can follow a message or a frame through the features (docs/ARCHITECTURE.md).
TEST(Hooks, MapNamesEveryListAndTheFeatureOfEachEntry) {
  const hooks& h = Hooks();
  ASSERT_FALSE(h.lists.empty());
  std::set<std::string, std::less<>> names;
  for (const hookListBase* l : h.lists) {
    EXPECT_TRUE(names.insert(std::string(l->name())).second) << l->name();
    for (const hookListBase::mark& m : l->marks())
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(QEL_TESTDATA) / ".." / m.feature / "attach.cpp"))
          << l->name() << ": " << m.feature << " is no feature folder";
  }
  EXPECT_TRUE(names.contains("msg") && names.contains("rowMarks"));
  std::string map = hookMap(h);
  EXPECT_NE(map.find("\nmsg: 0 files, 1 files, "), std::string::npos) << map;
  EXPECT_NE(map.find("\nsettle: "), std::string::npos) << map;
  // A list whose hooks read the grid alone says so; one that takes the whole model names no part.
  EXPECT_NE(map.find("\nheaderHit (grid): edit\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\nedgeHit (grid): edit\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\ncolumnMark (grid): "), std::string::npos) << map;
  EXPECT_NE(map.find("\nselectionName (grid): format\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\nwhyOff (grid): links\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\nplainRole (grid): tables\n"), std::string::npos) << map;
  // One that works on what the entry's own keys work on names the entry.
  EXPECT_NE(map.find("\nformulaKey (entry): edit\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\nentryContext (entry): edit\n"), std::string::npos) << map;
  // One that reads the mouse's state before the grid names the mouse; one that reads the grid and the open
  // overlay names both.
  EXPECT_NE(map.find("\ndragContext (mouse): edit\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\nboxes (mouse): 0 edit, 1 format\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\ncellPointer (grid, dialogs): charts\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\nunderBoxes (grid, dialogs): charts\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\nrelease (dialogs): 0 settings, 1 charts\n"), std::string::npos) << map;
  EXPECT_NE(map.find("\ncellContext (grid): format\n"), std::string::npos) << map;
  // The update's end settles the clipboard alone.
  EXPECT_NE(map.find("\nending (clipboard): edit\n"), std::string::npos) << map;
  EXPECT_EQ(map.find("msg ("), std::string::npos) << map;
  std::printf("%s", map.c_str());
}

// A key row whose command is not registered would do nothing when pressed, without a word: each feature adds its
// key rows with its commands.
TEST(Tables, EveryKeyRowNamesARegisteredCommand) {
  const registry& t = pkg();
  for (const auto& [key, id] : t.keyMap) EXPECT_TRUE(t.find(id)) << key << " names " << id;
}

TEST(Keys, RanksLabelsShortcuts) {
  EXPECT_EQ(keyRank("ctrl+g"), 0);
  EXPECT_EQ(keyRank("f5"), 1);
  EXPECT_EQ(keyRank("alt+down"), 2);
  EXPECT_EQ(keyRank("delete"), 3);
  EXPECT_EQ(keyRank("esc"), 4);
  EXPECT_EQ(keyRank("backspace"), 4);
  EXPECT_EQ(keysFor("goto", false), (std::vector<std::string>{"ctrl+g", "f5"}));
  EXPECT_EQ(shortcut("goto"), "Ctrl+G");
  EXPECT_EQ(shortcut("clear"), "Del");
  EXPECT_EQ(shortcut("edit"), "F2");
  EXPECT_EQ(shortcut("file.saveas"), "") << "no key, no label";
  EXPECT_EQ(keyLabel("gg"), "gg");
  EXPECT_EQ(keyLabel("G"), "G");
  EXPECT_EQ(keyLabel("up"), "Up");
  EXPECT_EQ(keysFor("edit", true), (std::vector<std::string>{"f2", "enter", "i", "a"}));
}

TEST(Keys, NotebookOwn) {
  for (const char* id : {"sheet.rename", "file.save", "help.about", "palette", "edit.undo", "menu.context"})
    EXPECT_TRUE(notebookOwn(id)) << id;
  for (const char* id : {"sheet.duplicate", "select.all", "clear"}) EXPECT_FALSE(notebookOwn(id)) << id;
}

TEST(Registry, DuplicateIdEndsTheProgram) {
  registry t;
  t.add(command{.id = "x.y"});
  EXPECT_DEATH(t.add(command{.id = "x.y"}), "duplicate command x.y");
}

TEST(Registry, UnknownIdIsAFault) {
  fixture f;
  EXPECT_THROW(f.m->runCommand("no.such"), std::logic_error);
}

TEST(Registry, ClearAndResetWidths) {
  fixture f;
  f.m->gotoText("A1:B2");
  f.keys({"delete"});
  EXPECT_FALSE(f.wb->Sheet(0)->Filled({1, 1}));
  EXPECT_TRUE(f.wb->Sheet(0)->Filled({2, 1}));
  EXPECT_TRUE(f.m->changed);
  f.wb->Sheet(0)->SetColWidth(1, 20);
  f.m->runCommand("column.reset");
  EXPECT_EQ(f.wb->Sheet(0)->ColWidth(1), 10);
}

}  // namespace
}  // namespace qel::ui
