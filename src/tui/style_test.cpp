/*
 * Compares the exact bytes that styles produce and the values that colour and text helpers return.
 * Style cases build a Style, check the sequence Open emits against what Close ends, and feed an
 * opened sequence back through ApplySGR to get an equal Style. Further cases reduce colours to
 * smaller profiles, choose a profile from settings, parse colour specs and clean untrusted text.
 * Since whole strings are compared, a changed parameter order fails here even if a terminal would
 * draw the same thing.
 */
#include "tui/style.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "tui/sanitize.h"

namespace qel::tui {
namespace {

TEST(Style, OpenCloseAndRender) {
  Style s;
  EXPECT_EQ(s.Open(), "");
  // A style with nothing set still cleans its text: ESC and BEL go, while the printable bytes
  // between them stay.
  EXPECT_EQ(s.Render("a\x1b]52;c;x\x07z"), "a]52;c;xz");
  s.SetBold().Foreground(Color::Ansi(1)).Background(Color::Indexed(200));
  EXPECT_EQ(s.Open(), "\x1b[1;31;48;5;200m");
  EXPECT_EQ(s.Close(), "\x1b[m");
  // Render closes before the newline and opens again after it, so no styling spans the line break.
  EXPECT_EQ(s.Render("a\nb"), "\x1b[1;31;48;5;200ma\x1b[m\n\x1b[1;31;48;5;200mb\x1b[m");
  Style l;
  l.Fg = Color::Rgb(1, 2, 3);
  l.Link = "http://x.y/a b";
  EXPECT_EQ(l.Open(), "\x1b[38;2;1;2;3m\x1b]8;;http://x.y/a%20b\x1b\\");
  EXPECT_EQ(l.Close(), "\x1b[m\x1b]8;;\x1b\\");
  Style u;
  u.SetUnderline(Underline::Curly).Foreground(Color::Ansi(9));
  u.UnderlineColor = Color::Ansi(2);
  // Ansi(9) uses the bright code 91, but the underline colour has no short form, so Ansi(2) is
  // written as 58;5;2.
  EXPECT_EQ(u.Open(), "\x1b[4:3;91;58;5;2m");
}

// Styled text neither becomes nor comes from a plain string without saying so, so it cannot be appended to one.
static_assert(!std::is_convertible_v<Styled, std::string> && !std::is_convertible_v<Styled, std::string_view>);
// is_constructible also rules out an explicit Styled(std::string), which the convertible checks
// above would let through.
static_assert(!std::is_constructible_v<Styled, std::string> && !std::is_convertible_v<const char*, Styled>);

TEST(Styled, PaintedJoinedAndMeasured) {
  Style bold = Style().SetBold();
  Styled s = bold.Paint("Ctrl+Z") + Styled::Plain(" undo\x1b[2J");
  EXPECT_EQ(s.Str(), "\x1b[1mCtrl+Z\x1b[m undo[2J") << "plain text is cleaned on the way in";
  // Six columns for "Ctrl+Z", five for " undo" and three for the "[2J" left after cleaning.
  EXPECT_EQ(s.Width(), 14);
  EXPECT_TRUE(Styled().Empty());
}

TEST(Style, InheritFillsOnlyUnset) {
  Style over;
  over.SetBold(false).Foreground(Color::TerminalDefault());
  Style under;
  under.SetBold().SetItalic().Foreground(Color::Ansi(3)).Background(Color::Ansi(4));
  Style s = over.Inherit(under);
  // SetBold(false) is a set value, so the true underneath does not replace it; TerminalDefault
  // likewise counts as a set colour.
  EXPECT_FALSE(*s.Bold);
  EXPECT_TRUE(*s.Italic);
  EXPECT_EQ(s.Fg, Color::TerminalDefault());
  EXPECT_EQ(s.Bg, Color::Ansi(4));
  EXPECT_EQ(s.Swapped().Fg, Color::Ansi(4));
  EXPECT_TRUE(s.HasForeground());
  EXPECT_FALSE(Style{}.HasBackground());
}

TEST(Style, ApplySGRRoundTrips) {
  Style s;
  s.SetBold().SetReverse().Foreground(Color::Rgb(10, 20, 30)).Background(Color::Ansi(12));
  s.SetUnderline(Underline::Dotted);
  std::string open = s.Open();
  Style back;
  // ApplySGR takes bare parameters: two introducer bytes and the final m are dropped, hence size -
  // 3.
  ApplySGR(back, open.substr(2, open.size() - 3));
  EXPECT_EQ(back, s);
  ApplySGR(back, "0");
  EXPECT_TRUE(back.Plain());
  // The empty field after 2 is the colour-space slot and must not be read as red.
  ApplySGR(back, "38:2::1:2:3");
  EXPECT_EQ(back.Fg, Color::Rgb(1, 2, 3));
  ApplySGR(back, "38;5");  // truncated: no crash, colour dropped
  EXPECT_EQ(back.Fg.K, Color::Kind::Unset);
}

TEST(Style, Downsample) {
  std::string in = "\x1b[1;38;2;255;0;0;48;5;196mX\x1b[m";
  EXPECT_EQ(Downsample(in, Profile::TrueColor), in);
  EXPECT_EQ(Downsample(in, Profile::ANSI256), "\x1b[1;38;5;196;48;5;196mX\x1b[m");
  EXPECT_EQ(Downsample(in, Profile::ANSI16), "\x1b[1;91;101mX\x1b[m");
  EXPECT_EQ(Downsample(in, Profile::None), "\x1b[1mX\x1b[m");
  // When its last parameter is removed the sequence goes too; an empty one would be a full reset.
  EXPECT_EQ(Downsample("\x1b[31mX", Profile::None), "X");
  // Grey ramp entries are 8 + 10 * (index - 232), so 244 is exactly 128, or 0x80.
  EXPECT_EQ(Color::Rgb(0x80, 0x80, 0x80).In(Profile::ANSI256), Color::Indexed(244));
}

TEST(Style, DetectProfile) {
  EXPECT_EQ(DetectProfileFrom("1", "truecolor", "xterm-256color", true), Profile::None);
  EXPECT_EQ(DetectProfileFrom("", "truecolor", "xterm", true), Profile::TrueColor);
  EXPECT_EQ(DetectProfileFrom("", "", "xterm-256color", true), Profile::ANSI256);
  EXPECT_EQ(DetectProfileFrom("", "", "xterm", true), Profile::ANSI16);
  EXPECT_EQ(DetectProfileFrom("", "", "dumb", true), Profile::None);
  EXPECT_EQ(DetectProfileFrom("", "truecolor", "xterm", false), Profile::None);
}

TEST(Color, X11Specs) {
  // Components scale by their digit count: a single 8 becomes 8 * 17 = 136, while 1234 comes out
  // as 0x12.
  struct Case {
    const char* in;
    std::optional<RGB> want;
  } cases[] = {
      {"rgb:ffff/0000/8080", RGB{255, 0, 128}},
      {"rgb:f/0/8", RGB{255, 0, 136}},
      {"rgb:12/34/56", RGB{0x12, 0x34, 0x56}},
      {"rgb:1234/5678/9abc", RGB{0x12, 0x56, 0x9a}},
      {"rgba:ffff/ffff/ffff/ffff", RGB{255, 255, 255}},
      {"#fff", RGB{255, 255, 255}},
      {"#102030", RGB{0x10, 0x20, 0x30}},
      {"#111222333", RGB{0x11, 0x22, 0x33}},
      {"rgb:12/34", std::nullopt},
      {"rgb:xx/00/00", std::nullopt},
      {"#12345", std::nullopt},
      {"red", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseX11Color(c.in), c.want) << c.in;
}

TEST(Color, Helpers) {
  EXPECT_TRUE(IsDark({0, 0, 0}));
  EXPECT_FALSE(IsDark({255, 255, 255}));
  EXPECT_TRUE(IsDark({30, 30, 46}));
  EXPECT_NEAR(Contrast({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
  EXPECT_EQ(Blend({0, 0, 0}, {255, 255, 255}, 0.5), (RGB{128, 128, 128}));
  EXPECT_EQ(ReadableOn({255, 255, 0}), (RGB{0, 0, 0}));
  EXPECT_EQ(ReadableOn({0, 0, 128}), (RGB{255, 255, 255}));
  EXPECT_EQ(AnsiRGB(1), (RGB{205, 0, 0}));
  // The map entry overrides the built-in value for that index.
  EXPECT_EQ(AnsiRGB(1, {{1, RGB{1, 2, 3}}}), (RGB{1, 2, 3}));
  EXPECT_EQ(Color::Indexed(231).ToRGB(), (RGB{255, 255, 255}));
  EXPECT_EQ(Color::Indexed(232).ToRGB(), (RGB{8, 8, 8}));
  EXPECT_EQ(Color::Rgb(1, 2, 255).Hex(), "#0102ff");
}

TEST(Sanitize, StripsControlsAndEncodesLinks) {
  EXPECT_EQ(StripControls("a\tb\x1b[31m\x7f\xc2\x9b" "c\nd"), "ab[31mcd");
  EXPECT_EQ(StripControls("a\nb", true), "a\nb");
  EXPECT_EQ(StripControls("\xff" "é"), "\xEF\xBF\xBD" "é");
  // Bidirectional controls show as printed text shows them; other characters of the same lead bytes stay.
  EXPECT_EQ(StripControls("left\u202eright \u2066x\u2069 \u200f\u061c"),
            "left\\u202eright \\u2066x\\u2069 \\u200f\\u061c");
  EXPECT_EQ(StripControls("a–b € ؠ"), "a–b € ؠ");
  // The semicolon is encoded because it separates OSC 8 fields; %41 is already encoded and stays
  // as it is.
  EXPECT_EQ(EncodeLink("http://a/b c;d\x1b\x07é%41"), "http://a/b%20c%3Bd%1B%07%C3%A9%41");
}

}  // namespace
}  // namespace qel::tui
