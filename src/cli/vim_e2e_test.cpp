// Vim keys in the built qel in a real terminal, with the preference on from the environment: a counted move, a row
// copied and put, a cell cleared, visual mode, a mark, saving from the : command line, and switching the keys off
// from the palette.

#include <gtest/gtest.h>

#include <string>

#include "base/file.h"
#include "cli/screen_testing.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

// How long a screen may take to show what a key asked for, on a machine busy with other work.
constexpr int kWait = ui::kScreenWait;

class VimScreen : public screenTest {
 protected:
  VimScreen() : screenTest("vim") {}
  void SetUp() override {
    screenTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/v.qel", R"({
  "version": 6,
  "sheets": [{"name": "Sheet1", "cells": {"A1": "Item", "B1": "Price", "A2": "pen", "B2": "2", "A3": "cup", "B3": "5"}}]
})"));
    tmux_->start(command("v.qel", "QEL_KEYMAP=vim"), 80, 24);
    std::string s = tmux_->await("NORMAL", kWait);
    ASSERT_NE(s.find("NORMAL"), std::string::npos) << s;
  }
};

TEST_F(VimScreen, EditsWithVimKeysAndSavesFromTheCommandLine) {
  tmux_->keys("1 0 j");
  std::string s = tmux_->await("\n A11", kWait);
  EXPECT_NE(s.find("\n A11"), std::string::npos) << "10j moves ten rows down\n" << s;

  tmux_->keys("g g j y y");
  s = tmux_->await("Copied 1 row", kWait);
  EXPECT_NE(s.find("Copied 1 row"), std::string::npos) << s;
  tmux_->keys("G p");
  s = tmux_->await("Pasted 1 row", kWait);
  EXPECT_NE(s.find("\n A4"), std::string::npos) << "the cursor is on the put row\n" << s;

  tmux_->keys("g g x");
  tmux_->keys("v j");
  s = tmux_->await("VISUAL", kWait);
  EXPECT_NE(s.find("other corner"), std::string::npos) << "the visual hints\n" << s;
  tmux_->keys("Escape");
  s = tmux_->await("NORMAL", kWait);

  tmux_->keys("m b");
  s = tmux_->await("Mark b at A1", kWait);
  EXPECT_NE(s.find("Mark b at A1"), std::string::npos) << s;

  tmux_->keys(":");
  s = tmux_->await("COMMAND", kWait);
  ASSERT_NE(s.find("COMMAND"), std::string::npos) << s;
  tmux_->keys("w Enter");
  s = tmux_->await("Saved", kWait);
  EXPECT_NE(s.find("Saved"), std::string::npos) << s;
  EXPECT_EQ(qel("get v.qel A4"), "pen\n") << "yy and p put a copy of row 2 below row 3";
  EXPECT_EQ(qel("get v.qel A1"), "\n") << "x cleared A1";
}

TEST_F(VimScreen, ThePaletteSwitchesVimKeysOff) {
  tmux_->keys("C-k");
  tmux_->await("Search the menus", kWait);
  tmux_->keys("'vim keys'");
  std::string s = tmux_->await("Vim keys", kWait);
  tmux_->keys("Enter");
  s = tmux_->await("Vim keys off", kWait);
  EXPECT_NE(s.find("Vim keys off: typing replaces the cell"), std::string::npos) << s;
  EXPECT_NE(s.find("READY"), std::string::npos) << s;
  tmux_->keys("j Enter");
  s = tmux_->await("\n A2", kWait);
  EXPECT_NE(s.find("\n A2"), std::string::npos) << "j typed into A1 and Enter moved down\n" << s;
  EXPECT_EQ(s.find("NORMAL"), std::string::npos) << s;
}

}  // namespace
}  // namespace qel::cli
