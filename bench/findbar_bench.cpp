// links: qel_ui
// Search as typed over 1,000,000 filled cells (a 200,000-row sheet of 5 columns): one typed key of the find bar
// (what the key itself costs: the search up to its first match and the grid's jump to it), a key whose text
// matches nearly every cell, the whole count that follows a key in slices between keys, and the frame drawn while
// the bar is open, which paints every found cell.

#include <benchmark/benchmark.h>

#include "ui/widgets/findbar/findbar.h"
#include "ui/edit/findcmds.h"
#include "ui/model.h"
#include "ui/sample.h"
#include "world.h"

namespace qel::ui {
namespace {

world& million() {
  static world w = openWorld(SampleBook(200000, 5, 1), "million.qel", std::pair{120, 40});
  return w;
}

tui::KeyPressMsg typed(char c) {
  tui::KeyPressMsg k;
  k.Code = static_cast<unsigned char>(c);
  k.Text = std::string(1, c);
  return k;
}

tui::KeyPressMsg backspace() {
  tui::KeyPressMsg k;
  k.Code = tui::KeyBackspace;
  return k;
}

// The bar open with `prefix` typed; each iteration types one more character and takes it back.
void typeKey(benchmark::State& state, const std::string& prefix, char next) {
  world& w = million();
  Model& m = *w.m;
  m.cur = {0, 0};
  if (!shownFind(m, m.find)) m.runCommand("edit.find");
  m.entry.line.Set(prefix);
  m.overlay->Key(backspace());
  m.overlay->Key(typed(prefix.back()));
  for (auto _ : state) {
    m.overlay->Key(typed(next));
    m.overlay->Key(backspace());
  }
  state.counters["matches"] = double(shownFind(m, m.find)->Matches().size());
  state.SetLabel("two searches an iteration");
}

void BM_FindTypeRare(benchmark::State& state) { typeKey(state, "Item 19999", '9'); }
void BM_FindTypeCommon(benchmark::State& state) { typeKey(state, "1", '2'); }

// A key taken back and typed again, and every slice of the count after it: the work the update thread does
// between keys.
void countKey(benchmark::State& state, const std::string& text) {
  world& w = million();
  Model& m = *w.m;
  m.cur = {0, 0};
  if (!shownFind(m, m.find)) m.runCommand("edit.find");
  m.entry.line.Set(text.substr(0, text.size() - 1));
  m.overlay->Key(backspace());
  for (auto _ : state) {
    m.overlay->Key(backspace());
    tui::Cmd more = m.overlay->Key(typed(text.back()));
    int slices = 0;
    while (more) {
      tui::Msg msg = more();
      more = {};
      if (findMsg(m, msg, more)) ++slices;
    }
    state.counters["slices"] = slices;
  }
  state.counters["matches"] = double(shownFind(m, m.find)->Matches().size());
}

void BM_FindCountRare(benchmark::State& state) { countKey(state, "Item 199999"); }
void BM_FindCountCommon(benchmark::State& state) { countKey(state, "12"); }

void BM_FindFrame(benchmark::State& state) {
  world& w = million();
  Model& m = *w.m;
  if (!shownFind(m, m.find)) m.runCommand("edit.find");
  m.entry.line.Set("1");
  static_cast<overlay::Text*>(m.overlay.get())->Changed();
  for (auto _ : state) {
    tui::Frame f = m.View();
    benchmark::DoNotOptimize(f.Content.data());
  }
}

BENCHMARK(BM_FindTypeRare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindTypeCommon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindCountRare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindCountCommon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel::ui
