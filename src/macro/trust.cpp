// This machine's id and the trust mark of a workbook's code.
#include "macro/trust.h"

#include <fmt/format.h>

#include <random>

#include "base/file.h"
#include "base/text.h"
#include "config/config.h"
#include "macro/store.h"

namespace qel::macro {

std::string MachineIDIn(const std::string& dir) {
  if (dir.empty()) return {};
  std::string path = dir + "/machine-id";
  if (auto have = ReadFile(path)) {
    std::string_view t = TrimSpace(*have);
    if (t.size() >= 16) return std::string(t);
  }
  std::random_device rd;
  std::string id;
  for (int i = 0; i < 16; ++i) id += fmt::format("{:02x}", static_cast<unsigned>(rd() & 0xFF));
  if (!MakeDirs(dir, 0700) || !WriteFileAtomic(path, id + "\n", 0600)) return {};
  return id;
}

std::string MachineID() {
  auto dir = config::Dir();
  return dir ? MachineIDIn(*dir) : std::string();
}

bool Trusted(const sheet::Workbook& wb, std::string_view machine) {
  return !wb.MacroOrigin().empty() && wb.MacroOrigin() == machine;
}

void Vouch(sheet::Workbook& wb, std::string_view machine) {
  if (!machine.empty()) SetMacroOrigin(wb, std::string(machine));
}

}  // namespace qel::macro
