// Column widths: what autofit measures, the double click on a header's edge, and the width prompt's live preview,
// its cancel and its one undo step.

#include "ui/sheets/colcmds.h"

#include <cmath>

#include <gtest/gtest.h>

#include "numfmt/general.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Resetting columns that have the default width already changes nothing and says so; a width of their own goes.
TEST(ResetWidth, SaysWhenTheColumnsHaveTheDefaultWidth) {
  fixture f;
  sheet::Sheet& s = *f.wb->Sheet(0);
  // Taken before the command, so the comparison after it shows that a reset with nothing to do
  // records no step.
  std::int64_t state = s.StateID();
  f.m->runCommand("column.reset");
  EXPECT_EQ(f.m->note, "Column A has the default width already");
  EXPECT_EQ(s.StateID(), state) << "no step";
  // Two extensions from A select A:C, which brings out the plural form of the note.
  f.keys({"shift+right", "shift+right"});
  f.m->runCommand("column.reset");
  EXPECT_EQ(f.m->note, "Columns A:C have the default width already");
  s.SetColWidth(1, 20);
  // A reset that does change something leaves the note alone, so the text of the run before has to
  // go first or the last check would see it.
  f.m->note.clear();
  f.m->runCommand("column.reset");
  EXPECT_EQ(s.ColWidth(1), 10);
  // Setting a width of 0 drops B's own entry, so B reads as the default 10 without 10 being stored
  // for it.
  EXPECT_TRUE(s.Widths().empty());
  EXPECT_EQ(f.m->note, "");
}

// Each kind of value gets a column to itself, so one call of valueWidths measures it alone and
// fitWidth adds the two blanks and applies the limits.
TEST(Autofit, WidthsOfValuesAndLetters) {
  fixture f(0, 0, 1);
  sheet::Sheet& s = *f.wb->Sheet(0);
  ASSERT_TRUE(s.Set({2, 0}, "hello world"));
  // Ten cells under the eleven of "hello world": the wider value decides, 11 + 2 = 13.
  ASSERT_TRUE(s.Set({2, 1}, "3.14159265"));
  ASSERT_TRUE(s.Set({3, 0}, std::string(300, 'x')));
  // Loaded with a currency format, it shows as the nine cells of $1,234.50, yet the width comes
  // from 1234.5: 6 + 2 = 8.
  ASSERT_TRUE(sheet::Load(s, {4, 0}, "1234.5", value::Format{value::FormatKind::Currency, 2, ""}, {}));
  // Set in the fourth row with nothing above it, so the scan has to find a value that isn't at the
  // top of its column.
  ASSERT_TRUE(s.Set({5, 3}, "=1/0"));
  ASSERT_TRUE(s.Set({6, 0}, "=1>0"));
  ASSERT_TRUE(s.Set({7, 0}, "日本語"));
  // No decimal below the 15-digit limit reads back as this sum, so numberWidth falls through to
  // the General text, 0.3.
  ASSERT_TRUE(s.Set({8, 0}, "=0.1+0.2"));
  ASSERT_TRUE(s.Set({9, 0}, "-12.5"));
  ASSERT_TRUE(s.Set({10, 0}, "=1/3"));
  ASSERT_TRUE(s.Set({11, 0}, "0.0000000001"));
  ASSERT_TRUE(s.Set({12, 0}, "123456789012345678"));
  // Six decimals read back exactly (125 / 10^6), giving sign 1 + whole part 1 + point and decimals
  // 7 = 9, and 11 with the blanks.
  ASSERT_TRUE(s.Set({13, 0}, "-0.000125"));
  ASSERT_EQ(s.ShownText({4, 0}), "$1,234.50");
  struct row {
    std::int64_t col;
    std::int64_t want;
    const char* why;
  };
  // The wanted numbers are fitted widths, blanks included. Columns 0, 27 and 16383 hold nothing,
  // so their value width of 0 would give 2 and the letters decide instead: 1 + 2, 2 + 2 and 3 + 2.
  const row rows[] = {
      {0, 3, "an empty column: its letter and a blank each side"},
      {2, 13, "the text is 11 cells wide"},
      {3, 240, "at most 240"},
      {4, 8, "a number in its General form, not as its format shows it"},
      {5, 9, "an error's text"},
      {6, 6, "TRUE"},
      {7, 8, "wide characters count two cells"},
      {8, 5, "0.30000000000000004 shows as 0.3"},
      {9, 7, "-12.5"},
      {10, 19, "0.333333333333333: fifteen digits"},
      {11, 7, "1E-10"},
      {12, 20, "123456789012346000"},
      {13, 11, "-0.000125"},
      {27, 4, "AB"},
      {16383, 5, "XFD"},
  };
  for (const row& r : rows) {
    int w = valueWidths(s, r.col, r.col)[0];
    EXPECT_EQ(fitWidth(r.col, w), r.want) << formula::ColName(r.col) << ": " << r.why;
  }
}

// The measure of a number agrees with its General text over numbers of every size and digit count.
TEST(Autofit, NumberWidthsAgreeWithTheGeneralText) {
  fixture f(0, 0, 1);
  sheet::Sheet& s = *f.wb->Sheet(0);
  // A fixed seed lets a failing input come up again on the next run. It must not be zero, since
  // shifts and xors would keep a zero state at zero.
  std::uint64_t seed = 88172645463325252ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // Half typed (at most 15 digits), half computed (often 17 digits to read back), of every magnitude.
  const std::int64_t n = 3000;
  // One wanted width per column: input i goes into the first row of column i, so the index serves
  // both lists.
  std::vector<int> want;
  for (std::int64_t i = 0; i < n; ++i) {
    std::string input;
    if (i % 2 == 0) {
      // A whole number below 10^12 times a power from 10^-26 to 10^13 lands on both sides of 1e-9
      // and 1e15, the bounds between which numberWidth tries its short way.
      double x = double(next() % 1000000000000ull) * std::pow(10.0, int(next() % 40) - 26);
      if (i % 4 == 0) x = -x;
      input = numfmt::General(x);
    } else {
      // The 1 added to the divisor keeps it from being zero, which would make the value an error
      // and not a number.
      input = "=" + std::to_string(next() % 100000000) + "/" + std::to_string(1 + next() % 100000) + "*10^" +
              std::to_string(int(next() % 30) - 15);
    }
    ASSERT_TRUE(s.Set({i, 0}, input)) << input;
    // Measured on the value the sheet holds, not on the input, so any rounding while reading the
    // input affects both sides alike.
    want.push_back(int(s.Value({i, 0}).String().size()));
  }
  // A single call over all the columns also checks that each width lands at its column's offset
  // from the first.
  std::vector<int> got = valueWidths(s, 0, n - 1);
  for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(got[std::size_t(i)], want[std::size_t(i)]) << s.Value({i, 0}).String();
}

TEST(Autofit, DoubleClickOnAnEdgeFitsTheSelectedWholeColumns) {
  fixture f(0, 0, 1);
  sheet::Sheet& s = *f.wb->Sheet(0);
  // Texts of 5, 10 and 15 cells, which fit widths of 7, 12 and 17.
  for (std::int64_t c : {1, 2, 3}) ASSERT_TRUE(s.Set({c, 0}, std::string(std::size_t(c * 5), 'w')));
  // Without the inputs in the history, the CanUndo check at the end speaks for the autofits alone.
  s.ClearHistory();
  auto doubleClickEdge = [&](std::int64_t col) {
    // The last cell of the column, worked out once so that both clicks land on the same spot.
    int x = f.m->colStart(col) + f.m->colWidth(col) - 1;
    for (int i = 0; i < 2; ++i) {
      tui::MouseClickMsg m;
      m.X = x;
      m.Y = 3;
      m.Button = tui::MouseLeft;
      f.m->Update(tui::Msg(m));
      tui::MouseReleaseMsg r;
      r.X = x;
      r.Y = 3;
      f.m->Update(tui::Msg(r));
    }
  };
  // B2:D9 reaches over three columns but not over their full height, so autofit keeps to the
  // clicked one.
  f.m->selectRect({1, 1}, {3, 8});
  doubleClickEdge(2);
  EXPECT_EQ(s.ColWidth(1), 10);
  EXPECT_EQ(s.ColWidth(2), 12) << "a range selected: C alone";
  // Puts C back to 10, so the second double click starts from default widths.
  ASSERT_TRUE(s.Undo());
  f.m->selectRect({1, 0}, {3, formula::MaxRows - 1});
  ASSERT_EQ(f.m->whole, WholeCols);
  doubleClickEdge(2);
  EXPECT_EQ(s.ColWidth(1), 7);
  EXPECT_EQ(s.ColWidth(2), 12);
  EXPECT_EQ(s.ColWidth(3), 17);
  EXPECT_TRUE(f.m->changed);
  // autofit sets the three widths one by one without a batch; they come back together because
  // steps that change only widths join.
  ASSERT_TRUE(s.Undo());
  EXPECT_EQ(s.ColWidth(1), 10) << "one undo step for the three";
  EXPECT_EQ(s.ColWidth(3), 10);
  EXPECT_FALSE(s.CanUndo());
}

TEST(WidthPrompt, ArrowsPreviewEscRestoresEnterIsOneStep) {
  fixture f(3, 3, 1);
  sheet::Sheet& s = *f.wb->Sheet(0);
  s.SetColWidth(1, 14);
  // B's 14 must count as the state before the prompt, not as a step that Undo could take back.
  s.ClearHistory();
  f.m->selectRect({0, 0}, {1, 0});
  f.m->runCommand("column.width");
  ASSERT_EQ(f.m->mode_, ModePrompt);
  EXPECT_EQ(f.m->prompt->label, "Column width (1-240):");
  EXPECT_EQ(f.m->indicator(), "WIDTH");
  // The prompt starts from the width of the active cell's column, A, and not from B's 14.
  EXPECT_EQ(f.m->entry.line.Text(), "10");
  // Each arrow adds one and calls resize, which sets the previewed width on every selected column.
  f.keys({"right", "right", "right"});
  EXPECT_EQ(f.m->entry.line.Text(), "13");
  EXPECT_EQ(s.ColWidth(0), 13) << "the columns change at once";
  EXPECT_EQ(s.ColWidth(1), 13);
  f.keys({"esc"});
  EXPECT_EQ(s.ColWidth(0), 10) << "each column gets its own width back";
  EXPECT_EQ(s.ColWidth(1), 14);

  f.m->runCommand("column.width");
  f.keys({"right", "right", "right", "right", "right", "enter"});
  EXPECT_EQ(s.ColWidth(0), 15);
  EXPECT_EQ(s.ColWidth(1), 15);
  ASSERT_TRUE(s.Undo());
  EXPECT_EQ(s.ColWidth(0), 10) << "one undo step back to before the prompt";
  EXPECT_EQ(s.ColWidth(1), 14);
  // Nothing is left to undo, so the cancelled prompt before this one didn't leave a step of its
  // own either.
  EXPECT_FALSE(s.CanUndo());
}

// "12a" is refused because the number ends before the text does; 0 and 241 lie just outside the
// range.
TEST(WidthPrompt, BadAnswersRestoreAndFail) {
  for (const char* answer : {"12a", "0", "241"}) {
    fixture f(3, 3, 1);
    sheet::Sheet& s = *f.wb->Sheet(0);
    f.m->runCommand("column.width");
    // The arrows preview a width of 12 on the sheet, then one backspace per digit empties the line
    // for the pasted answer.
    f.keys({"right", "right", "backspace", "backspace"});
    f.m->Update(tui::Msg(tui::PasteMsg{answer}));
    f.keys({"enter"});
    EXPECT_EQ(f.m->mode_, ModeError) << answer;
    EXPECT_EQ(f.m->errMsg, "Column width must be between 1 and 240") << answer;
    // Back at 10 and not at the previewed 12, since the prompt restores the saved widths before it
    // reports the error.
    EXPECT_EQ(s.ColWidth(0), 10) << answer;
  }
}

}  // namespace
}  // namespace qel::ui
