#pragma once
// What threads reserve. Deep recursion runs on a thread of its own (the recalculation engine nests up to 65,536
// evaluations, far past the default thread stack); a server's many small threads take small stacks and share a few
// malloc arenas, so that a process under an address-space limit serves as many clients as the limit was sized
// for instead of ending with a failed thread start.

#include <cstddef>
#include <functional>
#include <memory>

#include <pthread.h>

#include "base/error.h"

namespace qel {

// Runs fn to completion on a new thread whose stack reserves `bytes`, and waits for it. Fails only when the thread
// cannot be made.
Status RunWithStack(std::size_t bytes, const std::function<void()>& fn);

// A thread whose stack reserves a given size; joined when destroyed, unless detached. Start fails with the reason
// (never an exception) when the thread cannot be made.
class SizedThread {
 public:
  static Result<SizedThread> Start(std::size_t bytes, std::function<void()> fn);
  SizedThread() = default;
  SizedThread(SizedThread&& o) noexcept;
  SizedThread& operator=(SizedThread&& o) noexcept;
  ~SizedThread();
  bool Joinable() const { return running_; }
  void Join();
  void Detach();

 private:
  pthread_t th_{};
  bool running_ = false;
};

// Stacks of a server's threads that only wait, relay bytes or run a protocol library (not the workbook's code).
inline constexpr std::size_t kSmallStack = std::size_t(512) << 10;

// Caps the malloc arenas of the process. Each thread that allocates may otherwise get an arena of its own, up to
// eight per core, each reserving 64 MiB of address space; a server's threads share these few instead.
void BoundMallocArenas();

}  // namespace qel
