// Range statistics for the status bar: count of filled cells, count of numbers, their sum.
//
// Selections often cover whole columns of large sheets and the status bar asks on every redraw, so the `filled`
// index caches totals per 64-row word and per 1,024-row block; every write drops the totals of the one word it
// touches. The cached path adds word totals within a block and block totals within a column, while a direct walk
// adds cell by cell: the two can differ in the last bits of Sum when the numbers are not exactly representable.
#include <algorithm>
#include <bit>

#include "sheet/store/shapederror.h"
#include "sheet/store/store.h"

namespace qel::sheet {

namespace {

template <typename T>
void addCell(T& t, value::Kind kind, double num) {
  ++t.count;
  if (kind == value::KindNumber) {
    ++t.nums;
    t.sum += num;
  }
}

struct Totals {
  double sum = 0;
  std::int64_t count = 0, nums = 0;
};

constexpr std::uint64_t kAll = ~std::uint64_t(0);

}  // namespace

void Stats::add(const value::Value& v) {
  ++Count;
  if (v.Kind == value::KindNumber) {
    ++Nums;
    Sum += v.Num;
  }
}

// Only number versus anything else matters to the totals, so a packed slot needs no Value.
std::pair<value::Kind, double> CellStore::kindNum(const Slot& s) const {
  if (s.kind == SlotRich) {
    const Cell& c = *rich_[s.ref].c;
    return {c.Value.Kind, c.Value.Num};
  }
  if (s.kind == SlotShaped)
    return {s.dec == ShapedError ? value::KindError : s.dec ? value::KindEmpty : value::KindNumber, s.num};
  return {s.base() == SlotNumber ? value::KindNumber : value::KindText, s.num};
}

void CellStore::touch(Addr a) {
  if (a.Row < 0) return;
  RowBlock* blk = filled_.block(a.Col, a.Row >> 10);
  if (!blk || !blk->stats) return;
  blk->stats->ok &= std::uint16_t(~(1u << ((a.Row & 1023) >> 6)));
  blk->stats->totalOK = false;
}

void CellStore::changedWords(std::int64_t col, std::int64_t num, std::uint16_t words) {
  RowBlock* blk = filled_.block(col, num);
  if (!blk || !blk->stats || words == 0) return;
  blk->stats->ok &= std::uint16_t(~words);
  blk->stats->totalOK = false;
}

void CellStore::scanWord(const RowBlock& blk, std::int64_t col, std::int64_t b, std::size_t w, std::uint64_t mask,
                         WordStats& into) const {
  std::int64_t base = b * BlockRows + std::int64_t(w) * 64;
  for (std::uint64_t bits = blk.bits[w] & mask; bits; bits &= bits - 1) {
    auto f = find(Addr{col, base + std::countr_zero(bits)});
    if (!f) continue;
    auto [kind, num] = kindNum(f->slot());
    addCell(into, kind, num);
  }
}

WordStats CellStore::word(RowBlock& blk, std::int64_t col, std::int64_t b, std::size_t w) {
  if (!blk.stats) blk.stats = std::make_unique<BlockStats>();
  BlockStats& st = *blk.stats;
  if (!(st.ok >> w & 1)) {
    WordStats fresh;
    scanWord(blk, col, b, w, kAll, fresh);
    st.words[w] = fresh;
    st.ok |= std::uint16_t(1u << w);
  }
  return st.words[w];
}

WordStats CellStore::blockTotal(RowBlock& blk, std::int64_t col, std::int64_t b) {
  if (blk.stats && blk.stats->totalOK) return blk.stats->total;
  WordStats total;
  for (std::size_t w = 0; w < BlockWords; ++w) total.add(word(blk, col, b, w));
  blk.stats->total = total;
  blk.stats->totalOK = true;
  return total;
}

Stats CellStore::rangeStats(Addr from, Addr to) {
  Totals t;
  auto add = [&t](const WordStats& ws) {
    t.sum += ws.sum;
    t.count += ws.count;
    t.nums += ws.nums;
  };
  if (to.Row < from.Row) return {};
  std::int64_t r0 = std::max<std::int64_t>(from.Row, 0), r1 = to.Row;
  for (std::int32_t c : filled_.colsIn(from.Col, to.Col)) {
    const ColIndex& ci = *filled_.col(c);
    auto it = std::lower_bound(ci.ids.begin(), ci.ids.end(), std::int32_t(r0 >> 10));
    for (; it != ci.ids.end() && *it <= (r1 >> 10); ++it) {
      std::int64_t b = *it, base = b * BlockRows;
      RowBlock& blk = *ci.blocks[std::size_t(b)];
      if (r0 <= base && r1 >= base + BlockRows - 1) {
        add(blockTotal(blk, c, b));
        continue;
      }
      std::int64_t lo = std::max<std::int64_t>(r0 - base, 0), hi = std::min<std::int64_t>(r1 - base, BlockRows - 1);
      for (std::int64_t w = lo >> 6; w <= hi >> 6; ++w) {
        std::uint64_t mask = wordMask(w, lo, hi);
        if (mask == kAll) {
          add(word(blk, c, b, std::size_t(w)));
        } else {
          WordStats part;
          scanWord(blk, c, b, std::size_t(w), mask, part);
          add(part);
        }
      }
    }
  }
  return {t.sum, t.count, t.nums};
}

Stats CellStore::walkStats(Addr from, Addr to) const {
  Totals t;
  anyKeysIn(from, to, [&](Addr a) {
    if (!filled_.has(a)) return true;
    auto [kind, num] = kindNum(find(a)->slot());
    addCell(t, kind, num);
    return true;
  });
  return {t.sum, t.count, t.nums};
}

Stats CellStore::statsIn(Addr from, Addr to) {
  std::int64_t cells = (to.Col - from.Col + 1) * (to.Row - from.Row + 1);
  if (cells > 4096 && len() > 16384) return rangeStats(from, to);
  return walkStats(from, to);
}

}  // namespace qel::sheet
