#pragma once
// The process's one source of the current instant. Tests replace it to pin TODAY(), NOW() and relative dates.

#include <chrono>
#include <functional>

namespace qel::clock {

using Instant = std::chrono::system_clock::time_point;

Instant Now();
// Replaces the clock until the returned guard goes; a null function restores the system clock.
void Set(std::function<Instant()> fn);

// Seconds east of UTC in the local time zone at the instant t (localtime_r's tm_gmtoff).
long LocalOffsetSeconds(Instant t);

class ScopedClock {
 public:
  explicit ScopedClock(Instant fixed) { Set([fixed] { return fixed; }); }
  ~ScopedClock() { Set(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace qel::clock
