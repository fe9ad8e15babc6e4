// links: qel_ui
// Text pasted from another program into the full-screen program: 100,000 rows of 10 tab-separated numbers and
// words split into cells, each converted as typed, as one undo step; and the formula completions offered for a
// two-letter word over the whole function registry.

#include <benchmark/benchmark.h>

#include <string>

#include "ui/edit/clipcmds.h"
#include "ui/model.h"
#include "ui/sample.h"
#include "ui/widgets/suggest/suggest.h"

namespace qel::ui {
namespace {

constexpr int Rows = 100000;
constexpr int Cols = 10;

std::string table() {
  std::string text;
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Cols; ++c) {
      if (c) text += '\t';
      text += c % 3 == 2 ? "item " + std::to_string(r) : std::to_string(r * Cols + c) + ".5";
    }
    text += '\n';
  }
  return text;
}

void pasteTable(benchmark::State& state) {
  std::string text = table();
  for (auto _ : state) {
    state.PauseTiming();
    auto wb = SampleBook(0, 0, 1);
    auto m = Model::New(wb->Sheet(0), "");
    m->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
    state.ResumeTiming();
    benchmark::DoNotOptimize(pasteText(*m, text));
  }
  state.SetItemsProcessed(state.iterations() * Rows * Cols);
}

void completions(benchmark::State& state) {
  auto wb = SampleBook(1000, 5, 3);
  for (auto _ : state) benchmark::DoNotOptimize(suggest::For(*wb->Sheet(0), "su"));
}

BENCHMARK(pasteTable)->Unit(benchmark::kMillisecond);
BENCHMARK(completions)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::ui
