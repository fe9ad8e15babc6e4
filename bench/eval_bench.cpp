// links: qel_functions
// Evaluation of small arithmetic formulas and of SUM over a tall range through the in-memory test book.

#include <benchmark/benchmark.h>

#include "formula/formula.h"
#include "functions/eval.h"
#include "functions/registry.h"
#include "functions/testbook.h"

namespace {

using qel::functions::testing::TestBook;

// The text must be a valid formula, since the parse result is dereferenced untested. Callers parse
// before their timed loops, so the timings hold evaluation alone.
qel::formula::Node parse(const char* text) { return *qel::formula::Parse(text, qel::functions::FuncLookup()); }

void BM_Arithmetic(benchmark::State& state) {
  TestBook b;
  b.Set("A1", 3);
  auto tree = parse("=A1*2+1");
  auto& r = b.reader();
  for (auto _ : state) {
    // Addr takes the column first and counts from zero, so {1, 0} is B1, beside the input in A1.
    benchmark::DoNotOptimize(qel::functions::evalTop(tree, r, qel::formula::Addr{1, 0}, true));
  }
}
BENCHMARK(BM_Arithmetic);

void BM_ArithmeticLonger(benchmark::State& state) {
  TestBook b;
  b.Set("A1", 3);
  b.Set("B1", 4);
  // With A1 = 3 and B1 = 4 this is 7*2 - 0.75 + 1 = 14.25.
  auto tree = parse("=(A1+B1)*2-A1/B1+1");
  auto& r = b.reader();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::functions::evalTop(tree, r, qel::formula::Addr{2, 0}, true));
  }
}
BENCHMARK(BM_ArithmeticLonger);

void BM_IfCall(benchmark::State& state) {
  TestBook b;
  b.Set("A1", 3);
  // A1 is 3, so the condition holds on every pass and the result is 6; the 0 branch is never the
  // one chosen.
  auto tree = parse("=IF(A1>2,A1*2,0)");
  auto& r = b.reader();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::functions::evalTop(tree, r, qel::formula::Addr{1, 0}, true));
  }
}
BENCHMARK(BM_IfCall);

void BM_Sum100k(benchmark::State& state) {
  TestBook b;
  // Row index i holds the number i, so the sum is 4999950000, which a double holds exactly.
  for (int i = 0; i < 100000; ++i) b.SetAt("", qel::formula::Addr{0, i}, qel::value::Value{qel::value::KindNumber, 1.0 * i, {}});
  auto tree = parse("=SUM(A1:A100000)");
  auto& r = b.reader();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::functions::evalTop(tree, r, qel::formula::Addr{1, 0}, true));
  }
  // Items are the cells summed, not the formulas evaluated.
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Sum100k);

void BM_SumArrayformula100k(benchmark::State& state) {
  TestBook b;
  for (int i = 0; i < 100000; ++i) b.SetAt("", qel::formula::Addr{0, i}, qel::value::Value{qel::value::KindNumber, 1.0 * i, {}});
  auto tree = parse("=SUM(ARRAYFORMULA(A1:A100000*2))");
  auto& r = b.reader();
  for (auto _ : state) {
    // Runs inside the timed loop, so its cost counts in every pass; BM_Sum100k has no such call.
    r.Forget();
    benchmark::DoNotOptimize(qel::functions::evalTop(tree, r, qel::formula::Addr{1, 0}, true));
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_SumArrayformula100k);

}  // namespace
