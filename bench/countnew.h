#pragma once
// The global operator new of a benchmark that reports its allocations, replaced to count every call: include it
// in one source of the executable and read benchcount::allocations around the work measured.

#include <atomic>
#include <cstdlib>
#include <new>

// The replaced global new and delete pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace benchcount {
inline std::atomic<long> allocations{0};
}  // namespace benchcount

void* operator new(std::size_t n) {
  benchcount::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
