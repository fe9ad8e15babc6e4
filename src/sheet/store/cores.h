#pragma once
// Work shared out among the cores by a pass: pieces of one range, each on a thread of its own.

#include <algorithm>
#include <cstddef>
#include <iterator>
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

// Sorts v by less on every core: a stretch of at least per a core, each sorted on its own, then merged in pairs a
// round at a time. Not stable.
template <typename T, typename Less>
void sortOnAllCores(std::vector<T>& v, Less less, std::size_t per = 32768) {
  const std::size_t n = v.size(), w = std::clamp<std::size_t>(n / per, 1, coreCount());
  if (w == 1) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  std::vector<std::size_t> cut(w + 1);
  for (std::size_t k = 0; k <= w; ++k) cut[k] = n * k / w;
  const auto at = [](std::vector<T>& x, std::size_t i) { return x.begin() + std::ptrdiff_t(i); };
  onAllCores(w, 1, [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t) std::sort(at(v, cut[t]), at(v, cut[t + 1]), less);
  });
  std::vector<T> tmp(n);
  while (cut.size() > 2) {
    const std::size_t runs = cut.size() - 1, pairs = (runs + 1) / 2;
    onAllCores(pairs, 1, [&](std::size_t p0, std::size_t p1) {
      for (std::size_t p = p0; p < p1; ++p) {
        const std::size_t a = cut[2 * p], m = cut[std::min(2 * p + 1, runs)], b = cut[std::min(2 * p + 2, runs)];
        std::merge(std::make_move_iterator(at(v, a)), std::make_move_iterator(at(v, m)),
                   std::make_move_iterator(at(v, m)), std::make_move_iterator(at(v, b)), at(tmp, a), less);
      }
    });
    v.swap(tmp);
    std::vector<std::size_t> next;
    for (std::size_t k = 0; k < cut.size(); k += 2) next.push_back(cut[k]);
    if (next.back() != n) next.push_back(n);
    cut.swap(next);
  }
}

}  // namespace qel::sheet
