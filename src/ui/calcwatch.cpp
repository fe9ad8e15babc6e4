// Stopping a recalculation from the keyboard while the update thread is busy with it.

#include "ui/calcwatch.h"

#include <fmt/format.h>

#include "room/room.h"
#include "sheet/workbook.h"

namespace qel::ui {

namespace {
// Updates under way on this thread: a model nested in another (an output grid) leaves the workbook to the outer.
thread_local int nested = 0;
}  // namespace

bool CalcWatch::arm(sheet::Workbook* book, std::shared_ptr<void> keep, std::shared_ptr<room::Seat> seat) {
  if (nested++ > 0) return false;
  std::lock_guard lk(mu_);
  if (stop_.stop_requested() && !halted_) stop_ = std::stop_source();
  armed_ = true;
  stopped_ = halted_;
  doing_.clear();
  since_ = std::chrono::steady_clock::now();
  seat_ = std::move(seat);
  book_ = book;
  keep_ = std::move(keep);
  if (book_) book_->StopWhen(stop_.get_token());
  return true;
}

bool CalcWatch::disarm(bool armed) {
  --nested;
  if (!armed) return false;
  if (book_) book_->StopWhen({});
  book_ = nullptr;
  std::shared_ptr<void> keep = std::move(keep_);
  std::lock_guard lk(mu_);
  armed_ = false;
  // Esc stopped the wait, which says so itself, not a calculation.
  bool calc = std::exchange(doing_, {}).empty();
  return std::exchange(stopped_, false) && calc;
}

void CalcWatch::during(std::string what, bool stoppable) {
  std::lock_guard lk(mu_);
  doing_ = std::move(what);
  stoppable_ = stoppable;
}

std::stop_token CalcWatch::token() {
  std::lock_guard lk(mu_);
  return stop_.get_token();
}

bool CalcWatch::Interrupt() {
  std::lock_guard lk(mu_);
  if (!armed_) return false;
  // Work that no stop reaches: the key is used up, so that it stops no calculation later either.
  if (!doing_.empty() && !stoppable_) return true;
  // The first Esc stops; more while it winds down are used up too, so none reaches the screen late.
  if (!stopped_) stop_.request_stop();
  stopped_ = true;
  return true;
}

void CalcWatch::Halt() {
  std::lock_guard lk(mu_);
  halted_ = true;
  stop_.request_stop();
  stopped_ = stopped_ || armed_;
}

std::string CalcWatch::Status() {
  std::lock_guard lk(mu_);
  if (armed_ && !doing_.empty()) {
    if (!stopped_) return doing_;
    if (stoppable_) return "";
  }
  if (armed_) {
    if (stopped_) return "Stopping the calculation…";
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since_).count();
    return fmt::format("Calculating… {}s  Esc stops it", secs);
  }
  if (!seat_) return "";
  // Waiting for the room: whoever's turn it is holds every seat's keys until it ends.
  auto t = seat_->Turn();
  if (!t || t->ID == seat_->ID()) return "";
  return fmt::format("{}{} is calculating… your keys wait for it", t->Agent ? "◆ " : "", t->Name);
}

}  // namespace qel::ui
