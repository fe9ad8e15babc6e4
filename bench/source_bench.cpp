// links: qel_fileio
// Linked Parquet sources, on files the test writer makes at start in a temporary folder:
//   - SortView10M: building a view of 10,000,000 rows sorted by one INT64 column (pseudo-random values, 64 MiB
//     sort budget, so it spills and merges runs), the whole build from the scan to the row-number file, with
//     peak_MiB, how far the resident size rose during the build;
//   - PageAt50M: a page of 128 rows from position 50,000,000 of the plain view of a 60,000,000-row file (one
//     BOOLEAN and one INT32 column in groups of 10,000,000 rows and pages of 65,536 values);
//   - Sum1M: a SUM over a 1,000,000-row INT64 column through Scan;
//   - RunsSum10M: a sum over a 10,000,000-row DOUBLE column (plain pages of 65,536 values, groups of 122,880 rows)
//     through ScanRuns, the road of the folds over a linked source.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "fileio/source.h"
#include "parquet/testwriter.h"
#include "peak.h"

namespace {

namespace fs = std::filesystem;
namespace pw = qel::parquet::testwriter;
using qel::Ctx;
using qel::parquet::Type;

const fs::path& dir() {
  static fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("qel_source_bench_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

struct cleanup {
  ~cleanup() { fs::remove_all(dir()); }
} atExit;

template <class T, class Fn>
std::vector<pw::Page> pages(std::int64_t from, std::int64_t n, std::int64_t per, Fn&& value) {
  std::vector<pw::Page> out;
  for (std::int64_t i = 0; i < n; i += per) {
    std::int64_t k = std::min(per, n - i);
    std::vector<T> v(static_cast<std::size_t>(k));
    for (std::int64_t j = 0; j < k; j++) v[static_cast<std::size_t>(j)] = value(from + i + j);
    out.push_back({k, "", pw::plain(v)});
  }
  return out;
}

std::string write(const std::string& name, const std::string& bytes) {
  std::string p = (dir() / name).string();
  if (!qel::WriteFileAtomic(p, bytes)) std::abort();
  return p;
}

std::unique_ptr<qel::fileio::Source> open(const std::string& path) {
  auto s = qel::fileio::OpenSource(Ctx::Background(), {.Path = path, .TempDir = dir().string()});
  if (!s) std::abort();
  return std::move(*s);
}

const std::string& sortFile() {
  static std::string p = [] {
    constexpr std::int64_t n = 10'000'000;
    pw::Writer w({{.name = "x", .type = Type::Int64}});
    for (std::int64_t g = 0; g < n; g += 1'000'000) {
      w.group(1'000'000, {pages<std::int64_t>(g, 1'000'000, 65'536, [](std::int64_t r) {
                return static_cast<std::int64_t>((static_cast<std::uint64_t>(r) * 0x9E3779B97F4A7C15ull) >> 20);
              })});
    }
    return write("sort.parquet", w.finish());
  }();
  return p;
}

using benchpeak::resetPeak;
using benchpeak::statusKiB;

void SortView10M(benchmark::State& st) {
  auto s = open(sortFile());
  std::int64_t grew = -1;
  for (auto _ : st) {
    bool peak = resetPeak();
    std::int64_t before = statusKiB("VmRSS:");
    auto v = s->View(Ctx::Background(), {.Sort = {{.Col = 0}}});
    if (peak && before >= 0) grew = std::max(grew, statusKiB("VmHWM:") - before);
    if (!v || (*v)->Rows() != 10'000'000) st.SkipWithError("view failed");
    if (v) (void)(*v)->Close();
  }
  // How far the resident size rose above where it stood while the view was built.
  if (grew >= 0) st.counters["peak_MiB"] = static_cast<double>(grew) / 1024;
}
BENCHMARK(SortView10M)->Unit(benchmark::kMillisecond)->Iterations(3);

void PageAt50M(benchmark::State& st) {
  static std::string p = [] {
    constexpr std::int64_t n = 60'000'000, group = 10'000'000;
    pw::Writer w({{.name = "flag", .type = Type::Boolean}, {.name = "n", .type = Type::Int32}});
    for (std::int64_t g = 0; g < n; g += group) {
      std::vector<pw::Page> flags;
      for (std::int64_t i = 0; i < group; i += 65'536) {
        std::int64_t k = std::min<std::int64_t>(65'536, group - i);
        flags.push_back({k, "", std::string(static_cast<std::size_t>((k + 7) / 8), '\x5a')});
      }
      w.group(group, {flags, pages<std::int32_t>(g, group, 65'536, [](std::int64_t r) {
                        return static_cast<std::int32_t>(r % 1'000'003);
                      })});
    }
    return write("page.parquet", w.finish());
  }();
  auto s = open(p);
  auto v = s->View(Ctx::Background(), {});
  for (auto _ : st) {
    auto page = (*v)->Page(Ctx::Background(), 50'000'000, 128);
    if (!page || page->Rows.size() != 128) st.SkipWithError("page failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(PageAt50M)->Unit(benchmark::kMillisecond);

void Sum1M(benchmark::State& st) {
  static std::string p = [] {
    pw::Writer w({{.name = "x", .type = Type::Int64}});
    w.group(1'000'000, {pages<std::int64_t>(0, 1'000'000, 65'536, [](std::int64_t r) { return r; })});
    return write("sum.parquet", w.finish());
  }();
  auto s = open(p);
  std::vector<std::int64_t> col{0};
  for (auto _ : st) {
    double sum = 0;
    auto ok = s->Scan(Ctx::Background(), 0, col, [&](std::int64_t, std::span<const qel::fileio::LiveCell> c) {
      sum += c[0].V.Num;
      return true;
    });
    if (!ok || sum != 499'999'500'000.0) st.SkipWithError("sum failed");
  }
}
BENCHMARK(Sum1M)->Unit(benchmark::kMillisecond);

void RunsSum10M(benchmark::State& st) {
  static constexpr std::int64_t n = 10'000'000, group = 122'880;
  static std::string p = [] {
    pw::Writer w({{.name = "x", .type = Type::Double}});
    for (std::int64_t g = 0; g < n; g += group) {
      const std::int64_t k = std::min(group, n - g);
      w.group(k, {pages<double>(g, k, 65'536, [](std::int64_t r) { return double(r % 1000) * 0.25; })});
    }
    return write("runs.parquet", w.finish());
  }();
  auto s = open(p);
  std::vector<std::int64_t> col{0};
  for (auto _ : st) {
    double sum = 0;
    auto ok = s->ScanRuns(Ctx::Background(), 0, n, col, [&](const qel::fileio::CellRun& run) {
      for (const qel::fileio::RunCell& c : run.Cells) sum += c.Num;
      return true;
    });
    if (!ok || sum != 1'248'750'000.0) st.SkipWithError("sum failed");
  }
}
BENCHMARK(RunsSum10M)->Unit(benchmark::kMillisecond);

}  // namespace
