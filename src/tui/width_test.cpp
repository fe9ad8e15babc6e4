/*
 * Checks how rendered text is measured, cut, wrapped, padded and painted, comparing exact strings
 * so that lost or doubled escapes show up as well as wrong columns. Inputs mix SGR colours and OSC
 * 8 links with wide, combining and joined characters, since column count, byte count and code
 * point count all differ there. The constants and the joining helper build both inputs and
 * expected results.
 */
#include "tui/width.h"

#include <gtest/gtest.h>

namespace qel::tui {
namespace {

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kReset = "\x1b[m";
constexpr const char* kLinkOpen = "\x1b]8;;http://x\x1b\\";
constexpr const char* kLinkClose = "\x1b]8;;\x1b\\";

// Joins escapes and text into one rendered string, so a case shows where each sequence stands.
std::string S(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

TEST(Width, Table) {
  // The title sequence adds nothing, leaving 1 for x, and a tab is a zero-width control that is
  // not expanded, so "a\tb" is 2.
  struct Case {
    std::string in;
    int want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本語", 6},
      {"e\xCC\x81", 1},                                    // e + combining acute
      {"\xF0\x9F\x91\x8D", 2},                             // thumbs up
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 2},  // man ZWJ woman: one cluster
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},                      // heart + VS16
      {S({kRed, "ab", kReset}), 2},
      {S({kLinkOpen, "日", kLinkClose}), 2},
      {"\x1b]0;title\x07x", 1},
      {"a\tb", 2},
      {"\xC2\x9B" "31mX", 4},  // the U+009B character is a zero-width control, not an 8-bit CSI
      {"\x9B" "31mX", 1},      // a lone 0x9B byte is the 8-bit CSI
  };
  for (const auto& c : cases) EXPECT_EQ(Width(c.in), c.want) << c.in;
}

TEST(Width, TruncateAndCut) {
  // For "日本語" at width 4 the tail leaves 3 columns: the first cluster takes 2 and the second would
  // make 4, so the result is only 3 columns wide. In the link case the text after the cut goes,
  // but the link's closing sequence stays.
  struct Case {
    std::string in;
    int width;
    std::string truncated, cut;
  } cases[] = {
      {"hello", 5, "hello", "hello"},
      {"hello", 4, "hel…", "hell"},
      {"hello", 0, "", ""},
      {"日本語", 4, "日…", "日本"},
      {"日本語", 3, "日…", "日"},  // a wide cluster never half-fits
      {"e\xCC\x81" "e\xCC\x81" "e", 2, "e\xCC\x81…", "e\xCC\x81" "e\xCC\x81"},
      {S({kRed, "abcdef", kReset}), 4, S({kRed, "abc…", kReset}), S({kRed, "abcd", kReset})},
      {S({"ab", kLinkOpen, "link", kLinkClose, "z"}), 4, S({"ab", kLinkOpen, "l…", kLinkClose}),
       S({"ab", kLinkOpen, "li", kLinkClose})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Truncate(c.in, c.width), c.truncated) << c.in << " " << c.width;
    EXPECT_EQ(Cut(c.in, c.width), c.cut) << c.in << " " << c.width;
  }
}

TEST(Width, CutLeft) {
  EXPECT_EQ(CutLeft("abcdef", 2), "cdef");
  // The cut falls inside the first cluster, whose remaining half becomes a blank.
  EXPECT_EQ(CutLeft("日本語", 1), " 本語");
  EXPECT_EQ(CutLeft(S({kRed, "abc", kReset}), 1), S({kRed, "bc", kReset}));
  EXPECT_EQ(CutLeft("ab", 5), "");
}

TEST(Width, Columns) {
  auto cols = Columns(S({kRed, "a日e\xCC\x81", kReset}));
  // One column for a, two for the wide cluster and one for e with its accent.
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[0], "a");
  EXPECT_EQ(cols[1], "日");
  EXPECT_EQ(cols[2], "");
  EXPECT_EQ(cols[3], "e\xCC\x81");
}

TEST(Width, Wrap) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Wrap("the quick brown fox", 10), (V{"the quick", "brown fox"}));
  EXPECT_EQ(Wrap("abcdefghij", 4), (V{"abcd", "efgh", "ij"}));
  EXPECT_EQ(Wrap("a\nb c", 10), (V{"a", "b c"}));
  // Two wide clusters fill 4 of the 5 columns and a third would need 6, so each full line stays
  // one column short.
  EXPECT_EQ(Wrap("日本語テキスト", 5), (V{"日本", "語テ", "キス", "ト"}));
  // Wrap adds the reset on the first line; the second ends with the text's own, and no extra one
  // follows because nothing is open by then.
  EXPECT_EQ(Wrap(S({kRed, "aaa bbb", kReset}), 3), (V{S({kRed, "aaa", kReset}), S({kRed, "bbb", kReset})}));
  EXPECT_EQ(Wrap(S({kLinkOpen, "aa bb", kLinkClose}), 2),
            (V{S({kLinkOpen, "aa", kLinkClose}), S({kLinkOpen, "bb", kLinkClose})}));
}

TEST(Width, Pad) {
  EXPECT_EQ(PadRight("日", 4), "日  ");
  EXPECT_EQ(PadLeft("ab", 4), "  ab");
  EXPECT_EQ(PadLeft("abcde", 4), "abcde");
  EXPECT_EQ(Center("abc", 6), " abc  ");
  // Escapes add no width, so one blank is needed, and it lands after the reset, uncoloured.
  EXPECT_EQ(PadRight(S({kRed, "a", kReset}), 2), S({kRed, "a", kReset, " "}));
}

TEST(Width, Caret) {
  std::string s = "a日e\xCC\x81z";  // code points: a 日 e ◌́ z
  EXPECT_EQ(CaretColumn(s, 0), 0);
  EXPECT_EQ(CaretColumn(s, 2), 3);
  EXPECT_EQ(CaretColumn(s, 4), 4);
  // An index past the end measures the whole text.
  EXPECT_EQ(CaretColumn(s, 9), 5);
  EXPECT_EQ(ColumnCaret(s, 0), 0u);
  EXPECT_EQ(ColumnCaret(s, 1), 1u);
  // Column 2 is the right half of the wide cluster, so it gives the same caret as column 1.
  EXPECT_EQ(ColumnCaret(s, 2), 1u);
  EXPECT_EQ(ColumnCaret(s, 3), 2u);
  // The accented e holds two code points, so z has index 4 although it is the fourth cluster.
  EXPECT_EQ(ColumnCaret(s, 4), 4u);
  EXPECT_EQ(ColumnCaret(s, 40), 5u);
}

TEST(Width, Fill) {
  Style row;
  row.Bg = Color::Ansi(4);
  row.Fg = Color::Ansi(7);
  EXPECT_EQ(Fill("abc", 5, Style{}), "abc");
  // The reset and repeated colours before the two blanks belong to the padding step; the case that
  // is wider than the row has neither.
  EXPECT_EQ(Fill("ab", 4, row), "\x1b[44;37mab\x1b[m\x1b[44;37m  \x1b[m");
  // A reset inside gets the row colours back; 0;31 re-applies only the background.
  EXPECT_EQ(Fill("a\x1b[mb\x1b[0;31mc", 3, row), "\x1b[44;37ma\x1b[m\x1b[44;37mb\x1b[0;31m\x1b[44mc\x1b[m");
  // An indexed foreground is kept; a bold change re-applies nothing.
  EXPECT_EQ(Fill("\x1b[38;5;196ma\x1b[1mb", 2, row), "\x1b[44;37m\x1b[38;5;196ma\x1b[1mb\x1b[m");
  EXPECT_EQ(Fill("abcdef", 3, row), "\x1b[44;37mabcdef\x1b[m");
}

}  // namespace
}  // namespace qel::tui
