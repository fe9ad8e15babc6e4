#include "sheet/store/rangeindex.h"

#include <algorithm>
#include <tuple>

namespace qel::sheet {

std::size_t CellReaders::find(Addr a) const {
  if (n_ <= 1) return n_ == 1 && one_ == a ? 0 : npos;
  if (!at_.empty()) {
    auto it = at_.find(a);
    return it == at_.end() ? npos : it->second;
  }
  for (std::size_t i = 0; i < n_; ++i)
    if (many_[i] == a) return i;
  return npos;
}

bool CellReaders::insert(Addr a) {
  if (find(a) != npos) return false;
  if (n_ == 0) {
    one_ = a;
  } else {
    if (n_ == 1) many_.assign({one_});
    many_.push_back(a);
    if (!at_.empty()) {
      at_.emplace(a, n_);
    } else if (n_ + 1 > indexFrom) {
      at_.reserve(n_ * 2);
      for (std::size_t i = 0; i <= n_; ++i) at_.emplace(many_[i], i);
    }
  }
  ++n_;
  return true;
}

bool CellReaders::erase(Addr a) {
  std::size_t i = find(a);
  if (i == npos) return false;
  --n_;
  if (n_ == 0) return true;  // the one member went; one_ is unused until the next insert
  if (!at_.empty()) {
    at_.erase(a);
    if (i != n_) at_[many_[n_]] = i;
  }
  many_[i] = many_[n_];
  many_.pop_back();
  if (n_ == 1) {
    one_ = many_[0];
    many_ = {};
    at_ = {};
  }
  return true;
}

bool CellReaders::operator==(const CellReaders& o) const {
  if (n_ != o.n_) return false;
  for (Addr a : *this)
    if (!o.contains(a)) return false;
  return true;
}

namespace {

bool queryLess(const Rect& x, const Rect& y) {
  return std::tie(x.From.Row, x.To.Row, x.From.Col, x.To.Col) < std::tie(y.From.Row, y.To.Row, y.From.Col, y.To.Col);
}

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
  if (fresh) stale_ = true;
  it->second.insert(key);
  return fresh;
}

void RangeIndex::Intervals::remove(const Rect& r, Addr key) {
  auto it = users_.find(r);
  if (it == users_.end()) return;
  it->second.erase(key);
  if (it->second.empty()) {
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

std::int64_t RangeIndex::Intervals::fill(std::size_t lo, std::size_t hi) const {
  if (lo >= hi) return -1;
  std::size_t mid = (lo + hi) / 2;
  std::int64_t m = std::max({sorted_[mid].first.To.Row, fill(lo, mid), fill(mid + 1, hi)});
  maxEnd_[mid] = m;
  return m;
}

void RangeIndex::Intervals::query(std::size_t lo, std::size_t hi, Addr a, FnRef<void(Addr)> visit) const {
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (maxEnd_[mid] < a.Row) return;
    query(lo, mid, a, visit);
    const auto& [r, keys] = sorted_[mid];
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
    if (wide(r)) {
      wide_.add(r, key);
      continue;
    }
    for (std::int64_t c = firstCol(r); c <= lastCol(r); ++c) byCol_[c].add(r, key);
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
      if (it->second.empty()) byCol_.erase(it);
    }
  }
}

void RangeIndex::readers(Addr cell, FnRef<void(Addr)> visit) const {
  if (auto it = byCol_.find(cell.Col); it != byCol_.end()) it->second.stab(cell, visit);
  wide_.stab(cell, visit);
}

void RangeIndex::overlapping(Addr from, Addr to, FnRef<void(Addr)> visit) const {
  if (from == to) {
    readers(from, visit);
    return;
  }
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
  auto it = byCol_.find(firstCol(r));
  return it == byCol_.end() ? nullptr : it->second.find(r);
}

std::size_t RangeIndex::size() const {
  std::size_t n = wide_.size();
  for (const auto& [c, set] : byCol_)
    set.each([&, col = c](const Rect& r, const Keys&) { n += firstCol(r) == col ? 1 : 0; });
  return n;
}

bool RangeIndex::built(std::int64_t col) const {
  if (col < 0) return wide_.built();
  auto it = byCol_.find(col);
  return it != byCol_.end() && it->second.built();
}

}  // namespace qel::sheet
