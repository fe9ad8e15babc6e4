// Threads of a given stack size, and running deep recursion on a thread whose stack is large enough.

#include "base/stack.h"

#include <malloc.h>
#include <pthread.h>

#include <cstring>
#include <utility>

namespace qel {
namespace {

// Takes over the heap-allocated closure from Start and frees it on the new thread once the call
// returns.
void* trampoline(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

constexpr int kArenas = 4;

}  // namespace

Result<SizedThread> SizedThread::Start(std::size_t bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return Fail("thread attributes: {}", std::strerror(e));
  // Raises a too small request to the system minimum, which pthread_attr_setstacksize would
  // otherwise reject.
  if (bytes < static_cast<std::size_t>(PTHREAD_STACK_MIN)) bytes = PTHREAD_STACK_MIN;
  if (int e = pthread_attr_setstacksize(&attr, bytes); e != 0) {
    pthread_attr_destroy(&attr);
    return Fail("thread stack of {} bytes: {}", bytes, std::strerror(e));
  }
  auto* owned = new (std::nothrow) std::function<void()>(std::move(fn));
  if (owned == nullptr) {
    pthread_attr_destroy(&attr);
    return Fail("start thread: out of memory");
  }
  pthread_t th;
  int e = pthread_create(&th, &attr, trampoline, owned);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    // The trampoline never ran, so the closure still belongs to this function.
    delete owned;
    return Fail("start thread: {}", std::strerror(e));
  }
  SizedThread t;
  t.th_ = th;
  t.running_ = true;
  return t;
}

// The source stops counting as running, so a single object remains responsible for joining the
// handle.
SizedThread::SizedThread(SizedThread&& o) noexcept : th_(o.th_), running_(std::exchange(o.running_, false)) {}

SizedThread& SizedThread::operator=(SizedThread&& o) noexcept {
  if (this != &o) {
    // Blocks until the thread held so far has finished; overwriting its handle would leave it
    // unjoinable.
    Join();
    th_ = o.th_;
    running_ = std::exchange(o.running_, false);
  }
  return *this;
}

SizedThread::~SizedThread() { Join(); }

void SizedThread::Join() {
  if (!running_) return;
  // Cleared first, so a later Join, Detach or destructor does nothing.
  running_ = false;
  pthread_join(th_, nullptr);
}

void SizedThread::Detach() {
  if (!running_) return;
  running_ = false;
  pthread_detach(th_);
}

Status RunWithStack(std::size_t bytes, const std::function<void()>& fn) {
  // Capturing fn by reference works because Join returns only after the thread is done with it.
  auto t = SizedThread::Start(bytes, [&fn] { fn(); });
  if (!t) return std::unexpected(std::move(t.error()));
  t->Join();
  return {};
}

// Caps glibc's malloc arenas, so further threads share them instead of each adding its own.
void BoundMallocArenas() { ::mallopt(M_ARENA_MAX, kArenas); }

}  // namespace qel
