#pragma once
// A recalculation the screen waits on, as the program's input thread sees it: Esc stops it, and the bottom line
// says what is running meanwhile (other long work by its name; in a room, also whose turn another seat waits for).
//
// The update thread arms the watch around each update of the outermost model: the workbook's recalculations stop
// once Esc has stopped the watch's source. The input thread asks Interrupt and Status only while an update runs
// long; both take the watch's lock, never the room's.

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "tui/program.h"

namespace qel::room {
class Seat;
}  // namespace qel::room
namespace qel::sheet {
class Workbook;
}  // namespace qel::sheet

namespace qel::ui {


class CalcWatch final : public tui::Busy {
 public:
  // As an update of the outermost model begins, on the update thread, given its workbook (kept alive with keep)
  // and the seat it holds in a room: the workbook's recalculations stop on Esc from now on. Only the outermost of
  // nested updates arms; false for an inner one.
  bool arm(sheet::Workbook* book, std::shared_ptr<void> keep, std::shared_ptr<room::Seat> seat);
  // As that update ends, given what arm said: the workbook it armed stops no more; whether Esc stopped it
  // meanwhile.
  bool disarm(bool armed);

  // On the update thread while armed: what the update under way does instead of a calculation, as the bottom
  // line says it (empty: that work ended, and the calculation after it runs). Work that Esc can stop (a file read,
  // a wait for a reader of a FIFO) stops through token and, once stopped, says so itself; work that no stop
  // reaches (a sort moving its rows, e.g. "Sorting 400,001 rows…") uses Esc up and offers it no more until it ends.
  void during(std::string what, bool stoppable = true);
  void workOn(std::string what) { during(std::move(what), false); }
  // Stops once Esc or the program's end stops the update under way.
  std::stop_token token();

  bool Interrupt() override;
  std::string Status() override;
  // The program ends: this update's recalculation stops, and every later one stops as it begins.
  void Halt() override;

 private:
  std::mutex mu_;
  std::stop_source stop_;
  bool armed_ = false;
  bool stopped_ = false;
  bool halted_ = false;
  std::string doing_;  // the work said by during, while it runs
  bool stoppable_ = true;
  std::chrono::steady_clock::time_point since_;
  std::shared_ptr<room::Seat> seat_;  // the seat the program held at its last update
  // The workbook armed, kept alive until disarmed even when the update replaced it.
  sheet::Workbook* book_ = nullptr;
  std::shared_ptr<void> keep_;
};

// The note an update that Esc stopped leaves.
inline constexpr const char* kCalcStopped = "Calculation stopped: F9 calculates the #STOPPED! cells again";

}  // namespace qel::ui
