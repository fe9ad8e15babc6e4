// links: qel_ui
// The notebook tab's frame through the model while cells run: a notebook of 500 code cells, each with a stored
// table output, drawn with one cell running and the rest waiting (every drawn cell asks the run queue for its state
// and the stale set, which is found again only when the cells or outputs change).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "notebook/book.h"
#include "notebook/run/queue.h"
#include "sheet/workbook.h"
#include "tui/msg.h"
#include "ui/model.h"
#include "ui/notebook/nbcmds.h"
#include "ui/notebook/nbstate.h"
#include "ui/sample.h"

namespace {

using namespace qel;
using namespace qel::ui;

constexpr int kCells = 500;

void BM_NotebookFrameWhileRunning(benchmark::State& state) {
  std::shared_ptr<sheet::Workbook> wb = SampleBook(0, 0, 1);
  std::unique_ptr<Model> m = Model::New(wb->Sheet(0), "book.qel");
  m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
  m->Update(tui::Msg(tui::WindowSizeMsg{120, 40}));
  OpenNotebook(*m);
  std::vector<notebook::Cell> cells;
  for (int i = 0; i < kCells; ++i)
    cells.push_back({0, notebook::Kind::Code, "c" + std::to_string(i) + " = [[a b]; [1 2] [3 4]] | append $c0"});
  notebook::SetNotebookCells(*m->sheet, "cells", cells);
  for (const notebook::Cell& c : notebook::NotebookCells(*m->sheet)) {
    notebook::Output o;
    o.NUON = std::make_shared<const std::string>("[{a: 1, b: 2}, {a: 3, b: 4}]");
    o.Source = c.Source;
    notebook::SetOutput(*wb, c.ID, std::move(o));
  }
  notebook::Runs& runs = runsOf(*m).runs;
  std::vector<std::int64_t> all;
  for (int i = 0; i < kCells; ++i) all.push_back(i);
  runs.Append(*m->sheet, notebook::Plan(*m->sheet, all));
  for (auto _ : state) benchmark::DoNotOptimize(notebookLines(*m));
}
BENCHMARK(BM_NotebookFrameWhileRunning)->Unit(benchmark::kMicrosecond);

}  // namespace
