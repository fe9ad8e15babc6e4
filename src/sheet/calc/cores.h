#pragma once
// Work shared out among the cores by a pass: pieces of one range, each on a thread of its own.

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace qel::sheet {

// The threads onAllCores shares work among at most.
inline std::size_t coreCount() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 32); }

// Runs part(begin, end) over pieces of 0..n of at least per, on as many cores as the pieces fill, and joins them.
template <typename F>
void onAllCores(std::size_t n, std::size_t per, F&& part) {
  std::size_t w = std::clamp<std::size_t>(n / per, 1, coreCount());
  std::vector<std::jthread> workers;
  workers.reserve(w);
  for (std::size_t i = 1; i < w; ++i) {
    std::size_t b = n * i / w, e = n * (i + 1) / w;
    try {
      workers.emplace_back([&part, b, e] { part(b, e); });
    } catch (const std::system_error&) {
      // No thread: this piece is computed here.
      part(b, e);
    }
  }
  part(0, n / w);
}

}  // namespace qel::sheet
