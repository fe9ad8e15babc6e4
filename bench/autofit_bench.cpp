// links: qel_ui
// Fitting a column of 1,000,000 filled cells to its contents: the measuring walk over the stored cells of that
// column (numbers in their General form, texts by display width), and the whole double click through the model,
// which adds the width step. A column of numbers, one of short texts, and a sheet whose other 1,000,000 cells lie
// in the neighbouring column, which the walk must not visit.

#include <benchmark/benchmark.h>

#include "sheet/workbook.h"
#include "ui/sheets/colcmds.h"
#include "ui/model.h"

namespace qel::ui {
namespace {

constexpr std::int64_t cells = 1000000;

std::shared_ptr<sheet::Workbook>& book() {
  static std::shared_ptr<sheet::Workbook> wb = [] {
    std::shared_ptr<sheet::Workbook> b = sheet::NewBook();
    sheet::Sheet* s = b->Sheet(0);
    b->WithoutUndo([&] {
      (void)b->Batch(sheet::Change{"fill", {}, s}, [&]() -> Status {
        for (std::int64_t r = 0; r < cells; ++r) {
          (void)s->put({0, r}, std::to_string(r * 37 % 100003) + "." + std::to_string(r % 97));
          (void)s->put({1, r}, "item " + std::to_string(r % 5000));
          (void)s->put({2, r}, std::to_string(r));
        }
        return {};
      });
    });
    b->ClearHistory();
    return b;
  }();
  return wb;
}

void BM_MeasureColumn(benchmark::State& state) {
  sheet::Sheet& s = *book()->Sheet(0);
  std::int64_t col = state.range(0);
  for (auto _ : state) benchmark::DoNotOptimize(valueWidths(s, col, col));
  state.SetItemsProcessed(state.iterations() * cells);
}
BENCHMARK(BM_MeasureColumn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AutofitThroughTheModel(benchmark::State& state) {
  sheet::Sheet* s = book()->Sheet(0);
  auto m = Model::New(s, "fit.qel");
  m->Update(tui::Msg(tui::WindowSizeMsg{120, 40}));
  for (auto _ : state) {
    s->SetColWidth(0, 10);
    autofit(*m, 0);
  }
  state.SetItemsProcessed(state.iterations() * cells);
}
BENCHMARK(BM_AutofitThroughTheModel)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel::ui
