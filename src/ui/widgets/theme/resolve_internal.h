#pragma once
// The contrast steps that make a theme from a palette (resolve.cpp), for the package's sources and tests.

#include <optional>
#include <string_view>

#include "ui/widgets/theme/theme.h"

namespace qel::ui::theme::detail {

// The style with its ANSI colours (basic, and 256-colour indexes below 16) replaced by the palette's.
tui::Style mapStyle(const Palette& p, tui::Style st);
// The contrast step for one role: F is the screen text colour.
tui::Style fixContrast(std::string_view role, tui::RGB F, const Palette& p, const Levels& levels, tui::Style st);
// The contrast target of a role, by its field name.
double levelOf(std::string_view role, const Levels& levels);

}  // namespace qel::ui::theme::detail

namespace qel::ui::theme {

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

}  // namespace qel::ui::theme
