#pragma once
// The terminal role tables and the walk over a theme's roles (roles.cpp), for the package's sources and tests.

#include <functional>
#include <string_view>

#include "ui/widgets/theme/theme.h"

namespace qel::ui::theme::detail {

// The terminal role table for the background, without the standout step.
Theme roles(bool dark);
// The ten standout roles get their colours exchanged and reverse video on, so that a terminal without colours
// still shows them.
void standouts(Theme& t);
// Peer and PeerMark for the background.
void peerRoles(Theme& t, bool dark);

}  // namespace qel::ui::theme::detail

namespace qel::ui::theme {


// Visits every style of the theme in record order: a single role once under its field name, a style array element
// by element under the array's name. Name, Palette, the caches, SeriesANSI and levels are skipped.
void eachRole(Theme& t, const std::function<void(std::string_view role, tui::Style& st)>& f);

}  // namespace qel::ui::theme
