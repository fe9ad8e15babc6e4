// Editing in the built program as a user does it in a real terminal: formula completion, copy and paste with
// references moved, text pasted from another program, the fill handle and a decimal-comma locale.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/file.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;
using ui::hexBytes;
using ui::lineOf;
using ui::sgr;
using ui::shellOutput;

// SUM's description, which the status line shows while SUM is the selected suggestion.
constexpr const char* kSumDesc = "Sum of numbers";

class Editing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/qel-editing-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    tmux_ = std::make_unique<ui::tmuxSession>("qeledit");
  }
  void TearDown() override {
    tmux_.reset();
    ui::removeTestDir(dir_);
  }
  void start(const std::string& file, const std::string& cells, int width = 80, int height = 24) {
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/" + file, R"({"version": 2, "cells": {)" + cells + "}}"));
    tmux_->start("cd " + dir_ + " && XDG_CONFIG_HOME=" + dir_ + "/cfg TERM=xterm-256color " + QEL_BINARY + " " + file +
                     "; echo exit=$?; sleep 30",
                 width, height);
    std::string s = tmux_->await("READY");
    ASSERT_NE(s.find("READY"), std::string::npos) << s;
  }
  // The stored entry of a cell of the saved file.
  std::string input(const std::string& file, const std::string& ref) {
    std::string out = shellOutput("cd " + dir_ + " && " + QEL_BINARY + " get " + file + " " + ref + " --input");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  void save(const std::string& file) {
    tmux_->keys("C-s");
    std::string s = tmux_->await("Saved " + file);
    ASSERT_NE(s.find("Saved " + file), std::string::npos) << s;
  }

  std::string dir_;
  std::unique_ptr<ui::tmuxSession> tmux_;
};

TEST_F(Editing, CompletionOffersSumWithItsArguments) {
  start("c.qel", R"("A1": "1", "A2": "2")");
  tmux_->keys("Down Down =SU");
  std::string s = tmux_->await("SUBSTITUTE");
  ASSERT_NE(s.find("SUM "), std::string::npos) << s;
  EXPECT_NE(s.find("(value1, [value2, ...])"), std::string::npos) << "the argument hint\n" << s;
  // Down until SUM is the selected suggestion: the status line shows its description.
  for (int i = 0; i < 10 && s.find(kSumDesc) == std::string::npos; ++i) {
    // One step at a time: the next Down goes once this one has moved the selection and its description changed.
    std::string before = s;
    tmux_->keys("Down");
    s = tmux_->awaitScreen([&](const std::string& now) { return now != before; });
  }
  ASSERT_NE(s.find(kSumDesc), std::string::npos) << s;
  tmux_->keys("Tab");
  s = tmux_->await("=SUM(");
  EXPECT_NE(lineOf(s, 1).find("=SUM("), std::string::npos) << s;
  EXPECT_NE(lineOf(s, 2).find("SUM(value1, [value2, ...])"), std::string::npos) << "the signature line\n" << s;
  tmux_->keys("'A1:A2)' Enter");
  save("c.qel");
  EXPECT_EQ(input("c.qel", "A3"), "=SUM(A1:A2)");
  tmux_->keys("C-q");
}

TEST_F(Editing, CopyPasteMovesReferencesAndPastedTextBecomesCells) {
  start("p.qel", R"("B2": "1", "C2": "=B2*2", "B3": "=A1", "C3": "x")");
  tmux_->option("set-clipboard on");
  tmux_->keys("C-g");
  tmux_->await("Go to:");
  tmux_->keys("C-u B2:C3 Enter");
  tmux_->await("Sum");
  tmux_->keys("C-c");
  std::string s = tmux_->await("Copied B2:C3");
  ASSERT_NE(s.find("Copied B2:C3"), std::string::npos) << s;
  // The values reach the system clipboard as tab-separated text, here tmux's.
  std::string clip;
  ui::waitUntil([&] { return !(clip = tmux_->buffer()).empty(); });
  EXPECT_EQ(clip, "1\t2\n\tx");
  tmux_->keys("C-g");
  tmux_->await("Go to:");
  tmux_->keys("C-u E5 Enter C-v");
  s = tmux_->await("Pasted 4 cells at E5:F6");
  ASSERT_NE(s.find("Pasted 4 cells at E5:F6"), std::string::npos) << s;

  // Two lines of tab-separated text, as a terminal hands over a paste from another program.
  tmux_->keys("C-g");
  tmux_->await("Go to:");
  tmux_->keys("C-u A10 Enter");
  tmux_->bytes(hexBytes("\x1b[200~name\tqty\r\npen\t3\r\n\x1b[201~"));
  s = tmux_->await("Pasted 4 cells at A10:B11");
  ASSERT_NE(s.find("Pasted 4 cells at A10:B11"), std::string::npos) << s;
  // tmux's paste-buffer ends each line with a CR alone.
  tmux_->keys("C-g");
  tmux_->await("Go to:");
  tmux_->keys("C-u A20 Enter");
  tmux_->bytes(hexBytes("\x1b[200~r1a\tr1b\rr2a\tr2b\x1b[201~"));
  s = tmux_->await("Pasted 4 cells at A20:B21");
  ASSERT_NE(s.find("Pasted 4 cells at A20:B21"), std::string::npos) << s;
  save("p.qel");
  EXPECT_EQ(input("p.qel", "F5"), "=E5*2");
  EXPECT_EQ(input("p.qel", "E6"), "=D4");
  EXPECT_EQ(input("p.qel", "B10"), "qty");
  EXPECT_EQ(input("p.qel", "B11"), "3");
  EXPECT_EQ(input("p.qel", "B20"), "r1b");
  EXPECT_EQ(input("p.qel", "A21"), "r2a");
  tmux_->keys("C-q");
}

TEST_F(Editing, FillHandleContinuesASeries) {
  start("f.qel", R"("A1": "1", "A2": "2")");
  tmux_->keys("S-Down");
  // A2's last column carries the handle; hover, press, drag three rows down, release.
  std::string s = tmux_->await("Sum 3");
  std::string header = lineOf(s, 3);
  int bEdge = int(header.find('B'));
  ASSERT_GT(bEdge, 0) << s;
  // Column A ends where B's letter, centred in its ten columns, stands less five.
  int cellEnd = bEdge - 5;
  tmux_->bytes(sgr(35, cellEnd, 5));
  s = tmux_->await("▪");
  tmux_->bytes(sgr(0, cellEnd, 5) + sgr(32, cellEnd, 6) + sgr(32, cellEnd, 8));
  s = tmux_->await("Fill A1:A5");
  EXPECT_NE(s.find("release to fill"), std::string::npos) << s;
  tmux_->bytes(sgr(0, cellEnd, 8, 'm'));
  s = tmux_->await("Sum 15");
  EXPECT_NE(s.find("Sum 15"), std::string::npos) << s;
  save("f.qel");
  EXPECT_EQ(input("f.qel", "A3"), "3");
  EXPECT_EQ(input("f.qel", "A5"), "5");
  // Ctrl+Z takes the fill back as one step and says so; Ctrl+Y does it again.
  tmux_->keys("C-z");
  s = tmux_->await("Undid: fill A1:A5");
  EXPECT_NE(s.find("Sum 3"), std::string::npos) << s;
  tmux_->keys("C-y");
  s = tmux_->await("Redid: fill A1:A5");
  EXPECT_NE(s.find("Sum 15"), std::string::npos) << s;
  tmux_->keys("C-q");
}

// A cell holding right-to-left marks and an override shows them as escapes; F2 and Enter store it unchanged, and
// the saved file holds the marks themselves, not their escapes as text.
TEST_F(Editing, EditLeftAloneKeepsBidiControls) {
  start("b.qel", R"("A1": "a\u202ebc\u200fdef")");
  std::string s = tmux_->await("a\\u202ebc\\u200fdef");
  ASSERT_NE(lineOf(s, 1).find("a\\u202ebc\\u200fdef"), std::string::npos) << "the formula bar\n" << s;
  tmux_->keys("F2");
  s = tmux_->await("EDIT");
  EXPECT_NE(lineOf(s, 1).find("a\\u202ebc\\u200fdef"), std::string::npos) << "the line being edited\n" << s;
  tmux_->keys("Enter");
  s = tmux_->await("READY");
  save("b.qel");
  auto file = ReadFile(dir_ + "/b.qel");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find("\\\\u202e"), std::string::npos) << *file;
  bool kept =
      file->find("a\u202ebc\u200fdef") != std::string::npos || file->find("a\\u202ebc\\u200fdef") != std::string::npos;
  EXPECT_TRUE(kept) << *file;
}

// A long text runs into the empty cells beside it; while it is edited only the typed text shows in its cell, and
// the neighbours are blank, not the rest of the old text beside the new.
TEST_F(Editing, EditingALongTextHidesItsOldOverflow) {
  start("o.qel", R"("A1": "The quick brown fox jumps over the lazy dog")");
  std::string s = tmux_->await("brown fox");
  ASSERT_NE(lineOf(s, 4).find("brown fox"), std::string::npos) << s;
  tmux_->keys("F2");
  tmux_->keys("-l '!'");
  s = tmux_->await("lazy dog!");
  EXPECT_NE(s.find("EDIT"), std::string::npos) << s;
  EXPECT_EQ(lineOf(s, 4).find("fox"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("READY");
  EXPECT_NE(lineOf(s, 4).find("brown fox"), std::string::npos) << s;
}

TEST_F(Editing, GermanEntryLocale) {
  start("l.qel", R"("A1": "x")");
  tmux_->keys("M-f s s s Right");
  std::string s = tmux_->await("Decimal arithmetic");
  tmux_->keys("l");
  s = tmux_->await("Type a language");
  ASSERT_NE(s.find("Locale"), std::string::npos) << s;
  tmux_->keys("de-DE Enter");
  s = tmux_->await("Locale German");
  ASSERT_NE(s.find("Locale German (Germany)"), std::string::npos) << s;
  tmux_->keys("Down 1,5 Enter Up");
  s = tmux_->await(" A2         1,5");
  EXPECT_NE(lineOf(s, 1).find("1,5"), std::string::npos) << "shown as the locale writes it\n" << s;
  save("l.qel");
  EXPECT_EQ(input("l.qel", "A2"), "1.5");
  tmux_->keys("C-q");
}

// Replace all under tmux, where Ctrl+Enter reaches the program as a plain Enter: the status line names Alt+A, and
// after it the bar tells how many cells were replaced, not "No matches".
TEST_F(Editing, ReplaceAllByAltATellsItsCount) {
  std::string cells;
  for (int row = 1; row <= 17; ++row)
    for (char col = 'A'; col <= 'G'; ++col)
      cells += (cells.empty() ? "\"" : ", \"") + std::string(1, col) + std::to_string(row) + "\": \"net\"";
  for (auto [width, height] : {std::pair{80, 24}, std::pair{120, 30}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    tmux_ = std::make_unique<ui::tmuxSession>("qeledit");
    start("r.qel", cells, width, height);
    tmux_->keys("C-h");
    std::string s = tmux_->await("Replace ›");
    tmux_->keys("net");
    s = tmux_->await("1 of 119");
    ASSERT_NE(s.find("1 of 119"), std::string::npos) << s;
    tmux_->keys("Tab gross");
    s = tmux_->await("Replace › gross");
    EXPECT_NE(s.find("Alt+A  all"), std::string::npos) << s;
    EXPECT_EQ(s.find("Ctrl+Enter"), std::string::npos) << s;
    tmux_->keys("M-a");
    s = tmux_->await("Replaced 119 cells");
    EXPECT_NE(lineOf(s, 2).find("Replaced 119 cells"), std::string::npos) << s;
    EXPECT_EQ(s.find("No matches"), std::string::npos) << s;
    tmux_->keys("Escape");
    save("r.qel");
    EXPECT_EQ(input("r.qel", "G17"), "gross");
    tmux_->keys("C-q");
  }
}

}  // namespace
}  // namespace qel::cli
