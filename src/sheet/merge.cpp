// Merged areas: rectangles shown as one cell whose data lives in the top-left cell, kept in the view state.

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "sheet/view.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

bool overlaps(const Rect& a, const Rect& b) {
  return a.From.Col <= b.To.Col && b.From.Col <= a.To.Col && a.From.Row <= b.To.Row && b.From.Row <= a.To.Row;
}

bool single(const Rect& r) { return r.From == r.To; }

bool inGrid(const Rect& r) { return r.From.Valid() && r.To.Valid(); }

const std::string& limitError() {
  static const std::string text = fmt::format("That would make more than {} merged cells", MaxMerges);
  return text;
}

}  // namespace

Result<std::vector<Rect>> mergeAreas(Addr from, Addr to, int mode) {
  std::vector<Rect> out;
  if (mode == 1) {
    if (to.Row - from.Row > MaxMerges - 1) return Fail("{}", limitError());
    if (to.Col > from.Col)
      for (std::int64_t r = from.Row; r <= to.Row; ++r) out.push_back(Rect{{from.Col, r}, {to.Col, r}});
  } else if (mode == 2) {
    if (to.Col - from.Col > MaxMerges - 1) return Fail("{}", limitError());
    if (to.Row > from.Row)
      for (std::int64_t c = from.Col; c <= to.Col; ++c) out.push_back(Rect{{c, from.Row}, {c, to.Row}});
  } else if (from != to) {
    out.push_back(Rect{from, to});
  }
  if (out.empty()) return Fail("Select more than one cell to merge");
  return out;
}

std::vector<Rect> shiftMerges(const std::vector<Rect>& list, bool rows, const formula::Span& span) {
  std::vector<Rect> out;
  for (Rect r : list) {
    auto iv = rows ? span.Interval(r.From.Row, r.To.Row) : span.Interval(r.From.Col, r.To.Col);
    if (!iv) continue;
    (rows ? r.From.Row : r.From.Col) = iv->first;
    (rows ? r.To.Row : r.To.Col) = iv->second;
    if (!single(r)) out.push_back(r);
  }
  return out;
}

bool Sheet::hasMerges() const { return view_.merges != nullptr; }

std::vector<Rect> Sheet::Merges() const { return view_.merges ? *view_.merges : std::vector<Rect>{}; }

std::optional<Rect> Sheet::MergeAt(Addr a) const {
  if (!view_.merges) return std::nullopt;
  MergeIndex& m = mergeIdx_;
  if (!m.built || m.of != view_.merges) {
    m = MergeIndex{};
    m.of = view_.merges;
    for (const Rect& r : *view_.merges) {
      m.idx.add(r.From, std::span<const Rect>(&r, 1));
      m.at[r.From] = r;
    }
    m.built = true;
  }
  std::optional<Rect> found;
  m.idx.readers(a, [&](Addr key) { found = m.at.at(key); });
  return found;
}

std::vector<Rect> Sheet::MergesIn(Addr from, Addr to) const {
  std::vector<Rect> out;
  Rect q{from, to};
  if (view_.merges)
    for (const Rect& r : *view_.merges)
      if (overlaps(r, q)) out.push_back(r);
  return out;
}

Rect Sheet::Grow(Addr from, Addr to) const {
  Rect g{from, to};
  if (!view_.merges) return g;
  for (bool grew = true; grew;) {
    grew = false;
    for (const Rect& r : *view_.merges) {
      if (!overlaps(r, g)) continue;
      Rect n{{std::min(g.From.Col, r.From.Col), std::min(g.From.Row, r.From.Row)},
             {std::max(g.To.Col, r.To.Col), std::max(g.To.Row, r.To.Row)}};
      if (n != g) {
        g = n;
        grew = true;
      }
    }
  }
  return g;
}

std::optional<Rect> Sheet::MergeAcross(bool rows, std::int64_t n) const {
  if (n == 0 || !view_.merges) return std::nullopt;
  for (const Rect& r : *view_.merges) {
    std::int64_t a = rows ? r.From.Row : r.From.Col, b = rows ? r.To.Row : r.To.Col;
    if (a < n && b >= n) return r;
  }
  return std::nullopt;
}

std::optional<Addr> Sheet::MergeLoses(Addr from, Addr to, int mode) const {
  auto areas = mergeAreas(from, to, mode);
  if (!areas) return std::nullopt;
  std::optional<Addr> first;
  sheet::Cell scratch;
  for (Addr a : cellsIn(Rect{from, to})) {
    const sheet::Cell* c = cellAt(a, scratch);
    if (Blank(c) || Spilled(c)) continue;
    bool hidden = std::any_of(areas->begin(), areas->end(), [&](const Rect& r) { return r.Contains(a) && r.From != a; });
    if (!hidden) continue;
    if (!first || a.Row < first->Row || (a.Row == first->Row && a.Col < first->Col)) first = a;
  }
  return first;
}

std::pair<std::vector<Rect>, Rect> Sheet::mergesOutside(Addr from, Addr to) const {
  std::vector<Rect> keep;
  Rect g{from, to};
  Rect q{from, to};
  if (view_.merges) {
    for (const Rect& r : *view_.merges) {
      if (!overlaps(r, q)) {
        keep.push_back(r);
        continue;
      }
      g = Rect{{std::min(g.From.Col, r.From.Col), std::min(g.From.Row, r.From.Row)},
               {std::max(g.To.Col, r.To.Col), std::max(g.To.Row, r.To.Row)}};
    }
  }
  return {std::move(keep), g};
}

void Sheet::setMerges(std::vector<Rect> list, Addr from, Addr to) {
  recordView();
  view_.merges = list.empty() ? nullptr : std::make_shared<const std::vector<Rect>>(std::move(list));
  ++version_;
  respill(from, to);
}

Status Sheet::Merge(Addr from, Addr to, int mode) {
  auto areas = mergeAreas(from, to, mode);
  if (!areas) return std::unexpected(std::move(areas.error()));
  Rect range{from, to};
  wb_->change(this, "merge " + range.String(), range, [&] {
    sheet::Cell scratch;
    for (Addr a : cellsIn(range)) {
      const sheet::Cell* c = cellAt(a, scratch);
      if (Blank(c)) continue;
      bool hidden =
          std::any_of(areas->begin(), areas->end(), [&](const Rect& r) { return r.Contains(a) && r.From != a; });
      if (hidden) place(a, leftover(c));
    }
    auto [list, grown] = mergesOutside(from, to);
    list.insert(list.end(), areas->begin(), areas->end());
    setMerges(std::move(list), grown.From, grown.To);
  });
  return Ok();
}

std::int64_t Sheet::Unmerge(Addr from, Addr to) {
  auto [list, grown] = mergesOutside(from, to);
  std::int64_t removed = std::int64_t(Merges().size() - list.size());
  if (removed == 0) return 0;
  Rect range{from, to};
  wb_->change(this, "unmerge " + range.String(), range, [&] { setMerges(std::move(list), grown.From, grown.To); });
  return removed;
}

void Sheet::LoadMerge(Addr from, Addr to) {
  Rect r{from, to};
  if (single(r) || !inGrid(r)) return;
  std::vector<Rect> list = Merges();
  for (const Rect& o : list)
    if (overlaps(o, r)) return;
  list.push_back(r);
  view_.merges = std::make_shared<const std::vector<Rect>>(std::move(list));
  ++version_;
}

namespace {

// Disjoint areas found by the cells of a coarse grid they cover: an area covering few tiles is listed in each, a
// larger one in a list every query reads. Areas of a file are mostly a few cells each.
class mergeGrid {
 public:
  bool overlapsAny(const Rect& r) const {
    for (const Rect& o : large_)
      if (overlaps(o, r)) return true;
    if (tiles(r) > kMaxTiles) {
      // Every area listed by tile is small: look them up by each, or, for a very large query, read them all.
      for (const Rect& o : small_)
        if (overlaps(o, r)) return true;
      return false;
    }
    bool hit = false;
    each(r, [&](std::uint64_t key) {
      if (hit) return;
      auto it = byTile_.find(key);
      if (it == byTile_.end()) return;
      for (std::uint32_t i : it->second)
        if (overlaps(small_[i], r)) hit = true;
    });
    return hit;
  }
  void add(const Rect& r) {
    if (tiles(r) > kMaxTiles) {
      large_.push_back(r);
      return;
    }
    auto i = std::uint32_t(small_.size());
    small_.push_back(r);
    each(r, [&](std::uint64_t key) { byTile_[key].push_back(i); });
  }

 private:
  static constexpr std::int64_t kRows = 64, kCols = 16, kMaxTiles = 64;
  static std::int64_t tiles(const Rect& r) {
    return (r.To.Row / kRows - r.From.Row / kRows + 1) * (r.To.Col / kCols - r.From.Col / kCols + 1);
  }
  template <class F>
  static void each(const Rect& r, F&& f) {
    for (std::int64_t tr = r.From.Row / kRows; tr <= r.To.Row / kRows; ++tr)
      for (std::int64_t tc = r.From.Col / kCols; tc <= r.To.Col / kCols; ++tc)
        f(std::uint64_t(tr) << 32 | std::uint64_t(tc));
  }
  std::vector<Rect> small_, large_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> byTile_;
};

}  // namespace

std::vector<Rect> Sheet::LoadMerges(const std::vector<Rect>& areas) {
  std::vector<Rect> list = Merges();
  const std::size_t had = list.size();
  mergeGrid grid;
  for (const Rect& o : list) grid.add(o);
  std::vector<Rect> overlapping;
  for (const Rect& r : areas) {
    if (single(r) || !inGrid(r)) continue;
    if (grid.overlapsAny(r)) {
      overlapping.push_back(r);
      continue;
    }
    grid.add(r);
    list.push_back(r);
  }
  if (list.size() != had) {
    view_.merges = std::make_shared<const std::vector<Rect>>(std::move(list));
    ++version_;
  }
  return overlapping;
}

std::vector<Rect> Sheet::mergesWithin(Addr from, Addr to) const {
  std::vector<Rect> out;
  Rect q{from, to};
  if (view_.merges)
    for (const Rect& r : *view_.merges)
      if (q.Contains(r.From) && q.Contains(r.To))
        out.push_back(Rect{{r.From.Col - from.Col, r.From.Row - from.Row}, {r.To.Col - from.Col, r.To.Row - from.Row}});
  return out;
}

void Sheet::moveMerges(Sheet& src, Addr srcFrom, Addr srcTo, Addr to, Addr toEnd) {
  std::vector<Rect> moved = src.mergesWithin(srcFrom, srcTo);
  if (moved.empty()) return;
  Rect q{srcFrom, srcTo};
  std::vector<Rect> rest;
  for (const Rect& r : src.Merges())
    if (!(q.Contains(r.From) && q.Contains(r.To))) rest.push_back(r);
  src.setMerges(std::move(rest), srcFrom, srcTo);
  auto [list, grown] = mergesOutside(to, toEnd);
  for (const Rect& r : moved) {
    Rect p{{r.From.Col + to.Col, r.From.Row + to.Row}, {r.To.Col + to.Col, r.To.Row + to.Row}};
    if (inGrid(p) && std::int64_t(list.size()) < MaxMerges) list.push_back(p);
  }
  setMerges(std::move(list), grown.From, grown.To);
}

}  // namespace qel::sheet
