// links: qel_fileio_xlsx qel_fileio qel_sheet
// The imports of the crafted files bench/crafted.py makes (one shared string of megabytes, WK1 formula records of
// many thousand steps, Parquet pages that declare a gigabyte, XLSX sheets of a formula of millions of terms), one
// benchmark per file of the folder QEL_CRAFTED_DIR names: the whole import as opening the file does it, its time and
// how far it raised the peak resident size, and how it ended (its first note or its refusal) as the label.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "fileio/xlsx/xlsx_internal.h"
#include "peak.h"
#include "sheet/workbook.h"

namespace {

using namespace qel;

void importOne(benchmark::State& state, const std::string& path) {
  std::int64_t grew = -1;
  std::string said;
  for (auto _ : state) {
    bool peak = benchpeak::resetPeak();
    std::int64_t before = benchpeak::statusKiB("VmRSS:");
    auto r = path.ends_with(".xlsx") ? fileio::importXLSX(Ctx::Background(), path, {.MaxCells = -1})
                                     : fileio::Import(Ctx::Background(), path, {.MaxCells = -1});
    said = r ? (r->Notes.empty() ? "imported" : r->Notes.front()) : "refused: " + r.error().Message();
    if (peak && before >= 0) grew = std::max(grew, benchpeak::statusKiB("VmHWM:") - before);
  }
  if (said.size() > 90) said = said.substr(0, 90) + "...";
  state.SetLabel(said);
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
  if (grew >= 0) state.counters["peak_MB"] = double(grew) / 1024;
}

const bool registered = [] {
  const char* dir = std::getenv("QEL_CRAFTED_DIR");
  if (!dir || !std::filesystem::is_directory(dir)) return false;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  for (const std::string& f : files)
    benchmark::RegisterBenchmark(("BM_Crafted/" + std::filesystem::path(f).filename().string()).c_str(),
                                 [f](benchmark::State& s) { importOne(s, f); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  return true;
}();

}  // namespace
