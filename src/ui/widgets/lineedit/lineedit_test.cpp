/*
 * Exercises the one-line editor, the multi-line editor and the wrapping functions by key presses
 * and direct calls. Small helpers turn a key name into a key event, put a line's caret at a given
 * place, and show wrapped rows as strings with "+" before a continuation row. The multi-line
 * editor stores no width, so each key press and each click passes one, and a case must keep using
 * the same width for its positions to make sense. Several cases set the caret or the goal column
 * directly to start from a known state.
 */
#include "ui/widgets/lineedit/lineedit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qel::ui::lineedit {
namespace {

using tui::Key;

// A key press by name as the terminal layer reports it: a printable character carries its text, named keys
// ("left", "ctrl+w", "alt+b") carry a code and modifiers and no text.
Key press(std::string_view name) {
  Key k;
  std::string_view rest = name;
  for (;;) {
    // Modifiers are peeled off in any order. The size checks leave a bare "ctrl+" unpeeled, so
    // `rest` never becomes empty for a non-empty name and rest[0] below is valid.
    if (rest.starts_with("ctrl+") && rest.size() > 5) {
      k.Mod |= tui::ModCtrl;
      rest.remove_prefix(5);
    } else if (rest.starts_with("alt+") && rest.size() > 4) {
      k.Mod |= tui::ModAlt;
      rest.remove_prefix(4);
    } else {
      break;
    }
  }
  static const std::pair<std::string_view, char32_t> named[] = {
      {"left", tui::KeyLeft},     {"right", tui::KeyRight},         {"up", tui::KeyUp},
      {"down", tui::KeyDown},     {"home", tui::KeyHome},           {"end", tui::KeyEnd},
      {"delete", tui::KeyDelete}, {"backspace", tui::KeyBackspace}, {"enter", tui::KeyEnter},
      {"space", tui::KeySpace}};
  for (auto [n, c] : named)
    if (rest == n) {
      k.Code = c;
      // The space bar is a named key that also types a blank, but only without modifiers.
      if (c == tui::KeySpace && k.Mod == 0) k.Text = " ";
      return k;
    }
  // Only the first byte becomes the code, while the whole rest becomes the text. A name not in the
  // table, such as "tab", would therefore type its letters; add such keys to the table first.
  k.Code = static_cast<unsigned char>(rest[0]);
  if (k.Mod == 0) k.Text = std::string(rest);
  return k;
}

// Without a position the caret stays at the end, where Set leaves it. A given position is not
// clamped, so it must lie within the text.
Line lineAt(std::string_view text, int pos = -1) {
  Line l;
  l.Set(text);
  if (pos >= 0) l.Pos = pos;
  return l;
}

TEST(LineTest, FirstAndLastCodePoints) {
  // Four code points of 1, 2, 3 and 1 bytes, so a cut by bytes would split a character.
  Line l = lineAt("a\u00e9\u20acz");
  EXPECT_EQ(l.First(2), "a\u00e9");
  EXPECT_EQ(l.Last(2), "\u20acz");
  EXPECT_EQ(l.First(9), l.Text());
  EXPECT_EQ(l.Last(9), l.Text());
  EXPECT_EQ(l.First(0), "");
  EXPECT_EQ(Line{}.Last(3), "");
}

TEST(LineTest, InsertTurnsLineBreaksAndTabsIntoBlanks) {
  Line l;
  // The tab, the carriage return and the newline give one blank each, so six code points go in and
  // the caret ends at 6.
  l.Insert("a\tb\r\nc");
  EXPECT_EQ(l.Text(), "a b  c");
  EXPECT_EQ(l.Pos, 6);
  l.Pos = 1;
  l.Insert("\x01\u00e9\u200b");  // a control and a format character are dropped, the letter goes in
  EXPECT_EQ(l.Text(), "a\u00e9 b  c");
  EXPECT_EQ(l.Pos, 2);
  EXPECT_EQ(l.Head(), "a\u00e9");
  EXPECT_EQ(l.Tail(), " b  c");
}

// The keys are pressed in order on one line, so later keys act on the result of earlier ones. A
// `pos` of -1 starts at the end.
struct KeyCase {
  const char* name;
  std::string text;
  int pos;
  std::vector<std::string> keys;
  std::string want;
  int wantPos;
};

class LineKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(LineKeyTest, Edits) {
  const KeyCase& c = GetParam();
  Line l = lineAt(c.text, c.pos);
  for (const auto& k : c.keys) l.Key(press(k));
  EXPECT_EQ(l.Text(), c.want);
  EXPECT_EQ(l.Pos, c.wantPos);
}

// In "=SUM(A1:B2)" the first ctrl+w takes only ")", a run of punctuation, leaving the caret at 10.
// The second takes "B2" whole, since letters and digits share a class, and stops after ":" at 8.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineKeyTest,
    testing::Values(
        KeyCase{"backspace_at_start", "abc", 0, {"backspace"}, "abc", 0},
        KeyCase{"delete_at_end", "abc", 3, {"delete"}, "abc", 3},
        KeyCase{"backspace", "abc", 2, {"backspace"}, "ac", 1},
        KeyCase{"delete", "abc", 1, {"delete"}, "ac", 1},
        KeyCase{"left_right_clamp", "ab", 0, {"left", "right", "right", "right"}, "ab", 2},
        KeyCase{"home_end", "abc", 1, {"ctrl+e", "x", "home", "y", "ctrl+a", "z"}, "zyabcx", 1},
        KeyCase{"ctrl_w_twice", "=SUM(A1:B2)", -1, {"ctrl+w"}, "=SUM(A1:B2", 10},
        KeyCase{"ctrl_w_word", "=SUM(A1:B2)", -1, {"ctrl+w", "ctrl+w"}, "=SUM(A1:", 8},
        KeyCase{"alt_b_skips_blanks", "foo  bar", -1, {"alt+b"}, "foo  bar", 5},
        KeyCase{"alt_b_twice", "foo  bar", -1, {"alt+b", "alt+b"}, "foo  bar", 0},
        KeyCase{"alt_f", "foo  bar", 0, {"alt+f", "alt+f"}, "foo  bar", 8},
        KeyCase{"ctrl_right_punct_run", "a+-b", 1, {"ctrl+right"}, "a+-b", 3},
        KeyCase{"alt_d", "foo bar", 3, {"alt+d"}, "foo", 3},
        KeyCase{"ctrl_delete_at_end", "foo", 3, {"ctrl+delete"}, "foo", 3},
        KeyCase{"ctrl_u", "hello world", 6, {"ctrl+u"}, "world", 0},
        KeyCase{"ctrl_h_at_start", "ab", 0, {"ctrl+h"}, "ab", 0},
        KeyCase{"ctrl_letter_inserts_nothing", "ab", 2, {"ctrl+x", "alt+x"}, "ab", 2},
        KeyCase{"space_bar", "ab", 1, {"space"}, "a b", 2},
        KeyCase{"unicode_word", "\u00e9t\u00e9 x", 3, {"alt+b"}, "\u00e9t\u00e9 x", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineTest, CtrlHeldWithTextInsertsNothing) {
  Line l;
  // Built from plain "x" so that the key carries text; press("ctrl+x") has none and could not show
  // that the modifier blocks it.
  Key k = press("x");
  k.Mod = tui::ModCtrl;  // a terminal that reports the text anyway
  l.Key(k);
  EXPECT_EQ(l.Text(), "");
}

TEST(LineTest, SetCaretCountsDisplayColumns) {
  struct Case {
    std::string text;
    int x, want;
  } cases[] = {
      {"abc", 10, 3}, {"abc", 0, 0}, {"abc", -4, 0}, {"abc", 2, 2},
      {"\u4e00\u4e01\u4e02", 3, 2},  // wide characters: x 3 falls inside the second, the caret goes after it
      {"\u4e00\u4e01\u4e02", 2, 1},
      {"e\u0301x", 1, 1},  // a combining mark counts 0: position 1 already reaches column 1
  };
  for (const auto& c : cases) {
    Line l = lineAt(c.text);
    l.SetCaret(c.x);
    EXPECT_EQ(l.Pos, c.want) << c.text << " x=" << c.x;
  }
}

TEST(LineTest, FormulaQuestions) {
  EXPECT_TRUE(lineAt("-5").IsFormula());
  EXPECT_TRUE(lineAt("=A1").IsFormula());
  EXPECT_FALSE(lineAt("").IsFormula());
  EXPECT_FALSE(lineAt("5").IsFormula());
  EXPECT_TRUE(lineAt("=A1+").CanPoint());
  EXPECT_FALSE(lineAt("=A1").CanPoint());
  EXPECT_FALSE(lineAt("").CanPoint());
  EXPECT_TRUE(lineAt("=SUM(A1:", -1).CanPoint());
  EXPECT_TRUE(lineAt("=", 1).CanPoint());
  EXPECT_FALSE(lineAt("=", 0).CanPoint());
  // Covers each character after which CanPoint holds; extend both lists together.
  for (char c : std::string_view("=+-*/^(,;<>&:")) EXPECT_TRUE(lineAt(std::string("=1") + c).CanPoint()) << c;
}

TEST(LineTest, DeleteBackClampsToCaret) {
  Line l = lineAt("abcdef", 4);
  l.DeleteBack(1);
  EXPECT_EQ(l.Text(), "aef");
  EXPECT_EQ(l.Pos, 1);
  l.DeleteBack(5);  // past the caret: nothing to delete
  EXPECT_EQ(l.Text(), "aef");
  EXPECT_EQ(l.Pos, 1);
}

// ---- Area ----

std::u32string u32(std::string_view s) {
  // Goes through Set, which keeps newlines; Insert would turn them into blanks and leave one
  // logical line.
  Line l;
  l.Set(s);
  return l.Buf;
}

std::vector<std::string> rowTexts(std::string_view text, int width) {
  std::u32string b = u32(text);
  std::vector<std::string> out;
  for (const Row& r : Wrap(b, width)) {
    Line l;
    // The row's code points go straight into the buffer, so the strings show exactly what Wrap
    // assigned to it, trailing blanks included.
    l.Buf = b.substr(r.Start, r.End - r.Start);
    out.push_back((r.Cont ? "+" : "") + l.Text());
  }
  return out;
}

TEST(AreaTest, InsertTextKeepsNewlines) {
  Area a;
  a.InsertText("a\tb\r\nc");
  EXPECT_EQ(a.Text(), "a  b\nc");
  EXPECT_EQ(a.Pos, 6);
  // Set by hand so that the reset by SetText can be seen.
  a.goal = 3;
  a.SetText("x");
  EXPECT_EQ(a.Text(), "x");
  EXPECT_EQ(a.goal, 0);
}

TEST(AreaTest, Wrap) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rowTexts("", 10), V{""});
  // A trailing newline opens one more, empty row.
  EXPECT_EQ(rowTexts("ab\n", 10), (V{"ab", ""}));
  EXPECT_EQ(rowTexts("\n\n", 10), (V{"", "", ""}));
  EXPECT_EQ(rowTexts("abcdefghij", 3), rowTexts("abcdefghij", 6));
  // With no blank to break at, the first row takes 6 columns and the continuation rows 4, the
  // indent using the other 2.
  EXPECT_EQ(rowTexts("abcdefghijklmn", 6), (V{"abcdef", "+ghij", "+klmn"}));  // hard breaks
  // The first row breaks before the bar. The next has 4 columns, too few for "| sort", so it
  // breaks after the blank, and "sort" just fits the third.
  EXPECT_EQ(rowTexts("ls | sort", 6), (V{"ls ", "+| ", "+sort"}));
  EXPECT_EQ(rowTexts("one two three", 8), (V{"one two ", "+three"}));
  EXPECT_EQ(rowTexts("\u4e00\u4e01\u4e02\u4e03", 6), (V{"\u4e00\u4e01\u4e02", "+\u4e03"}));
}

TEST(AreaTest, CaretAtSoftBreakShowsOnNextRow) {
  std::u32string b = u32("one two three");
  auto rows = Wrap(b, 8);
  // Stops the test here if the wrapping differs, since the positions below assume a break at 8.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Caret(rows, b, 8), std::make_pair(1, 2));
  EXPECT_EQ(Caret(rows, b, 7), std::make_pair(0, 7));
  // The end of the text: 2 columns of indent and the 5 letters of "three".
  EXPECT_EQ(Caret(rows, b, 13), std::make_pair(1, 7));
  EXPECT_EQ(Caret(rows, b, 99), std::make_pair(1, 0));
  EXPECT_EQ(Caret({}, b, 0), std::make_pair(0, 0));
  EXPECT_EQ(RowWidth(u32("e\u0301"), 0, 2), 2);  // every code point at least one column
}

TEST(AreaTest, EndOnWrappedRowStaysOnIt) {
  Area a;
  a.SetText("one two three");
  a.Pos = 1;
  EXPECT_TRUE(a.Key(press("end"), 8));
  EXPECT_EQ(a.Pos, 7);  // the last code point of the first row, not the break
  EXPECT_TRUE(a.Key(press("home"), 8));
  EXPECT_EQ(a.Pos, 0);
  // On the second row, which ends the logical line, so end reaches 13, after the last code point.
  a.Pos = 9;
  a.Key(press("end"), 8);
  EXPECT_EQ(a.Pos, 13);
}

TEST(AreaTest, UpAndDownKeepTheGoalColumn) {
  Area a;
  a.SetText("abcdef\nab\nabcdef");
  // The rows start at 0, 7 and 10. Column 5 stays the goal throughout: the short row stops the
  // caret at its end, 9, and the next down gives 10 + 5 = 15.
  a.Pos = 5;
  EXPECT_TRUE(a.Key(press("up"), 20));  // first row: nothing changes, still used
  EXPECT_EQ(a.Pos, 5);
  EXPECT_TRUE(a.Key(press("down"), 20));
  EXPECT_EQ(a.Pos, 9);  // end of the short row
  EXPECT_TRUE(a.Key(press("down"), 20));
  EXPECT_EQ(a.Pos, 15);  // back at column 5
  EXPECT_TRUE(a.Key(press("down"), 20));
  EXPECT_EQ(a.Pos, 15);
  a.Key(press("x"), 20);
  EXPECT_EQ(a.goal, 0);
}

TEST(AreaTest, EnterKeepsIndentation) {
  Area a;
  // The line's four blanks are repeated although the caret stands after two. The two left behind
  // the caret follow them, making six, and the caret goes to 2 + 1 + 4 = 7.
  a.SetText("    x");
  a.Pos = 2;
  EXPECT_TRUE(a.Key(press("enter"), 40));
  EXPECT_EQ(a.Text(), "  \n      x");
  EXPECT_EQ(a.Pos, 7);
}

TEST(AreaTest, LogicalLineKeys) {
  Area a;
  // "cdef" spans 3 to 7, so these keys stop at its ends and not at those of the buffer. With caret
  // 5, ctrl+u removes only "cd".
  a.SetText("ab\ncdef\ngh");
  a.Pos = 5;
  a.Key(press("ctrl+a"), 40);
  EXPECT_EQ(a.Pos, 3);
  a.Key(press("ctrl+e"), 40);
  EXPECT_EQ(a.Pos, 7);
  a.Pos = 5;
  a.Key(press("ctrl+u"), 40);
  EXPECT_EQ(a.Text(), "ab\nef\ngh");
  EXPECT_EQ(a.Pos, 3);
  a.Key(press("ctrl+w"), 40);  // word deletes cross lines
  EXPECT_EQ(a.Text(), "ef\ngh");
}

TEST(AreaTest, UnusedKeys) {
  Area a;
  // Three ways for a key to go unused: ctrl without text, alt with text, and a function key
  // without text. The false result tells the caller so, and the text must stay as it was.
  a.SetText("ab");
  EXPECT_FALSE(a.Key(press("ctrl+x"), 40));
  Key k = press("x");
  k.Mod = tui::ModAlt;
  EXPECT_FALSE(a.Key(k, 40));
  Key f1;
  f1.Code = tui::KeyF1;
  EXPECT_FALSE(a.Key(f1, 40));
  EXPECT_EQ(a.Text(), "ab");
}

TEST(AreaTest, PlaceAndOffset) {
  Area a;
  a.SetText("one two three\n\u00e9x");
  // Set by hand so that the reset by Place can be seen.
  a.goal = 4;
  a.Place(8, 1, 3);  // continuation row: column 3 is its second code point
  EXPECT_EQ(a.Pos, 9);
  EXPECT_EQ(a.goal, 0);
  a.Place(8, 0, 50);  // beyond a row that wraps: its last code point
  EXPECT_EQ(a.Pos, 7);
  // Row 9 becomes the last row, which starts at 14. It ends its logical line, so column 50 gives
  // the position after its last code point, 16. The two-byte letter makes the byte offset 17.
  a.Place(8, 9, 50);  // rows clamp
  EXPECT_EQ(a.Pos, 16);
  EXPECT_EQ(a.Offset(), 17u);
  a.Place(8, -3, -3);
  EXPECT_EQ(a.Pos, 0);
}

}  // namespace
}  // namespace qel::ui::lineedit
