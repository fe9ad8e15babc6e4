// links: qel_sheet
// Lookups and conditional aggregates over a generated table of a million rows: a thousand exact VLOOKUPs, a
// thousand SUMIFS and a thousand COUNTIFS with two criteria, each as a full recalculation (the indexes built
// once and shared) and as the recalculation after one cell of the table changed. The "Walk" variants run ten of
// the same formulas in a workbook that holds a reference cycle elsewhere, where no index is used: each cell of a
// searched line is read per formula, as before the indexes.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "sheet/calc/recalc.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Rect;

constexpr std::int64_t Rows = 1000000;

// A: a unique key per row in no order; B: one of 1,000 groups; C: one of 100 classes; D: a number to add.
// Formulas in F, one per row from the top, by formula(i).
template <typename F>
std::shared_ptr<qel::sheet::Workbook> table(std::int64_t formulas, bool walk, F formula) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      wb->markStructural();
      for (std::int64_t r = 0; r < Rows; ++r) {
        (void)s->put(Addr{0, r}, std::to_string((r * 7919) % Rows));
        (void)s->put(Addr{1, r}, std::to_string(r % 1000));
        (void)s->put(Addr{2, r}, std::to_string(r % 100));
        (void)s->put(Addr{3, r}, fmt::format("{}.5", r % 10000));
      }
      for (std::int64_t i = 0; i < formulas; ++i) (void)s->put(Addr{5, i}, formula(i));
      if (walk) {
        (void)s->put(Addr{10, 0}, "=K2");
        (void)s->put(Addr{10, 1}, "=K1");
      }
    });
  });
  return wb;
}

std::string vlookup(std::int64_t i) { return fmt::format("=VLOOKUP({},A:D,4,FALSE)", (i * 997) % Rows); }
std::string sumifs(std::int64_t i) { return fmt::format("=SUMIFS(D:D,B:B,{})", i % 1000); }
std::string countifs(std::int64_t i) { return fmt::format("=COUNTIFS(B:B,{},C:C,\">{}\")", i % 1000, i % 100); }

// A full recalculation: the indexes are built again, once per searched line.
template <typename F>
void full(benchmark::State& st, F formula, bool walk) {
  const std::int64_t n = st.range(0);
  auto wb = table(n, walk, formula);
  for (auto _ : st) wb->recalcAll();
  st.counters["formulas"] = static_cast<double>(n);
  st.counters["index_bytes"] = static_cast<double>(wb->IndexBytes());
  st.counters["F1"] = wb->Sheet(0)->Value(Addr{5, 0}).Num;
}

// One cell of the table changes, then the formulas reading it are recalculated.
template <typename F>
void edited(benchmark::State& st, F formula) {
  const std::int64_t n = st.range(0);
  auto wb = table(n, false, formula);
  qel::sheet::Sheet* s = wb->Sheet(0);
  std::int64_t k = 0;
  for (auto _ : st) {
    ++k;
    // Every column the formulas search changes in one row, as an edit of one table cell does to its line.
    wb->WithoutUndo([&] {
      wb->change(s, "edit", Rect{}, [&] {
        (void)s->put(Addr{0, 5000}, std::to_string(Rows + k));
        (void)s->put(Addr{1, 5000}, std::to_string(k % 1000));
        (void)s->put(Addr{2, 5000}, std::to_string(k % 100));
      });
    });
  }
  st.counters["formulas"] = static_cast<double>(n);
  st.counters["index_bytes"] = static_cast<double>(wb->IndexBytes());
}

void BM_VLookupExact(benchmark::State& st) { full(st, vlookup, false); }
void BM_SumIfs(benchmark::State& st) { full(st, sumifs, false); }
void BM_CountIfsTwo(benchmark::State& st) { full(st, countifs, false); }
void BM_VLookupExactWalk(benchmark::State& st) { full(st, vlookup, true); }
void BM_SumIfsWalk(benchmark::State& st) { full(st, sumifs, true); }
void BM_CountIfsTwoWalk(benchmark::State& st) { full(st, countifs, true); }
void BM_VLookupAfterEdit(benchmark::State& st) { edited(st, vlookup); }
void BM_SumIfsAfterEdit(benchmark::State& st) { edited(st, sumifs); }
void BM_CountIfsAfterEdit(benchmark::State& st) { edited(st, countifs); }

BENCHMARK(BM_VLookupExact)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumIfs)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountIfsTwo)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VLookupAfterEdit)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumIfsAfterEdit)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountIfsAfterEdit)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VLookupExactWalk)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SumIfsWalk)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CountIfsTwoWalk)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
