#pragma once
// Notebook cell runs in the full-screen program: the run queue of the program, the run commands of the notebook
// view, and the messages that carry a finished run and the running cell's clock tick back to the update thread.
// The nu process of the running cell is the only work done off that thread; it gets a private copy of its job and
// touches nothing of the model.

#include <cstdint>
#include <memory>

#include "notebook/run/queue.h"
#include "tui/msg.h"

namespace qel::ui {

class Model;
struct registry;

struct nbDoneMsg {
  std::shared_ptr<notebook::CellRun> run;
  notebook::Ran ran;
};
struct nbTickMsg {
  std::int64_t gen = 0;
};

// Mode 0 runs the selected cells, 1 also selects the next cell (adding one at the end), 2 also adds and edits a
// cell below.
tui::Cmd runSelected(Model& m, int mode);
// The cells at positions from..to (to excluded; negative: to the end) of the notebook on screen.
tui::Cmd runRange(Model& m, std::int64_t from, std::int64_t to);
// Clears every output of the notebook on screen; restart also stops everything and counts runs from 1 again.
void clearOutputs(Model& m, bool restart);
// The run messages; false for any other.
bool notebookRunMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
void registerNotebookRuns(registry& t);

}  // namespace qel::ui
