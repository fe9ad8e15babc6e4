#pragma once
// Rules: conditional formats and validations, their editor, checkboxes and dropdowns.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tui/msg.h"
#include "tui/program.h"

namespace qel::ui {

struct tables;

// Registers the rule, dropdown and checkbox commands and the numbered rule commands, and binds alt+down and
// space.
void registerRules(tables& t);

}  // namespace qel::ui
