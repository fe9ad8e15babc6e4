#pragma once
// Cancellation for long work: a stop token and an optional deadline. Loops poll Done() every few hundred steps.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "base/clock.h"
#include "base/error.h"

namespace qel {

inline constexpr const char* kCanceled = "canceled";
inline constexpr const char* kDeadlineExceeded = "deadline exceeded";

struct Ctx {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The span that work done under this context continues (trace id, then span id; all zero for none). Carried
  // here so that a cancellable operation and its trace travel together; only the telemetry package reads it.
  std::array<std::uint8_t, 24> traceParent{};

  static Ctx Background() { return {}; }
  Ctx WithTimeout(std::chrono::steady_clock::duration d) const {
    Ctx c = *this;
    auto t = std::chrono::steady_clock::now() + d;
    if (!c.deadline || t < *c.deadline) c.deadline = t;
    return c;
  }
  bool Done() const { return stop.stop_requested() || (deadline && std::chrono::steady_clock::now() >= *deadline); }
  // Ok while the work may go on; else the error with code kCanceled or kDeadlineExceeded.
  Status Err() const {
    if (stop.stop_requested()) return FailCode(kCanceled, "canceled");
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      return FailCode(kDeadlineExceeded, "deadline exceeded");
    }
    return {};
  }
};

}  // namespace qel
