#pragma once
// The pieces from which themes are made, shared by the sources of the package and its tests.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/widgets/theme/theme.h"

namespace qel::ui::theme::detail {

// A style built in one expression from ANSI colour numbers: St().fg(0).bg(6).bold().
struct St {
  tui::Style s;
  St fg(int n) const {
    St r = *this;
    r.s.Fg = tui::Color::Ansi(n);
    return r;
  }
  St bg(int n) const {
    St r = *this;
    r.s.Bg = tui::Color::Ansi(n);
    return r;
  }
  St bold() const {
    St r = *this;
    r.s.Bold = true;
    return r;
  }
  St italic() const {
    St r = *this;
    r.s.Italic = true;
    return r;
  }
  St reverse() const {
    St r = *this;
    r.s.Reverse = true;
    return r;
  }
  St under(tui::Underline u = tui::Underline::Single) const {
    St r = *this;
    r.s.UnderlineKind = u;
    return r;
  }
  St underColor(int n) const {
    St r = *this;
    r.s.UnderlineColor = tui::Color::Ansi(n);
    return r;
  }
  operator tui::Style() const { return s; }  // NOLINT: the point of the builder
};

// The terminal role table for the background, without the standout step.
Theme roles(bool dark);
// The ten standout roles get their colours exchanged and reverse video on, so that a terminal without colours
// still shows them.
void standouts(Theme& t);
// Peer and PeerMark for the background.
void peerRoles(Theme& t, bool dark);
// RuleText, RuleFill, RuleOn and BarOn of the terminal table.
void ruleRoles(Theme& t, bool dark);
// Code and the notebook roles of the terminal table.
void codeRoles(Theme& t, bool dark);
// Black (0) or bright white (15), whichever reads better on ANSI colour n as a typical terminal shows it.
int ruleInk(bool dark, int n);
// The colour a typical terminal shows for ANSI colour n on a dark or light background; used to judge contrast
// while the terminal table is made without the terminal's actual colours.
tui::RGB referenceColor(bool dark, int n);

// The style with its ANSI colours (basic, and 256-colour indexes below 16) replaced by the palette's.
tui::Style mapStyle(const Palette& p, tui::Style st);
// The contrast step for one role: F is the screen text colour.
tui::Style fixContrast(std::string_view role, tui::RGB F, const Palette& p, const Levels& levels, tui::Style st);
// The contrast target of a role, by its field name.
double levelOf(std::string_view role, const Levels& levels);

// The text of the embedded table of colour schemes (made at build time).
std::string_view EmbeddedPalettes();

}  // namespace qel::ui::theme::detail

namespace qel::ui::theme {

// --- Role walk ---

// Visits every style of the theme in record order: a single role once under its field name, a style array element
// by element under the array's name. Name, Palette, the caches, SeriesANSI and levels are skipped.
void eachRole(Theme& t, const std::function<void(std::string_view role, tui::Style& st)>& f);

// --- Contrast fixing ---
// Colours here are 24-bit RGB; luminance, contrast and blending are those of tui (WCAG 2).

// The least blend of c toward `toward` whose contrast with background reaches target (within 2^-24), or `toward`
// itself when no blend reaches it.
tui::RGB blendUntil(tui::RGB c, tui::RGB toward, tui::RGB background, double target);
// c moved toward white (toward black when c is no lighter than the background) until it reaches target; when the
// chosen end cannot reach it, toward the other end.
tui::RGB nudge(tui::RGB c, tui::RGB background, double target);
// c when it reaches target on background; else blended toward `alternative` when that reaches it; else nudged.
tui::RGB readable(tui::RGB c, tui::RGB background, std::optional<tui::RGB> alternative, double target);
// c when it stands apart from the screen background (contrast 1.2); else blended toward `toward` until it does.
tui::RGB distinct(tui::RGB c, tui::RGB screen, tui::RGB toward);

// --- Palettes ---

// The built-in palettes in order: Classic Blue, High Contrast Dark, High Contrast Light, then the embedded table.
const std::vector<Palette>& builtinPalettes();
// Whether a name asks for the high-contrast theme: "high-contrast" in any case, with blanks, "-" or "_" anywhere
// ("High Contrast", "HighContrast"), but not the names of the two palettes.
bool isHighContrast(std::string_view name);
// The two high-contrast palettes, dark first.
const Palette& highContrastPalette(bool dark);
// A name lower-cased with blanks, "-" and "_" removed.
std::string squash(std::string_view name);
// A colour in "#rrggbb" or "#rgb" form; otherwise "%q isn't a #rrggbb color".
Result<tui::RGB> parseHex(std::string_view text);
// A colour is dark when its contrast with white is greater than with black.
bool isDark(tui::RGB c);

// What the text reader makes of a text theme: the palette (unnamed), notes on lines it could not use, and the
// error that fails the whole text.
struct TextTheme {
  Palette palette;
  std::vector<std::string> notes;
  Status err;
};
TextTheme parseText(std::string_view text);
// The palettes of a JSON text: one object, or an array of at least one.
Result<std::vector<Palette>> parseJSON(std::string_view text);

}  // namespace qel::ui::theme
