// The process's clock: the current instant (replaceable by tests) and the local offset of a moment.

#include "base/clock.h"

#include <ctime>
#include <memory>
#include <mutex>

namespace qel::clock {
namespace {

std::mutex mu;
std::shared_ptr<std::function<Instant()>> current;

}  // namespace

Instant Now() {
  std::shared_ptr<std::function<Instant()>> fn;
  {
    std::lock_guard lk(mu);
    fn = current;
  }
  return fn ? (*fn)() : std::chrono::system_clock::now();
}

void Set(std::function<Instant()> fn) {
  std::lock_guard lk(mu);
  current = fn ? std::make_shared<std::function<Instant()>>(std::move(fn)) : nullptr;
}

long LocalOffsetSeconds(Instant t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm.tm_gmtoff;
}

}  // namespace qel::clock
