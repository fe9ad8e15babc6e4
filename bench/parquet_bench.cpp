// links: qel_parquet qel_fileio
// Reading a 1,000,000-row, 10-column file of plain numbers (INT64, DOUBLE, INT32; PLAIN, uncompressed, two row
// groups of 64K-value pages), and importing it whole into a workbook. The file is written at start into a
// temporary folder by the test writer.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/file.h"
#include "fileio/fileio.h"
#include "parquet/parquet.h"
#include "parquet/testwriter.h"

namespace {

using namespace qel::parquet;

constexpr std::int64_t kRows = 1'000'000;
constexpr int kCols = 10;
constexpr std::int64_t kPageValues = 65'536;
constexpr std::int64_t kGroupRows = 500'000;

Type typeOf(int c) { return c < 5 ? Type::Int64 : c < 8 ? Type::Double : Type::Int32; }

std::string writeFile() {
  namespace tw = qel::parquet::testwriter;
  std::vector<tw::Leaf> leaves;
  for (int c = 0; c < kCols; c++) leaves.push_back({.name = "c" + std::to_string(c), .type = typeOf(c)});
  tw::Writer w(std::move(leaves));
  for (std::int64_t g0 = 0; g0 < kRows; g0 += kGroupRows) {
    std::vector<std::vector<tw::Page>> pages(kCols);
    for (int c = 0; c < kCols; c++) {
      for (std::int64_t p0 = g0; p0 < g0 + kGroupRows; p0 += kPageValues) {
        std::int64_t n = std::min(kPageValues, g0 + kGroupRows - p0);
        std::string values;
        if (typeOf(c) == Type::Int64) {
          std::vector<std::int64_t> v;
          for (std::int64_t r = p0; r < p0 + n; r++) v.push_back(r * 31 + c);
          values = tw::plain(v);
        } else if (typeOf(c) == Type::Double) {
          std::vector<double> v;
          for (std::int64_t r = p0; r < p0 + n; r++) v.push_back(static_cast<double>(r) * 0.5 + c);
          values = tw::plain(v);
        } else {
          std::vector<std::int32_t> v;
          for (std::int64_t r = p0; r < p0 + n; r++) v.push_back(static_cast<std::int32_t>(r ^ c));
          values = tw::plain(v);
        }
        pages[c].push_back({n, "", std::move(values)});
      }
    }
    w.group(kGroupRows, pages);
  }
  return w.finish();
}

const std::string& benchPath() {
  static const std::string path = [] {
    auto dir = std::filesystem::temp_directory_path() / ("qel-parquet-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string p = (dir / "plain.parquet").string();
    if (!qel::WriteFileAtomic(p, writeFile())) std::abort();
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(benchPath()).parent_path()); });
    return p;
  }();
  return path;
}

// Every column of every row group through column readers, 1,024 values a call.
void BM_ReadColumns(benchmark::State& state) {
  auto f = File::OpenPath(benchPath());
  if (!f) {
    state.SkipWithError(f.error().Message().c_str());
    return;
  }
  std::vector<Value> buf(1024);
  double sum = 0;
  for (auto _ : state) {
    for (int g = 0; g < static_cast<int>(f->RowGroups().size()); g++) {
      for (int c = 0; c < kCols; c++) {
        auto cr = f->ReadColumn(g, c);
        while (true) {
          auto n = cr->Read(buf);
          if (!n) {
            state.SkipWithError(n.error().Message().c_str());
            return;
          }
          if (*n == 0) break;
          sum += buf[0].Real();
        }
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(kRows * kCols), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadColumns)->Unit(benchmark::kMillisecond);

// Whole rows, 256 at a time, as a whole-file import reads them.
void BM_ReadRows(benchmark::State& state) {
  auto f = File::OpenPath(benchPath());
  if (!f) {
    state.SkipWithError(f.error().Message().c_str());
    return;
  }
  std::vector<Row> rows(256);
  std::size_t count = 0;
  for (auto _ : state) {
    for (int g = 0; g < static_cast<int>(f->RowGroups().size()); g++) {
      auto rr = f->ReadRows(g);
      while (true) {
        auto n = rr->Read(rows);
        if (!n || *n == 0) break;
        count += *n;
      }
    }
  }
  benchmark::DoNotOptimize(count);
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(kRows * kCols), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond);

// Seeks to scattered rows of one column and one value read at each.
void BM_SeekColumn(benchmark::State& state) {
  auto f = File::OpenPath(benchPath());
  if (!f) {
    state.SkipWithError(f.error().Message().c_str());
    return;
  }
  auto cr = f->ReadColumn(0, 0);
  Value one[1];
  std::int64_t row = 0;
  for (auto _ : state) {
    row = (row + 104'729) % kGroupRows;
    if (!cr->Seek(row) || !cr->Read(one)) {
      state.SkipWithError("seek failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SeekColumn);

// The whole file into a new workbook through the format table, without a cell budget.
void BM_Import(benchmark::State& state) {
  qel::fileio::Options o;
  o.MaxCells = -1;
  const std::string& path = benchPath();  // written before the clock starts
  for (auto _ : state) {
    auto res = qel::fileio::Import(qel::Ctx::Background(), path, o);
    if (!res) {
      state.SkipWithError(res.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(res->Rows);
  }
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(kRows * kCols), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
