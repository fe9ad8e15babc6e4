// links: qel_headless
// The headless API over a workbook file of 100,000 rows (a text column, three number columns and a formula column,
// 500,000 cells): the save that finds the file unchanged and writes nothing (the command line's set and recalc end
// in it), the comparison with the file on disk after one edit and after none (set --dry-run), describing the
// workbook and finding a rare text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "headless/describe.h"
#include "headless/edit.h"
#include "headless/file.h"
#include "headless/query.h"

namespace {

using namespace qel;

constexpr int kRows = 100000;

// The file made as text, then saved once through the API so that it is in the writer's exact form.
const std::string& bookPath() {
  static const std::string path = [] {
    std::string p =
        (std::filesystem::temp_directory_path() / ("qel_headless_bench_" + std::to_string(getpid()) + ".qel")).string();
    {
      std::ofstream out(p, std::ios::binary);
      out << "{\n  \"version\": 2,\n  \"cells\": {\n    \"A1\": \"Item\", \"B1\": \"Price\", \"C1\": \"Qty\", "
             "\"D1\": \"Weight\", \"E1\": \"Total\"";
      for (int r = 2; r <= kRows; ++r) {
        std::string n = std::to_string(r);
        out << ",\n    \"A" << n << "\": \"item " << n << "\", \"B" << n << "\": \"" << (r * 37) % 1000 << ".5\", \"C"
            << n << "\": \"" << r % 97 << "\", \"D" << n << "\": \"" << (r * 13) % 500 << "\", \"E" << n << "\": \"=B"
            << n << "*C" << n << "\"";
      }
      out << "\n  }\n}\n";
    }
    auto f = headless::Open(p, false);
    if (!f || !f->Save()) std::abort();
    std::atexit([] { std::filesystem::remove(bookPath()); });
    return p;
  }();
  return path;
}

headless::File openBook() {
  auto f = headless::Open(bookPath(), false);
  if (!f) {
    std::fprintf(stderr, "%s\n", f.error().Message().c_str());
    std::abort();
  }
  return std::move(*f);
}

void BM_SaveUnchanged(benchmark::State& state) {
  headless::File f = openBook();
  auto before = std::filesystem::last_write_time(bookPath());
  for (auto _ : state) {
    if (!f.Save()) std::abort();
  }
  if (std::filesystem::last_write_time(bookPath()) != before) state.SkipWithError("the unchanged file was written");
  state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(bookPath())));
}
BENCHMARK(BM_SaveUnchanged)->Unit(benchmark::kMillisecond);

void BM_ChangesAfterOneEdit(benchmark::State& state) {
  headless::File f = openBook();
  if (!headless::Set(*f.Book, {{"B500", "7", {}, ""}}, false)) std::abort();
  std::size_t n = 0;
  for (auto _ : state) {
    auto c = f.Changes();
    if (!c) std::abort();
    n = c->size();
  }
  state.counters["changes"] = double(n);  // the input and the formula's value
}
BENCHMARK(BM_ChangesAfterOneEdit)->Unit(benchmark::kMillisecond);

// A set that changed nothing (the cell already held the entry), as set --format json reports it.
void BM_ChangesUnchanged(benchmark::State& state) {
  headless::File f = openBook();
  if (!headless::Set(*f.Book, {{"A2", "item 2", {}, ""}}, false)) std::abort();
  for (auto _ : state) {
    auto c = f.Changes();
    if (!c || !c->empty()) std::abort();
  }
}
BENCHMARK(BM_ChangesUnchanged)->Unit(benchmark::kMillisecond);

void BM_Describe(benchmark::State& state) {
  headless::File f = openBook();
  for (auto _ : state) {
    headless::Description d = headless::Describe(*f.Book);
    benchmark::DoNotOptimize(d.Sheets.data());
  }
}
BENCHMARK(BM_Describe)->Unit(benchmark::kMillisecond);

void BM_FindRare(benchmark::State& state) {
  headless::File f = openBook();
  std::int64_t total = 0;
  for (auto _ : state) {
    auto found = headless::Find(*f.Book, "item 99999", {.WholeCell = true});
    if (!found) std::abort();
    total = found->Total;
  }
  state.counters["matches"] = double(total);
  state.SetItemsProcessed(state.iterations() * kRows * 5);
}
BENCHMARK(BM_FindRare)->Unit(benchmark::kMillisecond);

}  // namespace
