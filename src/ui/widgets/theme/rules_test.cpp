/*
 * Checks how conditional-format, colour-scale and code styles are built, looked up and cached. The
 * first tests compare the tables that New fills with expected ANSI numbers for both backgrounds.
 * The later ones call Rule, RuleShade and ScaleFill and look at the returned styles and at the
 * size of the shared caches, which tells a cache hit from a new entry. ScaleFill gets its terminal
 * colours from a function argument, so these tests pass functions that return chosen colours, fail
 * when called or give a new colour each time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ui/widgets/theme/palette_internal.h"
#include "ui/widgets/theme/rules_internal.h"
#include "ui/widgets/theme/theme_internal.h"

namespace qel::ui::theme {
namespace {

using detail::St;
using sheet::Color;
using tui::RGB;

// A rule look as the conditional formats give it: two colours and font flags.
struct Look {
  Color Text = Color::None;
  Color Fill = Color::None;
  bool Bold = false;
};

RGB hex(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

RGB terminalColor(int n) { return tui::AnsiRGB(n); }

TEST(RuleRoles, TerminalTable) {
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark);
    Theme t = New(dark);
    EXPECT_EQ(t.RuleText[0], tui::Style{});
    EXPECT_EQ(t.RuleFill[0], tui::Style{});
    EXPECT_EQ(t.BarOn[0], tui::Style{});
    EXPECT_EQ(t.RuleText[2], St().fg(3).s) << "yellow";
    EXPECT_EQ(t.BarOn[5], St().fg(4).reverse().s) << "blue";
    // With fill i and text 0 the entry is i * 7, and with fill 0 and text i it is i; both the
    // first column and the first row must stay plain.
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(t.RuleOn[i * 7], tui::Style{});
      EXPECT_EQ(t.RuleOn[i], tui::Style{});
      // The test on i skips the row of fill 0, which was just checked to be plain.
      for (std::size_t j = 1; i > 0 && j < 7; ++j) {
        // No two reference colours reach 4.5, so every pair writes in the fill's ink.
        EXPECT_EQ(t.RuleOn[i * 7 + j].Fg, t.RuleFill[i].Fg) << i << "," << j;
        EXPECT_EQ(t.RuleOn[i * 7 + j].Bg, t.RuleFill[i].Bg);
      }
    }
  }
  Theme d = New(true), l = New(false);
  // Entry 0 is a filler, as the loop starts at 1. On the light reference red, white reaches a
  // contrast of about 5.5 and the dark ink about 3.0, hence 15.
  int lightInk[7] = {0, 15, 0, 0, 0, 15, 15};  // red, blue and magenta fills get bright white
  for (std::size_t i = 1; i < 7; ++i) {
    EXPECT_EQ(d.RuleFill[i].Fg, tui::Color::Ansi(0)) << i;
    EXPECT_EQ(l.RuleFill[i].Fg, tui::Color::Ansi(lightInk[i])) << i;
  }
  EXPECT_EQ(l.RuleFill[1], St().bg(1).fg(15).s);
  EXPECT_EQ(d.RuleFill[1], St().bg(1).fg(0).s);
}

TEST(CodeRoles, TerminalTable) {
  Theme d = New(true), l = New(false);
  EXPECT_EQ(d.Code[SyntaxCommand], St().fg(6).s);
  EXPECT_EQ(l.Code[SyntaxCommand], St().fg(4).s);
  EXPECT_EQ(l.Code[SyntaxNumber], St().fg(1).s);
  EXPECT_EQ(d.Code[SyntaxKeyword], St().bold().s);
  EXPECT_EQ(d.Code[SyntaxComment], St().fg(8).italic().s);
  EXPECT_EQ(l.Code[SyntaxComment], St().fg(0).italic().s);
  EXPECT_EQ(d.Stale, St().fg(3).italic().s);
  EXPECT_EQ(l.Stale, St().fg(5).italic().s);
}

TEST(Rule, PicksTheArray) {
  Theme t = New(true);
  EXPECT_EQ(t.Rule(Color::None, Color::None), t.Cell);
  // Text yellow is 2 and fill blue is 5, so the entry is 5 × 7 + 2. The arguments go text first,
  // but the fill picks the row.
  EXPECT_EQ(t.Rule(Color::Yellow, Color::Blue), t.RuleOn[37]);
  EXPECT_EQ(t.Rule(Color::Green, Color::None), t.RuleText[3]);
  EXPECT_EQ(t.Rule(Color::None, Color::Red), t.RuleFill[1]);
  EXPECT_EQ(t.Rule(Look{Color::Magenta, Color::Cyan}), t.RuleOn[4 * 7 + 6]);
  EXPECT_EQ(t.Rule(static_cast<Color>(9), Color::Red), t.RuleFill[1]) << "a colour past the table is none";
}

TEST(RuleShade, CachedByColoursAlone) {
  Theme t = New(true);
  Shade a = t.RuleShade(Look{Color::Red, Color::None, false});
  // Differs from the first look in Bold alone, so it must hit the same cache entry; the size check
  // below confirms it.
  Shade b = t.RuleShade(Look{Color::Red, Color::None, true});
  EXPECT_EQ(a.Open, b.Open);
  EXPECT_EQ(a.Style, t.RuleText[1]);
  EXPECT_EQ(t.shades->size(), 1u);
  // Copying a Theme copies the pointers to its caches, so a shade made through the copy shows up
  // in t.
  Theme copy = t;
  copy.RuleShade(Color::None, Color::Blue);
  EXPECT_EQ(t.shades->size(), 2u) << "copies share the caches";
  EXPECT_TRUE(New(true).shades->empty());

  // Both cache pointers are null here, and RuleShade has to work without them.
  Theme bare;  // no caches at all
  EXPECT_EQ(bare.RuleShade(Color::Red, Color::None).Style, bare.RuleText[1]);
}

TEST(Shade, Wrap) {
  Shade none = shadeOf(tui::Style{});
  EXPECT_TRUE(none.Open.empty() && none.Close.empty());
  EXPECT_EQ(none.Wrap("plain text"), "plain text");
  Shade red = shadeOf(St().fg(1));
  ASSERT_FALSE(red.Open.empty());
  // Holds its own reset sequence, to show that Wrap does not parse or rewrite the text.
  std::string inner = "\x1b[1mbold\x1b[0m";
  EXPECT_EQ(red.Wrap(inner), red.Open + inner + red.Close) << "styled text inside is kept";
  EXPECT_EQ(red.Open + "x" + red.Close, St().fg(1).s.Render("x"));
}

TEST(ScaleFill, Steps) {
  Theme t = New(true);
  auto at = [&](double pos) { return t.ScaleFill(Color::Red, Color::Green, pos, terminalColor).Open; };
  EXPECT_EQ(at(-0.5), at(0));
  EXPECT_EQ(at(std::nan("")), at(0));
  EXPECT_EQ(at(0.49), at(0.5));
  EXPECT_EQ(at(0.51), at(0.5));
  EXPECT_NE(at(0.52), at(0.5));
  EXPECT_EQ(at(2), at(1));
  // The eight different positions above come down to steps 0, 16, 17 and 32, one entry each.
  EXPECT_EQ(t.scales->size(), 4u);
}

TEST(ScaleFill, TerminalThemeUsesTheTerminalsColours) {
  Theme t = New(true);
  // Numbers other than 1 and 2 need real answers as well, because the choice of text colour asks
  // for 0 and 15.
  auto ansi = [](int n) { return n == 1 ? hex(0xff0000) : n == 2 ? hex(0x00ff00) : tui::AnsiRGB(n); };
  EXPECT_EQ(t.ScaleFill(Color::Red, Color::Green, 0, ansi).Style.Bg, tui::Color::Rgb(hex(0xff0000)));
  EXPECT_EQ(t.ScaleFill(Color::Red, Color::Green, 1, ansi).Style.Bg, tui::Color::Rgb(hex(0x00ff00)));
  EXPECT_EQ(t.ScaleFill(Color::Red, Color::Green, 0.5, ansi).Style.Bg,
            tui::Color::Rgb(tui::Blend(hex(0xff0000), hex(0x00ff00), 0.5)));
  EXPECT_EQ(t.ScaleFill(Color::None, Color::None, 0.5, ansi).Style.Bg, tui::Color::Rgb(hex(0))) << "colour 0 is black";
}

TEST(ScaleFill, PaletteThemeUsesThePalette) {
  Theme t = FromPalette(builtinPalettes()[0]);
  // Fails the test when called, which proves that both the end colours and the text colour come
  // from the palette.
  auto never = [](int) -> RGB {
    ADD_FAILURE() << "the palette has the colours";
    return {};
  };
  Shade sh = t.ScaleFill(Color::Blue, Color::Yellow, 0, never);
  EXPECT_EQ(sh.Style.Bg, tui::Color::Rgb(t.Palette->ANSI[4]));
  // The palette's own foreground reads on CGA blue.
  EXPECT_EQ(sh.Style.Fg, tui::Color::Rgb(t.Palette->Foreground));
}

TEST(ScaleFill, InkReadsOrIsBlackOrWhite) {
  Theme t = New(true);
  // Dividing by 32 hits each step exactly, so the whole scale is covered.
  for (int step = 0; step <= 32; ++step) {
    Shade sh = t.ScaleFill(Color::Blue, Color::Yellow, step / 32.0, terminalColor);
    RGB bg = sh.Style.Bg.ToRGB(), fg = sh.Style.Fg.ToRGB();
    // Pure black or white is accepted without a ratio because it is the fallback when neither of
    // the terminal's own colours reads on the fill.
    bool extreme = fg == RGB{0, 0, 0} || fg == RGB{255, 255, 255};
    EXPECT_TRUE(tui::Contrast(fg, bg) >= 4.5 || extreme) << step;
  }
}

TEST(ScaleFill, CacheStopsGrowingAt4096) {
  Theme t = New(true);
  for (int i = 0; i < 5000; ++i) {
    // Spreads i over two bytes so that each round has its own key: 300 becomes red 44, green 1.
    // Both ends get the same colour, which does not matter here, as just the number of entries is
    // checked.
    auto ansi = [i](int) { return RGB{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7}; };
    t.ScaleFill(Color::Red, Color::Green, 0, ansi);
  }
  EXPECT_EQ(t.scales->size(), 4096u);
}

}  // namespace
}  // namespace qel::ui::theme
