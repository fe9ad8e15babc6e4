#pragma once
// The notebook tab: its commands, runs, streams, output grids and view.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "ui/labels.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::room {
class Seat;
}
namespace qel::sheet {
class Sheet;
}
namespace qel::ui::nbview {
class View;
}  // namespace qel::ui::nbview

namespace qel::ui::theme {
struct Theme;
}  // namespace qel::ui::theme

namespace qel::ui {

class Model;
struct grid;
struct registry;
struct hooks;
struct command;
struct menuItem;
struct helpRow;
struct nbState;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachNotebook(registry& t, hooks& h);

void registerNotebook(registry& t);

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
std::string outputLine(const grid& g, const theme::Theme& th);

// Edits outside the grid's commands (typing, pasting, filling) are refused in a child, with its note.
bool gridRefusesEdit(Model& m);

// ---- The workbook's notebooks as other features see them ----

// What a new model for another workbook keeps: the language session.
std::shared_ptr<nbState> carryNotebook(const std::shared_ptr<nbState>& nb);
// A save is being written, with the caps set; it was written. Outputs stored in between leave the workbook changed.
void notebookSaving(Model& m);
void notebookSaved(const std::shared_ptr<nbState>& nb);
// The workbook's output changes as of its last save (kept in step with the room's save state in a room).
std::int64_t& outputsSaved(Model& m);
// The rows of the key help's "Notebooks" section; each command listed joins seen, and commands already there are
// left out.
std::vector<helpRow> nbHelpRows(std::set<std::string, std::less<>>& seen);

// ---- Runs ----

// The cell at index of the notebook sheet with the cells it needs and, on a reactive sheet, those that read it.
tui::Cmd runCells(Model& m, sheet::Sheet& s, std::int64_t index);
// Cancels the running cell and empties the queue.
void stopCells(Model& m);
// Stops the runs under way and ends every stream without storing anything: nobody is left to take them.
void endRuns(Model& m);
// Ends every stream without storing anything: the workbook they wrote to is going away.
void closeStreams(Model& m);

// ---- In a room ----

// A fresh seat takes the room's notebook run state ("nb"), made from the program's own by the seat that makes it.
// In a turn of the seat.
void takeRoomRuns(Model& m, room::Seat& seat);
// The program takes a run state of its own, leaving the room's to the room.
void freshRuns(Model& m);
// In a room: the redraw of the running cell's clock, when another seat started the run; none when this program
// redraws it already or nothing runs.
tui::Cmd watchRunningCell(Model& m);

// Whether a command is available on a notebook tab, when the tab decides it (only its own commands are, and the
// entered output grid's as the grid allows them).
std::optional<bool> notebookAvailable(Model& m, std::string_view id);
// A command that a notebook tab or an output grid's model takes before the model's checks: run on the entered
// grid or elsewhere, or refused with a note.
std::optional<tui::Cmd> notebookCommand(Model& m, const command& c);
// F1 on a notebook tab where nu is missing: says that cells need nu and where to get it, in place of nu's help or
// the key list; false, doing nothing, where nu is found, and in an output grid or full-screen output.
bool nuMissingHelp(Model& m);
// Held while a command runs in an output grid's model (its sorts change only the grid's copy); null elsewhere.
std::shared_ptr<void> gridScope(Model& m);
// The labels of the notebook's keys for a command, shortest first ("d d" reads "dd"); one empty label when no key
// is bound, so that the first label always stands for the shortest key.
std::vector<std::string> nbKeyLabels(std::string_view id);

// Whether a menu inside an output grid shows the command; true in an ordinary model.
bool gridOffers(const outGrid* out, std::string_view id);

// The right-click menu of a cell: an output grid's own inside a child.
const std::vector<menuItem>& cellMenuOf(const outGrid* out);

// A column's header label in a named grid: its name cut to the width less the reserve.
std::string gridColLabel(const grid& g, std::int64_t col, int width, int reserve);

// A mouse event on a notebook tab; false when the tab doesn't take it.
bool notebookMouse(Model& m, const tui::Msg& msg, tui::Cmd& cmd);

}  // namespace qel::ui
