/*
 * Builds themes from palettes and measures the contrast of the colours that result, instead of
 * comparing whole themes with stored ones. The arithmetic is tested first, then the choice of
 * theme by name, then single effects in FromPalette, for which plain() supplies a palette that a
 * test changes in one place. Lower bounds show that a target is reached, and tight upper bounds
 * that the colour moved no further than needed. The last test applies the same rules to the whole
 * built-in set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "ui/widgets/theme/palette_internal.h"
#include "ui/widgets/theme/resolve_internal.h"
#include "ui/widgets/theme/roles_internal.h"

namespace qel::ui::theme {
namespace {

using tui::Contrast;
using tui::RGB;

RGB hex(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
constexpr RGB kBlack{0, 0, 0}, kWhite{255, 255, 255};

// Roles whose foreground and background are exchanged at the end of FromPalette. The last test
// swaps them back before measuring, so this list has to agree with the roles that are exchanged
// there.
const std::set<std::string> kStandouts = {
    "Pointer",   "Selection", "HeaderActive", "HeaderSel",         "Found",
    "Precedent", "Dependent", "MenuSelected", "MenuAccelSelected", "DropdownChip"};

// A dark palette with plain colours that tests then spoil one at a time.
Palette plain() {
  Palette p;
  p.Name = "Plain";
  p.Background = hex(0x202020);
  p.Foreground = hex(0xe0e0e0);
  // Fills in the standard colours first; 0 and 8 are then replaced, so the order matters.
  for (std::size_t i = 0; i < 16; ++i) p.ANSI[i] = tui::AnsiRGB(static_cast<int>(i));
  p.ANSI[0] = hex(0x000000);
  p.ANSI[8] = hex(0x606060);
  p.Selection = hex(0x404080);
  p.Dark = true;
  return p;
}

// Half of 255 is 127.5, which rounds up to 0x80. White on black is 1.05 / 0.05 = 21, the highest
// contrast there is.
TEST(Colour, BlendAndContrast) {
  EXPECT_EQ(tui::Blend(kBlack, kWhite, 0.5), hex(0x808080));
  EXPECT_DOUBLE_EQ(Contrast(kWhite, kBlack), 21);
  EXPECT_DOUBLE_EQ(Contrast(hex(0x3a7bd5), hex(0x3a7bd5)), 1);
}

TEST(Colour, BlendUntilFindsTheLeastBlend) {
  RGB bg = hex(0x202020), c = hex(0x505050);
  RGB got = blendUntil(c, kWhite, bg, 4.5);
  EXPECT_GE(Contrast(got, bg), 4.5);
  // One step less in every channel no longer reaches it.
  RGB less{static_cast<std::uint8_t>(got.R - 1), static_cast<std::uint8_t>(got.G - 1),
           static_cast<std::uint8_t>(got.B - 1)};
  EXPECT_LT(Contrast(less, bg), 4.5);
  // 0x303030 is darker than c and nearer to the background, so no blend can help and the end
  // colour comes back.
  EXPECT_EQ(blendUntil(c, hex(0x303030), bg, 4.5), hex(0x303030)) << "unreachable: the colour blended toward";
}

TEST(Colour, ReadableNudgeDistinct) {
  RGB bg = hex(0x808080);
  EXPECT_EQ(readable(kWhite, kBlack, std::nullopt, 7), kWhite);
  // The alternative is used when it reads on the background.
  RGB alt = readable(hex(0x303030), kBlack, kWhite, 4.5);
  EXPECT_GE(Contrast(alt, kBlack), 4.5);
  // A blend of two greys must stay grey.
  EXPECT_EQ(alt.R, alt.G);
  // Mid grey reaches 4.5 only toward black; a lighter colour starts toward white, finds it can't, and turns.
  RGB n = nudge(hex(0x909090), bg, 4.5);
  EXPECT_GE(Contrast(n, bg), 4.5);
  EXPECT_LT(n.R, 0x80);
  RGB dark = nudge(hex(0x101010), kBlack, 4.5);
  EXPECT_GT(dark.R, 0x10) << "no darker than black: toward white";
  EXPECT_EQ(distinct(hex(0x808080), kBlack, kWhite), hex(0x808080));
  // The colour equals the screen, a contrast of 1. The narrow range up to 1.25 leaves room for the
  // rounding to 8-bit channels but not for a larger move.
  RGB d = distinct(hex(0x101010), hex(0x101010), kWhite);
  EXPECT_GE(Contrast(d, hex(0x101010)), 1.2);
  EXPECT_LT(Contrast(d, hex(0x101010)), 1.25);
}

TEST(Resolve, TerminalNames) {
  for (std::string_view name : {"", "terminal"}) {
    auto [t, err] = Resolve(name, false, "");
    EXPECT_TRUE(err) << name;
    EXPECT_EQ(t.Name, "terminal");
    EXPECT_EQ(t.Hint, New(false).Hint);
  }
  // "terminal" is matched with its exact case, so "Terminal" is looked up as a palette and fails.
  // The theme returned beside the error is still usable and has no palette.
  auto [t, err] = Resolve("Terminal", true, "");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "no theme \"Terminal\" (qel config themes lists them)");
  EXPECT_EQ(t.Name, "terminal");
  EXPECT_EQ(t.Palette, nullptr);
}

// The second argument picks between the two palettes, while the theme keeps the listed name and
// not the palette's.
TEST(Resolve, HighContrastFollowsTheBackground) {
  auto [light, err] = Resolve("HIGH-CONTRAST", false, "");
  ASSERT_TRUE(err);
  EXPECT_EQ(light.Name, "high-contrast");
  ASSERT_TRUE(light.Palette);
  EXPECT_EQ(light.Palette->Name, "High Contrast Light");
  EXPECT_EQ(light.levels, (Levels{7, 7, 4.5, 4.5}));
  auto [dark, err2] = Resolve("high contrast", true, "");
  ASSERT_TRUE(err2);
  EXPECT_EQ(dark.Palette->Name, "High Contrast Dark");
}

TEST(Resolve, EveryListedNameResolves) {
  for (const Entry& e : List("")) {
    // Passes the opposite of the entry's own darkness, to show that a listed name resolves
    // whatever the terminal's background is.
    auto [t, err] = Resolve(e.Name, !e.Dark, "");
    EXPECT_TRUE(err) << e.Name;
    EXPECT_EQ(t.Name, e.Name);
  }
}

// Asks with dark set to true for a light palette; the borders must still come out darker than the
// background.
TEST(Resolve, PaletteDecidesItsOwnRoleTable) {
  auto [t, err] = Resolve("Solarized Light", true, "");
  ASSERT_TRUE(err);
  EXPECT_EQ(t.Name, "Solarized Light");
  // The light table's cell borders are ANSI 0 (the dark one's ANSI 7).
  RGB fg = t.CellBorder.Fg.ToRGB(), bg = t.Palette->Background;
  EXPECT_GE(Contrast(fg, bg), 3);
  EXPECT_LT(tui::Luminance(fg), tui::Luminance(bg));
}

TEST(FromPalette, ScreenTextReachesTheTextLevel) {
  Palette p = plain();
  p.Background = hex(0x202020);
  // Starts at the background and stops just above contrast 3, so the text is too weak for the 4.5
  // level and has to be moved.
  p.Foreground = blendUntil(hex(0x202020), kWhite, p.Background, 3);
  ASSERT_LT(Contrast(p.Foreground, p.Background), 3.1);
  Theme t = FromPalette(p);
  RGB F = t.Screen.Fg.ToRGB();
  EXPECT_EQ(t.Screen.Bg.ToRGB(), p.Background);
  EXPECT_GE(Contrast(F, p.Background), 4.5);
  EXPECT_LT(Contrast(F, p.Background), 4.6) << "just far enough";
  EXPECT_GT(F.R, p.Foreground.R) << "away from the background, toward white";

  Palette l = plain();
  l.Background = hex(0xf0f0f0);
  l.Foreground = blendUntil(hex(0xf0f0f0), kBlack, l.Background, 3);
  l.Dark = false;
  RGB lf = FromPalette(l).Screen.Fg.ToRGB();
  EXPECT_GE(Contrast(lf, l.Background), 4.5);
  EXPECT_LT(lf.R, l.Foreground.R) << "toward black";
}

TEST(FromPalette, Selection) {
  Palette p = plain();
  Theme t = FromPalette(p);
  // Standouts carry the background in the foreground slot.
  EXPECT_EQ(t.Selection.Fg.ToRGB(), *p.Selection);
  EXPECT_EQ(t.HeaderSel.Fg.ToRGB(), *p.Selection);
  EXPECT_EQ(t.Selection.Reverse, std::optional<bool>(true));

  // A contrast of 1 is below 1.2, so the palette's selection is dropped just as if it had none,
  // which the last check repeats with no selection at all.
  p.Selection = p.Background;
  Theme same = FromPalette(p);
  EXPECT_EQ(same.Selection.Fg.ToRGB(), p.ANSI[4]) << "the palette's blue";
  // With the slots exchanged, Bg holds the text colour here.
  EXPECT_GE(Contrast(same.Selection.Bg.ToRGB(), same.Selection.Fg.ToRGB()), 4.5);

  p.Selection.reset();
  EXPECT_EQ(FromPalette(p).Selection.Fg.ToRGB(), p.ANSI[4]);
}

TEST(FromPalette, BackgroundsStandApartFromTheScreen) {
  Palette p = plain();
  p.ANSI[8] = p.Background;  // Header, KeyChip, RowHeader … use ANSI 8 as background on a dark screen
  Theme t = FromPalette(p);
  RGB bg = t.Header.Bg.ToRGB();
  EXPECT_GE(Contrast(bg, p.Background), 1.2);
  EXPECT_LT(Contrast(bg, p.Background), 1.25);
  EXPECT_EQ(t.ColumnHeaderRow.Bg, t.Header.Bg);
  EXPECT_EQ(t.ColumnHeaderRow.Fg, t.Header.Fg);
}

TEST(FromPalette, SeriesAndBars) {
  Palette p = plain();
  // About 1.36 against the screen: too weak for a line, which needs 3, so Series must be lightened
  // while SeriesBg keeps the value.
  p.ANSI[6] = hex(0x303838);  // series 0 on a dark table
  Theme t = FromPalette(p);
  EXPECT_GE(Contrast(t.Series[0].Fg.ToRGB(), p.Background), 3);
  EXPECT_EQ(t.SeriesBg[0].Bg.ToRGB(), hex(0x303838)) << "block series keep the palette's colour";
  EXPECT_FALSE(t.SeriesBg[0].HasForeground());
  RGB F = t.Screen.Fg.ToRGB();
  EXPECT_EQ(t.MenuBarRow.Fg.ToRGB(), F);
  EXPECT_EQ(t.MenuBarRow, t.StatusBarRow);
  // The 12% blend already stands apart from the screen, so the contrast step leaves it exactly as
  // mixed. At 7% the band is 0x2d2d2d, about 1.18, and gets moved.
  EXPECT_EQ(t.MenuBarRow.Bg.ToRGB(), tui::Blend(p.Background, F, 0.12));
  // A 7% blend is too close to the screen; the contrast step moves it on until it stands apart.
  EXPECT_GE(Contrast(t.TableBand.Bg.ToRGB(), p.Background), 1.2);
  EXPECT_LT(Contrast(t.TableBand.Bg.ToRGB(), p.Background), 1.25);
  EXPECT_EQ(t.SeriesANSI, New(true).SeriesANSI);
}

TEST(FromPalette, UnderlineColoursComeFromThePalette) {
  Palette p = plain();
  p.ANSI[1] = hex(0xff1111);
  Theme t = FromPalette(p);
  // The underline colour is mapped as well, while the kind of underline is left alone.
  EXPECT_EQ(t.ErrorMark.UnderlineColor, tui::Color::Rgb(hex(0xff1111)));
  EXPECT_EQ(t.ErrorMark.UnderlineKind, tui::Underline::Curly);
}

TEST(FromPalette, SamePaletteSameTheme) {
  // Index 5 lies past the three fixed palettes, so this one comes from the embedded table.
  Palette p = builtinPalettes()[5];
  Theme a = FromPalette(p), b = FromPalette(p);
  std::vector<tui::Style> sa, sb;
  eachRole(a, [&](std::string_view, tui::Style& st) { sa.push_back(st); });
  eachRole(b, [&](std::string_view, tui::Style& st) { sb.push_back(st); });
  EXPECT_EQ(sa, sb);
  EXPECT_NE(a.shades, b.shades) << "each theme has caches of its own";
}

// Every built-in palette makes a theme whose every role reaches its contrast target: text on the role's own
// background, or on the screen when it has none, and role backgrounds apart from the screen.
TEST(FromPalette, EveryBuiltinMeetsItsLevels) {
  for (const Palette& p : builtinPalettes()) {
    SCOPED_TRACE(p.Name);
    Theme t = FromPalette(p);
    RGB screen = p.Background;
    EXPECT_GE(Contrast(t.Screen.Fg.ToRGB(), screen), t.levels.text);
    eachRole(t, [&](std::string_view role, tui::Style& shown) {
      // Screen was measured just above against the text level, and SeriesBg keeps the palette's
      // colour whatever its contrast.
      if (role == "Screen" || role == "SeriesBg") return;
      SCOPED_TRACE(std::string(role));
      tui::Style st = kStandouts.contains(std::string(role)) ? shown.Swapped() : shown;
      double target = detail::levelOf(role, t.levels);
      if (st.Bg.IsSet()) {
        // Direct means that no ANSI number is left for the terminal to paint in colours of its
        // own.
        EXPECT_EQ(st.Bg.K, tui::Color::Kind::Direct);
        EXPECT_GE(Contrast(st.Bg.ToRGB(), screen), 1.2);
      }
      if (st.Fg.IsSet()) {
        EXPECT_EQ(st.Fg.K, tui::Color::Kind::Direct);
        RGB on = st.Bg.IsSet() ? st.Bg.ToRGB() : screen;
        EXPECT_GE(Contrast(st.Fg.ToRGB(), on), target);
      }
      if (st.UnderlineColor.IsSet()) {
        EXPECT_EQ(st.UnderlineColor.K, tui::Color::Kind::Direct);
      }
    });
  }
}

}  // namespace
}  // namespace qel::ui::theme
