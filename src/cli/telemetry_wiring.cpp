#include "cli/cli.h"
#include "config/config.h"
#include "telemetry/telemetry.h"

namespace qel::cli {

telemetry::Config telemetryConfig(const config::Config& cfg) {
  telemetry::Config tc = telemetry::ConfigFromEnv();
  // The configuration already layers defaults, the file, the environment and the flags, so its values win.
  if (auto v = cfg.String("log-file"); !v.empty()) tc.LogFile = v;
  if (auto v = cfg.String("otlp-endpoint"); !v.empty()) tc.OTLP.Endpoint = v;
  if (auto v = cfg.String("log-level"); !v.empty()) tc.Level = telemetry::ParseLevel(v, tc.Level);
  std::string rev = QEL_REVISION;
  tc.Version = rev.empty() ? std::string(QEL_RELEASE) : rev;
  return tc;
}

Result<telemetry::Closer> startTelemetry(const telemetry::Config& tc) { return telemetry::Setup(tc); }

}  // namespace qel::cli
