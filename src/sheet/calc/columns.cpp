// The formulas of a large sheet in the form the store keeps them: a full pass lists its shaped slots into the
// calculation map block by block on all cores, computing on the way those that read only plain numbers; and the
// records a pass computed by code go back into shaped slots, so that a column filled or pasted cell by cell costs
// a slot a cell, as one opened from a file does, and the next full pass reads and writes slots instead of records.

#include <array>
#include <bit>
#include <numeric>

#include "sheet/store/cores.h"
#include "sheet/calc/evaluate_internal.h"
#include "sheet/calc/lanes.h"
#include "sheet/calc/tablefinds.h"

namespace qel::sheet {

namespace {

// A column whose cells keep their records for what else they hold (a note, text as it was typed, a formula the
// shape does not rebuild exactly) would be tried cell by cell on every pass: the trial stops once more cells have
// kept their record than lost it, past this many.
constexpr std::size_t Trials = 64;

// Blocks a thread walks at the least.
constexpr std::size_t PerBlocks = 32;

}  // namespace

void appendShaped(CellStore& store, CalcMap& calc, bool compute, const TableFinds* finds) {
  const std::vector<CellStore::BlockAt> blocks = store.blocks();
  // Per block, the rows of the shaped slots left pending, and their count.
  std::vector<std::array<std::uint64_t, BlockWords>> left(blocks.size());
  std::vector<std::size_t> from(blocks.size() + 1, 0);
  const Occupancy& stored = store.stored();
  onAllCores(blocks.size(), PerBlocks, [&](std::size_t b, std::size_t e) {
    // The cells of one shape met in a row down a block, computed together.
    Addr at[Lanes];
    Slot* slots[Lanes];
    double res[Lanes];
    TableFinds::Last last;
    std::size_t n = 0;
    std::uint32_t shape = 0;
    std::uint16_t words = 0;  // of the block, holding a cell computed
    std::size_t i = 0;
    auto pending = [&](Addr a) {
      const std::int64_t r = a.Row & (BlockRows - 1);
      left[i][std::size_t(r >> 6)] |= std::uint64_t(1) << (r & 63);
      ++from[i + 1];
    };
    auto flush = [&] {
      if (n == 0) return;
      const formula::Code* code = store.shape(shape).code.get();
      LaneMask live = n == Lanes ? ~LaneMask(0) : (LaneMask(1) << n) - 1;
      if (code && !code->steps.empty())
        runLanes(*code, stored, at, n, live, res, finds, &last);
      else
        live = 0;
      for (std::size_t l = 0; l < n; ++l) {
        if (!((live >> l) & 1)) {
          pending(at[l]);
          continue;
        }
        // No operand shows a format, so neither does the result, which the slot keeps.
        slots[l]->num = res[l];
        slots[l]->dec = 0;
        words |= std::uint16_t(1u << ((at[l].Row & (BlockRows - 1)) >> 6));
      }
      n = 0;
    };
    for (i = b; i < e; ++i) {
      words = 0;
      CellStore::shapedSlotsIn(blocks[i], [&](Addr a, Slot& sl) {
        if (!compute) {
          pending(a);
          return true;
        }
        if (n == Lanes || (n > 0 && sl.ref != shape)) flush();
        shape = sl.ref;
        at[n] = a;
        slots[n++] = &sl;
        return true;
      });
      flush();
      store.changedWords(blocks[i].col, blocks[i].num, words);
    }
  });
  std::partial_sum(from.begin(), from.end(), from.begin());
  if (from.back() == 0) return;
  calc.append(from.back(), CalcPending, [&](std::uint64_t* keys, std::size_t) {
    onAllCores(blocks.size(), PerBlocks, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        std::uint64_t* key = keys + from[i];
        const std::int64_t row = std::int64_t(blocks[i].num) * BlockRows;
        for (std::size_t w = 0; w < BlockWords; ++w)
          for (std::uint64_t bits = left[i][w]; bits; bits &= bits - 1)
            *key++ = CalcMap::pack(Addr{blocks[i].col, row + std::int64_t(w) * 64 + std::countr_zero(bits)});
      }
    });
  });
}

void Evaluator::keepShaped(sheet::Sheet& s) {
  // A few records going would leave the rest out of step with the calculation map, which then finds each by
  // its address: only a pass that computed most of the sheet's records changes their form.
  if (computedRecords_.size() * 2 < s.cells_.richLive()) computedRecords_.clear();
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
