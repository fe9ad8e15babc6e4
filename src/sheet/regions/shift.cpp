// Regions under row and column inserts and deletes. A region is not moved cell by cell: one that the edit could
// touch is emptied before the cells move and re-anchored, and its feed fills it again at its new place. That keeps
// a million-row region's move as cheap as its anchor's, and a table never shows half-shifted rows.

#include "sheet/regions/regions_internal.h"

namespace qel::sheet::detail {

void shiftRegions(Sheet& s, bool rows, const formula::Span& span) {
  if (s.regions().list.empty()) return;
  RegionState next = s.regions();
  next.list.clear();
  std::vector<Loc>& dirty = s.Book()->hist().dirty;
  for (const Region& r : s.regions().list) {
    RegionMeta& m = metaFor(s, r);
    Rect area = covered(&m, r);
    std::int64_t last = rows ? area.To.Row : area.To.Col;
    if (last < span.At) {
      next.list.push_back(r);
      continue;
    }
    std::vector<Loc> emptied = emptyRegion(s, m, r);
    dirty.insert(dirty.end(), emptied.begin(), emptied.end());
    std::optional<std::int64_t> to = span.Point(rows ? r.At.Row : r.At.Col);
    if (!to) continue;  // its anchor's line is gone: so is the region
    Region moved = r;
    (rows ? moved.At.Row : moved.At.Col) = *to;
    next.list.push_back(std::move(moved));
  }
  if (next != s.regions()) installState(s, std::move(next));
  runtime(s).stale = true;
}

}  // namespace qel::sheet::detail
