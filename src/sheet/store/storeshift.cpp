// Inserting and deleting lines in the cell store: slots move with their blocks instead of being taken out and put
// back one cell at a time. A shift of columns moves whole column indexes; a shift of rows by whole blocks moves
// block pointers; any other shift of rows rebuilds each column's blocks from the first one touched, copying the
// slots in order, so its cost is a copy of the slots below the insert and nothing per cell beyond that.

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <span>
#include <utility>

#include "sheet/store/blocks_internal.h"
#include "sheet/store/occupancy.h"
#include "sheet/store/store.h"

namespace qel::sheet {

// Keeps the occupancy bits, ranks, counts and slots of each column in step while rows are replaced
// or lines move. Slots lie in row order, one per set bit, so code that changes bits must place
// slots in the same order and then recount the block. Replacing rows takes two steps: rebuildBits
// builds new blocks without touching the index, and installRows swaps them in and corrects the
// totals. CellStore runs each operation on both of its occupancies, stored_ with slots and filled_
// without.
void recount(RowBlock& b) {
  std::uint16_t acc = 0;
  for (std::size_t w = 0; w < BlockWords; ++w) {
    // The rank of a word counts the set bits in the words before it: with 3 bits in word 0 and 2
    // in word 1, the ranks begin 0, 3, 5.
    b.rank[w] = acc;
    acc = std::uint16_t(acc + std::popcount(b.bits[w]));
  }
  b.n = acc;
}

RowBlock& blockAt(ColIndex& ci, std::int64_t b) {
  if (std::size_t(b) >= ci.blocks.size()) ci.blocks.resize(std::size_t(b) + 1);
  if (!ci.blocks[std::size_t(b)]) {
    ci.blocks[std::size_t(b)] = std::make_unique<RowBlock>();
    ci.ids.push_back(std::int32_t(b));  // blocks are made in ascending order, after every kept id
  }
  return *ci.blocks[std::size_t(b)];
}

// Rows from `at` on move by n; a negative n closes a gap. Rows at+n..at-1 must then be empty
// already, because nothing here clears them and ids and slots are appended on the assumption that
// they ascend. Column and total counts stay as they are, since rows only change place.
void Occupancy::shiftRows(std::int64_t at, std::int64_t n) {
  if (n == 0) return;
  ++epoch_;
  const std::int64_t b0 = at / BlockRows;
  const bool whole = at % BlockRows == 0 && n % BlockRows == 0;
  for (std::int32_t c : colIDs_) {
    ColIndex& ci = *cols_[std::size_t(c)];
    auto first = std::lower_bound(ci.ids.begin(), ci.ids.end(), std::int32_t(b0));
    if (first == ci.ids.end()) continue;
    // Copied before the erase, which invalidates `first`.
    std::vector<std::int32_t> touched(first, ci.ids.end());
    ci.ids.erase(first, ci.ids.end());
    std::vector<std::unique_ptr<RowBlock>> old;
    old.reserve(touched.size());
    // Taking ownership leaves null entries behind, so blockAt makes fresh blocks below instead of
    // finding the sources still being read.
    for (std::int32_t b : touched) old.push_back(std::move(ci.blocks[std::size_t(b)]));
    if (whole) {
      for (std::size_t i = 0; i < touched.size(); ++i) {
        // The division is exact here, also for negative n: a shift of two blocks takes block 3 to
        // 5. Bits and ranks are relative to the block, so no recount is needed.
        std::size_t nb = std::size_t(touched[i] + n / BlockRows);
        if (nb >= ci.blocks.size()) ci.blocks.resize(nb + 1);
        ci.blocks[nb] = std::move(old[i]);
        ci.ids.push_back(std::int32_t(nb));
      }
      continue;
    }
    RowBlock* cur = nullptr;
    std::int64_t curB = -1;
    for (std::size_t i = 0; i < touched.size(); ++i) {
      const RowBlock& src = *old[i];
      const bool carry = !src.vals.empty();
      const std::int64_t base = std::int64_t(touched[i]) * BlockRows;
      std::size_t v = 0;
      for (std::size_t w = 0; w < BlockWords; ++w) {
        for (std::uint64_t bits = src.bits[w]; bits; bits &= bits - 1) {
          std::int64_t row = base + 64 * std::int64_t(w) + std::countr_zero(bits);
          // With at = 10 and n = 3, row 9 stays and row 10 becomes 13. Both groups keep their
          // order, so each target block is filled in one run.
          std::int64_t to = row < at ? row : row + n;
          if (to / BlockRows != curB) {
            // A block is recounted once, when the run leaves it; the last one is done after the
            // loops.
            if (cur) recount(*cur);
            curB = to / BlockRows;
            // When n is negative this can be a kept block before the first touched one; the moved
            // slots then go after those it already has.
            cur = &blockAt(ci, curB);
            if (carry && cur->vals.empty()) cur->vals.reserve(std::size_t(src.n));
          }
          std::int64_t r = to % BlockRows;
          cur->bits[std::size_t(r >> 6)] |= std::uint64_t(1) << (r & 63);
          if (carry) cur->vals.push_back(src.vals[v++]);
        }
      }
    }
    if (cur) recount(*cur);
  }
}

void Occupancy::shiftCols(std::int64_t at, std::int64_t n) {
  if (n == 0) return;
  ++epoch_;
  auto first = std::lower_bound(colIDs_.begin(), colIDs_.end(), std::int32_t(at));
  std::vector<std::int32_t> moving(first, colIDs_.end());
  if (moving.empty()) return;
  if (n > 0) {
    std::size_t top = std::size_t(moving.back() + n);
    if (top >= cols_.size()) cols_.resize(top + 1);
    // Rightmost first, so that each target has been vacated: moving 3 and 4 by 1 the other way
    // round would destroy column 4's index. Moves to the left run in the opposite order for the
    // same reason.
    for (auto it = moving.rbegin(); it != moving.rend(); ++it)
      cols_[std::size_t(*it + n)] = std::move(cols_[std::size_t(*it)]);
  } else {
    for (std::int32_t c : moving) cols_[std::size_t(c + n)] = std::move(cols_[std::size_t(c)]);
  }
  // Adding the same n keeps the ids sorted, provided that no column in at+n..at-1 is occupied when
  // n is negative.
  for (auto it = first; it != colIDs_.end(); ++it) *it = std::int32_t(*it + n);
}

ColIndex& Occupancy::colMade(std::int64_t c) {
  const auto cs = std::size_t(c);
  if (cs >= cols_.size()) cols_.resize(cs + 1);
  if (!cols_[cs]) {
    cols_[cs] = std::make_unique<ColIndex>();
    colIDs_.insert(std::lower_bound(colIDs_.begin(), colIDs_.end(), std::int32_t(c)), std::int32_t(c));
  }
  return *cols_[cs];
}

namespace {

// The rows of r0..r1 as bits: bit q is row r0 + q.
std::vector<std::uint64_t> bitsOf(std::span<const std::int64_t> rows, std::int64_t r0, std::int64_t r1) {
  // One word per 64 rows of the range: r0 = 100 and r1 = 170 give 2 words, and row 165 is bit 65,
  // which is bit 1 of word 1. Rows outside the range would index wrongly.
  std::vector<std::uint64_t> bits(std::size_t((r1 - r0) / 64 + 1), 0);
  for (std::int64_t row : rows) bits[std::size_t((row - r0) / 64)] |= std::uint64_t(1) << ((row - r0) % 64);
  return bits;
}

}  // namespace

void Occupancy::replaceRows(std::int64_t c, std::int64_t r0, std::int64_t r1, std::span<const std::int64_t> rows,
                             std::optional<std::span<const Slot>> vals) {
  if (rows.empty() && !col(c)) return;
  installRows(rebuildBits(c, r0, r1, bitsOf(rows, r0, r1), vals));
}

// The result is a snapshot of whole blocks, so a change made to them before installRows would be
// lost. `vals` holds one slot per set bit of `rows`, in ascending order.
Occupancy::Rebuilt Occupancy::rebuildBits(std::int64_t c, std::int64_t r0, std::int64_t r1,
                                          std::span<const std::uint64_t> rows,
                                          std::optional<std::span<const Slot>> vals) const {
  Rebuilt out;
  out.c = c;
  const ColIndex* ci = col(c);
  // The 64 bits of the list from bit `at` on, zeros outside it.
  auto bitsFrom = [&](std::int64_t at) -> std::uint64_t {
    if (at <= -64) return 0;
    // The word starts before r0: with r0 = 70 and a word starting at 64, `at` is -6 and bit 0
    // moves up to bit 6.
    if (at < 0) return rows.empty() ? 0 : rows[0] << -at;
    const auto i = std::size_t(at / 64);
    const int sh = int(at % 64);
    const std::uint64_t low = i < rows.size() ? rows[i] : 0;
    // Returns early because the shift by 64 - sh would be by 64, which is undefined.
    if (sh == 0) return low;
    const std::uint64_t high = i + 1 < rows.size() ? rows[i + 1] : 0;
    return (low >> sh) | (high << (64 - sh));
  };
  const bool carry = vals.has_value();
  std::size_t k = 0;  // the next new slot
  for (std::int64_t b = r0 / BlockRows; b <= r1 / BlockRows; ++b) {
    const RowBlock* old = ci ? ci->block(b) : nullptr;
    const std::int64_t base = b * BlockRows;
    const std::int64_t lo = std::max(r0, base) - base, hi = std::min(r1, base + BlockRows - 1) - base;
    std::array<std::uint64_t, BlockWords> fresh{}, inside{};
    std::size_t added = 0;
    for (auto w = std::size_t(lo / 64); w <= std::size_t(hi / 64); ++w) {
      inside[w] = wordMask(std::int64_t(w), lo, hi);
      fresh[w] = bitsFrom(base + std::int64_t(w) * 64 - r0) & inside[w];
      added += std::size_t(std::popcount(fresh[w]));
    }
    // An existing block is emitted even when it ends up empty, which tells installRows to drop it.
    if (!old && added == 0) continue;
    auto nb = std::make_unique<RowBlock>();
    std::size_t kept = 0;
    for (std::size_t w = 0; w < BlockWords; ++w) {
      const std::uint64_t stays = old ? old->bits[w] & ~inside[w] : 0;
      kept += std::size_t(std::popcount(stays));
      nb->bits[w] = stays | fresh[w];
    }
    if (carry) {
      // The old rows outside lo..hi lie all before or all after the new ones: the old slots before lo, the new
      // ones in order, then the old ones after hi.
      nb->vals.reserve(kept + added);
      std::size_t v = 0;
      bool placed = false;
      auto putNew = [&] {
        nb->vals.insert(nb->vals.end(), vals->begin() + std::ptrdiff_t(k), vals->begin() + std::ptrdiff_t(k + added));
        placed = true;
      };
      if (old) {
        for (std::size_t w = 0; w < BlockWords; ++w)
          for (std::uint64_t bits = old->bits[w]; bits; bits &= bits - 1, ++v) {
            const std::int64_t r = 64 * std::int64_t(w) + std::countr_zero(bits);
            if (r >= lo && r <= hi) continue;
            if (r > hi && !placed) putNew();
            nb->vals.push_back(old->vals[v]);
          }
      }
      // No old row lies after hi, so the new slots go last.
      if (!placed) putNew();
    }
    k += added;
    recount(*nb);
    out.blocks.emplace_back(b, std::move(nb));
  }
  return out;
}

// Totals change by the difference per block: 5 rows replaced by 3 takes 2 off both the column and
// the whole. Empty blocks and an empty column are removed along with their ids.
void Occupancy::installRows(Rebuilt&& rb) {
  // Keeps colMade from creating a column that would hold nothing.
  if (rb.blocks.empty() && !col(rb.c)) return;
  ++epoch_;
  const auto cs = std::size_t(rb.c);
  ColIndex& ci = colMade(rb.c);
  for (auto& [b, nb] : rb.blocks) {
    const RowBlock* old = ci.block(b);
    // Read before the new block is moved in, which destroys the old one.
    const std::int64_t was = old ? old->n : 0;
    ci.n += nb->n - was;
    n_ += nb->n - was;
    if (nb->n == 0) {
      if (old) {
        ci.blocks[std::size_t(b)].reset();
        ci.ids.erase(std::lower_bound(ci.ids.begin(), ci.ids.end(), std::int32_t(b)));
      }
      continue;
    }
    if (!old) {
      if (std::size_t(b) >= ci.blocks.size()) ci.blocks.resize(std::size_t(b) + 1);
      ci.ids.insert(std::lower_bound(ci.ids.begin(), ci.ids.end(), std::int32_t(b)), std::int32_t(b));
    }
    ci.blocks[std::size_t(b)] = std::move(nb);
  }
  if (ci.n == 0) {
    cols_[cs].reset();
    colIDs_.erase(std::lower_bound(colIDs_.begin(), colIDs_.end(), std::int32_t(rb.c)));
  }
}

// `slots` runs parallel to `rows`; `filled` is a separate list of rows over the same range and
// carries no slots.
void CellStore::replaceRows(std::int64_t c, std::int64_t r0, std::int64_t r1, std::span<const std::int64_t> rows,
                            std::span<const Slot> slots, std::span<const std::int64_t> filled) {
  if (rows.empty() && filled.empty() && !stored_.col(c) && !filled_.col(c)) return;
  installRows(rebuildBits(c, r0, r1, bitsOf(rows, r0, r1), slots, bitsOf(filled, r0, r1)));
}

CellStore::RowsRebuilt CellStore::rebuildBits(std::int64_t c, std::int64_t r0, std::int64_t r1,
                                              std::span<const std::uint64_t> rows, std::span<const Slot> slots,
                                              std::span<const std::uint64_t> filled) const {
  return RowsRebuilt{stored_.rebuildBits(c, r0, r1, rows, slots), filled_.rebuildBits(c, r0, r1, filled, std::nullopt)};
}

void CellStore::installRows(RowsRebuilt&& rb) {
  stored_.installRows(std::move(rb.stored));
  filled_.installRows(std::move(rb.filled));
}

void CellStore::shiftRows(std::int64_t at, std::int64_t n) {
  stored_.shiftRows(at, n);
  filled_.shiftRows(at, n);
  // These entries hold their own row, outside both occupancies, so they need the same test and the
  // same n to stay with their cells.
  for (RichCell& r : rich_)
    if (r.c && r.a.Row >= at) r.a.Row += n;
}

void CellStore::shiftCols(std::int64_t at, std::int64_t n) {
  stored_.shiftCols(at, n);
  filled_.shiftCols(at, n);
  for (RichCell& r : rich_)
    if (r.c && r.a.Col >= at) r.a.Col += n;
}

}  // namespace qel::sheet
