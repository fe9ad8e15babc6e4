#pragma once
// The macro state of one model, below every file of the feature: the run and the recording under way (each file
// that owns one knows its inside), the trust of the workbook's code, and the naming rules of macros and their
// shortcuts, which the recorder's prompts and the manager's both apply.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sheet/workbook.h"
#include "tui/msg.h"
#include "ui/macro/macro.h"
#include "ui/model.h"

namespace qel::ui {

struct macroRun;
struct recorder;

// The macro state of one model.
struct macroState {
  std::shared_ptr<macroRun> run;  // the run under way; none when idle
  std::vector<tui::Cmd> cmds;     // background work the served calls queued
  std::string machine;            // this machine's secret; empty in a served session
  bool trusted = false;           // the user trusts the open workbook's code
  bool editor = false;            // macros may be edited in an external editor
  std::shared_ptr<recorder> rec;  // the recording under way; none otherwise
  // How long a call of a run waits for the update thread to take it before the run stops itself.
  std::chrono::milliseconds orphanAfter{30000};
};

// The model's macro state, made on first use.
macroState& macrosOf(std::shared_ptr<macroState>& macros);

// ---- Names and shortcuts ----

// The naming rules of a new macro, and a macro of that name (case ignored) already there.
Status checkNewMacroName(const sheet::Workbook& wb, std::string_view name);
// "Macro 1", "Macro 2", ...: the first that no macro has.
std::string nextMacroName(const sheet::Workbook& wb);
bool hasMacro(const sheet::Workbook& wb, std::string_view name);
// An answer to a shortcut prompt: one digit, or nothing for none.
bool shortcutAnswer(std::string_view answer);

}  // namespace qel::ui
