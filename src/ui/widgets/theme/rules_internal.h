#pragma once
// The rule and code roles of the terminal table and the reference colours they are judged against (rules.cpp), for
// the package's sources and tests.

#include "ui/widgets/theme/theme.h"

namespace qel::ui::theme::detail {

// RuleText, RuleFill, RuleOn and BarOn of the terminal table.
void ruleRoles(Theme& t, bool dark);
// Code and the notebook roles of the terminal table.
void codeRoles(Theme& t, bool dark);
// Black (0) or bright white (15), whichever reads better on ANSI colour n as a typical terminal shows it.
int ruleInk(bool dark, int n);
// The colour a typical terminal shows for ANSI colour n on a dark or light background; used to judge contrast
// while the terminal table is made without the terminal's actual colours.
tui::RGB referenceColor(bool dark, int n);

}  // namespace qel::ui::theme::detail
