// Setup and Close, the process-wide switch, the sinks (JSON log file, OTLP log records, fan-out, discard) and
// emit, the one routine through which spans, events and frame records are logged and traced.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/clock.h"
#include "base/file.h"
#include "telemetry/telemetry_internal.h"

namespace qel::telemetry {
namespace detail {

// The cheap check made before any lock is taken. Setup and Close change it with mu held. Relaxed
// loads are enough because the logger and exporter are then fetched under mu.
std::atomic<bool> enabled{false};

namespace {

// Refuses every level, which lets a Log that is switched off hold a real sink instead of a null
// pointer.
class DiscardSink final : public Sink {
 public:
  bool Enabled(Level) const override { return false; }
  void Handle(const Record&) override {}
  std::shared_ptr<Sink> WithAttrs(Attrs) const override { return std::make_shared<DiscardSink>(); }
  std::shared_ptr<Sink> WithGroup(std::string_view) const override { return std::make_shared<DiscardSink>(); }
};

const std::shared_ptr<Sink>& discard() {
  static const std::shared_ptr<Sink> d = std::make_shared<DiscardSink>();
  return d;
}

// Appends one attribute as `"key":value` inside the JSON object being written; the comma is left out right after
// an opening brace.
void appendJSONAttr(std::string& out, const Attr& a) {
  if (a.empty()) return;
  if (auto* g = std::get_if<Group>(&a.Value)) {
    // Skipped before the comma is written, so an empty group leaves no trace.
    if (g->empty()) return;
    if (a.Key.empty()) {
      for (const Attr& m : *g) appendJSONAttr(out, m);
      return;
    }
  }
  // Needs out to be non-empty. A string value ends in a quote, so a brace inside text is never
  // taken for an opening one.
  if (out.back() != '{') out += ',';
  appendJSONString(out, a.Key);
  out += ':';
  switch (a.kind()) {
    case Attr::KindInt: appendInt(out, std::get<std::int64_t>(a.Value)); break;
    case Attr::KindUint: appendUint(out, std::get<std::uint64_t>(a.Value)); break;
    case Attr::KindFloat: appendFloat(out, std::get<double>(a.Value)); break;
    case Attr::KindBool: out += std::get<bool>(a.Value) ? "true" : "false"; break;
    // The raw count of nanoseconds; callers who want milliseconds convert first, as emit does for
    // dur_ms.
    case Attr::KindDuration: appendInt(out, std::get<Duration>(a.Value).count()); break;
    case Attr::KindTime:
      out += '"';
      appendRFC3339(out, std::get<Time>(a.Value));
      out += '"';
      break;
    case Attr::KindGroup:
      out += '{';
      for (const Attr& m : std::get<Group>(a.Value)) appendJSONAttr(out, m);
      out += '}';
      break;
    default: appendJSONString(out, a.text());
  }
}

// The JSON log file. Derived sinks share the file and its line buffer; `pre_` holds the attributes and open groups
// fixed by WithAttrs and WithGroup, already encoded.
class JSONSink final : public Sink {
 public:
  // Shared by a sink and all sinks derived from it, so mu keeps their lines from mixing. It does
  // not close fd; that is left to whoever opened it.
  struct Out {
    int fd = -1;
    std::mutex mu;
    std::string line;  // reused for every record
  };

  JSONSink(std::shared_ptr<Out> out, Level level) : out_(std::move(out)), level_(level) {}

  bool Enabled(Level l) const override { return l >= level_; }

  void Handle(const Record& r) override {
    std::lock_guard lk(out_->mu);
    std::string& s = out_->line;
    s.clear();
    s += "{\"time\":\"";
    appendRFC3339(s, r.time);
    s += "\",\"level\":";
    appendJSONString(s, LevelName(r.level));
    s += ",\"msg\":";
    appendJSONString(s, r.msg);
    // pre_ brings its own leading comma and may leave groups open, so the record's attributes land
    // in the innermost one. With group x holding fixed=1, pre_ is ,"x":{"fixed":1 and the single
    // brace added after the attributes closes it.
    s += pre_;
    forEachAttr(r.attrs, [&](const Attr& a) { appendJSONAttr(s, a); });
    s.append(static_cast<std::size_t>(groups_), '}');
    s += "}\n";
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
      // write may take only part of the line, so the loop goes on with the rest; an interrupted
      // call is repeated.
      ssize_t n = ::write(out_->fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a failed write is dropped: logging never stops the program
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  std::shared_ptr<Sink> WithAttrs(Attrs attrs) const override {
    // The copy shares the file and its lock but has its own pre_, so the original sink is
    // unchanged.
    auto c = std::make_shared<JSONSink>(*this);
    // Encode behind a stand-in character so that the first attribute gets its comma.
    std::string buf = "x" + pre_;
    for (const Attr& a : attrs) appendJSONAttr(buf, a);
    c->pre_ = buf.substr(1);
    return c;
  }

  std::shared_ptr<Sink> WithGroup(std::string_view name) const override {
    // An unnamed group adds no nesting, so no brace may be counted for it.
    if (name.empty()) return std::make_shared<JSONSink>(*this);
    auto c = std::make_shared<JSONSink>(*this);
    c->pre_ += ',';
    appendJSONString(c->pre_, name);
    c->pre_ += ":{";
    c->groups_++;
    return c;
  }

 private:
  std::shared_ptr<Out> out_;
  Level level_;
  std::string pre_;
  int groups_ = 0;
};

// Turns each record into an OTLP log record for the exporter's queue.
class OTLPSink final : public Sink {
 public:
  OTLPSink(std::shared_ptr<Exporter> e, Level level) : e_(std::move(e)), level_(level) {}

  bool Enabled(Level l) const override { return l >= level_; }

  void Handle(const Record& r) override {
    LogRecord l;
    l.TimeUnixNano = nanos(r.time);
    // The time at which this sink got the record, next to the record's own time above.
    l.ObservedTimeUnixNano = nanos(clock::Now());
    // Shifts levels onto the OTLP severity scale: debug -4 becomes 5, info 0 becomes 9, warn 4
    // becomes 13 and error 8 becomes 17. The clamp keeps extreme levels within 1 to 24, so -100
    // becomes 1.
    l.SeverityNumber = std::clamp(r.level + 9, 1, 24);
    l.SeverityText = LevelName(r.level);
    l.Body = str(r.msg);
    // The fixed attributes were converted in WithAttrs and are only copied here.
    l.Attributes = attrs_;
    forEachAttr(r.attrs, [&](const Attr& a) {
      // The ids travel in the record's own fields.
      if (r.ids && (a.Key == "trace_id" || a.Key == "span_id")) return;
      appendAttr(l.Attributes, prefix_, a);
    });
    if (r.ids) {
      l.TraceId = r.ids->trace;
      l.SpanId = r.ids->span;
    }
    e_->log(std::move(l));
  }

  std::shared_ptr<Sink> WithAttrs(Attrs attrs) const override {
    auto c = std::make_shared<OTLPSink>(*this);
    // Uses the prefix as it stands now; a group opened later does not change keys already stored.
    for (const Attr& a : attrs) appendAttr(c->attrs_, prefix_, a);
    return c;
  }

  std::shared_ptr<Sink> WithGroup(std::string_view name) const override {
    auto c = std::make_shared<OTLPSink>(*this);
    // Groups are flattened into a dotted prefix: x and then y give x.y. in front of later keys.
    if (!name.empty()) (c->prefix_ += name) += '.';
    return c;
  }

 private:
  std::shared_ptr<Exporter> e_;
  Level level_;
  KVList attrs_;
  std::string prefix_;
};

// Offers each record to every sink that admits its level, in order.
class FanOut final : public Sink {
 public:
  explicit FanOut(std::vector<std::shared_ptr<Sink>> sinks) : sinks_(std::move(sinks)) {}
  // True if at least one sink wants the level, so Handle has to ask each of them again.
  bool Enabled(Level l) const override {
    for (auto& s : sinks_)
      if (s->Enabled(l)) return true;
    return false;
  }
  void Handle(const Record& r) override {
    for (auto& s : sinks_)
      if (s->Enabled(r.level)) s->Handle(r);
  }
  std::shared_ptr<Sink> WithAttrs(Attrs attrs) const override {
    std::vector<std::shared_ptr<Sink>> d;
    for (auto& s : sinks_) d.push_back(s->WithAttrs(attrs));
    return std::make_shared<FanOut>(std::move(d));
  }
  std::shared_ptr<Sink> WithGroup(std::string_view name) const override {
    std::vector<std::shared_ptr<Sink>> d;
    for (auto& s : sinks_) d.push_back(s->WithGroup(name));
    return std::make_shared<FanOut>(std::move(d));
  }

 private:
  std::vector<std::shared_ptr<Sink>> sinks_;
};

std::mutex mu;  // guards the three below
Log logger;
std::shared_ptr<Exporter> exp;
int logFD = -1;
// Changed with mu held, like logFD; Close needs it for its error message.
std::string logPath;

}  // namespace

std::shared_ptr<Sink> newOTLPSink(std::shared_ptr<Exporter> e, Level level) {
  return std::make_shared<OTLPSink>(std::move(e), level);
}

// Returns copies, so callers use them without the lock. The shared pointer keeps the exporter
// alive even if Close runs meanwhile.
Current current() {
  std::lock_guard lk(mu);
  return {logger, exp};
}

void emit(Level level, std::string_view name, Duration d, AttrRuns attrs, const SpanIDs& ids) {
  Current c = current();
  // An all-zero span id marks a plain record, such as those from Debug and the frame windows.
  bool spanned = !IsZero(ids.span);
  // Comes before the level check, so spans are exported even when the log level filters out their
  // record.
  if (spanned && c.exp) {
    Time end = clock::Now();
    // Only the duration is known, so the start is counted back from now. Warn and above marks the
    // span as failed.
    c.exp->span(name, end - d, end, level >= LevelWarn, attrs, ids);
  }
  if (!c.logger.Enabled(level)) return;
  // The record's own attributes live here, on the stack; the caller's runs follow them unchanged.
  char hex[64];
  std::string_view trace, span, parent;
  // Room for event, dur_ms and the three ids at most.
  std::array<Attr, 5> head;
  std::size_t n = 0;
  head[n++] = Attr::View("event", name);
  head[n++] = Attr("dur_ms", ms(d));
  if (spanned) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Writes two hex digits per byte and returns a view into hex, which therefore has to outlive
    // the Handle call below.
    auto put = [&](char* at, std::span<const std::uint8_t> b) {
      for (std::size_t i = 0; i < b.size(); ++i) {
        at[2 * i] = kHex[b[i] >> 4];
        at[2 * i + 1] = kHex[b[i] & 15];
      }
      return std::string_view(at, 2 * b.size());
    };
    // The trace id fills 32 characters from 0, the span id 16 from 32 and the parent id 16 from
    // 48, exactly the 64 of hex.
    head[n++] = Attr::View("trace_id", put(hex, ids.trace));
    head[n++] = Attr::View("span_id", put(hex + 32, ids.span));
    if (!IsZero(ids.parent)) head[n++] = Attr::View("parent_id", put(hex + 48, ids.parent));
  }
  std::array<Attrs, 5> runs;
  std::size_t nr = 0;
  runs[nr++] = Attrs(std::span<const Attr>(head.data(), n));
  for (const Attrs& r : attrs) {
    // Room for the record's own run and four from the caller; further ones are dropped.
    if (nr == runs.size()) break;
    runs[nr++] = r;
  }
  // Ids go along as a field only when logs are exported. OTLPSink then leaves out the matching
  // attributes, while the JSON file writes them either way.
  bool carryIDs = spanned && c.exp && !c.exp->urls().logs.empty();
  // The record only points at data on this stack, so it is valid just for the Handle call.
  Record rec{clock::Now(), level, name, std::span<const Attrs>(runs.data(), nr), carryIDs ? &ids : nullptr};
  c.logger.sink()->Handle(rec);
}

}  // namespace detail

using namespace detail;

Log::Log() : sink_(discard()) {}

void Log::Write(Level l, std::string_view msg, Attrs attrs, const SpanIDs* ids) const {
  // Checked before the clock is read, so a filtered record costs little.
  if (!sink_->Enabled(l)) return;
  Record r{clock::Now(), l, msg, std::span<const Attrs>(&attrs, 1), ids};
  sink_->Handle(r);
}

// The caller keeps ownership of fd and closes it after the last record.
std::shared_ptr<Sink> NewJSONSink(int fd, Level level) {
  auto out = std::make_shared<JSONSink::Out>();
  out->fd = fd;
  return std::make_shared<JSONSink>(std::move(out), level);
}

Log Logger() { return current().logger; }

bool Enabled() { return enabled.load(std::memory_order_relaxed); }

void Debug(std::string_view name, Duration d, Attrs attrs) {
  // Frame calls this for each frame, so the switch is tested before emit takes a lock.
  if (!enabled.load(std::memory_order_relaxed)) return;
  emit(LevelDebug, name, d, AttrRuns(&attrs, 1), SpanIDs{});
}

Config ConfigFromEnv() {
  Config c;
  if (const char* v = std::getenv("QEL_LOG")) c.LogFile = v;
  // Text that cannot be parsed means info.
  if (const char* v = std::getenv("QEL_LOG_LEVEL")) c.Level = ParseLevel(v, LevelInfo);
  c.OTLP = OTLPFromEnv();
  return c;
}

// Everything that can fail comes first, so an error returns before shared state is touched. The
// sinks, the exporter and the frame window are then put in place under mu, and the switch is
// turned on last.
Result<Closer> Setup(const Config& cfg) {
  URLs urls = URLsOf(cfg.OTLP);
  // With neither a file nor an endpoint, telemetry stays off and the closer has nothing to do.
  if (cfg.LogFile.empty() && !urls.any()) return Closer([] { return Ok(); });

  int fd = -1;
  if (!cfg.LogFile.empty()) {
    std::filesystem::path dir = std::filesystem::path(cfg.LogFile).parent_path();
    std::error_code ec;
    if (!dir.empty() && !std::filesystem::exists(dir, ec)) QEL_TRY(MakeDirs(dir.string(), 0700));
    // Appending keeps earlier runs. The mode applies only to a file created here, and O_CLOEXEC
    // keeps child processes from inheriting the descriptor.
    fd = ::open(cfg.LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return Fail("open {}: {}", cfg.LogFile, std::strerror(errno));
  }
  std::shared_ptr<Exporter> e;
  if (urls.any()) e = Exporter::New(cfg.Version, cfg.OTLP);

  {
    std::lock_guard lk(mu);
    std::vector<std::shared_ptr<Sink>> sinks;
    // The service name is encoded once into the sink's prefix, so it follows msg in every line.
    if (fd >= 0) sinks.push_back(NewJSONSink(fd, cfg.Level)->WithAttrs({{"service", "qel"}}));
    if (e && !e->urls().logs.empty()) sinks.push_back(newOTLPSink(e, cfg.Level));
    if (sinks.empty()) logger = Log();
    else if (sinks.size() == 1) logger = Log(sinks[0]);
    else logger = Log(std::make_shared<FanOut>(std::move(sinks)));
    exp = e;
    logFD = fd;
    logPath = cfg.LogFile;
    // Has to happen before the switch goes on, or the first window would reach back to an earlier
    // start time.
    resetFrames(clock::Now());
    enabled.store(true);
  }
  std::string runtime = std::string(runtimeName()) + " " + std::string(runtimeVersion());
  // Written after the block above releases mu, because Logger takes it again and the mutex is not
  // recursive.
  Logger().Info("start", {{"event", "start"},
                          {"version", cfg.Version},
                          {"compiler", runtime},
                          Attr::View("os", osName()),
                          Attr::View("arch", archName()),
                          {"cpus", static_cast<std::int64_t>(std::thread::hardware_concurrency())},
                          {"pid", static_cast<std::int64_t>(::getpid())},
                          {"file", fd >= 0},
                          {"otlp", e != nullptr}});
  return Closer([] { return Close(); });
}

// Undoes Setup: detaches the shared state under mu, then does the slow work without it. A second
// call finds the switch off and returns Ok.
Status Close() {
  std::shared_ptr<Exporter> e;
  int fd = -1;
  std::string path;
  {
    std::lock_guard lk(mu);
    if (!enabled.load()) return Ok();
    if (exp) {
      // Taken before shutdown, so the numbers leave out whatever is still queued, this record
      // included.
      Exporter::Counts n = exp->counts();
      // sig picks the signal in each count array: 0 logs, 1 traces, 2 metrics.
      auto group = [&](std::string_view name, int sig) {
        return Attr(name, Group{{"sent", n.sent[sig]}, {"dropped", n.dropped[sig]}, {"failed", n.failed[sig]}});
      };
      // Uses logger directly, since Logger would lock mu a second time. It must come before logger
      // is replaced below.
      logger.Info("otlp", {{"event", "otlp"}, group("logs", 0), group("traces", 1), group("metrics", 2)});
    }
    enabled.store(false);
    logger = Log();
    e = std::move(exp);
    exp = nullptr;
    fd = logFD;
    logFD = -1;
    path = std::move(logPath);
  }
  // Outside the lock, so threads that call current are not held up while the exporter finishes.
  if (e) e->shutdown();
  if (fd >= 0 && ::close(fd) != 0) return Fail("close {}: {}", path, std::strerror(errno));
  return Ok();
}

}  // namespace qel::telemetry
