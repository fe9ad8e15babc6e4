// links: qel_ui
// The notebook tab's upkeep after every update, on a notebook of 500 code cells with 3 names each: with nothing
// changed (the words stand, the trust of a file's cells is not checked again), and after an edit of one cell (the
// completion words of every cell built again and handed to the editor's completer).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "macro/store.h"
#include "notebook/book.h"
#include "sheet/workbook.h"
#include "tui/msg.h"
#include "ui/macro/macro.h"
#include "ui/model.h"
#include "ui/notebook/nbcmds.h"
#include "ui/sample.h"

namespace {

using namespace qel;
using namespace qel::ui;

constexpr int kCells = 500;

std::unique_ptr<Model> notebookOf(const std::shared_ptr<sheet::Workbook>& wb) {
  std::unique_ptr<Model> m = Model::New(wb->Sheet(0), "book.qel");
  m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
  m->Update(tui::Msg(tui::WindowSizeMsg{120, 40}));
  OpenNotebook(*m);
  std::vector<notebook::Cell> cells;
  for (int i = 0; i < kCells; ++i) {
    std::string n = std::to_string(i);
    cells.push_back({0, notebook::Kind::Code,
                     "a" + n + " = 1\nb" + n + " = [[x y]; [1 2]] | append $c0\nc" + n + " = $b" + n + " | length"});
  }
  notebook::SetNotebookCells(*m->sheet, "cells", cells);
  // A workbook with a macro on a machine with its mark: whether this machine's mark fits its code decides.
  (void)macro::SaveMacro(*wb, "", "add", "Go", "", "def main(): pass", 1);
  SetMachine(*m, "0123456789abcdef0123");
  (void)notebookSync(*m);
  return m;
}

void BM_NotebookUpkeepUnchanged(benchmark::State& state) {
  std::shared_ptr<sheet::Workbook> wb = SampleBook(0, 0, 1);
  std::unique_ptr<Model> m = notebookOf(wb);
  for (auto _ : state) benchmark::DoNotOptimize(notebookSync(*m));
}
BENCHMARK(BM_NotebookUpkeepUnchanged)->Unit(benchmark::kMicrosecond);

void BM_NotebookWordsAfterAnEdit(benchmark::State& state) {
  std::shared_ptr<sheet::Workbook> wb = SampleBook(0, 0, 1);
  std::unique_ptr<Model> m = notebookOf(wb);
  std::vector<notebook::Cell> cells = notebook::NotebookCells(*m->sheet);
  std::string base = cells[0].Source;
  int k = 0;
  for (auto _ : state) {
    cells[0].Source = base + (++k % 2 ? " + 1" : "");
    notebook::SetNotebookCells(*m->sheet, "edit cell 1", cells);
    benchmark::DoNotOptimize(notebookSync(*m));
  }
}
BENCHMARK(BM_NotebookWordsAfterAnEdit)->Unit(benchmark::kMicrosecond);

}  // namespace
