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

  // On the update thread while armed: work that is no calculation holds the screen (what says it, e.g. "Sorting
  // 400,001 rows…"). The bottom line says that instead, and Esc, which cannot stop it, is used up and offered no
  // more until the work ends; empty: the work ended and the calculation after it runs (Esc stops it again).
  void workOn(std::string what);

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
  std::string work_;  // the work said by workOn, while it runs
  std::chrono::steady_clock::time_point since_;
  std::shared_ptr<room::Seat> seat_;  // the seat the program held at its last update
  // The workbook armed, kept alive until disarmed even when the update replaced it.
  sheet::Workbook* book_ = nullptr;
  std::shared_ptr<void> keep_;
};

// The note an update that Esc stopped leaves.
inline constexpr const char* kCalcStopped = "Calculation stopped: F9 calculates the #STOPPED! cells again";

}  // namespace qel::ui
