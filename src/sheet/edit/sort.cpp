// Sorting the rows of a range, and the order of cell values it uses.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "sheet/calc/reader.h"
#include "sheet/formulaops.h"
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
  double num = 0;
  std::uint32_t low = 0;
  std::uint8_t rank = NoValue;
};

KeyVal keyOf(const value::Value& v, std::vector<std::string>& lows) {
  KeyVal k;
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

// Sorts the entries by key, stably, a digit of 11 bits at a time from the lowest; digits every key shares are
// skipped.
struct Keyed {
  std::uint64_t key;
  std::uint32_t i;
};
void radixSort(std::vector<Keyed>& v) {
  constexpr int Bits = 11, Passes = (64 + Bits - 1) / Bits;
  constexpr std::size_t Buckets = std::size_t(1) << Bits;
  std::vector<std::array<std::uint32_t, Buckets>> counts(Passes);
  for (auto& c : counts) c.fill(0);
  for (const Keyed& e : v)
    for (int p = 0; p < Passes; ++p) ++counts[std::size_t(p)][(e.key >> (p * Bits)) & (Buckets - 1)];
  std::vector<Keyed> tmp(v.size());
  for (int p = 0; p < Passes; ++p) {
    auto& c = counts[std::size_t(p)];
    if (std::any_of(c.begin(), c.end(), [&](std::uint32_t n) { return n == v.size(); })) continue;
    std::uint32_t sum = 0;
    for (auto& n : c) sum += std::exchange(n, sum);
    for (const Keyed& e : v) tmp[c[(e.key >> (p * Bits)) & (Buckets - 1)]++] = e;
    v.swap(tmp);
  }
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

void Sheet::SortRange(Addr from, Addr to, const std::vector<SortKey>& keys) {
  Rect r = NewRect(from, to);
  if (auto used = UsedRange()) {
    r.To.Col = std::min(r.To.Col, used->To.Col);
    r.To.Row = std::min(r.To.Row, used->To.Row);
  }
  if (keys.empty() || r.From.Row >= r.To.Row || r.To.Col < r.From.Col || !MergesIn(r.From, r.To).empty()) return;
  const std::int64_t r0 = r.From.Row, r1 = r.To.Row, height = r1 - r0 + 1;

  // The rows that hold a stored cell in the range, ascending: the occupancy words of its columns together, the rows
  // counted from the top of r0's block so that the words line up.
  const std::int64_t top = r0 - r0 % BlockRows;
  std::vector<std::uint64_t> held(std::size_t((r1 - top) / 64 + 1), 0);
  for (std::int32_t c : cells_.stored().colsIn(r.From.Col, r.To.Col)) {
    const ColIndex& ci = *cells_.stored().col(c);
    for (auto it = std::lower_bound(ci.ids.begin(), ci.ids.end(), std::int32_t(r0 / BlockRows));
         it != ci.ids.end() && *it <= r1 / BlockRows; ++it) {
      const RowBlock& b = *ci.blocks[std::size_t(*it)];
      const std::size_t w0 = std::size_t((std::int64_t(*it) * BlockRows - top) / 64);
      for (std::size_t w = 0; w < std::size_t(BlockWords) && w0 + w < held.size(); ++w) held[w0 + w] |= b.bits[w];
    }
  }
  std::vector<std::int32_t> at(std::size_t(height), -1);  // row - r0 to its index in rows
  std::vector<std::int64_t> rows;
  for (std::size_t w = 0; w < held.size(); ++w)
    for (std::uint64_t bits = held[w]; bits; bits &= bits - 1) {
      const std::int64_t row = top + std::int64_t(w) * 64 + std::countr_zero(bits);
      if (row < r0 || row > r1) continue;
      at[std::size_t(row - r0)] = std::int32_t(rows.size());
      rows.push_back(row);
    }
  held = {};
  // The key values of each listed row, read once straight from the slots; a row is keyed when one of them is not
  // empty. Texts are lowered once per string of the store.
  const std::size_t nk = keys.size();
  std::vector<KeyVal> vals(rows.size() * nk);
  std::vector<std::string> lows;
  std::vector<std::uint32_t> lowOfRef;  // string index to 1 + its entry in lows
  for (std::size_t k = 0; k < nk; ++k) {
    const std::int64_t kc = keys[k].Col;
    cells_.colSlots(kc, r0, r1, [&](std::int64_t row, const Slot& sl, bool) {
      const std::int32_t i = at[std::size_t(row - r0)];
      if (i < 0) return true;  // a key column outside the range, on a row without cells in it
      KeyVal& kv = vals[std::size_t(i) * nk + k];
      const std::uint8_t base = sl.base();
      if (base == SlotNumber || base == SlotBool) {
        kv.rank = base == SlotNumber ? 0 : 2;
        kv.num = sl.num;
      } else if (base == SlotText && sl.ref != 0) {
        if (lowOfRef.size() <= sl.ref) lowOfRef.resize(std::size_t(sl.ref) + 1, 0);
        std::uint32_t& low = lowOfRef[sl.ref];
        if (low == 0) {
          lows.push_back(unicode::ToLower(cells_.strs().str(sl.ref)));
          low = std::uint32_t(lows.size());
        }
        kv.rank = 1;
        kv.low = low - 1;
      } else if (base == SlotRich) {
        kv = keyOf(cells_.value({kc, row}), lows);
      } else {
        ValueView v = cells_.slotView(sl);
        kv = keyOf(value::Value{v.Kind, v.Num, std::string(v.Str)}, lows);
      }
      return true;
    });
  }
  std::vector<bool> isKeyed(rows.size(), false);
  std::vector<std::uint32_t> keyed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t k = 0; k < nk && !isKeyed[i]; ++k) isKeyed[i] = vals[i * nk + k].rank != NoValue;
    if (isKeyed[i]) keyed.push_back(std::uint32_t(i));
  }
  auto compareRows = [&](std::uint32_t x, std::uint32_t y, std::size_t from) {
    for (std::size_t k = from; k < nk; ++k) {
      const KeyVal &a = vals[x * nk + k], &b = vals[y * nk + k];
      bool ea = a.rank == NoValue, eb = b.rank == NoValue;
      if (ea || eb) {
        if (ea != eb) return ea ? 1 : -1;  // a value comes first, either way
        continue;
      }
      int c = a.rank == 1 && b.rank == 1 && a.low == b.low ? 0 : compareKeys(a, b, lows);
      if (keys[k].Desc) c = -c;
      if (c != 0) return c;
    }
    return 0;
  };

  const bool desc0 = keys[0].Desc;
  // A first key of numbers and booleans sorts as unsigned keys: numbers in their order, booleans after them (before
  // them descending), rows without a first key last, ties broken by the later keys.
  const bool numeric = std::all_of(keyed.begin(), keyed.end(), [&](std::uint32_t i) {
    const KeyVal& kv = vals[i * nk];
    return kv.rank == 0 ? !std::isnan(kv.num) : kv.rank == 2 || kv.rank == NoValue;
  });
  if (numeric) {
    std::vector<Keyed> ents;
    ents.reserve(keyed.size());
    constexpr std::uint64_t Last = ~std::uint64_t(0), AboveNumbers = numberKey(HUGE_VAL) + 1;
    for (std::uint32_t i : keyed) {
      const KeyVal& kv = vals[i * nk];
      std::uint64_t key = Last;
      if (kv.rank == 0) {
        key = desc0 ? ~numberKey(kv.num) : numberKey(kv.num);
      } else if (kv.rank == 2) {
        key = desc0 ? (kv.num != 0 ? 0 : 1) : AboveNumbers + (kv.num != 0);
      }
      ents.push_back(Keyed{key, i});
    }
    radixSort(ents);
    for (std::size_t l = 0, e; l < ents.size(); l = e) {
      for (e = l + 1; e < ents.size() && ents[e].key == ents[l].key;) ++e;
      if (nk > 1 && e - l > 1)
        std::stable_sort(ents.begin() + std::ptrdiff_t(l), ents.begin() + std::ptrdiff_t(e),
                         [&](const Keyed& x, const Keyed& y) { return compareRows(x.i, y.i, 1) < 0; });
      for (std::size_t j = l; j < e; ++j) keyed[j] = ents[j].i;
    }
  } else {
    // The first key's rank and number travel with the row index, so most comparisons read nothing else.
    struct Ent {
      double num;
      std::uint32_t i;
      std::uint8_t rank;
    };
    std::vector<Ent> ents;
    ents.reserve(keyed.size());
    for (std::uint32_t i : keyed) ents.push_back(Ent{vals[i * nk].num, i, vals[i * nk].rank});
    std::stable_sort(ents.begin(), ents.end(), [&](const Ent& x, const Ent& y) {
      if (x.rank != y.rank) {
        if (x.rank == NoValue || y.rank == NoValue) return y.rank == NoValue;  // a value comes first, either way
        return desc0 ? y.rank < x.rank : x.rank < y.rank;
      }
      int c = 0;
      if (x.rank == 0 || x.rank == 2) {
        c = threeWay(x.num, y.num);
      } else if (x.rank == 1 || x.rank == 3) {
        const KeyVal &a = vals[x.i * nk], &b = vals[y.i * nk];
        c = a.low == b.low ? 0 : compareKeys(a, b, lows);
      }
      if (desc0) c = -c;
      if (c != 0) return c < 0;
      return nk > 1 && compareRows(x.i, y.i, 1) < 0;
    });
    for (std::size_t l = 0; l < ents.size(); ++l) keyed[l] = ents[l].i;
  }
  vals = {};
  lows = {};

  // Keyed rows fill the range from its top in sorted order; each blank row moves down past the keyed rows below
  // it, so blank rows keep their order after the keyed ones. Rows without cells fill the places left, in order.
  constexpr auto None = std::uint32_t(-1);
  std::vector<std::uint32_t> order(std::size_t(height), None);  // row - r0 to its new row - r0
  bool same = true;
  for (std::size_t l = 0; l < keyed.size(); ++l) {
    const auto k = std::size_t(rows[keyed[l]] - r0);
    order[k] = std::uint32_t(l);
    same = same && k == l;
  }
  std::int64_t below = 0;
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (isKeyed[i]) {
      ++below;
    } else {
      order[std::size_t(rows[i] - r0)] = std::uint32_t(rows[i] - r0 + below);
      same = same && below == 0;
    }
  }
  if (same) return;
  if (rows.size() < order.size()) {
    std::vector<bool> taken(order.size(), false);
    for (std::uint32_t q : order)
      if (q != None) taken[q] = true;
    for (std::size_t k = 0, free = 0; k < order.size(); ++k) {
      if (order[k] != None) continue;
      while (taken[free]) ++free;
      order[k] = std::uint32_t(free++);
    }
  }
  at = {};
  rows = {};

  wb_->change(this, "sort " + r.String(), r, [&] {
    History& h = wb_->hist();
    // The step keeps the order rather than the cells, when nothing it holds of this sheet comes between: undo then
    // moves the rows back. A sheet with arrays, pivot output or regions keeps its cells as any edit does.
    Step* st = h.open && !h.off ? h.open.get() : nullptr;
    const bool asOrder = st && spills_.empty() && regions_.list.empty() && !pivot_.def && cells_.pivots() == 0 &&
                         !st->cells.contains(this) && !st->moveOf(this);
    MovedRows done;
    if (asOrder) {
      h.off = true;
      struct On {
        History& h;
        ~On() { h.off = false; }
      } on{h};
      done = moveRows(r, order, {});
    } else {
      done = moveRows(r, order, {});
    }
    if (asOrder) {
      st->moves.push_back(RowMove{this, r, RowMove::inverse(order), std::move(done.taken), true});
      st->pin(*this);
    }
    if (h.open) h.dirty.insert(h.dirty.end(), done.touched.begin(), done.touched.end());
  });
}

}  // namespace qel::sheet
