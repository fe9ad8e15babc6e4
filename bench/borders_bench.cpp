// links: qel_ui
// One frame of 200 × 60 over a sheet with a border on every cell: thin lines everywhere, a mix of thin, thick,
// double and coloured lines whose joints clash, the same with a selected range, and merged areas.

#include <benchmark/benchmark.h>

#include "ui/model.h"
#include "ui/sample.h"
#include "world.h"

namespace qel::ui {
namespace {

using sheet::BorderKind;
using sheet::Color;
using sheet::Line;

world make(int kind) {
  std::shared_ptr<sheet::Workbook> wb = SampleBook(2000, 40, 1);
  sheet::Sheet* s = wb->Sheet(0);
  Addr from{0, 0}, to{39, 1999};
  s->SetBorders(from, to, BorderKind::All, Line::Thin);
  if (kind >= 1) {
    // Blocks of 4 × 4 cells framed in thick and double lines of several colours, so joints clash everywhere.
    for (std::int64_t r = 0; r < 200; r += 4)
      for (std::int64_t c = 0; c < 40; c += 4) {
        bool odd = ((r / 4) + (c / 4)) % 2 != 0;
        s->SetBorderStroke({c, r}, {c + 3, r + 3}, BorderKind::Outer, odd ? Line::Double : Line::Thick,
                           Color(1 + (r / 4 + c / 4) % 6));
      }
  }
  if (kind >= 2)
    for (std::int64_t r = 1; r < 200; r += 6)
      for (std::int64_t c = 1; c < 40; c += 7) (void)s->Merge({c, r}, {c + 1, r + 1}, 0);
  return openWorld(wb, "borders.qel", std::pair{200, 60});
}

void frame(benchmark::State& state, int kind, bool range) {
  world w = make(kind);
  Model& m = *w.m;
  m.gotoText(range ? "C3:H20" : "C3");
  for (auto _ : state) {
    tui::Frame f = m.View();
    benchmark::DoNotOptimize(f.Content.data());
  }
}

BENCHMARK_CAPTURE(frame, thin_200x60, 0, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, thin_200x60_range, 0, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, mixed_200x60, 1, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, mixed_merged_200x60, 2, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, mixed_merged_200x60_range, 2, true)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::ui
