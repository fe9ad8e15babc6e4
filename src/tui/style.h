#pragma once
// Terminal styles: colours, text attributes and hyperlinks, and the escape sequences that turn them on and off.
//
// A Style is a plain record. Every attribute may be left unset, so that one style can be laid over another
// (Inherit) with only the unset attributes filled in. Colours are written at full fidelity; the renderer brings
// them down to what the output can show (Downsample), so callers never need to know the terminal.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qel::tui {

// 8-bit red, green and blue.
struct RGB {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const RGB&, const RGB&) = default;
};

// What colours an output can show. None keeps attributes (bold, underline …) but drops every colour.
enum class Profile : std::uint8_t { None, ANSI16, ANSI256, TrueColor };

// A terminal colour. Unset is "not specified" (filled by Inherit); Default is an explicit "the terminal's own
// colour" (SGR 39/49) that Inherit does not replace.
struct Color {
  enum class Kind : std::uint8_t { Unset, Default, Ansi, Indexed, Direct };
  Kind K = Kind::Unset;
  std::uint8_t N = 0;  // 0–15 for Ansi, 0–255 for Indexed
  RGB C;               // Direct

  static Color Ansi(int n) { return {Kind::Ansi, static_cast<std::uint8_t>(n & 15), {}}; }
  static Color Indexed(int n) { return {Kind::Indexed, static_cast<std::uint8_t>(n & 255), {}}; }
  static Color Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Direct, 0, {r, g, b}}; }
  static Color Rgb(RGB c) { return {Kind::Direct, 0, c}; }
  static Color TerminalDefault() { return {Kind::Default, 0, {}}; }

  // True for an actual colour: neither Unset nor Default.
  bool IsSet() const { return K == Kind::Ansi || K == Kind::Indexed || K == Kind::Direct; }
  // The colour as RGB, through the standard xterm palette for Ansi and Indexed; black when not set.
  RGB ToRGB() const;
  // The same colour, or its nearest, in the given profile (Unset when the profile has no colours).
  Color In(Profile p) const;
  // The "#rrggbb" text (empty when not set).
  std::string Hex() const;

  friend bool operator==(const Color&, const Color&) = default;
};

enum class Underline : std::uint8_t { Unset, None, Single, Double, Curly, Dotted, Dashed };

struct Style;

// Text already styled for the terminal, kept apart from plain text by its type.
//
// Plain text (cell values, file names, a command's note) is a std::string, cleaned of controls whenever it is
// drawn; the escape sequences of styled text are its styling, not its content. Where the two mix, the cleaning
// eats the ESC bytes of the styled part and leaves the rest on the screen ("[90mundo[m"), and a styled part
// padded or cut as plain text is measured by its escapes. So a Styled is made only by a Style painting plain text
// (Style::Paint) or from plain text cleaned on the way in (Plain), is joined only to another Styled, and has no
// conversion from or to std::string: Str() hands its bytes to the code that writes rendered lines.
class Styled {
 public:
  Styled() = default;
  // Plain text with no style, cleaned of controls as Style::Render cleans it.
  static Styled Plain(std::string_view text);

  // The rendered bytes.
  const std::string& Str() const { return s_; }
  bool Empty() const { return s_.empty(); }
  // Display columns, escape sequences counting none.
  int Width() const;

  Styled& operator+=(const Styled& more) {
    s_ += more.s_;
    return *this;
  }
  friend Styled operator+(Styled a, const Styled& b) { return a += b; }
  friend bool operator==(const Styled&, const Styled&) = default;

 private:
  friend struct Style;
  explicit Styled(std::string rendered) : s_(std::move(rendered)) {}
  std::string s_;
};

struct Style {
  Color Fg, Bg;
  Color UnderlineColor;
  Underline UnderlineKind = Underline::Unset;
  std::optional<bool> Bold, Italic, Strikethrough, Reverse;
  std::string Link;  // OSC 8 target; empty for no link

  bool HasForeground() const { return Fg.K != Color::Kind::Unset; }
  bool HasBackground() const { return Bg.K != Color::Kind::Unset; }
  // True when rendering with this style writes no sequence at all.
  bool Plain() const;

  // Fluent setters for building styles in one expression.
  Style& Foreground(Color c) { Fg = c; return *this; }
  Style& Background(Color c) { Bg = c; return *this; }
  Style& SetBold(bool v = true) { Bold = v; return *this; }
  Style& SetItalic(bool v = true) { Italic = v; return *this; }
  Style& SetUnderline(Underline u = Underline::Single) { UnderlineKind = u; return *this; }
  Style& SetStrikethrough(bool v = true) { Strikethrough = v; return *this; }
  Style& SetReverse(bool v = true) { Reverse = v; return *this; }
  Style& SetLink(std::string url) { Link = std::move(url); return *this; }

  // Foreground and background exchanged.
  Style Swapped() const;
  // This style with every attribute it leaves unset taken from `under`.
  Style Inherit(const Style& under) const;

  // The sequence that turns the style on (SGR, then the OSC 8 opening when linked); empty for a plain style.
  std::string Open() const;
  // The sequence that ends it (SGR reset, then the OSC 8 closing when linked); empty for a plain style.
  std::string Close() const;
  // Workbook or user text in this style. The text is first stripped of control characters and escapes
  // (line breaks are kept), then each line is wrapped in Open and Close so that every line stands alone.
  std::string Render(std::string_view text) const;
  // The same, as Styled text.
  Styled Paint(std::string_view text) const { return Styled(Render(text)); }
  // Already styled text wrapped in this style, line by line, nothing removed.
  std::string Wrap(std::string_view styled) const;

  friend bool operator==(const Style&, const Style&) = default;
};

// Applies the parameters of one SGR sequence ("1;38;5;196", the text between ESC "[" and "m") to a style, as a
// terminal would: an empty list or 0 resets everything but the link.
void ApplySGR(Style& st, std::string_view params);

// Appends the SGR parameters of a colour as foreground (base 30), background (base 40) or underline colour
// (base 50, always in the 58;… form); nothing for Unset.
void AppendColorParams(std::string& out, const Color& c, int base);

// The profile an output supports, from its environment lookup: NO_COLOR (non-empty) gives None; COLORTERM
// truecolor or 24bit gives TrueColor; TERM with "256color" gives ANSI256; "dumb" gives None; else ANSI16.
// `is_tty` false gives None (output to a file or pipe).
template <typename Lookup>
Profile DetectProfile(Lookup&& env, bool is_tty);
Profile DetectProfileFrom(std::string_view no_color, std::string_view colorterm, std::string_view term, bool is_tty);

// Rewrites the colours of every SGR sequence in already rendered text to fit the profile; TrueColor returns the
// text unchanged.
std::string Downsample(std::string_view text, Profile p);

// ---- Colour helpers ----

// An X11 colour as terminals write them in replies: "rgb:r/g/b" with 1 to 4 hex digits per
// channel, "rgba:r/g/b/a", "#rgb", "#rrggbb", "#rrrgggbbb", "#rrrrggggbbbb". Each channel is scaled to 16 bits
// and its high byte kept.
std::optional<RGB> ParseX11Color(std::string_view spec);
// WCAG relative luminance, 0 to 1.
double Luminance(RGB c);
// The WCAG contrast ratio of two colours, 1 to 21.
double Contrast(RGB a, RGB b);
// True for a dark colour (HSL lightness below one half), as used to pick a light or dark theme.
bool IsDark(RGB c);
// a mixed with b: t 0 gives a, t 1 gives b.
RGB Blend(RGB a, RGB b, double t);
// Black or white, whichever reads better on the fill.
RGB ReadableOn(RGB fill);
// The RGB value of ANSI slot 0–15: the terminal's reported colour when the palette holds it, else xterm's.
RGB AnsiRGB(int slot, const std::map<int, RGB>& palette = {});

template <typename Lookup>
Profile DetectProfile(Lookup&& env, bool is_tty) {
  return DetectProfileFrom(env("NO_COLOR"), env("COLORTERM"), env("TERM"), is_tty);
}

}  // namespace qel::tui
