// links: qel_sheet
// What a room's turn costs an agent's call on the formula book (a million numbers and a million formulas over
// them): the workbook's text and what its cells show taken in one turn, into a fresh text as each call takes it.
#include <benchmark/benchmark.h>

#include "formulabook.h"
#include "qjson/qjson.h"
#include "sheet/file/shown.h"

namespace {

// The handle keeps the workbook alive.
std::shared_ptr<qel::sheet::Sheet> openBook() {
  auto s = qel::sheet::Open(formulabook::files().qel);
  if (!s) std::abort();
  return *s;
}

void BM_WriteShownFormulaBook(benchmark::State& state) {
  auto wb = openBook();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    qel::sheet::Shown shown;
    if (!qel::sheet::WriteShown(*wb->Book(), text, shown) || !shown.Kept) std::abort();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
}
BENCHMARK(BM_WriteShownFormulaBook)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
