#pragma once
// Which addresses of a sheet's grid are occupied, one bit per address.
//
// Workload: a sheet holds from a handful to a few million cells, almost always in dense runs down a few dozen to a
// few hundred columns; the grid itself is 16,384 columns by 1,048,576 rows. The dominant operations are the point
// test (every read of a cell) and the position of an occupied row among its neighbours (where the cell store keeps
// that cell's slot); next come walks over the occupied rows of a column range, which must skip empty stretches
// without touching them. So the index is two sparse lists (columns, then 1,024-row blocks of a column) over dense
// blocks of 16 words of 64 bits with prefix counts: a point test is two list lookups and a bit test, a slot
// position one prefix count plus one population count, and walks take 64 rows per step. An occupied block costs
// about 200 bytes; a million cells in one column cost about 0.2 bytes each beside their payload.
//
// Each cell store keeps two indexes: `stored` (addresses that hold a slot; its blocks carry the slots, in ascending
// row order, in `vals`) and `filled` (addresses whose cell is filled; its blocks carry cached totals in `stats`).
// The index owns its blocks; a block and what it carries go when its last bit is cleared.
//
// Contracts: `mark` only an unmarked address and `unmark` only a marked one (test `has` first); addresses given to
// them lie inside the grid. Queries accept any coordinates and treat what lies outside the grid as unmarked.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "formula/ref.h"

namespace qel::sheet {

using formula::Addr;
using formula::Rect;

inline constexpr std::int64_t BlockRows = 1024;
inline constexpr std::int64_t BlockWords = 16;

// A non-owning reference to a callable, for visitors: no allocation, one indirect call per visit. The callable
// must outlive the call that receives it.
template <typename Sig>
class FnRef;
template <typename R, typename... A>
class FnRef<R(A...)> {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
  FnRef(F&& f)  // NOLINT: converts from any callable
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// One packed cell of the cell store: 16 bytes, no allocation of its own. Fields are explained with the store
// (store.h); the zero slot is a blank cell with the default look.
struct Slot {
  double num = 0;
  std::uint32_t ref = 0;
  std::uint16_t look = 0;
  std::uint8_t kind = 0;
  std::uint8_t dec = 0;

  // The kind without the derived and spilled flags.
  std::uint8_t base() const { return kind & 0x3F; }
  bool operator==(const Slot&) const = default;
};
static_assert(sizeof(Slot) == 16);

// The totals of one 64-row word of a `filled` block.
struct WordStats {
  double sum = 0;
  std::int32_t count = 0;
  std::int32_t nums = 0;
  void add(const WordStats& o) {
    sum += o.sum;
    count += o.count;
    nums += o.nums;
  }
  bool operator==(const WordStats&) const = default;
};

// Cached totals of a `filled` block, made on first use; bit w of `ok` says words[w] is valid.
struct BlockStats {
  std::array<WordStats, BlockWords> words{};
  std::uint16_t ok = 0;
  WordStats total;
  bool totalOK = false;
};

// 1,024 rows of one column. `bits`, `rank` and `n` belong to the index (only mark and unmark change them); `vals`
// and `stats` to the store that uses the index.
struct RowBlock {
  std::array<std::uint64_t, BlockWords> bits{};  // word w: rows 64w..64w+63 of the block
  std::array<std::uint16_t, BlockWords> rank{};  // set bits of words 0..w-1
  std::int32_t n = 0;
  std::unique_ptr<BlockStats> stats;
  std::vector<Slot> vals;  // one per set bit, ascending rows

  // Position of row r's slot in vals (r within the block, 0..1,023): set bits before it.
  std::uint32_t index(std::int64_t r) const {
    std::size_t w = std::size_t(r) >> 6;
    return rank[w] + std::uint32_t(__builtin_popcountll(bits[w] & ((std::uint64_t(1) << (r & 63)) - 1)));
  }
  bool test(std::int64_t r) const { return (bits[std::size_t(r) >> 6] >> (r & 63)) & 1; }
  // First set row at or after r / last at or before r, within the block; -1 when none.
  std::int64_t first(std::int64_t r) const;
  std::int64_t last(std::int64_t r) const;
  // Adds delta to rank of every word after w.
  void count(std::size_t w, int delta);
};

// The occupied blocks of one column.
struct ColIndex {
  std::vector<std::unique_ptr<RowBlock>> blocks;  // by block number; grows, never shrinks
  std::vector<std::int32_t> ids;                  // present block numbers, ascending
  std::int64_t n = 0;

  RowBlock* block(std::int64_t b) const {
    return std::uint64_t(b) < blocks.size() ? blocks[std::size_t(b)].get() : nullptr;
  }
};

// The bits of word w (rows 64w..64w+63 of a block) that lie within rows r0..r1 of the block.
std::uint64_t wordMask(std::int64_t w, std::int64_t r0, std::int64_t r1);

class Occupancy {
 public:
  // --- Lookups ---
  const ColIndex* col(std::int64_t c) const {
    return std::uint64_t(c) < cols_.size() ? cols_[std::size_t(c)].get() : nullptr;
  }
  RowBlock* block(std::int64_t c, std::int64_t b) const {
    const ColIndex* ci = col(c);
    return ci ? ci->block(b) : nullptr;
  }
  bool has(Addr a) const {
    if (a.Row < 0) return false;
    RowBlock* blk = block(a.Col, a.Row >> 10);
    return blk && blk->test(a.Row & 1023);
  }
  // Number of marked addresses.
  std::int64_t len() const { return n_; }
  // Number of blocks present in the whole index.
  std::int64_t blocks() const;

  // --- Changes ---
  // Marks an unmarked address, making its column and block as needed; gives the block.
  RowBlock* mark(Addr a);
  // Clears a marked address; an emptied block goes with its slots and statistics, an emptied column with it.
  void unmark(Addr a);
  // Moves every marked row from `at` on, in every column, by n rows (n < 0: up), its slot going with it. For
  // n < 0 rows at..at-n-1 must be unmarked; for n > 0 no row of the last n. A shift by whole blocks from a block
  // boundary moves the blocks themselves (keeping their statistics); any other rebuilds the blocks from `at`'s
  // on, without statistics. (storeshift.cpp)
  void shiftRows(std::int64_t at, std::int64_t n);
  // The same for columns from `at` on: each column's index moves whole.
  void shiftCols(std::int64_t at, std::int64_t n);
  // Makes rows r0..r1 of column c exactly the listed rows (ascending, each within r0..r1), with vals[i] as the
  // slot of rows[i] when the index carries slots (vals given, even empty); rows outside r0..r1 keep their marks
  // and slots. Each block it changes is rebuilt in one pass, without statistics. (storeshift.cpp)
  void replaceRows(std::int64_t c, std::int64_t r0, std::int64_t r1, std::span<const std::int64_t> rows,
                   std::optional<std::span<const Slot>> vals);
  // replaceRows in two halves, for several columns rebuilt at once, a thread each: rebuildBits makes column c's
  // new blocks, reading nothing but that column and changing nothing, with the new rows given as bits (bit q of
  // the list, word q / 64 and bit q % 64, is row r0 + q); installRows, on one thread with no rebuild under way,
  // puts them in place of the old ones.
  struct Rebuilt {
    std::int64_t c = 0;
    std::vector<std::pair<std::int64_t, std::unique_ptr<RowBlock>>> blocks;  // by block number, ascending
  };
  Rebuilt rebuildBits(std::int64_t c, std::int64_t r0, std::int64_t r1, std::span<const std::uint64_t> rows,
                      std::optional<std::span<const Slot>> vals) const;
  void installRows(Rebuilt&& rb);
  // Filling several columns at once, a thread each (bulkcols.cpp): openCol readies a column, appendRows then
  // appends to it from any one thread while other threads append to other opened columns, and closeCols, once every
  // append is done, counts what they took. openCol and closeCols run on one thread, with no append under way.
  void openCol(std::int64_t c);
  // Appends rows (ascending, each below every row column c marks) to opened column c, vals[i] as the slot of
  // rows[i] when the index carries slots (vals not null); a filled block appended to drops its statistics. Touches
  // nothing but that column's index.
  void appendRows(std::int64_t c, std::span<const std::int64_t> rows, const Slot* vals);
  void closeCols();
  // Gives back the room of each block's vals beyond its slots.
  void fitVals();
  // Marks unmarked address a inside blk, which must be the present block of a (mark's work without its lookups).
  void markIn(Addr a, RowBlock& blk) {
    std::int64_t r = a.Row & 1023;
    blk.bits[std::size_t(r >> 6)] |= std::uint64_t(1) << (r & 63);
    blk.count(std::size_t(r >> 6), 1);
    ++blk.n;
    ++cols_[std::size_t(a.Col)]->n;
    ++n_;
  }
  // Grows whenever a block may have been freed or moved to another place: a block pointer taken at one epoch
  // stays valid, at the same address, while the epoch is unchanged.
  std::uint64_t epoch() const { return epoch_; }

  // --- Queries over ranges ---
  // The present columns c0..c1, ascending: a view of the index's own list, valid until the next mark or unmark.
  std::span<const std::int32_t> colsIn(std::int64_t c0, std::int64_t c1) const;
  // The ascending block numbers b0..b1 any of the listed columns holds; every listed column must be present.
  std::vector<std::int32_t> blockIDs(std::span<const std::int32_t> cols, std::int64_t b0, std::int64_t b1) const;
  // Visits the marked rows r0..r1 of column c ascending; false when the visitor stopped the walk, else true.
  bool colScan(std::int64_t c, std::int64_t r0, std::int64_t r1, FnRef<bool(std::int64_t)> visit) const;
  // Writes (c, row) of the marked rows r0..r1 ascending into out until it is full; gives the number written.
  std::size_t colFill(std::int64_t c, std::int64_t r0, std::int64_t r1, std::span<Addr> out) const;
  // The first marked row at or after `row` (step > 0) or the last at or before it (otherwise).
  std::optional<std::int64_t> nextRow(std::int64_t c, std::int64_t row, int step) const;
  // The smallest rectangle holding every marked address of from..to; none when there is none.
  std::optional<Rect> bounds(Addr from, Addr to) const;
  // Marked rows of column c within r0..r1; whole blocks are added by their counts.
  std::int64_t countIn(std::int64_t c, std::int64_t r0, std::int64_t r1) const;

  // Every invariant of the index (presence, sorted id lists, counts, ranks); the first broken one as text, or
  // empty when all hold. For tests and debugging; it walks everything.
  std::string check() const;

 private:
  // Column c's index, made and listed when absent.
  ColIndex& colMade(std::int64_t c);
  std::vector<std::unique_ptr<ColIndex>> cols_;  // by column; grows, never shrinks
  std::vector<std::int32_t> colIDs_;             // present columns, ascending
  std::vector<std::pair<std::int32_t, std::int64_t>> open_;  // columns opened for appendRows, with their counts then
  std::int64_t n_ = 0;
  std::uint64_t epoch_ = 0;
};

}  // namespace qel::sheet
