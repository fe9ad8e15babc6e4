// links: qel_ui
// Typing into a cell of a 1,000,000-row sheet through the full-screen model: one key press in ENTER mode with the
// frame that shows it, and a whole entry (two keys and Enter) committed into a column that a formula sums, with
// the recalculation and the next frame.

#include <benchmark/benchmark.h>

#include "sheet/workbook.h"
#include "ui/model.h"
#include "ui/sample.h"
#include "world.h"

namespace qel::ui {
namespace {

world& dense() {
  static world w = [] {
    std::shared_ptr<sheet::Workbook> wb = SampleBook(1000000, 4, 1);
    (void)wb->Sheet(0)->Set({5, 0}, "=SUM(B1:B1000000)");
    return openWorld(wb, "dense.qel", std::pair{120, 40});
  }();
  return w;
}

tui::KeyPressMsg typed(char ch) {
  tui::KeyPressMsg k;
  k.Code = static_cast<unsigned char>(ch);
  k.Text = std::string(1, ch);
  return k;
}

void keyInEntry(benchmark::State& state) {
  world& w = dense();
  Model& m = *w.m;
  m.gotoText("B500000");
  m.Update(tui::Msg(typed('=')));
  tui::KeyPressMsg bs;
  bs.Code = tui::KeyBackspace;
  int n = 0;
  for (auto _ : state) {
    m.Update(tui::Msg(++n % 2 ? typed('1') : bs));
    tui::Frame f = m.View();
    benchmark::DoNotOptimize(f.Content.data());
  }
  cancelEntry(m.entry, m.mode_, m, m.tabs, m.point);
}
BENCHMARK(keyInEntry)->Unit(benchmark::kMicrosecond);

void commitIntoASummedColumn(benchmark::State& state) {
  world& w = dense();
  Model& m = *w.m;
  tui::KeyPressMsg enter;
  enter.Code = tui::KeyEnter;
  std::int64_t row = 400000;
  for (auto _ : state) {
    m.gotoText("B" + std::to_string(++row));
    m.Update(tui::Msg(typed('4')));
    m.Update(tui::Msg(typed('2')));
    m.Update(tui::Msg(enter));
    tui::Frame f = m.View();
    benchmark::DoNotOptimize(f.Content.data());
  }
  state.counters["sum"] = w.wb->Sheet(0)->Value({5, 0}).Num;
}
BENCHMARK(commitIntoASummedColumn)->Unit(benchmark::kMicrosecond);

// The same write straight into the workbook model, without keys or frame: what the model's own share is.
void setIntoASummedColumn(benchmark::State& state) {
  world& w = dense();
  std::int64_t row = 600000;
  for (auto _ : state) {
    Status st = w.wb->Sheet(0)->Set({1, ++row}, "42");
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(setIntoASummedColumn)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::ui
