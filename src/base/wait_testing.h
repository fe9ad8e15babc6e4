#pragma once
// For tests that wait for another thread, process or peer: one generous bound for every wait, so that a loaded
// machine or a sanitizer's slowness only makes a test slower, never failed, while a wait that can't succeed still
// ends (and a failed wait leads to no hang, since the bound is far below the test's own time limit).

#include <chrono>
#include <thread>

namespace qel::testing {

// The longest a test waits for one thing it expects: 60 s, five times that under a sanitizer.
inline std::chrono::milliseconds Patience() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int scale = 5;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  constexpr int scale = 5;
#else
  constexpr int scale = 1;
#endif
#else
  constexpr int scale = 1;
#endif
  return std::chrono::milliseconds(60'000 * scale);
}

// Polls until done() holds or the bound passes; whether it held.
template <class F>
bool WaitUntil(F done, std::chrono::milliseconds bound = Patience()) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qel::testing
