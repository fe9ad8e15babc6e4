#pragma once
// Macros in the full-screen program: running a stored macro against the screen (macrorun.cpp), the macro commands,
// shortcuts, the run picker and the trust question (macrocmds.cpp), the recorder (macrorec.cpp), and the manager
// with its external script editor (macroman.cpp).
//
// A run executes its script on a thread of its own; every host call of the script is handed over to the update
// thread, which serves the calls in bursts of at most 12 ms so that the screen stays live and Esc stops the run.
// The whole run is one undo step. A recording turns what the user does into macro actions that print as a script.
//
// Everything here runs on the update thread, except the engine's side of a run and the wait command between bursts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/macro.h"
#include "sheet/workbook.h"
#include "tui/msg.h"
#include "ui/macro/macro.h"
#include "ui/model.h"
#include "ui/widgets/picker/picker.h"

namespace qel::ui {

struct tables;
struct command;
struct macroRun;

// A snapshot of the grid's selection, as the recorder compares them.
struct selState {
  sheet::Sheet* sheet = nullptr;
  Addr cur;
  Addr ext;  // cur again when not selecting
  bool selecting = false;
  int whole = WholeNone;
  bool operator==(const selState&) const = default;
};

// The present selection state of the model.
selState selNow(const Model& m);

// A recording under way.
struct recorder {
  bool relative = false;
  std::vector<macro::Action> actions;
  selState base;        // what the recorded actions leave behind
  std::string pending;  // a recorded command waiting for its dialog's answer
  bool acted = false;   // something was recorded during the present update
  int depth = 0;        // recorded commands running inside each other

  // Appends the actions for the selection change since base, then takes the present state as base.
  void flush(const Model& m);
  // The actions that lead from one state to the other.
  std::vector<macro::Action> selection(const selState& from, const selState& to) const;
};

// One select action that reaches the to-state (the sheet's name first when the sheet changes).
macro::Action absoluteSelect(const selState& from, const selState& to);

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
macroState& macrosOf(Model& m);

// ---- Start-up ----

// The machine's secret, for the trust mark; the local program sets it, a served one does not.
void SetMachine(Model& m, std::string machine);
// Lets macros be written and edited in the user's editor.
void AllowEditor(Model& m);

// ---- Runs (macrorun.cpp) ----

// Starts a run of a stored macro; the first wait, or none when it can't start (ERROR mode then).
tui::Cmd startMacro(Model& m, const sheet::Macro& mac);

// ---- Commands and shortcuts (macrocmds.cpp) ----

// The trust question when needed, then the run.
tui::Cmd runMacro(Model& m, const sheet::Macro& mac);
// The naming rules of a new macro, and a macro of that name (case ignored) already there.
Status checkNewMacroName(const sheet::Workbook& wb, std::string_view name);
// "Macro 1", "Macro 2", ...: the first that no macro has.
std::string nextMacroName(const sheet::Workbook& wb);
bool hasMacro(const sheet::Workbook& wb, std::string_view name);
// An answer to a shortcut prompt: one digit, or nothing for none.
bool shortcutAnswer(std::string_view answer);

// ---- Recording (macrorec.cpp) ----

recorder* recording(Model& m);

// ---- The manager and the editor (macroman.cpp) ----

void openMacros(Model& m, std::string_view select);
void newMacro(Model& m);
// Writes the script into a temporary file and hands the terminal to the editor.
tui::Cmd editScript(Model& m, std::string name, std::string source, bool isNew);
// The editor's command line for the file: $VISUAL, else $EDITOR, else vi, split at white space.
std::vector<std::string> editorCommand(std::string_view visual, std::string_view editor, std::string path);

// The editor exited.
struct macroEditedMsg {
  std::string name;
  std::string path;
  std::string orig;
  bool isNew = false;
  Status err;
};
void macroEdited(Model& m, const macroEditedMsg& e);

}  // namespace qel::ui
