// Errors that carry an exit status of their own, and the status a run ends with.

#include <string>

#include <fmt/format.h>

#include "cli/cli.h"

namespace qel::cli {
namespace {

// Exit errors are told apart by their code; the status follows the prefix.
constexpr std::string_view kExitCode = "exit:";
constexpr std::string_view kSilentCode = "exit-silent:";

std::optional<int> statusIn(std::string_view code) {
  for (auto prefix : {kExitCode, kSilentCode}) {
    if (code.starts_with(prefix)) return std::stoi(std::string(code.substr(prefix.size())));
  }
  return std::nullopt;
}

}  // namespace

Error ExitError(int code, std::optional<std::string> message) {
  if (!message) return Error(fmt::format("exit status {}", code), fmt::format("{}{}", kSilentCode, code));
  return Error(std::move(*message), fmt::format("{}{}", kExitCode, code));
}

std::optional<int> ExitStatusOf(const Error& err) {
  std::optional<int> found;
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (auto s = statusIn(e->Code())) found = s;
  }
  return found;
}

bool Silent(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Code().starts_with(kSilentCode)) return true;
  }
  return false;
}

}  // namespace qel::cli
