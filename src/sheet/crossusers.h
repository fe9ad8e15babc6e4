#pragma once
// The formula cells of a workbook that read another sheet. A column of lookups into a table elsewhere holds a
// million of them, one below the other: kept per sheet and column as runs of consecutive rows, such a column is one
// run instead of a million hash nodes. Reads like a set of cells, in no order a caller may rely on.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <unordered_set>
#include <utility>

#include "sheet/history.h"

namespace qel::sheet {

class CrossUsers {
  // Per sheet and column, the runs of rows: first row to last, disjoint and never adjacent.
  using Runs = std::map<std::int64_t, std::int64_t>;
  using Cols = std::map<std::pair<Sheet*, std::int64_t>, Runs>;

 public:
  // Adds the cell; false when it was there.
  bool insert(const Loc& l) {
    Runs& runs = cols_[{l.s, l.a.Col}];
    const std::int64_t r = l.a.Row;
    auto next = runs.upper_bound(r);
    if (next != runs.begin()) {
      auto prev = std::prev(next);
      if (prev->second >= r) return false;
      if (prev->second + 1 == r) {
        prev->second = r;
        if (next != runs.end() && next->first == r + 1) {
          prev->second = next->second;
          runs.erase(next);
        }
        ++n_;
        return true;
      }
    }
    if (next != runs.end() && next->first == r + 1) {
      const std::int64_t last = next->second;
      runs.erase(next);
      runs.emplace(r, last);
    } else {
      runs.emplace(r, r);
    }
    ++n_;
    return true;
  }
  // Adds rows r0..r1 of a column, none of which is there yet, as one run: a column of a million formulas
  // reading another sheet comes in at once.
  void insertRows(Sheet* s, std::int64_t col, std::int64_t r0, std::int64_t r1) {
    Runs& runs = cols_[{s, col}];
    std::int64_t first = r0, last = r1;
    auto next = runs.upper_bound(r1);
    if (next != runs.end() && next->first == r1 + 1) {
      last = next->second;
      next = runs.erase(next);
    }
    if (next != runs.begin()) {
      if (auto prev = std::prev(next); prev->second + 1 == r0) {
        first = prev->first;
        runs.erase(prev);
      }
    }
    runs.emplace(first, last);
    n_ += std::size_t(r1 - r0 + 1);
  }
  // Takes the cell out; false when it was not there.
  bool erase(const Loc& l) {
    auto col = cols_.find({l.s, l.a.Col});
    if (col == cols_.end()) return false;
    Runs& runs = col->second;
    const std::int64_t r = l.a.Row;
    auto it = runs.upper_bound(r);
    if (it == runs.begin()) return false;
    --it;
    const std::int64_t first = it->first, last = it->second;
    if (last < r) return false;
    runs.erase(it);
    if (first < r) runs.emplace(first, r - 1);
    if (r < last) runs.emplace(r + 1, last);
    if (runs.empty()) cols_.erase(col);
    --n_;
    return true;
  }
  bool contains(const Loc& l) const {
    auto col = cols_.find({l.s, l.a.Col});
    if (col == cols_.end()) return false;
    auto it = col->second.upper_bound(l.a.Row);
    return it != col->second.begin() && std::prev(it)->second >= l.a.Row;
  }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  // Runs held, over all columns: for tests and measurements.
  std::size_t runs() const {
    std::size_t n = 0;
    for (const auto& [k, runs] : cols_) n += runs.size();
    return n;
  }

  // Each cell once.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Loc;
    using difference_type = std::ptrdiff_t;
    using pointer = const Loc*;
    using reference = const Loc&;
    iterator() = default;
    const Loc& operator*() const { return at_; }
    const Loc* operator->() const { return &at_; }
    iterator& operator++() {
      if (at_.a.Row < run_->second) {
        ++at_.a.Row;
        return *this;
      }
      if (++run_ == col_->second.end()) {
        if (++col_ == end_) return *this;
        run_ = col_->second.begin();
      }
      aim();
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator& o) const {
      if (col_ == end_ || o.col_ == o.end_) return (col_ == end_) == (o.col_ == o.end_);
      return col_ == o.col_ && at_ == o.at_;
    }

   private:
    friend class CrossUsers;
    iterator(Cols::const_iterator col, Cols::const_iterator end) : col_(col), end_(end) {
      if (col_ != end_) {
        run_ = col_->second.begin();
        aim();
      }
    }
    void aim() { at_ = Loc{col_->first.first, Addr{col_->first.second, run_->first}}; }
    Cols::const_iterator col_, end_;
    Runs::const_iterator run_;
    Loc at_;
  };
  iterator begin() const { return iterator(cols_.begin(), cols_.end()); }
  iterator end() const { return iterator(cols_.end(), cols_.end()); }

  // The same cells as the set: what a fresh count of a workbook's readers is checked against.
  friend bool operator==(const CrossUsers& u, const std::unordered_set<Loc>& set) {
    if (u.size() != set.size()) return false;
    for (const Loc& l : set)
      if (!u.contains(l)) return false;
    return true;
  }

 private:
  Cols cols_;
  std::size_t n_ = 0;
};

}  // namespace qel::sheet
