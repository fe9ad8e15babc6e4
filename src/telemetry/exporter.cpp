// The OTLP/HTTP exporter: its settings from the OTEL_ variables, three bounded queues, the duration histograms,
// and one background thread that posts JSON bodies (gzip unless switched off) every 2 s or when a queue fills.
// Delivery is best effort: nothing is retried and what is lost is counted.

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "base/text.h"
#include "base/clock.h"
#include "base/libcurl.h"
#include "base/numtext.h"
#include "telemetry/telemetry_internal.h"

namespace qel::telemetry {
namespace detail {
namespace {

using Steady = std::chrono::steady_clock;
using Deadline = std::optional<Steady::time_point>;



// An unset variable and one set to the empty string both come back as "", so nothing downstream
// can tell them apart.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Percent-decoding of a URL path segment; nullopt for a "%" not followed by two hex digits.
std::optional<std::string> unescape(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be inside the string: for "a%2" the "%" is at 1 and 1 + 2 reaches the size
    // 3, so it is rejected before s[i + 2] is read.
    if (i + 2 >= s.size()) return std::nullopt;
    int h = hex(s[i + 1]), l = hex(s[i + 2]);
    if (h < 0 || l < 0) return std::nullopt;
    // "%20" gives 2 * 16 + 0 = 32, a space. The loop's own ++i then steps past the last digit. A
    // "+" is left as it is, not turned into a space.
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return out;
}

// "x-tenant" → "X-Tenant".
std::string canonicalHeader(std::string_view name) {
  // Letters that do not start a word are lowered, so "X-TENANT" and "x-tenant" end up as the same
  // key. post() relies on that to let a configured header replace a built-in one instead of
  // sending both.
  std::string out(name);
  bool up = true;
  for (char& c : out) {
    if (up && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!up && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    up = c == '-';
  }
  return out;
}

// Compresses the whole input with one deflate() call. The buffer is grown to the worst case first
// and cut to the real length at the end; after a failure the content of out is not usable.
Status gzipInto(std::string& out, const std::string& in) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of its
  // own format, as "Content-Encoding: gzip" needs.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail("gzip: cannot start the compressor");
  }
  // The bound depends on the settings given to deflateInit2, so it is asked for only after that
  // call. A single Z_FINISH must fit in this buffer: any result but Z_STREAM_END counts as
  // failure.
  out.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  std::size_t n = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail("gzip: compression failed");
  out.resize(n);
  return Ok();
}

// What the two callbacks learn about a response. It lives on the stack of post(), which hands
// libcurl a pointer to it for the length of one easy_perform.
struct Reply {
  std::string status;  // "503 Service Unavailable"
  std::size_t read = 0;
};

// libcurl calls this once for each header line. Only the status line is kept, without its
// protocol: "HTTP/1.1 503 Service Unavailable" leaves "503 Service Unavailable". If several
// responses arrive, the last status wins. A return value other than size * n would abort the
// transfer.
std::size_t onHeader(char* p, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Reply*>(user);
  std::string_view line(p, size * n);
  if (line.starts_with("HTTP/")) {
    std::size_t sp = line.find(' ');
    r->status = std::string(TrimSpace(sp == std::string_view::npos ? line : line.substr(sp + 1)));
  }
  return size * n;
}

// The body is counted and thrown away. Exactly 65536 bytes are still accepted; one more returns 0,
// which makes libcurl end with CURLE_WRITE_ERROR, a result post() tolerates once it has a status
// code.
std::size_t onBody(char*, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Reply*>(user);
  constexpr std::size_t kBodyMax = 65536;
  if (r->read + size * n > kBodyMax) {
    r->read = kBodyMax + 1;
    return 0;  // enough: stop reading, the status is known
  }
  r->read += size * n;
  return size * n;
}

}  // namespace

// Each thread seeds its own generator on first use, so no lock is needed. Every draw fills eight
// bytes, lowest first; 16 bytes take two draws, and the inner bound cuts the last draw when the
// length is not a multiple of eight.
void randomBytes(std::span<std::uint8_t> buf) {
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  for (std::size_t i = 0; i < buf.size(); i += 8) {
    std::uint64_t v = gen();
    for (std::size_t j = 0; j < 8 && i + j < buf.size(); ++j) buf[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
  }
}

std::shared_ptr<Exporter> Exporter::New(std::string_view version, const OTLPConfig& cfg, Duration every) {
  std::shared_ptr<Exporter> e(new Exporter());
  e->urls_ = URLsOf(cfg);
  if (cfg.Headers) e->headers_ = *cfg.Headers;
  e->gzip_ = !cfg.NoCompression;
  e->timeout_ = cfg.Timeout > Duration::zero() ? cfg.Timeout : Duration(std::chrono::seconds(3));

  std::array<std::uint8_t, 16> instance;
  randomBytes(instance);
  std::map<std::string, std::string> res;
  if (cfg.Resource) res = *cfg.Resource;
  // Set after the copy of cfg.Resource, so these values win over the same keys from the
  // configuration.
  res["service.name"] = "qel";
  res["os.type"] = osName();
  res["host.arch"] = archName();
  res["process.runtime.name"] = runtimeName();
  res["process.runtime.version"] = runtimeVersion();
  std::string id;
  appendHex(id, instance);
  res["service.instance.id"] = id;
  // With an empty version the key is not touched: it stays absent, or keeps what cfg.Resource
  // gave.
  if (!version.empty()) res["service.version"] = version;
  for (auto& [k, v] : res) e->resource_.push_back({k, str(v)});  // the map keeps them in byte order
  e->scope_ = {"qel/internal/telemetry", std::string(version)};
  e->started_ = clock::Now();
  // Started last, when the fields the thread reads are filled in. The lambda's copy of e keeps the
  // exporter alive until run() has returned, even if the owner lets go earlier.
  e->thread_ = std::jthread([e, every] { e->run(e, every); });
  return e;
}

// The last reference may be the one held by the thread's lambda, so this can run on the exporter
// thread itself. A jthread that is still joinable joins in its destructor, and a thread cannot
// join itself; hence the detach.
Exporter::~Exporter() {
  if (thread_.joinable()) thread_.detach();
  if (curl_ != nullptr) (*LoadCurl())->easy_cleanup(static_cast<CURL*>(curl_));  // made, so loaded
}

// Feeds two signals on its own terms: the duration goes into the histogram of that name whenever
// metrics have a URL, even if the span is then dropped because its queue is full.
void Exporter::span(std::string_view name, Time start, Time end, bool failed, AttrRuns attrs, const SpanIDs& ids) {
  if (!urls_.metrics.empty()) {
    std::lock_guard lk(mu_);
    auto it = ops_.find(name);
    if (it == ops_.end()) it = ops_.emplace(std::string(name), DurationHist{}).first;
    it->second.add(ms(std::chrono::duration_cast<Duration>(end - start)));
    // Tells flush() that there are metrics to send although no frame window is queued.
    opsNew_ = true;
  }
  if (urls_.traces.empty()) return;
  // Built before the lock is taken again, so other threads are held up only for the push.
  SpanData s;
  s.TraceId = ids.trace;
  s.SpanId = ids.span;
  s.ParentSpanId = ids.parent;
  s.Name = name;
  s.StartTimeUnixNano = nanos(start);
  s.EndTimeUnixNano = nanos(end);
  s.Status.code = 1;
  // If several attributes are keyed "error", the last one supplies the message. The pointer is
  // used after the walk, so forEachAttr has to pass references to the attributes themselves, not
  // to temporaries.
  const Attr* lastErr = nullptr;
  forEachAttr(attrs, [&](const Attr& a) {
    appendAttr(s.Attributes, "", a);
    if (a.Key == "error") lastErr = &a;
  });
  if (failed) {
    s.Status.code = 2;
    if (lastErr) s.Status.message = valueOf(*lastErr).s;
  }
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    // A full queue refuses the new span and keeps the older ones.
    if (spans_.size() >= kQueueMax) {
      counts_.dropped[Traces]++;
    } else {
      spans_.push_back(std::move(s));
      wake = spans_.size() >= kWakeAt;
      // The flag stays set until run() clears it. A notify alone would be lost while the thread is
      // busy posting.
      wake_ = wake_ || wake;
    }
  }
  if (wake) cv_.notify_one();
}

// Unlike span(), this does not look for a URL, so the caller decides whether log records are
// exported at all.
void Exporter::log(LogRecord r) {
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    if (logs_.size() >= kQueueMax) {
      counts_.dropped[Logs]++;
    } else {
      logs_.push_back(std::move(r));
      wake = logs_.size() >= kWakeAt;
      wake_ = wake_ || wake;
    }
  }
  if (wake) cv_.notify_one();
}

void Exporter::window(FrameWindow w) {
  std::lock_guard lk(mu_);
  // Counted before the queue check, so the running total of frames stays right even when the
  // window itself is dropped.
  frames_ += w.render.count;
  if (windows_.size() >= kQueueMax) counts_.dropped[Metrics]++;
  else windows_.push_back(std::move(w));
}

Exporter::Counts Exporter::counts() {
  std::lock_guard lk(mu_);
  return counts_;
}

void Exporter::run(std::shared_ptr<Exporter> self, Duration every) {
  (void)self;  // keeps the exporter alive while the thread runs, even past a shutdown that gave up waiting
  // The lock is held only while waiting and reading flags, never during flush(), so callers can go
  // on queueing while a request is under way.
  auto next = Steady::now() + every;
  for (;;) {
    {
      std::unique_lock lk(mu_);
      cv_.wait_until(lk, next, [&] { return done_ || wake_ || Steady::now() >= next; });
      if (done_) break;
      // Cleared before the flush, so records that arrive during it can ask for another one.
      wake_ = false;
      // An early wake-up leaves the timer alone: due at 10 s and woken at 9 s, it still fires at
      // 10 s. After a post that lasted until 15 s, the next tick is 15 s plus the interval, with
      // no burst to catch up.
      if (Steady::now() >= next) next = Steady::now() + every;
    }
    flush(std::nullopt, false);
  }
  bool down;
  {
    std::lock_guard lk(mu_);
    // down_ is the outcome of the latest request. If that failed, the final flush is skipped and
    // shutdown() need not wait for it.
    down = down_;
  }
  if (!down) flush(Steady::now() + finalTimeout(), true);
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

// Asks the thread to stop and waits for the final time limit plus 250 ms. done_ does not interrupt
// a request in progress; run() sees it only once flush() has returned.
void Exporter::shutdown() {
  {
    std::lock_guard lk(mu_);
    done_ = true;
  }
  cv_.notify_all();
  std::unique_lock lk(mu_);
  bool stopped =
      cv_.wait_for(lk, finalTimeout() + std::chrono::milliseconds(250), [&] { return stopped_; });
  lk.unlock();
  if (!thread_.joinable()) return;
  if (stopped) thread_.join();
  else thread_.detach();  // still posting: it finishes on its own
}

// Takes the queues by swapping them with empty vectors under the lock, then encodes and posts
// without it. With final set, metrics go out even if nothing is new, so the last totals are
// reported.
void Exporter::flush(Deadline deadline, bool final) {
  std::vector<LogRecord> logs;
  std::vector<SpanData> spans;
  std::vector<FrameWindow> windows;
  std::optional<std::vector<Metric>> metrics;
  {
    std::lock_guard lk(mu_);
    logs.swap(logs_);
    spans.swap(spans_);
    windows.swap(windows_);
    if (!urls_.metrics.empty() && (!windows.empty() || opsNew_ || final)) {
      // Computed before this flush sends anything, so a failure of its own requests shows up only
      // in a later metrics body.
      metrics = metricsLocked(windows, clock::Now());
      opsNew_ = false;
    }
  }
  if (!logs.empty()) {
    std::int64_t n = static_cast<std::int64_t>(logs.size());
    send(deadline, Logs, n, LogsRequest{resource_, scope_, std::move(logs)});
  }
  if (!spans.empty()) {
    std::int64_t n = static_cast<std::int64_t>(spans.size());
    send(deadline, Traces, n, TracesRequest{resource_, scope_, std::move(spans)});
  }
  if (metrics) {
    // Metrics are counted in frame windows, the unit their queue drops; a body without windows
    // counts as one.
    std::int64_t n = windows.empty() ? 1 : static_cast<std::int64_t>(windows.size());
    send(deadline, Metrics, n, MetricsRequest{resource_, scope_, std::move(*metrics)});
  }
}

// Reached from run() on the exporter thread, so the buffers and the curl handle are used without
// the lock; it is taken only for the outcome. A failure is counted, its message is not kept.
template <typename T>
void Exporter::send(Deadline deadline, Signal sig, std::int64_t n, const Request<T>& req) {
  const std::string& url = sig == Logs ? urls_.logs : sig == Traces ? urls_.traces : urls_.metrics;
  json_.clear();
  encode(json_, req);
  json_ += '\n';
  Status st = post(deadline, url);
  std::lock_guard lk(mu_);
  down_ = !st.has_value();
  (st ? counts_.sent : counts_.failed)[sig] += n;
}

// Makes one blocking request with the body in json_ and succeeds only on a 2xx status.
Status Exporter::post(Deadline deadline, const std::string& url) {
  const std::string* body = &json_;
  if (gzip_) {
    QEL_TRY(gzipInto(body_, json_));
    body = &body_;
  }
  auto loaded = LoadCurl();
  if (!loaded) return FailWrap(loaded.error(), "OTLP {}: ", url);
  const Curl& curl = **loaded;
  // Made on first use and kept, so later posts can reuse its connection; easy_reset clears the
  // options but not live connections.
  if (curl_ == nullptr) curl_ = curl.easy_init();
  CURL* c = static_cast<CURL*>(curl_);
  if (c == nullptr) return Fail("OTLP {}: cannot make an HTTP client", url);
  curl.easy_reset(c);

  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_);
  // All requests of the final flush share one deadline. With a 3 s timeout and 400 ms left the
  // limit is 400 ms; with nothing left it is 1 ms, because 0 would mean no limit to libcurl.
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Steady::now());
    limit = std::min(limit, std::max(left, std::chrono::milliseconds(1)));
  }
  std::map<std::string, std::string> hdr;
  hdr["Content-Type"] = "application/json";
  if (gzip_) hdr["Content-Encoding"] = "gzip";
  // Written after the built-in headers, so a configured "content-type" replaces the one above.
  for (const auto& [k, v] : headers_) hdr[canonicalHeader(k)] = v;
  curl_slist* list = curl.slist_append(nullptr, "Expect:");  // post at once, without waiting for 100 Continue
  for (const auto& [k, v] : hdr) list = curl.slist_append(list, (k + ": " + v).c_str());

  Reply reply;
  curl.setopt(c, CURLOPT_URL, url.c_str());
  curl.setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl.setopt(c, CURLOPT_POST, 1L);
  // libcurl does not copy this data, so the body must stay unchanged until easy_perform returns.
  // The header list has to live as long, and is freed after it.
  curl.setopt(c, CURLOPT_POSTFIELDS, body->data());
  curl.setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  curl.setopt(c, CURLOPT_HTTPHEADER, list);
  curl.setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl.setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl.setopt(c, CURLOPT_HEADERDATA, &reply);
  curl.setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl.setopt(c, CURLOPT_WRITEDATA, &reply);
  CURLcode rc = curl.easy_perform(c);
  curl.slist_free_all(list);
  long code = 0;
  curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // A write error with a status code is onBody() stopping a long body; the status below then
  // decides.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && code != 0)) {
    return Fail("OTLP {}: {}", url, curl.easy_strerror(rc));
  }
  if (code < 200 || code > 299) return Fail("OTLP {}: {}", url, reply.status);
  return Ok();
}

// The caller must hold mu_. Frames, operations and losses are totals since started_ and are not
// reset after sending.
std::vector<Metric> Exporter::metricsLocked(const std::vector<FrameWindow>& windows, Time now) {
  std::vector<Metric> out = windowMetrics(windows);
  out.push_back({"qel.frames", "Frames drawn", "{frame}", Sum{{intPoint(started_, now, frames_)}}});
  if (!ops_.empty()) out.push_back(opsHistogram(now));
  Sum dropped;
  // Must follow the order of the Signal values, since i also indexes the counters.
  const char* names[] = {"logs", "traces", "metrics"};
  for (int i = 0; i < 3; ++i) {
    dropped.DataPoints.push_back(
        intPoint(started_, now, counts_.dropped[i] + counts_.failed[i], {{"signal", str(names[i])}}));
  }
  out.push_back({"qel.telemetry.dropped", "Telemetry items not delivered: queue full or request failed", "{item}",
                 std::move(dropped)});
  return out;
}

// One histogram with a point per operation name; reads ops_, so the lock must be held here too.
// OTLP pairs n bounds with n + 1 buckets, so kBounds and the counts have to change together.
Metric Exporter::opsHistogram(Time now) {
  Histogram h;
  for (const auto& [name, d] : ops_) {
    HistogramPoint p;
    p.Attributes = {{"event", str(name)}};
    p.StartTimeUnixNano = nanos(started_);
    p.TimeUnixNano = nanos(now);
    p.Count = d.count;
    p.Sum = d.sum;
    p.BucketCounts = d.counts;
    p.ExplicitBounds.assign(kBounds.begin(), kBounds.end());
    p.Min = d.min;
    p.Max = d.max;
    h.DataPoints.push_back(std::move(p));
  }
  return {"qel.operation.duration", "Duration of operations such as recalc, import and sort", "ms", std::move(h)};
}

}  // namespace detail

using namespace detail;

// Splits at commas first and decodes afterwards, so "%2C" can put a comma in a value. Only the
// first "=" separates: "a=b=c" gives "b=c". Keys are not decoded, and without a single valid pair
// the result is nullopt, not an empty map.
std::optional<std::map<std::string, std::string>> KeyValues(std::string_view text) {
  std::optional<std::map<std::string, std::string>> out;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string_view k = TrimSpace(piece.substr(0, eq));
      if (!k.empty()) {
        std::string_view raw = TrimSpace(piece.substr(eq + 1));
        std::optional<std::string> dec = unescape(raw);
        // A value that cannot be decoded is kept as written: "%zz" stays "%zz".
        std::string v = dec ? std::string(TrimSpace(*dec)) : std::string(raw);
        if (!out) out.emplace();
        (*out)[std::string(k)] = std::move(v);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

OTLPConfig OTLPFromEnv() {
  OTLPConfig c;
  c.Endpoint = env("OTEL_EXPORTER_OTLP_ENDPOINT");
  c.LogsEndpoint = env("OTEL_EXPORTER_OTLP_LOGS_ENDPOINT");
  c.TracesEndpoint = env("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT");
  c.MetricsEndpoint = env("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT");
  c.NoLogs = EqualFoldASCII(TrimSpace(env("OTEL_LOGS_EXPORTER")), "none");
  c.NoTraces = EqualFoldASCII(TrimSpace(env("OTEL_TRACES_EXPORTER")), "none");
  c.NoMetrics = EqualFoldASCII(TrimSpace(env("OTEL_METRICS_EXPORTER")), "none");
  c.Headers = KeyValues(env("OTEL_EXPORTER_OTLP_HEADERS"));
  c.Resource = KeyValues(env("OTEL_RESOURCE_ATTRIBUTES"));
  // Zero, negative and unreadable values leave Timeout alone, and Exporter::New then uses 3 s.
  if (auto ms = numtext::ParseInt(env("OTEL_EXPORTER_OTLP_TIMEOUT")); ms && *ms > 0) {
    c.Timeout = std::chrono::milliseconds(*ms);
  }
  c.NoCompression = EqualFoldASCII(env("OTEL_EXPORTER_OTLP_COMPRESSION"), "none");
  c.Disabled = EqualFoldASCII(TrimSpace(env("OTEL_SDK_DISABLED")), "true");
  return c;
}

// An empty URL means that the signal is not exported.
URLs URLsOf(const OTLPConfig& c) {
  URLs u;
  if (c.Disabled) return u;
  std::string base = c.Endpoint;
  if (!base.empty() && base.find("://") == std::string::npos) base = "http://" + base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto one = [&](bool off, const std::string& own, std::string_view path) -> std::string {
    if (off) return "";
    if (!own.empty()) return own;
    if (c.Endpoint.empty()) return "";
    return base + std::string(path);
  };
  u.logs = one(c.NoLogs, c.LogsEndpoint, "/v1/logs");
  u.traces = one(c.NoTraces, c.TracesEndpoint, "/v1/traces");
  u.metrics = one(c.NoMetrics, c.MetricsEndpoint, "/v1/metrics");
  return u;
}

}  // namespace qel::telemetry
