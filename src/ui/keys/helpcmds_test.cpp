/*
 * Checks the key help table, the version rule, the notebook key labels and the overlays that the
 * help commands open. The table tests build their rows with keyHelpRows(false), cut out one
 * heading with section and compare each row as the single string that text makes of it. The
 * overlay tests drive a fixture's model with keys or runCommand and then cast the overlay to the
 * widget they expect. Titles and key labels are pinned word for word, so renaming a command or
 * binding it to another key has to be followed here.
 */
#include "ui/keys/helpcmds.h"

#include <gtest/gtest.h>

#include <map>

#include "ui/widgets/choicebar/choicebar.h"
#include "ui/commands.h"
#include "ui/notebook/nbcmds.h"
#include "ui/widgets/picker/picker.h"
#include "ui/widgets/shortcuts/shortcuts.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

TEST(Help, Version) {
  struct tc {
    std::string recorded, shown;
  };
  // The second case falls on its hyphen, the third on its plus sign and the last on the missing
  // "v".
  for (const tc& c : {tc{"v1.4.2", "v1.4.2"}, tc{"v1.4.2-rc.1", "devel"}, tc{"v1.4.2+dirty", "devel"}, tc{"", "devel"},
                      tc{"1.4.2", "devel"}})
    EXPECT_EQ(version(c.recorded), c.shown) << c.recorded;
}

// The rows under one heading.
std::vector<helpRow> section(const std::vector<helpRow>& rows, std::string_view heading) {
  std::vector<helpRow> out;
  bool in = false;
  for (const helpRow& r : rows) {
    // A heading row switches the copying on or off and is not copied itself.
    if (!r.heading.empty()) in = r.heading == heading;
    else if (in) out.push_back(r);
  }
  return out;
}

std::string text(const helpRow& r) {
  std::string out;
  for (const std::string& k : r.keys) out += (out.empty() ? "" : ", ") + k;
  return out + ": " + r.action;
}

TEST(Help, EveryKeyedCommandOnceInTheFirstSectionThatNamesIt) {
  std::vector<helpRow> rows = keyHelpRows(false);
  std::map<std::string, int> shown;
  std::vector<std::string> headings;
  // The notebook's keys work on the notebook tab only: its "Edit cell" is not the grid's.
  for (const helpRow& r : rows) {
    // The table has to begin with a heading row, as headings.back() needs an entry by the time the
    // first key row comes.
    if (!r.heading.empty()) headings.push_back(r.heading);
    else if (headings.back() != "Notebooks") ++shown[r.action];
  }
  for (const auto& [id, c] : pkg().commands) {
    if (keysFor(id, false).empty()) continue;
    // Counting goes by title, so two keyed commands that share a title fail here just as a command
    // listed twice does.
    EXPECT_EQ(shown[c.title], 1) << id;
  }
  ASSERT_GE(headings.size(), 5u);
  EXPECT_EQ(headings[0], "Moving around");
  EXPECT_EQ(std::count(headings.begin(), headings.end(), "Help"), 0) << "its commands are all listed before";
  std::vector<helpRow> macroKeys = section(rows, "Macros");
  ASSERT_EQ(macroKeys.size(), 2u);
  EXPECT_EQ(text(macroKeys[0]), "Ctrl+Alt+Shift+0-9: Run the macro with that shortcut");
  EXPECT_EQ(text(macroKeys[1]), "Esc: Stop a macro while it runs");

  std::vector<helpRow> moving = section(rows, "Moving around");
  ASSERT_EQ(moving.size(), 8u);
  EXPECT_EQ(text(moving[0]), "Arrows: Move");
  EXPECT_EQ(text(moving.back()), "Ctrl+G, F5: Go to");
  std::vector<helpRow> menus = section(rows, "Menus and search");
  ASSERT_EQ(menus.size(), 5u);
  EXPECT_EQ(text(menus[1]), "Ctrl+K, Ctrl+Shift+P, Alt+/: Search the menus");
  EXPECT_EQ(text(menus[4]), "Ctrl+/: Keyboard shortcuts") << "listed here, not again under Help";
  std::vector<helpRow> file = section(rows, "File");
  ASSERT_EQ(file.size(), 4u);
  EXPECT_EQ(text(file[0]), "Ctrl+O: Open");
  EXPECT_EQ(text(file[2]), "Ctrl+Alt+A: Review suggestions");
  EXPECT_EQ(text(file[3]), "Ctrl+Q: Quit");
  // The row may stand anywhere under Edit, so it is searched for and not read at a fixed index.
  bool clear = false;
  for (const helpRow& r : section(rows, "Edit")) clear = clear || text(r) == "Del, Backspace: Clear";
  EXPECT_TRUE(clear);
  std::vector<helpRow> selecting = section(rows, "Selecting");
  ASSERT_EQ(selecting.size(), 7u);
  EXPECT_EQ(text(selecting[3]), "Esc: Deselect") << "select.* by title after the fixed rows";
}

// The notebook tab's keys: the fixed moves, then each command with its keys, shortest first, and never twice.
TEST(Help, TheNotebookSection) {
  std::vector<helpRow> rows = section(keyHelpRows(false), "Notebooks");
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(text(rows[0]), "Up, Down, j, k: Move between cells and outputs");
  EXPECT_EQ(text(rows[1]), "Shift+Up, Shift+Down, K, J: Select several cells");
  EXPECT_EQ(text(rows[2]), "Enter: Edit cell");
  EXPECT_EQ(text(rows[3]), "Esc: Stop editing");
  EXPECT_EQ(text(rows[4]), "!: New code cell");
  EXPECT_EQ(text(rows[5]), "F1: Help on the command");
  std::map<std::string, int> shown;
  // The whole text is counted, keys included: one action listed with two different sets of keys
  // would make two entries of 1.
  for (const helpRow& r : rows) ++shown[text(r)];
  for (const char* row : {"r, Ctrl+Enter: Run cell", "dd: Delete cells", "ii: Stop running", "F9: Run all cells"}) {
    EXPECT_EQ(shown[row], 1) << row;
  }
  for (const auto& [row, n] : shown) EXPECT_EQ(n, 1) << row;
}

TEST(Help, NotebookKeyLabels) {
  struct tc {
    std::string id;
    std::vector<std::string> labels;
  };
  // A command without a notebook key, here edit.copy, gives one empty label and not an empty list.
  for (const tc& c : {tc{"nb.run", {"r", "Ctrl+Enter"}}, tc{"nb.delete", {"dd"}},
                      tc{"nb.move_up", {"Alt+Up", "Ctrl+Shift+Up"}}, tc{"nb.word_help", {"F1"}},
                      tc{"edit.copy", {""}}})
    EXPECT_EQ(nbKeyLabels(c.id), c.labels) << c.id;
  // Menus and the palette show a notebook key where the grid has none.
  EXPECT_EQ(shortcut("nb.run_all"), "F9");
  EXPECT_EQ(shortcut("edit.undo"), "Ctrl+Z");
}

TEST(Help, KeysOpenAndCloseTheShortcuts) {
  fixture f(20, 5, 1, 120, 40);
  f.keys({"ctrl+/"});
  ASSERT_TRUE(dynamic_cast<shortcuts::View*>(f.m->overlay.get()));
  EXPECT_EQ(f.m->indicator(), "HELP");
  std::string screen = plain(f.m->View().Content);
  EXPECT_NE(screen.find("Keyboard shortcuts"), std::string::npos);
  EXPECT_NE(screen.find("Ctrl+G"), std::string::npos);
  // The key that opened the view also has to close it and bring the mode back to ModeReady.
  f.keys({"ctrl+/"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->mode_, ModeReady);
}

TEST(Help, FunctionListStartsAFormula) {
  fixture f;
  f.m->runCommand("help.functions");
  auto* p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Title(), "Functions");
  EXPECT_EQ(p->Status().second.find("insert") != std::string::npos, true);
  f.type("sum");
  ASSERT_FALSE(p->Shown().empty());
  EXPECT_EQ(p->Shown()[0].item->Title.substr(0, 4), "SUM(");
  // Name covers the three letters of "SUM" and leaves out the bracket that follows them in the
  // title.
  EXPECT_EQ(p->Shown()[0].item->Name, 3);
  f.keys({"enter"});
  EXPECT_EQ(f.m->mode_, ModeEnter);
  EXPECT_EQ(f.m->entry.line.Text(), "=SUM(");
  // "=SUM(" is five characters long, so position 5 is right behind the bracket, where the first
  // argument goes.
  EXPECT_EQ(f.m->entry.line.Pos, 5);
}

TEST(Help, AboutShowsTheVersion) {
  fixture f;
  f.m->runCommand("help.about");
  auto* b = dynamic_cast<choicebar::Bar*>(f.m->overlay.get());
  ASSERT_TRUE(b);
  // Searching backwards from position 0 can match at the start only, which makes this a prefix
  // test; the rest of the message is left open.
  EXPECT_EQ(b->Msg.rfind("qel " + version() + ": ", 0), 0u) << b->Msg;
  EXPECT_EQ(version(), "devel") << "a build from a checkout";
  f.keys({"esc"});
  EXPECT_FALSE(f.m->overlay);
}

}  // namespace
}  // namespace qel::ui
