#pragma once
// The full-screen program's formatting commands: number formats, text styles, horizontal alignment and decimal
// places, and what the layout commands (aligncmds.h) make theirs with. Each acts on the selection, grown over merged
// areas, and is one undo step.

#include <functional>
#include <string>
#include <string_view>

#include "sheet/store/style.h"
#include "tui/msg.h"

namespace qel::ui {

class Model;
struct grid;
struct command;
struct registry;

// Registers a command that changes the look of the selection: macro class 0, editing the selection, allowed over
// spilled arrays and regions.
command& lookCommand(registry& t, std::string id, std::string title, std::string desc,
                     std::function<tui::Cmd(Model&)> run);

// Sets style fields of every cell of the selection as one undo step with the label; the other fields stay.
void restyle(grid& g, const std::string& label, const std::function<void(sheet::Style&)>& change);
// Marks the workbook changed and notes the text + " for " + the selection's range text.
void formatted(Model& m, std::string_view text);

}  // namespace qel::ui
