// Merged areas: rectangles shown as one cell whose data lives in the top-left cell, kept in the view state.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "sheet/view.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// Keeps a sheet's merged areas as one immutable list behind view_.merges, where null means none,
// and swaps the whole list on a change. Merge gets its areas from mergeAreas, replaces the
// contents they hide, drops the old areas its range touches and stores the result through
// setMerges, where Unmerge and moveMerges end too. The loaders bypass setMerges and turn away an
// overlapping area instead of replacing the old one; LoadMerges tests overlaps with a temporary
// mergeGrid. The areas must stay disjoint, since lookups expect one area per cell.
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

// Mode 1 makes one area per row, mode 2 one per column, any other mode a single area. B2:D4 in
// mode 1 gives B2:D2, B3:D3 and B4:D4. A range one column wide in mode 1, or one row high in mode
// 2, yields nothing and fails as too small.
Result<std::vector<Rect>> mergeAreas(Addr from, Addr to, int mode) {
  std::vector<Rect> out;
  if (mode == 1) {
    // The row count is the difference plus one. It is tested before the loop, so an oversized
    // selection never builds its list.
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
    // No interval means nothing of the area is left on this axis, so it goes.
    if (!iv) continue;
    (rows ? r.From.Row : r.From.Col) = iv->first;
    (rows ? r.To.Row : r.To.Col) = iv->second;
    // An area reduced to one cell is no longer a merge: A1:A2 left with one row is dropped.
    if (!single(r)) out.push_back(r);
  }
  return out;
}

bool Sheet::hasMerges() const { return view_.merges != nullptr; }

std::vector<Rect> Sheet::Merges() const { return view_.merges ? *view_.merges : std::vector<Rect>{}; }

std::optional<Rect> Sheet::MergeAt(Addr a) const {
  if (!view_.merges) return std::nullopt;
  MergeIndex& m = mergeIdx_;
  // Lists are never edited in place, so a different pointer is enough to show that the index is
  // stale. The index holds its own reference to the list, which keeps that address from being
  // reused. Although the method is const, this step writes mergeIdx_.
  if (!m.built || m.of != view_.merges) {
    m = MergeIndex{};
    m.of = view_.merges;
    for (const Rect& r : *view_.merges) {
      m.idx.add(r.From, std::span<const Rect>(&r, 1));
      m.at[r.From] = r;
    }
    // Set last, so that a build cut short by an exception is started over on the next call.
    m.built = true;
  }
  std::optional<Rect> found;
  m.idx.readers(a, [&](Addr key) { found = m.at.at(key); });
  return found;
}

// Areas come back whole, in list order, even when only a corner lies in the range.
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
  // Repeats until a full pass changes nothing, because growing for one area can reach another
  // already passed over. With A2:A3 listed before B1:C2, A1:B1 first grows to A1:C2, and only the
  // second pass takes in A2:A3, giving A1:C3.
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

// Finds an area that a boundary just before row or column n would cut. An area on rows 2 to 4 is
// cut at n = 3 or 4, but not at 2 or 5, where the boundary runs along its edge.
std::optional<Rect> Sheet::MergeAcross(bool rows, std::int64_t n) const {
  if (n == 0 || !view_.merges) return std::nullopt;
  for (const Rect& r : *view_.merges) {
    std::int64_t a = rows ? r.From.Row : r.From.Col, b = rows ? r.To.Row : r.To.Col;
    if (a < n && b >= n) return r;
  }
  return std::nullopt;
}

// Uses the same test for hidden cells as Merge, but changes nothing. None means either that no
// content would be lost or that mergeAreas refuses the selection.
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
    // Keeps the smallest address by row, then column, so the answer doesn't depend on the order in
    // which cellsIn yields cells.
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
      // Tests against the range as given, not the growing g, so this is one pass and not the
      // closure that Grow computes. For A1:B1 with A2:A3 and B1:C2, A2:A3 is kept and the returned
      // rectangle is A1:C2.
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

// The corners must span both the areas taken away and those added, as respill is run on that
// rectangle alone.
void Sheet::setMerges(std::vector<Rect> list, Addr from, Addr to) {
  // Has to run before the assignment below, while view_ still holds the old list.
  recordView();
  view_.merges = list.empty() ? nullptr : std::make_shared<const std::vector<Rect>>(std::move(list));
  ++version_;
  respill(from, to);
}

Status Sheet::Merge(Addr from, Addr to, int mode) {
  auto areas = mergeAreas(from, to, mode);
  // Returns before wb_->change, so a refused merge makes no change to the workbook.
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
    // An old area may stick out of the range; grown covers it, so its freed cells are respilled
    // too.
    auto [list, grown] = mergesOutside(from, to);
    list.insert(list.end(), areas->begin(), areas->end());
    setMerges(std::move(list), grown.From, grown.To);
  });
  return Ok();
}

std::int64_t Sheet::Unmerge(Addr from, Addr to) {
  auto [list, grown] = mergesOutside(from, to);
  // Areas touching the range are removed whole, and the count is what mergesOutside left out. With
  // none, no change is opened.
  std::int64_t removed = std::int64_t(Merges().size() - list.size());
  if (removed == 0) return 0;
  Rect range{from, to};
  wb_->change(this, "unmerge " + range.String(), range, [&] { setMerges(std::move(list), grown.From, grown.To); });
  return removed;
}

// The area loaded first wins and a later overlapping one is dropped silently. Each call scans and
// copies the list, which is why bulk loads have LoadMerges.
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

// Disjoint areas looked up by shape. An area is filed in the grid whose tiles are its own size rounded up to powers
// of two on each axis, in each of the (at most four) tiles it touches; as the areas are disjoint, a tile is touched
// by a few dozen areas of its grid at most, however many the file holds. Above the tiles each grid marks the
// blocks of 4x4, 16x16, ... tiles that any area touches, so a query of any size descends only into marked blocks
// that straddle its edge: a marked block lying inside the query is already a hit. A file of a million areas of
// any shape, full rows included, is read in time linear in its length.
class mergeGrid {
 public:
  // Every size in use must be asked, since areas of any shape can overlap r. Each search starts at
  // the one top block, 0,0.
  bool overlapsAny(const Rect& r) const {
    for (const auto& l : used_)
      if (l->hits(*this, r, l->top, 0, 0)) return true;
    return false;
  }
  // Expects an area inside the grid, as larger spans would index past levels_.
  void add(const Rect& r) {
    const auto at = std::uint32_t(areas_.size());
    areas_.push_back(r);
    // Takes the last row minus the first, so the tile is never shorter than the area: rows 6 to 10
    // differ by 4, giving lr = 3 and tiles of 8 rows. The area then touches at most two tiles on
    // each axis, here 0 and 1.
    const int lr = bits(r.To.Row - r.From.Row), lc = bits(r.To.Col - r.From.Col);
    std::unique_ptr<level>& l = levels_[std::size_t(lr * kColBits + lc)];
    if (!l) {
      l = std::make_unique<level>(lr, lc);
      used_.push_back(l.get());
    }
    for (std::int64_t tr = r.From.Row >> lr; tr <= r.To.Row >> lr; ++tr)
      for (std::int64_t tc = r.From.Col >> lc; tc <= r.To.Col >> lc; ++tc) {
        auto [it, fresh] = l->head.try_emplace(key(0, tr, tc), kNone);
        // Pushes the filing onto the front of the tile's chain, which is linked by indexes into
        // filings_ and ends at kNone.
        filings_.push_back({at, it->second});
        it->second = std::uint32_t(filings_.size() - 1);
        // Blocks above a marked one are marked already.
        for (int s = 1; s <= l->top; ++s)
          if (!l->marked.insert(key(s, tr >> (2 * s), tc >> (2 * s))).second) break;
      }
  }

 private:
  static constexpr int kRowBits = 21, kColBits = 15;  // tile sizes 2^0..2^20 rows, 2^0..2^14 columns
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static int bits(std::int64_t span) { return int(std::bit_width(std::uint64_t(span))); }
  // Step, row and column take separate bit ranges, so blocks of different steps can share one set
  // without colliding.
  static std::uint64_t key(int s, std::int64_t r, std::int64_t c) {
    return std::uint64_t(s) << 56 | std::uint64_t(r) << 24 | std::uint64_t(c);
  }
  struct filing {
    std::uint32_t area, next;
  };
  struct level {
    // Each step quadruples the side, covering two doublings, hence the halving rounded up. For lr
    // = 3 and lc = 1, 17 row doublings remain and top is 9.
    level(int r, int c) : lr(r), lc(c), top((std::max({kRowBits - 1 - r, kColBits - 1 - c, 0}) + 1) / 2) {}
    int lr, lc, top;  // tiles of 2^lr rows by 2^lc columns; one block of 4^top tiles covers the grid
    std::unordered_map<std::uint64_t, std::uint32_t> head;  // tile -> its last filing
    std::unordered_set<std::uint64_t> marked;             // blocks (step 1..top) some area touches
    bool hits(const mergeGrid& g, const Rect& q, int s, std::int64_t kr, std::int64_t kc) const {
      // First and last row of the block: kr = 1 at step 1 with lr = 3 covers rows 32 to 63.
      const std::int64_t r0 = (kr << (2 * s)) << lr, r1 = (((kr + 1) << (2 * s)) << lr) - 1;
      const std::int64_t c0 = (kc << (2 * s)) << lc, c1 = (((kc + 1) << (2 * s)) << lc) - 1;
      if (r1 < q.From.Row || r0 > q.To.Row || c1 < q.From.Col || c0 > q.To.Col) return false;
      if (s == 0) {
        auto it = head.find(key(0, kr, kc));
        if (it == head.end()) return false;
        // Sharing a tile doesn't prove an overlap, so the areas themselves are compared here.
        for (std::uint32_t f = it->second; f != kNone; f = g.filings_[f].next)
          if (overlaps(g.areas_[g.filings_[f].area], q)) return true;
        return false;
      }
      if (!marked.contains(key(s, kr, kc))) return false;
      if (r0 >= q.From.Row && r1 <= q.To.Row && c0 >= q.From.Col && c1 <= q.To.Col) return true;
      for (std::int64_t i = 0; i < 4; ++i)
        for (std::int64_t j = 0; j < 4; ++j)
          if (hits(g, q, s - 1, kr * 4 + i, kc * 4 + j)) return true;
      return false;
    }
  };
  std::vector<Rect> areas_;
  std::vector<filing> filings_;
  std::array<std::unique_ptr<level>, std::size_t(kRowBits * kColBits)> levels_;
  std::vector<const level*> used_;
};

}  // namespace

// Returns the areas refused for overlapping, exact duplicates included. Single cells and areas off
// the grid are skipped without being reported.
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
    // Added at once, so later areas of the same batch are tested against it as well.
    grid.add(r);
    list.push_back(r);
  }
  // With nothing added, the old list and version stay, and MergeAt's index remains valid.
  if (list.size() != had) {
    view_.merges = std::make_shared<const std::vector<Rect>>(std::move(list));
    ++version_;
  }
  return overlapping;
}

// Takes only areas lying fully inside, as offsets from the corner: B3:C4 within a block starting
// at B2 becomes columns 0 to 1, rows 1 to 2.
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
  // src may be this very sheet, so the moved areas leave it before mergesOutside reads the list;
  // otherwise the old positions could be stored again.
  src.setMerges(std::move(rest), srcFrom, srcTo);
  auto [list, grown] = mergesOutside(to, toEnd);
  for (const Rect& r : moved) {
    Rect p{{r.From.Col + to.Col, r.From.Row + to.Row}, {r.To.Col + to.Col, r.To.Row + to.Row}};
    // An area that would land off the grid or exceed MaxMerges is dropped, and the move goes on.
    if (inGrid(p) && std::int64_t(list.size()) < MaxMerges) list.push_back(p);
  }
  setMerges(std::move(list), grown.From, grown.To);
}

}  // namespace qel::sheet
