#pragma once
// One macro run inside the full-screen program (macrorun.cpp).
//
// A run executes its script on a thread of its own; every host call of the script is handed over to the update
// thread, which serves the calls in bursts of at most 12 ms so that the screen stays live and Esc stops the run.
// The whole run is one undo step. Everything here runs on the update thread, except the engine's side of a run and
// the wait command between bursts.

#include "sheet/workbook.h"
#include "tui/msg.h"
#include "ui/model.h"

namespace qel::ui {

// The trust question when needed, then the run; nothing while a run or a recording is under way.
tui::Cmd runMacro(Model& m, const sheet::Macro& mac);
// Starts a run of a stored macro; the first wait, or none when it can't start (ERROR mode then).
tui::Cmd startMacro(Model& m, const sheet::Macro& mac);
// The run's own messages (a call to serve, the end of the run); false for any other message.
bool runMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);

}  // namespace qel::ui
