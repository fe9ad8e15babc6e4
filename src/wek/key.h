#pragma once
// Finding the judgement-service API key, in a fixed order: the environment variable VORN_API_KEY, the credential
// store, then a configured command that prints it (wek-api-key-command). The key is never written into the
// configuration file, and no message made here holds it.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "config/config.h"
#include "keyring/keyring.h"

namespace qel::wek {

// Runs a command's words (program first) without a shell under a context; gives its standard output.
using RunCommand = std::function<Result<std::string>(const Ctx& ctx, const std::vector<std::string>& words)>;

// The inputs of one resolution; each absent or empty place is skipped.
struct KeySources {
  config::Getenv Getenv;                // the environment lookup; absent skips VORN_API_KEY
  keyring::Store* Keys = nullptr;       // the credential store (only when wek-credential-store is on); not owned
  std::string Command;                  // the text of wek-api-key-command
  std::chrono::nanoseconds Timeout{0};  // the command's limit; zero or less means 10 s
  RunCommand Run;                       // absent means execCommand below

  // The first line the command prints, trimmed. Fails with "wek-api-key-command: %w" (the splitter's error),
  // "wek-api-key-command: %s didn't finish in %s", "wek-api-key-command: %s: %w" or
  // "wek-api-key-command: %s printed nothing".
  Result<std::string> runCommand(const Ctx& ctx) const;
};

struct FoundKey {
  std::string Key;
  std::string Place;  // "VORN_API_KEY", the store's Name, or "wek-api-key-command"; empty with no key
};

// The key and where it was found. A missing stored key is passed over silently; other failures of the store and
// of the command are remembered and, when no place gave a key, returned joined by a newline (the store's first).
// Finding no key and meeting no failure gives an empty FoundKey: the caller decides what to say.
Result<FoundKey> ResolveKey(const Ctx& ctx, const KeySources& src);

// Starts the program directly (no shell) with an empty standard input, collecting its standard output and error,
// in the program's environment and working folder. When the context ends the process is killed and its streams
// get at most one more second. A failure ends with the first line of its standard error, when it wrote one.
Result<std::string> execCommand(const Ctx& ctx, const std::vector<std::string>& words);

// Whether the file .env in the folder has a line that sets VORN_API_KEY (optionally after "export "), whatever
// its value; false when the file cannot be read. No value is read or kept.
bool DotEnvHasKey(const std::string& folder);

// A duration as "10s", "1.5s", "250ms" or "1m30s".
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace qel::wek
