// links: qel_sheet
// Saving and opening a workbook file of 1,000,000 numbers and 100,000 formulas, and the cost formulas add to
// opening: a filled column of one shape and a chain, each beside its constants twin. Open runs first, in a process
// that has built nothing else yet, so that its peak resident size (getrusage ru_maxrss) is the reader's own; the
// counters give the file's throughput, the peak growth during the open and the resident size the open workbook
// keeps.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "formula/ref.h"
#include "qjson/scanner.h"
#include "sheet/entry.h"
#include "sheet/file/file.h"
#include "sheet/shapes.h"
#include "sheet/workbook.h"

namespace {

using namespace qel;

constexpr int kRows = 100000;
constexpr int kNumCols = 10;  // A to J: numbers; K: formulas

double maxRSSMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The workbook of a .qel file, read through the streaming reader as opening does.
auto readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  qjson::Reader r(fd);
  auto wb = sheet::readBook(r);
  ::close(fd);
  return wb;
}

double rssMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The files in the writer's form, made as text so that making them holds no workbook.
std::string makeBook(bool formulas) {
    std::string p = (std::filesystem::temp_directory_path() /
                     ("qel_file_bench_" + std::to_string(getpid()) + (formulas ? ".qel" : "_numbers.qel")))
                        .string();
    std::ofstream out(p, std::ios::binary);
    out << "{\n  \"version\": 2,\n  \"cells\": {";
    std::string line;
    bool first = true;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 0; c < kNumCols + (formulas ? 1 : 0); ++c) {
        line.assign(first ? "\n    \"" : ",\n    \"");
        first = false;
        line += char('A' + c);
        line += std::to_string(r);
        line += "\": \"";
        if (c < kNumCols) {
          line += std::to_string((r * 37 + c * 101) % 100000);
          if (c % 2) line += "." + std::to_string(r % 97 + 1);
        } else {
          line += "=A" + std::to_string(r) + "+B" + std::to_string(r) + "*2";
        }
        line += '"';
        out << line;
      }
    }
    out << "\n  }\n}\n";
    return p;
}

const std::string& bookPath(bool formulas = true) {
  static const std::string both = makeBook(true);
  static const std::string numbers = makeBook(false);
  static const bool cleanup = [] {
    std::atexit([] {
      std::filesystem::remove(both);
      std::filesystem::remove(numbers);
    });
    return true;
  }();
  (void)cleanup;
  return formulas ? both : numbers;
}

std::shared_ptr<sheet::Workbook> openBook(bool formulas = true) {
  int fd = ::open(bookPath(formulas).c_str(), O_RDONLY | O_CLOEXEC);
  qjson::Reader r(fd);
  auto wb = sheet::readBook(r);
  ::close(fd);
  if (!wb) {
    std::fprintf(stderr, "%s\n", wb.error().Message().c_str());
    std::abort();
  }
  return *wb;
}

void BM_Open(benchmark::State& state) {
  std::int64_t bytes = std::int64_t(std::filesystem::file_size(bookPath()));
  double before = rssMiB();
  double peak = 0, kept = 0;
  for (auto _ : state) {
    auto wb = openBook();
    kept = rssMiB() - before;
    peak = maxRSSMiB() - before;
    benchmark::DoNotOptimize(wb.get());
    state.PauseTiming();  // dropping the workbook is not part of opening it
    wb.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_MB"] = double(bytes) / 1e6;
  state.counters["peak_growth_MiB"] = peak;
  state.counters["workbook_rss_MiB"] = kept;
  state.counters["peak_over_workbook_MiB"] = peak - kept;
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same numbers without the formulas: the fast path alone. Run alone (--benchmark_filter=BM_OpenNumbers), its
// peak counter is the open's own high-water mark per number cell above the process before it.
void BM_OpenNumbers(benchmark::State& state) {
  std::int64_t bytes = std::int64_t(std::filesystem::file_size(bookPath(false)));
  // The framework calls this more than once; the process before the first open is the base of every call.
  static const double before = rssMiB();
  double peak = 0, kept = 0;
  for (auto _ : state) {
    auto wb = openBook(false);
    kept = std::max(kept, rssMiB() - before);
    peak = maxRSSMiB() - before;
    benchmark::DoNotOptimize(wb.get());
    state.PauseTiming();
    wb.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  constexpr double cells = double(kRows) * kNumCols;
  state.counters["peak_B_per_cell"] = peak * 1048576.0 / cells;
  state.counters["kept_B_per_cell"] = kept * 1048576.0 / cells;
}
BENCHMARK(BM_OpenNumbers)->Unit(benchmark::kMillisecond);

// 100,000 rows by 10 columns of mixed entries: numbers and decimals, repeated and unique texts, dates, booleans,
// percents. Freed memory stays resident for the next open: the growth is counted from before the first. The result
// is checked: every cell filled, and a row's cells of each kind read back.
void BM_OpenMixed(benchmark::State& state) {
  std::string path = std::filesystem::temp_directory_path() / ("qel-bench-mixed-" + std::to_string(getpid()));
  {
    std::ofstream out(path);
    out << "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {";
    for (int r = 1; r <= kRows; ++r) {
      std::string row = std::to_string(r);
      auto cell = [&](char col, const std::string& v) {
        out << (r > 1 || col > 'A' ? ", " : "") << '"' << col << row << "\": \"" << v << '"';
      };
      cell('A', row);
      cell('B', std::to_string(r % 1000) + "." + std::to_string(r % 89 + 10));
      cell('C', "item" + std::to_string(r % 500));
      cell('D', "name " + row);
      cell('E', "2024-" + std::to_string(1 + r % 12) + "-" + std::to_string(1 + r % 28));
      cell('F', r % 3 ? "TRUE" : "FALSE");
      cell('G', std::to_string(r % 100) + "%");
      cell('H', "-" + std::to_string(r % 7777));
      cell('I', std::to_string(r * 13 % 100003));
      cell('J', r % 2 ? "yes" : "no");
    }
    out << "}}]}";
  }
  static const double before = rssMiB();
  double kept = 0, peak = 0;
  for (auto _ : state) {
    auto wb = readFile(path);
    if (!wb) {
      state.SkipWithError(wb.error().Message().c_str());
      break;
    }
    kept = std::max(kept, rssMiB() - before);
    peak = maxRSSMiB() - before;
    // Every cell filled, and one of each kind read back as the file gives it.
    sheet::Sheet& s = *(*wb)->Sheet(0);
    const std::int64_t r = kRows / 2 + 7;  // a row of the second half, 0-based
    const std::int64_t row = r + 1;
    if (s.cells().filledLen() != std::int64_t(kRows) * 10 || s.Value({0, r}).Num != double(row) ||
        s.Value({1, r}).Num != std::strtod((std::to_string(row % 1000) + "." + std::to_string(row % 89 + 10)).c_str(), nullptr) ||
        s.Value({2, r}).Str != "item" + std::to_string(row % 500) || s.Value({3, r}).Str != "name " + std::to_string(row) ||
        s.Value({5, r}).Kind != value::KindBool ||
        s.Value({7, r}).Num != -double(row % 7777)) {
      state.SkipWithError("the opened cells differ from the file's");
      break;
    }
    state.PauseTiming();
    wb->reset();
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kRows * 10);
  state.counters["workbook_rss_MiB"] = kept;
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_OpenMixed)->Unit(benchmark::kMillisecond);

// 1,000,000 numbers (100,000 rows by 10 columns) written as programs write doubles, by their shortest text of
// 17 significant digits (range(0) 17), or with two decimals (2): long numbers should open as fast as short ones.
// The result is checked: every cell filled, and a sample value read back to the bit.
void BM_OpenLongNumbers(benchmark::State& state) {
  const bool long17 = state.range(0) == 17;
  std::string path =
      std::filesystem::temp_directory_path() / ("qel-bench-long-" + std::to_string(getpid()) + (long17 ? "-17" : "-2"));
  std::vector<double> values;
  values.reserve(std::size_t(kRows) * kNumCols);
  {
    std::ofstream out(path);
    out << "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {";
    char buf[64];
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 0; c < kNumCols; ++c) {
        double v = 0;
        std::string text;
        if (long17) {
          v = 1 + std::fmod(double(r * kNumCols + c) * 0.6180339887498949, 1.0);
          for (;;) {
            auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
            text.assign(buf, res.ptr);
            if (text.size() == 18) break;  // one whole digit, the point and 16 decimals
            v = std::nextafter(v, 2000.0);
          }
        } else {
          text = std::to_string((r * 37 + c * 101) % 100000) + "." + std::to_string(10 + (r + c) % 90);
          v = std::strtod(text.c_str(), nullptr);
        }
        values.push_back(v);
        out << (r > 1 || c > 0 ? ", " : "") << '"' << char('A' + c) << r << "\": \"" << text << '"';
      }
    }
    out << "}}]}";
  }
  for (auto _ : state) {
    auto wb = readFile(path);
    if (!wb) {
      state.SkipWithError(wb.error().Message().c_str());
      break;
    }
    sheet::Sheet& s = *(*wb)->Sheet(0);
    const std::size_t probe = values.size() / 2 + 3;
    if (s.cells().filledLen() != std::int64_t(values.size()) ||
        s.Value({std::int64_t(probe % kNumCols), std::int64_t(probe / kNumCols)}).Num != values[probe]) {
      state.SkipWithError("the opened numbers differ from the file's");
      break;
    }
    state.PauseTiming();
    wb->reset();
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kRows * kNumCols);
}
BENCHMARK(BM_OpenLongNumbers)->Arg(2)->Arg(17)->Unit(benchmark::kMillisecond);

// A workbook of many one-cell sheets: opening costs the same per sheet however many there are (10,000 and 40,000).
void BM_OpenManySheets(benchmark::State& state) {
  std::string path = std::filesystem::temp_directory_path() / ("qel-bench-sheets-" + std::to_string(state.range(0)));
  {
    std::ofstream out(path);
    out << "{\"version\": 4, \"sheets\": [";
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      out << (i ? ", " : "") << "{\"name\": \"S" << i << "\", \"cells\": {\"A1\": \"" << i << "\"}}";
    }
    out << "]}";
  }
  for (auto _ : state) {
    auto wb = readFile(path);
    if (!wb) state.SkipWithError(wb.error().Message().c_str());
    benchmark::DoNotOptimize(wb);
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenManySheets)->Arg(10000)->Arg(16000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_SaveToMemory(benchmark::State& state) {
  auto wb = openBook();
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!sheet::Write(*wb, out)) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}
BENCHMARK(BM_SaveToMemory)->Unit(benchmark::kMillisecond);

void BM_SaveToFile(benchmark::State& state) {
  auto wb = openBook();
  std::string path = bookPath() + ".out";
  for (auto _ : state) {
    if (auto st = sheet::Save(*wb, path); !st) {
      state.SkipWithError(st.error().Message().c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(path)));
  std::filesystem::remove(path);
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond);

// A column of range(0) numbers beside a column of formulas of one shape (=A1*2+1, =A2*2+1, …), or, with range(1)
// 0, beside the same count of numbers: the cost of the formulas is the difference between the two, in time and
// in the resident size the open workbook keeps (counted per cell of the second column).
void BM_OpenOneShape(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool formulas = state.range(1) != 0;
  std::string path = std::filesystem::temp_directory_path() /
                     ("qel-bench-shape-" + std::to_string(getpid()) + (formulas ? "-f" : "-c"));
  {
    std::ofstream out(path);
    out << "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {";
    // Past a million rows the pairs go on in the next two columns (C and D, then E and F, ...).
    constexpr std::int64_t rows = 1000000;
    for (std::int64_t i = 0; i < n; ++i) {
      std::int64_t r = i % rows + 1;
      std::string num = formula::ColName(2 * (i / rows)), form = formula::ColName(2 * (i / rows) + 1);
      out << (i > 0 ? ", " : "") << '"' << num << r << "\": \"" << r % 97 << "\", \"" << form << r << "\": \"";
      if (formulas) out << '=' << num << r << "*2+1";
      else out << r;
      out << '"';
    }
    out << "}}]}";
  }
  // Freed memory stays resident for the next open: the growth is counted from before the first.
  double before = rssMiB(), kept = 0;
  for (auto _ : state) {
    auto wb = readFile(path);
    if (!wb) {
      state.SkipWithError(wb.error().Message().c_str());
      break;
    }
    kept = std::max(kept, rssMiB() - before);
    // The last row of the first pair: its formula computed on opening, or its number.
    const std::int64_t last = std::min<std::int64_t>(n, 1000000);
    if ((*wb)->Sheet(0)->Value({1, last - 1}).Num != double(formulas ? last % 97 * 2 + 1 : last)) {
      state.SkipWithError("wrong value after opening");
      break;
    }
    state.PauseTiming();
    wb->reset();
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["workbook_rss_MiB"] = kept;
  state.counters["B_per_cell"] = kept * 1024 * 1024 / double(2 * n);
}
// The formula rows from 100,000 to 4,000,000 show whether opening stays linear in the number of formulas.
BENCHMARK(BM_OpenOneShape)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({100000, 1})
    ->Args({4000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// A column of range(0) cells each reading the one below (=A2+1, =A3+1, …, the last 1) opened from a file, or, with
// range(1) 0, the same count of numbers: the difference is what the formulas cost opening, their recalculation
// through the whole chain included.
void BM_OpenChain(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool formulas = state.range(1) != 0;
  std::string path = std::filesystem::temp_directory_path() /
                     ("qel-bench-chain-" + std::to_string(getpid()) + (formulas ? "-f" : "-c"));
  {
    std::ofstream out(path);
    out << "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {";
    for (std::int64_t r = 1; r <= n; ++r) {
      out << (r > 1 ? ", " : "") << "\"A" << r << "\": \"";
      if (formulas && r < n) {
        out << "=A" << r + 1 << "+1";
      } else {
        out << n - r + 1;
      }
      out << '"';
    }
    out << "}}]}";
  }
  for (auto _ : state) {
    auto wb = readFile(path);
    if (!wb) {
      state.SkipWithError(wb.error().Message().c_str());
      break;
    }
    if ((*wb)->Sheet(0)->Value({0, 0}).Num != double(n)) {
      state.SkipWithError("wrong chain value after opening");
      break;
    }
    state.PauseTiming();
    wb->reset();
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OpenChain)->Args({200000, 0})->Args({200000, 1})->Unit(benchmark::kMillisecond)->Iterations(5);

// Reading 100,000 formula entries of one shape into cells: parsing each text (range(0) 0), or through the
// reader's shapes, which parse the first and move its tree to the others (1).
void BM_ReadFormulaEntries(benchmark::State& state) {
  const bool shaped = state.range(0) != 0;
  constexpr std::int64_t n = 100000;
  std::vector<std::string> texts;
  for (std::int64_t r = 1; r <= n; ++r) texts.push_back("=A" + std::to_string(r) + "*2+1");
  for (auto _ : state) {
    sheet::FormulaShapes shapes;
    for (std::int64_t r = 0; r < n; ++r) {
      if (shaped) {
        std::optional<sheet::Cell> c;
        auto st = shapes.read(texts[std::size_t(r)], {1, r}, c);
        benchmark::DoNotOptimize(c);
      } else {
        auto c = sheet::readEntry(texts[std::size_t(r)], {}, false, false, {});
        benchmark::DoNotOptimize(c);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadFormulaEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A full recalculation of range(0) formulas of one shape that compiled code does not cover (=IF(A1>50,A1*2,0),
// …), opened from a file: the cells share the shape's tree (range(1) 1), or each is given its own tree after
// opening (0), so the difference is what building the tree at each cell costs the evaluator.
void BM_RecalcOpenedShape(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  std::string path = std::filesystem::temp_directory_path() / ("qel-bench-generic-" + std::to_string(getpid()));
  {
    std::ofstream out(path);
    out << "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {";
    for (std::int64_t r = 1; r <= n; ++r)
      out << (r > 1 ? ", " : "") << "\"A" << r << "\": \"" << r % 97 << "\", \"B" << r << "\": \"=IF(A" << r
          << ">50,A" << r << "*2,0)\"";
    out << "}}]}";
  }
  auto wb = readFile(path);
  std::filesystem::remove(path);
  if (!wb) {
    state.SkipWithError(wb.error().Message().c_str());
    return;
  }
  sheet::Sheet& s = *(*wb)->Sheet(0);
  if (state.range(1) == 0) {
    s.cells().richCells([](formula::Addr, sheet::Cell& c) {
      if (c.expr.shared()) c.expr = c.expr.tree();
      return true;
    });
  }
  for (auto _ : state) {
    (*wb)->RecalcAll();
    benchmark::DoNotOptimize(s.Value({1, n - 1}));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RecalcOpenedShape)->Args({1000000, 0})->Args({1000000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
