#pragma once
// The notebook tab: its commands, runs, streams, output grids and view.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "tui/program.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::ui::nbview {
class View;
}  // namespace qel::ui::nbview

namespace qel::ui {

class Model;
struct tables;
struct command;
struct menuItem;

void registerNotebook(tables& t);

// Pasted text on a notebook tab; false when the tab isn't shown.
bool notebookPaste(Model& m, const std::string& text, tui::Cmd& cmd);
// The view's messages; false for any other.
bool notebookMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
// After every update: the language session and the view's words, then the colours the view still wants.
tui::Cmd notebookSync(Model& m);
// A key in READY mode on a notebook tab: the command, or none when the view left the key to the model.
std::optional<tui::Cmd> notebookKey(Model& m, const tui::KeyPressMsg& k);
// The first command of a `qel nu` start: edits the notebook's only cell when it is empty.
tui::Cmd startNotebook(Model& m);
// The notebook tab is being left: its cell editor keeps what was typed.
void leaveNotebook(Model& m);
// A workbook was made or opened into the model: the notes left by reading its notebooks become the status note.
void bookOpened(Model& m);

std::string notebookIndicator(Model& m);
// The view of the current sheet when it is a notebook, else null.
nbview::View* notebookView(Model& m);
std::optional<std::pair<int, int>> notebookCursor(Model& m);
// The lines of the frame above the status line, on a notebook tab.
std::vector<std::string> notebookLines(Model& m);
std::vector<overlay::Box> notebookBoxes(Model& m);
// The context line of a sent output under the cursor: the cell and the notebook it comes from, or empty.
std::string outputLine(const Model& m);

// Edits outside the grid's commands (typing, pasting, filling) are refused in a child, with its note.
bool gridRefusesEdit(Model& m);

// Whether a command is available on a notebook tab, when the tab decides it (only its own commands are, and the
// entered output grid's as the grid allows them).
std::optional<bool> notebookAvailable(Model& m, std::string_view id);
// A command that a notebook tab or an output grid's model takes before the model's checks: run on the entered
// grid or elsewhere, or refused with a note.
std::optional<tui::Cmd> notebookCommand(Model& m, const command& c);
// Held while a command runs in an output grid's model (its sorts change only the grid's copy); null elsewhere.
std::shared_ptr<void> gridScope(Model& m);
// The labels of the notebook's keys for a command, shortest first ("d d" reads "dd"); one empty label when no key
// is bound, so that the first label always stands for the shortest key.
std::vector<std::string> nbKeyLabels(std::string_view id);

// Whether a menu inside an output grid shows the command; true in an ordinary model.
bool gridOffers(Model& m, std::string_view id);

// The right-click menu of a cell: an output grid's own inside a child.
const std::vector<menuItem>& cellMenuOf(const Model& m);

}  // namespace qel::ui
