/*
 * Checks the frame statistics from the arithmetic up to the records written to the log file. The
 * plain tests call percentile, statsOf, ms, DurationHist and windowMetrics directly with hand-made
 * values. Those on the Frames fixture move a fake clock, call Frame and Set, then close telemetry
 * and read the records back. Time passes there only through Advance, so window boundaries are
 * exact.
 */
#include "telemetry/testing_internal.h"

namespace qel::telemetry {
namespace {

using namespace std::chrono_literals;
using testing::Json;
using testing::LogFile;

TEST(FrameStats, Percentiles) {
  std::vector<Duration> s = {4ms, 1ms, 3ms, 2ms};
  EXPECT_EQ(detail::percentile(s, 50), 2ms);
  // (4 * 95 + 99) / 100 - 1 = 3, the last of four samples.
  EXPECT_EQ(detail::percentile(s, 95), 4ms);
  EXPECT_EQ(detail::percentile(s, 100), 4ms);
  EXPECT_EQ(detail::percentile(s, 0), 1ms);  // never below the first index
  std::vector<Duration> none;
  EXPECT_EQ(detail::percentile(none, 50), Duration::zero());

  detail::Stats st = detail::statsOf(s);
  EXPECT_EQ(st.count, 4);
  EXPECT_EQ(st.sum, 10.0);
  EXPECT_EQ(st.p50, 2.0);
  EXPECT_EQ(st.p95, 4.0);
  EXPECT_EQ(st.pmax, 4.0);
  detail::Stats zero = detail::statsOf(none);
  EXPECT_EQ(zero.count, 0);
  EXPECT_EQ(zero.pmax, 0.0);
}

TEST(FrameStats, MillisecondsKeepThreeDecimals) {
  // Digits past the third decimal are cut, not rounded: 1,234,567 ns would round to 1.235.
  // Anything under a microsecond becomes 0.
  EXPECT_EQ(detail::ms(Duration(1'234'567)), 1.234);
  EXPECT_EQ(detail::ms(Duration(999)), 0.0);
  EXPECT_EQ(detail::ms(Duration(-1'500'000)), -1.5);
}

TEST(DurationHist, Buckets) {
  struct Case {
    double ms;
    std::size_t bucket;
  } cases[] = {{0, 0}, {0.5, 0}, {0.6, 1}, {100, 7}, {100.001, 8}, {30000, 14}, {45000, 15}};
  for (const Case& c : cases) {
    detail::DurationHist h;
    h.add(c.ms);
    ASSERT_EQ(h.counts.size(), 16u);
    EXPECT_EQ(h.counts[c.bucket], 1u) << c.ms;
  }
  detail::DurationHist h;
  for (double x : {3.0, 1.0, 7.0}) h.add(x);
  EXPECT_EQ(h.count, 3u);
  EXPECT_EQ(h.sum, 11.0);
  EXPECT_EQ(h.min, 1.0);
  EXPECT_EQ(h.max, 7.0);
}

TEST(FrameOff, ChangesNothing) {
  // Holds only if earlier tests closed telemetry, since the switch is process-wide.
  ASSERT_FALSE(Enabled());
  Frame(1ms, 1ms);
  Set("cells", 3);
}

class Frames : public LogFile {
 protected:
  // Built before SetUp runs, so the first window already starts on fake time.
  testing::FakeClock clk;
  void SetUp() override {
    LogFile::SetUp();
    start();
  }
  std::vector<Json> windows() {
    // Close ends logging, so a test calls this once, after its last Frame. A window still open at
    // that point is not written.
    EXPECT_TRUE(Close().has_value());
    std::vector<Json> out;
    for (Json& r : records())
      if (r["msg"] == "frames") out.push_back(std::move(r));
    return out;
  }
};

TEST_F(Frames, WindowsCloseAfterASecondAndCountTheClosingFrame) {
  for (int i = 0; i < 12; ++i) {
    clk.Advance(200ms);
    // Frames take 1 to 12 ms, and only the fifth has a key press. The last two, at 2200 and 2400
    // ms, fall in a third window that never closes.
    Frame(Duration(1ms * (i + 1)), i == 4 ? 3ms : Duration{});
  }
  auto ws = windows();
  ASSERT_EQ(ws.size(), 2u);
  std::vector<std::string> keys;
  for (auto& [k, v] : ws[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "service", "event", "dur_ms", "frames",
                                            "render_p50_ms", "render_p95_ms", "render_max_ms", "keys", "key_p50_ms",
                                            "key_p95_ms", "key_max_ms", "heap_bytes"}));
  EXPECT_EQ(ws[0]["frames"], 5);  // 200 ms .. 1000 ms
  EXPECT_EQ(ws[0]["render_max_ms"], 5.0);
  // Median of 1 to 5 ms: (5 * 50 + 99) / 100 - 1 = 2, the third sample.
  EXPECT_EQ(ws[0]["render_p50_ms"], 3.0);
  EXPECT_EQ(ws[0]["keys"], 1);
  EXPECT_EQ(ws[0]["key_max_ms"], 3.0);
  EXPECT_EQ(ws[0]["dur_ms"], 1000.0);
  EXPECT_EQ(ws[1]["frames"], 5);  // 1200 ms .. 2000 ms
  EXPECT_EQ(ws[1]["keys"], 0);
  EXPECT_EQ(ws[1]["key_p95_ms"], 0.0);
}

TEST_F(Frames, GaugesStayWithTheirLastValue) {
  Set("ssh_sessions", 2);
  Set("cells", 10);
  clk.Advance(1s);
  Frame(1ms);
  // Set after the first window closed, so only the second one shows 11; ssh_sessions is not set
  // again and carries over.
  Set("cells", 11);
  clk.Advance(1s);
  Frame(1ms);
  auto ws = windows();
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_EQ(ws[0]["cells"], 10);
  EXPECT_EQ(ws[1]["cells"], 11);
  EXPECT_EQ(ws[1]["ssh_sessions"], 2);
  std::vector<std::string> keys;
  for (auto& [k, v] : ws[1].items()) keys.push_back(k);
  EXPECT_EQ(keys.back(), "ssh_sessions");  // gauges in byte order, after the fixed keys
}

TEST_F(Frames, DebugLevelLogsEveryFrame) {
  // SetUp already started telemetry, so it is closed before starting again at debug level.
  ASSERT_TRUE(Close().has_value());
  start(LevelDebug);
  // Far short of a second, so no window closes and no frames record joins the single debug record.
  clk.Advance(10ms);
  Frame(2ms, 1500us);
  ASSERT_TRUE(Close().has_value());
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["level"], "DEBUG");
  EXPECT_EQ(recs[0]["msg"], "frame");
  EXPECT_EQ(recs[0]["dur_ms"], 2.0);
  EXPECT_EQ(recs[0]["key_ms"], 1.5);
  EXPECT_FALSE(recs[0].contains("span_id"));
}

TEST(WindowMetrics, PointsPerWindow) {
  Time t0(std::chrono::seconds(10));
  // Two frames of 1 and 2 ms, no key presses.
  detail::FrameWindow a{t0, t0 + 1s, {2, 3.0, 1.0, 2.0, 2.0}, {}, 100, {{"cells", 5}}};
  detail::FrameWindow b{t0 + 1s, t0 + 2s, {1, 1.0, 1.0, 1.0, 1.0}, {1, 4.0, 4.0, 4.0, 4.0}, 200,
                        {{"cells", 6}, {"a", 1}}};
  auto ms = detail::windowMetrics({a, b});
  std::vector<std::string> names;
  for (auto& m : ms) names.push_back(m.Name);
  // The gauge a precedes cells although only the second window has it.
  EXPECT_EQ(names, (std::vector<std::string>{"qel.frame.duration", "qel.heap", "qel.key.latency", "qel.a",
                                             "qel.cells"}));
  EXPECT_EQ(std::get<detail::Summary>(ms[0].Data).DataPoints.size(), 2u);
  EXPECT_EQ(std::get<detail::Summary>(ms[2].Data).DataPoints.size(), 1u);  // only b had key presses
  EXPECT_EQ(std::get<detail::Gauge>(ms[4].Data).DataPoints.size(), 2u);
  EXPECT_EQ(std::get<detail::Gauge>(ms[3].Data).DataPoints.size(), 1u);
  EXPECT_TRUE(detail::windowMetrics({}).empty());
  auto noKeys = detail::windowMetrics({a});
  EXPECT_EQ(noKeys.size(), 3u);  // no key-latency metric
}

}  // namespace
}  // namespace qel::telemetry
