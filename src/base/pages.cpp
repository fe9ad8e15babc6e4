/*
 * Asks the kernel to populate the whole pages inside a buffer, 2 MiB at a time, checking for a
 * stop between stretches; without MADV_POPULATE_WRITE it does nothing.
 */
#include "base/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace qel {

void FaultInAhead(char* p, std::size_t n, std::stop_token stop) {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  // Rounding goes inward: with 4096-byte pages, p = 100 and n = 10000 give 4096 to 8192.
  std::uintptr_t from = (std::uintptr_t(p) + page - 1) / page * page, to = (std::uintptr_t(p) + n) / page * page;
  constexpr std::uintptr_t kStretch = std::uintptr_t(2) << 20;
  while (from < to && !stop.stop_requested()) {
    const std::uintptr_t end = std::min(to, from + kStretch);
    if (::madvise(reinterpret_cast<void*>(from), end - from, MADV_POPULATE_WRITE) != 0) return;
    from = end;
  }
#else
  (void)p;
  (void)n;
  (void)stop;
#endif
}

}  // namespace qel
