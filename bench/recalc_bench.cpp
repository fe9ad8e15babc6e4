// links: qel_sheet
// Recalculation: full passes over 100,000 to four million simple formulas (the cost should grow linearly), a column
// of running totals over a range (served by the range memo) and one of running totals each adding to the one above,
// a chain deeper than the depth limit, and one edit feeding ten formulas in a sheet of a million formulas. The
// replaced operator new counts allocations, which the edit reports per edit (allocs/edit): once its first edits
// have grown what they reuse, an edit should allocate nothing.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "countnew.h"

#include "formula/ref.h"
#include "sheet/calc/recalc.h"

namespace {

using benchcount::allocations;

using qel::sheet::Addr;
using qel::sheet::Rect;

// Fills the cells given by text(col, row) for rows 0..n-1 of the listed columns, as one step without undo that
// recalculates in full, as loading does (marking every reader of a whole column of changed cells is quadratic
// for running totals).
template <typename F>
std::shared_ptr<qel::sheet::Workbook> book(std::int64_t n, const std::vector<std::int64_t>& cols, F text) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      wb->markStructural();
      for (std::int64_t c : cols)
        for (std::int64_t r = 0; r < n; ++r) (void)s->put(Addr{c, r}, text(c, r));
    });
  });
  return wb;
}

// Beyond a million rows the numbers and formulas go on in further pairs of columns (n a multiple of a million).
void BM_FullRecalc(benchmark::State& st) {
  const std::int64_t n = st.range(0);
  const std::int64_t rows = std::min<std::int64_t>(n, 1000000);
  std::vector<std::int64_t> cols;
  for (std::int64_t c = 0; c < 2 * (n / rows); ++c) cols.push_back(c);
  auto wb = book(rows, cols, [](std::int64_t c, std::int64_t r) {
    return c % 2 == 0 ? std::to_string(r % 97) : fmt::format("={}{}*2+1", qel::formula::ColName(c - 1), r + 1);
  });
  for (auto _ : st) wb->recalcAll();
  st.SetItemsProcessed(st.iterations() * n);
  if (wb->Sheet(0)->Value(Addr{cols.back(), rows - 1}).Num != double((rows - 1) % 97 * 2 + 1))
    st.SkipWithError("wrong value");
}
BENCHMARK(BM_FullRecalc)->Arg(100000)->Arg(400000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunningTotals(benchmark::State& st) {
  const std::int64_t n = st.range(0);
  auto wb = book(n, {0, 1}, [](std::int64_t c, std::int64_t r) {
    return c == 0 ? std::to_string(r % 13) : fmt::format("=SUM(A$1:A{})", r + 1);
  });
  for (auto _ : st) wb->recalcAll();
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_RunningTotals)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunningTotalsChained(benchmark::State& st) {
  const std::int64_t n = st.range(0);
  auto wb = book(n, {0, 1}, [](std::int64_t c, std::int64_t r) {
    if (c == 0) return std::to_string(r % 13);
    return r == 0 ? std::string("=A1") : fmt::format("=B{}+A{}", r, r + 1);
  });
  for (auto _ : st) wb->recalcAll();
  st.SetItemsProcessed(st.iterations() * n);
  double want = 0;
  for (std::int64_t r = 0; r < n; ++r) want += double(r % 13);
  if (wb->Sheet(0)->Value(Addr{1, n - 1}).Num != want) st.SkipWithError("wrong running total");
}
BENCHMARK(BM_RunningTotalsChained)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Chain(benchmark::State& st) {
  const std::int64_t n = st.range(0);
  auto wb = book(n, {0}, [n](std::int64_t, std::int64_t r) {
    return r == n - 1 ? std::string("1") : fmt::format("=A{}+1", r + 2);
  });
  for (auto _ : st) wb->recalcAll();
  st.SetItemsProcessed(st.iterations() * n);
  if (wb->Sheet(0)->Value(Addr{0, 0}).Num != double(n)) st.SkipWithError("wrong chain value");
}
BENCHMARK(BM_Chain)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SingleEdit(benchmark::State& st) {
  const std::int64_t n = st.range(0);
  auto wb = book(n, {0, 1}, [](std::int64_t c, std::int64_t r) {
    return c == 0 ? std::to_string(r % 97) : fmt::format("=A{}*2+1", r + 1);
  });
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "readers", Rect{}, [&] {
      for (std::int64_t r = 0; r < 10; ++r) (void)s->put(Addr{2, r}, fmt::format("=$Z$1*{}", r + 1));
    });
  });
  std::int64_t i = 0;
  // The first edits grow the undo stack to its depth and what the edits reuse; the count starts after them.
  for (; i < 200; ++i) (void)s->Set(Addr{25, 0}, std::to_string(i + 1));
  const long before = allocations.load(std::memory_order_relaxed);
  for (auto _ : st) (void)s->Set(Addr{25, 0}, std::to_string(++i));
  st.counters["allocs/edit"] =
      double(allocations.load(std::memory_order_relaxed) - before) / double(std::max<std::int64_t>(1, st.iterations()));
  if (s->Value(Addr{2, 9}).Num != double(i * 10)) st.SkipWithError("readers not recalculated");
}
BENCHMARK(BM_SingleEdit)->Arg(1000000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
