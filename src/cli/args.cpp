// The flag parser the subcommands share: --name value, --name=value and boolean flags, the rest kept as positional
// words.

#include <algorithm>

#include "cli/cli.h"

namespace qel::cli {
namespace {

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Stops at the first bad flag with a failure; a name in both lists is treated as boolean, since
// that list is checked first.
Result<CliArgs> parseArgs(std::span<const std::string> args, std::span<const std::string_view> valueFlags,
                          std::span<const std::string_view> boolFlags) {
  CliArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      out.pos.insert(out.pos.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // Single-dash words such as -x, and a lone -, count as positional.
    if (!a.starts_with("--")) {
      out.pos.push_back(a);
      continue;
    }
    std::string_view body = std::string_view(a).substr(2);
    auto eq = body.find('=');
    // Only the first = splits, so --a=b=c gives name a and value b=c; without one, eq is npos and
    // substr takes the whole body.
    std::string name(body.substr(0, eq));
    if (listed(boolFlags, name)) {
      if (eq != std::string_view::npos) return Fail("--{} takes no value", name);
      out.flags[name] = "";
      continue;
    }
    if (!listed(valueFlags, name)) return Fail("unknown flag --{}", name);
    std::string value;
    if (eq != std::string_view::npos) {
      value = std::string(body.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // Takes the next word even if it starts with --, and advances i so the loop does not parse
      // it again.
      value = args[++i];
    } else {
      return Fail("--{} needs a value", name);
    }
    // On a repeated flag, flags keeps the last value while all collects each in order; the copy
    // must precede the move.
    out.flags[name] = value;
    out.all[name].push_back(std::move(value));
  }
  return out;
}

}  // namespace qel::cli
