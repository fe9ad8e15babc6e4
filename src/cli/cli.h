#pragma once
// The program entry: the command line's words in, an exit status out. main() only builds the streams and calls Run,
// so tests drive the whole command line through the same path as a user.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace qel::cli {

// Exit statuses: success, an ordinary error, a usage error of a subcommand.
inline constexpr int kExitOK = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

struct Env {
  std::ostream* stdout_;
  std::ostream* stderr_;
};

// The version text: the release version, then " (" and the first 12 characters of the source revision and ")" when
// the build recorded one.
std::string buildVersion();

// Runs the command line (args excludes the program name) and gives the exit status. Errors go to env.stderr_ as
// "qel: " and the message.
int Run(std::span<const std::string_view> args, const Env& env);

}  // namespace qel::cli
