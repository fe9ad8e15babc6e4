// links: qel_sheet
// Inserting and deleting rows in a sheet of a million numbers (100,000 rows by 10 columns): a row at the top moves
// every cell, a row near the end only the cells below it, and a row below the data none. And sorting those
// 100,000 rows by one column, each sort an undo step.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sheet/workbook.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Rect;

constexpr std::int64_t Rows = 100000;
constexpr std::int64_t Cols = 10;

std::shared_ptr<qel::sheet::Workbook> book() {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      for (std::int64_t c = 0; c < Cols; ++c)
        for (std::int64_t r = 0; r < Rows; ++r) (void)s->put(Addr{c, r}, std::to_string(r * Cols + c));
    });
  });
  return wb;
}

// One insert of a row before at and the delete that takes it out again, each an undo step.
void insertAndDelete(benchmark::State& state, std::int64_t at) {
  auto wb = book();
  qel::sheet::Sheet* s = wb->Sheet(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s->InsertRows(at, 1));
    s->DeleteRows(at, 1);
    state.PauseTiming();
    wb->ClearHistory();
    state.ResumeTiming();
  }
  std::int64_t moved = at >= Rows ? 0 : (Rows - at) * Cols;
  state.counters["cells_moved"] = double(moved);
  state.SetItemsProcessed(state.iterations() * 2 * moved);
}

void BM_InsertRowAtTop(benchmark::State& state) { insertAndDelete(state, 0); }
void BM_InsertRowNearEnd(benchmark::State& state) { insertAndDelete(state, Rows - 100); }
void BM_InsertRowBelowData(benchmark::State& state) { insertAndDelete(state, Rows + 10); }

BENCHMARK(BM_InsertRowAtTop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRowNearEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRowBelowData)->Unit(benchmark::kMillisecond);

// Sorts the 100,000 rows by their first column, alternately descending and ascending, so every sort moves every
// row.
void BM_SortRows(benchmark::State& state) {
  auto wb = book();
  qel::sheet::Sheet* s = wb->Sheet(0);
  bool desc = true;
  for (auto _ : state) {
    s->SortRange(Addr{0, 0}, Addr{Cols - 1, Rows - 1}, {qel::sheet::SortKey{0, desc}});
    desc = !desc;
    state.PauseTiming();
    wb->ClearHistory();
    state.ResumeTiming();
  }
  state.counters["rows"] = double(Rows);
  state.SetItemsProcessed(state.iterations() * Rows);
}
BENCHMARK(BM_SortRows)->Unit(benchmark::kMillisecond);

}  // namespace
