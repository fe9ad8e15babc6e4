// links: qel_ui
// Notebook output grids: the private workbook built from an output's NUON text, the notebook tab's frame with a
// grid entered over a long output (its window scrolled to the middle, a filter hiding every other record), and
// the rows a stream appends onto a long grid (only the new rows are measured for the widths).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "notebook/book.h"
#include "sheet/workbook.h"
#include "tui/msg.h"
#include "ui/model.h"
#include "ui/notebook/nbcmds.h"
#include "ui/notebook/nbgrid/nbgrid.h"
#include "ui/notebook/nbgridcmds.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/sample.h"

namespace {

using namespace qel;
using namespace qel::ui;

std::string records(std::int64_t from, std::int64_t n) {
  std::string s = "[";
  for (std::int64_t i = from; i < from + n; ++i)
    s += "{id: " + std::to_string(i) + ", name: \"item " + std::to_string(i % 977) +
         "\", price: " + std::to_string(i % 1000) + ".25, qty: " + std::to_string(i % 13) +
         ", odd: " + (i % 2 ? "true" : "false") + "} ";
  return s + "]";
}

void BM_OutputGridBuild(benchmark::State& state) {
  std::string nuon = records(0, state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nbgrid::Table::Build(nuon, ""));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OutputGridBuild)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_OutputGridFrameEntered(benchmark::State& state) {
  std::shared_ptr<sheet::Workbook> wb = SampleBook(0, 0, 1);
  std::unique_ptr<Model> m = Model::New(wb->Sheet(0), "book.qel");
  m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
  m->Update(tui::Msg(tui::WindowSizeMsg{160, 50}));
  OpenNotebook(*m);
  notebook::SetNotebookCells(*m->sheet, "cells", {{0, notebook::Kind::Code, "t"}});
  notebook::Output o;
  o.NUON = std::make_shared<const std::string>(records(0, 20000));
  notebook::SetOutput(*wb, notebook::NotebookCells(*m->sheet)[0].ID, std::move(o));
  nbview::View& v = *notebookView(*m);
  notebookLines(*m);
  v.Select(0, true);
  enterGrid(*m, v.SelectedGrid());
  Model& child = *gridChild(gridIn(*m));
  if (state.range(0) != 0) {
    child.sheet->CreateFilter({{0, 0}, {4, 20000}});
    child.sheet->FilterColumn(4, {"TRUE"}, sheet::CondNone, "");
  }
  v.SelectedGrid()->Scroll(5000);
  state.counters["shown"] = static_cast<double>(v.SelectedGrid()->Rows());
  for (auto _ : state) {
    ++m->frames;  // a new frame each time: the grid copies the theme again
    benchmark::DoNotOptimize(notebookLines(*m));
  }
}
BENCHMARK(BM_OutputGridFrameEntered)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_OutputGridStreamAppend(benchmark::State& state) {
  auto t = nbgrid::Table::Build(records(0, 20000), "");
  if (!t) {
    state.SkipWithError("the output didn't import");
    return;
  }
  std::int64_t next = 20000;
  for (auto _ : state) {
    state.PauseTiming();
    std::string chunk = records(next, 100);
    next += 100;
    state.ResumeTiming();
    benchmark::DoNotOptimize((*t)->Append(chunk));
    (*t)->Widen(false);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_OutputGridStreamAppend)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace
