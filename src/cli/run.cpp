#include <ostream>

#include <fmt/format.h>

#include "base/unicode.h"
#include "cli/cli.h"

namespace qel::cli {
namespace {

constexpr std::string_view kVersionUsage = "usage: qel version [--format text|json|nuon]";

std::string toolchain() { return fmt::format("g++ {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__); }

constexpr std::string_view kOS =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "darwin";
#else
    "linux";
#endif

constexpr std::string_view kArch =
#if defined(__x86_64__)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#else
    "unknown";
#endif

int usage(const Env& env, std::string_view line) {
  *env.stderr_ << "qel: " << line << "\n";
  return kExitUsage;
}

int runVersion(std::span<const std::string_view> args, const Env& env) {
  std::string format = "text";
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    std::string_view value;
    if (a == "--format" || a == "-format") {
      if (i + 1 >= args.size()) return usage(env, kVersionUsage);
      value = args[++i];
    } else if (a.starts_with("--format=")) {
      value = a.substr(9);
    } else {
      return usage(env, kVersionUsage);
    }
    format = unicode::AsciiLower(value);
    if (format != "text" && format != "json" && format != "nuon") {
      *env.stderr_ << "qel: --format " << value << ": text, json or nuon\n" << kVersionUsage << "\n";
      return kExitUsage;
    }
  }
  if (format == "text") {
    *env.stdout_ << fmt::format("qel {} {} {}/{}\n", buildVersion(), toolchain(), kOS, kArch);
  } else if (format == "json") {
    *env.stdout_ << fmt::format("{{\n  \"version\": \"{}\",\n  \"gcc\": \"{}\",\n  \"os\": \"{}\",\n  \"arch\": \"{}\"\n}}\n",
                                buildVersion(), toolchain(), kOS, kArch);
  } else {
    *env.stdout_ << fmt::format("{{version: \"{}\", gcc: \"{}\", os: {}, arch: {}}}\n", buildVersion(), toolchain(),
                                kOS, kArch);
  }
  if (!*env.stdout_) {
    *env.stderr_ << "qel: write version: output failed\n";
    return kExitError;
  }
  return kExitOK;
}

}  // namespace

int Run(std::span<const std::string_view> args, const Env& env) {
  if (!args.empty() && (args[0] == "version" || args[0] == "--version")) return runVersion(args.subspan(1), env);
  if (args.empty()) return runVersion({}, env);
  *env.stderr_ << "qel: unknown command " << args[0] << "\n";
  return kExitUsage;
}

}  // namespace qel::cli
