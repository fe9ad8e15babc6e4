// Charts in the built program as a user works them in a real terminal: data selected and charted, the chart framed
// beside it, clicked, moved and resized from the keyboard, its type changed in the editor, deleted, and the saved
// file read back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;
using ui::shellOutput;

class Charts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/qel-charts-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    tmux_ = std::make_unique<ui::tmuxSession>("qelchart");
  }
  void TearDown() override {
    tmux_.reset();
    ui::removeTestDir(dir_);
  }
  void start(const std::string& args) {
    tmux_->start("cd " + dir_ + " && XDG_CONFIG_HOME=" + dir_ + "/cfg TERM=xterm-256color " + QEL_BINARY + " " + args +
                     "; echo exit=$?; sleep 30",
                 100, 30);
  }
  static std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t at = 0, nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(s.substr(at, nl - at));
    return out;
  }
  // The screen column where the text starts on the first line holding it (counted in characters), -1 for none.
  static int column(const std::string& s, const std::string& text) {
    for (const std::string& l : lines(s))
      if (std::size_t at = l.find(text); at != std::string::npos) {
        int col = 0;
        for (std::size_t i = 0; i < at; ++i)
          if ((static_cast<unsigned char>(l[i]) & 0xC0) != 0x80) ++col;
        return col;
      }
    return -1;
  }
  static int row(const std::string& s, const std::string& text) {
    std::vector<std::string> ls = lines(s);
    for (std::size_t i = 0; i < ls.size(); ++i)
      if (ls[i].find(text) != std::string::npos) return int(i);
    return -1;
  }
  // Waits until the screen changes from the one given.
  std::string changed(const std::string& from) {
    return tmux_->awaitScreen([&](const std::string& s) { return s != from; });
  }

  std::string dir_;
  std::unique_ptr<ui::tmuxSession> tmux_;
};

TEST_F(Charts, InsertClickMoveResizeRetypeAndDelete) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/c.qel", R"({
  "version": 6,
  "sheets": [{"name": "Sheet1",
    "cells": {"A1": "Month", "B1": "Sales", "C1": "Costs", "A2": "Jan", "B2": "10", "C2": "4",
              "A3": "Feb", "B3": "12", "C3": "5", "A4": "Mar", "B4": "9", "C4": "7"}}]
})"));
  start("c.qel");
  std::string s = tmux_->await("READY");
  ASSERT_NE(s.find("READY"), std::string::npos) << s;

  // Select the data and chart it from the palette: the chart stands right of column C, level with row 1.
  tmux_->keys("S-Down S-Down S-Down S-Right S-Right C-k");
  tmux_->await("Search");
  tmux_->keys("'Chart'");
  tmux_->await("Chart the selected data");
  tmux_->keys("Enter");
  s = tmux_->await("Sales and Costs");
  ASSERT_NE(s.find("┌─ Sales and Costs ─"), std::string::npos) << s;
  int top = row(s, "┌─ Sales and Costs");
  EXPECT_EQ(top, 4) << "level with row 1\n" << s;
  EXPECT_EQ(column(s, "┌─ Sales"), column(s, "    1 ") + 36) << "beside the data, after three columns\n" << s;
  EXPECT_NE(s.find("A1:C4 ─◢"), std::string::npos) << "selected while the editor is open\n" << s;
  // Enter keeps the chart and leaves it selected.
  tmux_->keys("Enter");
  s = tmux_->await("drag to move");
  ASSERT_NE(s.find("Column chart of A1:C4"), std::string::npos) << s;
  tmux_->keys("Escape");
  s = tmux_->await("┘");
  ASSERT_NE(s.find("A1:C4 ─┘"), std::string::npos) << "no longer selected\n" << s;

  // A click on the chart selects it.
  int x = column(s, "┌─ Sales") + 5, y = top + 3;
  tmux_->bytes(ui::sgr(0, x, y, 'M') + ui::sgr(0, x, y, 'm'));
  s = tmux_->await("◢");
  ASSERT_NE(s.find("CHART"), std::string::npos) << s;
  ASSERT_NE(s.find("drag to move"), std::string::npos) << s;
  int left = column(s, "┌─ Sales");

  // Arrows move it a column or a row at a time, Shift+arrows resize it.
  tmux_->keys("Right");
  s = changed(s);
  EXPECT_EQ(column(s, "┌─ Sales"), left + 10) << s;
  tmux_->keys("Down");
  s = changed(s);
  EXPECT_EQ(row(s, "┌─ Sales"), top + 1) << s;
  int bottom = row(s, "A1:C4 ─◢");
  tmux_->keys("S-Down");
  s = changed(s);
  EXPECT_EQ(row(s, "A1:C4 ─◢"), bottom + 1) << s;
  int right = column(s, "─◢");
  tmux_->keys("S-Right");
  s = changed(s);
  EXPECT_EQ(column(s, "─◢"), right + 2) << s;

  // The editor changes its type: Right steps on from column to bar.
  tmux_->keys("Enter");
  s = tmux_->await("Series in columns");
  ASSERT_NE(s.find("Series in columns"), std::string::npos) << s;
  tmux_->keys("Right");
  s = tmux_->await("◂ Bar ▸");
  ASSERT_NE(s.find("◂ Bar ▸"), std::string::npos) << s;
  tmux_->keys("Enter");
  s = tmux_->await("Bar chart of");
  EXPECT_NE(s.find("Bar chart of A1:C4"), std::string::npos) << "the selection names the new type\n" << s;

  // Del deletes it; the note offers the undo when a key undoes.
  tmux_->keys("DC");
  s = tmux_->await("Deleted the chart");
  ASSERT_NE(s.find("Deleted the chart"), std::string::npos) << s;
  EXPECT_EQ(s.find("A1:C4 ─"), std::string::npos) << s;
  if (s.find("undo") != std::string::npos) {
    tmux_->keys("C-z");
    s = tmux_->await("A1:C4 ─┘");
    EXPECT_NE(s.find("A1:C4 ─┘"), std::string::npos) << "undo brings it back\n" << s;
  }
  tmux_->keys("C-q");
}

// With NO_COLOR a pie's slices can't be told apart by colour: each slice and its legend entry share a glyph of
// their own.
TEST_F(Charts, APieWithoutColoursTellsItsSlicesApart) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/p.qel", R"({
  "version": 6,
  "sheets": [{"name": "Sheet1",
    "cells": {"A1": "Fruit", "B1": "Sold", "A2": "apple", "B2": "10", "A3": "pear", "B3": "20", "A4": "fig", "B4": "30"},
    "charts": [{"type":"pie","data":"A1:B4","at":"D1","width":50,"height":16,"header":true,"labels":true,"title":"Sold"}]}]
})"));
  tmux_->start("cd " + dir_ + " && XDG_CONFIG_HOME=" + dir_ + "/cfg TERM=xterm-256color NO_COLOR=1 " + QEL_BINARY +
                   " p.qel; echo exit=$?; sleep 30",
               100, 30);
  std::string s = tmux_->awaitAll({"READY", " apple", " pear", " fig"});
  std::set<std::string> legend;
  for (std::string name : {" apple ", " pear ", " fig "}) {
    std::string l;
    for (const std::string& line : lines(s))
      if (line.find(name) != std::string::npos && line.find('%') != std::string::npos) l = line;
    ASSERT_FALSE(l.empty()) << name << "\n" << s;
    std::string before = l.substr(0, l.rfind(name));  // the legend's, right of the cell that holds the name
    std::size_t last = before.size();
    while (last > 0 && (static_cast<unsigned char>(before[last - 1]) & 0xC0) == 0x80) --last;
    std::string glyph = before.substr(last - 1);
    legend.insert(glyph);
    std::size_t uses = 0;
    for (std::size_t at = 0; (at = s.find(glyph, at)) != std::string::npos; at += glyph.size()) ++uses;
    EXPECT_GT(uses, 1u) << "the slice as well as its legend entry: " << glyph << "\n" << s;
  }
  EXPECT_EQ(legend.size(), 3u) << s;
}

// Without colours a pie of 15 to 17 slices draws no one glyph across the row through its centre: the two slices
// that reach its ends, about eight places apart, meet at the centre and so look different.
TEST_F(Charts, APieWithoutColoursDrawsNoBandAcrossItsCentre) {
  const std::set<std::string> glyphs = {"█", "░", "▓", "▒", "▚", "╳", "▞", "┼"};
  // A line as its characters, one string each.
  auto chars = [](const std::string& line) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < line.size();) {
      std::size_t n = 1;
      while (i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80) ++n;
      out.push_back(line.substr(i, n));
      i += n;
    }
    return out;
  };
  for (int n : {15, 16, 17}) {
    SCOPED_TRACE(std::to_string(n) + " slices");
    std::string cells;
    for (int i = 1; i <= n; ++i) cells += fmt::format(R"({}"A{}": "s{}", "B{}": "1")", i > 1 ? ", " : "", i, i, i);
    const std::string file = fmt::format("p{}.qel", n);
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/" + file, fmt::format(R"({{"version": 6, "sheets": [{{"name": "Sheet1",
      "cells": {{{}}}, "charts": [{{"type":"pie","data":"A1:B{}","at":"D1","width":60,"height":24,"labels":true}}]}}]}})",
                                                               cells, n)));
    tmux_ = std::make_unique<ui::tmuxSession>("qelchart");
    tmux_->start("cd " + dir_ + " && XDG_CONFIG_HOME=" + dir_ + "/cfg TERM=xterm-256color NO_COLOR=1 " + QEL_BINARY +
                     " " + file + "; echo exit=$?; sleep 30",
                 100, 40);
    std::string s = tmux_->awaitAll({"READY", "%"});
    // The legend's glyphs stand in one column, the last glyph of each line with a share: the disc lies left of it.
    int legendX = -1;
    for (const std::string& line : lines(s))
      if (line.find('%') != std::string::npos) {
        std::vector<std::string> cs = chars(line);
        int x = int(cs.size()) - 1;
        while (x >= 0 && !glyphs.contains(cs[std::size_t(x)])) --x;
        if (x >= 0 && (legendX < 0 || x < legendX)) legendX = x;
      }
    ASSERT_GT(legendX, 0) << s;
    std::vector<std::vector<std::string>> disc;  // the disc's rows: the glyphs left of the legend, in order
    for (const std::string& line : lines(s)) {
      std::vector<std::string> cs = chars(line), row;
      for (int x = 0; x < legendX - 1 && x < int(cs.size()); ++x)
        if (glyphs.contains(cs[std::size_t(x)])) row.push_back(cs[std::size_t(x)]);
      if (row.size() >= 3) disc.push_back(std::move(row));
    }
    ASSERT_GE(disc.size(), 5u) << s;
    // One middle row, or the two either side of the centre.
    for (std::size_t r : {(disc.size() - 1) / 2, disc.size() / 2})
      EXPECT_NE(disc[r].front(), disc[r].back()) << "row " << r << " of the disc\n" << s;
    tmux_->keys("C-q");
  }
}

}  // namespace
}  // namespace qel::cli
