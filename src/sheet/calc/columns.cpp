// The form a large pass leaves its formulas in: the records it computed by code go back into shaped slots, so
// that a column filled or pasted cell by cell costs a slot a cell, as one opened from a file does, and the next
// full pass reads and writes slots instead of records.

#include <numeric>

#include "sheet/calc/cores.h"
#include "sheet/calc/evaluate_internal.h"
#include "sheet/calc/lanes.h"

namespace qel::sheet {

namespace {

// A column whose cells keep their records for what else they hold (a note, text as it was typed, a formula the
// shape does not rebuild exactly) would be tried cell by cell on every pass: the trial stops once more cells have
// kept their record than lost it, past this many.
constexpr std::size_t Trials = 64;

// Blocks a thread lists at the least: the walk reads each block's slots once to count and once to list.
constexpr std::size_t PerBlocks = 32;

}  // namespace

void appendShaped(CellStore& store, CalcMap& calc, bool compute) {
  const std::vector<CellStore::BlockAt> blocks = store.blocks();
  std::vector<std::size_t> from(blocks.size() + 1, 0);
  onAllCores(blocks.size(), PerBlocks, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      CellStore::shapedSlotsIn(blocks[i], [&](Addr, const Slot&) {
        ++from[i + 1];
        return true;
      });
  });
  std::partial_sum(from.begin(), from.end(), from.begin());
  const Occupancy& stored = store.stored();
  calc.append(from.back(), CalcPending, [&](std::uint64_t* keys, std::size_t first) {
    onAllCores(blocks.size(), PerBlocks, [&](std::size_t b, std::size_t e) {
      // The cells of one shape met in a row down a block, computed together.
      Addr at[Lanes];
      Slot* slots[Lanes];
      double res[Lanes];
      std::size_t n = 0, pos = 0;
      std::uint32_t shape = 0;
      std::uint16_t words = 0;  // of the block, holding a cell computed
      auto flush = [&] {
        if (n == 0) return;
        const formula::Code* code = store.shape(shape).code.get();
        LaneMask live = n == Lanes ? ~LaneMask(0) : (LaneMask(1) << n) - 1;
        if (code && !code->steps.empty())
          runLanes(*code, stored, at, n, live, res);
        else
          live = 0;
        for (std::size_t l = 0; l < n; ++l) {
          if (!((live >> l) & 1)) continue;
          // No operand shows a format, so neither does the result, which the slot keeps.
          slots[l]->num = res[l];
          slots[l]->dec = 0;
          calc.setAt(pos - n + l, CalcDone);
          words |= std::uint16_t(1u << ((at[l].Row & (BlockRows - 1)) >> 6));
        }
        n = 0;
      };
      for (std::size_t i = b; i < e; ++i) {
        if (from[i] == from[i + 1]) continue;
        std::uint64_t* key = keys + from[i];
        pos = first + from[i];
        words = 0;
        CellStore::shapedSlotsIn(blocks[i], [&](Addr a, Slot& sl) {
          *key++ = CalcMap::pack(a);
          if (!compute) return true;
          if (n == Lanes || (n > 0 && sl.ref != shape)) flush();
          shape = sl.ref;
          at[n] = a;
          slots[n++] = &sl;
          ++pos;
          return true;
        });
        flush();
        store.changedWords(blocks[i].col, blocks[i].num, words);
      }
    });
  });
}

void Evaluator::keepShaped(sheet::Sheet& s) {
  if (computedRecords_.empty()) return;
  CalcMap& calc = *s.calc_;
  std::size_t shaped = 0, kept = 0;
  for (std::uint32_t i : computedRecords_) {
    if (kept > Trials && kept > shaped) break;
    if (calc.stateAt(i) != CalcDone) continue;
    if (s.cells_.reshape(calc.addrAt(i)))
      ++shaped;
    else
      ++kept;
  }
  computedRecords_.clear();
  // The entries no longer match the rich records one for one.
  if (shaped > 0) calc.setRichOrder(false);
}

}  // namespace qel::sheet
