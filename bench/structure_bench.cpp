// links: qel_sheet
// Inserting and deleting rows in a sheet of a million numbers (100,000 rows by 10 columns): a row at the top moves
// every cell, a row near the end only the cells below it, and a row below the data none. And sorting those
// 100,000 rows, or a million rows of one column, by one column, each sort an undo step.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sheet/workbook.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Rect;

constexpr std::int64_t Rows = 100000;
constexpr std::int64_t Cols = 10;

// rows × cols numbers; with formulas, the last column instead holds =A<row>*2 on each row.
std::shared_ptr<qel::sheet::Workbook> book(std::int64_t rows = Rows, std::int64_t cols = Cols, bool formulas = false) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      for (std::int64_t c = 0; c < cols; ++c)
        for (std::int64_t r = 0; r < rows; ++r)
          (void)s->put(Addr{c, r}, formulas && c == cols - 1 ? "=A" + std::to_string(r + 1) + "*2"
                                                             : std::to_string(r * cols + c));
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

// Sorts rows × cols numbers by their first column, alternately descending and ascending, so every sort moves
// every row: 100,000 rows of 10 columns, a million rows of one, and 100,000 rows of 10 columns whose last column
// is a formula on each row (100,000 formulas moved and shifted).
void sortRows(benchmark::State& state, std::int64_t rows, std::int64_t cols, bool formulas = false) {
  auto wb = book(rows, cols, formulas);
  qel::sheet::Sheet* s = wb->Sheet(0);
  bool desc = true;
  for (auto _ : state) {
    s->SortRange(Addr{0, 0}, Addr{cols - 1, rows - 1}, {qel::sheet::SortKey{0, desc}});
    desc = !desc;
    state.PauseTiming();
    wb->ClearHistory();
    state.ResumeTiming();
  }
  state.counters["rows"] = double(rows);
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_SortRows(benchmark::State& state) { sortRows(state, Rows, Cols); }
void BM_SortMillionRowsOneColumn(benchmark::State& state) { sortRows(state, 1000000, 1); }
void BM_SortRowsWithFormulaColumn(benchmark::State& state) { sortRows(state, Rows, Cols, true); }
BENCHMARK(BM_SortRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortMillionRowsOneColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortRowsWithFormulaColumn)->Unit(benchmark::kMillisecond);

}  // namespace
