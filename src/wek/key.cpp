// Key resolution, the key command and the .env probe.

#include "base/text.h"
#include "wek/key.h"

#include <fstream>

#include "base/numtext.h"

namespace qel::wek {
namespace {

constexpr auto kDefaultTimeout = std::chrono::seconds(10);

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) { return numtext::DurationText(d); }

Result<std::string> KeySources::runCommand(const Ctx& ctx) const {
  auto words = config::SplitCommand(Command);
  if (!words) return FailWrap(words.error(), "wek-api-key-command: ");
  // front() needs at least one word; blank text must already have failed in SplitCommand with
  // "empty command".
  const std::string& program = words->front();
  auto limit = Timeout > std::chrono::nanoseconds::zero() ? Timeout : std::chrono::nanoseconds(kDefaultTimeout);
  Ctx run = ctx.WithTimeout(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
  auto out = Run ? Run(run, *words) : execCommand(run, *words);
  // Tested before the result, so a command killed at its limit is reported by that limit and not
  // as "signal: killed". Output that arrives after the deadline is dropped too.
  if (run.deadline && std::chrono::steady_clock::now() >= *run.deadline) {
    return Fail("wek-api-key-command: {} didn't finish in {}", program, DurationText(limit));
  }
  if (!out) return FailWrap(out.error(), "wek-api-key-command: {}: ", program);
  std::string_view first = *out;
  // Later lines are ignored, even when the first is blank: "\nkey\n" counts as printing nothing.
  first = TrimSpace(first.substr(0, first.find('\n')));
  if (first.empty()) return Fail("wek-api-key-command: {} printed nothing", program);
  return std::string(first);
}

Result<FoundKey> ResolveKey(const Ctx& ctx, const KeySources& src) {
  if (src.Getenv) {
    std::string v(TrimSpace(src.Getenv("VORN_API_KEY")));
    // A variable of blanks counts as unset and lets the search go on.
    if (!v.empty()) return FoundKey{std::move(v), "VORN_API_KEY"};
  }
  std::vector<std::string> failures;
  if (src.Keys != nullptr) {
    auto got = src.Keys->Get(ctx);
    if (got) {
      std::string v(TrimSpace(*got));
      if (!v.empty()) return FoundKey{std::move(v), src.Keys->Name()};
    } else if (!Is(got.error(), keyring::ErrNotFound)) {
      failures.push_back(got.error().Message());
    }
  }
  if (!src.Command.empty()) {
    auto got = src.runCommand(ctx);
    // Success here discards a store failure remembered above.
    if (got) return FoundKey{std::move(*got), "wek-api-key-command"};
    failures.push_back(got.error().Message());
  }
  if (failures.empty()) return FoundKey{};
  std::string joined = failures[0];
  for (std::size_t i = 1; i < failures.size(); ++i) joined += "\n" + failures[i];
  return std::unexpected(Error(std::move(joined)));
}

bool DotEnvHasKey(const std::string& folder) {
  std::ifstream in(folder + "/.env", std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 64 * 1024) return false;  // as a line scanner with a 64 KiB buffer stops
    std::string_view l = TrimSpace(line);
    if (l.starts_with("export ")) l = TrimSpace(l.substr(7));
    auto eq = l.find('=');
    // The whole name before the first "=" must match, so "VORN_API_KEY = abc" counts, while "#
    // VORN_API_KEY=abc" keeps its "#" and doesn't.
    if (eq != std::string_view::npos && TrimSpace(l.substr(0, eq)) == "VORN_API_KEY") return true;
  }
  return false;
}

}  // namespace qel::wek
