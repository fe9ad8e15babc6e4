// What the user sees after the crash guard caught a fault: the unsaved work kept in the recovery folder, a crash
// report in the crash folder, and one message of several lines.

#include <fmt/format.h>

#include "cli/cli.h"
#include "config/config.h"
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

Status crashed(ui::Guarded& g, const ui::Crash& c) {
  auto now = std::chrono::system_clock::now();
  auto [kept, keepErr] = g.Keep(now);
  const std::string& file = g.model().Filename();
  std::vector<std::string> lines{fmt::format("stopped on an internal error (a panic in {}: {})", c.Where, c.Value)};
  if (!keepErr) {
    lines.push_back("couldn't keep the unsaved changes: " + keepErr.error().Message());
  } else if (!kept.empty()) {
    lines.push_back(file.empty() ? "unsaved changes kept in " + kept + "; start qel again to restore them"
                                 : "unsaved changes kept in " + kept + "; open " + file + " again to restore them");
  }
  if (std::string dir = crashDir(); !dir.empty()) {
    auto [path, st] = ui::Report(c, dir, buildVersion(), buildSystem(), file, kept, keepErr, now);
    if (!st) lines.push_back("couldn't write a report: " + st.error().Message());
    else lines.push_back("a report is in " + path + "; include it when reporting the problem");
  }
  std::string msg;
  for (const std::string& l : lines) msg += (msg.empty() ? "" : "\nqel: ") + l;
  return Fail("{}", msg);
}

}  // namespace qel::cli
