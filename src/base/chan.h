#pragma once
// A bounded blocking queue with close: the channel between a background thread and the one that consumes its
// results. Send blocks while full; Recv blocks while empty and open; after Close, Send fails and Recv drains what
// is left and then reports the end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace qel {

template <typename T>
class Chan {
 public:
  explicit Chan(std::size_t capacity = 1) : cap_(capacity == 0 ? 1 : capacity) {}

  // False when the channel is closed.
  bool Send(T v) {
    std::unique_lock lk(mu_);
    not_full_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return false;
    q_.push_back(std::move(v));
    not_empty_.notify_one();
    return true;
  }
  // False when full or closed; never blocks.
  bool TrySend(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    not_empty_.notify_one();
    return true;
  }
  // nullopt once closed and drained.
  std::optional<T> Recv() {
    std::unique_lock lk(mu_);
    not_empty_.wait(lk, [&] { return closed_ || !q_.empty(); });
    return popLocked();
  }
  // nullopt when nothing is waiting.
  std::optional<T> TryRecv() {
    std::lock_guard lk(mu_);
    return popLocked();
  }
  template <typename Rep, typename Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lk(mu_);
    not_empty_.wait_for(lk, d, [&] { return closed_ || !q_.empty(); });
    return popLocked();
  }
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }
  bool Closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

 private:
  std::optional<T> popLocked() {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    not_full_.notify_one();
    return v;
  }

  mutable std::mutex mu_;
  std::condition_variable not_empty_, not_full_;
  std::deque<T> q_;
  std::size_t cap_;
  bool closed_ = false;
};

}  // namespace qel
