// qel version: the release, the revision and the toolchain the program was built with.

#include <ostream>

#include <fmt/format.h>

#include "base/unicode.h"
#include "cli/cli.h"

namespace qel::cli {
namespace {

// Turns facts fixed at build time, the release and revision macros and the compiler's predefined
// ones, into the strings that describe this program. buildVersion and buildSystem hand them to
// other code. runVersion checks its arguments first, then prints the same facts in one of three
// forms, so nothing is written before a usage error.
constexpr std::string_view kVersionUsage = "usage: qel version [--format text|json|nuon]";

// Names the target compiled for; whatever is neither Windows nor Apple counts as linux.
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

std::string toolchain() { return fmt::format("g++ {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__); }

}  // namespace

// With release "1.2" and revision "0123456789abcdef" this gives "1.2 (0123456789ab)"; an empty
// revision adds no brackets, and a shorter one is kept whole.
std::string buildVersion() {
  std::string v = QEL_RELEASE;
  if (v.empty()) v = "(devel)";
  std::string rev = QEL_REVISION;
  if (!rev.empty()) v += " (" + rev.substr(0, 12) + ")";
  return v;
}

std::string buildSystem() { return fmt::format("{}/{}, {}", kOS, kArch, toolchain()); }

Status runVersion(std::span<const std::string> args, const Env& env) {
  static constexpr std::string_view kValue[] = {"format"};
  static constexpr std::string_view kBool[] = {"help"};
  auto parsed = parseArgs(args, kValue, kBool);
  if (!parsed) return std::unexpected(usageError(kVersionUsage, ""));
  // Help is answered before the positional check, so a stray argument beside --help still prints
  // the usage and succeeds.
  if (parsed->Has("help")) {
    *env.stdout_ << kVersionUsage << "\n";
    return flushed(env);
  }
  if (!parsed->pos.empty()) return std::unexpected(usageError(kVersionUsage, ""));
  // Matching ignores case, so JSON selects json, while the error below quotes the value as typed.
  std::string format = unicode::AsciiLower(parsed->flags["format"]);
  if (format.empty()) format = "text";
  if (format != "text" && format != "json" && format != "nuon") {
    return std::unexpected(ExitError(
        kExitUsage, fmt::format("--format {}: text, json or nuon\n{}", parsed->flags["format"], kVersionUsage)));
  }
  std::ostream& out = *env.stdout_;
  if (format == "text") {
    out << fmt::format("qel {} {} {}/{}\n", buildVersion(), toolchain(), kOS, kArch);
  } else if (format == "json") {
    out << fmt::format("{{\n  \"version\": \"{}\",\n  \"gcc\": \"{}\",\n  \"os\": \"{}\",\n  \"arch\": \"{}\"\n}}\n",
                       buildVersion(), toolchain(), kOS, kArch);
  } else {
    // Doubled braces print as single ones; version and gcc are quoted because they can hold
    // spaces, os and arch are bare words.
    out << fmt::format("{{version: \"{}\", gcc: \"{}\", os: {}, arch: {}}}\n", buildVersion(), toolchain(), kOS,
                       kArch);
  }
  return flushed(env);
}

}  // namespace qel::cli
