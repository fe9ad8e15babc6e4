// links: qel_chart qel_sheet_chart qel_sheet
// One frame of a sheet with ten charts: each chart's data read from the sheet and the chart drawn on a 60 by 18
// grid of text cells, the work the full-screen program does for the charts it shows. The sheet holds 100,000 rows
// of four series; half the charts read whole columns (capped at 500 categories), half a 24-row block. A frame at
// 120 per second leaves 8 ms; the charts should take well under half of it.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "chart/grid.h"
#include "sheet/chart/chart.h"
#include "sheet/workbook.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Chart;
using qel::sheet::ChartType;
using qel::sheet::Rect;

constexpr std::int64_t Rows = 100000;

std::shared_ptr<qel::sheet::Workbook> book() {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      (void)s->put(Addr{0, 0}, "Day");
      for (std::int64_t c = 1; c <= 4; ++c) (void)s->put(Addr{c, 0}, "Series " + std::to_string(c));
      for (std::int64_t r = 1; r < Rows; ++r) {
        (void)s->put(Addr{0, r}, "d" + std::to_string(r));
        for (std::int64_t c = 1; c <= 4; ++c) (void)s->put(Addr{c, r}, std::to_string((r * 7 + c * 13) % 101));
      }
    });
  });
  return wb;
}

std::vector<Chart> charts() {
  const ChartType types[] = {ChartType::Column, ChartType::Line,   ChartType::Area, ChartType::Bar,  ChartType::Scatter,
                             ChartType::Pie,    ChartType::Column, ChartType::Line, ChartType::Area, ChartType::Bar};
  std::vector<Chart> out;
  for (int i = 0; i < 10; ++i) {
    Chart c;
    c.Type = types[i];
    c.Data = i % 2 ? Rect{{0, 0}, {4, qel::formula::MaxRows - 1}} : Rect{{0, 0}, {4, 24}};
    c.Header = c.Labels = true;
    c.W = 60;
    c.H = 18;
    if (i == 6) c.Options.Stack = qel::sheet::ChartStack::Stacked;
    if (i == 8) c.Options.Stack = qel::sheet::ChartStack::Percent;
    out.push_back(c);
  }
  return out;
}

void BM_TenChartsPerFrame(benchmark::State& state) {
  auto wb = book();
  const qel::sheet::Sheet& s = *wb->Sheet(0);
  const std::vector<Chart> list = charts();
  for (auto _ : state) {
    for (const Chart& c : list) {
      qel::sheet::ChartData d = qel::sheet::ChartDataOf(s, c);
      qel::chart::Options o;
      o.Chart = c.Options;
      benchmark::DoNotOptimize(qel::chart::Draw(c.Type, d, int(c.W), int(c.H), o));
    }
  }
}
BENCHMARK(BM_TenChartsPerFrame)->Unit(benchmark::kMillisecond);

// The drawing alone, for a chart whose data is already read.
void BM_DrawOnly(benchmark::State& state) {
  auto wb = book();
  const qel::sheet::Sheet& s = *wb->Sheet(0);
  Chart c = charts()[state.range(0)];
  qel::sheet::ChartData d = qel::sheet::ChartDataOf(s, c);
  for (auto _ : state) benchmark::DoNotOptimize(qel::chart::Draw(c.Type, d, 60, 18, {}));
  state.SetLabel(std::string(qel::sheet::String(c.Type)));
}
BENCHMARK(BM_DrawOnly)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace
