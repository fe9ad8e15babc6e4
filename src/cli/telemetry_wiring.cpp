// Telemetry joined to the program: its configuration, and the spans and events of the full-screen program's steps.

#include <any>

#include "cli/cli.h"
#include "config/config.h"
#include "sheet/calc/recalc.h"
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

namespace {

// The trace the full-screen program hangs on a workbook; none in headless use.
telemetry::Trace* traceOf(const std::any& t) {
  if (auto p = std::any_cast<telemetry::Trace*>(&t)) return *p;
  return nullptr;
}

// Ends the trace's latest begun step, or records a plain event when there is no trace or no begun step.
void endSpan(const std::any& trace, std::string_view name, sheet::Elapsed took, telemetry::Attrs attrs) {
  if (!telemetry::End(traceOf(trace), attrs)) {
    telemetry::Event(name, std::chrono::duration_cast<telemetry::Duration>(took), attrs);
  }
}

void connectModelHooks() {
  sheet::onStepBegin = [](const std::any& trace, std::string_view step) { telemetry::Begin(traceOf(trace), step); };
  sheet::onRecalc = [](const std::any& trace, bool full, std::int64_t evaluated, std::int64_t cells,
                       std::int64_t volatileCells, bool circular, sheet::Elapsed took) {
    telemetry::Set("cells", cells);
    endSpan(trace, "recalc", took,
            {{"full", full}, {"evaluated", evaluated}, {"cells", cells}, {"volatile", volatileCells},
             {"circular", circular}});
  };
  sheet::onPivot = [](const std::any& trace, std::int64_t records, std::int64_t groups, std::int64_t cells,
                      bool failed, sheet::Elapsed took) {
    endSpan(trace, "pivot", took, {{"records", records}, {"groups", groups}, {"cells", cells}, {"failed", failed}});
  };
  sheet::onLive = [](const std::any& trace, std::int64_t rows, std::int64_t cells, bool reset, sheet::Elapsed took) {
    endSpan(trace, "live", took, {{"rows", rows}, {"cells", cells}, {"reset", reset}});
  };
}

}  // namespace

Result<telemetry::Closer> startTelemetry(const telemetry::Config& tc) {
  auto closer = telemetry::Setup(tc);
  // With telemetry off the hooks stay empty, so the model reads no clock at all.
  if (closer && telemetry::Enabled()) connectModelHooks();
  return closer;
}

}  // namespace qel::cli
