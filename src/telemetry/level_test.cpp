/*
 * Checks level names and parsing, the exact bytes of the JSON sink, and the life cycle of Setup
 * and Close. The sink tests write through a pipe and compare the line that comes out. The LogFile
 * tests start telemetry on a real file, log something, close, and then read the file back along
 * with its permissions. Telemetry is process-wide, so each test that starts it closes it again
 * before it ends.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "telemetry/testing_internal.h"

namespace qel::telemetry {
namespace {

using testing::Json;
using testing::LogFile;

TEST(Level, Names) {
  struct Case {
    Level l;
    const char* want;
  } cases[] = {{-6, "DEBUG-2"}, {-4, "DEBUG"}, {-3, "DEBUG+1"}, {0, "INFO"},    {2, "INFO+2"},
               {4, "WARN"},     {7, "WARN+3"}, {8, "ERROR"},    {10, "ERROR+2"}, {-100, "DEBUG-96"}};
  for (const Case& c : cases) EXPECT_EQ(LevelName(c.l), c.want) << c.l;
}

TEST(Level, Parse) {
  struct Case {
    const char* text;
    Level want;
  } cases[] = {{"debug", -4}, {"INFO", 0},  {"Warn", 4},      {"error", 8}, {"dEbUg+1", -3}, {"error-2", 6},
               {"info+10", 10}, {"", 2},    {"verbose", 2},   {"warn+", 2}, {"warn+x", 2},   {"warn++1", 2},
               {"warn-+1", 2},  {"warn 1", 2}, {" warn", 2},  {"+1", 2}};
  // 2 stands for "unchanged": the value handed in.
  for (const Case& c : cases) EXPECT_EQ(ParseLevel(c.text, 2), c.want) << c.text;
  // Without a second argument, the fallback is info.
  EXPECT_EQ(ParseLevel("nonsense"), LevelInfo);
}

// A JSON sink on a pipe: what one record looks like as a line.
std::string lineOf(const std::function<void(Log&)>& write, Level level = LevelDebug) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  Log log(NewJSONSink(p[1], level));
  // Nothing reads the pipe until write returns, so the output has to fit in the pipe's buffer or
  // this call would block forever.
  write(log);
  // The sink does not close its descriptor. With the write end left open, the read loop below
  // would never see end of file.
  close(p[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  return out;
}

TEST(JSONSink, KeyOrderAndValueKinds) {
  // The 250 ms come out as .25 in the expected time, without the trailing zero.
  testing::FakeClock clk(Time(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(250)));
  setenv("TZ", "UTC", 1);
  tzset();
  std::string line = lineOf([](Log& log) {
    // Attributes fixed by With come before the record's own. A group without a key is spread into
    // its parent, an empty group and an empty attribute vanish, a duration is written in
    // nanoseconds, and an invalid byte turns into U+FFFD.
    log.With({{"service", "qel"}})
        .Warn("saved \"q\"", {{"text", "a\tb"},
                              {"int", -5},
                              {"uint", std::uint64_t{18446744073709551615ull}},
                              {"float", 0.1},
                              {"bool", false},
                              {"dur", Duration(1500)},
                              {"at", Time(std::chrono::seconds(1))},
                              {"g", Group{{"a", 1}, {"b", "x"}}},
                              {"", Group{{"inl", 2}}},
                              {"empty", Group{}},
                              Attr(),
                              {"bad", "\xff"}});
  });
  EXPECT_EQ(line,
            "{\"time\":\"2023-11-14T22:13:20.25Z\",\"level\":\"WARN\",\"msg\":\"saved \\\"q\\\"\",\"service\":\"qel\","
            "\"text\":\"a\\tb\",\"int\":-5,\"uint\":18446744073709551615,\"float\":0.1,\"bool\":false,\"dur\":1500,"
            "\"at\":\"1970-01-01T00:00:01Z\",\"g\":{\"a\":1,\"b\":\"x\"},\"inl\":2,\"bad\":\"\xEF\xBF\xBD\"}\n");
}

TEST(JSONSink, GroupsFromWithGroupNestTheRest) {
  std::string line = lineOf([](Log& log) {
    // The group stays open for everything after it, including the attributes of Info; the unnamed
    // group adds no nesting.
    log.WithGroup("x").With({{"fixed", 1}}).WithGroup("").Info("m", {{"a", 2}});
  });
  Json j = Json::parse(line);
  EXPECT_EQ(j["x"], Json::parse(R"({"fixed":1,"a":2})"));
}

TEST(JSONSink, LevelFilter) {
  std::string line = lineOf(
      [](Log& log) {
        log.Info("dropped");
        log.Warn("kept");
      },
      LevelWarn);
  EXPECT_EQ(Json::parse(line)["msg"], "kept");
}

TEST(Setup, NothingConfiguredStaysOff) {
  auto r = telemetry::Setup(Config{});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(Enabled());
  EXPECT_FALSE(Logger().Enabled(LevelError));
  // The closer is valid even though nothing was started, so callers need not tell the two cases
  // apart.
  EXPECT_TRUE((*r)().has_value());
}

TEST_F(LogFile, FileIsOwnerOnlyAndStartsWithTheStartRecord) {
  start();
  EXPECT_TRUE(Enabled());
  Event("saved", std::chrono::milliseconds(3), {{"rows", 2}});
  ASSERT_TRUE(Close().has_value());
  EXPECT_FALSE(Enabled());

  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Both modes come from Setup: 0600 for a file it creates and 0700 for a missing folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir + "/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto lines = rawLines();
  // The start record that Setup writes, then the event.
  ASSERT_EQ(lines.size(), 2u);
  Json first = Json::parse(lines[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "service", "event", "version", "compiler", "os",
                                            "arch", "cpus", "pid", "file", "otlp"}));
  EXPECT_EQ(first["msg"], "start");
  EXPECT_EQ(first["version"], "1.2.3");
  EXPECT_EQ(first["pid"], getpid());
  EXPECT_EQ(first["file"], true);
  EXPECT_EQ(first["otlp"], false);
  Json ev = Json::parse(lines[1]);
  EXPECT_EQ(ev["msg"], "saved");
  EXPECT_EQ(ev["event"], "saved");
  EXPECT_EQ(ev["dur_ms"], 3.0);
  EXPECT_EQ(ev["rows"], 2);
  // The event has ids of its own even with no exporter, but no parent because it was not made
  // inside a span.
  EXPECT_TRUE(ev.contains("trace_id"));
  EXPECT_FALSE(ev.contains("parent_id"));

  // Off again: nothing more reaches the file.
  Event("late");
  EXPECT_EQ(rawLines().size(), 2u);
  EXPECT_TRUE(Close().has_value());  // a second Close does nothing
}

TEST_F(LogFile, ExistingFileIsAppendedTo) {
  std::filesystem::create_directories(dir + "/logs");
  {
    std::ofstream(path) << "old line\n";
  }
  // A mode other than the 0600 that Setup asks for, so that a change would show.
  chmod(path.c_str(), 0640);
  start();
  ASSERT_TRUE(Close().has_value());
  auto lines = rawLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "old line");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // an existing file keeps its mode
}

TEST_F(LogFile, UnopenableFileFailsAndStartsNothing) {
  path = dir + "/is-a-folder";
  // A folder at the log path cannot be opened for writing, so open fails whatever the user's
  // rights.
  std::filesystem::create_directories(path);
  Config c;
  c.LogFile = path;
  auto r = telemetry::Setup(c);
  ASSERT_FALSE(r.has_value());
  // The message must name the path, so that the user can tell which setting is wrong.
  EXPECT_NE(r.error().Message().find(path), std::string::npos);
  EXPECT_FALSE(Enabled());
}

TEST_F(LogFile, WarnLevelKeepsOnlyFailedSpans) {
  start(ParseLevel("warn"));
  // A span that ends well is logged below warn and is filtered out.
  Start("fine").End();
  Error boom("disk full");
  // Attributes given at the start and at the failure both reach the one record.
  Start("broken", {{"path", "a.qel"}}).Fail(boom, {{"bytes", 10}});
  ASSERT_TRUE(Close().has_value());
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);  // the start record is info too, so only the failure is left
  EXPECT_EQ(recs[0]["level"], "WARN");
  EXPECT_EQ(recs[0]["msg"], "broken");
  EXPECT_EQ(recs[0]["path"], "a.qel");
  EXPECT_EQ(recs[0]["bytes"], 10);
  EXPECT_EQ(recs[0]["error"], "disk full");
}

TEST_F(LogFile, SdkDisabledStillWritesTheFile) {
  setenv("OTEL_SDK_DISABLED", "true", 1);
  setenv("OTEL_EXPORTER_OTLP_ENDPOINT", "127.0.0.1:9", 1);
  setenv("QEL_LOG", path.c_str(), 1);
  setenv("QEL_LOG_LEVEL", "DEBUG+1", 1);
  Config c = ConfigFromEnv();
  // Removed before the first check, so a failed one cannot leave them set for later tests.
  // ConfigFromEnv has already read them.
  unsetenv("OTEL_SDK_DISABLED");
  unsetenv("OTEL_EXPORTER_OTLP_ENDPOINT");
  unsetenv("QEL_LOG");
  unsetenv("QEL_LOG_LEVEL");
  EXPECT_EQ(c.LogFile, path);
  // DEBUG+1 is -4 + 1.
  EXPECT_EQ(c.Level, -3);
  EXPECT_TRUE(c.Version.empty());
  ASSERT_TRUE(telemetry::Setup(c).has_value());
  // The endpoint was set, yet the disabled SDK leaves no exporter; the file log is unaffected.
  EXPECT_EQ(detail::current().exp, nullptr);
  ASSERT_TRUE(Close().has_value());
  Json first = Json::parse(rawLines().at(0));
  EXPECT_EQ(first["otlp"], false);
}

}  // namespace
}  // namespace qel::telemetry
