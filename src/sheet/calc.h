#pragma once
// The calculation states of one sheet during a recalculation: a flat map from cell address to a one-byte state.
// A cell without an entry is not part of the pass and keeps its stored value. The marking (or a full
// recalculation) fills the map with pending cells, the evaluation pass moves them on and drops the map at its end.
//
// Layout: the entries in insertion order (packed keys and states, so the pass visits cells in the order they
// were marked, which for a full recalculation is the store's order) and an open-addressing table of positions
// into them. No allocation per entry. The table takes in new entries at the first lookup after them: a full
// recalculation whose pass reads its cells by position (the levels) builds none. So lookups, though const, are for
// one thread at a time. A fresh map may first take whole stretches of a column (a sort's moved rows): their
// positions follow from their rows, and the table holds only the entries after them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/unset.h"
#include "formula/ref.h"

namespace qel::sheet {

enum CalcState : std::uint8_t {
  CalcAbsent = 0,
  CalcPending = 1,    // to be evaluated in this pass
  CalcEvaluating = 2, // on the evaluation stack
  CalcDone = 3,       // done in this pass
  CalcDeferred = 4,   // postponed after the depth limit
};

class CalcMap {
 public:
  // CalcAbsent when the address has no entry.
  CalcState get(formula::Addr a) const {
    std::uint32_t i = find(pack(a));
    return i == 0 ? CalcAbsent : CalcState(states_[i - 1]);
  }
  // The entry's position, or NoPos without one.
  static constexpr std::uint32_t NoPos = 0xFFFFFFFFu;
  std::uint32_t position(formula::Addr a) const { return find(pack(a)) - 1; }
  // Sets the state, making an entry at the end of the order when the address has none.
  void set(formula::Addr a, CalcState st);
  // Makes an entry at the end of the order for an address known to have none (filling a fresh map).
  void add(formula::Addr a, CalcState st) {
    if (sortedFrom_ < keys_.size() && pack(a) < keys_.back()) sortedFrom_ = SIZE_MAX;
    keys_.push_back(pack(a));
    states_.push_back(st);
    seen_ |= seenBit(pack(a));
  }
  // Makes an entry at the end of the order unless the address has one; whether it made one.
  bool addAbsent(formula::Addr a, CalcState st) {
    const std::uint64_t k = pack(a);
    if (find(k) != 0) return false;
    if (sortedFrom_ < keys_.size() && k < keys_.back()) sortedFrom_ = SIZE_MAX;
    keys_.push_back(k);
    states_.push_back(st);
    seen_ |= seenBit(k);
    return true;
  }
  // Makes a fresh map's entries: the addresses walk(add) gives to add, at most `most` and each once, in state st.
  template <typename Walk>
  void fill(std::size_t most, CalcState st, Walk&& walk) {
    keys_.resize(most);
    std::size_t n = 0;
    walk([&](formula::Addr a) { keys_[n++] = pack(a); });
    keys_.resize(n);
    states_.assign(n, st);
    seen_ = ~std::uint64_t(0);
  }
  // Makes n more entries of a fresh map in state st, at the end of its order: write(keys, from) gives their
  // packed addresses (pack) in place, keys[i] that of position from + i, from any thread; each may set the
  // state of its own positions (setAt).
  template <typename Write>
  void append(std::size_t n, CalcState st, Write&& write) {
    const std::size_t from = keys_.size();
    keys_.resize(from + n);
    states_.resize(from + n, st);
    seen_ = ~std::uint64_t(0);
    write(keys_.data() + from, from);
  }
  // Makes entries for rows lo..hi of column col in state st, at the end of the order, none of them present: while
  // the map holds only such stretches, each above the last, their positions need no table.
  void appendRows(std::int64_t col, std::int64_t lo, std::int64_t hi, CalcState st) {
    const std::size_t from = keys_.size(), n = std::size_t(hi - lo + 1);
    const std::uint64_t first = pack(formula::Addr{col, lo});
    const bool stretch = runsEnd_ == from && (stretches_.empty() || first > stretches_.back().last);
    keys_.resize(from + n);
    states_.resize(from + n, st);
    for (std::size_t i = 0; i < n; ++i) keys_[from + i] = first + i;
    seen_ = ~std::uint64_t(0);
    if (stretch) {
      stretches_.push_back(Stretch{first, first + n - 1, std::uint32_t(from)});
      runsEnd_ = indexed_ = from + n;
    }
  }
  // The stretches appendRows made, in their order: visit(col, lo, hi, at), rows lo..hi of the column taking the
  // positions from at on.
  template <typename Visit>
  void eachStretch(Visit&& visit) const {
    for (const Stretch& r : stretches_) {
      const formula::Addr a = unpack(r.first);
      visit(a.Col, a.Row, a.Row + std::int64_t(r.last - r.first), r.at);
    }
  }
  std::size_t size() const { return keys_.size(); }
  // Whether appendRows made a stretch.
  bool stretched() const { return !stretches_.empty(); }
  // Drops every entry, keeping the storage.
  void clear() {
    keys_.clear();
    states_.clear();
    seen_ = 0;
    // Only an indexed map wrote its table; a small one searched its entries.
    if (indexed_ > runsEnd_) std::fill(slots_.begin(), slots_.end(), 0);
    indexed_ = 0;
    runsEnd_ = 0;
    stretches_.clear();
    richOrder_ = false;
    sortedFrom_ = SIZE_MAX;
  }
  // Entries the map holds without growing.
  std::size_t capacity() const { return keys_.capacity(); }
  // Whether entry i is the cell store's rich entry i, every one of them in use: a full recalculation's map of a
  // store with no free entries, whose pass can then find records without asking the store.
  bool richOrder() const { return richOrder_; }
  void setRichOrder(bool on) { richOrder_ = on; }
  // The entries from `from` on are in ascending address order (column, then row), so that their positions are
  // found by bisection, from any thread and without the table; SIZE_MAX for none. Set by whoever fills the map so.
  std::size_t sortedFrom() const { return sortedFrom_; }
  void setSortedFrom(std::size_t from) { sortedFrom_ = from; }
  // The position of an address among the sorted entries, or NoPos.
  std::uint32_t sortedPosition(formula::Addr a) const {
    std::uint64_t k = pack(a);
    auto it = std::lower_bound(keys_.begin() + std::ptrdiff_t(std::min(sortedFrom_, keys_.size())), keys_.end(), k);
    return it != keys_.end() && *it == k ? std::uint32_t(it - keys_.begin()) : NoPos;
  }
  // Puts every entry into the table now, so that position is a pure read from then on (for workers).
  void indexNow() const {
    if (indexed_ < keys_.size()) index();
  }
  // Whether some entry is still pending.
  bool anyPending() const {
    return !states_.empty() && std::memchr(states_.data(), CalcPending, states_.size()) != nullptr;
  }
  // The entries still pending.
  std::size_t pendingCount() const { return std::size_t(std::count(states_.begin(), states_.end(), CalcPending)); }
  bool empty() const { return keys_.empty(); }

  // Entries by position, in insertion order.
  formula::Addr addrAt(std::size_t i) const { return unpack(keys_[i]); }
  CalcState stateAt(std::size_t i) const { return CalcState(states_[i]); }
  void setAt(std::size_t i, CalcState st) { states_[i] = st; }

  static std::uint64_t pack(formula::Addr a) {
    return (std::uint64_t(std::uint32_t(a.Col)) << 32) | std::uint32_t(a.Row);
  }
  static formula::Addr unpack(std::uint64_t k) {
    return formula::Addr{std::int64_t(std::int32_t(k >> 32)), std::int64_t(std::int32_t(k & 0xFFFFFFFFu))};
  }

 private:
  // Runs of 16 rows of a column take neighbouring slots, so a pass going down a column reads the table in order.
  static std::size_t hash(std::uint64_t k) {
    std::uint64_t g = k >> 4;
    g ^= g >> 31;
    g *= 0x9E3779B97F4A7C15ull;
    return std::size_t(((g ^ (g >> 29)) << 4) | (k & 15));
  }
  // A map this small is searched straight through, which costs less than keeping its table: an edit's pass marks
  // a handful of cells and looks each up as it marks it.
  static constexpr std::size_t Scanned = 16;
  static std::uint64_t seenBit(std::uint64_t k) { return std::uint64_t(1) << ((k * 0x9E3779B97F4A7C15ull) >> 58); }
  // The position + 1 of the key's entry, 0 when absent.
  std::uint32_t find(std::uint64_t k) const {
    if (keys_.size() <= Scanned) {
      if ((seen_ & seenBit(k)) == 0) return 0;
      for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == k) return std::uint32_t(i + 1);
      return 0;
    }
    if (runsEnd_ > 0) {
      if (std::uint32_t i = inStretch(k)) return i;
      if (runsEnd_ == keys_.size()) return 0;
    }
    if (indexed_ < keys_.size()) index();
    if (slots_.empty()) return 0;
    for (std::size_t h = hash(k) & mask_;; h = (h + 1) & mask_) {
      std::uint32_t i = slots_[h];
      if (i == 0 || keys_[i - 1] == k) return i;
    }
  }
  // Puts the entries from indexed_ on into the table, growing it first when they would fill it past half.
  void index() const;
  // The position + 1 of the key among the stretches, 0 outside them.
  std::uint32_t inStretch(std::uint64_t k) const {
    auto it = std::upper_bound(stretches_.begin(), stretches_.end(), k,
                               [](std::uint64_t x, const Stretch& r) { return x < r.first; });
    if (it == stretches_.begin() || k > std::prev(it)->last) return 0;
    --it;
    return it->at + std::uint32_t(k - it->first) + 1;
  }
  // Rows of one column taking consecutive positions from at, their keys first..last.
  struct Stretch {
    std::uint64_t first, last;
    std::uint32_t at;
  };

  // Keys are written once each by whoever fills the map, so growing them leaves them unset.
  UnsetVector<std::uint64_t> keys_;
  std::vector<std::uint8_t> states_;
  mutable std::vector<std::uint32_t> slots_;  // position + 1; 0 empty
  mutable std::size_t mask_ = 0;
  mutable std::size_t indexed_ = 0;  // entries before it are in the table, or in the stretches
  std::size_t runsEnd_ = 0;          // the entries before it are the stretches'
  std::vector<Stretch> stretches_;
  bool richOrder_ = false;
  std::size_t sortedFrom_ = SIZE_MAX;
  // One bit per key added one by one, by a hash of it (all set once keys were written in bulk): most keys a small
  // map lacks are told absent without the search.
  std::uint64_t seen_ = 0;
};

}  // namespace qel::sheet
