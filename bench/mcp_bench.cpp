// links: qel_mcp qel_headless qel_sheet_chart
// What an agent's call costs: every call opens the workbook afresh, so a read or a change of a large sheet pays for
// reading the file; describe without a path walks the folders.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "headless/edit.h"
#include "headless/read.h"
#include "headless/ref.h"
#include "mcp/mcp_internal.h"
#include "sheet/chart/chart.h"
#include "sheet/workbook.h"

namespace fs = std::filesystem;

namespace {

std::string tempDir() {
  char tmpl[] = "/tmp/qel-mcp-bench-XXXXXX";
  return qel::mcp::realPath(::mkdtemp(tmpl));
}

// A workbook of rows by three columns: text, a number and a formula.
std::string makeBook(const std::string& dir, int rows) {
  qel::sheet::AttachCharts();
  std::string path = dir + "/big.qel";
  auto f = qel::headless::Open(path, true);
  std::vector<qel::headless::Row> data;
  for (int r = 0; r < rows; ++r) {
    data.push_back({"[\"item " + std::to_string(r) + "\", " + std::to_string(r * 1.5) + "]"});
  }
  (void)qel::headless::WriteTable(*f->Book, false, "A1", {"Item", "Price"}, data, {{"Price", "$#,##0.00"}});
  (void)f->Save();
  return path;
}

void BM_ListFiles(benchmark::State& state) {
  std::string dir = tempDir();
  for (int d = 0; d < 50; ++d) {
    fs::create_directories(dir + "/d" + std::to_string(d) + "/sub");
    for (int i = 0; i < 10; ++i) std::ofstream(dir + "/d" + std::to_string(d) + "/sub/" + std::to_string(i) + ".qel");
  }
  auto roots = *qel::mcp::NewRoots({dir});
  for (auto _ : state) {
    auto l = qel::mcp::listFiles(roots);
    benchmark::DoNotOptimize(l.files.size());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ListFiles)->Unit(benchmark::kMillisecond);

// read_range of the first 10,000 cells of the sheet, with its view.
void BM_ReadRange(benchmark::State& state) {
  std::string dir = tempDir();
  std::string path = makeBook(dir, int(state.range(0)));
  auto b = qel::mcp::NewFileBackend(path, nullptr, nullptr);
  qel::Ctx ctx;
  for (auto _ : state) {
    (void)b->View(ctx, [&](qel::sheet::Workbook& wb) -> qel::Status {
      auto t = qel::headless::Resolve(wb, "Sheet1");
      auto r = qel::headless::ReadRange(*t, 0, false);
      QEL_TRY(r);
      auto v = qel::mcp::rangeView("big", *t->Sheet, t->Range, t->Whole, r->Rows);
      benchmark::DoNotOptimize(v.html.size());
      return {};
    });
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ReadRange)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// write_cells of one cell: open, change, compare with the file, save.
void BM_WriteCell(benchmark::State& state) {
  std::string dir = tempDir();
  std::string path = makeBook(dir, int(state.range(0)));
  auto b = qel::mcp::NewFileBackend(path, nullptr, nullptr);
  qel::Ctx ctx;
  int n = 0;
  for (auto _ : state) {
    auto diff = b->Change(ctx, "set", false, [&](qel::sheet::Workbook& wb) -> qel::Status {
      auto w = qel::headless::Set(wb, {{"D1", std::to_string(++n), {}, ""}}, false);
      if (!w) return std::unexpected(w.error());
      return {};
    });
    benchmark::DoNotOptimize(diff);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteCell)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
