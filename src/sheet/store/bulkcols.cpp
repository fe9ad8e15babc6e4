// Columns filled on several threads at once: a bulk load (a file read in pieces) gives each column to one thread,
// which appends its slots straight into the column's own blocks. Nothing shared is touched until the round ends:
// the index's total and epoch, and the list of present columns, are settled by openCol and closeCols on one thread.

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "sheet/store/blocks_internal.h"
#include "sheet/store/occupancy.h"
#include "sheet/store/store.h"

namespace qel::sheet {

void Occupancy::openCol(std::int64_t c) {
  ++epoch_;
  open_.emplace_back(std::int32_t(c), colMade(c).n);
}

void Occupancy::appendRows(std::int64_t c, std::span<const std::int64_t> rows, const Slot* vals) {
  ColIndex& ci = *cols_[std::size_t(c)];
  for (std::size_t k = 0; k < rows.size();) {
    const std::int64_t b = rows[k] / BlockRows;
    std::size_t end = k + 1;
    while (end < rows.size() && rows[end] / BlockRows == b) ++end;
    RowBlock& blk = blockAt(ci, b);
    const std::int32_t was = blk.n;
    if (vals) {
      // A new block takes room for exactly what it is given, which for most loads is the block whole; one taken a
      // few rows at a time (a piece of a wide sheet holds a few rows of each column) doubles its room, so that its
      // slots are copied a few times at most. fitVals gives back what the last appends leave over.
      std::vector<Slot>& v = blk.vals;
      const std::size_t need = v.size() + (end - k);
      if (need > v.capacity())
        v.reserve(v.empty() ? need : std::max(need, std::min<std::size_t>(BlockRows, 2 * v.capacity())));
      v.insert(v.end(), vals + k, vals + end);
    }
    for (; k < end; ++k) {
      const std::int64_t r = rows[k] - b * BlockRows;
      blk.bits[std::size_t(r >> 6)] |= std::uint64_t(1) << (r & 63);
    }
    recount(blk);
    blk.stats.reset();
    ci.n += blk.n - was;
  }
}

void Occupancy::closeCols() {
  ++epoch_;
  // A column opened twice counts from its first opening, the smaller count.
  std::sort(open_.begin(), open_.end());
  open_.erase(std::unique(open_.begin(), open_.end(), [](auto& x, auto& y) { return x.first == y.first; }), open_.end());
  for (auto [c, was] : open_) {
    auto& ci = cols_[std::size_t(c)];
    n_ += ci->n - was;
    if (ci->n == 0) {
      ci.reset();
      colIDs_.erase(std::lower_bound(colIDs_.begin(), colIDs_.end(), c));
    }
  }
  open_.clear();
}

void Occupancy::fitVals() {
  for (std::int32_t c : colIDs_)
    for (std::int32_t b : cols_[std::size_t(c)]->ids) {
      std::vector<Slot>& v = cols_[std::size_t(c)]->blocks[std::size_t(b)]->vals;
      if (v.capacity() > v.size()) v.shrink_to_fit();
    }
}

void CellStore::fitRoom() { stored_.fitVals(); }

void CellStore::openCol(std::int64_t c) {
  stored_.openCol(c);
  filled_.openCol(c);
}

void CellStore::appendCol(std::int64_t c, std::span<const std::int64_t> rows, std::span<const Slot> slots) {
  stored_.appendRows(c, rows, slots.data());
  if (std::none_of(slots.begin(), slots.end(), [](const Slot& s) { return s.kind == 0; })) {
    filled_.appendRows(c, rows, nullptr);
    return;
  }
  // Blank slots (a look and no value) are stored, not filled: the filled rows go a bounded batch at a time.
  std::array<std::int64_t, 256> filled;
  std::size_t m = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (slots[i].kind == 0) continue;
    filled[m++] = rows[i];
    if (m == filled.size()) {
      filled_.appendRows(c, filled, nullptr);
      m = 0;
    }
  }
  filled_.appendRows(c, std::span(filled).first(m), nullptr);
}

void CellStore::closeCols() {
  stored_.closeCols();
  filled_.closeCols();
}

}  // namespace qel::sheet
