#include "base/stack.h"

#include <cstring>
#include <pthread.h>

namespace qel {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Status RunWithStack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return Fail("thread attributes: {}", std::strerror(e));
  if (bytes < static_cast<std::size_t>(PTHREAD_STACK_MIN)) bytes = PTHREAD_STACK_MIN;
  if (int e = pthread_attr_setstacksize(&attr, bytes); e != 0) {
    pthread_attr_destroy(&attr);
    return Fail("thread stack of {} bytes: {}", bytes, std::strerror(e));
  }
  pthread_t th;
  int e = pthread_create(&th, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (e != 0) return Fail("start thread: {}", std::strerror(e));
  pthread_join(th, nullptr);
  return {};
}

}  // namespace qel
