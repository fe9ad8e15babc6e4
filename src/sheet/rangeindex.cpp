/*
 * Keeps one entry per distinct rectangle with the set of keys registered for it, so a query tests
 * a rectangle once however many formulas share it.
 */
#include "sheet/rangeindex.h"

namespace qel::sheet {

void RangeIndex::add(Addr key, std::span<const Rect> rects) {
  for (const Rect& r : rects) users_[r].insert(key);
}

void RangeIndex::remove(Addr key, std::span<const Rect> rects) {
  for (const Rect& r : rects) {
    auto it = users_.find(r);
    if (it == users_.end()) continue;
    it->second.erase(key);
    // Dropping the emptied entry keeps size() a count of rectangles in use.
    if (it->second.empty()) users_.erase(it);
  }
}

void RangeIndex::readers(Addr cell, FnRef<void(Addr)> visit) const {
  for (const auto& [r, keys] : users_)
    if (r.Contains(cell))
      for (Addr k : keys) visit(k);
}

void RangeIndex::overlapping(Addr from, Addr to, FnRef<void(Addr)> visit) const {
  for (const auto& [r, keys] : users_) {
    // Corners are inclusive, so rectangles that share one edge cell overlap.
    if (r.To.Col < from.Col || r.From.Col > to.Col || r.To.Row < from.Row || r.From.Row > to.Row) continue;
    for (Addr k : keys) visit(k);
  }
}

const std::unordered_set<Addr>* RangeIndex::usersOf(const Rect& r) const {
  auto it = users_.find(r);
  return it == users_.end() ? nullptr : &it->second;
}

}  // namespace qel::sheet
