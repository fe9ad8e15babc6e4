// links: qel_sheet
// Order statistics with an array of ranks or percentiles over a column of a million numbers, entered in column C
// (each iteration enters the formula, its recalculation included): one call sorts its numbers once whatever the
// count of ranks asked, so a hundred ranks cost about what one costs. The last forms read a whole-column array that
// is nearly all one repeated fill, which the statistics count rather than list. A LAMBDA applied to each of a
// hundred ranks costs about one sort too, the range's sorted numbers kept for the pass.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "formula/ref.h"
#include "sheet/calc/recalc.h"

namespace {

using qel::sheet::Addr;

constexpr int kRows = 1000000;

struct Column {
  Column() : wb(qel::sheet::NewBook()) {
    qel::sheet::Sheet* s = wb->Sheet(0);
    // A spread of values in no order, so that the sort does real work.
    for (int r = 0; r < kRows; ++r) (void)s->Set(Addr{0, r}, std::to_string((r * 7919LL) % kRows));
  }
  std::shared_ptr<qel::sheet::Workbook> wb;
};

Column& column() {
  static Column c;
  return c;
}

void enter(benchmark::State& st, const std::string& formula, double want) {
  qel::sheet::Sheet* s = column().wb->Sheet(0);
  bool flip = false;
  for (auto _ : st) {
    // Alternating texts: entering the same text again would change nothing.
    flip = !flip;
    if (!s->Set(Addr{2, 0}, flip ? formula : formula + "+0")) st.SkipWithError("refused");
  }
  if (std::fabs(s->Value(Addr{2, 0}).Num - want) > 1e-6 * std::fabs(want)) st.SkipWithError("wrong value");
}

// The top n of 0 .. kRows-1 add up to n × (kRows - 1) - n × (n - 1) / 2.
double topSum(double n) { return n * (kRows - 1) - n * (n - 1) / 2; }

void BM_LargeOneRank(benchmark::State& st) { enter(st, "=LARGE(A:A,1)", kRows - 1); }
void BM_LargeHundredRanks(benchmark::State& st) { enter(st, "=SUM(LARGE(A:A,SEQUENCE(100)))", topSum(100)); }
void BM_LargeThousandRanks(benchmark::State& st) { enter(st, "=SUM(LARGE(A:A,SEQUENCE(1000)))", topSum(1000)); }
void BM_SmallThousandRanks(benchmark::State& st) { enter(st, "=SUM(SMALL(A:A,SEQUENCE(1000)))", 1000.0 * 999 / 2); }
void BM_PercentileHundredPoints(benchmark::State& st) {
  enter(st, "=SUM(PERCENTILE(A:A,SEQUENCE(101,1,0,0.01)))", 101.0 * (kRows - 1) / 2);
}
void BM_QuartileAll(benchmark::State& st) { enter(st, "=SUM(QUARTILE(A:A,{0,1,2,3,4}))", 5.0 * (kRows - 1) / 2); }
// A whole-row array of 16,384 columns times a million rows, all but the used cells one repeated fill.
void BM_MedianOfFill(benchmark::State& st) { enter(st, "=MEDIAN(D:XFD+1)", 1); }
void BM_LargeOfFill(benchmark::State& st) { enter(st, "=SUM(LARGE(D:XFD+1,SEQUENCE(10)))", 10); }
// A LAMBDA applied to each rank, one LARGE or SMALL a call: the range sorted once a pass serves them all.
void BM_LargeByRowHundred(benchmark::State& st) {
  enter(st, "=SUM(BYROW(SEQUENCE(100),LAMBDA(k,LARGE(A:A,k))))", topSum(100));
}
void BM_SmallMapHundred(benchmark::State& st) {
  enter(st, "=SUM(MAP(SEQUENCE(100),LAMBDA(k,SMALL(A:A,k))))", 100.0 * 99 / 2);
}

BENCHMARK(BM_LargeOneRank)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeHundredRanks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeThousandRanks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallThousandRanks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PercentileHundredPoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuartileAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianOfFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeOfFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeByRowHundred)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallMapHundred)->Unit(benchmark::kMillisecond);

}  // namespace
