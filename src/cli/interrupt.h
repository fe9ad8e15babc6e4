#pragma once
// Interrupts that cancel work instead of ending the process. While an InterruptWatch lives, its signals (SIGINT and
// SIGTERM, and for a server SIGHUP too) are blocked in the thread that made it and in every thread started after,
// and one watcher thread takes them: the first calls the action given to Watch (which cancels or closes what runs),
// one taken after that action has returned has the signal's usual effect. On destruction the mask is as it was, so
// that a later interrupt ends the process again.

#include <csignal>
#include <functional>
#include <initializer_list>
#include <thread>

namespace qel::cli {

class InterruptWatch {
 public:
  explicit InterruptWatch(std::initializer_list<int> signals = {SIGINT, SIGTERM});
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Starts taking the signals; one that came since construction is taken now.
  void Watch(std::function<void()> onFirst);
  // Stops taking the signals, once the action of one taken meanwhile has returned; they stay blocked until the
  // watch is destroyed.
  void Stop();

 private:
  sigset_t stops_{}, old_{};
  std::jthread watcher_;
};

}  // namespace qel::cli
