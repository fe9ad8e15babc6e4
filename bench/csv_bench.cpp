// links: qel_fileio
// Importing and exporting a CSV of 1,000,000 rows by 10 columns (numbers, texts and decimals), whole files
// through the format table. Peak memory is the process's high-water mark after the run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "base/file.h"
#include "fileio/csv_internal.h"
#include "fileio/fileio.h"
#include "fileio/sheetdiff_test.h"
#include "sheet/store/limits.h"
#include "sheet/workbook.h"

namespace {

constexpr int kRows = 1000000;

// A file of the text make gives, written once per process (the benchmark library calls each function more than
// once) and removed when the run ends: one per maker, each lambda being a type of its own.
template <typename Make>
const std::string& benchFile(const char* tag, Make make) {
  static const std::string path = [&] {
    std::string p = (std::filesystem::temp_directory_path() /
                     (std::string("qel_csv_bench_") + tag + "_" + std::to_string(::getpid()) + ".csv"))
                        .string();
    (void)qel::WriteFileAtomic(p, make());
    return p;
  }();
  static const struct remover {
    ~remover() { std::filesystem::remove(path); }
  } removeAtExit;
  return path;
}

// The 50 MB file of numbers, one short text and decimals.
const std::string& csvPath() {
  return benchFile("plain", [] {
    std::string text;
    text.reserve(std::size_t(kRows) * 64);
    for (int r = 0; r < kRows; r++) {
      text += std::to_string(r);
      text += ",item";
      text += std::to_string(r % 977);
      text += ',';
      text += std::to_string((r * 37) % 10000);
      text += '.';
      text += std::to_string(r % 100);
      for (int c = 3; c < 10; c++) {
        text += ',';
        text += std::to_string((r + c) % 1000);
      }
      text += '\n';
    }
    return text;
  });
}

double peakMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;
}

// Imports the file whole on every iteration; looks says whether the workbook is the file's.
template <typename Looks>
void importBench(benchmark::State& state, const std::string& path, Looks&& looks) {
  auto size = std::int64_t(std::filesystem::file_size(path));
  qel::fileio::Options opts;
  opts.MaxCells = -1;
  for (auto _ : state) {
    auto res = qel::fileio::Import(qel::Ctx::Background(), path, opts);
    if (!res) {
      state.SkipWithError(res.error().Message().c_str());
      break;
    }
    if (res->Sheet->Len() != std::int64_t(kRows) * 10 || !looks(*res->Sheet)) {
      state.SkipWithError("the workbook is not the file's");
      break;
    }
    benchmark::DoNotOptimize(res);
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["peak_MB"] = peakMB();
}

void BM_ImportCSV(benchmark::State& state) {
  // Every cell, and the last row's text and decimal where the file has them.
  importBench(state, csvPath(), [](const qel::sheet::Sheet& s) {
    const std::int64_t last = kRows - 1;
    return s.Value({1, last}).Str == "item" + std::to_string(last % 977) &&
           s.Value({2, last}).Num == (last * 37) % 10000 + double(last % 100) / 100;
  });
}
BENCHMARK(BM_ImportCSV)->Unit(benchmark::kMillisecond)->Iterations(1);

// 1,000,000 rows of the columns databases export, a header and 999,999 records: an integer id, an ISO date, a
// short code and a word, an integer quantity, a price with 2 decimals, a ratio with 3, a city, a signed integer
// and a weight with 1 decimal (about 70 MB; the shape bench/firstframe.py opens in the full-screen program).
// Seeded, so every run reads the same file.
const std::string& mixedPath() {
  return benchFile("mixed", [] {
    static constexpr const char* kCities[] = {"Springfield", "Riverside", "Fairview",   "Madison",    "Georgetown",
                                              "Salem",       "Clinton",   "Franklin",   "Greenville", "Bristol",
                                              "Oakland",     "Ashland",   "Burlington", "Manchester", "Milton",
                                              "Newport",     "Oxford",    "Dayton",     "Lexington",  "Winchester"};
    static constexpr const char* kWords[] = {"widget", "gadget", "bolt",  "nut",   "gear",   "lever",
                                             "panel",  "valve",  "cable", "screw", "spring", "hinge"};
    std::mt19937 rng(89);
    auto below = [&](unsigned n) { return unsigned(rng() % n); };
    std::string text = "id,date,code,kind,qty,price,ratio,city,delta,weight\n";
    text.reserve(std::size_t(kRows) * 72);
    char buf[160];
    for (int r = 0; r + 1 < kRows; r++) {
      int days = int(below(3650));
      int y = 2015 + days / 365, m = 1 + days % 365 / 31, d = 1 + days % 31 % 28;
      int n = std::snprintf(buf, sizeof buf, "%d,%04d-%02d-%02d,%c%c-%04u,%s,%u,%u.%02u,%u.%03u,%s,%d,%u.%u\n", r + 1,
                            y, m, d, char('A' + below(26)), char('A' + below(26)), below(10000), kWords[below(12)],
                            1 + below(499), 1 + below(9999), below(100), below(10), below(1000), kCities[below(20)],
                            int(below(100000)) - 50000, 1 + below(999), below(10));
      text.append(buf, std::size_t(n));
    }
    return text;
  });
}

// The reading on all cores against the one-thread reading of the same text, cell for cell: empty when they agree.
std::string againstOneThread(const std::string& path) {
  auto text = qel::ReadFile(path);
  if (!text) return text.error().Message();
  auto read = [&](std::size_t chunk) {
    qel::fileio::StringReader r(*text);
    return qel::fileio::readDelimitedAs(qel::Ctx::Background(), r, qel::fileio::KindCSV, -1, nullptr,
                                        [](std::int64_t) {}, chunk);
  };
  auto want = read(qel::fileio::kOneThread);
  auto got = read(0);
  if (!want || !got) return "not read";
  if (got->notes != want->notes || got->rows != want->rows) return "other notes or rows";
  return qel::fileio::differs(*want->sheet, *got->sheet);
}

void BM_ImportCSVMixed(benchmark::State& state) {
  importBench(state, mixedPath(), [](const qel::sheet::Sheet& s) {
    const std::int64_t last = kRows - 1;
    return s.Value({0, last}).Num == double(last) && s.Value({1, last}).Kind == qel::value::KindNumber &&
           s.Value({7, last}).Kind == qel::value::KindText;
  });
  // After the peak is taken: the two readings held at once would raise it.
  if (std::string d = againstOneThread(mixedPath()); !d.empty())
    state.SkipWithError(("not the one-thread reading: " + d).c_str());
}
BENCHMARK(BM_ImportCSVMixed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A CSV of one field of range(0) MiB, quoted with a line break in it: reading stays linear in the field's size
// (8 and 30 MiB cost the same per byte) and its peak stays a few times the field. Run alone for the peak: the
// growth of the process's high-water mark over the field's size.
void BM_ImportHugeField(benchmark::State& state) {
  const std::size_t bytes = std::size_t(state.range(0)) << 20;
  std::string path =
      (std::filesystem::temp_directory_path() / ("qel_csv_bench_field_" + std::to_string(::getpid()) + ".csv"))
          .string();
  {
    std::string text = "\"";
    text.append(bytes / 2, 'x');
    text += "\n";
    text.append(bytes - bytes / 2 - 1, 'y');
    text += "\"\n";
    (void)qel::WriteFileAtomic(path, text);
  }
  const double before = peakMB();
  qel::fileio::Options opts;
  opts.MaxCells = -1;
  for (auto _ : state) {
    auto res = qel::fileio::Import(qel::Ctx::Background(), path, opts);
    if (!res) {
      state.SkipWithError(res.error().Message().c_str());
      break;
    }
    qel::sheet::Cell scratch;
    const qel::sheet::Cell* c = res->Sheet->cells().get({0, 0}, scratch);
    if (!c || c->Input.size() != bytes) state.SkipWithError("the field was not read whole");
    benchmark::DoNotOptimize(res);
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
  state.counters["peak_over_field"] = (peakMB() - before) / double(bytes >> 20);
}
BENCHMARK(BM_ImportHugeField)->Arg(8)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);

// 200,000 rows of an ISO date, a boolean, a percent, a number and a text, read on all cores (0) and on the calling
// thread alone (1), real time.
void BM_ImportCSVTyped(benchmark::State& state) {
  static const std::string text = [] {
    std::string t;
    for (int r = 0; r < 200000; r++) {
      t += "2024-" + std::to_string(1 + r % 12) + "-" + std::to_string(1 + r % 28);
      t += r % 3 ? ",TRUE," : ",false,";
      t += std::to_string(r % 100) + "%," + std::to_string(r) + ",w" + std::to_string(r % 300) + "\n";
    }
    return t;
  }();
  std::size_t chunk = state.range(0) ? qel::fileio::kOneThread : 0;
  for (auto _ : state) {
    qel::fileio::StringReader r(text);
    auto res = qel::fileio::readDelimitedAs(
        qel::Ctx::Background(), r, qel::fileio::KindCSV, -1, nullptr, [](std::int64_t) {}, chunk);
    if (!res) state.SkipWithError(res.error().Message().c_str());
    benchmark::DoNotOptimize(res);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_ImportCSVTyped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Exports the imported bench file again; with snapEach the snapshot is made inside the timed loop, as an export
// does, else once before it, so that the encoder is measured alone.
void exportBench(benchmark::State& state, bool snapEach, qel::fileio::Kind kind = qel::fileio::KindCSV) {
  qel::fileio::Options opts;
  opts.MaxCells = -1;
  auto res = qel::fileio::Import(qel::Ctx::Background(), csvPath(), opts);
  if (!res) {
    state.SkipWithError(res.error().Message().c_str());
    return;
  }
  std::shared_ptr<qel::fileio::Snapshot> once;
  if (!snapEach) once = qel::fileio::Snap(*res->Sheet, {}, {}, "bench");
  std::string out = csvPath() + ".out" + std::string(kind.Ext());
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto snap = snapEach ? qel::fileio::Snap(*res->Sheet, {}, {}, "bench") : once;
    auto ex = qel::fileio::Export(qel::Ctx::Background(), out, kind, *snap, "");
    if (!ex) state.SkipWithError(ex.error().Message().c_str());
    bytes += std::int64_t(std::filesystem::file_size(out));
  }
  state.SetBytesProcessed(bytes);
  state.counters["peak_MB"] = peakMB();
  std::filesystem::remove(out);
}

void BM_ExportCSV(benchmark::State& state) { exportBench(state, true); }
BENCHMARK(BM_ExportCSV)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EncodeCSV(benchmark::State& state) { exportBench(state, false); }
BENCHMARK(BM_EncodeCSV)->Unit(benchmark::kMillisecond)->Iterations(1);

// The snapshot alone, as every export of the whole sheet takes it first.
void BM_SnapSheet(benchmark::State& state) {
  qel::fileio::Options opts;
  opts.MaxCells = -1;
  auto res = qel::fileio::Import(qel::Ctx::Background(), csvPath(), opts);
  if (!res) {
    state.SkipWithError(res.error().Message().c_str());
    return;
  }
  std::int64_t cells = 0;
  for (auto _ : state) {
    auto snap = qel::fileio::Snap(*res->Sheet, {}, {}, "bench");
    cells += std::int64_t(snap->Cells.size());
  }
  state.SetItemsProcessed(cells);
  state.counters["peak_MB"] = peakMB();
}
BENCHMARK(BM_SnapSheet)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same sheet as a JSON table: one record per row, keyed by the first row's texts.
void BM_ExportJSON(benchmark::State& state) { exportBench(state, true, qel::fileio::KindJSON); }
BENCHMARK(BM_ExportJSON)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EncodeJSON(benchmark::State& state) { exportBench(state, false, qel::fileio::KindJSON); }
BENCHMARK(BM_EncodeJSON)->Unit(benchmark::kMillisecond)->Iterations(1);

// One row of range(0) MB of "1," fields, as `yes 1, | tr -d '\n' | head -c N` makes it: only a sheet's width of
// them is kept, so the peak stays near the file's size whatever the number of fields. Run alone for the peak: the
// growth of the process's high-water mark over the file's size.
void BM_ImportWideRow(benchmark::State& state) {
  const std::size_t bytes = std::size_t(state.range(0)) * 1000000;
  std::string path =
      (std::filesystem::temp_directory_path() / ("qel_csv_bench_wide_" + std::to_string(::getpid()) + ".csv")).string();
  {
    std::string text;
    text.reserve(bytes);
    while (text.size() + 2 <= bytes) text += "1,";
    (void)qel::WriteFileAtomic(path, text);
  }
  const double before = peakMB();
  qel::fileio::Options opts;
  opts.MaxCells = -1;
  for (auto _ : state) {
    auto res = qel::fileio::Import(qel::Ctx::Background(), path, opts);
    if (!res) {
      state.SkipWithError(res.error().Message().c_str());
      break;
    }
    if (res->Sheet->Len() != 16384) state.SkipWithError("not a sheet's width of cells");
    benchmark::DoNotOptimize(res);
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
  state.counters["peak_over_file"] = (peakMB() - before) / (double(bytes) / double(1 << 20));
}
BENCHMARK(BM_ImportWideRow)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

// A growing file followed to its end in 64 KiB reads: every Feed is one handoff to the parser thread and back.
// Real time, since the parsing happens on the tail's own thread.
void BM_TailCSV(benchmark::State& state) {
  auto text = qel::ReadFile(csvPath());
  if (!text) {
    state.SkipWithError(text.error().Message().c_str());
    return;
  }
  std::string_view all(*text);
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto t = qel::fileio::NewTail(qel::fileio::KindCSV, all.substr(0, 65536), nullptr);
    if (!t) {
      state.SkipWithError(t.error().Message().c_str());
      break;
    }
    for (std::size_t off = 0; off < all.size(); off += 65536) {
      auto [got, st] = t->Feed(all.substr(off, 65536));
      if (!st) state.SkipWithError(st.error().Message().c_str());
      rows += std::int64_t(got.Rows.size());
    }
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(all.size()));
  state.counters["rows"] = double(rows);
}
BENCHMARK(BM_TailCSV)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
