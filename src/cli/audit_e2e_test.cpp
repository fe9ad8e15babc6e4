// Auditing formulas as a user does in a real terminal: why a cell shows an error, the cells a formula reads, the
// formula walked part by part, and a searchable list narrowed as it is typed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;

// Each test gets the program already running on a.qel in a folder of its own. XDG_CONFIG_HOME
// points into that folder too, so the user's own settings can't change what the screen shows.
class Audit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/qel-audit-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    tmux_ = std::make_unique<ui::tmuxSession>("qelaudit");
    // The cells are chosen for the tests: D1 fails, C1 comes to 10/4 = 2.5, and E1 reads A2:A3 and
    // A5 but skips A4.
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/a.qel", R"js({
  "version": 6,
  "sheets": [{
    "name": "Sheet1",
    "cells": {"A1": "4", "B1": "=2*5", "C1": "=IF(A1>0,B1/A1,0)", "D1": "=1/0",
              "A2": "1", "A3": "2", "A5": "3", "E1": "=SUM(A2:A3,A5)"}
  }]
})js"));
    // The sleep keeps the terminal open after the program ends, so that its exit status can still
    // be read there.
    tmux_->start("cd " + dir_ + " && XDG_CONFIG_HOME=" + dir_ + "/cfg TERM=xterm-256color " + QEL_BINARY +
                 " a.qel; echo exit=$?; sleep 30");
    std::string s = tmux_->await("READY");
    ASSERT_NE(s.find("READY"), std::string::npos) << s;
  }
  void TearDown() override {
    tmux_.reset();
    ui::removeTestDir(dir_);
  }
  // The formula bar's address box.
  std::string address() {
    // Takes the first word of the second screen line: " E1  =SUM(A2:A3,A5)" gives E1. Without a
    // second line the result is empty and matches no address, so a wait goes on.
    std::string s = tmux_->screen();
    std::size_t a = s.find('\n');
    if (a == std::string::npos) return "";
    a = s.find_first_not_of(' ', a + 1);
    return a == std::string::npos ? "" : s.substr(a, s.find(' ', a) - a);
  }

  std::string dir_;
  std::unique_ptr<ui::tmuxSession> tmux_;
};

TEST_F(Audit, F1OnADivisionByZeroShowsWhy) {
  tmux_->keys("Right Right Right");
  std::string s = tmux_->await("Division by zero");
  ASSERT_NE(s.find("Division by zero"), std::string::npos) << s;
  tmux_->keys("F1");
  s = tmux_->await("#DIV/0! in D1");
  EXPECT_NE(s.find("#DIV/0! in D1"), std::string::npos) << s;
  EXPECT_NE(s.find("any key closes it"), std::string::npos) << s;
  tmux_->keys("Escape");
  // The box goes once the key has been read: wait for that, not for a word another line may show.
  s = tmux_->awaitGone("#DIV/0! in D1");
  EXPECT_EQ(s.find("#DIV/0! in D1"), std::string::npos) << s;
  EXPECT_NE(s.find("READY"), std::string::npos) << s;
}

TEST_F(Audit, TracingTheInputsOfASum) {
  tmux_->keys("Right Right Right Right");
  tmux_->await("E1");
  tmux_->keys("M-,");
  std::string s = tmux_->await("2 precedents of E1");
  // A range counts as one precedent, hence 2 for three cells.
  ASSERT_NE(s.find("2 precedents of E1: A2:A3, A5"), std::string::npos) << s;
  ui::waitUntil([&] { return address() == "A2"; });
  EXPECT_EQ(address(), "A2");
  // The inputs are painted in a style of their own: the lines of A3 and A5 carry it, the line of A4 does not.
  std::vector<std::string> lines;
  std::string styled = tmux_->styledScreen();
  for (std::size_t at = 0, nl; (nl = styled.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(styled.substr(at, nl - at));
  // Row n of the grid stands on lines[n + 3], so A3, A4 and A5 are 6, 7 and 8. The assertion must
  // come before these unchecked indexes.
  ASSERT_GT(lines.size(), 8u);
  std::string mark = "\x1b[7m";
  EXPECT_NE(lines[6].find(mark), std::string::npos) << lines[6];
  EXPECT_EQ(lines[7].find(mark), std::string::npos) << lines[7];
  EXPECT_NE(lines[8].find(mark), std::string::npos) << lines[8];
  tmux_->keys("M-,");
  ui::waitUntil([&] { return address() == "A5"; });
  EXPECT_EQ(address(), "A5");
  // Escape ends the trace and returns from the last input to the formula it began at.
  tmux_->keys("Escape");
  ui::waitUntil([&] { return address() == "E1"; });
  EXPECT_EQ(address(), "E1");
  EXPECT_EQ(tmux_->awaitGone("precedents of").find("precedents of"), std::string::npos);
}

TEST_F(Audit, StepperWalksTheIfAndStepsIntoB1) {
  tmux_->keys("Right Right");
  tmux_->await("C1");
  tmux_->keys("M-=");
  std::string s = tmux_->await("Evaluate C1");
  ASSERT_NE(s.find("Next  A1 = 4"), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("Next  A1>0 = TRUE");
  EXPECT_NE(s.find("=IF(4>0,B1/A1,0)"), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("Next  B1 = 10");
  ASSERT_NE(s.find("=IF(TRUE,B1/A1,0)"), std::string::npos) << s;
  tmux_->keys("Right");
  s = tmux_->await("Evaluate C1 › B1");
  EXPECT_NE(s.find("Next  2*5 = 10"), std::string::npos) << s;
  // Left comes back with B1 worked out, not to the start: the A1 that is next is the one in B1/A1.
  tmux_->keys("Left");
  s = tmux_->await("Next  A1 = 4");
  // "Evaluate C1 › B1" holds this text as well; only the next check shows that B1 was left.
  EXPECT_NE(s.find("Evaluate C1 "), std::string::npos) << s;
  EXPECT_EQ(s.find("› B1"), std::string::npos) << s;
  // Three parts remain: A1 becomes 4, 10/4 becomes 2.5, and the IF gives 2.5.
  tmux_->keys("Enter Enter Enter");
  s = tmux_->await("Value  2.5");
  EXPECT_NE(s.find("Value  2.5"), std::string::npos) << s;
}

TEST_F(Audit, PickerFiltersAsTyped) {
  tmux_->keys("M-/");
  std::string s = tmux_->await("Search the menus");
  ASSERT_NE(s.find("Save as"), std::string::npos) << s;
  tmux_->keys("trace");
  s = tmux_->await("Trace dependents");
  EXPECT_NE(s.find("Trace precedents"), std::string::npos) << s;
  EXPECT_EQ(s.find("Save as"), std::string::npos) << s;
  // The backslash makes the blank a typed character instead of a gap between keys.
  tmux_->keys("\\ dep");
  // Waits for the typed words, because "Trace dependents" was on the screen before them.
  s = tmux_->await("› trace dep");
  EXPECT_NE(s.find("Trace dependents"), std::string::npos) << s;
  EXPECT_EQ(s.find("Trace precedents"), std::string::npos) << s;
}

}  // namespace
}  // namespace qel::cli
