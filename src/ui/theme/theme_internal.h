#pragma once
// The pieces from which themes are made, shared by the sources of the package and its tests.

#include <string_view>

#include "ui/theme/theme.h"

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
