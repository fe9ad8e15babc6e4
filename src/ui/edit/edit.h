#pragma once
// Editing: cell entry's helpers, the clipboard, fill, find, sort, filter, evaluation and tracing.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "sheet/features.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "tui/style.h"
#include "ui/labels.h"
#include "ui/paste.h"
#include "ui/pickers.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::ui::filterpick {
class Picker;
}  // namespace qel::ui::filterpick

namespace qel::ui::theme {
struct Theme;
}  // namespace qel::ui::theme

namespace qel::ui::tabstrip {
struct Strip;
}  // namespace qel::ui::tabstrip

namespace qel::ui {

class Model;
struct grid;
struct entry;
struct pointer;
struct mouseState;
enum mode : int;
class gridMarks;
struct clipboard;
struct traceState;
struct traceView;
struct registry;
struct hooks;
struct command;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachEdit(registry& t, hooks& h);

// Registers edit.copy, edit.cut, edit.paste and edit.paste_values with their keys.
void registerClip(registry& t);

// Registers edit.undo, edit.redo, edit.fill_down, edit.fill_right, insert.*, delete.*, insert.selection and
// delete.selection with their keys.
void registerEdit(registry& t);

// Registers data.filter, data.filter_column and data.filter_remove.
void registerFilter(registry& t);

// Registers edit.find, edit.replace, edit.find_next and edit.find_prev, and binds ctrl+f and ctrl+h.
void registerFind(registry& t);

// Registers data.sort_sheet_az, data.sort_sheet_za, data.sort_range_az, data.sort_range_za and data.sort_range.
void registerSort(registry& t);

// Registers data.precedents, data.dependents, data.trace_list and view.trace with their keys.
void registerTrace(registry& t);

// Registers help.here and binds f1.
void registerErrorBox(registry& t);

// Registers data.evaluate and binds alt+=.
void registerEvaluate(registry& t);

// Takes the find bar's own messages (the next slice of a search under way); false for any other message.
bool findMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
// Brings the trace view up to date; nothing when it is off or its key has not changed.
void syncTrace(Model& m);
// Every key press passes here first; true when the key was used up (Esc back to the origin).
bool traceKey(Model& m, const tui::KeyPressMsg& k);
// Esc during the drag: the drag ends and the release that follows fills nothing.
void cancelFill(mouseState& mouse, const grid& g);
// Ends an update: when the workbook changed and the clipboard was not kept, a cut is dropped and the mark goes.
void clipAfterUpdate(ui::clipboard& copied, bool bookChanged);

// The stepping trace's context line at the width, on the shown sheet.
std::pair<std::string, std::string> traceStepLine(const Model& m);
// The trace view's context line.
std::pair<std::string, std::string> traceLine(const Model& m);
// The READY-mode context line of a marked clipboard; empty when it is not marked.
std::string clipLine(const Model& m);
// The context line for an error cell; two empty texts otherwise.
std::pair<std::string, std::string> errorLine(const grid& g, const theme::Theme& th);
// The context line during the drag.
std::string fillLine(const mouseState& mouse, const grid& g, const theme::Theme& th);
// The handle drawn over the frame, when it shows.
std::optional<overlay::Box> fillHandleBox(const mouseState& mouse, const grid& g, mode md, const theme::Theme& th);
// The context line while a formula is typed: the signature of the function at the caret, else the columns of
// the table being referred to; none when the caret is in neither.
std::optional<std::pair<std::string, std::string>> assistContext(const entry& e, const grid& g, const theme::Theme& th,
                                                                std::string_view right);
// The status line while suggestions show.
std::optional<std::pair<std::string, std::string>> assistStatus(Model& m);
std::optional<overlay::Box> assistBox(Model& m);

// The question before a command whose undo step over the cells it edits (target) would be too large; true when
// it is open.
bool undoCostFirst(Model& m, const command& c, const std::optional<formula::Rect>& target);

// The list takes the key first while an entry is typed; whether it used it.
bool assistKey(Model& m, std::string_view key);

// A navigation key right after a typed sheet name and "!" points into that sheet; whether it took the key.
bool pointAfterSheet(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, pointer& p, std::string_view key);

// The grid's trace role of a cell of the shown sheet, or null.
const tui::Style* traceRole(const Model& m, formula::Addr cell);
// What the trace colours in the grid, into the record; false while a stepping trace runs.
bool traceMarks(const std::shared_ptr<traceState>& trace, const std::shared_ptr<traceView>& tview, gridMarks& out);

// The filter mark of a column's header: "▼" and active for a column with criteria, "▾" for another column of the
// filter, empty outside the filter.
std::pair<std::string, bool> filterMark(const grid& g, std::int64_t col);

// The find bar's role for a cell it found, while the bar is open; else null.
const tui::Style* findRole(const Model& m, formula::Addr cell);
// False while the bar is open: its matches grow slice by slice, with nothing to tell the frames apart.
bool findMarks(const Model& m, gridMarks& out);

// The cell that carries the handle, when the selection has one.
std::optional<formula::Addr> fillHandleCell(const grid& g, mode md);
// A press on the handle begins the drag.
void startFill(mouseState& mouse, const grid& g, mode md);
// The mouse is over the cell during the drag: the target grows from the selection in the direction of the larger
// distance (vertical on a tie), or is the selection while the mouse is inside it.
void dragFillTo(mouseState& mouse, const grid& g, formula::Addr cell);
// The release: fills the target as one undo step and selects it; nothing when the target is the selection.
void finishFill(Model& m);

// Opens the criteria picker of column col of the sheet's filter; false when there is no filter or col is outside.
bool openFilterPicker(Model& m, std::int64_t col);

// The screen column of the mark in the column's header cell, or -1 when it shows none (no mark, or a column
// narrower than its label + 3).
int filterButtonX(const grid& g, std::int64_t col);

// A mouse message over the box; whether it was used.
bool assistMouse(Model& m, const tui::Msg& msg);

}  // namespace qel::ui
