// The run queue: one cell at a time, in dependency order, emptied by any failure.
#include "notebook/run/queue.h"

#include <fmt/format.h>

#include <algorithm>

#include "notebook/book.h"

namespace qel::notebook {

namespace {

// The queue holds IDs because positions shift when cells are added, moved or deleted. Each use
// turns the ID into a position in a freshly read list; -1 means the cell is gone.
std::int64_t positionOf(const std::vector<Cell>& cells, std::int64_t id) {
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (cells[i].ID == id) return std::int64_t(i);
  return -1;
}

// Keeps the order of first appearance: {1, 2} with {2, 3} added gives {1, 2, 3}.
void appendNew(std::vector<std::int64_t>& out, const std::vector<std::int64_t>& more) {
  for (std::int64_t p : more)
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
}

// Five seconds. The comparison in Finish is strict, so a run of exactly that length doesn't
// notify.
constexpr std::int64_t kNotifyAfter = 5'000'000'000;  // nanoseconds

}  // namespace

std::string ShellOffSource(std::string_view variable) {
  if (variable.empty()) return "shell = off in your config";
  return std::string(variable) + "=off in your environment";
}

// An empty result means nothing here keeps cells from running. The server's rule is tested first,
// so its message is the one shown when shell is "off" as well.
std::string ShellOff(bool served, bool serveShell, std::string_view shell, std::string_view variable) {
  if (served && !serveShell) return "Notebook cells don't run in qel serve (serve-shell in the server's config)";
  if (shell == "off") return "Notebook cells don't run (" + ShellOffSource(variable) + ")";
  return {};
}

// Gives "off" no treatment of its own: that setting is ShellOff's to answer.
Verdict TrustVerdict(const sheet::Workbook& wb, std::string_view shell, bool trusted) {
  if (shell == "on" || trusted || CodeTrusted(wb)) return Verdict::Run;
  return Verdict::Ask;
}

// Lists the cell's inputs, the cell, then its dependents if the notebook is reactive, without
// repeats. These are positions; Plan puts them in running order.
std::vector<std::int64_t> CellAndNeeds(const sheet::Workbook& wb, const sheet::Sheet& s, std::int64_t pos) {
  std::vector<Cell> cells = NotebookCells(s);
  std::vector<std::int64_t> out = Inputs(cells, pos, Outputs(wb));
  appendNew(out, {pos});
  if (Reactive(s)) appendNew(out, Dependents(cells, pos));
  return out;
}

// Covers from up to but not including to. A negative or too large to means the end and a negative
// from means the start: with five cells, 3 and -1 give {3, 4}. An empty list comes back when from
// isn't below to.
std::vector<std::int64_t> Between(const sheet::Sheet& s, std::int64_t from, std::int64_t to) {
  std::int64_t n = std::int64_t(s.regions().cells.size());
  if (to < 0 || to > n) to = n;
  std::vector<std::int64_t> out;
  for (std::int64_t i = std::max<std::int64_t>(from, 0); i < to; ++i) out.push_back(i);
  return out;
}

// Turns positions into IDs, which stay valid in the queue while cells move. A blocked cell adds an
// error but doesn't hold back the rest; position 2 is reported as "Cell 3".
Planned Plan(const sheet::Sheet& s, const std::vector<std::int64_t>& positions) {
  std::vector<Cell> cells = NotebookCells(s);
  RunOrder order = Order(cells, positions);
  Planned p;
  for (std::int64_t i : order.Run) p.IDs.push_back(cells[std::size_t(i)].ID);
  for (std::int64_t i : order.Blocked)
    p.Errors.push_back(fmt::format("Cell {} reads itself, through the cells it reads: it doesn't run", i + 1));
  return p;
}

bool Runs::queued(const Queued& q) const { return std::find(queue_.begin(), queue_.end(), q) != queue_.end(); }

void Runs::Append(sheet::Sheet& s, const Planned& p) {
  for (std::int64_t id : p.IDs) {
    Queued q{&s, id};
    // A cell that is waiting or running isn't added again, so asking twice runs it once.
    if (queued(q) || (running_ && running_->At == q)) continue;
    queue_.push_back(q);
  }
}

// Records the error as a numbered output, just like a run that failed, and empties the queue
// because later cells may need this one's result.
void Runs::fail(sheet::Workbook& wb, std::int64_t id, const std::string& source, std::string text) {
  Output o;
  o.Err = std::move(text);
  o.Count = ++count_;
  o.Source = source;
  SetOutput(wb, id, std::move(o));
  queue_.clear();
}

// Drops entries that can't run until it finds one that can. It doesn't look at running_, so call
// it only once the last run is finished: a new run replaces the old one, whose Finish is then
// dropped.
std::optional<Start> Runs::Next(sheet::Workbook& wb, const Place& at, bool nuConfig) {
  while (!queue_.empty()) {
    Queued q = queue_.front();
    queue_.pop_front();
    // The sheet may have been deleted while the cell waited, so the pointer is looked up before it
    // is read through.
    if (wb.Index(q.Sheet) < 0 || !IsNotebook(*q.Sheet)) continue;
    std::vector<Cell> cells = NotebookCells(*q.Sheet);
    std::int64_t pos = positionOf(cells, q.ID);
    if (pos < 0 || cells[std::size_t(pos)].Kind != Kind::Code) continue;
    const Cell& c = cells[std::size_t(pos)];
    if (std::string taken = Taken(cells, pos); !taken.empty()) {
      fail(wb, c.ID, c.Source, std::move(taken));
      return std::nullopt;
    }
    // The job is built now and not when the cell was queued, so it reads the outputs of the cells
    // that ran just before it.
    auto job = JobFor(wb, *q.Sheet, c.ID, false, at, nuConfig);
    if (!job) {
      fail(wb, c.ID, c.Source, job.error().Message());
      return std::nullopt;
    }
    auto run = std::make_shared<CellRun>();
    run->At = q;
    run->Gen = ++gen_;
    run->Start = clock::Now();
    // Copied so that the output is stored with the code that ran, even if the cell is edited
    // meanwhile.
    run->Source = c.Source;
    run->Reads = std::move(job->Reads);
    run->Selection = std::move(job->Selection);
    running_ = run;
    return Start{std::move(run), std::move(job->Job)};
  }
  return std::nullopt;
}

Finished Runs::Finish(sheet::Workbook& wb, const std::shared_ptr<CellRun>& run, const Ran& r, const Place& at) {
  Finished f;
  // Compares the run objects themselves, so a late result from a run that Restart forgot or Next
  // replaced can't overwrite anything.
  if (!run || run != running_) {
    f.Dropped = true;
    return f;
  }
  running_.reset();
  sheet::Sheet* s = run->At.Sheet;
  // A deleted sheet gives an empty list, so the lookup below fails and the result is dropped.
  // running_ is already cleared by then, which leaves the queue free to go on.
  std::vector<Cell> cells = wb.Index(s) >= 0 ? NotebookCells(*s) : std::vector<Cell>{};
  std::int64_t pos = positionOf(cells, run->At.ID);
  if (pos < 0) {
    f.Dropped = true;
    return f;
  }
  Output o = Stored(r, run->Context());
  o.Count = ++count_;
  o.Source = run->Source;
  o.Reads = run->Reads;
  o.Selection = run->Selection;
  // Read before o is moved into SetOutput.
  bool failed = !o.Err.empty();
  SetOutput(wb, run->At.ID, std::move(o));
  if (failed) queue_.clear();
  (void)FeedOutput(wb, Name(cells[std::size_t(pos)]), at);
  // Dependents go in after a success only, and before Notify is worked out, so a long run that
  // sets off others doesn't notify.
  if (!failed && Reactive(*s))
    for (std::int64_t d : Dependents(cells, pos)) {
      Queued q{s, cells[std::size_t(d)].ID};
      if (!queued(q)) queue_.push_back(q);
    }
  f.Notify = queue_.empty() && r.Took > kNotifyAfter;
  return f;
}

// Only asks the run to stop. running_ stays set until Finish receives the result, so the cell
// still shows as running.
void Runs::Stop() {
  if (running_) running_->Cancel.request_stop();
  queue_.clear();
}

void Runs::Take(const Queued& q) { std::erase(queue_, q); }

void Runs::Restart() {
  // Must come before the reset, since Stop needs running_ to cancel the run. gen_ isn't set back,
  // so generation numbers aren't reused.
  Stop();
  running_.reset();
  count_ = 0;
}

State Runs::CellState(const sheet::Workbook& wb, const sheet::Sheet& s, std::int64_t id) {
  State st;
  // The const_cast only builds a key to compare with; nothing is written through it.
  Queued q{const_cast<sheet::Sheet*>(&s), id};
  if (running_ && running_->At == q) {
    st.Running = true;
    st.Started = running_->Start;
  }
  st.Waiting = queued(q);
  st.Stale = StaleCells(wb).count(id) != 0;
  std::vector<Cell> cells = NotebookCells(s);
  if (std::int64_t pos = positionOf(cells, id); pos >= 0) st.Problem = Taken(cells, pos);
  return st;
}

const std::set<std::int64_t>& Runs::StaleCells(const sheet::Workbook& wb) {
  std::string code = NotebookCode(wb);
  // The set is rebuilt only when the outputs or the notebooks' code have changed since the last
  // call. The returned reference is to the cached set, so its contents can change with the next
  // call.
  if (OutputsChanged(wb) == staleChanged_ && code == staleCode_) return stale_;
  stale_.clear();
  Lookup lookup = Outputs(wb);
  for (const sheet::Sheet* s : wb.Sheets())
    if (IsNotebook(*s)) stale_.merge(Stale(NotebookCells(*s), lookup));
  staleChanged_ = OutputsChanged(wb);
  staleCode_ = std::move(code);
  return stale_;
}

void ClearOutputs(sheet::Workbook& wb, const sheet::Sheet& s, const Place& at) {
  for (const Cell& c : NotebookCells(s)) {
    if (!OutputOf(wb, c.ID)) continue;
    // With the output gone, feeding the cell's region sends a reset without rows, which empties
    // it.
    SetOutput(wb, c.ID, std::nullopt);
    (void)FeedOutput(wb, Name(c), at);
  }
}

}  // namespace qel::notebook
