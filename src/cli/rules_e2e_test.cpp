// Conditional formats and data validation as a user works them in a real terminal: a rule and a colour scale
// added in the rules editor colour the cells, a list rule's dropdown picked from with Alt+Down, a checkbox toggled
// with Space, and an entry and a paste a rule rejects refused with its message.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;
using ui::shellOutput;

class Rules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/qel-rules-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    tmux_ = std::make_unique<ui::tmuxSession>("qelrules");
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/r.qel", R"({"version": 6, "sheets": [{"name": "Sheet1",
      "cells": {"A1": "50", "A2": "150", "A3": "200", "E1": "1", "E2": "5", "E3": "9"}}]})"));
    tmux_->start("cd " + dir_ + " && XDG_CONFIG_HOME=" + dir_ + "/cfg TERM=xterm-256color " + QEL_BINARY +
                 " r.qel; echo exit=$?; sleep 30");
    std::string s = tmux_->await("READY");
    ASSERT_NE(s.find("READY"), std::string::npos) << s;
  }
  void TearDown() override {
    tmux_.reset();
    ui::removeTestDir(dir_);
  }
  std::string qel(const std::string& args) { return shellOutput("cd " + dir_ + " && " + QEL_BINARY + " " + args); }
  // Runs a command by its title from the palette.
  void palette(const std::string& title) {
    tmux_->keys("C-k");
    tmux_->await("Search");
    tmux_->keys("'" + title + "'");
    tmux_->keys("Enter");
  }
  // The styled screen line that shows the text.
  std::string styledLine(const std::string& text) {
    std::istringstream in(tmux_->styledScreen());
    for (std::string l; std::getline(in, l);)
      if (l.find(text) != std::string::npos) return l;
    return {};
  }
  void save() {
    tmux_->keys("C-s");
    std::string s = tmux_->await("Saved r.qel");
    ASSERT_NE(s.find("Saved r.qel"), std::string::npos) << s;
  }
  void expectScreen(const std::string& text) {
    std::string s = tmux_->await(text);
    ASSERT_NE(s.find(text), std::string::npos) << s;
  }

  std::string dir_;
  std::unique_ptr<ui::tmuxSession> tmux_;
};

TEST_F(Rules, GreaterThanRuleAndColourScaleFromTheEditor) {
  std::string low = styledLine(" 50 "), high = styledLine(" 150 ");
  palette("Conditional formatting");
  expectScreen("Conditional format rules");
  tmux_->keys("Enter");
  expectScreen("Add conditional format");
  tmux_->keys("C-u A1:A3 Down Down");
  expectScreen("Is not empty");
  for (int i = 0; i < 9; ++i) tmux_->keys("Right");
  expectScreen("Greater than ›");
  tmux_->keys("Down 100 Down Down Left Left");
  expectScreen("‹ Red ›");
  tmux_->keys("Enter");
  expectScreen("1 rule");
  expectScreen("Greater than 100");
  tmux_->keys("Escape");
  expectScreen("READY");
  EXPECT_NE(styledLine(" 150 "), high) << "150 is coloured";
  EXPECT_EQ(styledLine(" 50 "), low) << "50 is not";

  // A colour scale over E1:E3 shades its three cells apart.
  std::string e1 = styledLine(" 1 "), e3 = styledLine(" 9 ");
  palette("Conditional formatting");
  expectScreen("Conditional format rules");
  tmux_->keys("a");
  expectScreen("Add conditional format");
  tmux_->keys("C-u E1:E3 Down Right");
  expectScreen("Color scale");
  tmux_->keys("Enter");
  expectScreen("2 rules");
  tmux_->keys("Escape");
  expectScreen("READY");
  EXPECT_NE(styledLine(" 9 "), e3);
  save();
  std::string file = shellOutput("cat " + dir_ + "/r.qel");
  EXPECT_NE(file.find("\"conditionalFormats\""), std::string::npos) << file;
  EXPECT_NE(file.find("E1:E3"), std::string::npos) << file;
}

TEST_F(Rules, DropdownCheckboxAndRefusal) {
  // A list rule made in the form over B1:B3, then picked from with Alt+Down.
  palette("Data validation");
  expectScreen("Data validation rules");
  tmux_->keys("Enter");
  expectScreen("Add data validation");
  tmux_->keys("C-u B1:B3 Down Down 'Yes,No' Enter");
  expectScreen("1 rule");
  tmux_->keys("Escape");
  expectScreen("READY");
  tmux_->keys("Right");
  tmux_->keys("M-Down");
  expectScreen("Search the items");
  tmux_->keys("Down Enter");
  expectScreen("READY");

  // A checkbox on C1, toggled with Space.
  tmux_->keys("Right");
  palette("Checkbox");
  expectScreen("[ ]");
  tmux_->keys("Space");
  expectScreen("[✓]");

  // An entry the rule rejects stays open with the rule's message, and nothing is written.
  palette("Add data validation rule");
  expectScreen("Rule:");
  tmux_->keys(R"('{"ranges":"D1:D3","criteria":"number","condition":"lt","values":["10"],"reject":true}' Enter)");
  tmux_->keys("Right 42 Enter");
  expectScreen("Invalid entry in D1: ");
  tmux_->keys("Escape");
  expectScreen("READY");

  // Rows pasted into the rule's range: the paste is undone whole, with the first rejected cell's message.
  tmux_->keys("Down Down Down Down 42 Enter Up");
  expectScreen("READY");
  palette("Copy rows");
  expectScreen("READY");
  tmux_->keys("Up Up Up Up");
  palette("Paste rows below");
  expectScreen("Paste undone: Invalid entry in D2: ");
  tmux_->keys("Escape");
  expectScreen("READY");
  save();
  EXPECT_EQ(qel("get r.qel B1"), "No\n");
  EXPECT_EQ(qel("get r.qel C1"), "TRUE\n");
  EXPECT_EQ(qel("get r.qel D1"), "\n");
  EXPECT_EQ(qel("get r.qel D2"), "\n");
  EXPECT_EQ(qel("get r.qel D5"), "42\n") << "the copied row stays where it was";
}

// Data validation on a pivot table's results is refused as the dialog is asked for, before anything is filled in.
TEST_F(Rules, ValidationOnPivotResultsRefusedBeforeTheDialog) {
  tmux_->keys("M-F");
  expectScreen("Frequency of");
  palette("Data validation");
  std::string s = tmux_->await("can't go on a pivot table's results");
  EXPECT_NE(s.find("Data validation can't go on a pivot table's results"), std::string::npos) << s;
  EXPECT_EQ(s.find("RULES"), std::string::npos) << "no dialog\n" << s;
  EXPECT_NE(s.find("READY"), std::string::npos) << s;
}

}  // namespace
}  // namespace qel::cli
