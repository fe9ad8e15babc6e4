// Notebook cell runs on screen: the run commands go through the program's run queue, each started cell runs in a
// background command of its own (nu with a private copy of the job), and its result comes back as a message that
// stores the output, feeds its region and starts the next cell. A 100 ms tick redraws the running cell's clock.

#include "ui/notebook/nbrun.h"

#include <chrono>
#include <stop_token>
#include <string>

#include "notebook/book.h"
#include "nushell/nushell.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "tui/program.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/notebook/nbcells.h"
#include "ui/notebook/nbstate.h"
#include "ui/notebook/nbstream.h"
#include "ui/notebook/nbtrust.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/notebook/notebook.h"
#include "ui/room.h"

namespace qel::ui {

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
// Applies only while no configuration is loaded; otherwise nu-timeout decides.
constexpr auto kDefaultTimeout = std::chrono::seconds(30);

// Fires once. The message carries the run's generation, so notebookRunMsg can ask for the next
// tick while that run is still going and let the chain end when it isn't.
tui::Cmd tick(std::int64_t gen) {
  return tui::Tick(kTick, [gen](std::chrono::system_clock::time_point) -> tui::Msg { return nbTickMsg{gen}; });
}

// Reads all it needs from the model before the command is built. The command captures those values
// and not the model, because it runs in the background while the model goes on changing.
tui::Cmd startCell(Model& m, notebook::Start st) {
  nbRuns& r = runsOf(m);
  std::shared_ptr<notebook::CellRun> run = st.Run;
  if (r.follow) revealCell(m, run->At.Sheet, run->At.ID);
  std::shared_ptr<nushell::Runner> runner = notebookRunner(m);
  std::chrono::nanoseconds timeout = m.prefs.Config ? m.prefs.Config->Duration("nu-timeout") : kDefaultTimeout;
  telemetry::Parent parent = telemetry::Enabled() && m.spans ? m.spans->Parent() : telemetry::Parent{};
  bool traced = telemetry::Enabled();
  // Shared so that copies of the command refer to one job instead of copying its tables.
  auto job = std::make_shared<nushell::Job>(std::move(st.Job));
  // A room's run outlives the seat that started it: the room stops it when it closes.
  bool own = !inTurn(m.share);
  tui::Cmd exec = [run, job, runner, timeout, parent, traced, own]() -> tui::Msg {
    // The program ending also ends the cell's nu.
    std::optional<std::stop_callback<std::function<void()>>> onQuit;
    // The callback lives as long as the command's body, so it is unregistered once Execute has
    // returned. If the program is already ending, it runs at once and the cell starts cancelled.
    if (own) onQuit.emplace(tui::CommandStop(), [run] { run->Cancel.request_stop(); });
    telemetry::Span span;
    if (traced) span = parent.Start("nu", {telemetry::Attr("tables", static_cast<std::int64_t>(job->Tables.size()))});
    // Success and failure both travel in done.ran. Nothing is stored here: finishCell does that
    // when the message arrives.
    nbDoneMsg done{run, notebook::Execute(run->Context(), *runner, timeout, *job)};
    if (traced) {
      if (!done.ran.Err)
        span.Fail(done.ran.Err.error());
      else
        span.End({telemetry::Attr("bytes", static_cast<std::int64_t>(done.ran.NUON.size()))});
    }
    return done;
  };
  // Notes that this run has its clock, or watchRunningCell would start a second chain of ticks for
  // it.
  runClock(m) = run->Gen;
  return tui::Batch({roomOwned(m.share, std::move(exec)), tick(run->Gen)});
}

// Starts the first cell of the queue that can start, unless one runs.
tui::Cmd nextCell(Model& m) {
  nbRuns& r = runsOf(m);
  sheet::Workbook* wb = m.book();
  if (!wb || r.runs.Running()) return {};
  bool nuConfig = m.prefs.Config && m.prefs.Config->Bool("nu-config");
  // Next can store refusals and still return nothing or a later cell, so its result doesn't tell
  // whether outputs changed; comparing the count before and after does.
  std::int64_t before = notebook::OutputsChanged(*wb);
  std::optional<notebook::Start> st = r.runs.Next(*wb, notebookPlace(m), nuConfig);
  if (notebook::OutputsChanged(*wb) != before) m.changed = true;  // a refused cell stores its refusal
  if (!st) {
    r.follow = false;
    return {};
  }
  // A normal run of a streaming cell ends its stream first.
  stopStream(m, st->Run->At.ID);
  return startCell(m, std::move(*st));
}

// Finish comes before nextCell, which returns at once while a run still counts as running. A
// dropped result leaves the workbook's changed mark alone.
tui::Cmd finishCell(Model& m, const nbDoneMsg& d) {
  sheet::Workbook* wb = m.book();
  if (!wb) return {};
  // Outputs stand outside the undo history, so a stored one marks the workbook changed by itself.
  notebook::Finished f = runsOf(m).runs.Finish(*wb, d.run, d.ran, notebookPlace(m));
  if (!f.Dropped) m.changed = true;
  tui::Cmd next = nextCell(m);
  if (!f.Notify) return next;
  return tui::Batch({std::move(next), m.term.notify("Notebook cells finished in " + m.displayName())});
}

// Positions are turned into IDs before the trust question, since cells may move while it is open.
// For the same reason the continuation looks the sheet up again and gives up if it has left the
// workbook. Errors are shown even when other cells can still run.
tui::Cmd queueCells(Model& m, sheet::Sheet& s, const std::vector<std::int64_t>& positions) {
  notebook::Planned p = notebook::Plan(s, positions);
  for (const std::string& e : p.Errors) m.fail(e);
  if (p.IDs.empty()) return {};
  sheet::Sheet* sp = &s;
  return trustNotebook(m, [sp, p](Model& m) -> tui::Cmd {
    if (!m.book() || m.book()->Index(sp) < 0) return {};
    runsOf(m).runs.Append(*sp, p);
    return nextCell(m);
  });
}

}  // namespace

tui::Cmd runCells(Model& m, sheet::Sheet& s, std::int64_t index) {
  sheet::Workbook* wb = m.book();
  if (!wb) return {};
  return queueCells(m, s, notebook::CellAndNeeds(*wb, s, index));
}

// The range excludes its end, and -1 means through the last cell: a selection of cells 2 to 3
// comes in as 2, 4. The view follows the running cell only when more than one is to run.
tui::Cmd runRange(Model& m, std::int64_t from, std::int64_t to) {
  if (!notebookView(m)) return {};
  std::vector<std::int64_t> positions = notebook::Between(*m.sheet, from, to);
  if (positions.size() > 1) runsOf(m).follow = true;
  return queueCells(m, *m.sheet, positions);
}

// Mode 0 only runs, 1 also selects the cell below or adds one at the end, and 2 also adds a cell
// below.
tui::Cmd runSelected(Model& m, int mode) {
  nbview::View* v = notebookView(m);
  if (!v) return {};
  // Ends the edit before the cells are read, so that the run doesn't take the text from before it.
  v->StopEdit();
  std::vector<notebook::Cell> cells = notebook::NotebookCells(*m.sheet);
  auto [a, b] = v->Range();
  auto n = static_cast<std::int64_t>(cells.size());
  if (a >= n) return {};
  // The selection may reach past the cells: with 4 cells and a selection of 2 to 5, b becomes 3
  // and cells 2 and 3 run.
  b = std::min(b, n - 1);
  tui::Cmd run;
  // A single note runs nothing, yet modes 1 and 2 still move on or add a cell after it.
  if (b > a)
    run = runRange(m, a, b + 1);
  else if (cells[static_cast<std::size_t>(a)].Kind != notebook::Kind::Note)
    run = runCells(m, *m.sheet, a);
  tui::Cmd more;
  if (mode == 1) {
    if (b + 1 < n)
      v->Select(b + 1, false);
    else
      more = addNotebookCell(m, true, false);
  } else if (mode == 2) {
    more = addNotebookCell(m, true, true);
  }
  return tui::Batch({std::move(run), std::move(more)});
}

// Gives this model a clock for a running cell that it didn't start itself. A generation equal to
// runClock means its ticks are already under way.
tui::Cmd watchRunningCell(Model& m) {
  const auto& running = runsOf(m).runs.Running();
  if (!running || runClock(m) == running->Gen) return {};
  runClock(m) = running->Gen;
  return tick(running->Gen);
}

void stopCells(Model& m) {
  runsOf(m).runs.Stop();
  stopStreams(m);
}

void clearOutputs(Model& m, bool restart) {
  sheet::Workbook* wb = m.book();
  if (!wb || !notebookView(m)) return;
  // Stops what runs before clearing, so that nothing still running fills an output again
  // afterwards.
  if (restart) {
    stopStreams(m);
    runsOf(m).runs.Restart();
  }
  notebook::ClearOutputs(*wb, *m.sheet, notebookPlace(m));
  m.changed = true;
  m.note = restart ? "Restarted: every output cleared, runs counted from 1" : "Cleared every output";
}

// Returns true for every message that belongs to cell runs, even when it leads to no command. A
// tick from an earlier run is taken and dropped, which ends its chain.
bool notebookRunMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  if (notebookStreamMsg(m, msg, cmd)) return true;
  if (auto* d = msg.As<nbDoneMsg>()) {
    cmd = finishCell(m, *d);
    return true;
  }
  if (auto* t = msg.As<nbTickMsg>()) {
    const auto& running = runsOf(m).runs.Running();
    if (running && running->Gen == t->gen) cmd = tick(t->gen);
    return true;
  }
  return false;
}

void registerNotebookRuns(registry& t) {
  registerNotebookStreams(t);
  // Running and moving on needs just a selected cell, as it works on notes too; nb.run alone asks
  // for a code cell.
  auto hasCell = [](Model& m) {
    nbview::View* v = notebookView(m);
    return v && v->Cell().has_value();
  };
  auto codeCell = [](Model& m) {
    nbview::View* v = notebookView(m);
    auto c = v ? v->Cell() : std::nullopt;
    return c && c->kind == notebook::Kind::Code;
  };
  auto view = [](Model& m) { return notebookView(m) != nullptr; };
  t.add("nb.run", "Run cell", "Run the selected cell, and whatever it reads that hasn't run", 2,
        [](Model& m) { return runSelected(m, 0); })
      .enabled = codeCell;
  t.add("nb.run_next", "Run cell and select next",
        "Run the selected cell and select the one below, adding one at the end", 2,
        [](Model& m) { return runSelected(m, 1); })
      .enabled = hasCell;
  t.add("nb.run_insert", "Run cell and insert below", "Run the selected cell and add a code cell under it", 2,
        [](Model& m) { return runSelected(m, 2); })
      .enabled = hasCell;
  t.add("nb.run_all", "Run all cells", "Run every code cell, in order, each after the cells it reads", 0,
        [](Model& m) { return runRange(m, 0, -1); })
      .enabled = view;
  t.add("nb.run_above", "Run cells above", "Run the code cells above the selected one", 2,
        [](Model& m) -> tui::Cmd {
          nbview::View* v = notebookView(m);
          // The end is excluded, so the selected cell stays out; with the first cell selected the
          // range is empty and nothing runs.
          return v ? runRange(m, 0, v->Range().first) : tui::Cmd{};
        })
      .enabled = hasCell;
  t.add("nb.run_below", "Run cell and below", "Run the selected cell and every code cell under it", 2,
        [](Model& m) -> tui::Cmd {
          nbview::View* v = notebookView(m);
          return v ? runRange(m, v->Range().first, -1) : tui::Cmd{};
        })
      .enabled = hasCell;
  t.add("nb.stop", "Stop running",
        "Stop the cell running, killing its process, those waiting and the cells running as streams", 2,
        [](Model& m) -> tui::Cmd {
          stopCells(m);
          // Doesn't ask for a shown notebook, so a run can be stopped from another sheet too.
          return {};
        })
      .enabled = [](Model& m) { return m.nb && (runsOf(m).runs.Busy() || !runsOf(m).streams.empty()); };
  t.add("nb.clear_outputs", "Clear outputs", "Clear every cell's output", 0, [](Model& m) -> tui::Cmd {
     clearOutputs(m, false);
     return {};
   }).enabled = view;
  t.add("nb.restart", "Restart", "Stop what's running, clear every output and count runs from 1 again", 0,
        [](Model& m) -> tui::Cmd {
          clearOutputs(m, true);
          return {};
        })
      .enabled = view;
  command& reactive = t.add("nb.reactive", "Reactive notebook", "Run the cells reading a cell again whenever it runs",
                            0, [](Model& m) -> tui::Cmd {
                              if (!notebookView(m)) return {};
                              notebook::SetReactive(*m.sheet, !notebook::Reactive(*m.sheet));
                              syncChanged(m);
                              return {};
                            });
  reactive.enabled = view;
  reactive.checked = [](Model& m) { return notebookView(m) && notebook::Reactive(*m.sheet); };
}

}  // namespace qel::ui
