// links: qel_sheet
// Copy and paste of a block of a million numbers (100,000 rows by 10 columns), with the looks that come with it:
// on a sheet without line formats only the stored cells are visited; with a bold column the pasted cells get
// the look their source column gave them.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sheet/edit/clip.h"
#include "sheet/workbook.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Rect;

constexpr std::int64_t Rows = 100000;
constexpr std::int64_t Cols = 10;

std::shared_ptr<qel::sheet::Workbook> book(bool boldColumn) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      for (std::int64_t c = 0; c < Cols; ++c)
        for (std::int64_t r = 0; r < Rows; ++r) (void)s->put(Addr{c, r}, std::to_string(r * Cols + c));
    });
  });
  if (boldColumn)
    s->SetStyle(Addr{2, 0}, Addr{2, qel::formula::MaxRows - 1}, [](qel::sheet::Style& st) { st.Bold = true; });
  wb->ClearHistory();
  return wb;
}

// One copy of the block and its paste beside it, as an undo step.
void copyAndPaste(benchmark::State& state, bool boldColumn) {
  auto wb = book(boldColumn);
  qel::sheet::Sheet* s = wb->Sheet(0);
  for (auto _ : state) {
    qel::sheet::Clip clip = s->Copy(Addr{0, 0}, Addr{Cols - 1, Rows - 1});
    benchmark::DoNotOptimize(s->Paste(clip, Addr{Cols + 2, 0}, Addr{Cols + 2, 0}, false));
    state.PauseTiming();
    wb->ClearHistory();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * Rows * Cols);
}

void BM_CopyPastePlain(benchmark::State& state) { copyAndPaste(state, false); }
void BM_CopyPasteFromABoldColumn(benchmark::State& state) { copyAndPaste(state, true); }

BENCHMARK(BM_CopyPastePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPasteFromABoldColumn)->Unit(benchmark::kMillisecond);

}  // namespace
