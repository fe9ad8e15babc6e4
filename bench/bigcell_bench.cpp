// links: qel_ui
// A cell of 25 MB of text in the full-screen program: opening a workbook file that holds it and drawing the first
// frame with the cursor on it (the grid spills it over its empty neighbours, the formula bar shows its beginning),
// then the frames after. The counters give how far the process's peak resident size rose, over the cell's size:
// for the open and first frame together, and for the frames alone. Run alone for the peaks.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/file.h"
#include "peak.h"
#include "sheet/file/file.h"
#include "ui/model.h"
#include "world.h"

namespace qel::ui {
namespace {

constexpr std::size_t kCell = std::size_t{25} << 20;

using benchpeak::resetPeak;
using benchpeak::statusKiB;

// The workbook file: names in A, the long text in B2.
const std::string& bookPath() {
  static const std::string path = [] {
    std::string text = "BEGIN-";
    while (text.size() < kCell) text += "the quick brown fox jumps over the lazy dog ";
    text.resize(kCell);
    std::string p = (std::filesystem::temp_directory_path() / ("qel_bigcell_" + std::to_string(::getpid()) + ".qel"))
                        .string();
    (void)WriteFileAtomic(p, R"({"version":2,"cells":{"A1":"name","A2":"alpha","B2":")" + text + R"("}})");
    return p;
  }();
  static const struct remover {
    ~remover() { std::filesystem::remove(path); }
  } removeAtExit;
  return path;
}

world openBig() {
  auto s = sheet::Open(bookPath());
  if (!s) return {};
  // The sheet's handle keeps its workbook alive; the world's handle shares it.
  std::shared_ptr<sheet::Workbook> wb(*s, (*s)->Book());
  world w = openWorld(std::move(wb), "big.qel", std::pair{120, 40});
  w.m->gotoText("B2");
  return w;
}

void peakOverCell(benchmark::State& state, std::int64_t grewKiB) {
  if (grewKiB >= 0) state.counters["peak_over_cell"] = double(grewKiB) * 1024 / double(kCell);
}

// The open and the first frame.
void BM_OpenAndFirstFrame(benchmark::State& state) {
  bookPath();
  std::int64_t grew = -1;
  for (auto _ : state) {
    bool peak = resetPeak();
    std::int64_t before = statusKiB("VmRSS:");
    world w = openBig();
    if (!w.m) {
      state.SkipWithError("the workbook did not open");
      break;
    }
    tui::Frame f = w.m->View();
    benchmark::DoNotOptimize(f.Content.data());
    if (peak && before >= 0) grew = std::max(grew, statusKiB("VmHWM:") - before);
  }
  peakOverCell(state, grew);
}
BENCHMARK(BM_OpenAndFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

// Frames with the cursor on the cell, once it is open.
void BM_FrameOnTheCell(benchmark::State& state) {
  world w = openBig();
  if (!w.m) {
    state.SkipWithError("the workbook did not open");
    return;
  }
  (void)w.m->View();
  bool peak = resetPeak();
  std::int64_t before = statusKiB("VmRSS:");
  for (auto _ : state) {
    tui::Frame f = w.m->View();
    benchmark::DoNotOptimize(f.Content.data());
  }
  if (peak && before >= 0) peakOverCell(state, statusKiB("VmHWM:") - before);
}
BENCHMARK(BM_FrameOnTheCell)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::ui
