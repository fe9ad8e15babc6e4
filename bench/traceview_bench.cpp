// links: qel_ui
// The trace view's cost per frame: asking each of 2,000 drawn cells (50 rows of 40 columns, every one a formula
// reading its neighbours) whether it is a precedent or reads the subject, and a whole 250 × 70 frame with the view
// on and off, the cursor on a cell read by a whole column of formulas.

#include <benchmark/benchmark.h>

#include <string>

#include "sheet/workbook.h"
#include "ui/model.h"
#include "ui/sample.h"
#include "ui/edit/tracecmds.h"

namespace qel::ui {
namespace {

struct world {
  std::shared_ptr<sheet::Workbook> wb;
  std::unique_ptr<Model> m;
};

world& formulas() {
  static world w = [] {
    world x;
    x.wb = sheet::NewBook();
    sheet::Sheet* s = x.wb->Sheet(0);
    x.wb->WithoutUndo([&] {
      x.wb->change(s, "fill", Rect{}, [&] {
        for (std::int64_t r = 0; r < 2000; ++r)
          for (std::int64_t c = 0; c < 40; ++c) {
            std::string text = c == 0 ? std::to_string(r) : "=" + formula::Addr{c - 1, r}.String() + "+$A$1";
            (void)s->put({c, r}, text);
          }
      });
    });
    x.wb->ClearHistory();
    x.m = Model::New(s, "trace.qel");
    x.m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    x.m->Update(tui::Msg(tui::WindowSizeMsg{250, 70}));
    x.m->cur = {0, 0};
    x.m->tview = std::make_shared<traceView>();
    syncTrace(*x.m);
    return x;
  }();
  return w;
}

void BM_TraceRole2000Cells(benchmark::State& state) {
  world& w = formulas();
  Model& m = *w.m;
  m.cur = {5, 10};
  syncTrace(m);
  for (auto _ : state) {
    int marked = 0;
    for (std::int64_t r = 0; r < 50; ++r)
      for (std::int64_t c = 0; c < 40; ++c) marked += traceRole(m, {c, r}) != nullptr;
    benchmark::DoNotOptimize(marked);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_TraceRole2000Cells);

void BM_SyncUnchanged(benchmark::State& state) {
  world& w = formulas();
  Model& m = *w.m;
  syncTrace(m);
  for (auto _ : state) syncTrace(m);
}
BENCHMARK(BM_SyncUnchanged);

void BM_FrameTraceView(benchmark::State& state) {
  world& w = formulas();
  Model& m = *w.m;
  bool on = state.range(0) != 0;
  m.cur = {0, 0};
  if (on && !m.tview) m.tview = std::make_shared<traceView>();
  if (!on) m.tview.reset();
  syncTrace(m);
  for (auto _ : state) {
    tui::Frame f = m.View();
    benchmark::DoNotOptimize(f.Content.data());
  }
  m.tview = std::make_shared<traceView>();
}
BENCHMARK(BM_FrameTraceView)->Arg(0)->Arg(1);

}  // namespace
}  // namespace qel::ui
