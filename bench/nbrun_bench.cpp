// links: qel_notebook_run qel_notebook qel_sheet_regions qel_sheet
// Notebook runs on large tables, without nu: the job of a cell that reads a sheet range of 100,000 rows by 4
// columns (the snapshot encoded as NUON), and the feed of an output of 100,000 records into its region (the NUON
// read into rows, the column formats kept, the region written and its reader recalculated).

#include <benchmark/benchmark.h>

#include <string>

#include "notebook/book.h"
#include "notebook/run/run.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"

namespace {

using namespace qel;

constexpr std::int64_t kRows = 100000;

struct Book {
  Book() {
    sheet::AttachRegions();
    notebook::AttachNotebooks();
    data = wb->Sheet(0);
    nb = *notebook::AddNotebook(*wb, "NB", data);
  }
  ~Book() {
    notebook::DetachNotebooks();
    sheet::DetachRegions();
  }
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  sheet::Sheet* data = nullptr;
  sheet::Sheet* nb = nullptr;
};

void BM_JobOfALargeRange(benchmark::State& state) {
  Book b;
  const char* heads[] = {"item", "n", "price", "when"};
  for (std::int64_t c = 0; c < 4; ++c) (void)b.data->Set(formula::Addr{c, 0}, heads[c]);
  for (std::int64_t r = 1; r <= kRows; ++r) {
    (void)b.data->Set(formula::Addr{0, r}, "item" + std::to_string(r));
    (void)b.data->Set(formula::Addr{1, r}, std::to_string(r));
    (void)b.data->Set(formula::Addr{2, r}, std::to_string(r) + ".25");
    (void)b.data->Set(formula::Addr{3, r}, "2024-03-05");
  }
  notebook::SetNotebookCells(*b.nb, "cells", {{0, notebook::Kind::Code, "t = $sheet.A:D | length"}});
  std::int64_t id = notebook::NotebookCells(*b.nb)[0].ID;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto job = notebook::JobFor(*b.wb, *b.nb, id, false, notebook::Place{}, false);
    bytes = job->Job.Tables.at("__sheet1").size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["nuon_bytes"] = double(bytes);
}
BENCHMARK(BM_JobOfALargeRange)->Unit(benchmark::kMillisecond);

void BM_FeedALargeOutput(benchmark::State& state) {
  Book b;
  notebook::SetNotebookCells(*b.nb, "cells", {{0, notebook::Kind::Code, "big = 1"}});
  std::int64_t id = notebook::NotebookCells(*b.nb)[0].ID;
  (void)sheet::AddRegion(*b.data, sheet::Region{"big", formula::Addr{0, 0}, {}, true});
  (void)b.data->Set(formula::Addr{10, 0}, "=SUM(nu.big)");
  std::string nuon = "[[item, n, price]; ";
  for (std::int64_t r = 0; r < kRows; ++r)
    nuon += "[item" + std::to_string(r) + ", " + std::to_string(r) + ", " + std::to_string(r) + ".5], ";
  nuon += "]";
  notebook::Output o;
  o.NUON = notebook::MakeBytes(nuon);
  o.Source = "big = 1";
  notebook::SetOutput(*b.wb, id, o);
  for (auto _ : state) benchmark::DoNotOptimize(notebook::FeedOutput(*b.wb, "big"));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(nuon.size()));
}
BENCHMARK(BM_FeedALargeOutput)->Unit(benchmark::kMillisecond);

}  // namespace
