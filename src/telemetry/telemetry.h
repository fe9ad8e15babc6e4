#pragma once
// Telemetry: the program's one place to log, to time operations and to publish metrics.
//
// Nothing is logged, traced or sent unless a log file or an OTLP endpoint is configured. `Setup` then turns
// telemetry on: a JSON log file (one object per line, appended, created 0600) and/or an OTLP/HTTP exporter that
// sends log records, spans and metrics as JSON bodies (gzip unless switched off) from one background thread.
// `Close` (the closer `Setup` returns) logs a summary, flushes once more and closes the file; it runs last.
//
// Recording:
//   - `Span`s time one operation. `Start` opens a root span (a new trace), `Parent::Start` a child of a given
//     parent, `Trace::Start` a child of the innermost span open in a workbook's trace. `End`/`Fail` close it.
//   - `Event` records something that happened, with an optional duration.
//   - `Frame` reports one drawn frame; `Set` publishes a named gauge.
// Every ended span and every event becomes one log record (info, warn when failed) and, when traces are sent,
// one OTLP span; with metrics on, its duration also lands in the histogram "qel.operation.duration".
//
// Cost: while telemetry is off every recording call returns after one atomic load and allocates nothing; a span
// keeps up to four start attributes inside itself, so starting one needs no allocation either way.
//
// Threads: any thread may record at any time. `Span` and `Parent` are plain values that may cross threads; a
// `Trace` has no lock and belongs to the thread of its workbook, as do `End`/`Fail` of spans started from it.

#include "base/ctx.h"
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"

namespace qel::telemetry {

using Duration = std::chrono::nanoseconds;
using Time = std::chrono::system_clock::time_point;

// --- Levels ----------------------------------------------------------------------------------------------------

// A level is a signed integer; values between the four named ones are allowed.
using Level = int;
inline constexpr Level LevelDebug = -4;
inline constexpr Level LevelInfo = 0;
inline constexpr Level LevelWarn = 4;
inline constexpr Level LevelError = 8;

// "DEBUG", "INFO", "WARN" or "ERROR" for the named level at or below l, then the signed distance from it when
// that is not zero: -6 is "DEBUG-2", 2 is "INFO+2", 10 is "ERROR+2".
std::string LevelName(Level l);
// Reads "warn", "Debug+1", "ERROR-2" (name without regard to case, optional signed offset). Any other text,
// the empty text included, gives `current` back unchanged.
Level ParseLevel(std::string_view text, Level current = LevelInfo);

// --- Attributes ------------------------------------------------------------------------------------------------

struct Attr;
// The members of a group attribute, in order.
using Group = std::vector<Attr>;

// One key and value of a log record or span. The key is not owned: it must outlive the call it is passed to and,
// for a span's start attributes, the span (keys are names written in the code). Text values are owned.
struct Attr {
  enum Kind : int { KindText = 0, KindInt, KindUint, KindFloat, KindBool, KindDuration, KindTime, KindGroup, KindView };

  std::string_view Key;
  // The index is the Kind; KindView is a text that is not owned (see View).
  std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Duration, Time, Group, std::string_view> Value;

  Attr() = default;
  Attr(std::string_view k, std::string v) : Key(k), Value(std::move(v)) {}
  Attr(std::string_view k, const char* v) : Key(k), Value(std::string(v)) {}
  Attr(std::string_view k, std::string_view v) : Key(k), Value(std::string(v)) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_signed_v<T>)
  Attr(std::string_view k, T v) : Key(k), Value(static_cast<std::int64_t>(v)) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  Attr(std::string_view k, T v) : Key(k), Value(static_cast<std::uint64_t>(v)) {}
  Attr(std::string_view k, double v) : Key(k), Value(v) {}
  Attr(std::string_view k, bool v) : Key(k), Value(v) {}
  Attr(std::string_view k, Duration v) : Key(k), Value(v) {}
  Attr(std::string_view k, Time v) : Key(k), Value(v) {}
  Attr(std::string_view k, Group v) : Key(k), Value(std::move(v)) {}
  // A text attribute whose text is not copied: it must outlive the call.
  static Attr View(std::string_view k, std::string_view v) {
    Attr a;
    a.Key = k;
    a.Value.emplace<std::string_view>(v);
    return a;
  }

  Kind kind() const { return static_cast<Kind>(Value.index()); }
  // The text of a text attribute (owned or not); empty for other kinds.
  std::string_view text() const;
  // An empty key with an empty text: such an attribute is left out everywhere.
  bool empty() const { return Key.empty() && (kind() == KindText || kind() == KindView) && text().empty(); }
};

// A read-only run of attributes: a braced list (lives until the end of the call's full expression), a vector or
// a span.
class Attrs {
 public:
  Attrs() = default;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
  // The braced list outlives the call it is written in, which is as long as an Attrs is kept.
  Attrs(std::initializer_list<Attr> l) : p_(l.begin()), n_(l.size()) {}
#pragma GCC diagnostic pop
  Attrs(std::span<const Attr> s) : p_(s.data()), n_(s.size()) {}
  Attrs(const std::vector<Attr>& v) : p_(v.data()), n_(v.size()) {}
  const Attr* begin() const { return p_; }
  const Attr* end() const { return p_ + n_; }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

 private:
  const Attr* p_ = nullptr;
  std::size_t n_ = 0;
};

// --- Ids and parents -------------------------------------------------------------------------------------------

using TraceID = std::array<std::uint8_t, 16>;
using SpanID = std::array<std::uint8_t, 8>;

bool IsZero(const TraceID& id);
bool IsZero(const SpanID& id);
// Lower-case hex: 32 digits for a trace id, 16 for a span id.
std::string Hex(const TraceID& id);
std::string Hex(const SpanID& id);

// The ids of one span: its trace, its own id and its parent's id (zero for a root span).
struct SpanIDs {
  TraceID trace{};
  SpanID span{};
  SpanID parent{};
};

class Span;

// The ids under which child spans start. The zero Parent means none: a child of it opens a new trace.
struct Parent {
  TraceID trace{};
  SpanID span{};

  bool IsZero() const { return telemetry::IsZero(trace) && telemetry::IsZero(span); }
  // A child span of this parent (same trace, fresh span id); the zero span while telemetry is off.
  Span Start(std::string_view name, Attrs attrs = {}) const;
  // An info record of a child of this parent with the given duration (0 for none).
  void Event(std::string_view name, Duration d = {}, Attrs attrs = {}) const;
  // Ids of a fresh child: this trace (a fresh one when zero), a fresh non-zero span id, this span as parent.
  SpanIDs child() const;
};

// The parent carried by a cancellation context, or the zero parent.
Parent ParentFrom(const Ctx& ctx);
// The context carrying p; the same context when p is zero.
Ctx WithParent(Ctx ctx, const Parent& p);

// --- Spans and traces ------------------------------------------------------------------------------------------

class Trace;

// One timed operation. The zero Span (what every start returns while telemetry is off) does nothing when ended.
// Ending a span twice emits it twice: end each span once.
class Span {
 public:
  // User-provided so that value-initialisation leaves the attribute slots untouched.
  Span() noexcept {}
  Span(const Span& o) { copyFrom(o); }
  Span(Span&& o) noexcept { moveFrom(std::move(o)); }
  Span& operator=(const Span& o) {
    if (this != &o) {
      clear();
      copyFrom(o);
    }
    return *this;
  }
  Span& operator=(Span&& o) noexcept {
    if (this != &o) {
      clear();
      moveFrom(std::move(o));
    }
    return *this;
  }
  ~Span() { clear(); }

  // Ends the span: one info record with its start attributes followed by `extra`.
  void End(Attrs extra = {}) const;
  // Ends the span as failed (warn, with "error" = the error's text, and an error status in OTLP); with no error
  // it is End.
  void Fail(const Error* err, Attrs extra = {}) const;
  void Fail(const Error& err, Attrs extra = {}) const { Fail(&err, extra); }
  // The span as the parent of children started elsewhere (another thread, a background transfer).
  telemetry::Parent Parent() const { return {ids_.trace, ids_.span}; }

  bool IsZero() const { return name_.empty(); }
  const std::string& Name() const { return name_; }
  const SpanIDs& IDs() const { return ids_; }
  // The start attributes kept (at most four).
  std::span<const Attr> StartAttrs() const { return {slot(0), static_cast<std::size_t>(n_)}; }

 private:
  friend Span newSpan(std::string_view name, Attrs attrs, const telemetry::Parent& p);
  friend class Trace;
  static constexpr int kSlots = 4;
  void finish(Level level, Attrs extra, const Error* err) const;
  // The slots hold constructed attributes only up to n_, so that the zero span builds and destroys none.
  Attr* slot(int i) { return std::launder(reinterpret_cast<Attr*>(raw_)) + i; }
  const Attr* slot(int i) const { return std::launder(reinterpret_cast<const Attr*>(raw_)) + i; }
  void push(const Attr& a) { new (slot(n_++)) Attr(a); }
  void clear() {
    for (int i = 0; i < n_; ++i) slot(i)->~Attr();
    n_ = 0;
  }
  void copyFrom(const Span& o) {
    name_ = o.name_;
    start_ = o.start_;
    ids_ = o.ids_;
    tr_ = o.tr_;
    for (int i = 0; i < o.n_; ++i) push(*o.slot(i));
  }
  void moveFrom(Span&& o) {
    name_ = std::move(o.name_);
    start_ = o.start_;
    ids_ = o.ids_;
    tr_ = o.tr_;
    for (int i = 0; i < o.n_; ++i) new (slot(n_++)) Attr(std::move(*o.slot(i)));
    o.clear();
  }

  std::string name_;
  std::chrono::steady_clock::time_point start_;
  alignas(Attr) unsigned char raw_[kSlots * sizeof(Attr)];
  int n_ = 0;
  SpanIDs ids_;
  Trace* tr_ = nullptr;
};

// A root span of a new trace; the zero span while telemetry is off.
Span Start(std::string_view name, Attrs attrs = {});
// An info record of a fresh trace with the given duration (0 for none); nothing while telemetry is off.
void Event(std::string_view name, Duration d = {}, Attrs attrs = {});

// The span tree of one workbook's user commands: the parents under which new spans start (innermost last) and
// the steps opened by Begin. No lock: used on its workbook's thread only. A span started from a trace must end
// before the trace is destroyed.
class Trace {
 public:
  // The first open parent is `p` unless it is zero.
  explicit Trace(telemetry::Parent p = {});
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // The innermost open parent, or the zero Parent.
  telemetry::Parent Parent() const;
  // A span under the innermost open parent that stays open in the trace until it ends, so that spans started
  // meanwhile become its children. The zero span while telemetry is off.
  Span Start(std::string_view name, Attrs attrs = {});
  // An info record of a child of the innermost open parent.
  void Event(std::string_view name, Duration d = {}, Attrs attrs = {});
  // Starts a step span (no attributes) and remembers it as the most recent step; nothing while off.
  void Begin(std::string_view name);
  // Ends the most recent begun step with `extra`, whatever its name; false when nothing is begun.
  bool End(Attrs extra = {});
  // Pushes a non-zero parent onto the open list; returns the depth before the call, for Leave.
  int Enter(telemetry::Parent p);
  // Cuts the open list back to a depth returned by Enter; nothing when that is not below the current depth.
  void Leave(int depth);

  // The open parents, innermost last.
  const std::vector<telemetry::Parent>& Open() const { return open_; }

 private:
  friend class Span;
  void close(const Span& s);

  std::vector<telemetry::Parent> open_;
  std::vector<Span> begun_;
};

// A new trace for a workbook (its first open parent is `p` unless zero).
std::unique_ptr<Trace> NewTrace(Parent p = {});

// The same operations on a trace that may be missing (null): Start gives a span of no trace under the zero
// parent, Event records under the zero parent, Begin does nothing, End gives false, Enter gives 0, Leave does
// nothing, ParentOf gives the zero Parent.
Span Start(Trace* t, std::string_view name, Attrs attrs = {});
void Event(Trace* t, std::string_view name, Duration d = {}, Attrs attrs = {});
void Begin(Trace* t, std::string_view name);
bool End(Trace* t, Attrs extra = {});
int Enter(Trace* t, Parent p);
void Leave(Trace* t, int depth);
Parent ParentOf(const Trace* t);

// --- Frames and gauges -----------------------------------------------------------------------------------------

// One drawn frame: its render time and, when it answers a key press, the time from the key press to the end of
// the frame (0 otherwise). Frames gather into windows of about one second; the frame that closes a window logs
// the window's "frames" summary and hands it to the exporter. Each frame also logs a debug record "frame".
void Frame(Duration render, Duration key = {});
// Publishes a named gauge (exported as the metric "qel." + name, logged in every window summary). Gauges are
// never removed; nothing while telemetry is off.
void Set(std::string_view name, std::int64_t value);

// --- Logging ---------------------------------------------------------------------------------------------------

// One log record as a sink receives it. Its attributes come in runs, read in order, so that a span's own
// attributes and the caller's reach the sinks without being copied into one list. `ids` is set when the record
// belongs to a span and the OTLP log sink is to carry its trace and span ids.
struct Record {
  Time time;
  telemetry::Level level = LevelInfo;
  std::string_view msg;
  std::span<const Attrs> attrs;
  const SpanIDs* ids = nullptr;
};

// Where records go: the JSON log file, the OTLP log sink, a fan-out of both, or nowhere.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Enabled(Level l) const = 0;
  // Never fails: a write that fails is dropped.
  virtual void Handle(const Record& r) = 0;
  // A sink that adds these attributes to every record (under the current group).
  virtual std::shared_ptr<Sink> WithAttrs(Attrs attrs) const = 0;
  // A sink whose later attributes sit in the group `name`; the same sink when the name is empty.
  virtual std::shared_ptr<Sink> WithGroup(std::string_view name) const = 0;
};

// A structured logger over a sink; the default one discards everything.
class Log {
 public:
  Log();
  explicit Log(std::shared_ptr<Sink> s) : sink_(std::move(s)) {}

  bool Enabled(Level l) const { return sink_->Enabled(l); }
  void Write(Level l, std::string_view msg, Attrs attrs = {}, const SpanIDs* ids = nullptr) const;
  void Debug(std::string_view msg, Attrs attrs = {}) const { Write(LevelDebug, msg, attrs); }
  void Info(std::string_view msg, Attrs attrs = {}) const { Write(LevelInfo, msg, attrs); }
  void Warn(std::string_view msg, Attrs attrs = {}) const { Write(LevelWarn, msg, attrs); }
  void Error(std::string_view msg, Attrs attrs = {}) const { Write(LevelError, msg, attrs); }
  Log With(Attrs attrs) const { return Log(sink_->WithAttrs(attrs)); }
  Log WithGroup(std::string_view name) const { return Log(sink_->WithGroup(name)); }
  const std::shared_ptr<Sink>& sink() const { return sink_; }

 private:
  std::shared_ptr<Sink> sink_;
};

// A sink writing JSON lines to an open file descriptor (not owned), admitting `level` and above. Each line holds
// "time", "level", "msg", then the attributes in order. Writes are serialised.
std::shared_ptr<Sink> NewJSONSink(int fd, Level level);

// The current logger (the discarding one while telemetry is off). Any component may log through it; its
// records land in the same sinks as spans and events.
Log Logger();

// A debug record with a duration and no span ids (the per-frame record); nothing while off.
void Debug(std::string_view name, Duration d, Attrs attrs = {});

// --- Configuration and lifetime --------------------------------------------------------------------------------

// The exporter's settings, read from the standard OTEL_ variables.
struct OTLPConfig {
  std::string Endpoint;         // OTEL_EXPORTER_OTLP_ENDPOINT: base for all three signals
  std::string LogsEndpoint;     // OTEL_EXPORTER_OTLP_LOGS_ENDPOINT: used as it is
  std::string TracesEndpoint;   // OTEL_EXPORTER_OTLP_TRACES_ENDPOINT
  std::string MetricsEndpoint;  // OTEL_EXPORTER_OTLP_METRICS_ENDPOINT
  bool NoLogs = false;          // OTEL_LOGS_EXPORTER = none
  bool NoTraces = false;        // OTEL_TRACES_EXPORTER = none
  bool NoMetrics = false;       // OTEL_METRICS_EXPORTER = none
  std::optional<std::map<std::string, std::string>> Headers;   // OTEL_EXPORTER_OTLP_HEADERS
  std::optional<std::map<std::string, std::string>> Resource;  // OTEL_RESOURCE_ATTRIBUTES
  Duration Timeout{};           // OTEL_EXPORTER_OTLP_TIMEOUT (ms); 0 means the default of 3 s
  bool NoCompression = false;   // OTEL_EXPORTER_OTLP_COMPRESSION = none
  bool Disabled = false;        // OTEL_SDK_DISABLED = true
};

// The three targets of an exporter; an empty one is not sent.
struct URLs {
  std::string logs, traces, metrics;
  bool any() const { return !logs.empty() || !traces.empty() || !metrics.empty(); }
};
// Where each signal goes: a signal's own endpoint as it is, else Endpoint ("http://" put in front when it has no
// scheme, trailing "/" dropped) with "/v1/logs", "/v1/traces" or "/v1/metrics"; nothing when disabled or
// switched off.
URLs URLsOf(const OTLPConfig& c);
// Reads the OTEL_ variables; never fails.
OTLPConfig OTLPFromEnv();
// "k1=v1,k2=v2" with trimming and percent-decoding of values; nullopt when the text holds no pair.
std::optional<std::map<std::string, std::string>> KeyValues(std::string_view text);

struct Config {
  std::string LogFile;      // the JSON log file; empty for none
  telemetry::Level Level = LevelInfo;  // lowest level written to either sink
  std::string Version;      // the program's version (service.version, scope version, start record)
  OTLPConfig OTLP;
};

// QEL_LOG, QEL_LOG_LEVEL and the OTEL_ variables; Version left empty. Never fails.
Config ConfigFromEnv();

using Closer = std::function<Status()>;
// Turns telemetry on when a log file or an exporter URL is configured and logs the "start" record; returns the
// closer to call last (Close; one that does nothing when nothing is configured). A log file that cannot be opened
// is returned as the error and nothing is started. Called once per process.
Result<Closer> Setup(const Config& cfg);
// Logs the "otlp" summary when an exporter runs, switches telemetry off for good, shuts the exporter down (at
// most the shorter of its time limit and 1 s, plus 250 ms) and closes the log file, returning only the file's
// close error. A second call does nothing.
Status Close();
// Whether telemetry is on.
bool Enabled();

}  // namespace qel::telemetry
