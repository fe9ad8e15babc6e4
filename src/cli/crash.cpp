// What the user sees after the crash guard caught a fault: the unsaved work kept in the recovery folder, a crash
// report in the crash folder, and one message of several lines.

#include <fmt/format.h>

#include "cli/cli.h"
#include "config/config.h"
#include "tui/program.h"
#include "ui/files/crash.h"
#include "ui/model.h"

namespace qel::cli {

std::string recoveryDir() {
  auto dir = config::Dir();
  return dir ? *dir + "/recovery" : std::string();
}

std::string crashDir() {
  auto dir = config::Dir();
  return dir ? *dir + "/crashes" : std::string();
}

namespace {

// The line that tells what became of the unsaved work, if any.
void keptLine(std::vector<std::string>& lines, const std::string& file, const std::string& kept, const Status& keepErr) {
  if (!keepErr) {
    lines.push_back("couldn't keep the unsaved changes: " + keepErr.error().Message());
  } else if (!kept.empty()) {
    lines.push_back(file.empty() ? "unsaved changes kept in " + kept + "; start qel again to restore them"
                                 : "unsaved changes kept in " + kept + "; open " + file + " again to restore them");
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string msg;
  for (const std::string& l : lines) msg += (msg.empty() ? "" : "\nqel: ") + l;
  return msg;
}

}  // namespace

Status signalled(ui::Guarded& g, const ui::Ending& e) {
  std::vector<std::string> lines{"stopped by " + tui::SignalName(e.signal)};
  keptLine(lines, g.model().Filename(), e.kept, e.keepErr);
  return std::unexpected(Error(joined(lines)).WithDetail(tui::Signalled{e.signal}));
}

Status crashed(ui::Guarded& g, const ui::Crash& c) {
  auto now = std::chrono::system_clock::now();
  auto [kept, keepErr] = g.Keep(now);
  const std::string& file = g.model().Filename();
  std::vector<std::string> lines{fmt::format("stopped on an internal error (a panic in {}: {})", c.Where, c.Value)};
  keptLine(lines, file, kept, keepErr);
  if (std::string dir = crashDir(); !dir.empty()) {
    auto [path, st] = ui::Report(c, dir, buildVersion(), buildSystem(), file, kept, keepErr, now);
    if (!st) lines.push_back("couldn't write a report: " + st.error().Message());
    else lines.push_back("a report is in " + path + "; include it when reporting the problem");
  }
  return Fail("{}", joined(lines));
}

}  // namespace qel::cli
