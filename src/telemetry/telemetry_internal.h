#pragma once
// The pieces behind telemetry.h: the JSON writer, the OTLP records and their encoding, frame statistics, the
// exporter and the process-wide state. Only the package's own sources and tests include this.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "telemetry/telemetry.h"

namespace qel::telemetry::detail {

// --- Text ------------------------------------------------------------------------------------------------------

// A JSON string with the quotes; invalid UTF-8 becomes U+FFFD.
void appendJSONString(std::string& out, std::string_view s);
// The shortest text that reads back as the same double; NaN and infinities as the strings "NaN", "+Inf", "-Inf".
void appendFloat(std::string& out, double v);
void appendInt(std::string& out, std::int64_t v);
void appendUint(std::string& out, std::uint64_t v);
// RFC 3339 in local time with the zone offset ("Z" at offset 0) and up to nine fractional digits.
void appendRFC3339(std::string& out, Time t);
void appendHex(std::string& out, std::span<const std::uint8_t> bytes);

// Whole microseconds of d divided by 1,000: milliseconds with at most three decimals.
inline double ms(Duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000.0;
}
// Nanoseconds since the Unix epoch.
inline std::uint64_t nanos(Time t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// Runs of attributes handed on together without copying them into one list.
using AttrRuns = std::span<const Attrs>;
template <typename F>
void forEachAttr(AttrRuns runs, F&& f) {
  for (const Attrs& run : runs)
    for (const Attr& a : run) f(a);
}

// --- OTLP records ----------------------------------------------------------------------------------------------

struct AnyValue {
  char kind = 's';  // 's' text, 'i' integer, 'd' float, 'b' boolean
  std::string s;
  std::int64_t i = 0;
  double d = 0;
  bool b = false;
};
struct KeyValue {
  std::string key;
  AnyValue value;
};
using KVList = std::vector<KeyValue>;

struct OTLPScope {
  std::string name, version;
};
struct SpanStatus {
  int code = 0;
  std::string message;
};

struct LogRecord {
  std::uint64_t TimeUnixNano = 0;
  std::uint64_t ObservedTimeUnixNano = 0;
  int SeverityNumber = 0;
  std::string SeverityText;
  AnyValue Body;
  KVList Attributes;
  TraceID TraceId{};
  SpanID SpanId{};
};

struct SpanData {
  TraceID TraceId{};
  SpanID SpanId{};
  SpanID ParentSpanId{};
  std::string Name;
  int Kind = 1;
  std::uint64_t StartTimeUnixNano = 0;
  std::uint64_t EndTimeUnixNano = 0;
  KVList Attributes;
  SpanStatus Status;
};

struct NumberPoint {
  KVList Attributes;
  std::uint64_t StartTimeUnixNano = 0;
  std::uint64_t TimeUnixNano = 0;
  std::optional<std::int64_t> AsInt;
  std::optional<double> AsDouble;
};
struct HistogramPoint {
  KVList Attributes;
  std::uint64_t StartTimeUnixNano = 0;
  std::uint64_t TimeUnixNano = 0;
  std::uint64_t Count = 0;
  double Sum = 0;
  std::vector<std::uint64_t> BucketCounts;
  std::vector<double> ExplicitBounds;
  double Min = 0, Max = 0;
};
struct QuantileValue {
  double Quantile = 0, Value = 0;
};
struct SummaryPoint {
  std::uint64_t StartTimeUnixNano = 0;
  std::uint64_t TimeUnixNano = 0;
  std::uint64_t Count = 0;
  double Sum = 0;
  std::vector<QuantileValue> QuantileValues;
};
struct Gauge {
  std::vector<NumberPoint> DataPoints;
};
struct Sum {
  std::vector<NumberPoint> DataPoints;
  int AggregationTemporality = 2;
  bool IsMonotonic = true;
};
struct Histogram {
  std::vector<HistogramPoint> DataPoints;
  int AggregationTemporality = 2;
};
struct Summary {
  std::vector<SummaryPoint> DataPoints;
};
struct Metric {
  std::string Name, Description, Unit;
  std::variant<Gauge, Sum, Histogram, Summary> Data;
};

// One request body: one resource, one scope and the items of one signal.
template <typename T>
struct Request {
  KVList resource;
  OTLPScope scope;
  std::vector<T> items;
};
using LogsRequest = Request<LogRecord>;
using TracesRequest = Request<SpanData>;
using MetricsRequest = Request<Metric>;

// JSON bodies, appended to out.
void encode(std::string& out, const LogsRequest& r);
void encode(std::string& out, const TracesRequest& r);
void encode(std::string& out, const MetricsRequest& r);
void encode(std::string& out, const AnyValue& v);

// Attribute conversion.
AnyValue str(std::string_view s);
AnyValue valueOf(const Attr& a);
KVList& appendAttr(KVList& list, std::string_view prefix, const Attr& a);
NumberPoint intPoint(std::optional<Time> start, Time t, std::int64_t v, KVList attrs = {});

// --- Frames and metrics ----------------------------------------------------------------------------------------

struct Stats {
  std::int64_t count = 0;
  double sum = 0, p50 = 0, p95 = 0, pmax = 0;
  SummaryPoint point(Time start, Time end) const;
};
// Nearest rank; sorts the samples in place. 0 for none.
Duration percentile(std::vector<Duration>& samples, int p);
Stats statsOf(std::vector<Duration>& samples);

struct FrameWindow {
  Time start, end;
  Stats render, key;
  std::int64_t heap = 0;
  std::map<std::string, std::int64_t, std::less<>> gauges;
};

// Upper bounds of the duration histogram's buckets, in milliseconds; a 16th bucket takes what lies above.
inline constexpr std::array<double, 15> kBounds = {0.5,  1,    2,    5,    10,   20,   50,   100,
                                                   200,  500,  1000, 2000, 5000, 10000, 30000};
struct DurationHist {
  std::vector<std::uint64_t> counts;
  std::uint64_t count = 0;
  double sum = 0, min = 0, max = 0;
  void add(double x);
};

std::vector<Metric> windowMetrics(const std::vector<FrameWindow>& windows);
// Starts a new frame window at t (both sample lists emptied, their storage kept).
void resetFrames(Time t);
std::int64_t heapBytes();
// Forgets every gauge; only tests, which share one process, need this.
void clearGauges();

// --- Exporter --------------------------------------------------------------------------------------------------

void randomBytes(std::span<std::uint8_t> buf);

class Exporter {
 public:
  enum Signal : int { Logs = 0, Traces = 1, Metrics = 2 };
  struct Counts {
    std::array<std::int64_t, 3> sent{}, dropped{}, failed{};
  };

  // Starts the background thread at once. `every` is the flush period.
  static std::shared_ptr<Exporter> New(std::string_view version, const OTLPConfig& cfg,
                                       Duration every = std::chrono::seconds(2));
  ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  const URLs& urls() const { return urls_; }
  Duration timeout() const { return timeout_; }
  // The shorter of the request time limit and 1 s: what the final flush may take.
  Duration finalTimeout() const { return std::min<Duration>(timeout_, std::chrono::seconds(1)); }
  bool gzip() const { return gzip_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }
  const KVList& resource() const { return resource_; }
  const OTLPScope& scope() const { return scope_; }

  void span(std::string_view name, Time start, Time end, bool failed, AttrRuns attrs, const SpanIDs& ids);
  void log(LogRecord r);
  void window(FrameWindow w);
  Counts counts();
  // Stops the background thread after its final flush (skipped when the latest request failed); waits at most
  // finalTimeout plus 250 ms, after which a busy thread finishes on its own.
  void shutdown();

  // The metrics of one batch; mu_ held by the caller.
  std::vector<Metric> metricsLocked(const std::vector<FrameWindow>& windows, Time now);
  Metric opsHistogram(Time now);

 private:
  Exporter() = default;
  void run(std::shared_ptr<Exporter> self, Duration every);
  void flush(std::optional<std::chrono::steady_clock::time_point> deadline, bool final);
  template <typename T>
  void send(std::optional<std::chrono::steady_clock::time_point> deadline, Signal sig, std::int64_t n,
            const Request<T>& req);
  Status post(std::optional<std::chrono::steady_clock::time_point> deadline, const std::string& url);

  URLs urls_;
  std::map<std::string, std::string> headers_;
  bool gzip_ = true;
  Duration timeout_{};
  KVList resource_;
  OTLPScope scope_;
  Time started_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LogRecord> logs_;
  std::vector<SpanData> spans_;
  std::vector<FrameWindow> windows_;
  std::map<std::string, DurationHist, std::less<>> ops_;
  bool opsNew_ = false;
  std::int64_t frames_ = 0;
  Counts counts_;
  bool down_ = false;
  bool wake_ = false;
  bool done_ = false;
  bool stopped_ = false;

  std::jthread thread_;
  void* curl_ = nullptr;     // the background thread's one handle
  std::string json_, body_;  // request buffers, reused
};

inline constexpr std::size_t kQueueMax = 2048;
inline constexpr std::size_t kWakeAt = 512;

// --- Process-wide state ----------------------------------------------------------------------------------------

extern std::atomic<bool> enabled;
struct Current {
  Log logger;
  std::shared_ptr<Exporter> exp;
};
// The logger and the exporter, read together.
Current current();
// The one routine through which spans, events and frame records are logged and traced.
void emit(Level level, std::string_view name, Duration d, AttrRuns attrs, const SpanIDs& ids);
// A sink that turns records into OTLP log records for e.
std::shared_ptr<Sink> newOTLPSink(std::shared_ptr<Exporter> e, Level level);

std::string_view osName();
std::string_view archName();
std::string_view runtimeName();
std::string_view runtimeVersion();

}  // namespace qel::telemetry::detail
