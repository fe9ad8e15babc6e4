// links: qel_sheet
// An agent proposal on a workbook of 100,000 numbers and 10,000 formulas: the private copy costs one write and
// one read of the whole workbook in memory, and only the cells the change's step recorded are compared.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sheet/edit/proposal.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Rect;

void BM_ProposeOneCell(benchmark::State& state) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      for (std::int64_t r = 0; r < 100000; ++r) (void)s->put(Addr{0, r}, std::to_string(r));
      for (std::int64_t r = 0; r < 10000; ++r) (void)s->put(Addr{1, r}, "=A" + std::to_string(r + 1) + "*2");
    });
  });
  for (auto _ : state) {
    auto p = qel::sheet::Propose(*wb, "agent", [](qel::sheet::Workbook& w) -> qel::Status {
      return w.Sheet(0)->put(Addr{0, 0}, "42");
    });
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations() * 110000);
}

}  // namespace

BENCHMARK(BM_ProposeOneCell)->Unit(benchmark::kMillisecond);
