// links: qel_sheet
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <malloc.h>
#include <unistd.h>

#include "sheet/store/store.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::CellStore;

constexpr std::int64_t kCells = 1000000;

// Resident set size of the process in bytes, from /proc/self/statm.
double residentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

Addr at(std::int64_t i, std::int64_t cols) { return Addr{i % cols, i / cols}; }

// The file reader's road for plain numbers: a ready slot.
void fill(CellStore& st, std::int64_t cols) {
  for (std::int64_t i = 0; i < kCells; ++i) st.setSlot(at(i, cols), 0, 0, qel::sheet::SlotNumber, 0, double(i));
}

// Places a million plain numbers; the time per iteration divided by the cell count is the cost of one placement.
void BM_StorePlace(benchmark::State& state) {
  std::int64_t cols = state.range(0);
  double perCell = 0;
  for (auto _ : state) {
    double before = residentBytes();
    auto st = std::make_unique<CellStore>();
    fill(*st, cols);
    perCell = (residentBytes() - before) / double(kCells);
    benchmark::DoNotOptimize(st->len());
    state.PauseTiming();
    st.reset();
    malloc_trim(0);  // hand the freed blocks back, so the next iteration's growth is measured afresh
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCells);
  state.counters["bytes_per_cell"] = perCell;
}
BENCHMARK(BM_StorePlace)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// The ordinary road: a typed number as a full Cell, packed by the store (the Cell is reused, as a loader would).
void BM_StoreSetCell(benchmark::State& state) {
  for (auto _ : state) {
    CellStore st;
    qel::sheet::Cell c;
    c.expr = qel::formula::Num{1.5};
    c.Input = "1.5";
    c.Value = {qel::value::KindNumber, 1.5, {}};
    for (std::int64_t i = 0; i < kCells; ++i) st.set(at(i, 1), qel::sheet::Cell(c));
    benchmark::DoNotOptimize(st.len());
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_StoreSetCell)->Unit(benchmark::kMillisecond);

void BM_StoreRead(benchmark::State& state) {
  std::int64_t cols = state.range(0);
  CellStore st;
  fill(st, cols);
  for (auto _ : state) {
    double sum = 0;
    for (std::int64_t i = 0; i < kCells; ++i) sum += st.value(at(i, cols)).Num;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_StoreRead)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_StoreWalk(benchmark::State& state) {
  std::int64_t cols = state.range(0);
  CellStore st;
  fill(st, cols);
  for (auto _ : state) {
    std::int64_t n = 0;
    st.keysIn({0, 0}, {cols - 1, qel::formula::MaxRows - 1}, [&](Addr) { return ++n, true; });
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_StoreWalk)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// Statistics of a whole column of a million numbers after one edit: one word is rescanned.
void BM_StoreColumnStatsAfterEdit(benchmark::State& state) {
  CellStore st;
  fill(st, 1);
  st.rangeStats({0, 0}, {0, qel::formula::MaxRows - 1});
  std::int64_t row = 0;
  for (auto _ : state) {
    st.setSlot({0, row}, 0, 0, qel::sheet::SlotNumber, 0, 7);
    row = (row + 4099) % kCells;
    benchmark::DoNotOptimize(st.rangeStats({0, 0}, {0, qel::formula::MaxRows - 1}));
  }
}
BENCHMARK(BM_StoreColumnStatsAfterEdit)->Unit(benchmark::kMicrosecond);

// The same statistics by a direct walk of every cell, for comparison.
void BM_StoreColumnStatsWalk(benchmark::State& state) {
  CellStore st;
  fill(st, 1);
  for (auto _ : state) benchmark::DoNotOptimize(st.walkStats({0, 0}, {0, qel::formula::MaxRows - 1}));
}
BENCHMARK(BM_StoreColumnStatsWalk)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A million short texts, nearly all different (the codes of an export), interned a piece of 3,700 at a time the
// way a file read in pieces hands them over: the rate of the string table's bulk add.
void BM_InternNearlyUniqueTexts(benchmark::State& state) {
  std::vector<std::string> codes;
  codes.reserve(std::size_t(kCells));
  std::uint64_t x = 89;
  for (std::int64_t i = 0; i < kCells; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%c-%04u", char('A' + (x >> 33) % 26), char('A' + (x >> 41) % 26),
                  unsigned((x >> 20) % 10000));
    codes.emplace_back(buf);
  }
  constexpr std::size_t piece = 3700;
  std::vector<std::string_view> texts(codes.begin(), codes.end());
  std::vector<std::uint32_t> hashes, uses(piece, 1), out(piece);
  for (std::string_view t : texts) hashes.push_back(qel::sheet::StrTable::hash(t));
  for (auto _ : state) {
    auto strs = std::make_unique<qel::sheet::StrTable>();
    for (std::size_t at = 0; at < texts.size(); at += piece) {
      std::size_t n = std::min(piece, texts.size() - at);
      strs->addAll(std::span(texts).subspan(at, n), std::span(hashes).subspan(at, n), std::span(uses).first(n),
                  std::span(out).first(n));
    }
    benchmark::DoNotOptimize(strs->entries());
    state.PauseTiming();
    strs.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_InternNearlyUniqueTexts)->Unit(benchmark::kMillisecond);

}  // namespace
