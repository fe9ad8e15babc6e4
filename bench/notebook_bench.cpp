// links: qel_notebook
// The notebook engine on large input: scanning and rewriting one cell of about 1 MiB of mixed code, strings and
// comments; and the staleness walk over a notebook of 2,000 cells, each reading the one before, whose order
// takes one sweep per cell when the cells stand in reverse.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "notebook/notebook.h"

namespace {

using namespace qel::notebook;

std::string bigCell() {
  std::string out;
  for (int i = 0; out.size() < (1 << 20); ++i)
    out += "t" + std::to_string(i) + " = $sheet.A1:C9 | where name =~ 'x' | each {|r| $\"($r.a) (" + std::to_string(i) +
           ")\" }  # keep\n";
  return out;
}

void BM_ParseAndRewrite(benchmark::State& state) {
  std::string text = bigCell();
  for (auto _ : state) {
    Source s = Parse(text);
    benchmark::DoNotOptimize(s.Command().Text.size());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseAndRewrite)->Unit(benchmark::kMillisecond);

void BM_StaleChain(benchmark::State& state) {
  std::int64_t n = state.range(0);
  std::vector<Cell> cells;
  std::map<std::int64_t, OutputRef> outs;
  // Cell k reads the cell after it, so the run order is the list reversed.
  for (std::int64_t k = 0; k < n; ++k) {
    std::string src = "c" + std::to_string(k) + " = " + (k + 1 < n ? "$c" + std::to_string(k + 1) + " + 1" : "1");
    cells.push_back({k + 1, Kind::Code, src});
    auto o = std::make_shared<Output>();
    o->NUON = MakeBytes("1");
    o->Seq = n - k;
    o->Source = src;
    if (k + 1 < n) o->Reads["c" + std::to_string(k + 1)] = n - k - 1;
    outs[k + 1] = o;
  }
  Lookup lookup = [&](std::int64_t id) -> OutputRef { return outs.at(id); };
  for (auto _ : state) benchmark::DoNotOptimize(Stale(cells, lookup).size());
}
BENCHMARK(BM_StaleChain)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
