// Sorting the rows of a range, and the order of cell values it uses.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "base/unset.h"
#include "sheet/store/cores.h"
#include "sheet/calc/reader.h"
#include "sheet/formulaops.h"
#include "sheet/history_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

int kindRank(const value::Value& v) {
  switch (v.Kind) {
    case value::KindNumber:
      return 0;
    case value::KindText:
      return 1;
    case value::KindBool:
      return 2;
    case value::KindError:
      return 3;
    default:
      return 4;
  }
}

int threeWay(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// A key value read once per row and prepared for comparing: the kind's rank (NoValue for an empty value), the
// number, and for texts and errors the index of the lower-case form in a list beside the values (16 bytes a value,
// where numbers need nothing more).
constexpr std::uint8_t NoValue = 5;
struct KeyVal {
  double num;
  std::uint32_t low;
  std::uint8_t rank;
};
constexpr KeyVal NoKey{0, 0, NoValue};

KeyVal keyOf(const value::Value& v, std::vector<std::string>& lows) {
  KeyVal k = NoKey;
  if (v.Kind == value::KindEmpty) return k;
  k.rank = std::uint8_t(kindRank(v));
  if (k.rank == 0 || k.rank == 2) k.num = v.Num;
  if (k.rank == 1 || k.rank == 3) {
    k.low = std::uint32_t(lows.size());
    lows.push_back(unicode::ToLower(v.Str));
  }
  return k;
}

// sortCompare of two prepared values, neither empty.
int compareKeys(const KeyVal& a, const KeyVal& b, const std::vector<std::string>& lows) {
  if (a.rank != b.rank) return int(a.rank) - int(b.rank);
  switch (a.rank) {
    case 0:
    case 2:
      return threeWay(a.num, b.num);
    case 1:
    case 3: {
      int c = lows[a.low].compare(lows[b.low]);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      return 0;
  }
}

// The number's place among numbers as an unsigned key: equal numbers give equal keys (both zeros alike), and
// the keys of larger numbers are larger.
constexpr std::uint64_t numberKey(double d) {
  if (d == 0) d = 0;
  const auto bits = std::bit_cast<std::uint64_t>(d);
  return bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63);
}

// The fewest rows worth a thread of their own.
constexpr std::size_t ShareRows = 65536;

// Runs part(t, begin, end) over w parts of 0..n, a core each, the parts in order of t; gives w. Parts of fewer
// than ShareRows rows are not worth their threads.
template <typename F>
std::size_t inParts(std::size_t n, F&& part) {
  const std::size_t w = std::clamp<std::size_t>(n / ShareRows, 1, coreCount());
  onAllCores(w, 1, [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t) part(t, n * t / w, n * (t + 1) / w);
  });
  return w;
}

// Sorts the entries by key, stably, a digit of 11 bits at a time from the lowest; digits every key shares are
// skipped.
struct Keyed {
  std::uint64_t key;
  std::uint32_t i;
};
constexpr int RadixBits = 11, RadixPasses = (64 + RadixBits - 1) / RadixBits;
constexpr std::size_t RadixBuckets = std::size_t(1) << RadixBits;
constexpr std::size_t digitOf(std::uint64_t key, int pass) {
  return std::size_t(key >> (pass * RadixBits)) & (RadixBuckets - 1);
}
void radixSort(UnsetVector<Keyed>& v) {
  std::vector<std::array<std::uint32_t, RadixBuckets>> counts(RadixPasses);
  for (auto& c : counts) c.fill(0);
  for (const Keyed& e : v)
    for (int p = 0; p < RadixPasses; ++p) ++counts[std::size_t(p)][digitOf(e.key, p)];
  UnsetVector<Keyed> tmp(v.size());
  for (int p = 0; p < RadixPasses; ++p) {
    auto& c = counts[std::size_t(p)];
    if (std::any_of(c.begin(), c.end(), [&](std::uint32_t n) { return n == v.size(); })) continue;
    std::uint32_t sum = 0;
    for (auto& n : c) sum += std::exchange(n, sum);
    for (const Keyed& e : v) tmp[c[digitOf(e.key, p)]++] = e;
    v.swap(tmp);
  }
}

// radixSort with the entries cut into a stretch a core: each pass counts every stretch's digits, then each
// stretch writes its entries from where the stretches before it end within each digit, so the order stays stable.
void radixSortOnCores(UnsetVector<Keyed>& v, std::size_t w) {
  const std::size_t n = v.size();
  using Counts = std::array<std::uint32_t, RadixBuckets>;
  std::vector<Counts> counts(w * RadixPasses);  // stretch t's counts of pass p at t * RadixPasses + p
  auto count = [&](const Keyed* from, int pass) {
    onAllCores(w, 1, [&](std::size_t t0, std::size_t t1) {
      for (std::size_t t = t0; t < t1; ++t) {
        Counts* c = &counts[t * RadixPasses];
        for (int p = 0; p < RadixPasses; ++p)
          if (pass < 0 || p == pass) c[p].fill(0);
        for (const Keyed* e = from + n * t / w; e != from + n * (t + 1) / w; ++e) {
          if (pass >= 0) {
            ++c[pass][digitOf(e->key, pass)];
            continue;
          }
          for (int p = 0; p < RadixPasses; ++p) ++c[p][digitOf(e->key, p)];
        }
      }
    });
  };
  // Every pass's totals first (the same in any order of the entries), to skip the digits every key shares.
  count(v.data(), -1);
  std::array<bool, RadixPasses> shared{};
  for (int p = 0; p < RadixPasses; ++p)
    for (std::size_t b = 0; b < RadixBuckets && !shared[std::size_t(p)]; ++b) {
      std::size_t total = 0;
      for (std::size_t t = 0; t < w; ++t) total += counts[t * RadixPasses + std::size_t(p)][b];
      shared[std::size_t(p)] = total == n;
    }
  UnsetVector<Keyed> tmp(n);
  Keyed *src = v.data(), *dst = tmp.data();
  bool counted = true;  // the stretches' counts hold for the entries as src holds them
  for (int p = 0; p < RadixPasses; ++p) {
    if (shared[std::size_t(p)]) continue;
    if (!counted) count(src, p);
    counted = false;
    onAllCores(w, 1, [&](std::size_t t0, std::size_t t1) {
      for (std::size_t t = t0; t < t1; ++t) {
        Counts at;
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < RadixBuckets; ++b)
          for (std::size_t u = 0; u < w; ++u) {
            if (u == t) at[b] = sum;
            sum += counts[u * RadixPasses + std::size_t(p)][b];
          }
        for (const Keyed* e = src + n * t / w; e != src + n * (t + 1) / w; ++e) dst[at[digitOf(e->key, p)]++] = *e;
      }
    });
    std::swap(src, dst);
  }
  if (src != v.data()) std::copy(src, src + n, v.data());
}

// Sorts entries whose i ascend by key, stably, on every core: the entries go to one of up to 4,096 runs by their
// key's place among keys sampled evenly from them (each stretch writing from where the stretches before it end), so
// that keys crowded in a part of their span (numbers, whose bits bunch by their size) still share out evenly; each
// run is then sorted on its own, in the cache, by key and then i. Keys so often equal that one run takes many
// entries take the passes of radixSortOnCores instead.
void sortOnCores(UnsetVector<Keyed>& v) {
  const std::size_t n = v.size(), w = std::clamp<std::size_t>(n / ShareRows, 1, coreCount());
  if (w == 1) {
    radixSort(v);
    return;
  }
  constexpr std::size_t Runs = 4096, Sample = Runs * 4;
  std::vector<std::uint64_t> sample(Sample);
  for (std::size_t j = 0; j < Sample; ++j) sample[j] = v[j * n / Sample].key;
  std::sort(sample.begin(), sample.end());
  if (sample.front() == sample.back() && std::all_of(v.begin(), v.end(), [&](const Keyed& e) {
        return e.key == sample.front();
      }))
    return;  // one key: already in order
  // Run b takes the keys above split[b - 1] up to split[b]; equal keys share a run.
  std::vector<std::uint64_t> split;
  split.reserve(Runs - 1);
  for (std::size_t b = 1; b < Runs; ++b) {
    const std::uint64_t k = sample[b * Sample / Runs];
    if (split.empty() || split.back() != k) split.push_back(k);
  }
  const std::size_t runs = split.size() + 1;
  UnsetVector<std::uint16_t> runIn(n);  // the run of each entry
  // The count of splits below the key, by halving without branches: a key's run is found in a dozen steps that
  // wait for no misjudged branch.
  auto runOf = [&](std::uint64_t key) {
    const std::uint64_t *first = split.data(), *base = first;
    if (split.empty()) return std::size_t(0);
    std::size_t len = split.size();
    while (len > 1) {
      const std::size_t half = len / 2;
      base = base[half - 1] < key ? base + half : base;
      len -= half;
    }
    return std::size_t(base - first) + (*base < key);
  };
  std::vector<std::uint32_t> counts(w * runs, 0);  // stretch t's count of run b at t * runs + b
  onAllCores(w, 1, [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t)
      for (std::size_t j = n * t / w; j != n * (t + 1) / w; ++j) {
        const std::size_t b = runOf(v[j].key);
        runIn[j] = std::uint16_t(b);
        ++counts[t * runs + b];
      }
  });
  std::vector<std::uint32_t> starts(runs + 1, 0);  // where each run begins, and the end
  std::size_t largest = 0;
  for (std::size_t b = 0; b < runs; ++b) {
    std::size_t total = 0;
    for (std::size_t t = 0; t < w; ++t) total += counts[t * runs + b];
    largest = std::max(largest, total);
    starts[b + 1] = starts[b] + std::uint32_t(total);
  }
  if (largest > n / 8) {
    radixSortOnCores(v, w);
    return;
  }
  UnsetVector<Keyed> tmp(n);
  onAllCores(w, 1, [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t) {
      std::vector<std::uint32_t> at(runs);
      for (std::size_t b = 0; b < runs; ++b) {
        at[b] = starts[b];
        for (std::size_t u = 0; u < t; ++u) at[b] += counts[u * runs + b];
      }
      for (std::size_t j = n * t / w; j != n * (t + 1) / w; ++j) tmp[at[runIn[j]]++] = v[j];
    }
  });
  // The runs back in place, each sorted: a thread takes the runs that begin in its stretch.
  onAllCores(w, 1, [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t) {
      auto firstFrom = [&](std::size_t at) {
        return std::size_t(std::lower_bound(starts.begin(), starts.begin() + std::ptrdiff_t(runs), std::uint32_t(at)) -
                           starts.begin());
      };
      for (std::size_t b = firstFrom(n * t / w), b1 = firstFrom(n * (t + 1) / w); b < b1; ++b) {
        Keyed *from = tmp.data() + starts[b], *to = tmp.data() + starts[b + 1], *out = v.data() + starts[b];
        std::copy(from, to, out);
        std::sort(out, out + (to - from),
                  [](const Keyed& x, const Keyed& y) { return x.key != y.key ? x.key < y.key : x.i < y.i; });
      }
    }
  });
}

}  // namespace

int sortCompare(const value::Value& a, const value::Value& b) {
  if (a.Kind == value::KindEmpty || b.Kind == value::KindEmpty) {
    int ra = kindRank(a), rb = kindRank(b);
    return ra - rb;
  }
  std::vector<std::string> lows;
  KeyVal ka = keyOf(a, lows), kb = keyOf(b, lows);
  return compareKeys(ka, kb, lows);
}

namespace {

// The part of r a sort takes: cut to the used part of the sheet.
Rect sortedPart(const Sheet& s, Rect r) {
  if (auto used = s.UsedRange()) {
    r.To.Col = std::min(r.To.Col, used->To.Col);
    r.To.Row = std::min(r.To.Row, used->To.Row);
  }
  return r;
}

}  // namespace

std::int64_t Sheet::SortUndoCost(Rect r) const {
  r = sortedPart(*this, NewRect(r.From, r.To));
  // As the sort decides (its moveAsOne) and the row move does: a row that one of its cells shapes sends every cell
  // down the cell road, whose records the move keeps whole.
  bool asOrder = detail::rowsMoveFree(*this, r);
  for (const auto& [row, shapers] : shapers_.rows) asOrder = asOrder && (row < r.From.Row || row > r.To.Row);
  if (!asOrder || r.From.Row >= r.To.Row) return UndoCost(r);
  // What RowMove::size counts: the order, and the records that leave their rows, which are kept whole; a formula
  // travels with its row instead.
  std::int64_t cost = 64 + 4 * (r.To.Row - r.From.Row + 1);
  cells_.richCells([&](Addr a, sheet::Cell& c) {
    if (r.Contains(a) && !detail::mayTravel(c)) cost += cellSize(c) + 44;
    return true;
  });
  return cost;
}

void Sheet::SortRange(Addr from, Addr to, const std::vector<SortKey>& keys) {
  Rect r = sortedPart(*this, NewRect(from, to));
  if (keys.empty() || r.From.Row >= r.To.Row || r.To.Col < r.From.Col || !MergesIn(r.From, r.To).empty()) return;

  // The sort in its steps: the rows that hold cells, their keys read, the rows that have a key, their order (as
  // unsigned keys on every core, or by comparing), the rows without a key placed after them, and the move of the
  // rows as one change. The members are what the steps share; the methods are the steps. The class is local to this
  // member so that it reaches the sheet's store as the member does.
  class sorter {
   public:
    sorter(Sheet& s, Rect r, const std::vector<SortKey>& keys)
        : s_(s), r_(r), keys_(keys), r0_(r.From.Row), r1_(r.To.Row), height_(r1_ - r0_ + 1), nk_(keys.size()) {}

    void run() {
      holdRows();
      readKeys();
      keyRows();
      if (numericFirstKey())
        orderByNumbers();
      else
        orderByComparing();
      vals_ = {};
      lows_ = {};
      if (!placeBlankRows()) return;
      at_ = {};
      rows_ = {};
      moveAsOne();
    }

   private:
    std::int64_t rowOf(std::size_t i) const { return everyRow_ ? r0_ + std::int64_t(i) : rows_[i]; }
    std::int32_t indexOf(std::int64_t row) const {
      return everyRow_ ? std::int32_t(row - r0_) : at_[std::size_t(row - r0_)];
    }

    // The rows that hold a stored cell in the range, ascending: the occupancy words of its columns together, the
    // rows counted from the top of r0's block so that the words line up.
    void holdRows() {
      const std::int64_t top = r0_ - r0_ % BlockRows;
      UnsetVector<std::uint64_t> held(std::size_t((r1_ - top) / 64 + 1), 0);
      for (std::int32_t c : s_.cells_.stored().colsIn(r_.From.Col, r_.To.Col)) {
        const ColIndex& ci = *s_.cells_.stored().col(c);
        for (auto it = std::lower_bound(ci.ids.begin(), ci.ids.end(), std::int32_t(r0_ / BlockRows));
             it != ci.ids.end() && *it <= r1_ / BlockRows; ++it) {
          const RowBlock& b = *ci.blocks[std::size_t(*it)];
          const std::size_t w0 = std::size_t((std::int64_t(*it) * BlockRows - top) / 64);
          for (std::size_t w = 0; w < std::size_t(BlockWords) && w0 + w < held.size(); ++w) held[w0 + w] |= b.bits[w];
        }
      }
      // Each part of the words numbers its rows from the count of the parts before it.
      std::vector<std::uint32_t> before(held.size() + 1, 0);
      auto inRange = [&](std::size_t w) {
        const std::int64_t first = top + std::int64_t(w) * 64;
        if (first + 63 < r0_) return std::uint64_t(0);
        std::uint64_t bits = held[w];
        if (first < r0_) bits &= ~std::uint64_t(0) << (r0_ - first);
        if (first + 63 > r1_) bits &= r1_ < first ? 0 : ~std::uint64_t(0) >> (63 - (r1_ - first));
        return bits;
      };
      for (std::size_t w = 0; w < held.size(); ++w)
        before[w + 1] = before[w] + std::uint32_t(std::popcount(inRange(w)));
      // When every row holds a cell (as in most tables) the rows are their own list.
      everyRow_ = before.back() == std::uint64_t(height_);
      listed_ = before.back();
      if (everyRow_) return;
      at_.resize(std::size_t(height_));  // row - r0 to its index in rows, -1 for a row without cells
      rows_.resize(listed_);
      inParts(held.size(), [&](std::size_t, std::size_t w0, std::size_t w1) {
        for (std::size_t w = w0; w < w1; ++w) {
          const std::int64_t first = std::max(r0_, top + std::int64_t(w) * 64),
                             last = std::min(r1_, top + std::int64_t(w) * 64 + 63);
          for (std::int64_t row = first; row <= last; ++row) at_[std::size_t(row - r0_)] = -1;
          std::uint32_t i = before[w];
          for (std::uint64_t bits = inRange(w); bits; bits &= bits - 1, ++i) {
            const std::int64_t row = top + std::int64_t(w) * 64 + std::countr_zero(bits);
            at_[std::size_t(row - r0_)] = std::int32_t(i);
            rows_[i] = row;
          }
        }
      });
    }

    // The key values of each listed row, read once straight from the slots, numbers and booleans on the threads
    // that share out the rows; a row is keyed when one of them is not empty. The other slots wait for this thread,
    // which lowers each string of the store once.
    void readKeys() {
      vals_.resize(listed_ * nk_);
      isKeyed_.resize(listed_);
      struct later {
        std::uint32_t i;
        std::uint32_t k;
        std::int64_t row;
        Slot sl;
      };
      std::vector<std::vector<later>> waiting(coreCount());
      inParts(listed_, [&](std::size_t t, std::size_t i0, std::size_t i1) {
        std::fill(vals_.begin() + std::ptrdiff_t(i0 * nk_), vals_.begin() + std::ptrdiff_t(i1 * nk_), NoKey);
        if (i0 == i1) return;
        for (std::size_t k = 0; k < nk_; ++k) {
          const std::int64_t kc = keys_[k].Col;
          s_.cells_.colSlots(kc, rowOf(i0), rowOf(i1 - 1), [&](std::int64_t row, const Slot& sl, bool) {
            const std::int32_t i = indexOf(row);
            if (i < 0) return true;  // a key column outside the range, on a row without cells in it
            KeyVal& kv = vals_[std::size_t(i) * nk_ + k];
            const std::uint8_t base = sl.base();
            if (base == SlotNumber || base == SlotBool) {
              kv.rank = base == SlotNumber ? 0 : 2;
              kv.num = sl.num;
            } else {
              waiting[t].push_back(later{std::uint32_t(i), std::uint32_t(k), row, sl});
            }
            return true;
          });
        }
        for (std::size_t i = i0; i < i1; ++i) {
          bool any = false;
          for (std::size_t k = 0; k < nk_ && !any; ++k) any = vals_[i * nk_ + k].rank != NoValue;
          isKeyed_[i] = any;
        }
      });
      std::vector<std::uint32_t> lowOfRef;  // string index to 1 + its entry in lows
      for (const std::vector<later>& part : waiting)
        for (const auto& [i, k, row, sl] : part) {
          KeyVal& kv = vals_[std::size_t(i) * nk_ + k];
          const std::uint8_t base = sl.base();
          if (base == SlotText && sl.ref != 0) {
            if (lowOfRef.size() <= sl.ref) lowOfRef.resize(std::size_t(sl.ref) + 1, 0);
            std::uint32_t& low = lowOfRef[sl.ref];
            if (low == 0) {
              lows_.push_back(unicode::ToLower(s_.cells_.strs().str(sl.ref)));
              low = std::uint32_t(lows_.size());
            }
            kv.rank = 1;
            kv.low = low - 1;
          } else if (base == SlotRich) {
            kv = keyOf(s_.cells_.value({keys_[k].Col, row}), lows_);
          } else {
            ValueView v = s_.cells_.slotView(sl);
            kv = keyOf(value::Value{v.Kind, v.Num, std::string(v.Str)}, lows_);
          }
          isKeyed_[i] = isKeyed_[i] || kv.rank != NoValue;
        }
    }

    // The keyed rows in order, each part from the count of the parts before it.
    void keyRows() {
      std::vector<std::size_t> keyedBefore(coreCount() + 1, 0);
      const std::size_t parts = inParts(listed_, [&](std::size_t t, std::size_t i0, std::size_t i1) {
        keyedBefore[t + 1] =
            std::size_t(std::count(isKeyed_.begin() + std::ptrdiff_t(i0), isKeyed_.begin() + std::ptrdiff_t(i1), 1));
      });
      for (std::size_t t = 0; t < parts; ++t) keyedBefore[t + 1] += keyedBefore[t];
      keyed_.resize(keyedBefore[parts]);
      inParts(listed_, [&](std::size_t t, std::size_t i0, std::size_t i1) {
        std::size_t k = keyedBefore[t];
        for (std::size_t i = i0; i < i1; ++i)
          if (isKeyed_[i]) keyed_[k++] = std::uint32_t(i);
      });
    }

    // Rows x and y by the keys from the key `from` on.
    int compareRows(std::uint32_t x, std::uint32_t y, std::size_t from) const {
      for (std::size_t k = from; k < nk_; ++k) {
        const KeyVal &a = vals_[x * nk_ + k], &b = vals_[y * nk_ + k];
        bool ea = a.rank == NoValue, eb = b.rank == NoValue;
        if (ea || eb) {
          if (ea != eb) return ea ? 1 : -1;  // a value comes first, either way
          continue;
        }
        int c = a.rank == 1 && b.rank == 1 && a.low == b.low ? 0 : compareKeys(a, b, lows_);
        if (keys_[k].Desc) c = -c;
        if (c != 0) return c;
      }
      return 0;
    }

    // Whether no keyed row's first key is NaN: then the first key sorts as unsigned keys.
    bool numericFirstKey() {
      std::vector<char> numericIn(coreCount(), 1);
      inParts(keyed_.size(), [&](std::size_t t, std::size_t j0, std::size_t j1) {
        numericIn[t] =
            std::all_of(keyed_.begin() + std::ptrdiff_t(j0), keyed_.begin() + std::ptrdiff_t(j1), [&](std::uint32_t i) {
              const KeyVal& kv = vals_[i * nk_];
              return kv.rank != 0 || !std::isnan(kv.num);
            });
      });
      return std::all_of(numericIn.begin(), numericIn.end(), [](char n) { return n != 0; });
    }

    // The first key as unsigned keys: numbers in their order, then texts, booleans and errors, each kind above the
    // one before it (texts and errors by the place of their lower-case form among all of them), every key turned
    // over descending; rows without a first key last either way, ties broken by the later keys.
    void orderByNumbers() {
      const bool desc0 = keys_[0].Desc;
      // The place of each lower-case form among all of them, equal forms in one place.
      std::vector<std::uint32_t> lowRank(lows_.size());
      {
        std::vector<std::uint32_t> byText(lows_.size());
        for (std::size_t k = 0; k < byText.size(); ++k) byText[k] = std::uint32_t(k);
        std::sort(byText.begin(), byText.end(), [&](std::uint32_t x, std::uint32_t y) { return lows_[x] < lows_[y]; });
        for (std::size_t k = 0, place = 0; k < byText.size(); ++k) {
          if (k > 0 && lows_[byText[k]] != lows_[byText[k - 1]]) ++place;
          lowRank[byText[k]] = std::uint32_t(place);
        }
      }
      UnsetVector<Keyed> ents(keyed_.size());
      constexpr std::uint64_t Last = ~std::uint64_t(0), AboveNumbers = numberKey(HUGE_VAL) + 1,
                              Booleans = AboveNumbers + (std::uint64_t(1) << 33), Errors = Booleans + 2;
      onAllCores(keyed_.size(), ShareRows, [&](std::size_t from, std::size_t end) {
        for (std::size_t j = from; j < end; ++j) {
          const std::uint32_t i = keyed_[j];
          const KeyVal& kv = vals_[i * nk_];
          std::uint64_t key = Last;
          switch (kv.rank) {
            case 0: key = numberKey(kv.num); break;
            case 1: key = AboveNumbers + lowRank[kv.low]; break;
            case 2: key = Booleans + (kv.num != 0); break;
            case 3: key = Errors + lowRank[kv.low]; break;
            default: break;
          }
          if (desc0 && key != Last) key = ~key;
          ents[j] = Keyed{key, i};
        }
      });
      sortOnCores(ents);
      if (nk_ == 1) {
        inParts(ents.size(), [&](std::size_t, std::size_t j0, std::size_t j1) {
          for (std::size_t j = j0; j < j1; ++j) keyed_[j] = ents[j].i;
        });
        return;
      }
      for (std::size_t l = 0, e; l < ents.size(); l = e) {
        for (e = l + 1; e < ents.size() && ents[e].key == ents[l].key;) ++e;
        if (e - l > 1)
          std::stable_sort(ents.begin() + std::ptrdiff_t(l), ents.begin() + std::ptrdiff_t(e),
                           [&](const Keyed& x, const Keyed& y) { return compareRows(x.i, y.i, 1) < 0; });
        for (std::size_t j = l; j < e; ++j) keyed_[j] = ents[j].i;
      }
    }

    // A stable sort by comparing, for a first key with NaN among its numbers. The first key's rank and number
    // travel with the row index, so most comparisons read nothing else.
    void orderByComparing() {
      const bool desc0 = keys_[0].Desc;
      struct Ent {
        double num;
        std::uint32_t i;
        std::uint8_t rank;
      };
      UnsetVector<Ent> ents;
      ents.reserve(keyed_.size());
      for (std::uint32_t i : keyed_) ents.push_back(Ent{vals_[i * nk_].num, i, vals_[i * nk_].rank});
      std::stable_sort(ents.begin(), ents.end(), [&](const Ent& x, const Ent& y) {
        if (x.rank != y.rank) {
          if (x.rank == NoValue || y.rank == NoValue) return y.rank == NoValue;  // a value comes first, either way
          return desc0 ? y.rank < x.rank : x.rank < y.rank;
        }
        int c = 0;
        if (x.rank == 0 || x.rank == 2) {
          c = threeWay(x.num, y.num);
        } else if (x.rank == 1 || x.rank == 3) {
          const KeyVal &a = vals_[x.i * nk_], &b = vals_[y.i * nk_];
          c = a.low == b.low ? 0 : compareKeys(a, b, lows_);
        }
        if (desc0) c = -c;
        if (c != 0) return c < 0;
        return nk_ > 1 && compareRows(x.i, y.i, 1) < 0;
      });
      for (std::size_t l = 0; l < ents.size(); ++l) keyed_[l] = ents[l].i;
    }

    // Keyed rows fill the range from its top in sorted order; each blank row moves down past the keyed rows below
    // it, so blank rows keep their order after the keyed ones. Rows without cells fill the places left, in order.
    // False when no row moves.
    bool placeBlankRows() {
      constexpr auto None = std::uint32_t(-1);
      order_.resize(static_cast<std::size_t>(height_));  // row - r0 to its new row - r0
      if (!everyRow_)
        inParts(order_.size(), [&](std::size_t, std::size_t k0, std::size_t k1) {
          std::fill(order_.begin() + std::ptrdiff_t(k0), order_.begin() + std::ptrdiff_t(k1), None);
        });
      std::vector<char> sameIn(coreCount(), 1);
      inParts(keyed_.size(), [&](std::size_t t, std::size_t l0, std::size_t l1) {
        bool same = true;
        for (std::size_t l = l0; l < l1; ++l) {
          const auto k = std::size_t(rowOf(keyed_[l]) - r0_);
          order_[k] = std::uint32_t(l);
          same = same && k == l;
        }
        sameIn[t] = same;
      });
      bool same = std::all_of(sameIn.begin(), sameIn.end(), [](char v) { return v != 0; });
      std::int64_t below = 0;
      for (std::size_t i = listed_; keyed_.size() < listed_ && i-- > 0;) {
        if (isKeyed_[i]) {
          ++below;
        } else {
          order_[std::size_t(rowOf(i) - r0_)] = std::uint32_t(rowOf(i) - r0_ + below);
          same = same && below == 0;
        }
      }
      if (same) return false;
      if (listed_ < order_.size()) {
        std::vector<bool> taken(order_.size(), false);
        for (std::uint32_t q : order_)
          if (q != None) taken[q] = true;
        for (std::size_t k = 0, free = 0; k < order_.size(); ++k) {
          if (order_[k] != None) continue;
          while (taken[free]) ++free;
          order_[k] = std::uint32_t(free++);
        }
      }
      return true;
    }

    // The rows moved as one change. The step keeps the order rather than the cells, when nothing it holds of this
    // sheet comes between: undo then moves the rows back. A range an array spills over, a sheet with pivot output
    // or regions keeps its cells as any edit does.
    void moveAsOne() {
      // The formulas' values from before the move, kept for an undo while its step alone changes anything.
      std::shared_ptr<detail::MovedValues> kept;
      const RowMove* filed = nullptr;
      s_.wb_->change(&s_, "sort " + r_.String(), r_, [&] {
        History& h = s_.wb_->hist();
        Step* st = h.open && !h.off ? h.open.get() : nullptr;
        const bool asOrder =
            st && detail::rowsMoveFree(s_, r_) && !st->cells.contains(&s_) && !st->moveOf(&s_);
        const bool alone = asOrder && h.depth == 1 && st->cells.empty() && st->moves.empty() && h.dirty.empty();
        MovedRows done;
        {
          // Kept as an order, the move keeps no pre-images.
          struct off {
            History* h;
            ~off() {
              if (h) h->off = false;
            }
          } on{asOrder ? &h : nullptr};
          if (asOrder) h.off = true;
          done = s_.moveRows(r_, order_, {});
        }
        if (asOrder) {
          st->moves.push_back(RowMove{&s_, r_, RowMove::inverse(order_), std::move(done.taken), true});
          st->pin(s_);
          if (alone) {
            kept = detail::keepValues(s_, r_, st->moves.back().to, st->moves.back().records, done.touched,
                                      done.bits, done.listed);
            filed = &st->moves.back();
          }
        } else if (st) {
          // Kept as cells, the step still tells that formulas took their values along to other rows.
          st->reordered = true;
        }
        // A sort's list of cells to recalculate is long (a column of running totals): taken over, not copied. The
        // step's own list (the records the move placed, what the step changed before) stays ahead of it, moved into
        // the room the mover left: copied the other way, a million cells would land in fresh memory.
        if (h.open && h.dirty.size() < done.touched.size()) {
          done.touched.insert(done.touched.begin(), h.dirty.begin(), h.dirty.end());
          h.dirty.swap(done.touched);
        } else if (h.open) {
          h.dirty.insert(h.dirty.end(), done.touched.begin(), done.touched.end());
        }
      });
      // The step is filed and recalculated: the values hold for its undo when the pass computed no other cell.
      History& h = s_.wb_->hist();
      const bool top = filed && !h.undo.empty() && h.undo.back()->moveOf(&s_) == filed;
      detail::keepOn(*s_.wb_, top ? h.undo.back().get() : nullptr, top ? detail::settled(std::move(kept)) : nullptr);
    }

    Sheet& s_;
    const Rect r_;
    const std::vector<SortKey>& keys_;
    const std::int64_t r0_, r1_, height_;
    const std::size_t nk_;
    bool everyRow_ = false;             // every row of the range holds a cell: a row's index is row - r0
    std::size_t listed_ = 0;            // the rows that hold a cell
    UnsetVector<std::int32_t> at_;      // row - r0 to its index in rows_, -1 for a row without cells
    UnsetVector<std::int64_t> rows_;    // by index: the rows that hold a cell, ascending
    UnsetVector<KeyVal> vals_;          // by index * keys + key: the key's value
    UnsetVector<char> isKeyed_;         // by index: one of its keys is not empty
    std::vector<std::string> lows_;     // the lower-case forms of the texts and errors of the keys
    UnsetVector<std::uint32_t> keyed_;  // the indexes of the keyed rows, in sorted order once ordered
    UnsetVector<std::uint32_t> order_;  // row - r0 to its new row - r0
  };
  sorter(*this, r, keys).run();
}

}  // namespace qel::sheet
