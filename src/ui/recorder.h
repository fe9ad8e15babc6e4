#pragma once
// The macro recorder's note of an action: what a feature tells the recording under way when it has done something
// a replay must do again (a dialog answered, a fill dragged, a size set, a chart changed). Nothing is noted while
// no recording runs; the macro feature keeps the recording. Most notes read only that state (macros, none until
// the feature is first used) and the grid, whose selection the recording keeps up with.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "formula/ref.h"
#include "tui/program.h"

namespace qel::sheet {
struct Chart;
}

namespace qel::ui {

class Model;
struct command;
struct grid;
struct macroState;

// The selection changes so far become actions of the recording under way, before what comes next is recorded.
void flushRecording(const std::shared_ptr<macroState>& macros, const grid& g);
// A dialog whose answer is a record: the command with the JSON text as its answer.
void recordDialog(Model& m, std::string_view id, std::string_view json);
// The same with the JSON text made only when the recording takes it: an answer may be large (a filter's hidden
// values), and no recording runs mostly.
void recordDialog(Model& m, std::string_view id, const std::function<std::string()>& json);
// The same with a text answer.
void recordText(Model& m, std::string_view id, std::string_view answer);
// A finished chart change; placements of one chart in a row merge into one call.
void recordChartChange(const std::shared_ptr<macroState>& macros, const grid& g, std::string_view id, int index,
                       const sheet::Chart& before, const sheet::Chart& after, bool placement);
// A block of text pasted from the terminal into the sheet.
void recordPaste(const std::shared_ptr<macroState>& macros, const grid& g, std::string_view text);
// The fill handle dragged from the selection to the target (the filled range now selected).
void recordFill(const std::shared_ptr<macroState>& macros, const grid& g, formula::Rect from, formula::Rect to);

// Runs a command, recording it while a recording is under way; nothing is recorded when *held is set after the
// run (the command was refused, or a question came before it).
tui::Cmd recordingCommand(Model& m, const command& c, const std::function<tui::Cmd()>& run,
                          const bool* held = nullptr);
// A committed cell entry (fill: into the whole selection).
void recordEntry(const std::shared_ptr<macroState>& macros, const grid& g, std::string_view text, bool fill);
// Columns or rows sized outside a command (an edge dragged, a fit to the contents), once they have their size:
// first to last at the size the first has now.
void recordSize(const std::shared_ptr<macroState>& macros, const grid& g, bool column, std::int64_t first,
                std::int64_t last);
// The shown sheet moved to a position counted from 1 outside a command (its tab dragged onto another).
void recordSheetMove(const std::shared_ptr<macroState>& macros, const grid& g, std::int64_t position);

}  // namespace qel::ui
