// links: qel_paged qel_live
// Streamed calls over a linked source of ten million rows, read front to back by answer jobs of the paged host:
// SUM folds through one direct scan, SUMIFS and COUNTIFS read their ranges through cursor threads in batches of
// 4,096 rows. The source makes its rows on demand and holds none, so the resident size the counters show is the
// engine's own: it must stay flat however many rows stream by. Also a followed CSV file read in slices of 1 MiB.
//
// Counters: rows per second, peak_MB (the process's peak resident size after the run) and growth_MB (how much
// that peak rose during the benchmark's own runs).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "live/file.h"
#include "paged/host.h"
#include "paged/testsource.h"

namespace {

using namespace qel;
using namespace qel::paged;

constexpr std::int64_t kRows = 10'000'000;

double peakMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;
}

// Three columns: a key of five values, an amount and a running number.
std::unique_ptr<fileio::Source> tenMillion() {
  std::vector<fileio::SourceColumn> cols{{"key", {}, false}, {"amount", {}, true}, {"n", {}, true}};
  return std::make_unique<testing::TestSource>(cols, kRows, [](std::int64_t r, std::span<fileio::LiveCell> out) {
    static const std::string keys[5] = {"north", "south", "east", "west", "centre"};
    out[0] = {value::Value{value::KindText, 0, keys[r % 5]}, {}};
    out[1] = {value::Value{value::KindNumber, double(r % 100), {}}, {}};
    out[2] = {value::Value{value::KindNumber, double(r), {}}, {}};
  });
}

// One call question answered by a job, as the host's owner would run it.
value::Value answer(Host& h, const SourceQuestion& q) {
  auto [cached, ready] = h.Answer(q);
  if (ready) return cached.V;
  for (auto& j : h.Jobs()) {
    j->Run(Ctx::Background());
    h.Store(*j);
  }
  return h.Answer(q).first.V;
}

void run(benchmark::State& state, const std::string& fn, std::vector<functions::StreamArg> args) {
  double before = peakMB();
  for (auto _ : state) {
    Host h;
    h.Open = [](const Ctx&, const fileio::SourceSpec&) -> qel::Result<std::unique_ptr<fileio::Source>> {
      return tenMillion();
    };
    h.Link(std::vector<Linked>{Linked{"Big", fileio::SourceSpec{.Path = "big"}}});
    for (auto& j : h.Jobs()) {
      j->Run(Ctx::Background());
      h.Store(*j);
    }
    SourceQuestion q;
    q.Kind = AskKind::Call;
    q.Source = "Big";
    q.Call.Fn = fn;
    q.Call.Args = args;
    value::Value v = answer(h, q);
    if (v.Kind == value::KindError) state.SkipWithError(v.Str.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.counters["rows/s"] =
      benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = peakMB();
  state.counters["growth_MB"] = peakMB() - before;
}

formula::Rect col(std::int64_t c) { return formula::Rect{{c, 1}, {c, kRows}}; }

void BM_SumTenMillionRows(benchmark::State& state) { run(state, "SUM", {{"Big", col(1), {}}}); }
BENCHMARK(BM_SumTenMillionRows)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_SumIfsTenMillionRows(benchmark::State& state) {
  run(state, "SUMIFS", {{"Big", col(1), {}}, {"Big", col(0), {}}, {"", {}, value::Value{value::KindText, 0, "east"}}});
}
BENCHMARK(BM_SumIfsTenMillionRows)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_CountIfsTenMillionRows(benchmark::State& state) {
  run(state, "COUNTIFS", {{"Big", col(2), {}}, {"", {}, value::Value{value::KindText, 0, ">5000000"}}});
}
BENCHMARK(BM_CountIfsTenMillionRows)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A CSV file of 200,000 rows followed from its first byte: every poll reads at most 1 MiB.
void BM_FollowGrowingCSV(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("qel-bench-follow-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "log.csv").string();
  {
    std::ofstream out(path);
    out << "id,host,bytes\n";
    for (int i = 0; i < 200000; ++i) out << i << ",web-" << (i % 17) << "," << (i * 37 % 100000) << "\n";
  }
  std::int64_t rows = 0;
  for (auto _ : state) {
    live::File f("log.csv", path, fileio::KindCSV, fileio::Options{});
    for (;;) {
      auto [u, has] = f.Poll(Ctx::Background());
      rows += std::int64_t(u.Rows.size());
      if (!u.More) break;
    }
  }
  state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FollowGrowingCSV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
