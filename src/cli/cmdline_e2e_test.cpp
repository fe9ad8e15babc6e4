// The command line, the command palette and the keyboard help of the built qel in a real terminal: going to a row,
// writing a CSV that a subcommand reads back, finding a Format command by part of its name, and the help listing
// the shortcut of every menu command.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "cli/screen_testing.h"
#include "ui/commands.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

// How long a screen may take to show what a key asked for, on a machine busy with other work.
constexpr int kWait = ui::kScreenWait;
using ui::lineOf;

class CmdLineScreen : public screenTest {
 protected:
  CmdLineScreen() : screenTest("cmdline") {}
  void SetUp() override {
    screenTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/b.qel", R"({
  "version": 6,
  "sheets": [{"name": "Sheet1", "cells": {"A1": "Item", "B1": "Price", "A2": "pen", "B2": "2", "B3": "=B2*3"}}]
})"));
  }
  void start(int w = 80, int h = 24) {
    tmux_->start(command("b.qel"), w, h);
    std::string s = tmux_->await("READY", kWait);
    ASSERT_NE(s.find("READY"), std::string::npos) << s;
  }
  // Opens the command line through the palette (the ":" key belongs to the vim keys).
  void commandLine() {
    tmux_->keys("C-k");
    std::string s = tmux_->await("Search the menus", kWait);
    ASSERT_NE(s.find("Type a command"), std::string::npos) << s;
    tmux_->keys("'command line' Enter");
    s = tmux_->await("COMMAND", kWait);
    ASSERT_NE(s.find("COMMAND"), std::string::npos) << s;
  }
};

TEST_F(CmdLineScreen, GoesToARowAndWritesACSV) {
  start();
  commandLine();
  tmux_->keys("42 Enter");
  std::string s = tmux_->await("\n A42", kWait);
  EXPECT_NE(s.find("\n A42"), std::string::npos) << s;
  EXPECT_NE(s.find("\n   42"), std::string::npos) << "row 42 on screen\n" << s;
  EXPECT_NE(s.find("READY"), std::string::npos) << s;

  commandLine();
  tmux_->keys("'w out.csv'");
  s = tmux_->await(":w out.csv", kWait);
  EXPECT_EQ(s.find("Commands"), std::string::npos) << "no list while a file name is typed\n" << s;
  tmux_->keys("Enter");
  s = tmux_->await("Wrote out.csv", kWait);
  EXPECT_NE(s.find("Wrote out.csv (3 rows)"), std::string::npos) << s;
  // The subcommands read workbooks only and refuse a CSV file; its bytes are what a reader of CSV gets.
  EXPECT_EQ(ReadFile(dir_ + "/out.csv").value_or(""), "Item,Price\npen,2\n,6\n");

  commandLine();
  tmux_->keys("'w! copy' Enter");
  s = tmux_->await("Saved copy.qel", kWait);
  EXPECT_NE(s.find("Saved copy.qel"), std::string::npos) << s;
  EXPECT_EQ(qel("get copy.qel B3"), "6\n") << "w! name saves the workbook under that name, .qel added";

  commandLine();
  tmux_->keys("q Enter");
  s = tmux_->await("exit=", kWait);
  EXPECT_NE(s.find("exit=0"), std::string::npos) << "nothing changed: q quits at once\n" << s;
}

// The list says what w does with a name of another format: it writes that file.
TEST_F(CmdLineScreen, TheWriteCommandSaysItWritesTheFile) {
  start(160, 24);
  commandLine();
  tmux_->keys("w");
  std::string s = tmux_->await("Write", kWait);
  s = tmux_->await("the extension picks the format", kWait);
  EXPECT_NE(s.find(":w out.csv writes it as CSV (the extension picks the format)"), std::string::npos) << s;
  EXPECT_EQ(s.find("download"), std::string::npos) << s;
}

TEST_F(CmdLineScreen, PaletteRunsAFormatCommandByPartOfItsName) {
  start();
  tmux_->keys("S-Down S-Right C-k");
  tmux_->await("Search the menus", kWait);
  tmux_->keys("'conv tab'");
  std::string s = tmux_->await("Convert to table", kWait);
  EXPECT_NE(s.find("Convert to table"), std::string::npos) << s;
  EXPECT_NE(s.find("Format"), std::string::npos) << "its menu path\n" << s;
  tmux_->keys("Enter");
  s = tmux_->await("Name for the table of A1:B2:", kWait);
  EXPECT_NE(s.find("Name for the table of A1:B2:"), std::string::npos) << s;
}

// A command that can't run now says why while it is selected, however long its description, and says so again
// when Enter picks it, whole, at every width: the key hints give way first.
TEST_F(CmdLineScreen, PaletteKeepsWhyACommandCantRunInView) {
  for (int w : {120, 80, 60}) {
    SCOPED_TRACE(w);
    if (w != 120) {
      tmux_ = std::make_unique<ui::tmuxSession>("qelcmdline");
    }
    start(w, 24);
    tmux_->keys("C-k");
    tmux_->await("Search the menus", kWait);
    tmux_->keys("'replace data validation'");
    std::string s = tmux_->await("Replace data validation rule", kWait);
    s = tmux_->await("(not available now)", kWait);
    EXPECT_NE(lineOf(s, 23).find("Replace a rule"), std::string::npos) << s;
    if (w < 120) {
      EXPECT_NE(lineOf(s, 23).find("…"), std::string::npos) << "the description is cut, not the reason\n" << s;
    }
    EXPECT_NE(lineOf(s, 23).find("(not available now)"), std::string::npos) << s;
    tmux_->keys("Enter");
    s = tmux_->await("Replace data validation rule isn't available now", kWait);
    EXPECT_NE(lineOf(s, 23).find("Replace data validation rule isn't available now"), std::string::npos) << s;
    EXPECT_NE(s.find("Search the menus"), std::string::npos) << "the palette stays open\n" << s;
  }
}

TEST_F(CmdLineScreen, HelpShowsTheShortcutOfEveryMenuCommand) {
  start(200, 60);
  tmux_->bytes("1f");  // Ctrl+/
  std::string s = tmux_->await("Keyboard shortcuts", kWait);
  ASSERT_NE(s.find("HELP"), std::string::npos) << s;
  const ui::registry& t = ui::pkg();
  std::vector<std::pair<std::string, std::string>> want;  // (title, key) of every menu command with a shortcut
  for (const ui::menuDef& d : t.barMenuDefs) {
    // The visible items are a copy: keep it while pointers into it are walked.
    const std::vector<ui::menuItem> items = ui::visibleItems(d.items);
    std::vector<const ui::menuItem*> stack;
    for (const ui::menuItem& it : items) stack.push_back(&it);
    while (!stack.empty()) {
      const ui::menuItem* it = stack.back();
      stack.pop_back();
      for (const ui::menuItem& sub : it->items) stack.push_back(&sub);
      std::string key = it->cmd.empty() ? "" : ui::shortcut(it->cmd);
      if (!key.empty()) want.emplace_back(t.find(it->cmd)->title, key);
    }
  }
  auto missing = [&](const std::string& screen) {
    for (const auto& [title, key] : want)
      if (screen.find(title) == std::string::npos || screen.find(" " + key + " ") == std::string::npos) return true;
    return false;
  };
  // The title shows before the whole page is drawn, and the table may run past one page: once a page stands
  // still, page down, until every command has shown or the wait ends.
  std::string seen = s;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
       missing(seen) && std::chrono::steady_clock::now() < until;) {
    std::string page = tmux_->settled();
    seen += page;
    if (!missing(seen)) break;
    tmux_->keys("NPage");
    tmux_->awaitScreen([&](const std::string& now) { return now != page; });
  }
  for (const auto& [title, key] : want) {
    EXPECT_NE(seen.find(title), std::string::npos) << title;
    EXPECT_NE(seen.find(" " + key + " "), std::string::npos) << title << " " << key;
  }
  const std::size_t checked = want.size();
  EXPECT_GT(checked, 0u);
  tmux_->bytes("1f");
  s = tmux_->await("READY", kWait);
  EXPECT_EQ(s.find("Keyboard shortcuts"), std::string::npos) << "Ctrl+/ closes it again\n" << s;
}

}  // namespace
}  // namespace qel::cli
