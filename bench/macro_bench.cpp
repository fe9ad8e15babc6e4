// links: qel_macro
// Macros: a script that only counts (interpreter steps), one that sets cells one call at a time (the cost of a
// host call with the settle before it), and reading and writing one large range in a single call.

#include <benchmark/benchmark.h>

#include "macro/testing_internal.h"

namespace {

using qel::macro::testing::runScript;
using qel::macro::testing::TestScreen;

void BM_Steps(benchmark::State& state) {
  for (auto _ : state) {
    TestScreen scr;
    auto r = runScript(scr, "n = 0\nfor i in range(1000000):\n    n += i\n");
    benchmark::DoNotOptimize(r.stats.Steps);
    state.counters["steps"] = double(r.stats.Steps);
  }
}
BENCHMARK(BM_Steps)->Unit(benchmark::kMillisecond);

void BM_SetCellByCell(benchmark::State& state) {
  for (auto _ : state) {
    TestScreen scr;
    auto r = runScript(scr, "for i in range(10000):\n    set(\"A\" + str(i + 1), i)\n");
    benchmark::DoNotOptimize(r.stats.Calls);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SetCellByCell)->Unit(benchmark::kMillisecond);

void BM_RangeInOneCall(benchmark::State& state) {
  for (auto _ : state) {
    TestScreen scr;
    auto r = runScript(scr,
                       "rows = [[r * 16 + c for c in range(16)] for r in range(16384)]\n"
                       "set(\"A1\", rows)\nv = get(\"A1:P16384\")\n");
    benchmark::DoNotOptimize(r.stats.Calls);
  }
  state.SetItemsProcessed(state.iterations() * 262144);
}
BENCHMARK(BM_RangeInOneCall)->Unit(benchmark::kMillisecond);

}  // namespace
