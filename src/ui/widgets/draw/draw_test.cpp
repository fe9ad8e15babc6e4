/*
 * Checks the drawing helpers by comparing their output with exact strings. Most expectations use a
 * default theme that adds no escape sequences, so a frame can be read as its glyphs; where the
 * styling itself matters, a test sets distinct styles and builds the expected text with the same
 * Render calls. The cases sit mainly on the limits: widths that just fit or just fail, cut texts,
 * missing halves of pairs and values outside their range.
 */
#include "ui/widgets/draw/draw.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "tui/width.h"

namespace qel::ui::theme {
namespace {

using sheet::Line;
using V = std::vector<std::string>;

// A theme whose roles render as plain text, so frames read as their glyphs.
Theme plain() { return Theme{}; }

TEST(FrameTest, Edges) {
  Theme th = plain();
  // A width of 0 is raised to 2, hence the two line glyphs.
  EXPECT_EQ(Frame(th, 0, "", "", {}), (V{"┌──┐", "└──┘"}));
  V lines = {"abcdef", std::string(1, '\0'), ""};
  // The empty third line shows that Frame does not pad: its two bars touch.
  EXPECT_EQ(Frame(th, 6, "Go", "", lines), (V{"┌─ Go ─┐", "│abcdef│", "├──────┤", "││", "└──────┘"}));
  // Title cut to W - 1 with the ellipsis; the edge keeps its width.
  auto top = Frame(th, 6, "a long title", "", {})[0];
  // " a long title " is cut to 5 columns, ellipsis included, and with the glyph before it fills
  // all 6, so the corner follows at once.
  EXPECT_EQ(top, "┌─ a l…┐");
  EXPECT_EQ(tui::Width(top), 8);
  // Footer of width W - 4 fits with one line on its left; W - 3 is dropped.
  EXPECT_EQ(Frame(th, 10, "", "abcdef", {}).back(), "└─ abcdef ─┘");
  EXPECT_EQ(Frame(th, 10, "", "abcdefg", {}).back(), "└──────────┘");
}

TEST(FrameTest, RolesAreRendered) {
  Theme th = plain();
  th.Border = tui::Style().SetBold();
  th.Title = tui::Style().SetItalic();
  auto f = Frame(th, 4, "T", "", {});
  // " T " and the glyph before it use up the width of 4, so the closing part is just the corner.
  EXPECT_EQ(f[0], th.Border.Render("┌─") + th.Title.Render(" T ") + th.Border.Render("┐"));
  th.KeyChip = tui::Style().SetReverse();
  th.Muted = tui::Style().SetItalic();
  EXPECT_EQ(KeyHints(th, V{"Tab", "insert", "Esc"}).Str(), th.KeyChip.Render(" Tab ") + " " + th.Muted.Render("insert"));
  EXPECT_EQ(Chips(th, V{"a", "b"}), th.KeyChip.Render(" a ") + " " + th.KeyChip.Render(" b "));
}

TEST(KeyHintsTest, Pairs) {
  Theme th = plain();
  EXPECT_EQ(KeyHints(th, V{"Tab", "insert", "Esc"}).Str(), " Tab  insert");
  EXPECT_EQ(KeyHints(th, V{"Enter", "go to", "F2", "edit"}).Str(), " Enter  go to   F2  edit");
  EXPECT_EQ(KeyHints(th, V{}).Str(), "");
}

TEST(KeyLabelTest, Names) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"pgup", "PgUp"},         {"f1", "F1"},           {"f", "F"},
      {"enter", "Enter"},       {"delete", "Del"},      {"esc", "Esc"},
      {"backspace", "Backspace"}, {"ctrl+shift+f", "Ctrl+Shift+F"}, {"shift+pgdown", "Shift+PgDn"},
      {"ctrl+delete", "Ctrl+Delete"}, {"f12", "F12"},  {"alt+a", "Alt+A"},
      {"fx1", "Fx1"},           {"+", "+"},             {"ctrl++", "Ctrl++"},
      {"", ""},
  };
  // "fx1" has no digit after its f and is treated as an ordinary word; the empty name and the bare
  // plus signs check the splitting.
  for (const auto& c : cases) EXPECT_EQ(KeyLabel(c.in), c.want) << c.in;
}

TEST(PaddingTest, NeverCuts) {
  // Three spare columns split into one on the left and two on the right.
  EXPECT_EQ(Center("abc", 6), " abc  ");
  EXPECT_EQ(PadLeft("ab", 4), "  ab");
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(PadRight("abcdef", 4), "abcdef");
  EXPECT_EQ(Center("abcdef", 4), "abcdef");
  EXPECT_EQ(Cells("abcdef", 4, {}), "abc…");
  EXPECT_EQ(Cells("ab", 4, {}), "ab  ");
}

TEST(HighlightTest, Runs) {
  tui::Style p, m = tui::Style().SetBold();
  std::vector<int> at = {0, 1, 4};
  // Offsets 0 and 1 are neighbours and share one rendered run, while 4 gets its own.
  EXPECT_EQ(HighlightMatches("abcde", at, 8, p, m), m.Render("ab") + "cd" + m.Render("e") + "   ");
  std::vector<int> past = {7};
  EXPECT_EQ(HighlightMatches("abcdefghij", past, 5, p, m), "abcd…");
  std::vector<int> wide = {3};  // byte offset of the second character
  // é takes two bytes and t one, so offset 3 is where the last é starts; the three characters
  // leave one of the four columns to pad.
  EXPECT_EQ(HighlightMatches("\u00e9t\u00e9", wide, 4, p, m), "\u00e9t" + m.Render("\u00e9") + " ");
}

TEST(JunctionTest, Glyphs) {
  struct Case {
    Line u, d, l, r;
    const char* want;
  } cases[] = {
      {Line::None, Line::None, Line::None, Line::None, " "},
      {Line::Thin, Line::None, Line::None, Line::None, "│"},
      {Line::None, Line::None, Line::Thick, Line::None, "━"},
      {Line::Thick, Line::None, Line::Double, Line::None, "┛"},
      {Line::Thin, Line::Double, Line::None, Line::None, "║"},
      {Line::Thin, Line::Thin, Line::Double, Line::Thin, "╪"},
      {Line::Thin, Line::Thin, Line::Thin, Line::Thin, "┼"},
      {Line::None, Line::Thin, Line::None, Line::Thick, "┍"},
      {Line::Double, Line::Double, Line::Double, Line::Double, "╬"},
      {Line::None, Line::Double, Line::Thin, Line::None, "╖"},
  };
  for (const auto& c : cases) EXPECT_EQ(Junction(c.u, c.d, c.l, c.r), c.want);
}

// Walks all 256 combinations through the numeric values 0 to 3 of Line. Combinations with fewer
// than two sides are checked for width but not counted, since a lone side is drawn as a straight
// line.
TEST(JunctionTest, EveryCombinationHasAGlyph) {
  // 101 distinct rows reachable with at least two sides drawn; every input gives a single glyph.
  std::set<std::string> glyphs;
  for (int u = 0; u < 4; ++u)
    for (int d = 0; d < 4; ++d)
      for (int l = 0; l < 4; ++l)
        for (int r = 0; r < 4; ++r) {
          std::string g = Junction(Line(u), Line(d), Line(l), Line(r));
          EXPECT_EQ(tui::Width(g), 1) << u << d << l << r;
          if ((u != 0) + (d != 0) + (l != 0) + (r != 0) >= 2) glyphs.insert(g);
        }
  EXPECT_EQ(glyphs.size(), 101u);
}

TEST(BarCoverTest, Eighths) {
  using I = std::vector<int>;
  EXPECT_EQ(BarCover(2, 0.5), (I{8, 0}));
  // 0.01 of 24 eighths rounds to 0 and is lifted to 1, so that a small positive value stays
  // visible.
  EXPECT_EQ(BarCover(3, 0.01), (I{1, 0, 0}));
  EXPECT_EQ(BarCover(2, 1.7), (I{8, 8}));
  EXPECT_EQ(BarCover(1, 0), (I{0}));
  EXPECT_EQ(BarCover(4, 0.3), (I{8, 2, 0, 0}));
  // 0.1875 × 8 is exactly 1.5, which rounds up to 2.
  EXPECT_EQ(BarCover(1, 0.1875), (I{2}));
  EXPECT_EQ(BarCover(2, -1), (I{0, 0}));
  EXPECT_EQ(BarCover(-1, 0.5), I{});
  EXPECT_EQ(BarCover(0, 0.5), I{});
}

TEST(FillTest, RowColours) {
  tui::Style none;
  EXPECT_EQ(theme::Fill("ab", 10, none), "ab");
  tui::Style row = tui::Style().Background(tui::Color::Ansi(4));
  // The row colour is set again right after the reset inside the text, and the two missing columns
  // are added as a coloured piece of their own.
  EXPECT_EQ(theme::Fill("a\x1b[0mb", 4, row), "\x1b[44ma\x1b[0m\x1b[44mb\x1b[m\x1b[44m  \x1b[m");
  // Setting a foreground does not clear the background, so nothing is repeated after it.
  EXPECT_EQ(theme::Fill("\x1b[38;5;196mx", 1, row), "\x1b[44m\x1b[38;5;196mx\x1b[m");
}

}  // namespace
}  // namespace qel::ui::theme
