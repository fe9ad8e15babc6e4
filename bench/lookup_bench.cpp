// links: qel_sheet
// Lookups and conditional aggregates over a generated table of a million rows: a thousand exact VLOOKUPs, a
// thousand SUMIFS and a thousand COUNTIFS with two criteria, each as a full recalculation (the indexes built
// once and shared) and as the recalculation after one cell of the table changed. The "Walk" variants run ten of
// the same formulas in a workbook that holds a reference cycle elsewhere, where no index is used: each cell of a
// searched line is read per formula, as before the indexes. Each full recalculation's answers are checked against
// the table's cells folded one row at a time, as no index would.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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

// The table's cells read one row at a time: D by the key in A, D added up by group, rows counted by group and class.
struct folds {
  std::unordered_map<double, double> byKey;
  std::vector<double> sum = std::vector<double>(1000);
  std::vector<std::array<int, 100>> count = std::vector<std::array<int, 100>>(1000);
  explicit folds(const qel::sheet::Sheet& s) {
    byKey.reserve(std::size_t(Rows));
    for (std::int64_t r = 0; r < Rows; ++r) {
      double a = s.Value(Addr{0, r}).Num, d = s.Value(Addr{3, r}).Num;
      auto g = std::size_t(s.Value(Addr{1, r}).Num), c = std::size_t(s.Value(Addr{2, r}).Num);
      byKey.emplace(a, d);
      sum[g] += d;
      ++count[g][c];
    }
  }
};
double vlookupWant(const folds& f, std::int64_t i) { return f.byKey.at(double((i * 997) % Rows)); }
double sumifsWant(const folds& f, std::int64_t i) { return f.sum[std::size_t(i % 1000)]; }
double countifsWant(const folds& f, std::int64_t i) {
  const auto& byClass = f.count[std::size_t(i % 1000)];
  int n = 0;
  for (std::size_t c = std::size_t(i % 100) + 1; c < byClass.size(); ++c) n += byClass[c];
  return n;
}

// A full recalculation: the indexes are built again, once per searched line.
template <typename F>
void full(benchmark::State& st, F formula, bool walk, double (*want)(const folds&, std::int64_t)) {
  const std::int64_t n = st.range(0);
  auto wb = table(n, walk, formula);
  for (auto _ : st) wb->recalcAll();
  const qel::sheet::Sheet& s = *wb->Sheet(0);
  const folds f(s);
  for (std::int64_t i = 0; i < n; ++i) {
    double got = s.Value(Addr{5, i}).Num, w = want(f, i);
    if (std::fabs(got - w) > 1e-9 * std::max(1.0, std::fabs(w))) {
      st.SkipWithError(fmt::format("F{} is {} where its rows give {}", i + 1, got, w).c_str());
      return;
    }
  }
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

void BM_VLookupExact(benchmark::State& st) { full(st, vlookup, false, vlookupWant); }
void BM_SumIfs(benchmark::State& st) { full(st, sumifs, false, sumifsWant); }
void BM_CountIfsTwo(benchmark::State& st) { full(st, countifs, false, countifsWant); }
void BM_VLookupExactWalk(benchmark::State& st) { full(st, vlookup, true, vlookupWant); }
void BM_SumIfsWalk(benchmark::State& st) { full(st, sumifs, true, sumifsWant); }
void BM_CountIfsTwoWalk(benchmark::State& st) { full(st, countifs, true, countifsWant); }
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
