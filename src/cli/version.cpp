#include <string>

#include "cli/cli.h"

namespace qel::cli {

std::string buildVersion() {
  std::string v = QEL_RELEASE;
  if (v.empty()) v = "(devel)";
  std::string rev = QEL_REVISION;
  if (!rev.empty()) v += " (" + rev.substr(0, 12) + ")";
  return v;
}

}  // namespace qel::cli
