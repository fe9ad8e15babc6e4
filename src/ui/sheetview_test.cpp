// The grid's reads of a sheet: a long text lays out as the whole text would, from the part of it that can show,
// and the formula bar's entry reads only the beginning of a long one.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "ui/sheetview.h"
#include "ui/widgets/rowtext/fake_sheet.h"
#include "ui/sample.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Short words of letters in no repeating pattern, so that a part shifted by any number of columns shows different
// text.
std::string scattered(std::size_t n) {
  std::string s;
  s.reserve(n);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    std::uint32_t r = (x >> 16) % 32;
    s.push_back(r < 26 ? char('a' + r) : ' ');
  }
  return s;
}

struct longText {
  const char* name;
  sheet::Align align;
  sheet::Wrap wrap;
  std::int64_t col;    // the text's cell
  std::int64_t first;  // the leftmost column laid out
  int line;            // the screen line of a three-line row
  int width = 10;      // of the text's column: an odd one shifts a centred text by half a column
};

// Longer than the part the grid lays out, by an odd count so that a centred part has to even it out.
constexpr std::size_t kLong = (std::size_t{1} << 18) + 40001;

TEST(SheetSource, LongTextShowsWhatTheWholeTextWould) {
  const longText cases[] = {
      {"left, far into its spill", sheet::Align::None, sheet::Wrap::None, 0, 200, 0},
      {"right, from the right of the view", sheet::Align::Right, sheet::Wrap::None, 300, 100, 0},
      {"centred, spilling both ways", sheet::Align::Center, sheet::Wrap::None, 150, 140, 0},
      {"centred in an odd width", sheet::Align::Center, sheet::Wrap::None, 150, 140, 0, 9},
      {"centred, its right half", sheet::Align::Center, sheet::Wrap::None, 150, 155, 0},
      {"wrapped and centred, from its beginning", sheet::Align::Center, sheet::Wrap::Wrap, 3, 0, 1},
  };
  std::string text = scattered(kLong);
  for (const longText& c : cases) {
    SCOPED_TRACE(c.name);
    auto wb = SampleBook(1, 1, 1);
    sheet::Sheet& s = *wb->Sheet(0);
    const std::int64_t row = 50;
    Addr at{c.col, row};
    ASSERT_TRUE(s.Set(at, text));
    s.SetColWidth(c.col, c.width);
    s.SetStyle(at, at, [&](sheet::Style& st) {
      st.Align = c.align;
      st.Wrap = c.wrap;
    });
    rowtext::fakeSheet whole;
    sheet::Style st;
    st.Align = c.align;
    st.Wrap = c.wrap;
    whole.text(at, text, st);
    whole.widths[c.col] = c.width;

    sheetSource src(&s);
    std::string shown;
    src.Display(at, 10, shown);
    EXPECT_LT(shown.size(), text.size());

    rowtext::Scratch mine, theirs;
    rowtext::Line line{c.line, 3};
    auto got = mine.LayoutLine(src, row, c.first, 12, 0, formula::MaxCols - 1, line);
    auto want = theirs.LayoutLine(whole, row, c.first, 12, 0, formula::MaxCols - 1, line);
    ASSERT_EQ(got.size(), want.size());
    bool someText = false;
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].Lead, want[i].Lead);
      EXPECT_EQ(got[i].Text, want[i].Text);
      EXPECT_EQ(got[i].Trail, want[i].Trail);
      EXPECT_EQ(got[i].Owner, want[i].Owner);
      someText = someText || !want[i].Text.empty();
    }
    EXPECT_TRUE(someText);
  }
}

// The grid draws the look a cell shows: its column's format and style reach the cells filled before they were set,
// and a cell that stands alone shows neither.
TEST(SheetSource, CellsShowTheirLinesLookUnlessTheyStandAlone) {
  auto wb = SampleBook(1, 1, 1);
  sheet::Sheet& s = *wb->Sheet(0);
  ASSERT_TRUE(s.Set({1, 2}, "0.25"));
  ASSERT_TRUE(s.Set({1, 3}, "0.75"));
  Addr top{1, 0}, bottom{1, formula::MaxRows - 1};
  s.SetFormat(top, bottom, {value::FormatKind::Percent, 0, ""});
  s.SetStyle(top, bottom, [](sheet::Style& st) { st.Bold = true; });
  // B4 alone loses the column's look.
  s.ClearFormatting({1, 3}, {1, 3});
  ASSERT_TRUE(s.Set({1, 4}, "0.5"));

  sheetSource src(&s);
  struct want {
    Addr at;
    std::string shown;
    bool bold;
  };
  for (const want& w : {want{{1, 2}, "25%", true}, want{{1, 3}, "0.75", false}, want{{1, 4}, "50%", true},
                        want{{1, 9}, "", true}}) {
    SCOPED_TRACE(w.at.String());
    std::string shown;
    src.Display(w.at, 10, shown);
    EXPECT_EQ(shown, w.shown);
    EXPECT_EQ(src.Effective(w.at).Bold, w.bold);
    EXPECT_EQ(src.Effective(w.at), s.effective(w.at).Style) << "the grid's look is the sheet's";
  }
}

TEST(SheetSource, BidirectionalControlsShowAsText) {
  auto wb = SampleBook(1, 1, 1);
  sheet::Sheet& s = *wb->Sheet(0);
  ASSERT_TRUE(s.Set({0, 0}, "left\u202eright"));
  ASSERT_TRUE(s.Set({0, 1}, "x\u2066y – z"));
  sheetSource src(&s);
  std::string shown;
  src.Display({0, 0}, 30, shown);
  EXPECT_EQ(shown, "left\\u202eright");
  src.Display({0, 1}, 30, shown);
  EXPECT_EQ(shown, "x\\u2066y – z");
}

TEST(ShownEntry, ABarReadsTheBeginningOfALongEntry) {
  auto wb = SampleBook(1, 1, 1);
  sheet::Sheet& s = *wb->Sheet(0);
  // Three-byte characters after one byte: the cut falls inside one unless it steps back.
  std::string text = "a";
  for (int i = 0; i < 100000; ++i) text += "€";
  ASSERT_TRUE(s.Set({1, 1}, text));
  EXPECT_EQ(shownEntry(s, {1, 1}), text);
  std::string bar = shownEntry(s, {1, 1}, 80);
  EXPECT_GE(bar.size(), 80u * 3);
  EXPECT_LT(bar.size(), 80u * 16 + 4);
  EXPECT_EQ((bar.size() - 1) % 3, 0u) << "a character was cut";
  EXPECT_TRUE(text.starts_with(bar));
  // A short entry, and an empty cell, are what they are either way.
  ASSERT_TRUE(s.Set({2, 1}, "=1+2"));
  EXPECT_EQ(shownEntry(s, {2, 1}, 80), "=1+2");
  EXPECT_EQ(shownEntry(s, {3, 1}, 80), "");
}

// A filled column of one formula opens without a record per cell: the grid and the bar read what such a cell
// holds, as they read a cell with a record.
TEST(ShownEntry, FormulasOfOneShapeShowAsTheirRecordsWould) {
  std::string text = R"({"version": 4, "sheets": [{"name": "Sheet1", "cells": {)";
  for (int r = 1; r <= 50; ++r)
    text += (r > 1 ? ", " : "") + fmt::format(R"("A{0}": "{0}", "B{0}": "=A{0}*2+1")", r);
  text += "}}]}";
  std::istringstream in(text);
  auto read = sheet::Read(in);
  ASSERT_TRUE(read) << read.error().Message();
  sheet::Sheet& s = **read;
  s.Book()->RecalcAll();
  ASSERT_EQ(s.cells().richLive(), 0u) << "the column is stored by its shape";
  sheetSource src(&s);
  for (std::int64_t r : {0, 1, 24, 49}) {
    formula::Addr a{1, r};
    sheet::Cell scratch;
    const sheet::Cell* c = s.cells().get(a, scratch);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(shownEntry(s, a), c->Input) << a.String();
    EXPECT_EQ(shownEntry(s, a, 80), "=A" + std::to_string(r + 1) + "*2+1") << a.String();
    EXPECT_EQ(src.Kind(a), value::KindNumber) << a.String();
    std::string shown;
    src.Display(a, 10, shown);
    EXPECT_EQ(shown, std::to_string(2 * (r + 1) + 1)) << a.String();
  }
}

// Editing a long entry: the bar shows its beginning, the cell its end, and the caret stays past the screen's edge.
TEST(ShownEntry, EditingALongEntryShowsItsEnds) {
  fixture f(3, 3, 1, 80, 24);
  std::string text = "BEGIN-" + scattered(std::size_t{1} << 20) + "-END";
  ASSERT_TRUE(f.m->sheet->Set({1, 5}, text));
  f.m->gotoText("B6");
  f.keys({"f2"});
  tui::Frame fr = f.m->View();
  std::string screen = tui::Visible(fr.Content);
  std::string bar = screen.substr(0, screen.find('\n', screen.find('\n') + 1));
  EXPECT_NE(bar.find(" B6 "), std::string::npos) << bar;
  EXPECT_NE(bar.find("BEGIN-" + text.substr(6, 40)), std::string::npos) << bar;
  EXPECT_NE(screen.find("…" + text.substr(text.size() - 9)), std::string::npos) << screen;
  ASSERT_TRUE(fr.Cursor);
  EXPECT_GE(fr.Cursor->X, 80);
  f.keys({"esc"});
  EXPECT_EQ(shownEntry(*f.m->sheet, {1, 5}), text) << "nothing changed";
}

}  // namespace
}  // namespace qel::ui
