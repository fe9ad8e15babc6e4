// links: qel_ui qel_sheet_chart
// Frames of the full-screen program with charts on the sheet: each chart's data is read and laid out again on
// every frame. One chart of 3 series by 500 rows, four of them overlapping, and one over whole columns of a
// 1,000,000-row sheet (its data capped at 500 categories); the frame without charts beside them for scale.

#include <benchmark/benchmark.h>

#include "sheet/chart/chart.h"
#include "ui/model.h"
#include "ui/sample.h"

namespace qel::ui {
namespace {

struct world {
  std::shared_ptr<sheet::Workbook> wb;
  std::unique_ptr<Model> m;
};

world make(std::int64_t rows, int charts, bool wholeColumns) {
  world x;
  x.wb = SampleBook(rows, 4, 1);
  sheet::Sheet* s = x.wb->Sheet(0);
  x.wb->WithoutUndo([&] {
    for (int i = 0; i < charts; ++i) {
      formula::Addr to = wholeColumns ? formula::Addr{3, formula::MaxRows - 1} : formula::Addr{3, std::min<std::int64_t>(rows, 500) - 1};
      sheet::Chart c = sheet::GuessChart(*s, {1, 0}, to);
      c.At = {5 + i, 1 + i};
      c.W = 48;
      c.H = 16;
      sheet::AddChart(*s, c);
    }
  });
  x.m = Model::New(s, "charts.qel");
  x.m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
  x.m->Update(tui::Msg(tui::WindowSizeMsg{120, 30}));
  return x;
}

void frame(benchmark::State& state, std::int64_t rows, int charts, bool wholeColumns) {
  world w = make(rows, charts, wholeColumns);
  for (auto _ : state) {
    tui::Frame f = w.m->View();
    benchmark::DoNotOptimize(f.Content.data());
  }
}

BENCHMARK_CAPTURE(frame, no_chart_500_rows, 500, 0, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, one_chart_500_rows, 500, 1, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, four_charts_500_rows, 500, 4, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, one_chart_whole_columns_1m_rows, 1000000, 1, true)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::ui
