#pragma once
// A cell's output sent to a sheet: the send commands, a sent output that follows its cell's new name, and the
// first choice of the send picker.

#include <string>

#include "tui/msg.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

class Model;
struct registry;

// The output commands: clear, send to a sheet, and freeze or remove a sent output.
void registerNotebookSends(registry& t);
// Sends the output of the cell named name to a new sheet after the notebook, as the send picker's first choice.
tui::Cmd sendOutputToNewSheet(Model& m, sheet::Sheet* nb, const std::string& name);
// The output region of the cell named `from` takes the name `to`; a refusal becomes the warning.
void moveOutput(Model& m, const std::string& from, const std::string& to);

}  // namespace qel::ui
