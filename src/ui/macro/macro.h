#pragma once
// Macros: recording, running, the manager and the trust question.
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
#include "tui/msg.h"
#include "tui/program.h"
#include "ui/recorder.h"
#include "ui/widgets/picker/picker.h"

namespace qel::sheet {
struct Chart;
}

namespace qel::ui {

class Model;
struct registry;
struct hooks;
struct command;
struct macroState;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachMacro(registry& t, hooks& h);

// The machine's secret, for the trust mark; the local program sets it, a served one does not.
void SetMachine(Model& m, std::string machine);
// Lets macros be written and edited in the user's editor.
void AllowEditor(Model& m);

void registerMacros(registry& t);

// While a run is under way: keys go only to the run (Esc stops it), mouse messages and pastes are dropped; true
// when the message is used up.
bool macroDrops(const std::shared_ptr<macroState>& macros, const tui::Msg& msg);
// The start of every update.
void startRecordingUpdate(const std::shared_ptr<macroState>& macros);
// The end of every update, with the workbook's state id noted at its start.
void observeRecording(Model& m, std::int64_t before);
// The run's, the recorder's and the editor's messages; false for any other message.
bool macroMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
// Runs the macro of a Ctrl+Alt+Shift+digit key (or notes that none has it); none for any other key.
std::optional<tui::Cmd> runShortcut(Model& m, std::string_view key);
// Moves for a movement key, recording jumps in a relative recording; whether the key was a movement key.
bool recordMove(Model& m, std::string_view key);

bool macroRunning(const std::shared_ptr<macroState>& macros);
// The READY context line's text while recording; empty otherwise.
std::string recordingLine(const std::shared_ptr<macroState>& macros, const theme::Theme& th);
// The context line while a run is under way.
std::optional<std::pair<std::string, std::string>> runningLine(const std::shared_ptr<macroState>& macros,
                                                               const theme::Theme& th);

// Whether a recording is under way.
bool macroRecording(const std::shared_ptr<macroState>& macros);

// A dialog's answer completes the command waiting for it.
void recordAnswer(Model& m, std::string_view answer, bool cancelled);

// What survives a rebuild of the model for another workbook: the machine and the editor permission.
std::shared_ptr<macroState> keptMacros(const std::shared_ptr<macroState>& s);

// The picker items that run the workbook's macros.
std::vector<picker::Item> macroRunItems(Model& m);

// The workbook's code counts as trusted here: the user said so, or the mark is this machine's.
bool codeTrusted(std::shared_ptr<macroState>& macros, const grid& g);
// The user said so (the answer to the trust question), whatever the workbook's mark.
bool userTrustsCode(std::shared_ptr<macroState>& macros);
// The workbook is trusted from now on; its mark becomes this machine's when the machine is known.
void trustCode(std::shared_ptr<macroState>& macros, const grid& g);

}  // namespace qel::ui
