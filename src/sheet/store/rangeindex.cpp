// The range interval index: rectangles and the cells that registered them, with stabbing and overlap queries.

#include "sheet/store/rangeindex.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace qel::sheet {

// Equal capacity means equal slots, so the table is copied as it stands, with no rehash.
CellReaders::CellReaders(const CellReaders& o) : n_(o.n_), cap_(o.cap_), one_(o.one_) {
  if (cap_ == 0) return;
  table_ = std::make_unique<Addr[]>(cap_);
  std::copy(o.table_.get(), o.table_.get() + cap_, table_.get());
}

// Copies first and then moves, so an allocation that throws leaves this set unchanged.
CellReaders& CellReaders::operator=(const CellReaders& o) {
  if (this != &o) *this = CellReaders(o);
  return *this;
}

// Zeroing both counts leaves the source a valid empty set; a capacity kept without its table would
// send lookups into a null pointer.
CellReaders::CellReaders(CellReaders&& o) noexcept
    : n_(std::exchange(o.n_, 0)), cap_(std::exchange(o.cap_, 0)), one_(o.one_), table_(std::move(o.table_)) {}

CellReaders& CellReaders::operator=(CellReaders&& o) noexcept {
  n_ = std::exchange(o.n_, 0);
  cap_ = std::exchange(o.cap_, 0);
  one_ = o.one_;
  table_ = std::move(o.table_);
  return *this;
}

std::size_t CellReaders::slot(Addr a) const {
  // Consecutive rows of one column land in consecutive slots (a column's readers are mostly runs of rows, and a
  // table filled in row order is then written in order), with the higher row bits folded in so that rows at a
  // power-of-two stride do not all share one slot.
  std::uint64_t row = std::uint64_t(a.Row);
  std::uint64_t h = row ^ (row >> 7) ^ (row >> 14) ^ ((std::uint64_t(a.Col) * 0x9E3779B97F4A7C15ull) >> 32);
  // cap_ must be a power of two and not 0. With 128 slots, rows 128 and 256 of column 0 go to
  // slots 1 and 2 instead of both to 0.
  return std::size_t(h & (cap_ - 1));
}

// Needs a free slot and an address not yet present; it tests neither.
void CellReaders::place(Addr a) {
  std::size_t i = slot(a);
  while (table_[i].Col != FreeCol) i = (i + 1) & (cap_ - 1);
  table_[i] = a;
}

void CellReaders::rehash(std::uint32_t cap) {
  std::unique_ptr<Addr[]> old = std::move(table_);
  std::uint32_t oldCap = cap_;
  cap_ = cap;
  table_ = std::make_unique<Addr[]>(cap_);
  std::fill(table_.get(), table_.get() + cap_, Addr{FreeCol, 0});
  // The new cap_ and table_ must be in place by now, since place() and slot() use them. Coming
  // from the one-member form oldCap is 0, so the caller has to place one_ itself.
  for (std::uint32_t i = 0; i < oldCap; ++i)
    if (old[i].Col != FreeCol) place(old[i]);
}

bool CellReaders::contains(Addr a) const {
  if (cap_ == 0) return n_ == 1 && one_ == a;
  // The loop ends because insert() keeps at least a quarter of the slots free.
  for (std::size_t i = slot(a);; i = (i + 1) & (cap_ - 1)) {
    if (table_[i] == a) return true;
    if (table_[i].Col == FreeCol) return false;
  }
}

bool CellReaders::insert(Addr a) {
  if (contains(a)) return false;
  if (n_ == 0) {
    one_ = a;
  } else {
    if (cap_ == 0) {
      rehash(4);
      place(one_);
    } else if ((std::uint64_t(n_) + 1) * 4 > std::uint64_t(cap_) * 3) {
      // The table stays at most three quarters full: 4 slots take 3 members, and the fourth (16 >
      // 12) doubles it.
      rehash(cap_ * 2);
    }
    place(a);
  }
  ++n_;
  return true;
}

bool CellReaders::erase(Addr a) {
  if (cap_ == 0) {
    if (n_ != 1 || one_ != a) return false;
    n_ = 0;
    return true;
  }
  const std::size_t mask = cap_ - 1;
  std::size_t i = slot(a);
  while (table_[i] != a) {
    if (table_[i].Col == FreeCol) return false;
    i = (i + 1) & mask;
  }
  // Backward shift: a later member of the probe run moves into the hole unless its home lies after the hole.
  for (std::size_t j = (i + 1) & mask; table_[j].Col != FreeCol; j = (j + 1) & mask) {
    std::size_t home = slot(table_[j]);
    // Distances are taken around the ring. With 8 slots, the hole at 6 and j = 0, a member with
    // home 7 stays (1 < 2), as slot 6 lies before its probe start; one with home 6 moves.
    if (((j - home) & mask) >= ((j - i) & mask)) {
      table_[i] = table_[j];
      i = j;
    }
  }
  table_[i] = Addr{FreeCol, 0};
  --n_;
  if (n_ == 1) {
    one_ = *begin();
    table_.reset();
    cap_ = 0;
  } else if (cap_ > 4 && std::uint64_t(n_) * 8 < cap_) {
    // Halving below an eighth leaves the table under a quarter full, far from the growth limit, so
    // alternating inserts and erases do not rehash each time.
    rehash(cap_ / 2);
  }
  return true;
}

CellReaders::Iter CellReaders::begin() const {
  if (cap_ == 0) return Iter(&one_, &one_ + n_);
  return Iter(table_.get(), table_.get() + cap_);
}

CellReaders::Iter CellReaders::end() const {
  if (cap_ == 0) return Iter(&one_ + n_, &one_ + n_);
  return Iter(table_.get() + cap_, table_.get() + cap_);
}

bool CellReaders::operator==(const CellReaders& o) const {
  // Members are distinct, so equal sizes and containment one way prove equality.
  if (n_ != o.n_) return false;
  for (Addr a : *this)
    if (!o.contains(a)) return false;
  return true;
}

namespace {

bool queryLess(const Rect& x, const Rect& y) {
  return std::tie(x.From.Row, x.To.Row, x.From.Col, x.To.Col) < std::tie(y.From.Row, y.To.Row, y.From.Col, y.To.Col);
}

// For a rectangle wholly outside the sheet's columns the first ends up after the last, so loops
// over them do nothing.
std::int64_t firstCol(const Rect& r) { return std::max<std::int64_t>(r.From.Col, 0); }
std::int64_t lastCol(const Rect& r) { return std::min<std::int64_t>(r.To.Col, formula::MaxCols - 1); }

bool meets(const Rect& r, Addr from, Addr to) {
  return std::max(r.From.Col, from.Col) <= std::min(r.To.Col, to.Col) &&
         std::max(r.From.Row, from.Row) <= std::min(r.To.Row, to.Row);
}

}  // namespace

// --- One interval set ------------------------------------------------------------------------------------------

bool RangeIndex::Intervals::add(const Rect& r, Addr key) {
  auto [it, fresh] = users_.try_emplace(r);
  // A new key on a known rectangle needs no rebuild, because sorted_ points at the live key set.
  if (fresh) stale_ = true;
  it->second.insert(key);
  return fresh;
}

void RangeIndex::Intervals::remove(const Rect& r, Addr key) {
  auto it = users_.find(r);
  if (it == users_.end()) return;
  it->second.erase(key);
  if (it->second.empty()) {
    // This leaves a dangling key pointer in sorted_, so stale_ must be set to force a rebuild
    // before the next search.
    users_.erase(it);
    stale_ = true;
  }
}

const RangeIndex::Keys* RangeIndex::Intervals::find(const Rect& r) const {
  auto it = users_.find(r);
  return it == users_.end() ? nullptr : &it->second;
}

void RangeIndex::Intervals::build() const {
  sorted_.clear();
  sorted_.reserve(users_.size());
  for (const auto& [r, keys] : users_) sorted_.emplace_back(r, &keys);
  std::sort(sorted_.begin(), sorted_.end(), [](const auto& x, const auto& y) { return queryLess(x.first, y.first); });
  maxEnd_.resize(sorted_.size());
  fill(0, sorted_.size());
  stale_ = false;
}

// Stores at the middle of each span the largest end row in that span; query() must compute the
// middle the same way. End rows 9, 4, 6 give a maxEnd_ of 9, 9, 6.
std::int64_t RangeIndex::Intervals::fill(std::size_t lo, std::size_t hi) const {
  if (lo >= hi) return -1;
  std::size_t mid = (lo + hi) / 2;
  std::int64_t m = std::max({sorted_[mid].first.To.Row, fill(lo, mid), fill(mid + 1, hi)});
  maxEnd_[mid] = m;
  return m;
}

// Recurses left and loops right. For rows 0-9, 2-4 and 5-6 and a cell in row 7, the first can be
// reported, the second ends too early, and the third is cut off by its maxEnd_ of 6. visit must
// not change the index, whose sets are being walked.
void RangeIndex::Intervals::query(std::size_t lo, std::size_t hi, Addr a, FnRef<void(Addr)> visit) const {
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (maxEnd_[mid] < a.Row) return;
    query(lo, mid, a, visit);
    const auto& [r, keys] = sorted_[mid];
    // Later entries start at this row or further down, so the rest of the span cannot contain the
    // cell.
    if (r.From.Row > a.Row) return;
    if (r.From.Col <= a.Col && a.Col <= r.To.Col && r.To.Row >= a.Row)
      for (Addr k : *keys) visit(k);
    lo = mid + 1;
  }
}

void RangeIndex::Intervals::queryRect(std::size_t lo, std::size_t hi, Addr from, Addr to,
                                      FnRef<void(Addr)> visit) const {
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (maxEnd_[mid] < from.Row) return;
    queryRect(lo, mid, from, to, visit);
    const auto& [r, keys] = sorted_[mid];
    if (r.From.Row > to.Row) return;
    if (meets(r, from, to))
      for (Addr k : *keys) visit(k);
    lo = mid + 1;
  }
}

void RangeIndex::Intervals::stab(Addr a, FnRef<void(Addr)> visit) const {
  if (users_.empty()) return;
  if (stale_) build();
  query(0, sorted_.size(), a, visit);
}

void RangeIndex::Intervals::overlap(Addr from, Addr to, FnRef<void(Addr)> visit) const {
  if (users_.empty()) return;
  if (stale_) build();
  queryRect(0, sorted_.size(), from, to, visit);
}

// --- The index -------------------------------------------------------------------------------------------------

void RangeIndex::add(Addr key, std::span<const Rect> rects) {
  for (const Rect& r : rects) {
    // Columns 0 to 31 go into 32 column sets, 0 to 32 into the wide set. remove() and usersOf()
    // choose by the same test, so they look where the rectangle was stored.
    if (wide(r)) {
      wide_.add(r, key);
      continue;
    }
    for (std::int64_t c = firstCol(r); c <= lastCol(r); ++c) {
      auto [it, fresh] = byCol_.try_emplace(c);
      if (fresh) cols_.add(c);
      it->second.add(r, key);
    }
  }
}

void RangeIndex::remove(Addr key, std::span<const Rect> rects) {
  for (const Rect& r : rects) {
    if (wide(r)) {
      wide_.remove(r, key);
      continue;
    }
    for (std::int64_t c = firstCol(r); c <= lastCol(r); ++c) {
      auto it = byCol_.find(c);
      if (it == byCol_.end()) continue;
      it->second.remove(r, key);
      if (it->second.empty()) {
        byCol_.erase(it);
        cols_.drop(c);
      }
    }
  }
}

void RangeIndex::readers(Addr cell, FnRef<void(Addr)> visit) const {
  if (!cols_.none(cell.Col))
    if (auto it = byCol_.find(cell.Col); it != byCol_.end()) it->second.stab(cell, visit);
  wide_.stab(cell, visit);
}

void RangeIndex::overlapping(Addr from, Addr to, FnRef<void(Addr)> visit) const {
  if (from == to) {
    readers(from, visit);
    return;
  }
  // A span of three columns is looked up column by column when at least three sets exist; with
  // fewer, scanning the sets is shorter.
  if (to.Col - from.Col < std::int64_t(byCol_.size())) {
    for (std::int64_t c = from.Col; c <= to.Col; ++c)
      if (auto it = byCol_.find(c); it != byCol_.end()) it->second.overlap(from, to, visit);
  } else {
    for (const auto& [c, set] : byCol_)
      if (c >= from.Col && c <= to.Col) set.overlap(from, to, visit);
  }
  wide_.overlap(from, to, visit);
}

void RangeIndex::usersIn(Addr from, Addr to, FnRef<void(Addr)> visit) const {
  auto scan = [&](const Rect& r, const Keys& keys) {
    if (r.From.Col <= to.Col && r.To.Col >= from.Col && r.From.Row <= to.Row && r.To.Row >= from.Row)
      for (Addr k : keys) visit(k);
  };
  for (const auto& [c, set] : byCol_)
    if (c >= from.Col && c <= to.Col) set.each(scan);
  wide_.each(scan);
}

const std::unordered_set<Addr>* RangeIndex::usersOf(const Rect& r) const {
  if (wide(r)) return wide_.find(r);
  // add() gives each covered column the same keys, so the first column's set answers for all of
  // them.
  auto it = byCol_.find(firstCol(r));
  return it == byCol_.end() ? nullptr : it->second.find(r);
}

std::size_t RangeIndex::size() const {
  std::size_t n = wide_.size();
  // A rectangle over columns 1 to 3 sits in three sets and is counted in column 1's alone.
  for (const auto& [c, set] : byCol_)
    set.each([&, col = c](const Rect& r, const Keys&) { n += firstCol(r) == col ? 1 : 0; });
  return n;
}

bool RangeIndex::built(std::int64_t col) const {
  // The wide set also counts as built before its first rectangle, since stale_ starts false; an
  // absent column does not.
  if (col < 0) return wide_.built();
  auto it = byCol_.find(col);
  return it != byCol_.end() && it->second.built();
}

}  // namespace qel::sheet
