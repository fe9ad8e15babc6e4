#pragma once
// Rectangles of one sheet and the cell addresses that registered them: which formulas read which ranges. This is
// the registration side the cell store keeps exact as cells are placed; the queries answer by a plain scan of the
// registered rectangles.

#include <cstddef>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "formula/ref.h"
#include "sheet/occupancy.h"

namespace qel::sheet {

struct RectHash {
  std::size_t operator()(const Rect& r) const noexcept {
    std::hash<Addr> h;
    return h(r.From) * 31 + h(r.To);
  }
};

class RangeIndex {
 public:
  // Registers the key for each rectangle.
  void add(Addr key, std::span<const Rect> rects);
  // Unregisters the key from each rectangle; a rectangle without keys goes.
  void remove(Addr key, std::span<const Rect> rects);
  // Calls back with every key of every rectangle that contains the cell.
  void readers(Addr cell, FnRef<void(Addr)> visit) const;
  // Calls back with every key of every rectangle that overlaps from..to; keys may repeat.
  void overlapping(Addr from, Addr to, FnRef<void(Addr)> visit) const;
  // The keys registered for exactly this rectangle, or null.
  const std::unordered_set<Addr>* usersOf(const Rect& r) const;
  std::size_t size() const { return users_.size(); }

 private:
  std::unordered_map<Rect, std::unordered_set<Addr>, RectHash> users_;
};

}  // namespace qel::sheet
