// SIGINT and SIGTERM (and a hang-up, for a server) turned into a cancellation of the work under way, watched by a thread of its own.

#include "cli/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <ctime>

namespace qel::cli {

InterruptWatch::InterruptWatch(std::initializer_list<int> signals) {
  sigemptyset(&stops_);
  for (int sig : signals) sigaddset(&stops_, sig);
  pthread_sigmask(SIG_BLOCK, &stops_, &old_);
}

void InterruptWatch::Watch(std::function<void()> onFirst) {
  watcher_ = std::jthread([this, onFirst = std::move(onFirst)](std::stop_token st) {
    bool first = true;
    while (!st.stop_requested()) {
      timespec tick{0, 100'000'000};
      int sig = sigtimedwait(&stops_, nullptr, &tick);
      if (sig <= 0) continue;
      if (first) {
        first = false;
        if (onFirst) onFirst();
        continue;
      }
      pthread_sigmask(SIG_SETMASK, &old_, nullptr);
      ::kill(::getpid(), sig);
      return;
    }
  });
}

void InterruptWatch::Stop() {
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
  // The watcher's thread is gone, and the action it held with it.
  watcher_ = std::jthread();
}

InterruptWatch::~InterruptWatch() {
  Stop();
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace qel::cli
