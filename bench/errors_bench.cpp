// links: qel_headless
// Listing a workbook's errors as qel recalc and the agents' list_errors do: every cell of a chain that passes one
// =1/0 on down a column is explained back to its origin, for chains of 4,000 and 20,000 cells; beside it, the same
// cells each explained on its own, which walks the chain again for every cell.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "headless/file.h"
#include "sheet/workbook.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Rect;

std::shared_ptr<qel::sheet::Workbook> chain(std::int64_t n) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      (void)s->put(Addr{0, 0}, "=1/0");
      for (std::int64_t r = 1; r < n; ++r) (void)s->put(Addr{0, r}, "=A" + std::to_string(r) + "+1");
    });
  });
  return wb;
}

void BM_ErrorsOfAChain(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  auto wb = chain(n);
  std::size_t listed = 0;
  for (auto _ : state) {
    auto errors = qel::headless::Errors(*wb);
    listed = errors.size();
    benchmark::DoNotOptimize(errors);
  }
  state.counters["errors"] = double(listed);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_ExplainEachCellAlone(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  auto wb = chain(n);
  qel::sheet::Sheet* s = wb->Sheet(0);
  for (auto _ : state) {
    for (std::int64_t r = 0; r < n; ++r) benchmark::DoNotOptimize(s->ExplainError(Addr{0, r}));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_ErrorsOfAChain)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplainEachCellAlone)->Arg(4000)->Unit(benchmark::kMillisecond);
