// links: qel_telemetry
// Spans, events and frames with telemetry off (the normal case) must cost next to nothing and allocate nothing;
// with only a JSON log file on, a span should still not allocate on its way to the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "countnew.h"
#include "telemetry/telemetry.h"

using benchcount::allocations;

namespace {

namespace tel = qel::telemetry;

// Reports heap allocations per iteration next to the time.
class AllocCounter {
 public:
  explicit AllocCounter(benchmark::State& st) : st_(st), start_(allocations.load()) {}
  ~AllocCounter() {
    st_.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(allocations.load() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& st_;
  long start_;
};

void BM_SpanOff(benchmark::State& st) {
  AllocCounter ac(st);
  for (auto _ : st) {
    tel::Span s = tel::Start("command", {{"id", "file.save"}});
    s.End({{"rows", 3}});
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SpanOff);

// The span alone, without building attributes at the call.
void BM_SpanOffNoAttrs(benchmark::State& st) {
  AllocCounter ac(st);
  for (auto _ : st) {
    tel::Span s = tel::Start("command");
    s.End();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SpanOffNoAttrs);

void BM_TraceSpanOff(benchmark::State& st) {
  auto t = tel::NewTrace();
  AllocCounter ac(st);
  for (auto _ : st) {
    tel::Span s = t->Start("command", {{"id", "file.save"}});
    t->Begin("recalc");
    t->End({{"cells", 10}});
    s.End();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_TraceSpanOff);

void BM_EventFrameGaugeOff(benchmark::State& st) {
  AllocCounter ac(st);
  for (auto _ : st) {
    tel::Event("recalc", std::chrono::microseconds(5), {{"cells", 10}});
    tel::Frame(std::chrono::microseconds(300));
    tel::Set("cells", 10);
  }
}
BENCHMARK(BM_EventFrameGaugeOff);

// Telemetry on with a log file only: the span goes through emit and the JSON sink into the file.
void BM_SpanToLogFile(benchmark::State& st) {
  std::string dir = std::filesystem::temp_directory_path() / ("qel-bench-" + std::to_string(::getpid()));
  tel::Config c;
  c.LogFile = dir + "/bench.log";
  auto closer = tel::Setup(c);
  if (!closer) {
    st.SkipWithError(closer.error().Message().c_str());
    return;
  }
  {
    AllocCounter ac(st);
    for (auto _ : st) {
      tel::Span s = tel::Start("command", {{"id", "file.save"}});
      s.End({{"rows", 3}});
    }
  }
  (void)(*closer)();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpanToLogFile);

}  // namespace
