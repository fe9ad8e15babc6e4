// links: qel_ui
// Vim keys over a dense 1,000,000-row sheet, as the keys reach the model: a counted move (9999j, the largest count)
// and back with gg, G to the last row of data and back, a row copied whole (yy), and a cell cleared with a copy and
// undone (x, u).

#include <benchmark/benchmark.h>

#include <string_view>

#include "ui/model.h"
#include "ui/sample.h"
#include "world.h"

namespace qel::ui {
namespace {

world& dense() {
  static world w = [] {
    world out = openWorld(SampleBook(1000000, 30, 1), "dense.qel", std::make_pair(80, 24));
    out.m->prefs.vim = true;
    return out;
  }();
  return w;
}

void typeKeys(Model& m, std::string_view keys) {
  for (char c : keys) {
    tui::KeyPressMsg k;
    k.Code = static_cast<unsigned char>(c);
    k.Text = std::string(1, c);
    m.Update(tui::Msg(k));
  }
}

void keys(benchmark::State& state, std::string_view seq) {
  Model& m = *dense().m;
  m.gotoText("C500");
  for (auto _ : state) typeKeys(m, seq);
}

BENCHMARK_CAPTURE(keys, count_9999j_then_gg, std::string_view("9999jgg"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(keys, G_then_gg, std::string_view("Ggg"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(keys, yy, std::string_view("yy"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(keys, x_then_u, std::string_view("xu"))->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::ui
