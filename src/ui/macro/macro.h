#pragma once
// Macros: recording, running, the manager and the trust question.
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

class Model;
struct tables;

void registerMacros(tables& t);

// While a run is under way: keys go only to the run (Esc stops it), mouse messages and pastes are dropped; true
// when the message is used up.
bool macroDrops(Model& m, const tui::Msg& msg);
// The start of every update.
void startRecordingUpdate(Model& m);
// The end of every update, with the workbook's state id noted at its start.
void observeRecording(Model& m, std::int64_t before);
// The run's, the recorder's and the editor's messages; false for any other message.
bool macroMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
// Runs the macro of a Ctrl+Alt+Shift+digit key (or notes that none has it); none for any other key.
std::optional<tui::Cmd> runShortcut(Model& m, std::string_view key);
// Moves for a movement key, recording jumps in a relative recording; whether the key was a movement key.
bool recordMove(Model& m, std::string_view key);

bool macroRunning(const Model& m);
// The READY context line's text while recording; empty otherwise.
std::string recordingLine(const Model& m);
// The context line while a run is under way.
std::optional<std::pair<std::string, std::string>> runningLine(const Model& m);

// Whether a recording is under way.
bool macroRecording(const Model& m);

// A dialog's answer completes the command waiting for it.
void recordAnswer(Model& m, std::string_view answer, bool cancelled);
// Columns or rows sized outside a command (an edge dragged, a fit to the contents), once they have their size:
// first to last at the size the first has now.
void recordSize(Model& m, bool column, std::int64_t first, std::int64_t last);
// The shown sheet moved to a position counted from 1 outside a command (its tab dragged onto another).
void recordSheetMove(Model& m, std::int64_t position);

}  // namespace qel::ui
