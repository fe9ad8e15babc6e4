// links: qel_ui
// The full-screen program's save and open roads on a sample sheet of 100,000 and 1,000,000 rows of five columns:
// the part of a save that blocks the update thread (writing the temporary file), the part in the background (the
// stamp check, the flush to disk and the rename), and reading a workbook file in the background of an open.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "sheet/file/file.h"
#include "ui/files/files.h"
#include "ui/sample.h"

namespace qel::ui {
namespace {

std::string folder() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/qel-save-bench-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

std::shared_ptr<sheet::Workbook> book(std::int64_t rows) {
  static std::shared_ptr<sheet::Workbook> small = SampleBook(100000, 5);
  static std::shared_ptr<sheet::Workbook> big = SampleBook(1000000, 5);
  return rows == 100000 ? small : big;
}

// Serialising into the temporary file: what the user waits for after Ctrl+S.
void BM_SaveWriteTemp(benchmark::State& state) {
  auto wb = book(state.range(0));
  std::string target = folder() + "/book.qel";
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto tmp = writeTemp(target, [&](std::ostream& os) { return sheet::Write(*wb, os); });
    if (!tmp) state.SkipWithError(tmp.error().Message().c_str());
    bytes = tmp->bytes;
    state.PauseTiming();
    tmp->writer.reset();  // removes the temporary, not committed
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_SaveWriteTemp)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The background half: stamp check, flush to disk, rename.
void BM_SaveFinish(benchmark::State& state) {
  auto wb = book(state.range(0));
  std::string target = folder() + "/book.qel";
  for (auto _ : state) {
    state.PauseTiming();
    auto tmp = writeTemp(target, [&](std::ostream& os) { return sheet::Write(*wb, os); });
    pendingSave p;
    p.name = p.resolved = target;
    p.tmp = std::move(tmp->writer);
    p.check = diskStamp(target);
    state.ResumeTiming();
    savedMsg done = finishSave(std::move(p));
    if (!done.err.empty() || done.conflict) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveFinish)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Reading the saved file into a workbook of its own, as a load does in the background.
void BM_OpenRead(benchmark::State& state) {
  std::string target = folder() + "/open" + std::to_string(state.range(0)) + ".qel";
  if (!sheet::Save(*book(state.range(0)), target)) state.SkipWithError("no file");
  for (auto _ : state) {
    loadedMsg got = readWorkbook(target, target, {});
    if (!got.err.empty()) state.SkipWithError(got.err.c_str());
    benchmark::DoNotOptimize(got.sheet);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 5);
}
BENCHMARK(BM_OpenRead)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel::ui
