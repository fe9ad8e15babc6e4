// The built qel running macros in a real terminal: a recording of typing and a format command replayed on another
// range by its shortcut, the trust question before a macro from elsewhere runs, a macro edited by the user's
// editor, and Esc stopping a long macro whose work one Ctrl+Z takes back.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "base/file.h"
#include "cli/screen_testing.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

// Ctrl+Alt+Shift and a digit as a terminal with the kitty keyboard protocol reports it (CSI code ; 8 u).
std::string shortcutBytes(char digit) { return ui::hexBytes(std::string("\x1b[") + std::to_string(int(digit)) + ";8u"); }

class Macros : public screenTest {
 protected:
  Macros() : screenTest("macro") {}
  void start(const std::string& args, const std::string& env = "") { tmux_->start(command(args, env), 100, 30); }
  std::string expect(const std::string& text, int ms = 5000) {
    std::string s = tmux_->await(text, ms);
    EXPECT_NE(s.find(text), std::string::npos) << text << "\n" << s;
    return s;
  }
  // A workbook holding macros made on another machine (no trust mark of this one).
  void book(const std::string& macros) {
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/m.qel", R"({"version": 6, "sheets": [{"name": "Sheet1", "cells": {}}],
      "macros": )" + macros + "}"));
  }
};

TEST_F(Macros, RecordTypingAndBoldThenReplayElsewhere) {
  start("new.qel");
  expect("READY", 15000);
  tmux_->keys("C-k record Space macro Space with Space relative Enter");
  expect("Recording (relative references). Stop it in Data > Macros.");
  tmux_->keys("h i Enter Up C-b");
  expect("Bold on for A1");
  tmux_->keys("C-k stop Space and Space save Enter");
  expect("Save macro as: Macro 1");
  tmux_->keys("Enter");
  expect("Shortcut Ctrl+Alt+Shift+ (a digit, or empty for none): 1");
  tmux_->keys("Enter");
  expect("Saved macro Macro 1; Ctrl+Alt+Shift+1 runs it");
  tmux_->keys("Down Down Down Right Right");
  expect(" C4");
  tmux_->bytes(shortcutBytes('1'));
  std::string s = expect("Ran Macro 1");
  EXPECT_EQ(s.find("Trust this file"), std::string::npos) << "a recording made here needs no question\n" << s;
  EXPECT_NE(ui::lineOf(s, 7).find("hi"), std::string::npos) << s;  // row 4 of the grid
  tmux_->keys("Down");
  expect(" C5");
  tmux_->keys("Up");
  s = expect(" C4");
  EXPECT_NE(s.find(" C4         hi"), std::string::npos) << s;
}

TEST_F(Macros, AShortcutAsksForTrustFirst) {
  book(R"([{"name": "Fill", "key": "3", "api": 1, "source": "set('B2', 'from elsewhere')\n"}])");
  start("m.qel");
  expect("READY", 15000);
  tmux_->bytes(shortcutBytes('3'));
  expect("Trust this file's macros?");
  tmux_->keys("Enter");
  expect("Ran Fill");
  tmux_->keys("Right Down");
  expect(" B2         from elsewhere");
  tmux_->keys("C-z");
  expect("Undid");
  tmux_->bytes(shortcutBytes('3'));
  std::string s = expect("Ran Fill");
  EXPECT_EQ(s.find("Trust this file"), std::string::npos) << "trusted once for the session\n" << s;
}

TEST_F(Macros, EditAMacroInTheEditor) {
  book(R"([{"name": "Greet", "api": 1, "source": "set('A1', 'old')\n"}])");
  std::string editor = dir_ + "/edit.sh";
  ASSERT_TRUE(WriteFileAtomic(editor, "#!/bin/sh\nprintf \"set('A1', 'edited')\\n\" > \"$1\"\n", 0755));
  start("m.qel", "VISUAL=" + editor);
  expect("READY", 15000);
  tmux_->keys("C-k manage Space macros Enter");
  expect("Macros");
  tmux_->keys("Greet");
  expect("rename");
  tmux_->keys("F4");
  expect("Saved Greet");
  tmux_->keys("C-k run Space macro Enter");
  expect("Run macro");
  tmux_->keys("Enter");
  expect("Trust this file's macros?");
  tmux_->keys("Enter");
  expect("Ran Greet");
  expect(" A1         edited");
}

TEST_F(Macros, EscStopsALongMacroAndCtrlZUndoesIt) {
  book(R"([{"name": "Long", "key": "2", "api": 1,
    "source": "for i in range(100000000):\n  set('A1', str(i))\n"}])");
  start("m.qel", "QEL_LOG=" + dir_ + "/qel.log");
  expect("READY", 15000);
  tmux_->bytes(shortcutBytes('2'));
  expect("Trust this file's macros?");
  tmux_->keys("Enter");
  std::string s = expect("Running Long…");
  EXPECT_TRUE(ui::lineOf(s, 0).ends_with(" CMD")) << s;
  tmux_->keys("Escape");
  expect("Stopped Long with Esc   Ctrl+Z undoes what it did", 10000);
  tmux_->keys("C-z");
  s = expect("Undid");
  EXPECT_EQ(ui::lineOf(s, 1), " A1") << s;
  Result<std::string> log = ReadFile(dir_ + "/qel.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(R"("outcome":"cancelled")"), std::string::npos) << "the run's span\n" << *log;
}

}  // namespace
}  // namespace qel::cli
