// links: qel_ui
// One full frame (View) of the full-screen program over a dense sheet: 80 × 24 and a wide 250 × 70 screen, at the
// top of the sheet and deep inside a 1,000,000-row sheet, with and without a selected range (whose totals the
// status line shows).

#include <benchmark/benchmark.h>

#include "ui/model.h"
#include "ui/sample.h"
#include "world.h"

namespace qel::ui {
namespace {

world& dense() {
  static world w = openWorld(SampleBook(1000000, 30, 3), "dense.qel", std::nullopt);
  return w;
}

void frame(benchmark::State& state, int width, int height, std::int64_t row, bool range) {
  world& w = dense();
  Model& m = *w.m;
  m.Update(tui::Msg(tui::WindowSizeMsg{width, height}));
  m.gotoText(range ? "B" + std::to_string(row + 1) + ":F" + std::to_string(row + 40) : "C" + std::to_string(row + 1));
  m.scrollTo(m.cur);
  for (auto _ : state) {
    tui::Frame f = m.View();
    benchmark::DoNotOptimize(f.Content.data());
  }
}

BENCHMARK_CAPTURE(frame, top_80x24, 80, 24, 0, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, deep_80x24, 80, 24, 900000, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, deep_80x24_range, 80, 24, 900000, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, deep_250x70, 250, 70, 900000, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, deep_250x70_range, 250, 70, 900000, true)->Unit(benchmark::kMicrosecond);

// A key that moves the cursor a page and the frame that shows it.
void pageAndFrame(benchmark::State& state) {
  world& w = dense();
  Model& m = *w.m;
  m.Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
  m.gotoText("A500000");
  tui::KeyPressMsg k;
  k.Code = tui::KeyPgDown;
  int n = 0;
  for (auto _ : state) {
    if (++n % 1000 == 0) m.gotoText("A500000");
    m.Update(tui::Msg(k));
    tui::Frame f = m.View();
    benchmark::DoNotOptimize(f.Content.data());
  }
}
BENCHMARK(pageAndFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::ui
