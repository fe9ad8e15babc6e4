// links: qel_fileio
// SQLite import and export of 200,000 rows by 5 columns (integers, reals, texts, dates, booleans), a WK1 worksheet
// of 100,000 number and label cells, and the HTML page of a 40,000-row by 5-column sheet (the
// page's cell limit). Peak memory is the process's high-water mark after the run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fileio/fileio.h"
#include "fileio/html.h"
#include "base/file.h"
#include "sheet/workbook.h"

namespace {

// Times whole-file reads and writes through qel::fileio: a SQLite database in and out, a WK1
// worksheet in, and a sheet out as HTML. The input files are generated on first use and their
// paths kept in function-local statics, so the SQLite import and export share one database. Each
// benchmark prepares its data before the timed loop and reports throughput and peak memory after
// it.
constexpr int kRows = 200000;

void peak(benchmark::State& state) {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Linux gives ru_maxrss in kilobytes, so one division yields megabytes. The mark never falls, so
  // a benchmark that follows a hungrier one in the same process shows that one's peak.
  state.counters["peak_MB"] = double(u.ru_maxrss) / 1024;
}

std::string tmp(std::string_view name) {
  return (std::filesystem::temp_directory_path() / ("qel_formats_bench_" + std::to_string(::getpid()) + "_" +
                                                     std::string(name)))
      .string();
}

const std::string& dbPath() {
  static const std::string path = [] {
    std::string p = tmp("in.db");
    std::filesystem::remove(p);
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    // The recursive query counts x from 1 to 200000, a literal that has to stay equal to kRows or
    // the item rate comes out wrong. Row 978 gets price 1222.5, name item1 and ok 0.
    sqlite3_exec(db,
                 "CREATE TABLE t(id INTEGER, price REAL, name TEXT, day DATE, ok BOOLEAN);"
                 "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) "
                 "INSERT INTO t SELECT x, x * 1.25, 'item' || (x % 977), date('2020-01-01', '+' || (x % 1000) || "
                 "' days'), x % 2 FROM c;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return p;
  }();
  return path;
}

void BM_SQLiteImport(benchmark::State& state) {
  const std::string& path = dbPath();
  for (auto _ : state) {
    auto res = qel::fileio::Import(qel::Ctx::Background(), path, {});
    if (!res) state.SkipWithError(res.error().Message().c_str());
    benchmark::DoNotOptimize(res);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  peak(state);
}
BENCHMARK(BM_SQLiteImport)->Unit(benchmark::kMillisecond);

void BM_SQLiteExport(benchmark::State& state) {
  auto res = qel::fileio::Import(qel::Ctx::Background(), dbPath(), {});
  if (!res) {
    state.SkipWithError(res.error().Message().c_str());
    return;
  }
  auto snap = qel::fileio::Snap(*res->Sheet, {}, {}, "t");
  std::string out = tmp("out.db");
  for (auto _ : state) {
    auto r = qel::fileio::Export(qel::Ctx::Background(), out, qel::fileio::KindSQLite, *snap, "t");
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  peak(state);
}
BENCHMARK(BM_SQLiteExport)->Unit(benchmark::kMillisecond);

// Opcode and data length are both written low byte first, so 13 bytes under opcode 0x0E start with
// 0E 00 0D 00. The two length bytes allow at most 65535 bytes of data.
std::string rec(std::uint16_t op, const std::string& data) {
  std::string b;
  b += char(op & 0xFF);
  b += char(op >> 8);
  b += char(data.size() & 0xFF);
  b += char(data.size() >> 8);
  return b + data;
}

const std::string& wk1Path() {
  static const std::string path = [] {
    std::string f = rec(0, std::string("\x06\x04", 2));
    for (int r = 0; r < 50000; r++) {
      std::string head(5, '\0');
      head[0] = char(0x02);  // two decimals
      // The row goes in low byte first: 300 becomes 2C 01. The last row, 49999, still fits in two
      // bytes.
      head[3] = char(r & 0xFF);
      head[4] = char(r >> 8);
      std::string num = head;
      num.resize(13);
      double x = r * 1.5;
      std::memcpy(num.data() + 5, &x, 8);
      f += rec(0x0E, num);
      // The label reuses the number's head, so the row bytes stay and only the first byte and the
      // column change.
      head[0] = char(0xFF);
      head[1] = 1;
      // The closing NUL is added as a counted string, since a "\0" literal would append nothing.
      f += rec(0x0F, head + "'label " + std::to_string(r) + std::string(1, '\0'));
    }
    f += rec(1, "");
    std::string p = tmp("in.wk1");
    (void)qel::WriteFileAtomic(p, f);
    return p;
  }();
  return path;
}

void BM_WK1Read(benchmark::State& state) {
  const std::string& path = wk1Path();
  for (auto _ : state) {
    auto res = qel::fileio::Import(qel::Ctx::Background(), path, {});
    if (!res) state.SkipWithError(res.error().Message().c_str());
    benchmark::DoNotOptimize(res);
  }
  // Items here are cells: 50,000 rows of one number and one label.
  state.SetItemsProcessed(state.iterations() * 100000);
  peak(state);
}
BENCHMARK(BM_WK1Read)->Unit(benchmark::kMillisecond);

void BM_HTMLPage(benchmark::State& state) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  for (std::int64_t r = 0; r < 40000; r++) {
    (void)s->Set({0, r}, std::to_string(r));
    (void)s->Set({1, r}, "name " + std::to_string(r % 977));
    (void)s->Set({2, r}, std::to_string(r * 0.25));
    (void)s->Set({3, r}, "2024-01-05");
    (void)s->Set({4, r}, r % 2 ? "TRUE" : "FALSE");
  }
  auto snap = qel::fileio::Snap(*s, {}, {}, "Sheet1");
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new writer each time keeps the pages from piling up in one string, so bytes is the size of
    // one page.
    qel::fileio::StringWriter w;
    auto note = qel::fileio::WriteHTML(w, "Sheet1", snap.get());
    bytes = w.out.size();
    benchmark::DoNotOptimize(w.out);
  }
  state.SetItemsProcessed(state.iterations() * 200000);
  state.counters["page_MB"] = double(bytes) / 1e6;
  peak(state);
}
BENCHMARK(BM_HTMLPage)->Unit(benchmark::kMillisecond);

}  // namespace
