#pragma once
// The run queue of one program: which cells a run command covers, their dependency order, the refusals that keep
// cells from running (the configuration, a file from another computer), one cell at a time started and finished,
// and each cell's run state for a screen. The host owns the loop: it takes a Start from Next, runs its job with
// Execute wherever it likes (a background task), and hands the result back to Finish on the thread that owns the
// workbook. A failure or refusal empties the queue; Restart forgets the running cell, so its late result is
// dropped.
//
// A run command goes: the positions (CellAndNeeds for one cell, Between for a block) → Plan, whose Errors are
// shown and whose empty IDs end it → ShellOff, whose text refuses → TrustVerdict, whose Ask waits for the person
// (Run stamps the mark with StampCode) → Append → Next when nothing runs. Every Finish is followed by Next.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "notebook/run/run.h"

namespace qel::notebook {

// --- May cells run here ---------------------------------------------------------------------------------------------

// The text that forbids runs, or empty: a program serving an SSH session without serve-shell, then shell = off;
// variable names the environment variable that set shell, when one did.
std::string ShellOff(bool served, bool serveShell, std::string_view shell, std::string_view variable = {});
// Where shell = off comes from, as the refusals say it: "shell = off in your config", or "QEL_SHELL=off in your
// environment" when that variable set it.
std::string ShellOffSource(std::string_view variable);
enum class Verdict { Run, Ask };
// With shell on, or when the program already trusts the workbook or the workbook carries this computer's mark
// over its code: Run. Otherwise Ask: "Run this file's notebook cells?" (TrustQuestion, TrustDetail).
Verdict TrustVerdict(const sheet::Workbook& wb, std::string_view shell, bool trusted);
inline constexpr std::string_view TrustQuestion = "Run this file's notebook cells?";
inline constexpr std::string_view TrustDetail =
    "It was saved on another computer: its cells run as you, with your files";

// --- Which cells ----------------------------------------------------------------------------------------------------

// Run one cell: the cells it reads whose outputs cannot be read yet, the cell, and on a reactive sheet every cell
// that reads it; positions in that order.
std::vector<std::int64_t> CellAndNeeds(const sheet::Workbook& wb, const sheet::Sheet& s, std::int64_t pos);
// Positions from..to (to excluded; negative: to the end), clamped to the cells.
std::vector<std::int64_t> Between(const sheet::Sheet& s, std::int64_t from, std::int64_t to);

// The placed cells' IDs in dependency order, and one message per cell that reads itself through the cells it
// reads ("Cell %d reads itself, through the cells it reads: it doesn't run", 1-based).
struct Planned {
  std::vector<std::int64_t> IDs;
  std::vector<std::string> Errors;
};
Planned Plan(const sheet::Sheet& s, const std::vector<std::int64_t>& positions);

// --- The queue
// --------------------------------------------------------------------------------------------------------

struct Queued {
  sheet::Sheet* Sheet = nullptr;
  std::int64_t ID = 0;
  bool operator==(const Queued&) const = default;
};

// One started cell.
struct CellRun {
  Queued At;
  std::int64_t Gen = 0;
  std::stop_source Cancel;
  clock::Instant Start{};
  std::string Source;
  std::map<std::string, std::int64_t> Reads;
  std::string Selection;
  // The context the job runs under: cancelled by Stop.
  Ctx Context() const {
    Ctx c;
    c.stop = Cancel.get_token();
    return c;
  }
};

// What the host runs next: the run and its job.
struct Start {
  std::shared_ptr<CellRun> Run;
  nushell::Job Job;
};

struct Finished {
  bool Dropped = false;  // not the running run any more (Restart), or its cell was deleted
  bool Notify = false;   // the queue drained after a last cell that ran more than 5 s
};

// A cell's run state, for a screen.
struct State {
  bool Waiting = false;
  bool Running = false;
  clock::Instant Started{};
  bool Stale = false;
  std::string Problem;
};

class Runs {
 public:
  // Appends the planned cells unless already queued or running.
  void Append(sheet::Sheet& s, const Planned& p);
  // Takes cells off the queue until one can start: gone cells and notes are dropped; a duplicate name or a job
  // that cannot be built stores the refusal as the cell's output and empties the queue. None when nothing starts.
  std::optional<Start> Next(sheet::Workbook& wb, const Place& at, bool nuConfig);
  // The running run's result: stores the output, feeds the region, empties the queue on an error and, on a
  // reactive sheet, queues the cells that read the finished one.
  Finished Finish(sheet::Workbook& wb, const std::shared_ptr<CellRun>& run, const Ran& r, const Place& at = {});
  // Cancels the running cell (it then finishes as "stopped") and empties the queue.
  void Stop();
  // Stop, then forgets the running cell and counts runs from 1 again.
  void Restart();
  // Takes every entry of the cell off the queue, as when it starts as a stream; the other cells stay queued.
  void Take(const Queued& q);
  // A stream starts: the run counter rises, and its new value is the count of every output the stream stores.
  std::int64_t CountStream() { return ++count_; }
  // A cell that cannot start: stores the text as its output under a new count and empties the queue.
  void Refuse(sheet::Workbook& wb, std::int64_t id, const std::string& source, std::string text) {
    fail(wb, id, source, std::move(text));
  }
  // Whether anything runs or waits.
  bool Busy() const { return running_ != nullptr || !queue_.empty(); }
  const std::shared_ptr<CellRun>& Running() const { return running_; }
  const std::deque<Queued>& Waiting() const { return queue_; }
  std::int64_t Count() const { return count_; }
  State CellState(const sheet::Workbook& wb, const sheet::Sheet& s, std::int64_t id);
  // The IDs of the cells whose outputs are stale, over every notebook; rebuilt only when the outputs or the code
  // changed.
  const std::set<std::int64_t>& StaleCells(const sheet::Workbook& wb);

 private:
  bool queued(const Queued& q) const;
  void fail(sheet::Workbook& wb, std::int64_t id, const std::string& source, std::string text);

  std::deque<Queued> queue_;
  std::shared_ptr<CellRun> running_;
  std::int64_t gen_ = 0;
  std::int64_t count_ = 0;
  std::int64_t staleChanged_ = -1;
  std::string staleCode_;
  std::set<std::int64_t> stale_;
};

// Removes every output of the notebook sheet, emptying the regions fed by them.
void ClearOutputs(sheet::Workbook& wb, const sheet::Sheet& s, const Place& at = {});

}  // namespace qel::notebook
