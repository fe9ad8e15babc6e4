#pragma once
// Work a caller need not wait for, run on a thread of its own in the order it was handed over: the last close of a
// replaced file (which frees its blocks), the freeing of a large structure (its pages handed back one by one). Each
// queue lives as long as the process, so that what is handed over while the process ends still finds it; what is
// queued then goes with the process.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel {

class LaterQueue {
 public:
  static constexpr std::chrono::milliseconds kLongestHold{500};
  LaterQueue();
  LaterQueue(const LaterQueue&) = delete;
  LaterQueue& operator=(const LaterQueue&) = delete;
  void Add(std::function<void()> job);
  // Returns once everything handed over before it has run: for a test that looks at what the jobs did.
  void Drain();
  // While held, jobs wait: they run once every hold is let go, or at the latest kLongestHold after the first of them
  // came.
  void Hold();
  void Release();

 private:
  void run(std::stop_token st);
  std::mutex m_;
  std::condition_variable_any cv_;
  std::vector<std::function<void()>> jobs_;  // under m_
  std::uint64_t added_ = 0, ran_ = 0;         // under m_
  int held_ = 0;                              // under m_
  std::chrono::steady_clock::time_point since_;  // under m_: when the first job waiting came
  std::jthread thread_;
};

// Lets go of what is handed over on the process's freeing thread.
void LetGoLater(std::shared_ptr<const void> what);
// The same for a value: moved into the queue and destroyed there.
template <typename T>
struct isShared : std::false_type {};
template <typename T>
struct isShared<std::shared_ptr<T>> : std::true_type {};
template <typename T>
  requires(!std::is_lvalue_reference_v<T> && !isShared<std::decay_t<T>>::value)
void LetGoLater(T&& value) {
  LetGoLater(std::shared_ptr<const void>(std::make_shared<std::decay_t<T>>(std::move(value))));
}
// Hands what it refers to over to LetGoLater when the scope it stands in ends, by whichever way it is left.
template <typename T>
class LetGoAtEnd {
 public:
  explicit LetGoAtEnd(T& what) : what_(what) {}
  LetGoAtEnd(const LetGoAtEnd&) = delete;
  LetGoAtEnd& operator=(const LetGoAtEnd&) = delete;
  ~LetGoAtEnd() { LetGoLater(std::move(what_)); }

 private:
  T& what_;
};
// While one lives, what is let go later waits (a while at most, see LaterQueue::Hold): a caller whose answer is still
// being made and sent keeps the system's page handling to itself (freeing hundreds of megabytes beside it slows its
// own allocations), and what it let go goes once the answer is out.
class HoldFrees {
 public:
  HoldFrees();
  ~HoldFrees();
  HoldFrees(const HoldFrees&) = delete;
  HoldFrees& operator=(const HoldFrees&) = delete;
};
// Returns once whatever was handed to LetGoLater before it is gone.
void LetGoneBefore();

}  // namespace qel
