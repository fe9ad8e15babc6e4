// links: qel_sheet
// The estimate asked before every edit with a rectangle (the undo-cost question): whole columns and the whole
// sheet over a million stored numbers, and the same with a column of formulas, come from the occupancy counts
// and the rich records, never from a walk over the cells.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sheet/workbook.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Rect;

constexpr std::int64_t Rows = 100000;
constexpr std::int64_t Cols = 10;
constexpr std::int64_t LastRow = qel::formula::MaxRows - 1;
constexpr std::int64_t LastCol = qel::formula::MaxCols - 1;

std::shared_ptr<qel::sheet::Workbook> book(bool formulas) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      for (std::int64_t c = 0; c < Cols; ++c)
        for (std::int64_t r = 0; r < Rows; ++r) {
          std::string text = formulas && c == Cols - 1 ? "=A" + std::to_string(r + 1) + "*2" : std::to_string(r * Cols + c);
          (void)s->put(Addr{c, r}, text);
        }
    });
  });
  wb->ClearHistory();
  return wb;
}

void undoCost(benchmark::State& state, bool formulas, Rect r) {
  auto wb = book(formulas);
  qel::sheet::Sheet* s = wb->Sheet(0);
  for (auto _ : state) benchmark::DoNotOptimize(s->UndoCost(r));
}

const Rect wholeColumns{{0, 0}, {Cols - 1, LastRow}};
const Rect wholeSheet{{0, 0}, {LastCol, LastRow}};
const Rect block{{2, 1000}, {5, 50999}};

void BM_UndoCostWholeColumns(benchmark::State& st) { undoCost(st, false, wholeColumns); }
void BM_UndoCostWholeSheet(benchmark::State& st) { undoCost(st, false, wholeSheet); }
void BM_UndoCostBlock(benchmark::State& st) { undoCost(st, false, block); }
void BM_UndoCostWholeSheetWithFormulas(benchmark::State& st) { undoCost(st, true, wholeSheet); }
void BM_UndoCostBlockWithFormulas(benchmark::State& st) { undoCost(st, true, block); }

BENCHMARK(BM_UndoCostWholeColumns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UndoCostWholeSheet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UndoCostBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UndoCostWholeSheetWithFormulas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UndoCostBlockWithFormulas)->Unit(benchmark::kMicrosecond);

}  // namespace
