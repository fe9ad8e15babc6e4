#pragma once
// Test helpers: telemetry switched on with a log file in a fresh temporary folder, and the lines it wrote.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "telemetry/telemetry_internal.h"

namespace qel::telemetry::testing {

using Json = nlohmann::ordered_json;

// A clock that stands still until moved.
class FakeClock {
 public:
  explicit FakeClock(Time t0 = Time(std::chrono::seconds(1'700'000'000))) : now_(t0.time_since_epoch().count()) {
    clock::Set([this] { return Time(Time::duration(now_.load())); });
  }
  ~FakeClock() { clock::Set(nullptr); }
  void Advance(Duration d) { now_ += std::chrono::duration_cast<Time::duration>(d).count(); }
  Time Now() const { return Time(Time::duration(now_.load())); }

 private:
  std::atomic<Time::duration::rep> now_;
};

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-telemetry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/logs/qel.log";
    detail::clearGauges();
  }
  void TearDown() override {
    (void)Close();
    std::filesystem::remove_all(dir);
  }
  void start(Level level = LevelInfo) {
    Config c;
    c.LogFile = path;
    c.Level = level;
    c.Version = "1.2.3";
    auto r = telemetry::Setup(c);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  }
  std::vector<std::string> rawLines() const {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Every record written, the "start" record left out.
  std::vector<Json> records() const {
    std::vector<Json> out;
    for (const std::string& l : rawLines()) {
      Json j = Json::parse(l);
      if (j["msg"] != "start") out.push_back(std::move(j));
    }
    return out;
  }

  std::string dir, path;
};

}  // namespace qel::telemetry::testing
