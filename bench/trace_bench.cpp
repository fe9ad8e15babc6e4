// links: qel_sheet
// Dependent tracing from the recalculation's indexes: the anchor of a 100,000-row spill on a sheet with a handful
// of formulas (the cell-reader stage walks the small index, not the area), and a cell read by 100,000 formulas
// traced with the interface's limit of 1,000 and without one.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sheet/workbook.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Rect;

std::shared_ptr<qel::sheet::Workbook> filled(const std::vector<std::pair<Addr, std::string>>& cells) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      for (const auto& [a, text] : cells) (void)s->put(a, text);
    });
  });
  return wb;
}

void BM_DependentsOfLargeSpill(benchmark::State& state) {
  auto wb = filled({{Addr{0, 0}, "=SEQUENCE(100000)"}, {Addr{2, 5}, "=A6*2"}, {Addr{2, 99990}, "=A99991+1"}});
  qel::sheet::Sheet* s = wb->Sheet(0);
  for (auto _ : state) benchmark::DoNotOptimize(s->DependentLinks(Addr{0, 0}, 1000));
  state.counters["links"] = double(s->DependentLinks(Addr{0, 0}, 1000).first.size());
}

void manyReaders(benchmark::State& state, std::int64_t limit) {
  std::vector<std::pair<Addr, std::string>> cells{{Addr{0, 0}, "1"}};
  for (std::int64_t r = 0; r < 100000; ++r) cells.push_back({Addr{1, r}, "=$A$1+" + std::to_string(r)});
  auto wb = filled(cells);
  qel::sheet::Sheet* s = wb->Sheet(0);
  for (auto _ : state) benchmark::DoNotOptimize(s->DependentLinks(Addr{0, 0}, limit));
  state.counters["links"] = double(s->DependentLinks(Addr{0, 0}, limit).first.size());
}

void BM_DependentsCutAtLimit(benchmark::State& state) { manyReaders(state, 1000); }
void BM_DependentsAll(benchmark::State& state) { manyReaders(state, 0); }

}  // namespace

BENCHMARK(BM_DependentsOfLargeSpill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DependentsCutAtLimit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DependentsAll)->Unit(benchmark::kMillisecond);
