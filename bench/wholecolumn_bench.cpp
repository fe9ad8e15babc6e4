// links: qel_sheet
// Aggregates over arrays of whole columns, entered in column B of an almost empty sheet: a sign, a comparison or an
// IF over thousands of whole columns gives an array of billions of entries, nearly all one repeated fill, which the
// aggregates count at once. Each iteration enters the formula (its own recalculation included), so a figure in
// milliseconds or less means no entry was visited one by one.

#include <benchmark/benchmark.h>

#include <string>

#include "formula/ref.h"
#include "sheet/calc/recalc.h"

namespace {

using qel::sheet::Addr;

void enter(benchmark::State& st, const std::string& formula, double want) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  for (int r = 0; r < 10; ++r) (void)s->Set(Addr{0, r}, std::to_string(r + 1));
  bool flip = false;
  for (auto _ : st) {
    // Alternating texts: entering the same text again would change nothing.
    flip = !flip;
    if (!s->Set(Addr{1, 0}, flip ? formula : formula + "+0")) st.SkipWithError("refused");
  }
  if (s->Value(Addr{1, 0}).Num != want) st.SkipWithError("wrong value");
}

void BM_SumOfSign(benchmark::State& st) { enter(st, "=SUM(-S:ORO)", 0); }
void BM_MaxOfSum(benchmark::State& st) { enter(st, "=MAX(S:XFD+1)", 1); }
void BM_SumOfIf(benchmark::State& st) { enter(st, "=SUM(IF(S:XFD>0,1))", 0); }
void BM_CountOfComparison(benchmark::State& st) { enter(st, "=COUNT(S:XFD=0)", 0); }
void BM_AverageOfSum(benchmark::State& st) { enter(st, "=AVERAGE(S:XFD+2)", 2); }
void BM_StdevOfSum(benchmark::State& st) { enter(st, "=STDEV(S:XFD+1)", 0); }
// Forms that still read every entry of one whole column (a million): order statistics sort their numbers, lookups
// and lambdas visit each entry.
void BM_MedianOfColumn(benchmark::State& st) { enter(st, "=MEDIAN(S:S+1)", 1); }
void BM_MatchInColumn(benchmark::State& st) { enter(st, "=MATCH(2,S:S+1,0)", 0); }
void BM_MapOverColumn(benchmark::State& st) { enter(st, "=SUM(MAP(S:S,LAMBDA(x,x+1)))", 1048576); }
BENCHMARK(BM_SumOfSign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianOfColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchInColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapOverColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxOfSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumOfIf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountOfComparison)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AverageOfSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdevOfSum)->Unit(benchmark::kMillisecond);

}  // namespace
