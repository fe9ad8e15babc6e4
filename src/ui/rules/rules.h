#pragma once
// Rules: conditional formats and validations, their editor, checkboxes and dropdowns.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "ui/checks.h"

namespace qel::ui {

class Model;
struct registry;
struct hooks;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachRules(registry& t, hooks& h);

// Registers the rule, dropdown and checkbox commands and the numbered rule commands, and binds alt+down and
// space.
void registerRules(registry& t);

// The verdict on committing one entry (stored form) into the active cell: whether it may be written, and the
// warning to show after the write. A refusal is already shown as the entry's error.
struct entryVerdict {
  bool write = true;
  std::string warning;
};
entryVerdict checkEntry(Model& m, std::string_view stored);

// A typed fill over the selection, thrown away whole when a rule rejects one of its cells (shown as the entry's
// error); a warning rule lets it stand with the warning set. Whether the fill stands.
bool checkedFill(Model& m, formula::Rect sel, std::string_view stored);

}  // namespace qel::ui
