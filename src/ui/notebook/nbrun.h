#pragma once
// Notebook cell runs in the full-screen program: the run queue of the program, the run commands of the notebook
// view, the trust question before a file's cells run, and the messages that carry a finished run and the running
// cell's clock tick back to the update thread. The nu process of the running cell is the only work done off that
// thread; it gets a private copy of its job and touches nothing of the model.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "formula/ref.h"
#include "nushell/nushell.h"
#include "notebook/run/queue.h"
#include "tui/msg.h"
#include "ui/notebook/notebook.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

class Model;
struct tables;
struct nbStream;
namespace nbview {
struct State;
}

// The run state of one program, kept in the notebook part of the model.
struct nbRuns {
  notebook::Runs runs;
  bool follow = false;  // reveal each cell as it starts: set by a run of several cells, cleared when they drained
  // The ordinary sheet shown last and its selection: what "$sheet." ranges and "$selection" read.
  const sheet::Sheet* grid = nullptr;
  formula::Rect sel;
  bool hasSel = false;
  std::map<std::int64_t, std::shared_ptr<nbStream>> streams;  // cells running as streams, by cell id
  bool streamTick = false;                                    // the one-second redraw of streams is pending
};

struct nbDoneMsg {
  std::shared_ptr<notebook::CellRun> run;
  notebook::Ran ran;
};
struct nbTickMsg {
  std::int64_t gen = 0;
};

// The text that forbids runs here, or empty.
std::string shellOff(Model& m);
// Mode 0 runs the selected cells, 1 also selects the next cell (adding one at the end), 2 also adds and edits a
// cell below.
tui::Cmd runSelected(Model& m, int mode);
// The cells at positions from..to (to excluded; negative: to the end) of the notebook on screen.
tui::Cmd runRange(Model& m, std::int64_t from, std::int64_t to);
// Clears every output of the notebook on screen; restart also stops everything and counts runs from 1 again.
void clearOutputs(Model& m, bool restart);
// The run messages; false for any other.
bool notebookRunMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
void registerNotebookRuns(tables& t);
// The output commands: clear, send to a sheet, and freeze or remove a sent output (nbsend.cpp).
void registerNotebookSends(tables& t);
// Sends the output of the cell named name to a new sheet after the notebook, as the send picker's first choice.
tui::Cmd sendOutputToNewSheet(Model& m, sheet::Sheet* nb, const std::string& name);

// Runs cont now, after the trust question, or never; the refusals of shellOff first.
tui::Cmd trustNotebook(Model& m, std::function<tui::Cmd(Model&)> cont);
// Where the cells' bare ranges and $selection point: the ordinary sheet shown last.
notebook::Place notebookPlace(Model& m);

// The output region of the cell named `from` takes the name `to`; a refusal becomes the warning.
void moveOutput(Model& m, const std::string& from, const std::string& to);

// Streams (nbstream.cpp).
void stopStream(Model& m, std::int64_t id);
void stopStreams(Model& m);
// Ends every stream without storing anything: the workbook they wrote to is going away.
void closeStreams(nbRuns& r);
// The state of a cell running as a stream; none when it doesn't.
std::optional<nbview::State> streamState(Model& m, const sheet::Sheet* s, std::int64_t id);
std::int64_t liveStreams(Model& m, const sheet::Sheet* s);
bool notebookStreamMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
void registerNotebookStreams(tables& t);

// Kept by the notebook tab (nbcmds.cpp).
nbRuns& runsOf(Model& m);
bool servedNotebooks(Model& m);
// Stores a changed cell list as one undo step; cells changed here become this machine's trusted code unless the
// workbook's code came from elsewhere and is not trusted yet.
void storeCells(Model& m, sheet::Sheet& s, std::string label, std::vector<notebook::Cell> cells);
// The run state record itself, and putting another in its place (a shared room's).
std::shared_ptr<nbRuns> runsRecord(Model& m);
void useRuns(Model& m, std::shared_ptr<nbRuns> r);
// The gen of the run whose clock this program redraws.
std::int64_t& runClock(Model& m);
std::shared_ptr<nushell::Runner> notebookRunner(Model& m);
tui::Cmd addNotebookCell(Model& m, bool below, bool editIt);
void revealCell(Model& m, sheet::Sheet* s, std::int64_t id);

}  // namespace qel::ui
