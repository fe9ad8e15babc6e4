#pragma once
// How many entries of an index each of the first columns has: a cell of a column without any is answered without
// hashing, which is most of the cells an edit's marking visits. Columns past the first Most are always looked up.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::sheet {

struct ColCounts {
  static constexpr std::int64_t Most = 65536;
  std::vector<std::uint32_t> n;
  bool none(std::int64_t c) const {
    return c >= 0 && c < Most && (std::size_t(c) >= n.size() || n[std::size_t(c)] == 0);
  }
  void add(std::int64_t c) {
    if (c < 0 || c >= Most) return;
    if (std::size_t(c) >= n.size()) n.resize(std::size_t(c) + 1);
    ++n[std::size_t(c)];
  }
  void drop(std::int64_t c) {
    if (c >= 0 && c < Most) --n[std::size_t(c)];
  }
};

}  // namespace qel::sheet
