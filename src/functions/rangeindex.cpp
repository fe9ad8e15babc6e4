// The indexes of searched lines: a hash of exact keys and the numbers and texts in order, built from one walk.

#include "functions/rangeindex.h"

#include <bit>
#include <cstring>

#include "base/unicode.h"
#include "functions/eval.h"

namespace qel::functions {

namespace {

// Each step can be undone, so different inputs never share a result. The stirring matters because
// hashAll picks a slot from the low bits alone.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// FNV-1a over the bytes, ASCII letters in lower case.
std::uint64_t foldedBytes(std::string_view s, bool lowerAscii) {
  // With lowerAscii false the bytes count as they are, for text the caller has already folded.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    if (lowerAscii && b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    h = (h ^ b) * 0x100000001b3ull;
  }
  return h;
}

bool isAscii(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// A number as an unsigned key in the same order; both zeros are one key.
std::uint64_t orderKey(double x) {
  // -0.0 equals 0 but has its sign bit set, and would otherwise get a key of its own.
  if (x == 0) x = 0;
  auto b = std::bit_cast<std::uint64_t>(x);
  // Flipping a negative's bits reverses their order and clears the top bit; a positive gets the
  // top bit set, so it sorts above. -1 becomes 0x400FFFFFFFFFFFFF and 1 becomes
  // 0xBFF0000000000000.
  return (b >> 63) ? ~b : b | (std::uint64_t(1) << 63);
}

// Sorts the entries by key, keeping the order of equal keys: a stable radix sort, 16 bits at a time, skipping the
// digits every key shares (most numbers of one column share their top bits).
void radixSort(std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& ids) {
  std::size_t n = keys.size();
  std::vector<std::uint64_t> k2(n);
  std::vector<std::uint32_t> i2(n);
  std::vector<std::size_t> count(65536);
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(count.begin(), count.end(), 0);
    for (std::uint64_t k : keys) ++count[(k >> shift) & 0xffff];
    // The test for n == 0 must come first, as keys[0] does not exist in an empty list.
    if (n == 0 || count[(keys[0] >> shift) & 0xffff] == n) continue;
    std::size_t sum = 0;
    // Counts become the first index of each digit's run: 2, 0, 3 turn into 0, 2, 2.
    for (std::size_t& c : count) {
      std::size_t c0 = c;
      c = sum;
      sum += c0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t d = count[(keys[i] >> shift) & 0xffff]++;
      k2[d] = keys[i];
      i2[d] = ids[i];
    }
    // Swapping after every pass that moved entries leaves the result in the caller's vectors,
    // however many passes were skipped.
    keys.swap(k2);
    ids.swap(i2);
  }
}

template <typename T>
std::size_t bytesOf(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

}  // namespace

// --- One line --------------------------------------------------------------------------------------------------

std::uint64_t LineIndex::KeyHash(const value::Value& v) {
  // The kind goes into the top byte, so TRUE and the number 1 hash apart even if both hold 1 in
  // Num. Equal hashes still do not prove equal values.
  auto k = static_cast<std::uint64_t>(v.Kind) << 56;
  if (v.Kind != value::KindText) return mix(k ^ orderKey(v.Num));
  // ASCII text is lowered byte by byte while hashing, which spares it the folded copies made
  // below.
  if (isAscii(v.Str)) return mix(k ^ foldedBytes(v.Str, true));
  return mix(k ^ foldedBytes(unicode::Fold(unicode::ToLower(v.Str)), false));
}

std::int64_t LineIndex::entryAt(std::uint32_t p) const {
  // A line stored from its top without gaps, the usual table column, needs no search.
  std::size_t n = entries_.size();
  // Positions ascend without repeats, so a last position of n - 1 means entry i sits at position
  // i: three entries ending at 2 must be 0, 1, 2.
  if (n > 0 && entries_.back().pos == n - 1) return p < n ? p : -1;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), p, [](const Entry& e, std::uint32_t q) { return e.pos < q; });
  return it != entries_.end() && it->pos == p ? it - entries_.begin() : -1;
}

// Keeps changed_ sorted and free of duplicates, so its size counts distinct cells, however often
// one of them is written.
void LineIndex::noteChanged(std::uint32_t p) {
  auto it = std::lower_bound(changed_.begin(), changed_.end(), p);
  if (it == changed_.end() || *it != p) changed_.insert(it, p);
}

// A chained table: head_ holds the first entry of a slot and next_ the one after it, both as entry
// index plus one, so that 0 ends a chain. The capacity is a power of two, as mask_ needs, and at
// least twice the entries: 20 entries get 64 slots.
void LineIndex::hashAll() {
  std::size_t n = entries_.size();
  std::size_t cap = 16;
  while (cap < 2 * n) cap *= 2;
  head_.assign(cap, 0);
  next_.assign(n, 0);
  mask_ = cap - 1;
  // Entries go in from the last, so that every slot lists its entries in ascending position.
  for (std::size_t e = n; e > 0; --e) {
    std::size_t slot = hash_[e - 1] & mask_;
    next_[e - 1] = head_[slot];
    head_[slot] = static_cast<std::uint32_t>(e);
  }
}

// Built on the first call for the kind. Every kind but KindBool shares nums_, so k must be a
// number or a bool.
LineIndex::Sorted& LineIndex::sorted(value::Kind k) {
  Sorted& s = k == value::KindBool ? bools_ : nums_;
  if (s.built) return s;
  s.built = true;
  std::vector<std::uint64_t> keys;
  // Entries are met in ascending position, so `at` comes out sorted for lastBefore, and the stable
  // sort lists equal values by position.
  for (std::uint32_t e = 0; e < entries_.size(); ++e) {
    if (entries_[e].kind != k) continue;
    s.order.push_back(e);
    s.at.push_back(entries_[e].pos);
    keys.push_back(orderKey(entries_[e].num));
  }
  radixSort(keys, s.order);
  std::size_t n = s.order.size();
  // The numbers beside the positions rather than looked up through the entries, so that a window of values reads
  // in order.
  s.num.resize(n);
  // Until here order holds entry indexes; each is replaced by its position once its number has
  // been read.
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = entries_[s.order[i]];
    s.num[i] = e.num;
    s.order[i] = e.pos;
  }
  // sufMin[i] is the least position from rank i on, preMin[i] the least among the first i ranks.
  // Positions 4, 1, 3 in value order give sufMin 1, 1, 3, MaxPos and preMin MaxPos, 4, 1, 1. The
  // extra element answers for an empty range.
  s.sufMin.assign(n + 1, MaxPos);
  s.preMin.assign(n + 1, MaxPos);
  for (std::size_t i = n; i > 0; --i) s.sufMin[i - 1] = std::min(s.sufMin[i], s.order[i - 1]);
  for (std::size_t i = 0; i < n; ++i) s.preMin[i + 1] = std::min(s.preMin[i], s.order[i]);
  return s;
}

// Takes one key per text entry, in entry order, so that keys[i] belongs to t.at[i]. The lists are
// appended to, so it must run only once on an index.
void LineIndex::rankTexts(std::vector<std::string> keys) {
  TextRank& t = texts_;
  for (const Entry& e : entries_) {
    if (e.kind == value::KindText) t.at.push_back(e.pos);
  }
  std::vector<std::uint32_t> order(keys.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::size_t n = order.size();
  t.key.reserve(n);
  t.pos.reserve(n);
  for (std::uint32_t i : order) {
    t.key.push_back(std::move(keys[i]));
    t.pos.push_back(t.at[i]);
  }
  t.sufMin.assign(n + 1, MaxPos);
  t.preMin.assign(n + 1, MaxPos);
  for (std::size_t i = n; i > 0; --i) t.sufMin[i - 1] = std::min(t.sufMin[i], t.pos[i - 1]);
  for (std::size_t i = 0; i < n; ++i) t.preMin[i + 1] = std::min(t.preMin[i], t.pos[i]);
}

LineIndex::Ranked LineIndex::ranked(value::Kind k) {
  const Sorted& s = sorted(k);
  return Ranked{s.num, s.order};
}

// The count of values below x, which is also the rank of the first one not below it. Among 1, 3,
// 3, 5 the bounds of 3 are 1 here and 3 in upperBound; minPosFrom(k, 1) then finds the first
// position holding 3 or more.
std::size_t LineIndex::lowerBound(value::Kind k, double x) {
  const auto& v = sorted(k).num;
  return static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), x) - v.begin());
}

std::size_t LineIndex::upperBound(value::Kind k, double x) {
  const auto& v = sorted(k).num;
  return static_cast<std::size_t>(std::upper_bound(v.begin(), v.end(), x) - v.begin());
}

std::uint32_t LineIndex::minPosFrom(value::Kind k, std::size_t i) { return sorted(k).sufMin[i]; }

std::uint32_t LineIndex::minPosBefore(value::Kind k, std::size_t i) { return sorted(k).preMin[i]; }

// The last position strictly before p that holds a value of kind k, or -1 if there is none.
std::int64_t LineIndex::lastBefore(value::Kind k, std::int64_t p) {
  const auto& at = sorted(k).at;
  auto it = std::lower_bound(at.begin(), at.end(), p, [](std::uint32_t a, std::int64_t b) { return a < b; });
  return it == at.begin() ? -1 : static_cast<std::int64_t>(*(it - 1));
}

std::size_t LineIndex::bytes() const {
  std::size_t b = sizeof(LineIndex) + bytesOf(entries_) + bytesOf(hash_) +
                  bytesOf(head_) + bytesOf(next_) + bytesOf(numTexts_) + bytesOf(changed_);
  // Keys of up to 15 characters are counted as lying inside the string object, longer ones with
  // their separate block.
  for (const std::string& k : texts_.key) b += sizeof(std::string) + (k.size() > 15 ? k.capacity() : 0);
  b += bytesOf(texts_.pos) + bytesOf(texts_.sufMin) + bytesOf(texts_.preMin) + bytesOf(texts_.at);
  for (const Sorted* s : {&nums_, &bools_}) {
    b += bytesOf(s->num) + bytesOf(s->order) + bytesOf(s->sufMin) + bytesOf(s->preMin) + bytesOf(s->at);
  }
  return b;
}

// --- The sheet's indexes ---------------------------------------------------------------------------------------

std::size_t RangeIndexes::RectHash::operator()(const formula::Rect& r) const noexcept {
  std::uint64_t h = mix(static_cast<std::uint64_t>(r.From.Col) << 32 ^ static_cast<std::uint64_t>(r.From.Row));
  // The first corner is mixed before the second is joined to it; a plain XOR would give every
  // one-cell line the same value.
  return mix(h ^ (static_cast<std::uint64_t>(r.To.Col) << 32 ^ static_cast<std::uint64_t>(r.To.Row)));
}

std::shared_ptr<LineIndex> RangeIndexes::find(const formula::Rect& line) {
  auto it = lines_.find(line);
  if (it == lines_.end()) return nullptr;
  // Moves the line to the front as the most recently used; splice keeps the stored iterator valid.
  uses_.splice(uses_.begin(), uses_, it->second.use);
  // Parts built on first use since the last look count from now on.
  std::size_t now = it->second.index->bytes();
  bytes_ = bytes_ - it->second.bytes + now;
  it->second.bytes = now;
  // The line found is at the front and the loop leaves one line standing, so it is never the one
  // dropped, even if it alone exceeds the limit.
  std::shared_ptr<LineIndex> found = it->second.index;
  while (bytes_ > maxBytes_ && uses_.size() > 1) drop(uses_.back());
  return found;
}

std::size_t RangeIndexes::Bytes() const {
  std::size_t n = 0;
  for (const auto& [line, kept] : lines_) n += kept.index->bytes();
  return n;
}

void RangeIndexes::keep(const formula::Rect& line, std::shared_ptr<LineIndex> index) {
  std::size_t b = index->bytes();
  // An index over the whole limit is not kept, but the caller can still use the one it holds.
  if (b > maxBytes_) return;
  // emplace does not replace an existing entry, so an older index of the line has to go first.
  drop(line);
  // Parts built on first use have grown the kept indexes since they were counted.
  bytes_ = 0;
  for (auto& [l, kept] : lines_) bytes_ += kept.bytes = kept.index->bytes();
  uses_.push_front(line);
  lines_.emplace(line, Kept{std::move(index), b, uses_.begin()});
  bytes_ += b;
  while (bytes_ > maxBytes_ && uses_.size() > 1) drop(uses_.back());
}

void RangeIndexes::drop(const formula::Rect& line) {
  auto it = lines_.find(line);
  if (it == lines_.end()) return;
  bytes_ -= it->second.bytes;
  // `line` may refer to this very list node, as in drop(uses_.back()), so nothing may read it
  // after the erase.
  uses_.erase(it->second.use);
  lines_.erase(it);
}

// A write does not update the entries; it only notes the position as changed, until more than
// MaxChanged pile up and the index is dropped. A small line's marker goes at once, since the write
// may have brought the line up to the minimum size.
void RangeIndexes::Changed(formula::Addr a) {
  std::vector<formula::Rect> gone;
  for (auto& [line, kept] : lines_) {
    if (!line.Contains(a)) continue;
    LineIndex& ix = *kept.index;
    if (ix.small_) {
      gone.push_back(line);
      continue;
    }
    bool down = line.From.Col == line.To.Col;
    ix.noteChanged(static_cast<std::uint32_t>(down ? a.Row - line.From.Row : a.Col - line.From.Col));
    if (ix.changed_.size() > MaxChanged) gone.push_back(line);
  }
  // Dropped after the walk, because drop erases from the map being iterated.
  for (const formula::Rect& r : gone) drop(r);
}

void RangeIndexes::Drop(const formula::Rect& r) {
  std::vector<formula::Rect> gone;
  for (const auto& [line, kept] : lines_) {
    if (line.From.Col <= r.To.Col && r.From.Col <= line.To.Col && line.From.Row <= r.To.Row &&
        r.From.Row <= line.To.Row) {
      gone.push_back(line);
    }
  }
  for (const formula::Rect& l : gone) drop(l);
}

void RangeIndexes::Clear() {
  lines_.clear();
  uses_.clear();
  bytes_ = 0;
}

// Null tells the caller to walk the cells itself. With `whole` set, an index with changed
// positions is dropped and built anew; otherwise it is returned and the caller must heed changed_.
std::shared_ptr<LineIndex> IndexOf(Reader& r, std::string_view sheet, const formula::Rect& line, bool whole) {
  if (line.From.Col != line.To.Col && line.From.Row != line.To.Row) return nullptr;
  RangeIndexes* c = r.book().Indexes(sheet);
  if (!c) return nullptr;
  if (auto k = c->find(line)) {
    if (!whole || k->changed_.empty()) return k;
    c->drop(line);
  }
  // A cell of the line that searches the line while it is being read walks it instead.
  if (!c->building_.insert(line).second) return nullptr;
  // Takes the line out of building_ on every way out, an exception during the walk included; a
  // line left there would never be indexed again.
  struct Built {
    RangeIndexes* c;
    formula::Rect line;
    ~Built() { c->building_.erase(line); }
  } built{c, line};
  auto ix = std::make_shared<LineIndex>();
  bool down = line.From.Col == line.To.Col;
  r.cells(sheet, line, [&](formula::Addr a, const value::Value& v) {
    auto p = static_cast<std::uint32_t>(down ? a.Row - line.From.Row : a.Col - line.From.Col);
    // entries_ and hash_ grow together, so hash_[e] belongs to entries_[e]. entryAt relies on the
    // cells arriving in ascending position.
    ix->entries_.push_back(LineIndex::Entry{v.Num, p, static_cast<std::uint8_t>(v.Kind)});
    ix->hash_.push_back(LineIndex::KeyHash(v));
    return true;
  });
  // Too few cells to be worth an index: an empty marker is kept instead, so that later searches
  // learn this without another walk.
  if (static_cast<std::int64_t>(ix->entries_.size()) < c->minCells_) {
    auto marker = std::make_shared<LineIndex>();
    marker->small_ = true;
    c->keep(line, marker);
    return marker;
  }
  // bytes() counts capacity, so spare room would be charged against the limit.
  ix->entries_.shrink_to_fit();
  ix->hash_.shrink_to_fit();
  c->keep(line, ix);
  return ix;
}

}  // namespace qel::functions
