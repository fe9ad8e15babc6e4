// links: qel_chart_image qel_chartimg qel_sheet_chart qel_sheet
// Chart pictures: painting a 56 by 16 cell plot at 10 by 20 pixels (560 by 320) for each chart type, encoding it
// as sixel (the target is under 5 ms per picture) and as kitty graphics, writing the SVG of a web page's chart, and
// the kitty update of a sheet whose ten charts did not change, which costs only their fingerprints.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "chart/image/image.h"
#include "sheet/chart/chart.h"
#include "sheet/workbook.h"
#include "ui/charts/chartimg/chartimg.h"

namespace {

using qel::chart::Color;
using qel::chart::Palette;
using qel::chart::Picture;
using qel::sheet::ChartType;

qel::sheet::ChartData salesData() {
  qel::sheet::ChartData d;
  for (int i = 0; i < 24; ++i) d.Categories.push_back("M" + std::to_string(i + 1));
  for (int s = 0; s < 3; ++s) {
    qel::sheet::ChartSeries series{"S" + std::to_string(s + 1), {}};
    for (int i = 0; i < 24; ++i) series.Values.push_back(50 + 40 * std::sin(i * 0.4 + s));
    d.Series.push_back(std::move(series));
  }
  return d;
}

Palette palette() {
  Palette p;
  p.Series = {Color{205, 49, 49, 255}, {13, 188, 121, 255}, {229, 229, 16, 255},
              {36, 114, 200, 255},     {188, 63, 188, 255}, {17, 168, 205, 255}};
  p.Grid = Color{102, 102, 102, 90};
  return p;
}

// The box size whose plot is 56 by 16 cells for each type is not the same; a box of 64 by 20 cells gives a plot
// near 560 by 320 pixels for all of them.
Picture picture(ChartType t) { return *qel::chart::Image(t, salesData(), 64, 20, {}, palette()); }

void BM_Image(benchmark::State& st) {
  const auto t = ChartType(st.range(0));
  const qel::sheet::ChartData d = salesData();
  for (auto _ : st) benchmark::DoNotOptimize(qel::chart::Image(t, d, 64, 20, {}, palette()));
  Picture p = picture(t);
  st.counters["px"] = double(p.Width) * p.Height;
}
BENCHMARK(BM_Image)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_Sixel(benchmark::State& st) {
  const Picture p = picture(ChartType(st.range(0)));
  std::size_t bytes = 0;
  for (auto _ : st) bytes = qel::chart::Sixel(p, Color{30, 30, 46, 255}, int(st.range(1))).size();
  st.counters["px"] = double(p.Width) * p.Height;
  st.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Sixel)
    ->ArgsProduct({{int(ChartType::Line), int(ChartType::Area), int(ChartType::Pie)}, {256, 16}})
    ->Unit(benchmark::kMillisecond);

void BM_Kitty(benchmark::State& st) {
  const Picture p = picture(ChartType::Area);
  const qel::chart::Wrap plain = [](std::string s) { return s; };
  for (auto _ : st) benchmark::DoNotOptimize(qel::chart::Transmit(16, p, 56, 16, plain));
}
BENCHMARK(BM_Kitty)->Unit(benchmark::kMillisecond);

void BM_SVG(benchmark::State& st) {
  const qel::sheet::ChartData d = salesData();
  const auto t = ChartType(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(qel::chart::SVG(t, 60, 18, "Sales", d, {}));
}
BENCHMARK(BM_SVG)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_KittyUnchanged(benchmark::State& st) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  for (std::int64_t r = 0; r < 24; ++r)
    for (std::int64_t c = 0; c < 4; ++c) (void)s->Set({c, r}, c == 0 ? "M" + std::to_string(r) : std::to_string(r * c));
  std::vector<qel::sheet::Chart> charts;
  for (int i = 0; i < 10; ++i) {
    qel::sheet::Chart c = qel::sheet::GuessChart(*s, {0, 0}, {3, 23});
    c.Type = ChartType(i % 6);
    c.W = 60, c.H = 18;
    charts.push_back(c);
  }
  qel::ui::chartimg::graphics g;
  g.kitty = true;
  const qel::ui::theme::Theme theme = qel::ui::theme::New(true);
  qel::ui::chartimg::syncImageBytes(g, *s, charts, theme);
  for (auto _ : st) benchmark::DoNotOptimize(qel::ui::chartimg::syncImageBytes(g, *s, charts, theme));
}
BENCHMARK(BM_KittyUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
