/*
 * Checks the OTLP JSON encoders by comparing whole strings, so key order, quoting and omitted
 * fields are all pinned. Single values and flattened attribute lists come first, then small log,
 * trace and metric requests built by hand, and last a large metrics body held against a file in
 * the test data. Since encode appends to its string, each body needs an empty one.
 */
#include "base/file.h"
#include "telemetry/testing_internal.h"

namespace qel::telemetry {
namespace {

using namespace std::chrono_literals;
using namespace detail;

std::string json(const AnyValue& v) {
  std::string s;
  encode(s, v);
  return s;
}

TEST(OTLPEncoding, AttributeValues) {
  struct Case {
    Attr a;
    const char* want;
  } cases[] = {
      {{"k", -5}, R"({"intValue":"-5"})"},
      {{"k", false}, R"({"boolValue":false})"},
      {{"k", Duration(2'500'000)}, R"({"doubleValue":2.5})"},
      {{"k", 0.1}, R"({"doubleValue":0.1})"},
      {{"k", std::uint64_t{18446744073709551615ull}}, R"({"intValue":"-1"})"},
      {{"k", "a\"b"}, R"({"stringValue":"a\"b"})"},
      {{"k", Time(1s + 500ms)}, nullptr},
  };
  // The expected time text ends in Z, so the zone is set to UTC before any value is rendered. The
  // setting stays in place for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  for (const Case& c : cases) {
    // The time case carries no expected text in the table and is checked by its index after the
    // loop, so it has to stay at position 6.
    if (c.want) {
      EXPECT_EQ(json(valueOf(c.a)), c.want);
    }
  }
  EXPECT_EQ(json(valueOf(cases[6].a)), R"({"stringValue":"1970-01-01T00:00:01.5Z"})");
}

TEST(OTLPEncoding, AppendAttrPrefixesAndGroups) {
  KVList list;
  appendAttr(list, "x.", {"a", 1});
  appendAttr(list, "x.", {"g", Group{{"b", 2}, {"c", 3}}});
  appendAttr(list, "x.", {"", Group{{"d", 4}}});
  appendAttr(list, "x.", {"empty", Group{}});
  appendAttr(list, "x.", Attr());
  std::vector<std::string> keys;
  for (auto& kv : list) keys.push_back(kv.key);
  // The keyless group puts d directly under the prefix, and neither the empty group nor the empty
  // attribute leaves an entry.
  EXPECT_EQ(keys, (std::vector<std::string>{"x.a", "x.g.b", "x.g.c", "x.d"}));
}

TEST(OTLPEncoding, Helpers) {
  EXPECT_EQ(nanos(Time(1s)), 1'000'000'000u);
  NumberPoint p = intPoint(std::nullopt, Time(1s), 0);
  // The empty version, description and unit and the missing start time must all vanish from the
  // body, while the value 0 must stay.
  MetricsRequest r{{}, {"s", ""}, {Metric{"m", "", "", Gauge{{p}}}}};
  std::string s;
  encode(s, r);
  EXPECT_EQ(s,
            R"({"resourceMetrics":[{"resource":{"attributes":[]},"scopeMetrics":[{"scope":{"name":"s"},)"
            R"("metrics":[{"name":"m","gauge":{"dataPoints":[{"timeUnixNano":"1000000000","asInt":"0"}]}}]}]}]})");
}

TEST(OTLPEncoding, LogsWithoutIdsAndSpansWithoutParents) {
  LogRecord l;
  l.TimeUnixNano = 1;
  l.ObservedTimeUnixNano = 2;
  l.SeverityNumber = 9;
  l.SeverityText = "INFO";
  l.Body = str("start");
  std::string s;
  encode(s, LogsRequest{{{"service.name", str("qel")}}, {"qel/internal/telemetry", "1"}, {l}});
  EXPECT_EQ(s, R"({"resourceLogs":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"qel"}}]},)"
               R"("scopeLogs":[{"scope":{"name":"qel/internal/telemetry","version":"1"},"logRecords":[)"
               R"({"timeUnixNano":"1","observedTimeUnixNano":"2","severityNumber":9,"severityText":"INFO",)"
               R"("body":{"stringValue":"start"}}]}]}]})");

  SpanData sp;
  // Sets the first byte of the trace id and the last byte of the span id, so the expected hex also
  // proves the byte order.
  sp.TraceId[0] = 0xab;
  sp.SpanId[7] = 1;
  sp.Name = "save";
  sp.StartTimeUnixNano = 5;
  sp.EndTimeUnixNano = 6;
  sp.Status.code = 1;
  // Without this the traces body would be appended to the logs body.
  s.clear();
  encode(s, TracesRequest{{}, {"q", ""}, {sp}});
  EXPECT_EQ(s, R"({"resourceSpans":[{"resource":{"attributes":[]},"scopeSpans":[{"scope":{"name":"q"},"spans":[)"
               R"({"traceId":"ab000000000000000000000000000000","spanId":"0000000000000001","name":"save","kind":1,)"
               R"("startTimeUnixNano":"5","endTimeUnixNano":"6","status":{"code":1}}]}]}]})");
}

// Every record kind in one metrics body, byte for byte.
TEST(OTLPEncoding, MetricsBodyGolden) {
  // Fixed times keep the body identical from run to run, which a byte comparison needs.
  Time t0(10s), t1(11s);
  Stats st{2, 3.5, 1.25, 2.25, 2.25};
  FrameWindow w{t0, t1, st, st, 4096, {{"cells", 7}}};
  std::vector<Metric> ms = windowMetrics({w});
  ms.push_back({"qel.frames", "Frames drawn", "{frame}", Sum{{intPoint(t0, t1, 2)}}});
  DurationHist h;
  // Two observations, so the point has count 2, sum 120.25, min 0.25 and max 120.
  h.add(0.25);
  h.add(120);
  HistogramPoint hp{{{"event", str("recalc")}}, nanos(t0), nanos(t1), h.count, h.sum, h.counts,
                    {kBounds.begin(), kBounds.end()}, h.min, h.max};
  ms.push_back({"qel.operation.duration", "d", "ms", Histogram{{hp}}});
  std::string s;
  encode(s, MetricsRequest{{{"service.name", str("qel")}}, {"qel/internal/telemetry", "1.0"}, ms});
  // The stored file ends in a newline; it is added before the optional rewrite so that both paths
  // handle the same bytes. The JSON check at the end accepts trailing white space.
  s += '\n';
  std::string path = std::string(QEL_TESTDATA) + "/metrics_body.json";
  // With this variable set the file is rewritten first and then read back, so the comparison
  // passes and the change has to be judged from the file's diff.
  if (std::getenv("QEL_UPDATE_GOLDEN")) {
    ASSERT_TRUE(WriteFileAtomic(path, s).has_value());
  }
  auto golden = ReadFile(path);
  ASSERT_TRUE(golden.has_value());
  EXPECT_EQ(s, *golden);
  EXPECT_TRUE(nlohmann::json::accept(s));
}

}  // namespace
}  // namespace qel::telemetry
