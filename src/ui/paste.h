#pragma once
// Text pasted from the terminal: the bracketed paste of every mode, and the block of tab-separated text laid out as
// cells at the cursor, which vim keys and macro replays paste too.

#include <string_view>

#include "tui/program.h"

namespace qel::ui {

class Model;

// A bracketed paste of the terminal, by mode.
tui::Cmd handlePaste(Model& m, std::string_view text);

// Pastes tab-separated text as cells at the cursor; false when the text is a single value.
bool pasteText(Model& m, std::string_view text);

}  // namespace qel::ui
