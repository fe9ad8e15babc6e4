// The built qel formatting a workbook from the keyboard in a real terminal: a currency column made bold with a
// thick line under it, a title merged and centred, a note with its box, a named range used in a formula and a
// protected sheet that asks before an edit; then the saved file and `qel get` agree on what was set.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "cli/screen_testing.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

class Formatting : public screenTest {
 protected:
  Formatting() : screenTest("format") {}
  void start(const std::string& args) { tmux_->start(command(args), 100, 40); }
  // The screen once it holds the text; fails the test when it never does.
  std::string expect(const std::string& text) {
    std::string s = tmux_->await(text);
    EXPECT_NE(s.find(text), std::string::npos) << s;
    return s;
  }
};

TEST_F(Formatting, FormatNoteNameAndProtectThenSave) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/f.qel", R"({
  "version": 6,
  "sheets": [{"name": "Sheet1", "cells": {"A1": "Prices", "B2": "1234.5", "B3": "2", "B4": "3", "B5": "4",
    "B6": "5", "B7": "6", "B8": "7", "B9": "8", "B10": "9"}}]
})"));
  start("f.qel");
  ASSERT_NE(tmux_->await("READY").find("READY"), std::string::npos);

  // B2:B10 as currency with two decimals (Format › Number › Currency), bold, and a thick bottom border.
  tmux_->keys("Right Down S-Down S-Down S-Down S-Down S-Down S-Down S-Down S-Down");
  expect(" B2:B10 ");
  tmux_->keys("M-o n c Enter");
  std::string s = expect("Currency format for B2:B10");
  EXPECT_NE(s.find("    2           $1,234.50"), std::string::npos) << s;
  EXPECT_NE(s.find("   10               $9.00"), std::string::npos) << s;
  tmux_->keys("C-b");
  expect("Bold on for B2:B10");
  tmux_->keys("M-o b b Enter t t t Enter");
  expect("Borders draw thick lines now");
  tmux_->keys("M-#");
  s = expect("Bottom border for B2:B10");
  EXPECT_NE(s.find("━━━━━━━━━━"), std::string::npos) << s;

  // The title merged over A1:D1 and centred.
  tmux_->keys("C-Home S-Right S-Right S-Right M-o m m Enter");
  expect("Merged A1:D1");
  tmux_->keys("M-o a c");
  s = expect("Aligned center for A1:D1");
  EXPECT_NE(s.find("    1                  Prices"), std::string::npos) << s;

  // A note of two lines on B3: its mark, its line, and its box when the mouse hovers over the cell.
  tmux_->keys("Down Right Down S-F2");
  expect("Note on B3:");
  tmux_->keys("Check Space this M-Enter twice Enter");
  s = expect("Note  Check this ↵ twice");
  EXPECT_NE(s.find("$2.00▝"), std::string::npos) << s;
  tmux_->bytes("1b 5b 3c 33 35 3b 32 31 3b 37 4d");  // the pointer moves over B3
  s = expect("─ Note ─");
  EXPECT_NE(s.find("│ Check this "), std::string::npos) << s;
  EXPECT_NE(s.find("│ twice "), std::string::npos) << s;

  // A name for B2:B10, used in a formula.
  tmux_->keys("Up S-Down S-Down S-Down S-Down S-Down S-Down S-Down S-Down");
  tmux_->keys("C-k define Space named Space range Enter");  // by the palette: the Data menu's letters change as it grows
  expect("Name for B2:B10:");
  tmux_->keys("Prices Enter");
  s = expect("Prices names B2:B10: use it in formulas, e.g. =SUM(Prices)");
  EXPECT_NE(s.find(" Prices     1234.5"), std::string::npos) << "the address box names the range\n" << s;
  tmux_->keys("Escape");
  expect(" B2         1234.5");
  tmux_->keys("F5");
  expect("Go to:");
  tmux_->keys("B12 Enter = S U M '(' P r i c e s ')' Enter");
  expect("   12           $1,278.50");

  // The sheet protected from the protections list; typing then asks first.
  tmux_->keys("C-k protect Space sheets Space and Enter");
  expect("Protected sheets and ranges");
  tmux_->keys("Down Enter");
  expect("Describe Sheet1 (optional):");
  tmux_->keys("Budget Enter");
  expect("whole sheet");
  tmux_->keys("Escape");
  expect("READY");
  tmux_->keys("5");
  s = expect("Sheet1 is protected.");
  EXPECT_NE(s.find("Edit anyway"), std::string::npos) << s;
  EXPECT_NE(s.find("Budget: shouldn't be changed by accident"), std::string::npos) << s;
  tmux_->keys("Escape");
  expect("READY");

  tmux_->keys("C-s");
  expect("Saved f.qel");
  tmux_->keys("C-q");
  expect("exit=0");

  // What get reads is what the file holds.
  EXPECT_EQ(qel("get f.qel B2 --format json"), "{\"currency\":1234.5}\n");
  EXPECT_EQ(qel("get f.qel B12"), "$1,278.50\n");
  auto text = ReadFile(dir_ + "/f.qel");
  ASSERT_TRUE(text);
  nlohmann::json file = nlohmann::json::parse(*text);
  const nlohmann::json& sheet = file.contains("sheets") ? file["sheets"][0] : file;
  const nlohmann::json& b2 = sheet["cells"]["B2"];
  EXPECT_EQ(b2["format"], "currency");
  EXPECT_EQ(b2["decimals"], 2);
  EXPECT_EQ(b2["bold"], true);
  EXPECT_EQ(sheet["cells"]["B10"]["borders"]["bottom"], "thick");
  EXPECT_EQ(sheet["cells"]["B3"]["note"], "Check this\ntwice");
  EXPECT_EQ(sheet["cells"]["A1"]["align"], "center");
  EXPECT_EQ(sheet["merges"][0], "A1:D1");
  EXPECT_EQ(file["names"]["Prices"], "B2:B10");
  EXPECT_EQ(sheet["protected"][0]["sheet"], true);
  EXPECT_EQ(sheet["protected"][0]["description"], "Budget");
}

}  // namespace
}  // namespace qel::cli
