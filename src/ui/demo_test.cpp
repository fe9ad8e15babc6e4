// The UI driven through a real pseudo-terminal in tmux: the demo program over a sample workbook.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ui/tmux_testing.h"

namespace {

using qel::ui::tmuxSession;

class Tmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qel::ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    tmux_ = std::make_unique<tmuxSession>("qelui");
  }
  void start(const std::string& args) { tmux_->start(std::string(QEL_UI_DEMO) + " " + args + "; sleep 3"); }
  std::string screen() { return tmux_->screen(); }
  void keys(const std::string& k) { tmux_->keys(k); }
  std::string await(const std::string& text, int ms = 5000) { return tmux_->await(text, ms); }
  std::unique_ptr<tmuxSession> tmux_;
};

TEST_F(Tmux, GridKeysMouseGotoAndAMillionRows) {
  start("1000000 3 2");
  std::string s = await("READY", 30000);
  ASSERT_NE(s.find("READY"), std::string::npos) << s;
  EXPECT_NE(s.find("File"), std::string::npos) << "menu bar";
  EXPECT_NE(s.find(" A1         Item 1"), std::string::npos) << "formula bar";
  EXPECT_NE(s.find("Sheet1"), std::string::npos) << "tabs";
  EXPECT_NE(s.find("sample.qel"), std::string::npos) << "status line";

  keys("Down Down Right");
  s = await(" B3 ");
  EXPECT_NE(s.find(" B3         6"), std::string::npos) << s;

  keys("S-Down");
  s = await("B3:B4");
  EXPECT_NE(s.find("Sum"), std::string::npos) << s;

  keys("C-g");
  await("Go to:");
  keys("C-u C999999 Enter");
  s = await(" C999999 ");
  EXPECT_NE(s.find("999999  Item 9999 "), std::string::npos) << s;

  auto t0 = std::chrono::steady_clock::now();
  keys("PageUp PageUp PageUp C-Home");
  s = await(" A1         Item 1");
  EXPECT_NE(s.find("    1  Item 1"), std::string::npos) << s;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "scrolling a million rows waits";

  keys("C-End");
  s = await(" C1000000 ");
  EXPECT_NE(s.find("1000000"), std::string::npos) << s;

  // A click on B5 of the first screen (column B starts at x 16, row 5 is line 8).
  keys("C-Home");
  await(" A1 ");
  // The SGR mouse report of a left press and release at column 18, line 9 (1-based), written as one burst.
  tmux_->bytes("1b 5b 3c 30 3b 31 38 3b 39 4d 1b 5b 3c 30 3b 31 38 3b 39 6d");
  s = await(" B5 ");
  EXPECT_NE(s.find(" B5 "), std::string::npos) << s;

  keys("C-q");
  s = await("demo done: ok");
  EXPECT_NE(s.find("demo done: ok"), std::string::npos) << s;
}

}  // namespace
