// links: qel_sheet_store
// The single-cell dependency index of a million formulas: a filled column each reading the cell beside it (=A1*2,
// =A2*2, …), and a column each reading one rate cell ($Z$1): the time to register them, the heap bytes kept per
// reference, and the time to find the readers of one cell as marking does.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>

#include "sheet/store/dependents.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::DependentsIndex;

constexpr std::int64_t kRows = 1000000;

// Bytes in use on the heap, large blocks (mapped on their own) included.
double heapBytes() {
  struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd);
}

// Reader (1, r) reads target(r).
template <typename Target>
void build(benchmark::State& state, Target target) {
  double kept = 0;
  for (auto _ : state) {
    double before = heapBytes();
    auto ix = std::make_unique<DependentsIndex>();
    for (std::int64_t r = 0; r < kRows; ++r) {
      Addr t[] = {target(r)};
      ix->add(Addr{1, r}, t);
    }
    kept = heapBytes() - before;
    benchmark::DoNotOptimize(ix.get());
    state.PauseTiming();
    ix.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["B_per_ref"] = kept / double(kRows);
}

void BM_IndexFilledColumn(benchmark::State& state) {
  build(state, [](std::int64_t r) { return Addr{0, r}; });
}
void BM_IndexRateCell(benchmark::State& state) {
  build(state, [](std::int64_t) { return Addr{25, 0}; });
}

// The readers of cells spread over the read column, one lookup per iteration.
void BM_ReadersOfOneCell(benchmark::State& state) {
  DependentsIndex ix;
  for (std::int64_t r = 0; r < kRows; ++r) {
    Addr t[] = {Addr{0, r}, Addr{25, 0}};
    ix.add(Addr{1, r}, t);
  }
  std::int64_t r = 0, found = 0;
  for (auto _ : state) {
    r = (r + 7919) % kRows;
    ix.readers(Addr{0, r}, [&](Addr) { ++found; });
  }
  benchmark::DoNotOptimize(found);
}

}  // namespace

BENCHMARK(BM_IndexFilledColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexRateCell)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadersOfOneCell);
