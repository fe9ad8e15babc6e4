#pragma once
// Rectangles of one sheet and the cell addresses ("keys") that registered them, with fast stabbing and overlap
// queries. A sheet keeps one for the ranges its formulas read on it (the marking asks it for the readers of a
// changed cell), and the spill and merge features keep their own.
//
// Rows are the interval dimension. A rectangle up to 32 columns wide is registered in one interval set per column
// it covers; a wider one goes once into a single wide set, so a whole-row reference costs one entry instead of
// 16,384. Each set keeps its rectangles sorted by (From.Row, To.Row, From.Col, To.Col) with, over that list read
// as an implicit balanced tree (root at the middle of each span), the largest end row of every subtree: a stabbing
// query is a logarithmic descent plus the rectangles reported, with no tree nodes of its own. The sorted list is
// rebuilt lazily by the first query after a rectangle came or went; adding a key to a rectangle already present
// keeps it.
//
// Keys and rectangles are not validated; a rectangle narrower than 33 columns lying wholly outside columns 0 to
// 16,383 is registered nowhere. Rows are not clamped.
//
// Single-threaded: queries rebuild stale lists, so no query may run during an add or remove on the same index.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "sheet/store/colcounts.h"
#include "sheet/store/occupancy.h"

namespace qel::sheet {

struct RectHash {
  std::size_t operator()(const Rect& r) const noexcept {
    std::hash<Addr> h;
    return h(r.From) * 31 + h(r.To);
  }
};

// The formula cells reading one cell: a set of addresses that holds its first member in place and, from two on,
// an open-addressing table of addresses with no node or index of its own (21 to 43 bytes a member as it grows), as a
// cell such as a rate in $B$1 may be read by every formula of a million-row column. Adding, finding and dropping
// are constant-time on average; a table left at an eighth full is halved. Iteration order is unspecified; equality
// compares the sets.
class CellReaders {
 public:
  CellReaders() = default;
  CellReaders(const CellReaders& o);
  CellReaders& operator=(const CellReaders& o);
  CellReaders(CellReaders&& o) noexcept;
  CellReaders& operator=(CellReaders&& o) noexcept;
  ~CellReaders() = default;

  // False when a was already a member.
  bool insert(Addr a);
  // False when a was no member.
  bool erase(Addr a);
  bool contains(Addr a) const;
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Addr;
    using difference_type = std::ptrdiff_t;
    using pointer = const Addr*;
    using reference = Addr;
    Iter() = default;
    Iter(const Addr* p, const Addr* end) : p_(p), end_(end) { skip(); }
    Addr operator*() const { return *p_; }
    Iter& operator++() {
      ++p_;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++*this;
      return was;
    }
    bool operator==(const Iter& o) const { return p_ == o.p_; }

   private:
    void skip() {
      while (p_ != end_ && p_->Col == FreeCol) ++p_;
    }
    const Addr* p_ = nullptr;
    const Addr* end_ = nullptr;
  };
  Iter begin() const;
  Iter end() const;
  bool operator==(const CellReaders& o) const;

 private:
  // A free slot of the table: no cell lies in that column.
  static constexpr std::int64_t FreeCol = INT64_MIN;
  std::size_t slot(Addr a) const;
  void rehash(std::uint32_t cap);
  void place(Addr a);

  std::uint32_t n_ = 0;
  std::uint32_t cap_ = 0;  // slots of table_, a power of two; 0 while there are fewer than two members
  Addr one_{};             // the member while there is one
  std::unique_ptr<Addr[]> table_;
};

// Rectangles 33 columns wide or wider (To.Col - From.Col of 32 or more) go to the wide set.
inline constexpr std::int64_t WideSpan = 32;

class RangeIndex {
 public:
  // --- Changes ---

  // Registers the key for each rectangle.
  void add(Addr key, std::span<const Rect> rects);
  // Unregisters the key from each rectangle; a rectangle left without keys goes, and a column set left without
  // rectangles goes with it. A key never added changes nothing.
  void remove(Addr key, std::span<const Rect> rects);

  // --- Queries (callbacks get keys; the keys of one rectangle come in no particular order) ---

  // Every key of every rectangle that contains the cell: the cell's column set, then the wide set. A key
  // registered for several rectangles that contain the cell comes once per rectangle.
  void readers(Addr cell, FnRef<void(Addr)> visit) const;
  // Whether no rectangle can hold a cell of the column: answered without hashing.
  bool noneIn(std::int64_t col) const { return cols_.none(col) && wide_.empty(); }
  // Every key of every rectangle that overlaps from..to; a rectangle in several visited column sets comes once per
  // such column. Visits the requested columns or the present column sets, whichever are fewer.
  void overlapping(Addr from, Addr to, FnRef<void(Addr)> visit) const;
  // The same answer as overlapping, by a plain scan of the sets without their sorted lists.
  void usersIn(Addr from, Addr to, FnRef<void(Addr)> visit) const;

  // --- Inspection ---

  // The keys registered for exactly this rectangle, or null.
  const std::unordered_set<Addr>* usersOf(const Rect& r) const;
  // Distinct rectangles registered.
  std::size_t size() const;
  // Column sets present.
  std::size_t columns() const { return byCol_.size(); }
  // Whether the column's set (or, for -1, the wide set) has a current sorted list; for tests.
  bool built(std::int64_t col) const;

 private:
  using Keys = std::unordered_set<Addr>;

  class Intervals {
   public:
    // Whether r was new to the set.
    bool add(const Rect& r, Addr key);
    void remove(const Rect& r, Addr key);
    bool empty() const { return users_.empty(); }
    std::size_t size() const { return users_.size(); }
    const Keys* find(const Rect& r) const;
    bool built() const { return !stale_; }
    void stab(Addr a, FnRef<void(Addr)> visit) const;
    void overlap(Addr from, Addr to, FnRef<void(Addr)> visit) const;
    // Every rectangle with its keys, in no particular order.
    template <typename F>
    void each(F&& f) const {
      for (const auto& [r, keys] : users_) f(r, keys);
    }

   private:
    void build() const;
    std::int64_t fill(std::size_t lo, std::size_t hi) const;
    void query(std::size_t lo, std::size_t hi, Addr a, FnRef<void(Addr)> visit) const;
    void queryRect(std::size_t lo, std::size_t hi, Addr from, Addr to, FnRef<void(Addr)> visit) const;

    std::unordered_map<Rect, Keys, RectHash> users_;
    // The query order, each rectangle with its key set (node-based map: the pointers stay valid).
    mutable std::vector<std::pair<Rect, const Keys*>> sorted_;
    mutable std::vector<std::int64_t> maxEnd_;
    mutable bool stale_ = false;
  };

  static bool wide(const Rect& r) { return r.To.Col - r.From.Col >= WideSpan; }

  std::unordered_map<std::int64_t, Intervals> byCol_;
  ColCounts cols_;  // 1 for a column byCol_ holds
  Intervals wide_;
};

}  // namespace qel::sheet
