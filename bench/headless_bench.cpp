// links: qel_headless
// The headless API over a workbook file of 100,000 rows (a text column, three number columns and a formula column,
// 500,000 cells): the save that finds the file unchanged and writes nothing (the command line's set and recalc end
// in it), the comparison with the file on disk after one edit and after none (set --dry-run), describing the
// workbook and finding a rare text; and the peak memory of opening a file of numbers as the subcommands open it.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "headless/describe.h"
#include "headless/edit.h"
#include "headless/file.h"
#include "headless/query.h"
#include "sheet/workbook.h"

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

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
std::int64_t statusKiB(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  std::int64_t v = -1;
  std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, n) == 0) {
      v = std::strtoll(line + n, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return v;
}

// The numbers of a file in three forms, as programs write them: small integers, two decimals, and doubles of 17
// significant digits, each the shortest text of its value (which a number's slot rebuilds without keeping it).
std::string numberText(int form, std::int64_t i) {
  char buf[64];
  if (form == 0) return std::to_string((i * 37) % 100000);
  if (form == 1) {
    std::snprintf(buf, sizeof buf, "%" PRId64 ".%02" PRId64, (i * 37) % 10000, i % 99 + 1);
    return buf;
  }
  // 1 + k/2^52 for k below 2^52, moved up to the next double whose shortest text has 17 significant digits (one
  // whole digit and 16 decimals), which most of them have.
  double x = 1.0 + double((i * 2654435761u) % (std::int64_t(1) << 52)) / double(std::int64_t(1) << 52);
  for (;;) {
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    if (r.ptr - buf == 18) return std::string(buf, r.ptr);
    x = std::nextafter(x, 2.0);
  }
}

// What a process of its own grows by when it opens an empty workbook and then the file, in KiB: its resident
// high-water mark (peak) and its resident size after the open (kept); none when the file did not open to `cells`
// cells.
struct growth {
  std::int64_t peak = 0, kept = 0;
};
std::optional<growth> openGrowth(const std::string& path, std::int64_t cells) {
  std::string empty = path + ".empty";
  std::ofstream(empty, std::ios::binary) << "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {}}]}";
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // Over an empty workbook: what any open costs once (the function table, the locale) is paid first.
    if (!headless::Open(empty, false)) std::_Exit(1);
    // The high-water mark starts again at the resident size now.
    if (std::FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", c);
      std::fclose(c);
    }
    std::int64_t before = statusKiB("VmHWM:");
    auto f = headless::Open(path, false);
    std::int64_t grown = statusKiB("VmHWM:") - before;
    std::int64_t kept = statusKiB("VmRSS:") - before;
    bool ok = f && f->Book->Sheet(0)->cells().len() == cells;
    std::int64_t msg[3] = {ok ? 1 : 0, grown, kept};
    if (::write(fds[1], msg, sizeof msg) != sizeof msg) std::_Exit(1);
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::int64_t msg[3] = {0, 0, 0};
  bool got = ::read(fds[0], msg, sizeof msg) == sizeof msg;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove(empty);
  if (!got || msg[0] != 1) return std::nullopt;
  return growth{msg[1], msg[2]};
}

// Opening a file of range(1) numbers of form range(0) (100,000 rows by 10 columns for a million) in a process of
// its own, after an empty workbook: the growth of its resident high-water mark over the open, per cell. The
// file is read in pieces as it is placed, so the peak is the store's own and neither the file's size nor a second
// copy of a block of cells; it stays the same per cell from 100,000 to 4,000,000.
void BM_OpenNumbersPeak(benchmark::State& state) {
  const int form = int(state.range(0));
  const std::int64_t n = state.range(1);
  std::string path = (std::filesystem::temp_directory_path() /
                      ("qel_headless_numbers_" + std::to_string(getpid()) + "_" + std::to_string(form) + "_" +
                       std::to_string(n) + ".qel"))
                         .string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {";
    for (std::int64_t i = 0; i < n; ++i) {
      out << (i ? ", \"" : "\"") << char('A' + i % 10) << i / 10 + 1 << "\": \"" << numberText(form, i) << '"';
    }
    out << "}}]}";
  }
  double perCell = 0, keptPerCell = 0;
  for (auto _ : state) {
    auto grown = openGrowth(path, n);
    if (!grown) {
      state.SkipWithError("the file did not open to its cells");
      break;
    }
    perCell = double(grown->peak) * 1024.0 / double(n);
    keptPerCell = double(grown->kept) * 1024.0 / double(n);
  }
  std::filesystem::remove(path);
  state.counters["peak_B_per_cell"] = perCell;
  state.counters["kept_B_per_cell"] = keptPerCell;
}
BENCHMARK(BM_OpenNumbersPeak)
    ->ArgNames({"form", "cells"})
    ->ArgsProduct({{0, 1, 2}, {100000, 1000000, 4000000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// range(0) formulas of one shape (=A1*2+1 in column B, column A holding numbers) opened and computed in a process
// of its own, against its twin whose column B holds numbers: the growth of the resident high-water mark of each,
// and what a formula cell costs beyond a number.
void BM_OpenFormulasPeak(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  auto write = [&](bool formulas) {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("qel_headless_shape_" + std::to_string(getpid()) + (formulas ? "_f" : "_c") + ".qel"))
                           .string();
    std::ofstream out(path, std::ios::binary);
    out << "{\"version\": 4, \"sheets\": [{\"name\": \"Sheet1\", \"cells\": {";
    for (std::int64_t r = 1; r <= n; ++r) {
      out << (r > 1 ? ", " : "") << "\"A" << r << "\": \"" << r % 97 << "\", \"B" << r << "\": \"";
      if (formulas) out << "=A" << r << "*2+1";
      else out << r;
      out << '"';
    }
    out << "}}]}";
    return path;
  };
  const std::string formulas = write(true), constants = write(false);
  double perFormula = 0, perConstant = 0;
  for (auto _ : state) {
    auto f = openGrowth(formulas, 2 * n), c = openGrowth(constants, 2 * n);
    if (!f || !c) {
      state.SkipWithError("a file did not open to its cells");
      break;
    }
    perConstant = double(c->peak) * 1024.0 / double(n);
    perFormula = double(f->peak - c->peak) * 1024.0 / double(n);
  }
  std::filesystem::remove(formulas);
  std::filesystem::remove(constants);
  state.counters["twin_peak_B_per_row"] = perConstant;
  state.counters["peak_B_per_formula_over_twin"] = perFormula;
}
BENCHMARK(BM_OpenFormulasPeak)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
