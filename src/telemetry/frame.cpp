// Frame windows and gauges, and the metrics built from them and from the exporter's duration histograms.

#include <malloc.h>

#include <algorithm>

#include "base/clock.h"
#include "telemetry/telemetry_internal.h"

namespace qel::telemetry {
namespace detail {
namespace {

// Frame stops adding samples at this cap while the window stays open. The vectors reserve the same
// number up front, so adding one never reallocates under the lock.
constexpr std::size_t kSamplesMax = 4096;

// State of the open window, all guarded by mu. start and the samples are reset as a window closes;
// gauges carry over into the next one.
struct FrameStats {
  std::mutex mu;
  Time start;
  std::vector<Duration> render, key;
  std::map<std::string, std::int64_t, std::less<>> gauges;
};

FrameStats& frameStats() {
  static FrameStats* fs = [] {
    auto* f = new FrameStats;  // lives to the end of the process: frames may arrive from any thread at exit
    f->render.reserve(kSamplesMax);
    f->key.reserve(kSamplesMax);
    return f;
  }();
  return *fs;
}

// Works on the caller's copies without holding the FrameStats lock. statsOf sorts render and key
// in place, and gauges is moved from at the end, so its values go into attrs first.
void summarize(Time start, Time end, std::vector<Duration>& render, std::vector<Duration>& key,
               std::map<std::string, std::int64_t, std::less<>>& gauges) {
  Stats r = statsOf(render), k = statsOf(key);
  std::int64_t heap = heapBytes();
  std::vector<Attr> attrs = {{"frames", r.count},   {"render_p50_ms", r.p50}, {"render_p95_ms", r.p95},
                             {"render_max_ms", r.pmax}, {"keys", k.count},      {"key_p50_ms", k.p50},
                             {"key_p95_ms", k.p95},     {"key_max_ms", k.pmax}, {"heap_bytes", heap}};
  for (const auto& [name, v] : gauges) attrs.emplace_back(name, v);
  Attrs run(attrs);
  // The record's duration is fixed at one second; the real bounds travel in FrameWindow. Empty
  // SpanIDs keep emit from making a span.
  emit(LevelInfo, "frames", std::chrono::seconds(1), AttrRuns(&run, 1), SpanIDs{});
  std::shared_ptr<Exporter> e = current().exp;
  if (e && !e->urls().metrics.empty()) e->window(FrameWindow{start, end, r, k, heap, std::move(gauges)});
}

}  // namespace

// Leaves the gauges alone. Setup calls this with the lock in log.cpp held, so that lock is taken
// before this one.
void resetFrames(Time t) {
  FrameStats& fs = frameStats();
  std::lock_guard lk(fs.mu);
  fs.start = t;
  fs.render.clear();
  fs.key.clear();
}

void clearGauges() {
  FrameStats& fs = frameStats();
  std::lock_guard lk(fs.mu);
  fs.gauges.clear();
}

// Nearest-rank percentile; sorts the caller's vector. With 4 samples, p 50 gives (200 + 99) / 100
// - 1 = 1, the second smallest. p 0 gives -1, which the clamp lifts to 0.
Duration percentile(std::vector<Duration>& samples, int p) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  long long n = static_cast<long long>(samples.size());
  long long i = (n * p + 99) / 100 - 1;
  return samples[static_cast<std::size_t>(std::clamp(i, 0LL, n - 1))];
}

Stats statsOf(std::vector<Duration>& samples) {
  Stats s;
  if (samples.empty()) return s;
  s.p50 = ms(percentile(samples, 50));
  s.p95 = ms(percentile(samples, 95));
  s.pmax = ms(percentile(samples, 100));
  s.count = static_cast<std::int64_t>(samples.size());
  // Adds up values already converted by ms, so the sum carries their cut to three decimals.
  for (Duration d : samples) s.sum += ms(d);
  return s;
}

SummaryPoint Stats::point(Time start, Time end) const {
  SummaryPoint p;
  p.StartTimeUnixNano = nanos(start);
  p.TimeUnixNano = nanos(end);
  p.Count = static_cast<std::uint64_t>(count);
  p.Sum = sum;
  p.QuantileValues = {{0.5, p50}, {0.95, p95}, {1, pmax}};
  return p;
}

std::int64_t heapBytes() {
#if defined(__GLIBC__)
  // Blocks served from the heap plus those mapped directly, which glibc counts separately.
  struct mallinfo2 mi = mallinfo2();
  return static_cast<std::int64_t>(mi.uordblks + mi.hblkhd);
#else
  return 0;
#endif
}

void DurationHist::add(double x) {
  // Empty counts mark the first sample, which must seed min and max.
  if (counts.empty()) {
    counts.assign(kBounds.size() + 1, 0);
    min = max = x;
  }
  // Upper bounds are inclusive: 100 falls in bucket 7 and 100.001 in bucket 8. A value above the
  // last bound gets the extra bucket at the end.
  std::size_t i = static_cast<std::size_t>(std::lower_bound(kBounds.begin(), kBounds.end(), x) - kBounds.begin());
  counts[i]++;
  count++;
  sum += x;
  min = std::min(min, x);
  max = std::max(max, x);
}

std::vector<Metric> windowMetrics(const std::vector<FrameWindow>& windows) {
  std::vector<Metric> out;
  if (windows.empty()) return out;
  Summary frame, key;
  Gauge heap;
  std::map<std::string, Gauge, std::less<>> gauges;
  for (const FrameWindow& w : windows) {
    frame.DataPoints.push_back(w.render.point(w.start, w.end));
    // A window without key presses adds no point, so its zeros never pass for a measured latency.
    if (w.key.count > 0) key.DataPoints.push_back(w.key.point(w.start, w.end));
    heap.DataPoints.push_back(intPoint(std::nullopt, w.end, w.heap));
    for (const auto& [name, v] : w.gauges) gauges[name].DataPoints.push_back(intPoint(std::nullopt, w.end, v));
  }
  out.push_back({"qel.frame.duration", "Time to draw a frame (View), per second", "ms", std::move(frame)});
  out.push_back({"qel.heap", "Heap held by live and unswept objects", "By", std::move(heap)});
  if (!key.DataPoints.empty()) {
    out.push_back({"qel.key.latency", "From a key press to the end of its frame, per second", "ms", std::move(key)});
  }
  // The map yields gauges in name order, whichever window first had them.
  for (auto& [name, g] : gauges) out.push_back({"qel." + name, "", "", std::move(g)});
  return out;
}

}  // namespace detail

using namespace detail;

void Frame(Duration render, Duration key) {
  if (!enabled.load(std::memory_order_relaxed)) return;
  Time now = clock::Now();
  FrameStats& fs = frameStats();
  bool closed = false;
  Time old;
  std::vector<Duration> r, k;
  std::map<std::string, std::int64_t, std::less<>> g;
  {
    std::lock_guard lk(fs.mu);
    // Added before the window check, so the frame that closes a window counts in it.
    if (fs.render.size() < kSamplesMax) fs.render.push_back(render);
    if (key > Duration::zero() && fs.key.size() < kSamplesMax) fs.key.push_back(key);
    // Checked only when a frame arrives, so a window lasts longer than a second if drawing pauses.
    if (now - fs.start >= std::chrono::seconds(1)) {
      closed = true;
      // Copied, not moved, so that the shared vectors keep their reserved storage.
      r = fs.render;
      k = fs.key;
      g = fs.gauges;
      old = fs.start;
      fs.start = now;
      fs.render.clear();
      fs.key.clear();
    }
  }
  // Must run after the lock is released: summarize takes the lock in log.cpp, and Setup takes the
  // two in the opposite order.
  if (closed) summarize(old, now, r, k, g);
  Debug("frame", render, {{"key_ms", ms(key)}});
}

void Set(std::string_view name, std::int64_t value) {
  if (!enabled.load(std::memory_order_relaxed)) return;
  FrameStats& fs = frameStats();
  std::lock_guard lk(fs.mu);
  // The transparent comparator finds an existing gauge without building a string.
  auto it = fs.gauges.find(name);
  if (it != fs.gauges.end()) it->second = value;
  else fs.gauges.emplace(std::string(name), value);
}

}  // namespace qel::telemetry
