#pragma once
// The crash guard: the model the terminal runtime actually runs. It wraps the UI model and turns a fault anywhere
// in the session (an exception out of Init, Update, View, work done on the model between updates, or any background
// command) into an orderly end: the session quits, the screen keeps its last good frame, and once the program has
// ended the caller keeps the unsaved work (Keep) and writes a crash report (Report).
//
// Threads: Init, Update, View and Do run on the update thread and alone touch the guard. A guarded command catches
// its fault on its own thread and hands it over as a crashMsg. Finish and Keep run after the program has returned.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "tui/program.h"

namespace qel::ui {

class Model;

// One caught fault.
struct Crash {
  std::string Where;  // "init", "update", "view" or "a command"
  std::string Value;  // the fault's text
  std::string Stack;  // the call stack of the thread that caught it; empty when the runtime caught it itself
};

// A fault carried out of a background command.
struct crashMsg {
  Crash crash;
};

// A signal that ended the session (SIGTERM, SIGHUP, SIGINT), and what keeping the unsaved work then gave.
struct Ending {
  int signal = 0;
  std::string kept;  // the recovery file, "" when nothing needed keeping
  Status keepErr;
};

// A crash at the place with the fault's text and the calling thread's stack.
Crash caught(std::string where, std::exception_ptr fault);

class Guarded final : public tui::Model {
 public:
  explicit Guarded(std::unique_ptr<ui::Model> m);
  ~Guarded() override;

  ui::Model& model() { return *m_; }
  tui::Cmd Init() override;
  tui::Step Update(const tui::Msg& msg) override;
  tui::Frame View() override;
  std::shared_ptr<tui::Busy> Watch() override;
  // Runs fn on the model under the guard; its command guarded, or none once crashed.
  tui::Cmd Do(const std::function<tui::Cmd(ui::Model&)>& fn);
  // Whether a fault has been caught.
  bool crashed() const { return crash_.has_value(); }
  // Keeps a snapshot of the unsaved work in the recovery folder at this interval, replacing the last one, so that a
  // fault no handler can catch (SIGSEGV) loses at most that long. Set before Init; 0 keeps none.
  void Snapshots(std::chrono::milliseconds every) { every_ = every; }
  // Writes a snapshot now when the workbook changed since the last one (what the interval's tick does); drops the
  // last one when nothing is unsaved any more.
  void snapshot(std::chrono::system_clock::time_point now);
  // The snapshot on disk, "" for none.
  const std::string& snapshotPath() const { return snap_; }
  // After a signal ended the session: the signal and what keeping the work gave.
  const std::optional<Ending>& ending() const { return ending_; }

  // The first fault caught, or the runtime's own (a run that ended with its panic error), or none. A run that ended
  // in order lets its snapshot go.
  std::optional<Crash> Finish(const Status& run);
  // Writes the unsaved work into the recovery folder: the path ("" when nothing needed keeping) and the error; once
  // that succeeded the snapshot goes. Never throws.
  std::pair<std::string, Status> Keep(std::chrono::system_clock::time_point now);

  // A command that runs c and stands in for it: a fault becomes a crashMsg, and the commands of a batch or
  // sequence it returns are guarded in turn. None for none.
  static tui::Cmd guard(tui::Cmd c);

 private:
  tui::Cmd snapshotTick() const;
  void dropSnapshot();

  std::unique_ptr<ui::Model> m_;
  std::optional<Crash> crash_;
  tui::Frame last_;
  std::chrono::milliseconds every_{0};
  std::string snap_;                 // the snapshot written last
  std::int64_t snapState_ = -1;      // the workbook's state it holds
  std::optional<Ending> ending_;
};

// The runtime owns the model it runs, while start-up asks the guard once the run is over: this stands in for a
// guard that start-up keeps.
class GuardedRef final : public tui::Model {
 public:
  explicit GuardedRef(std::shared_ptr<Guarded> g) : g_(std::move(g)) {}
  Guarded& guard() { return *g_; }
  tui::Cmd Init() override { return g_->Init(); }
  tui::Step Update(const tui::Msg& msg) override { return g_->Update(msg); }
  tui::Frame View() override { return g_->View(); }
  std::shared_ptr<tui::Busy> Watch() override { return g_->Watch(); }

 private:
  std::shared_ptr<Guarded> g_;
};

// Writes the crash report "crash-YYYYMMDD-HHMMSS[-N].txt" (0600) into the folder (made 0700 with its parents),
// then keeps only the newest 10 reports. system names the build ("linux/amd64, g++ 12.2.0"). The path written
// (also when the write failed) and the error.
std::pair<std::string, Status> Report(const Crash& c, const std::string& folder, std::string_view version,
                                      std::string_view system, std::string_view file, std::string_view kept, const Status& keepErr,
                                      std::chrono::system_clock::time_point now);
// Removes the reports of the folder beyond the last 10 in byte order of their names.
void pruneReports(const std::string& folder);

}  // namespace qel::ui
