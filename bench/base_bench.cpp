// links: qel_base
#include <benchmark/benchmark.h>

#include <vector>

#include "base/numtext.h"
#include "base/unicode.h"

namespace {

void BM_ShortestText(benchmark::State& st) {
  double v = 1234.5678;
  for (auto _ : st) {
    benchmark::DoNotOptimize(qel::numtext::Shortest(v));
    // The step makes each pass format a different double.
    v += 0.001;
  }
}
BENCHMARK(BM_ShortestText);

void BM_ParseDouble(benchmark::State& st) {
  // One text with sign, fraction and negative exponent: -12.3456789.
  for (auto _ : st) benchmark::DoNotOptimize(qel::numtext::ParseDouble("-12345.6789e-3"));
}
BENCHMARK(BM_ParseDouble);

void BM_WidthMixed(benchmark::State& st) {
  // UTF-8 characters of one to four bytes; the space before "caf" also ends the hex escape, which
  // would otherwise take those letters as digits.
  std::string s = "Umsatz \xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9 \xF0\x9F\x91\x8D total";
  for (auto _ : st) benchmark::DoNotOptimize(qel::unicode::Width(s));
}
BENCHMARK(BM_WidthMixed);

}  // namespace
