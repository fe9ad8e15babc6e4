// links: qel_ui
// The formatting commands over a 1,000,000-row sheet: a style toggle and a number format on a whole blank column
// (its line format alone) and on a whole column of 1,000,000 filled cells (the line format, and each stored cell's
// look kept as it shows), the same on a range of 65,536 filled cells, and a wide frame whose every cell carries a
// note (the note mark on each) beside one without notes.

#include <benchmark/benchmark.h>

#include "sheet/workbook.h"
#include "ui/model.h"
#include "ui/sample.h"
#include "world.h"

namespace qel::ui {
namespace {

world& tall() {
  static world w = openWorld(SampleBook(1000000, 4, 1), "tall.qel", std::pair{250, 70});
  return w;
}

void wholeColumn(benchmark::State& state, std::int64_t col, const char* id) {
  Model& m = *tall().m;
  m.cur = {col, 0};
  m.clearSelection();
  m.selectColumns();
  for (auto _ : state) {
    m.runCommand(id);
    benchmark::DoNotOptimize(m.note.data());
  }
  m.sheet->ClearHistory();
}

void filledRange(benchmark::State& state, const char* id) {
  Model& m = *tall().m;
  m.cur = {2, 0};
  m.selectRect({2, 0}, {2, 65535});
  for (auto _ : state) {
    m.runCommand(id);
    benchmark::DoNotOptimize(m.note.data());
  }
  m.sheet->ClearHistory();
}

BENCHMARK_CAPTURE(wholeColumn, blank_bold, 6, "format.bold")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(wholeColumn, blank_currency, 6, "format.currency")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(wholeColumn, filled_bold, 1, "format.bold")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wholeColumn, filled_currency, 1, "format.currency")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filledRange, bold, "format.bold")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filledRange, currency, "format.currency")->Unit(benchmark::kMillisecond);

void frame(benchmark::State& state, std::int64_t row) {
  world& w = tall();
  Model& m = *w.m;
  sheet::Sheet* s = w.wb->Sheet(0);
  static bool noted = [&] {
    w.wb->WithoutUndo([&] {
      for (std::int64_t r = 500000; r < 500080; ++r)
        for (std::int64_t c = 0; c < 4; ++c) s->putNote({c, r}, "a note");
    });
    return true;
  }();
  benchmark::DoNotOptimize(noted);
  m.clearSelection();
  m.cur = {0, row};
  m.scrollTo(m.cur);
  for (auto _ : state) {
    tui::Frame f = m.View();
    benchmark::DoNotOptimize(f.Content.data());
  }
}

BENCHMARK_CAPTURE(frame, notes, 500000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, no_notes, 700000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::ui
