/*
 * Tests the exporter end to end: real requests go over loopback to a small collector thread, which
 * records them and can answer, stall or stay silent. Tests set up either the whole telemetry layer
 * or a bare Exporter, produce records, shut down, and only then read what arrived, because the
 * shutdown sends what is still queued. Bodies are compared with golden files after values that
 * differ between runs are masked. The configuration tests need no collector and check how settings
 * become URLs, headers and time limits.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <set>

#include "base/file.h"
#include "telemetry/testing_internal.h"

namespace qel::telemetry {
namespace {

using namespace std::chrono_literals;
using testing::Json;
using detail::Exporter;

// A small OTLP collector on 127.0.0.1: one thread, one request per connection, bodies un-gzipped and kept.
class Collector {
 public:
  struct Req {
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // decompressed when gzip
  };
  // Answer replies at once. HoldFirst stalls the serving thread on the first request until
  // release(). Hang reads requests but never replies, keeping the connections open until the
  // collector is destroyed.
  enum Mode { Answer, HoldFirst, Hang };

  explicit Collector(int status = 200, Mode mode = Answer) : status_(status), mode_(mode) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so tests do not collide; getsockname below finds
    // out which one it was.
    a.sin_port = 0;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    // Started last, once the socket listens and port_ is known.
    th_ = std::jthread([this](std::stop_token st) { serve(st); });
  }
  // The order matters. release() comes first because a stop request does not wake the wait in
  // HoldFirst mode, and the join would hang. The socket is closed only after the join, since
  // serve() polls it until then.
  ~Collector() {
    release();
    th_.request_stop();
    th_.join();
    close(fd_);
  }

  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy, as the serving thread may still be adding requests.
  std::vector<Req> requests() {
    std::lock_guard lk(mu_);
    return reqs_;
  }
  // Counts requests that were read, not answered: the exporter may still be waiting for its reply
  // when this returns true. False means the time ran out.
  bool waitFor(std::size_t n, Duration timeout = 10s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return reqs_.size() >= n; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void serve(std::stop_token st) {
    std::vector<int> held;
    while (!st.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      // Wakes up every 50 ms even without a connection, so that a stop request is noticed.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      Req r;
      // A connection that breaks off before the full body is closed and not recorded, so it does
      // not count for waitFor().
      if (!readRequest(c, r)) {
        close(c);
        continue;
      }
      std::size_t seen;
      {
        std::lock_guard lk(mu_);
        // Recorded before the reply is written, which lets a test act while the exporter is still
        // blocked on this request.
        reqs_.push_back(std::move(r));
        seen = reqs_.size();
        cv_.notify_all();
      }
      // Left open without an answer; closing it would end the client's wait at once.
      if (mode_ == Hang) {
        held.push_back(c);
        continue;
      }
      if (mode_ == HoldFirst && seen == 1) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return released_; });
      }
      std::string reason = status_ == 200 ? "OK" : "Service Unavailable";
      // The length 2 matches the "{}" at the end; any status but 200 carries the reason "Service
      // Unavailable".
      std::string out = "HTTP/1.1 " + std::to_string(status_) + " " + reason +
                        "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)!write(c, out.data(), out.size());
      close(c);
    }
    for (int c : held) close(c);
  }

  // Reads up to the blank line, then as many body bytes as Content-Length says. It relies on that
  // header, which curl sends for a body of known size; chunked bodies are not understood.
  static bool readRequest(int c, Req& r) {
    std::string buf;
    char tmp[65536];
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = read(c, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    std::string head = buf.substr(0, end);
    // The last read may already have brought part of the body, so the loop further down asks only
    // for the rest.
    std::string body = buf.substr(end + 4);
    std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    // The path stands between the first two spaces: "POST /v1/logs HTTP/1.1" gives "/v1/logs".
    r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = head.find("\r\n");
    // pos is at the line break in front of each header. The first one ends the request line, so
    // that line is not parsed as a header.
    while (pos != std::string::npos) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string k = line.substr(0, colon);
        for (char& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers[k] = v;
      }
      pos = next;
    }
    std::size_t len = std::stoul(r.headers["content-length"]);
    while (body.size() < len) {
      ssize_t n = read(c, tmp, sizeof tmp);
      if (n <= 0) return false;
      body.append(tmp, static_cast<std::size_t>(n));
    }
    auto enc = r.headers.find("content-encoding");
    r.body = enc != r.headers.end() && enc->second == "gzip" ? gunzip(body) : body;
    return true;
  }

  // Inflates in chunks of 64 KiB until zlib reports something other than Z_OK. Only a complete
  // stream counts; cut-off or damaged input yields a text that is not JSON, so the test parsing it
  // fails.
  static std::string gunzip(const std::string& in) {
    z_stream z{};
    // Adding 16 to the window size makes zlib accept the gzip format only, the counterpart of what
    // the exporter writes.
    inflateInit2(&z, 15 + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[65536];
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "<bad gzip>";
  }

  int fd_ = -1, port_ = 0;
  int status_;
  Mode mode_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Req> reqs_;
  bool released_ = false;
  std::jthread th_;
};

// Bodies with what changes from run to run (ids, clock readings, machine, heap, measured durations) replaced.
Json normalize(Json j) {
  static const std::set<std::string> volatileAttrs = {
      "service.instance.id", "os.type", "host.arch", "process.runtime.name", "process.runtime.version", "dur_ms",
      "parent_id", "compiler", "os", "arch", "cpus", "pid", "heap_bytes"};
  if (j.is_array()) {
    for (auto& e : j) e = normalize(e);
    return j;
  }
  if (!j.is_object()) return j;
  // An OTLP attribute is an object with "key" and "value". For the listed keys the value also
  // becomes a string, whatever type it had.
  if (j.contains("key") && j.contains("value") && volatileAttrs.count(j["key"].get<std::string>())) {
    j["value"] = Json{{"stringValue", "*"}};
    return j;
  }
  if (j.contains("name") && j["name"] == "qel.heap") j["gauge"]["dataPoints"][0]["asInt"] = "*";
  if (j.contains("histogram")) {
    for (auto& p : j["histogram"]["dataPoints"]) {
      // The bucket a measured duration falls into varies, but the number of operations does not,
      // so the buckets are replaced by their total: "0", "2", "1" becomes "3". The counts are
      // strings because OTLP's JSON writes 64-bit integers that way.
      std::uint64_t total = 0;
      for (auto& c : p["bucketCounts"]) total += std::stoull(c.get<std::string>());
      p["bucketCounts"] = std::to_string(total);
      p["sum"] = p["min"] = p["max"] = "*";
    }
  }
  for (auto& [k, v] : j.items()) {
    // The match is case-sensitive: "startTimeUnixNano" and "endTimeUnixNano" are masked, while a
    // plain "timeUnixNano" with its small t is kept and compared.
    if (k == "traceId" || k == "spanId" || k == "parentSpanId") v = "<id>";
    else if (k.size() > 12 && k.ends_with("TimeUnixNano")) v = "<t>";
    else v = normalize(v);
  }
  return j;
}

// The requests to one path merged into one body (a flush may have split them), or the last one for metrics.
Json bodyOf(const std::vector<Collector::Req>& reqs, const std::string& path) {
  Json out;
  for (const auto& r : reqs) {
    if (r.path != path) continue;
    Json j = Json::parse(r.body);
    // The totals in metrics run from the start of the exporter, so merging two bodies would count
    // the same things twice.
    if (out.is_null() || path == "/v1/metrics") {
      out = j;
      continue;
    }
    auto& dst = path == "/v1/logs" ? out["resourceLogs"][0]["scopeLogs"][0]["logRecords"]
                                   : out["resourceSpans"][0]["scopeSpans"][0]["spans"];
    auto& src = path == "/v1/logs" ? j["resourceLogs"][0]["scopeLogs"][0]["logRecords"]
                                   : j["resourceSpans"][0]["scopeSpans"][0]["spans"];
    for (auto& e : src) dst.push_back(e);
  }
  return out;
}

void expectGolden(const Json& body, const std::string& name) {
  std::string text = normalize(body).dump(1) + "\n";
  std::string path = std::string(QEL_TESTDATA) + "/" + name;
  // With this variable set the file is rewritten first and then compared with itself, so the test
  // passes; the changed golden file has to be checked by hand.
  if (std::getenv("QEL_UPDATE_GOLDEN")) {
    ASSERT_TRUE(WriteFileAtomic(path, text).has_value());
  }
  auto want = ReadFile(path);
  ASSERT_TRUE(want.has_value()) << path;
  EXPECT_EQ(text, *want) << name;
}

// The cases cover the added scheme, trailing slashes, an own endpoint taken as written
// ("c.example:1/t/" gets neither scheme nor path), and the order of precedence: a switched-off
// signal stays empty, and Disabled beats everything.
TEST(OTLPConfig, URLs) {
  struct Case {
    OTLPConfig c;
    URLs want;
  } cases[] = {
      {{.Endpoint = "localhost:4318"},
       {"http://localhost:4318/v1/logs", "http://localhost:4318/v1/traces", "http://localhost:4318/v1/metrics"}},
      {{.Endpoint = "https://c.example/otlp//"},
       {"https://c.example/otlp/v1/logs", "https://c.example/otlp/v1/traces", "https://c.example/otlp/v1/metrics"}},
      {{.TracesEndpoint = "c.example:1/t/"}, {"", "c.example:1/t/", ""}},
      {{.Endpoint = "h:1", .LogsEndpoint = "http://l/x", .NoMetrics = true}, {"http://l/x", "http://h:1/v1/traces", ""}},
      {{.Endpoint = "h:1", .NoLogs = true, .NoTraces = true}, {"", "", "http://h:1/v1/metrics"}},
      {{.Endpoint = "h:1", .TracesEndpoint = "t", .Disabled = true}, {"", "", ""}},
  };
  for (const Case& c : cases) {
    URLs u = URLsOf(c.c);
    EXPECT_EQ(u.logs, c.want.logs) << c.c.Endpoint;
    EXPECT_EQ(u.traces, c.want.traces) << c.c.Endpoint;
    EXPECT_EQ(u.metrics, c.want.metrics) << c.c.Endpoint;
  }
  // Without any setting nothing is exported.
  EXPECT_FALSE(URLsOf({}).any());
}

TEST(OTLPConfig, KeyValues) {
  // One piece for each rule: "=v" has no key and "novalue" no "=", so both are skipped; the second
  // k2 replaces the first; "%zz" cannot be decoded and is kept.
  auto kv = KeyValues("x-tenant=blue%20team,=v,novalue, k2 = a+b ,bad=%zz,k2=again");
  ASSERT_TRUE(kv.has_value());
  EXPECT_EQ(*kv, (std::map<std::string, std::string>{{"x-tenant", "blue team"}, {"k2", "again"}, {"bad", "%zz"}}));
  // Spaces that appear only through decoding are trimmed as well.
  EXPECT_EQ(KeyValues("a=%20x%20")->at("a"), "x");
  EXPECT_EQ((*KeyValues("p=a+b"))["p"], "a+b");
  EXPECT_FALSE(KeyValues("").has_value());
  EXPECT_FALSE(KeyValues("novalue,=v").has_value());
}

// Sets variables for one scope. The destructor removes them rather than restoring earlier values,
// and it keeps only the pointers, so names must outlive the object, as literals do.
class Env {
 public:
  void set(const char* k, const char* v) {
    setenv(k, v, 1);
    keys_.push_back(k);
  }
  ~Env() {
    for (auto* k : keys_) unsetenv(k);
  }

 private:
  std::vector<const char*> keys_;
};

TEST(OTLPConfig, FromEnv) {
  struct Case {
    const char* compression;
    const char* timeout;
    bool noCompression;
    // requestLimit falls back to 3 s when the timeout is zero, negative or unreadable. finalLimit
    // is the smaller of the request limit and 1 s in these cases: 1500 ms gives 1 s, 700 ms gives
    // 700 ms. Neither variable is trimmed, so " none" leaves gzip on and " 700" is not a number.
    Duration requestLimit, finalLimit;
  } cases[] = {
      {"None", "1500", true, 1500ms, 1s}, {" none", "0", false, 3s, 1s}, {"gzip", "-5", false, 3s, 1s},
      {"", "x", false, 3s, 1s},           {"NONE", "", true, 3s, 1s},    {"", "+700", false, 700ms, 700ms},
      {"", " 700", false, 3s, 1s},
  };
  for (const Case& c : cases) {
    Env env;
    env.set("OTEL_EXPORTER_OTLP_COMPRESSION", c.compression);
    env.set("OTEL_EXPORTER_OTLP_TIMEOUT", c.timeout);
    OTLPConfig cfg = OTLPFromEnv();
    EXPECT_EQ(cfg.NoCompression, c.noCompression) << c.compression;
    // An interval of an hour keeps the timer out of the test. No endpoint is set, so the shutdown
    // has nothing to post.
    auto e = Exporter::New("", cfg, 1h);
    EXPECT_EQ(e->gzip(), !c.noCompression);
    EXPECT_EQ(e->timeout(), c.requestLimit) << c.timeout;
    EXPECT_EQ(e->finalTimeout(), c.finalLimit) << c.timeout;
    e->shutdown();
  }
  Env env;
  // Unlike the compression setting, these switches are trimmed, and case does not matter.
  env.set("OTEL_SDK_DISABLED", " TRUE ");
  env.set("OTEL_LOGS_EXPORTER", " None\t");
  env.set("OTEL_TRACES_EXPORTER", "otlp");
  env.set("OTEL_EXPORTER_OTLP_ENDPOINT", "h:1");
  env.set("OTEL_EXPORTER_OTLP_HEADERS", "x-tenant=blue%20team,=v,novalue");
  OTLPConfig cfg = OTLPFromEnv();
  EXPECT_TRUE(cfg.Disabled);
  EXPECT_TRUE(cfg.NoLogs);
  EXPECT_FALSE(cfg.NoTraces);
  EXPECT_EQ(cfg.Endpoint, "h:1");
  // Disabled clears the URLs even though an endpoint is set and was read.
  EXPECT_FALSE(URLsOf(cfg).any());
  EXPECT_EQ(cfg.Headers, (std::map<std::string, std::string>{{"x-tenant", "blue team"}}));
  EXPECT_FALSE(cfg.Resource.has_value());
}

// A configured service.name must not replace the program's own, while unrelated keys pass through.
TEST(Exporter, ResourceKeepsOurServiceName) {
  OTLPConfig cfg;
  cfg.Resource = KeyValues("service.name=other,deployment.environment=prod");
  auto e = Exporter::New("9.9", cfg, 1h);
  std::vector<std::string> keys;
  std::map<std::string, std::string> vals;
  for (auto& kv : e->resource()) {
    keys.push_back(kv.key);
    vals[kv.key] = kv.value.s;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(vals["service.name"], "qel");
  EXPECT_EQ(vals["deployment.environment"], "prod");
  EXPECT_EQ(vals["service.version"], "9.9");
  // 16 random bytes written as hex make 32 characters.
  EXPECT_EQ(vals["service.instance.id"].size(), 32u);
  EXPECT_EQ(e->scope().name, "qel/internal/telemetry");
  EXPECT_EQ(e->scope().version, "9.9");
  e->shutdown();
}

// Fixture for tests that go through Setup() and Close(). The fake clock is a member, so it is in
// place before a test body calls Setup().
class Exported : public testing::LogFile {
 protected:
  testing::FakeClock clk;
};

TEST_F(Exported, LogsTracesAndMetricsReachTheCollector) {
  Collector col;
  Config c;
  c.LogFile = path;
  c.Version = "1.2.3";
  c.OTLP.Endpoint = col.hostPort();  // no scheme: http:// is assumed
  c.OTLP.Headers = KeyValues("x-tenant=blue%20team");
  ASSERT_TRUE(telemetry::Setup(c).has_value());

  Set("cells", 42);
  auto t = NewTrace();
  // Two nested operations under one command: a recalc that ends normally and a save that fails, so
  // the traces hold parent ids and both outcomes.
  Span cmd = t->Start("command", {{"id", "file.save"}});
  t->Begin("recalc");
  t->End({{"full", true}, {"evaluated", 3}});
  Span save = t->Start("save");
  save.Fail(Error("disk full"), {{"bytes", std::uint64_t{10}}});
  cmd.End();
  Event("ssh.session", 2500us, {{"user", "ann"}, {"at", Time(1s)}});
  Logger().WithGroup("x").Info("note", {{"g", Group{{"a", 1}}}});
  clk.Advance(500ms);
  Frame(2ms, 3ms);
  clk.Advance(600ms);
  Frame(4ms);
  // Close() runs the final flush, so the requests are complete when they are read below.
  ASSERT_TRUE(Close().has_value());

  auto reqs = col.requests();
  ASSERT_FALSE(reqs.empty());
  for (const auto& r : reqs) {
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    EXPECT_EQ(r.headers.at("content-encoding"), "gzip");
    EXPECT_EQ(r.headers.at("x-tenant"), "blue team");
    EXPECT_EQ(r.body.back(), '\n');
  }
  setenv("TZ", "UTC", 1);
  expectGolden(bodyOf(reqs, "/v1/logs"), "logs.json");
  expectGolden(bodyOf(reqs, "/v1/traces"), "traces.json");
  expectGolden(bodyOf(reqs, "/v1/metrics"), "metrics.json");

  // The file got the same records, the "otlp" summary last with nested groups.
  Json last = Json::parse(rawLines().back());
  EXPECT_EQ(last["msg"], "otlp");
  // Nothing is counted as sent yet, because the summary is itself a log record and has to be
  // written before the final flush that carries it.
  EXPECT_EQ(last["logs"], Json::parse(R"({"sent":0,"dropped":0,"failed":0})"));
}

TEST_F(Exported, NoCompressionSendsPlainJSON) {
  Collector col;
  Config c;
  c.OTLP.LogsEndpoint = "http://" + col.hostPort() + "/custom";
  c.OTLP.NoCompression = true;
  ASSERT_TRUE(telemetry::Setup(c).has_value());
  ASSERT_TRUE(Close().has_value());
  auto reqs = col.requests();
  ASSERT_EQ(reqs.size(), 1u);  // only logs have a URL
  // A signal's own endpoint is used as given, without "/v1/logs" added.
  EXPECT_EQ(reqs[0].path, "/custom");
  EXPECT_EQ(reqs[0].headers.count("content-encoding"), 0u);
  Json j = Json::parse(reqs[0].body);
  auto& recs = j["resourceLogs"][0]["scopeLogs"][0]["logRecords"];
  ASSERT_EQ(recs.size(), 2u);  // start and the summary
  EXPECT_EQ(recs[1]["body"]["stringValue"], "otlp");
}

TEST_F(Exported, LogsOffStillExportsSpans) {
  Collector col;
  Config c;
  c.OTLP.Endpoint = "http://" + col.hostPort() + "/";
  c.OTLP.NoLogs = true;
  ASSERT_TRUE(telemetry::Setup(c).has_value());
  EXPECT_TRUE(Enabled());
  // With neither a log file nor a logs URL there is nowhere to write, so even errors are switched
  // off while spans stay enabled.
  EXPECT_FALSE(Logger().Enabled(LevelError));
  Start("sort").End();
  ASSERT_TRUE(Close().has_value());
  std::set<std::string> paths;
  for (auto& r : col.requests()) paths.insert(r.path);
  EXPECT_EQ(paths, (std::set<std::string>{"/v1/traces", "/v1/metrics"}));
}

TEST_F(Exported, UnavailableCollectorCountsFailuresAndSkipsTheFinalFlush) {
  Collector col(503);
  Config c;
  c.LogFile = path;
  c.OTLP.Endpoint = col.hostPort();
  c.OTLP.NoMetrics = true;
  ASSERT_TRUE(telemetry::Setup(c).has_value());
  for (int i = 0; i < 512; ++i) Event("tick");  // wakes the exporter: logs and traces go out and fail
  ASSERT_TRUE(col.waitFor(2));
  // Holding the exporter here allows its counters to be read after Close().
  auto e = detail::current().exp;
  // waitFor() returns when the request arrives, but the failure is counted only after the reply,
  // so this polls for up to 5 s. With metrics off, traces are the last request of a flush; once
  // they have failed, that flush is over.
  for (int i = 0; i < 500 && e->counts().failed[Exporter::Traces] == 0; ++i) std::this_thread::sleep_for(10ms);
  std::size_t before = col.requests().size();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(Close().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, e->finalTimeout() + 250ms + 500ms);
  // The latest request failed, so closing must not have sent another one.
  EXPECT_EQ(col.requests().size(), before);
  auto n = e->counts();
  EXPECT_GE(n.failed[Exporter::Traces], 500);  // the batch the wake-up took; a few may have missed it
  EXPECT_GE(n.failed[Exporter::Logs], 500);
  EXPECT_EQ(n.sent[Exporter::Logs] + n.sent[Exporter::Traces], 0);
  Json last = Json::parse(rawLines().back());
  EXPECT_EQ(last["msg"], "otlp");
  EXPECT_EQ(last["traces"]["failed"], n.failed[Exporter::Traces]);
}

TEST(Exporter, ShutdownGivesUpOnAHangingCollector) {
  Collector col(200, Collector::Hang);
  OTLPConfig cfg;
  cfg.Endpoint = col.hostPort();
  // Much longer than the final time limit, so only that limit can end the wait.
  cfg.Timeout = 20s;
  auto e = Exporter::New("", cfg, 1h);
  detail::LogRecord r;
  e->log(r);
  auto t0 = std::chrono::steady_clock::now();
  e->shutdown();  // the final flush hangs: give up after the final time limit
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the request was really waited for. The upper one is the 1 s limit
  // plus the 250 ms of grace, with a second of slack for a busy machine.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 1250ms + 1s);
}

TEST(Exporter, FullQueueDropsTheExtraRecord) {
  Collector col(200, Collector::HoldFirst);
  OTLPConfig cfg;
  cfg.LogsEndpoint = "http://" + col.hostPort() + "/v1/logs";
  auto e = Exporter::New("", cfg, 1h);
  // This many records wake the exporter without waiting for its timer, which is an hour away.
  for (int i = 0; i < 512; ++i) e->log({});
  ASSERT_TRUE(col.waitFor(1));  // the exporter took those 512 and waits on the collector
  // The exporter is stuck in its first request and cannot empty the queue, which holds 2048
  // records; the 2049th is dropped.
  for (int i = 0; i < 2049; ++i) e->log({});
  EXPECT_EQ(e->counts().dropped[Exporter::Logs], 1);
  col.release();
  e->shutdown();
  auto n = e->counts();
  // The drop is final, so 2560 of the 2561 records arrive: 512 in the held request and the other
  // 2048 together in a second one.
  EXPECT_EQ(n.sent[Exporter::Logs], 512 + 2048);
  EXPECT_EQ(col.requests().size(), 2u);
}

TEST(Exporter, OTLPSinkFlattensGroupsAndCarriesIds) {
  Collector col;
  OTLPConfig cfg;
  cfg.LogsEndpoint = "http://" + col.hostPort() + "/v1/logs";
  cfg.NoCompression = true;
  auto e = Exporter::New("", cfg, 1h);
  // "fixed" is added before the group is opened and so gets no "x." prefix; attributes that come
  // with a record do.
  auto sink = detail::newOTLPSink(e, LevelInfo)->WithAttrs({{"fixed", 1}})->WithGroup("x");
  EXPECT_FALSE(sink->Enabled(LevelDebug));
  SpanIDs ids;
  ids.trace[0] = 1;
  ids.span[0] = 2;
  std::vector<Attr> attrs = {{"g", Group{{"a", 1}}}, {"trace_id", "t"}, {"span_id", "s"}, {"parent_id", "p"}};
  Attrs run(attrs);
  // The trace and span ids come through the pointer to ids, apart from the attributes of the same
  // names in the list.
  sink->Handle(Record{Time(1s), LevelWarn + 1, "m", std::span<const Attrs>(&run, 1), &ids});
  sink->Handle(Record{Time(2s), LevelError + 20, "n", {}, nullptr});
  e->shutdown();
  auto reqs = col.requests();
  ASSERT_EQ(reqs.size(), 1u);
  Json recs = Json::parse(reqs[0].body)["resourceLogs"][0]["scopeLogs"][0]["logRecords"];
  ASSERT_EQ(recs.size(), 2u);
  std::vector<std::string> keys;
  for (auto& kv : recs[0]["attributes"]) keys.push_back(kv["key"]);
  // trace_id and span_id are left out because the record has fields of its own for them; parent_id
  // has none and stays an attribute. The nested group becomes a dotted key.
  EXPECT_EQ(keys, (std::vector<std::string>{"fixed", "x.g.a", "x.parent_id"}));
  // OTLP numbers WARN as 13, so one level above it is 14.
  EXPECT_EQ(recs[0]["severityNumber"], 14);
  EXPECT_EQ(recs[0]["severityText"], "WARN+1");
  EXPECT_EQ(recs[0]["timeUnixNano"], "1000000000");
  // The id is written in hex, first byte first: 1 in byte 0 gives "01" followed by 15 zero bytes.
  EXPECT_EQ(recs[0]["traceId"], "01000000000000000000000000000000");
  EXPECT_EQ(recs[0]["spanId"], "0200000000000000");
  // ERROR is 17 and 20 more would be 37, but OTLP's scale ends at 24, so the number is capped.
  EXPECT_EQ(recs[1]["severityNumber"], 24);
  // Without ids the field is missing altogether, not sent as zeros.
  EXPECT_FALSE(recs[1].contains("traceId"));
}

}  // namespace
}  // namespace qel::telemetry
