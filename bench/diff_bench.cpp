// links: qel_diff
// Comparison of two workbook files of 100,000 rows (a text column, three number columns and a formula column,
// 500,000 cells) that differ in one number cell, so that one formula's value changes too: reading both sides,
// comparing the read sides, and the whole road the command line's diff takes (read, compare, free). Reading uses a
// helper thread, so CPU time is that of the whole process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "diff/diff.h"

namespace {

using namespace qel;

constexpr int kRows = 100000;

std::string bookText(int changedRow) {
  std::string out =
      "{\n  \"version\": 2,\n  \"cells\": {\n    \"A1\": \"Item\", \"B1\": \"Price\", \"C1\": \"Qty\", "
      "\"D1\": \"Weight\", \"E1\": \"Total\"";
  for (int r = 2; r <= kRows; ++r) {
    std::string n = std::to_string(r);
    int qty = r == changedRow ? 1000 : r % 97;
    out += ",\n    \"A" + n + "\": \"item " + n + "\", \"B" + n + "\": \"" + std::to_string((r * 37) % 1000) +
           ".5\", \"C" + n + "\": \"" + std::to_string(qty) + "\", \"D" + n + "\": \"" +
           std::to_string((r * 13) % 500) + "\", \"E" + n + "\": \"=B" + n + "*C" + n + "\"";
  }
  out += "\n  }\n}\n";
  return out;
}

const std::string& oldText() {
  static const std::string s = bookText(0);
  return s;
}

const std::string& newText() {
  static const std::string s = bookText(kRows / 2);
  return s;
}

diff::Book read(const std::string& text) {
  auto b = diff::Read(text);
  if (!b) std::abort();
  return std::move(*b);
}

void expectOneEdit(const std::vector<diff::Change>& changes) {
  if (changes.size() != 2) std::abort();
}

void BM_ReadSide(benchmark::State& state) {
  const std::string& text = oldText();
  for (auto _ : state) {
    diff::Book b = read(text);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_ReadSide)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CompareOneEdit(benchmark::State& state) {
  diff::Book o = read(oldText()), n = read(newText());
  for (auto _ : state) {
    auto changes = diff::Compare(o, n);
    expectOneEdit(changes);
    benchmark::DoNotOptimize(changes);
  }
}
BENCHMARK(BM_CompareOneEdit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ReadCompareFreeOneEdit(benchmark::State& state) {
  const std::string &a = oldText(), &b = newText();
  for (auto _ : state) {
    std::size_t found = 0;
    {
      diff::Book o = read(a), n = read(b);
      auto changes = diff::Compare(o, n);
      expectOneEdit(changes);
      found = changes.size();
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ReadCompareFreeOneEdit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
