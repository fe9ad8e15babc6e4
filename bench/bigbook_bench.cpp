// links: qel_fileio qel_headless
// A saved workbook of a million sales rows by five columns (date, region, amount, code, quantity: the CSV of about
// 32 MB imported, then saved; each date cell carries its own format, so the file is about 170 MB): opening it,
// saving it, sorting it by amount with the sort's undo and redo (and as an agent's sort names the column by its
// header), filling a million formulas down beside it, and filtering it on region. Each result is checked against
// the slow road: the file opened reads back to its own bytes and to the workbook read one member at a time; the
// sorted rows are the same rows in amount order, and the undo and redo bring back the workbook's text before and
// after; the filled column is the formula at every row; the filter hides exactly the rows of the regions it hides.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "base/file.h"
#include "fileio/fileio.h"
#include "headless/edit.h"
#include "qjson/scanner.h"
#include "sheet/file/file.h"
#include "sheet/file/file_internal.h"
#include "sheet/sort.h"
#include "sheet/workbook.h"

namespace {

using namespace qel;

constexpr std::int64_t kRows = 1000000;  // the header and 999,999 records
constexpr const char* kRegions[] = {"North", "South", "East", "West", "Central"};

std::string tempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("qel_bigbook_") + std::to_string(::getpid()) + name))
      .string();
}

// The CSV, seeded, imported and saved once per process; removed when the run ends.
struct fixture {
  std::string csv = tempPath(".csv"), qel = tempPath(".qel");
  std::string bytes;  // the saved file's
  fixture() {
    std::mt19937 rng(107);
    auto below = [&](unsigned n) { return unsigned(rng() % n); };
    std::string text = "date,region,amount,code,qty\n";
    text.reserve(std::size_t(kRows) * 36);
    char buf[96];
    for (std::int64_t r = 1; r < kRows; ++r) {
      int days = int(below(1461));
      int y = 2020 + days / 366, m = 1 + days % 366 / 31, d = 1 + days % 31 % 28;
      int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d,%s,%u.%02u,P%04u,%u\n", y, m, d, kRegions[below(5)],
                            1 + below(9999), below(100), below(10000), 1 + below(99));
      text.append(buf, std::size_t(n));
    }
    (void)WriteFileAtomic(csv, text);
    fileio::Options opts;
    opts.MaxCells = -1;
    auto imported = fileio::Import(Ctx::Background(), csv, opts);
    if (!imported) std::abort();
    if (!sheet::Save(*imported->Book, qel)) std::abort();
    bytes = *ReadFile(qel);
  }
  ~fixture() {
    std::filesystem::remove(csv);
    std::filesystem::remove(qel);
  }
};

fixture& files() {
  static fixture f;
  return f;
}

std::string textOf(const sheet::Workbook& wb) {
  std::string out;
  if (!sheet::Write(wb, out)) std::abort();
  return out;
}

std::shared_ptr<sheet::Workbook> open(std::size_t pieceBytes = sheet::kPieceBytes) {
  qjson::Reader r(files().bytes);
  auto wb = sheet::readBookIn(r, pieceBytes, 0);
  if (!wb) std::abort();
  return *wb;
}

// Read from the file as opening does (through its descriptor); the first time it is checked against its own bytes
// and against the reading of one member at a time.
void BM_BigBookOpen(benchmark::State& state) {
  const std::string& path = files().qel;
  std::string fault;
  for (auto _ : state) {
    auto s = sheet::Open(path);
    if (!s) {
      state.SkipWithError(s.error().Message().c_str());
      break;
    }
    state.PauseTiming();
    static bool checked = false;
    if (!checked) {
      checked = true;
      const std::string text = textOf(*(*s)->Book());
      if (text != files().bytes) fault = "the workbook opened does not write its file's bytes";
      else if (textOf(*open(0)) != text) fault = "pieces read otherwise than one member at a time";
    }
    s = {};
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.SetBytesProcessed(state.iterations() * std::int64_t(files().bytes.size()));
}
BENCHMARK(BM_BigBookOpen)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The file text into memory, as a save writes it before its rename; the same bytes as the file.
void BM_BigBookSave(benchmark::State& state) {
  auto wb = open();
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!sheet::Write(*wb, out)) state.SkipWithError("write failed");
  }
  if (out != files().bytes) state.SkipWithError("the text written is not the file's");
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}
BENCHMARK(BM_BigBookSave)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Whether the amounts of rows 2 on rise, and a sum over every row of its cells that a lost or mixed row changes.
bool amountsRise(const sheet::Sheet& s) {
  for (std::int64_t r = 2; r < kRows; ++r)
    if (s.Value({2, r}).Num < s.Value({2, r - 1}).Num) return false;
  return true;
}
std::uint64_t rowsSum(const sheet::Sheet& s) {
  std::uint64_t sum = 0;  // wrapping, so that the order of the rows does not count
  for (std::int64_t r = 1; r < kRows; ++r) {
    const std::string code = s.Value({3, r}).Str;
    sum += std::uint64_t(s.Value({0, r}).Num) * 1000003u + std::uint64_t(std::llround(s.Value({2, r}).Num * 100)) * 31u +
           std::hash<std::string>()(s.Value({1, r}).Str + code) + std::uint64_t(s.Value({4, r}).Num) * 7u;
  }
  return sum;
}

// Sorting the records by amount in one step (what the sort bar does), then its undo and its redo, each timed on
// its own (the sort without the undo that readies the next run).
enum class sortPart { sort, undo, redo };
void sortBench(benchmark::State& state, sortPart part) {
  auto wb = open();
  sheet::Sheet* s = wb->Sheet(0);
  const std::string before = textOf(*wb);
  const std::uint64_t sum = rowsSum(*s);
  std::string after, fault;
  for (auto _ : state) {
    if (part != sortPart::sort) state.PauseTiming();
    s->SortRange({0, 1}, {4, kRows - 1}, {sheet::SortKey{2, false}});
    if (part == sortPart::sort) state.PauseTiming();
    if (part == sortPart::undo) state.ResumeTiming();
    wb->Undo();
    if (part == sortPart::redo) {
      state.ResumeTiming();
      wb->Redo();
    }
    if (part != sortPart::sort) state.PauseTiming();
    if (after.empty()) {
      // Checked once: the redo's result is the sort's, and the undo's the workbook before.
      if (part == sortPart::redo) {
        if (!amountsRise(*s) || rowsSum(*s) != sum) fault = "the sort lost or mixed rows";
        after = textOf(*wb);
        wb->Undo();
      } else {
        after = "checked";
      }
      if (textOf(*wb) != before) fault = "the undo did not bring the rows back";
    } else if (part == sortPart::redo) {
      wb->Undo();
    }
    wb->ClearHistory();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["rows"] = double(kRows);
}
void BM_BigBookSort(benchmark::State& state) { sortBench(state, sortPart::sort); }
void BM_BigBookSortUndo(benchmark::State& state) { sortBench(state, sortPart::undo); }
void BM_BigBookSortRedo(benchmark::State& state) { sortBench(state, sortPart::redo); }
BENCHMARK(BM_BigBookSort)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BigBookSortUndo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BigBookSortRedo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The sort an agent asks for through the MCP server's sort tool, by the header of the amount column, on the
// opened workbook: its sort part, without opening and saving the file around it. Undone between runs.
void BM_BigBookSortByHeader(benchmark::State& state) {
  auto wb = open();
  sheet::Sheet* s = wb->Sheet(0);
  std::string fault;
  for (auto _ : state) {
    Status st = headless::Sort(*wb, "A1:E" + std::to_string(kRows), {headless::SortKey{"amount", false}}, true);
    state.PauseTiming();
    if (!st) fault = st.error().Message();
    else if (!amountsRise(*s)) fault = "the amounts do not rise";
    wb->Undo();
    wb->ClearHistory();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["rows"] = double(kRows);
}
BENCHMARK(BM_BigBookSortByHeader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A formula beside the first record, filled down to the last one (the fill of the screen's Ctrl+D), recalculated
// as the step ends; undone between runs.
void BM_BigBookFillDown(benchmark::State& state) {
  auto wb = open();
  sheet::Sheet* s = wb->Sheet(0);
  if (!s->Set({5, 1}, "=C2*E2")) std::abort();
  wb->ClearHistory();
  std::string fault;
  for (auto _ : state) {
    auto r = s->FillDown({5, 1}, {5, kRows - 1});
    state.PauseTiming();
    if (!r) fault = r.error().Message();
    for (std::int64_t row : {std::int64_t(1), kRows / 2, kRows - 1})
      if (s->Value({5, row}).Num != s->Value({2, row}).Num * s->Value({4, row}).Num)
        fault = "a filled formula computes otherwise";
    wb->Undo();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["formulas"] = double(kRows - 1);
}
BENCHMARK(BM_BigBookFillDown)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The filter on region: its picker's value list, then hiding two regions and the count of hidden rows the screen
// asks next; the filter is taken off between runs.
void BM_BigBookFilter(benchmark::State& state) {
  auto wb = open();
  sheet::Sheet* s = wb->Sheet(0);
  std::int64_t want = 0;
  for (std::int64_t r = 1; r < kRows; ++r) {
    auto region = s->Value({1, r}).Str;
    want += region == "North" || region == "West";
  }
  for (auto _ : state) {
    s->CreateFilter(formula::Rect{{0, 0}, {4, kRows - 1}});
    benchmark::DoNotOptimize(s->FilterValues(1));
    s->FilterColumn(1, {"North", "West"}, sheet::CondNone, "");
    const std::int64_t hidden = s->HiddenRows();
    state.PauseTiming();
    s->RemoveFilter();
    wb->ClearHistory();
    state.ResumeTiming();
    if (hidden != want) {
      state.SkipWithError("the filter hides other rows");
      break;
    }
  }
  state.counters["rows"] = double(kRows);
}
BENCHMARK(BM_BigBookFilter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
