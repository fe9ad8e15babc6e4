// links: qel_ui
// A macro run inside the full-screen program: 10,000 cells set one call at a time, every call handed from the
// engine's thread to the update thread and served in bursts, with each wait between bursts taken as the program
// would (compare with macro_bench's BM_SetCellByCell, which calls the host on the engine's own thread).

#include <benchmark/benchmark.h>

#include "macro/store.h"
#include "sheet/workbook.h"
#include "ui/macro/macro.h"
#include "ui/macro/macrorun.h"
#include "ui/macro/macrostate.h"
#include "ui/model.h"

namespace {

using namespace qel;

// Runs the command and every command its messages give, as the program does.
void drive(ui::Model& m, tui::Cmd c, int& waits) {
  if (!c) return;
  tui::Msg msg = c();
  if (auto* nested = tui::NestedCmds(msg)) {
    for (auto& inner : *nested) drive(m, inner, waits);
    return;
  }
  if (msg.Empty()) return;
  ++waits;
  drive(m, m.Update(msg).cmd, waits);
}

void BM_RunServedInBursts(benchmark::State& state) {
  int waits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
    (void)macro::SaveMacro(*wb, "", "add", "Fill", "", "for i in range(10000):\n    set(\"A\" + str(i + 1), i)\n", 1);
    auto m = ui::Model::New(wb->Sheet(0), "");
    m->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
    ui::macrosOf(m->macros).trusted = true;
    state.ResumeTiming();
    drive(*m, ui::runMacro(*m, wb->macros().front()), waits);
    benchmark::DoNotOptimize(wb->Sheet(0)->StateID());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.counters["messages"] = benchmark::Counter(double(waits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RunServedInBursts)->Unit(benchmark::kMillisecond);

}  // namespace
