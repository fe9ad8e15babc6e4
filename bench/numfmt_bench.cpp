// links: qel_numfmt
// One million numbers through FormatIn with the codes a sheet uses most; the figure to read is the time per value
// (items_per_second gives values per second).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "numfmt/code.h"
#include "numfmt/general.h"

namespace {

constexpr std::size_t kValues = 1'000'000;

const std::vector<double>& values() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> money(-1e6, 1e6);
    std::vector<double> out(kValues);
    for (double& x : out) x = money(rng);
    return out;
  }();
  return v;
}

const std::vector<double>& serials() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> when(36526, 54789);  // 2000 to 2050
    std::vector<double> out(kValues);
    for (double& x : out) x = when(rng);
    return out;
  }();
  return v;
}

void formatAll(benchmark::State& st, const char* code, const std::vector<double>& xs) {
  const qel::locale::Locale& loc = qel::locale::Canonical();
  for (auto _ : st) {
    for (double x : xs) benchmark::DoNotOptimize(qel::numfmt::FormatIn(code, loc, x));
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * xs.size()));
}

void BM_General(benchmark::State& st) { formatAll(st, "General", values()); }
void BM_Grouped2(benchmark::State& st) { formatAll(st, "#,##0.00", values()); }
void BM_Date(benchmark::State& st) { formatAll(st, "yyyy-mm-dd hh:mm", serials()); }
void BM_Fraction(benchmark::State& st) { formatAll(st, "# ?/?", values()); }
void BM_Fraction3(benchmark::State& st) { formatAll(st, "# ??\?/???", values()); }

// The General text without a code, for comparison with the "General" code.
void BM_GeneralDirect(benchmark::State& st) {
  for (auto _ : st) {
    for (double x : values()) benchmark::DoNotOptimize(qel::numfmt::General(x));
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * kValues));
}

BENCHMARK(BM_General)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grouped2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Date)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fraction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fraction3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneralDirect)->Unit(benchmark::kMillisecond);

}  // namespace
