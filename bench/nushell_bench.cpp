// links: qel_nushell
// The language services that run while the user types, on a cell far larger than any typed by hand (about 1 MiB
// of pipelines, strings, sheet references and comments): the built-in tokenizer, the prepared text of a question,
// colours per character and the blend of an edited text; and completion over a notebook of 5,000 known words.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nushell/lang.h"

namespace {

using namespace qel::nushell;

std::string bigCell() {
  std::string out;
  for (int i = 0; out.size() < (1 << 20); ++i) {
    out += "t" + std::to_string(i) + " = $sheet.A1:C9 | where size > 10kb and name =~ 'x' | each {|r| $r.a * -2 }"
           "  # keep\n";
  }
  return out;
}

void BM_Tokenize(benchmark::State& state) {
  std::string text = bigCell();
  for (auto _ : state) benchmark::DoNotOptimize(Tokenize(text).size());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

void BM_Prepare(benchmark::State& state) {
  std::string text = bigCell();
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("cell" + std::to_string(i));
  for (auto _ : state) benchmark::DoNotOptimize(prepare(text, names).text.size());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);

void BM_KindsAndBlend(benchmark::State& state) {
  std::string text = bigCell();
  std::string edited = text;
  edited.insert(edited.size() / 2, "ls -l | ");
  auto spans = Tokenize(text);
  auto draft = Tokenize(edited);
  for (auto _ : state) {
    auto oldK = kindsOf(text, spans);
    auto newK = kindsOf(edited, draft);
    benchmark::DoNotOptimize(blend(text, edited, oldK, newK).size());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() + edited.size()));
}
BENCHMARK(BM_KindsAndBlend)->Unit(benchmark::kMillisecond);

void BM_CompleteWords(benchmark::State& state) {
  std::vector<Word> words;
  for (int i = 0; i < 5000; ++i) words.push_back({"$result_" + std::to_string(i), "a cell's output"});
  std::string src = "ls | where size > 10kb | append $result_12";
  for (auto _ : state) {
    benchmark::DoNotOptimize(completeWords(words, src, static_cast<std::int64_t>(src.size())).size());
  }
}
BENCHMARK(BM_CompleteWords)->Unit(benchmark::kMicrosecond);

}  // namespace
