#pragma once
// Indexes over the lines (one column or one row of a sheet) that lookups and criteria search: built once from one
// walk of the line's stored cells, shared by every formula that reads the same line, and kept by the host across
// recalculations for as long as the cells of the line stay as they were.
//
// A line's index holds its stored cells as entries in ascending position with their kind and number, a hash of
// each entry's exact-match key, and, built on first use, the numbers and booleans in value order and the texts
// that read as numbers. A host that keeps indexes (a Book whose Indexes answers) tells its RangeIndexes of every
// cell it is about to change: an index over that cell notes the position as changed, and searches read such
// positions live beside what the index says of the rest; past MaxChanged such positions, or for a search that
// needs every entry in order, the index is built again. Everything a search takes from an index is checked
// against the rules of its function, so the indexed and the scanning searches give the same answers.
//
// A RangeIndexes is used by one thread at a time, like the Reader that asks it.

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formula/ref.h"
#include "value/value.h"

namespace qel::functions {

class Reader;

// What the indexes kept for one sheet may hold in all, in bytes; the least recently used go first.
inline constexpr std::size_t MaxIndexBytes = std::size_t(256) << 20;
// Lines with fewer stored cells are searched by their walk: their index would cost more than it saves.
inline constexpr std::int64_t MinIndexCells = 64;
// Changed positions an index answers beside before it is built again.
inline constexpr std::size_t MaxChanged = 256;

class LineIndex {
 public:
  // The hash of v's exact-match key: numbers and booleans by kind and number, texts by kind and their text in
  // lower case and folded, so that texts equal without regard to case hash alike.
  static std::uint64_t KeyHash(const value::Value& v);

  std::size_t size() const { return entries_.size(); }
  // Whether the line has too few stored cells to be indexed; such an index holds nothing.
  bool small() const { return small_; }
  std::uint32_t pos(std::size_t e) const { return entries_[e].pos; }
  value::Kind kind(std::size_t e) const { return static_cast<value::Kind>(entries_[e].kind); }
  double num(std::size_t e) const { return entries_[e].num; }
  // The positions changed since the build, ascending; the entries there say nothing.
  std::span<const std::uint32_t> changed() const { return changed_; }
  bool isChanged(std::uint32_t p) const { return !changed_.empty() && std::binary_search(changed_.begin(), changed_.end(), p); }
  // The entry at position p, or -1 when no cell was stored there.
  std::int64_t entryAt(std::uint32_t p) const;

  // Visits, in ascending position, the unchanged entries whose key hashes like v's and whose kind is v's, until
  // visit(entry) gives false. Numbers and booleans visited equal v exactly; texts still need their check.
  template <typename F>
  void candidates(const value::Value& v, F&& visit) {
    if (entries_.empty()) return;
    // A line that is only summed or counted never needs its table.
    if (head_.empty()) hashAll();
    std::uint64_t h = KeyHash(v);
    auto want = static_cast<std::uint8_t>(v.Kind);
    for (std::uint32_t e = head_[h & mask_]; e != 0; e = next_[e - 1]) {
      std::size_t i = e - 1;
      if (hash_[i] != h) continue;
      const Entry& x = entries_[i];
      if (x.kind != want || (v.Kind != value::KindText && x.num != v.Num) || isChanged(x.pos)) continue;
      if (!visit(i)) return;
    }
  }

  // The numbers and positions of the entries of kind k (numbers or booleans), side by side in the order of number,
  // then position; built on first use.
  struct Ranked {
    std::span<const double> num;
    std::span<const std::uint32_t> pos;
  };
  Ranked ranked(value::Kind k);
  // Offsets into ranked(k): the first entry whose number is at least x, and the first whose number is above x.
  std::size_t lowerBound(value::Kind k, double x);
  std::size_t upperBound(value::Kind k, double x);
  // The smallest position among ranked(k) from i on, and among its first i entries (MaxPos when none).
  std::uint32_t minPosFrom(value::Kind k, std::size_t i);
  std::uint32_t minPosBefore(value::Kind k, std::size_t i);
  // The largest position below p of an entry of kind k, or -1.
  std::int64_t lastBefore(value::Kind k, std::int64_t p);
  static constexpr std::uint32_t MaxPos = 0xffffffffu;

  // The texts that read as numbers other than times (how a number criterion meets a text), as (number, entry)
  // in number order; read through read(position) on first use.
  template <typename Read>
  std::span<const std::pair<double, std::uint32_t>> numericTexts(Read&& read);

  // The texts in the order of value::Compare, which is the byte order of their upper case, with their positions;
  // read through read(position), which gives a text's upper case, on first use.
  struct TextRank {
    std::vector<std::string> key;      // upper case, in order
    std::vector<std::uint32_t> pos;    // beside them
    std::vector<std::uint32_t> sufMin; // as for numbers
    std::vector<std::uint32_t> preMin;
    std::vector<std::uint32_t> at;     // positions of the texts, ascending
  };
  template <typename Read>
  const TextRank& textRank(Read&& read);

  std::size_t bytes() const;

 private:
  friend class RangeIndexes;
  friend std::shared_ptr<LineIndex> IndexOf(Reader& r, std::string_view sheet, const formula::Rect& line, bool whole);

  struct Entry {
    double num;
    std::uint32_t pos;
    std::uint8_t kind;
  };
  struct Sorted {
    bool built = false;
    std::vector<double> num;            // the numbers of the kind in order
    std::vector<std::uint32_t> order;   // their positions
    std::vector<std::uint32_t> sufMin;  // sufMin[i]: the smallest position of order[i..]
    std::vector<std::uint32_t> preMin;  // preMin[i]: the smallest position of order[..i)
    std::vector<std::uint32_t> at;      // positions of the kind, ascending
  };
  Sorted& sorted(value::Kind k);
  void hashAll();
  void noteChanged(std::uint32_t p);

  bool small_ = false;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> hash_;
  std::vector<std::uint32_t> head_;  // slot → entry + 1 of its first entry, 0 for none
  std::vector<std::uint32_t> next_;  // entry → entry + 1 of the next in its slot, ascending
  std::uint64_t mask_ = 0;
  Sorted nums_, bools_;
  bool ranked_ = false;
  TextRank texts_;
  void rankTexts(std::vector<std::string> keys);
  bool textsRead_ = false;
  std::vector<std::pair<double, std::uint32_t>> numTexts_;
  std::vector<std::uint32_t> changed_;
};

// The indexes a host keeps for one sheet, by line.
class RangeIndexes {
 public:
  explicit RangeIndexes(std::size_t maxBytes = MaxIndexBytes, std::int64_t minCells = MinIndexCells)
      : maxBytes_(maxBytes), minCells_(minCells) {}

  // The cell at a is about to change (or has changed): every index over it notes the position.
  void Changed(formula::Addr a);
  // Every cell of r may have changed: the indexes meeting it go.
  void Drop(const formula::Rect& r);
  // Every cell may have changed.
  void Clear();
  // What the kept indexes hold, in bytes, and how many there are.
  std::size_t Bytes() const;
  std::size_t Count() const { return lines_.size(); }

 private:
  friend std::shared_ptr<LineIndex> IndexOf(Reader& r, std::string_view sheet, const formula::Rect& line, bool whole);

  struct RectHash {
    std::size_t operator()(const formula::Rect& r) const noexcept;
  };
  struct Kept {
    std::shared_ptr<LineIndex> index;
    std::size_t bytes = 0;
    std::list<formula::Rect>::iterator use;
  };
  std::shared_ptr<LineIndex> find(const formula::Rect& line);
  void keep(const formula::Rect& line, std::shared_ptr<LineIndex> index);
  void drop(const formula::Rect& line);

  std::size_t maxBytes_;
  std::int64_t minCells_;
  std::size_t bytes_ = 0;
  std::unordered_map<formula::Rect, Kept, RectHash> lines_;
  std::list<formula::Rect> uses_;  // most recently used first
  std::unordered_set<formula::Rect, RectHash> building_;
};

// The index of the line (one column or one row) of the sheet as the formula names it, built when missing; null
// when the host keeps no indexes, while the line's own index is being built (a cell of it searching the same
// line), or when it is too large for the budget. whole: the search needs every entry as it stands, so an index
// with changed positions is built again.
std::shared_ptr<LineIndex> IndexOf(Reader& r, std::string_view sheet, const formula::Rect& line, bool whole);

template <typename Read>
std::span<const std::pair<double, std::uint32_t>> LineIndex::numericTexts(Read&& read) {
  if (!textsRead_) {
    textsRead_ = true;
    for (std::uint32_t e = 0; e < entries_.size(); ++e) {
      if (entries_[e].kind != value::KindText) continue;
      if (auto x = read(entries_[e].pos)) numTexts_.emplace_back(*x, e);
    }
    std::sort(numTexts_.begin(), numTexts_.end());
  }
  return numTexts_;
}

template <typename Read>
const LineIndex::TextRank& LineIndex::textRank(Read&& read) {
  if (!ranked_) {
    ranked_ = true;
    std::vector<std::string> keys;
    for (const Entry& e : entries_) {
      if (e.kind == value::KindText) keys.push_back(read(e.pos));
    }
    rankTexts(std::move(keys));
  }
  return texts_;
}

}  // namespace qel::functions
