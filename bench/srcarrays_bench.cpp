// links: qel_headless
// FILTER, SORT and UNIQUE over a linked SQLite table of 1,000,000 rows (id, country, amount), and over a linked
// Parquet file of the same rows, beside the same three formulas over the same rows imported onto a sheet, each
// timed as the user meets it: the workbook opened, its sources read and every formula computed. Every run must
// give the same answers (the run aborts otherwise), and each reports peak_MiB, how far the resident size rose
// while it ran. The files are made once per process, in a temporary folder removed at the end.
//   - ArraysOverASource: the three formulas over the SQLite source's tab;
//   - ArraysOverAParquetSource: the same over the Parquet source's tab;
//   - ArraysOverASheet: the same over the sheet.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>
#include <string_view>

#include "fileio/fileio.h"
#include "formula/ref.h"
#include "headless/file.h"
#include "parquet/testwriter.h"
#include "peak.h"
#include "sheet/file/file.h"
#include "sheet/links/links.h"
#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"

namespace {

namespace fs = std::filesystem;
using namespace qel;

constexpr int kRows = 1000000;
constexpr const char* kFormulas[] = {
    "=ROWS(FILTER(S!A2:A1000000,S!B2:B1000000=\"c3\"))",
    "=INDEX(SORT(S!C2:C1000000,1,FALSE),1)+INDEX(SORT(S!C2:C1000000),1)",
    "=ROWS(UNIQUE(S!B2:B1000000))",
};

std::string over(std::string f, std::string_view sheet) {
  for (auto at = f.find("S!"); at != std::string::npos; at = f.find("S!", at + sheet.size()))
    f.replace(at, 1, sheet);
  return f;
}

struct files {
  fs::path dir = fs::temp_directory_path() / ("qel_srcarrays_" + std::to_string(::getpid()));
  std::string source = (dir / "source.qel").string(), sheet = (dir / "sheet.qel").string(),
              parquet = (dir / "parquet.qel").string();

  files() {
    sheet::AttachRegions();
    sheet::AttachLinks();
    sheet::AttachPivots();
    fs::create_directories(dir);
    std::string db = (dir / "t.db").string();
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) std::abort();
    sqlite3_exec(h, "CREATE TABLE t(id INTEGER, country TEXT, amount REAL); BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(h, "INSERT INTO t VALUES(?, ?, ?)", -1, &ins, nullptr);
    for (int i = 1; i < kRows; ++i) {
      std::string country = "c" + std::to_string((std::int64_t(i) * 48271) % 25);
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_bind_text(ins, 2, country.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 3, double((std::int64_t(i) * 7919) % 100000) / 100.0);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(h, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    writeParquet((dir / "t.parquet").string());

    // The same rows on a sheet, as importing the table puts them there.
    fileio::Options opts;
    opts.MaxCells = -1;
    auto imported = fileio::Import(Ctx::Background(), db, opts);
    if (!imported) std::abort();
    sheet::Workbook& wb = *imported->Book;
    if (!wb.RenameSheet(wb.Sheet(0), "S")) std::abort();
    auto calc = wb.AddSheet("Calc", 0);
    if (!calc) std::abort();
    for (int i = 0; i < 3; ++i)
      if (!(*calc)->Set(formula::Addr{0, i}, kFormulas[i])) std::abort();
    if (!sheet::Save(wb, sheet)) std::abort();

    linked(source, sheet::LinkSource{.Path = "t.db", .Table = "t"});
    linked(parquet, sheet::LinkSource{.Path = "t.parquet"});
  }
  // A workbook whose first sheet holds the three formulas over the source linked as t.
  static void linked(const std::string& path, sheet::LinkSource link) {
    auto f = headless::Open(path, true);
    if (!f) std::abort();
    if (!sheet::AddSource(*f->Book, "t", nullptr, std::move(link))) std::abort();
    for (int i = 0; i < 3; ++i)
      if (!f->Book->Sheet(0)->Set(formula::Addr{0, i}, over(kFormulas[i], "t"))) std::abort();
    if (!f->Save()) std::abort();
  }
  // The table's rows as a Parquet file, in row groups of 65,536.
  static void writeParquet(const std::string& path) {
    namespace pw = parquet::testwriter;
    pw::Writer w({{.name = "id", .type = parquet::Type::Int64},
                  {.name = "country", .type = parquet::Type::ByteArray, .converted = parquet::ConvertedType::UTF8},
                  {.name = "amount", .type = parquet::Type::Double}});
    constexpr std::int64_t group = 65536;
    for (std::int64_t from = 1; from < kRows; from += group) {
      std::int64_t n = std::min<std::int64_t>(group, kRows - from);
      std::vector<std::int64_t> ids;
      std::vector<std::string> countries;
      std::vector<double> amounts;
      for (std::int64_t i = from; i < from + n; ++i) {
        ids.push_back(i);
        countries.push_back("c" + std::to_string(i * 48271 % 25));
        amounts.push_back(double(i * 7919 % 100000) / 100.0);
      }
      w.group(n, {{pw::Page{.numValues = n, .values = pw::plain(ids)}},
                  {pw::Page{.numValues = n, .values = pw::plainBytes(countries)}},
                  {pw::Page{.numValues = n, .values = pw::plain(amounts)}}});
    }
    std::ofstream(path, std::ios::binary) << w.finish();
  }
  ~files() { fs::remove_all(dir); }
};

files& made() {
  static files f;
  return f;
}

// The three answers, as the first sheet shows them.
std::string answers(const headless::File& f) {
  const sheet::Sheet& s = *f.Book->Sheet(0);
  return s.ShownText({0, 0}) + "," + s.ShownText({0, 1}) + "," + s.ShownText({0, 2});
}

// What they must be, counted from the rows as they were made.
const std::string& expected() {
  static std::string want = [] {
    std::int64_t c3 = 0;
    double most = 0, least = 1e9;
    for (std::int64_t i = 1; i < kRows; ++i) {
      c3 += i * 48271 % 25 == 3;
      double amount = double(i * 7919 % 100000) / 100.0;
      most = std::max(most, amount);
      least = std::min(least, amount);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld,%.15g,25", static_cast<long long>(c3), most + least);
    return std::string(buf);
  }();
  return want;
}

void run(benchmark::State& state, const std::string& path) {
  const std::string& want = expected();
  std::int64_t peak = 0;
  for (auto _ : state) {
    benchpeak::resetPeak();
    std::int64_t before = benchpeak::statusKiB("VmRSS:");
    std::optional<headless::File> f;
    {
      auto opened = headless::Open(path, false);
      if (!opened) {
        state.SkipWithError(opened.error().Message().c_str());
        return;
      }
      f.emplace(std::move(*opened));
    }
    std::string got = answers(*f);
    peak = std::max(peak, benchpeak::statusKiB("VmHWM:") - before);
    if (got != want) {
      std::fprintf(stderr, "%s gives %s where the rows give %s\n", path.c_str(), got.c_str(), want.c_str());
      std::abort();
    }
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = double(peak) / 1024;
}

void BM_ArraysOverASource(benchmark::State& state) { run(state, made().source); }
BENCHMARK(BM_ArraysOverASource)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ArraysOverAParquetSource(benchmark::State& state) { run(state, made().parquet); }
BENCHMARK(BM_ArraysOverAParquetSource)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ArraysOverASheet(benchmark::State& state) { run(state, made().sheet); }
BENCHMARK(BM_ArraysOverASheet)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
