// links: qel_formula
// Parsing and printing typical formulas: 100,000 formulas of about 40 characters per iteration, built from a
// handful of shapes with varying references and numbers.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "formula/formula.h"
#include "formula/test_funcs.h"

namespace {

using namespace qel::formula;

// Times the formula code on one shared list of texts: parsing to a tree, printing a tree back to
// text, both together, and rewriting the references of a tree by a shift. The list is built once
// per process and handed out by reference. The print and shift benchmarks parse it before their
// timed loops, so only the work on finished trees is measured there.
std::vector<std::string> typicalFormulas() {
  const char* shapes[] = {
      "=IF(SUM(A%d:B%d)>100,ROUND(C%d*1.5,2),\"none\")",
      "=SUM(Sheet2!$A$1:$A$%d)/COUNT(B1:B%d)+C%d",
      "=ROUND((A%d-B%d)/C%d*100,1)&\" percent\"",
      "=IF(AND(A%d>0,B%d<5),Sales[Amount]*0.2,C%d)",
      "=LET(x,A%d*2,y,B%d+1,IF(x>y,x-y,C%d))",
      "={1,2;3,4}*A%d+'My sheet'!B%d-C%d%%",
  };
  std::vector<std::string> out;
  out.reserve(100000);
  char buf[128];
  for (int i = 0; out.size() < 100000; ++i) {
    const char* s = shapes[i % 6];
    // Every shape has to take exactly three integers. The differing moduli make the numbers drift
    // apart as i grows: i = 1000 picks shape 4 with 4, 11 and 20, giving
    // =LET(x,A4*2,y,B11+1,IF(x>y,x-y,C20)).
    snprintf(buf, sizeof buf, s, i % 997 + 1, i % 991 + 2, i % 983 + 3);
    out.emplace_back(buf);
  }
  return out;
}

const std::vector<std::string>& formulas() {
  static const auto f = typicalFormulas();
  return f;
}

void BM_Parse(benchmark::State& state) {
  const auto& fs = formulas();
  std::size_t bytes = 0;
  for (const auto& f : fs) bytes += f.size();
  for (auto _ : state) {
    for (const auto& f : fs) {
      auto r = ParseTree(f, qel::formula::testing::lookup());
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fs.size()));
  state.counters["chars/formula"] = static_cast<double>(bytes) / static_cast<double>(fs.size());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Print(benchmark::State& state) {
  std::vector<Node> trees;
  // The result is dereferenced directly, so each shape, with its sheet and table names, must parse
  // under this lookup.
  for (const auto& f : formulas()) trees.push_back(*ParseTree(f, qel::formula::testing::lookup()));
  for (auto _ : state) {
    for (const auto& t : trees) {
      std::string s = Text(t);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(trees.size()));
}
BENCHMARK(BM_Print)->Unit(benchmark::kMillisecond);

void BM_ParseAndPrint(benchmark::State& state) {
  const auto& fs = formulas();
  for (auto _ : state) {
    for (const auto& f : fs) {
      auto r = ParseTree(f, qel::formula::testing::lookup());
      std::string s = Text(*r);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fs.size()));
}
BENCHMARK(BM_ParseAndPrint)->Unit(benchmark::kMillisecond);

void BM_Shift(benchmark::State& state) {
  std::vector<Node> trees;
  for (const auto& f : formulas()) trees.push_back(*ParseTree(f, qel::formula::testing::lookup()));
  // One rewriter serves all trees. Rewrite's result is dropped and the trees are read as const, so
  // every iteration shifts the same originals by one step instead of adding shifts up.
  Rewriter rw = Shift(1, 1);
  for (auto _ : state) {
    for (const auto& t : trees) {
      auto r = Rewrite(t, rw);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(trees.size()));
}
BENCHMARK(BM_Shift)->Unit(benchmark::kMillisecond);

}  // namespace
