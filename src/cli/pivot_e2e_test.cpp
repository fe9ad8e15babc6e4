// Pivot tables as a user builds them in a real terminal: a pivot made from a range in the pivot editor, its
// summary changed, every action undone one by one afterwards; and the frequency table of a column.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/file.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

class Pivots : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/qel-pivot-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    tmux_ = std::make_unique<ui::tmuxSession>("qelpivot");
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/p.qel", R"({"version": 6, "sheets": [{"name": "Sales",
      "cells": {"A1": "Region", "B1": "Item", "C1": "Amount", "A2": "East", "B2": "pen", "C2": "4",
                "A3": "West", "B3": "ink", "C3": "6", "A4": "East", "B4": "ink", "C4": "5",
                "A5": "West", "B5": "pen", "C5": "1"}}]})"));
    tmux_->start("cd " + dir_ + " && XDG_CONFIG_HOME=" + dir_ + "/cfg TERM=xterm-256color " + QEL_BINARY +
                 " p.qel; echo exit=$?; sleep 30");
    expectScreen("READY");
  }
  void TearDown() override {
    tmux_.reset();
    ui::removeTestDir(dir_);
  }
  // Runs a command by its title from the palette.
  void palette(const std::string& title) {
    tmux_->keys("C-k");
    tmux_->await("Search");
    tmux_->keys("'" + title + "'");
    tmux_->keys("Enter");
  }
  void expectScreen(const std::string& text) {
    std::string s = tmux_->await(text);
    ASSERT_NE(s.find(text), std::string::npos) << s;
  }

  std::string dir_;
  std::unique_ptr<ui::tmuxSession> tmux_;
};

TEST_F(Pivots, BuiltInTheEditorAndUndoneStepByStep) {
  palette("Pivot table");
  expectScreen("PIVOT");
  expectScreen("Sales!A1:C5");
  // Space on the Rows heading opens the field picker.
  tmux_->keys("Space");
  expectScreen("Add to Rows");
  tmux_->keys("Region Enter");
  expectScreen("A→Z");
  expectScreen("West");
  // The new Region entry is selected: down over the Columns heading to Values.
  tmux_->keys("Down Down a");
  expectScreen("Add to Values");
  tmux_->keys("Amount Enter");
  expectScreen("SUM of Amount");
  expectScreen("‹ SUM ›");
  // The summary steps to COUNTA, and the results follow behind the panel.
  tmux_->keys("Right");
  expectScreen("COUNTA of Amou");
  expectScreen("‹ COUNTA ›");
  tmux_->keys("Enter");
  expectScreen("READY");
  for (std::string label : {"summarize by", "add Amount to Values", "add Region to Rows", "create Pivot Table 1"}) {
    tmux_->keys("C-z");
    expectScreen("Undid: " + label);
  }
  // Only the source sheet's tab is left.
  expectScreen(" Sales   +  │");
}

// A note can't be kept on a pivot's result: the refusal comes before the note's prompt opens, so nothing typed is
// lost.
TEST_F(Pivots, ANoteOnAResultIsRefusedBeforeItsPrompt) {
  palette("Pivot table");
  expectScreen("PIVOT");
  tmux_->keys("Space");
  expectScreen("Add to Rows");
  tmux_->keys("Region Enter");
  expectScreen("A→Z");
  tmux_->keys("Down Down a");
  expectScreen("Add to Values");
  tmux_->keys("Amount Enter");
  expectScreen("SUM of Amount");
  tmux_->keys("Enter");
  expectScreen("READY");
  tmux_->keys("Down S-F2");
  std::string s = tmux_->await("Pivot table results can't be edited");
  EXPECT_NE(s.find("Pivot table results can't be edited: change the pivot"), std::string::npos) << s;
  EXPECT_EQ(s.find("Note on"), std::string::npos) << "no prompt opened\n" << s;
  EXPECT_EQ(s.find("NOTE"), std::string::npos) << s;
}

TEST_F(Pivots, EscCancelsANewPivot) {
  palette("Pivot table");
  expectScreen("PIVOT");
  tmux_->keys("Space");
  expectScreen("Add to Rows");
  tmux_->keys("Enter");
  expectScreen("West");
  tmux_->keys("Escape");
  expectScreen("READY");
  expectScreen(" Sales   +  │");
}

TEST_F(Pivots, FrequencyOfAColumn) {
  tmux_->keys("Right");
  palette("Frequency table");
  expectScreen("Counted Item: 2 distinct values");
  expectScreen("Frequency of Item");
  expectScreen("Percent");
}

}  // namespace
}  // namespace qel::cli
