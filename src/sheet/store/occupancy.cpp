// The occupancy index: sparse column and block lists over dense 1,024-row bit blocks (see occupancy.h for the
// workload that shapes it).
#include "sheet/store/occupancy.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace qel::sheet {

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t(0);

// Adding a value already present changes nothing, so the list stays strictly ascending, which the
// binary searches over column and block ids rely on.
void insertSorted(std::vector<std::int32_t>& list, std::int32_t v) {
  auto it = std::lower_bound(list.begin(), list.end(), v);
  if (it == list.end() || *it != v) list.insert(it, v);
}

// Removing a value that is absent changes nothing.
void removeSorted(std::vector<std::int32_t>& list, std::int32_t v) {
  auto it = std::lower_bound(list.begin(), list.end(), v);
  if (it != list.end() && *it == v) list.erase(it);
}

// Calls visit(row) for each marked row of column ci within r0..r1 (r0 <= r1, both >= 0), ascending.
template <typename F>
bool eachRow(const ColIndex& ci, std::int64_t r0, std::int64_t r1, F&& visit) {
  // The walk starts at the first present block at or after r0's, so an empty stretch costs one
  // binary search and no block is touched for it.
  auto it = std::lower_bound(ci.ids.begin(), ci.ids.end(), std::int32_t(r0 >> 10));
  for (; it != ci.ids.end() && *it <= (r1 >> 10); ++it) {
    std::int64_t b = *it, base = b * BlockRows;
    const RowBlock& blk = *ci.blocks[std::size_t(b)];
    // Clips the range to this block, in block rows. For rows 995..1060, block 0 takes 995..1023
    // and block 1 (base 1024) takes 0..36.
    std::int64_t c = std::max<std::int64_t>(r0 - base, 0), d = std::min<std::int64_t>(r1 - base, BlockRows - 1);
    for (std::int64_t w = c >> 6; w <= d >> 6; ++w) {
      std::uint64_t bits = blk.bits[std::size_t(w)] & wordMask(w, c, d);
      while (bits) {
        if (!visit(base + 64 * w + std::countr_zero(bits))) return false;
        // Drops the lowest set bit, the row just visited, so the inner loop runs once per marked
        // row and not once per bit.
        bits &= bits - 1;
      }
    }
  }
  return true;
}

}  // namespace

// With w = 15 and rows 995..1023, lo is 35 and hi is 63, so bits 35..63 are set. The early return
// also keeps both shift counts within 0..63, since shifting a 64-bit value by 64 or more is
// undefined.
std::uint64_t wordMask(std::int64_t w, std::int64_t r0, std::int64_t r1) {
  std::int64_t lo = r0 - 64 * w, hi = r1 - 64 * w;
  if (lo > 63 || hi < 0 || hi < lo) return 0;
  std::uint64_t m = kAll;
  if (lo > 0) m &= kAll << lo;
  if (hi < 63) m &= kAll >> (63 - hi);
  return m;
}

// A row past the block's end starts the loop at word 16 or later, so it runs no step and gives -1.
std::int64_t RowBlock::first(std::int64_t r) const {
  if (r < 0) r = 0;
  for (std::int64_t w = r >> 6; w < BlockWords; ++w) {
    std::uint64_t bits = this->bits[std::size_t(w)];
    // Only the starting word is cut, since later words lie wholly after r.
    if (w == r >> 6) bits &= kAll << (r & 63);
    if (bits) return 64 * w + std::countr_zero(bits);
  }
  return -1;
}

// A negative row makes the starting word negative, so the loop is skipped and the answer is -1.
std::int64_t RowBlock::last(std::int64_t r) const {
  if (r > BlockRows - 1) r = BlockRows - 1;
  for (std::int64_t w = r >> 6; w >= 0; --w) {
    std::uint64_t bits = this->bits[std::size_t(w)];
    // Keeps the bits up to r: for r = 70 the word is 1 and the shift 57, leaving bits 0..6, which
    // are rows 64..70.
    if (w == r >> 6) bits &= kAll >> (63 - (r & 63));
    if (bits) return 64 * w + 63 - std::countl_zero(bits);
  }
  return -1;
}

namespace {

// The sixteen ranks of a block as one vector of 16-bit lanes; lanes wrap on their own, without carries.
using RankLanes = std::uint16_t __attribute__((vector_size(32)));

// For each word w, 1 in every lane after it.
struct RankMasks {
  RankLanes m[BlockWords];
  RankMasks() {
    // m[3], for example, is 0 in lanes 0..3 and 1 in lanes 4..15; m[15] is all zero because no
    // word follows the last.
    for (std::size_t w = 0; w < BlockWords; ++w)
      for (std::size_t i = 0; i < BlockWords; ++i) m[w][i] = i > w ? 1 : 0;
  }
};
const RankMasks rankMasks;

}  // namespace

void RowBlock::count(std::size_t w, int delta) {
  // Every mark and unmark pays this, so all ranks after w change in one vector add.
  static_assert(sizeof(RankLanes) == sizeof(rank));
  RankLanes r;
  // Copied in and out because rank is a plain array without the vector type's 32-byte alignment.
  std::memcpy(&r, rank.data(), sizeof r);
  // A delta of -1 becomes 65535, and adding that modulo 65536 subtracts one: 5 + 65535 wraps to 4.
  r += rankMasks.m[w] * std::uint16_t(delta);
  std::memcpy(rank.data(), &r, sizeof r);
}

std::int64_t Occupancy::blocks() const {
  std::int64_t total = 0;
  // Counts ids and not the blocks vectors, which also hold null entries for absent blocks.
  for (std::int32_t c : colIDs_) total += std::int64_t(cols_[std::size_t(c)]->ids.size());
  return total;
}

// Marking an address twice would leave the bits alone but raise the ranks and all three counts.
// The slot list is not touched here: the caller inserts the slot itself, at the block's
// index(row). Row 2000, for example, falls in block 1 at block row 976, which is word 15, bit 16.
RowBlock* Occupancy::mark(Addr a) {
  auto c = std::size_t(a.Col);
  if (c >= cols_.size()) cols_.resize(c + 1);
  if (!cols_[c]) {
    cols_[c] = std::make_unique<ColIndex>();
    insertSorted(colIDs_, std::int32_t(c));
  }
  ColIndex& ci = *cols_[c];
  auto b = std::size_t(a.Row >> 10);
  // Growing this vector moves the owning pointers, not the blocks, so pointers to blocks stay
  // valid and the epoch need not change.
  if (b >= ci.blocks.size()) ci.blocks.resize(b + 1);
  if (!ci.blocks[b]) {
    ci.blocks[b] = std::make_unique<RowBlock>();
    insertSorted(ci.ids, std::int32_t(b));
  }
  RowBlock& blk = *ci.blocks[b];
  std::int64_t r = a.Row & 1023;
  blk.bits[std::size_t(r >> 6)] |= std::uint64_t(1) << (r & 63);
  blk.count(std::size_t(r >> 6), 1);
  ++blk.n;
  ++ci.n;
  ++n_;
  return &blk;
}

// The column and block are dereferenced without a test, so both must exist.
void Occupancy::unmark(Addr a) {
  auto c = std::size_t(a.Col);
  ColIndex& ci = *cols_[c];
  auto b = std::size_t(a.Row >> 10);
  RowBlock& blk = *ci.blocks[b];
  std::int64_t r = a.Row & 1023;
  blk.bits[std::size_t(r >> 6)] &= ~(std::uint64_t(1) << (r & 63));
  blk.count(std::size_t(r >> 6), -1);
  --blk.n;
  --ci.n;
  --n_;
  // blk dangles once its block is reset, and so does any pointer a caller kept to it; raising the
  // epoch tells such callers to look it up again.
  if (blk.n == 0) {
    ++epoch_;
    ci.blocks[b].reset();
    removeSorted(ci.ids, std::int32_t(b));
  }
  if (ci.n == 0) {
    cols_[c].reset();
    removeSorted(colIDs_, std::int32_t(c));
  }
}

std::span<const std::int32_t> Occupancy::colsIn(std::int64_t c0, std::int64_t c1) const {
  auto lo = std::lower_bound(colIDs_.begin(), colIDs_.end(), c0);
  // Searching from lo makes a reversed range (c1 < c0) come out empty.
  auto hi = std::upper_bound(lo, colIDs_.end(), c1);
  if (hi <= lo) return {};
  return {lo, hi};
}

std::vector<std::int32_t> Occupancy::blockIDs(std::span<const std::int32_t> cols, std::int64_t b0,
                                              std::int64_t b1) const {
  std::vector<std::int32_t> out;
  for (std::int32_t c : cols) {
    const auto& ids = cols_[std::size_t(c)]->ids;
    auto lo = std::lower_bound(ids.begin(), ids.end(), b0);
    auto hi = std::upper_bound(lo, ids.end(), b1);
    if (lo < hi) out.insert(out.end(), lo, hi);
  }
  // One column's ids are already ascending and distinct. Several need merging: {0, 2} and {1, 2}
  // are gathered as 0, 2, 1, 2 and end as 0, 1, 2.
  if (cols.size() > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

bool Occupancy::colScan(std::int64_t c, std::int64_t r0, std::int64_t r1, FnRef<bool(std::int64_t)> visit) const {
  const ColIndex* ci = col(c);
  r0 = std::max<std::int64_t>(r0, 0);
  if (!ci || r1 < r0) return true;
  return eachRow(*ci, r0, r1, visit);
}

std::size_t Occupancy::colFill(std::int64_t c, std::int64_t r0, std::int64_t r1, std::span<Addr> out) const {
  const ColIndex* ci = col(c);
  r0 = std::max<std::int64_t>(r0, 0);
  // An empty out must leave here, because the visitor below writes before it checks for room.
  if (!ci || r1 < r0 || out.empty()) return 0;
  std::size_t k = 0;
  eachRow(*ci, r0, r1, [&](std::int64_t row) {
    out[k++] = Addr{c, row};
    return k < out.size();
  });
  return k;
}

std::optional<std::int64_t> Occupancy::nextRow(std::int64_t c, std::int64_t row, int step) const {
  const ColIndex* ci = col(c);
  if (!ci || row < 0) return std::nullopt;
  const auto& ids = ci->ids;
  std::int32_t home = std::int32_t(row >> 10);
  if (step > 0) {
    for (auto it = std::lower_bound(ids.begin(), ids.end(), home); it != ids.end(); ++it) {
      // Only the home block can answer -1, when its marks all lie before the row; any later block
      // holds at least one bit and is searched from its start.
      std::int64_t r = ci->blocks[std::size_t(*it)]->first(*it == home ? (row & 1023) : 0);
      if (r >= 0) return std::int64_t(*it) * BlockRows + r;
    }
    return std::nullopt;
  }
  auto it = std::upper_bound(ids.begin(), ids.end(), home);
  while (it != ids.begin()) {
    --it;
    std::int64_t r = ci->blocks[std::size_t(*it)]->last(*it == home ? (row & 1023) : BlockRows - 1);
    if (r >= 0) return std::int64_t(*it) * BlockRows + r;
  }
  return std::nullopt;
}

std::optional<Rect> Occupancy::bounds(Addr from, Addr to) const {
  std::optional<Rect> out;
  for (std::int32_t c : colsIn(from.Col, to.Col)) {
    // nextRow gives none for a negative row, so the start is raised to 0 first.
    auto top = nextRow(c, std::max<std::int64_t>(from.Row, 0), 1);
    if (!top || *top > to.Row) continue;
    // Always has a value, since the row found as top is itself at or before to.Row.
    std::int64_t bottom = *nextRow(c, to.Row, -1);
    if (!out) {
      out = Rect{{c, *top}, {c, bottom}};
    } else {
      // Columns come in ascending order, so the newest is the right edge and From.Col keeps the
      // first.
      out->To.Col = c;
      out->From.Row = std::min(out->From.Row, *top);
      out->To.Row = std::max(out->To.Row, bottom);
    }
  }
  return out;
}

std::int64_t Occupancy::countIn(std::int64_t c, std::int64_t r0, std::int64_t r1) const {
  const ColIndex* ci = col(c);
  r0 = std::max<std::int64_t>(r0, 0);
  if (!ci || r1 < r0) return 0;
  std::int64_t total = 0;
  auto it = std::lower_bound(ci->ids.begin(), ci->ids.end(), std::int32_t(r0 >> 10));
  for (; it != ci->ids.end() && *it <= (r1 >> 10); ++it) {
    std::int64_t base = std::int64_t(*it) * BlockRows;
    const RowBlock& blk = *ci->blocks[std::size_t(*it)];
    std::int64_t lo = std::max<std::int64_t>(r0 - base, 0), hi = std::min<std::int64_t>(r1 - base, BlockRows - 1);
    // For rows 995..3100, blocks 1 and 2 are added by their counts, while blocks 0 and 3 are
    // counted word by word.
    if (lo == 0 && hi == BlockRows - 1) {
      total += blk.n;
      continue;
    }
    for (std::int64_t w = lo >> 6; w <= hi >> 6; ++w)
      total += std::popcount(blk.bits[std::size_t(w)] & wordMask(w, lo, hi));
  }
  return total;
}

// The slots and statistics that blocks carry are not examined.
std::string Occupancy::check() const {
  std::int64_t total = 0;
  if (!std::is_sorted(colIDs_.begin(), colIDs_.end()) ||
      std::adjacent_find(colIDs_.begin(), colIDs_.end()) != colIDs_.end())
    return "column ids not ascending";
  std::size_t present = 0;
  for (std::size_t c = 0; c < cols_.size(); ++c) {
    const ColIndex* ci = cols_[c].get();
    bool listed = std::binary_search(colIDs_.begin(), colIDs_.end(), std::int32_t(c));
    if (!ci) {
      if (listed) return fmt::format("column {} listed but absent", c);
      continue;
    }
    ++present;
    if (!listed) return fmt::format("column {} present but not listed", c);
    if (ci->n <= 0) return fmt::format("column {} present with n {}", c, ci->n);
    if (!std::is_sorted(ci->ids.begin(), ci->ids.end()) ||
        std::adjacent_find(ci->ids.begin(), ci->ids.end()) != ci->ids.end())
      return fmt::format("column {}: block ids not ascending", c);
    std::int64_t colTotal = 0;
    std::size_t blocksPresent = 0;
    for (std::size_t b = 0; b < ci->blocks.size(); ++b) {
      const RowBlock* blk = ci->blocks[b].get();
      bool inIds = std::binary_search(ci->ids.begin(), ci->ids.end(), std::int32_t(b));
      if (!blk) {
        if (inIds) return fmt::format("column {} block {} listed but absent", c, b);
        continue;
      }
      ++blocksPresent;
      if (!inIds) return fmt::format("column {} block {} present but not listed", c, b);
      int bits = 0;
      for (std::size_t w = 0; w < BlockWords; ++w) {
        // Compared before this word's bits are added, as a rank counts only the words before it.
        if (blk->rank[w] != bits)
          return fmt::format("column {} block {}: rank[{}] {} != {}", c, b, w, blk->rank[w], bits);
        bits += std::popcount(blk->bits[w]);
      }
      if (bits != blk->n || blk->n <= 0) return fmt::format("column {} block {}: n {} for {} bits", c, b, blk->n, bits);
      colTotal += blk->n;
    }
    if (blocksPresent != ci->ids.size())
      return fmt::format("column {}: {} ids for {} blocks", c, ci->ids.size(), blocksPresent);
    if (colTotal != ci->n) return fmt::format("column {}: n {} != sum {}", c, ci->n, colTotal);
    total += colTotal;
  }
  // Catches an id beyond the end of cols_, which the loop above never reaches.
  if (present != colIDs_.size()) return "column ids do not match present columns";
  if (total != n_) return fmt::format("n {} != sum {}", n_, total);
  return {};
}

}  // namespace qel::sheet
