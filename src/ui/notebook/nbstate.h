#pragma once
// The notebook tab's own state, the record the model holds (Model::nb): the views of the notebook sheets, the
// language session, the copied cells, the save marks and the run record with its streams. It is made on first use
// and made afresh when the model shows another workbook. Every file of the tab reads it here; none of them reaches
// another for it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "formula/ref.h"
#include "notebook/notebook.h"
#include "notebook/run/queue.h"

namespace qel::live {
class Stream;
}
namespace qel::nushell {
class Runner;
class NuSession;
class NuProvider;
}  // namespace qel::nushell
namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::ui {

class Model;
struct grid;
namespace nbview {
class View;
}

// A cell running as a stream: its run, the rows' source and how far the stored output has caught up.
struct nbStream {
  std::shared_ptr<notebook::CellRun> run;
  std::shared_ptr<live::Stream> src;
  std::int64_t count = 0;
  std::int64_t rows = 0;
  std::int64_t values = 0;
  clock::Instant shown{};
  bool behind = false;
};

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

struct nbState {
  std::map<const sheet::Sheet*, std::shared_ptr<nbview::View>> views;
  const sheet::Workbook* book = nullptr;  // the workbook the views were made for
  std::shared_ptr<nushell::Runner> runner;
  std::shared_ptr<nushell::NuSession> lang;
  std::map<const nbview::View*, std::shared_ptr<nushell::NuProvider>> providers;
  std::vector<notebook::Cell> clip;  // copied cells, their IDs 0 so that every paste makes new ones
  std::vector<std::string> words;
  bool asked = false;
  bool served = false;  // the screen of an SSH session: cells run only with serve-shell
  bool startup = false;
  // Whether this machine's mark fits the code, for the workbook state and mark it was found for: the mark covers
  // all of the workbook's code, too much to check on every update.
  struct trustKey {
    std::int64_t state = -1;
    std::string mark;
    bool operator==(const trustKey&) const = default;
  } trustedFor;
  bool trustedCode = false;
  std::int64_t saved = 0;   // the workbook's output changes as of the last save
  std::int64_t saving = 0;  // and as of the save in flight
  std::int64_t clock = 0;  // the run whose clock this program redraws (its gen), in a room shared with others
  // Its own, or in a shared room the room's one record that every seat's program holds.
  std::shared_ptr<nbRuns> run = std::make_shared<nbRuns>();
  struct key {
    const sheet::Sheet* s = nullptr;
    std::int64_t state = -1;
    std::size_t words = 0;
    bool operator==(const key&) const = default;
  } langKey;
};

// The model's notebook state, made on first use and made again, with fresh views and runs, for another workbook.
nbState& stateOf(std::shared_ptr<nbState>& nb, const grid& g);

// The views reach the rest of the tab through their host, which the tab makes with them: it is told once, at
// start, before any model exists.
using viewMaker = std::function<std::shared_ptr<nbview::View>(Model&, sheet::Sheet*)>;
void makeViewsWith(viewMaker make);
// Scrolls the view of notebook sheet s to the cell; nothing when s is no notebook of the workbook.
void revealCell(Model& m, sheet::Sheet* s, std::int64_t id);

// The run state record, and putting another in its place (a shared room's).
nbRuns& runsOf(Model& m);
std::shared_ptr<nbRuns> runsRecord(Model& m);
void useRuns(Model& m, std::shared_ptr<nbRuns> r);
// Ends every stream without storing anything: the workbook they wrote to is going away.
void dropStreams(nbRuns& r);
// The gen of the run whose clock this program redraws.
std::int64_t& runClock(Model& m);
// Where the cells' bare ranges and $selection point: the ordinary sheet shown last, while it is still there.
notebook::Place notebookPlace(Model& m);

bool servedNotebooks(const std::shared_ptr<nbState>& nb);
// The runner of cell runs; without one set, nu on the PATH.
std::shared_ptr<nushell::Runner> notebookRunner(Model& m);

// Stores a changed cell list as one undo step; cells changed here become this machine's trusted code unless the
// workbook's code came from elsewhere and is not trusted yet.
void storeCells(Model& m, sheet::Sheet& s, std::string label, std::vector<notebook::Cell> cells);

}  // namespace qel::ui
