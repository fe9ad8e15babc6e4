// links: qel_decimal
#include <benchmark/benchmark.h>

#include "decimal/decimal.h"

namespace {

using namespace qel::decimal;

Decimal D(const char* text) { return *Decimal::FromText(text); }

// Two short operands (prices), the common case: 128-bit arithmetic only.
void BM_AddShort(benchmark::State& st) {
  Context ctx;
  Decimal a = D("1234.56"), b = D("0.07");
  for (auto _ : st) benchmark::DoNotOptimize(Add(a, b, ctx));
}
BENCHMARK(BM_AddShort);

// Operands whose alignment outgrows 128 bits, so the sum goes through GMP.
void BM_AddWide(benchmark::State& st) {
  Context ctx;
  Decimal a = D("1234567890123456789012345678901234"), b = D("0.3333333333333333333333333333333333");
  for (auto _ : st) benchmark::DoNotOptimize(Add(a, b, ctx));
}
BENCHMARK(BM_AddWide);

void BM_MulShort(benchmark::State& st) {
  Context ctx;
  Decimal a = D("19.99"), b = D("1.0825");
  for (auto _ : st) benchmark::DoNotOptimize(Mul(a, b, ctx));
}
BENCHMARK(BM_MulShort);

// Two 34-digit coefficients: a 68-digit product, rounded.
void BM_MulWide(benchmark::State& st) {
  Context ctx;
  Decimal a = D("1234567890123456789012345678901234"), b = D("0.3333333333333333333333333333333333");
  for (auto _ : st) benchmark::DoNotOptimize(Mul(a, b, ctx));
}
BENCHMARK(BM_MulWide);

// 1/3: a small divisor keeps the scaled dividend within 128 bits.
void BM_DivShort(benchmark::State& st) {
  Context ctx;
  Decimal a = Decimal::FromInt(1), b = Decimal::FromInt(3);
  for (auto _ : st) benchmark::DoNotOptimize(Div(a, b, ctx));
}
BENCHMARK(BM_DivShort);

// A 17-digit divisor, as most doubles give: the dividend is scaled past 128 bits.
void BM_DivWide(benchmark::State& st) {
  Context ctx;
  Decimal a = D("2"), b = D("0.30000000000000004");
  for (auto _ : st) benchmark::DoNotOptimize(Div(a, b, ctx));
}
BENCHMARK(BM_DivWide);

// What one decimal "+" of a formula costs: two doubles in, the sum, the nearest double out.
void BM_DoubleRoundTripAdd(benchmark::State& st) {
  Context ctx;
  double a = 0.1, b = 0.2;
  for (auto _ : st) {
    auto x = Decimal::FromDouble(a), y = Decimal::FromDouble(b);
    auto s = Add(*x, *y, ctx);
    benchmark::DoNotOptimize(s->ToDouble());
  }
}
BENCHMARK(BM_DoubleRoundTripAdd);

void BM_QuantizeHalfUp(benchmark::State& st) {
  Context ctx{.Round = Rounding::HalfUp};
  Decimal x = D("2.675");
  for (auto _ : st) benchmark::DoNotOptimize(Quantize(x, -2, ctx));
}
BENCHMARK(BM_QuantizeHalfUp);

void BM_Text(benchmark::State& st) {
  Decimal x = D("0.3333333333333333333333333333333333");
  for (auto _ : st) benchmark::DoNotOptimize(x.Text());
}
BENCHMARK(BM_Text);

}  // namespace
