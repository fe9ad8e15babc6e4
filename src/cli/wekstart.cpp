// The judgement client of a full-screen session: the key from the environment or the credential store, or a lazy
// client that runs the key command at the first question.

#include <unistd.h>

#include "cli/cli.h"
#include "config/config.h"
#include "wek/key.h"
#include "wek/wek.h"

namespace qel::cli {

// Settles at the start of a session which client it gets, and gathers notes about what went wrong
// instead of failing. A key found at once builds the client directly; otherwise a configured
// command is wrapped for later, and with neither the client is null. Both ways of building go
// through wekConfig, so they read the same address and model settings.
wekSettings wekConfig(const config::Config& cfg, std::string key) {
  return {std::move(key), cfg.String("wek-base-url"), cfg.String("wek-model")};
}

std::pair<std::shared_ptr<wek::Client>, std::vector<std::string>> startWEK(const config::Config& cfg,
                                                                           keyring::Store* keys, const Env& env) {
  std::vector<std::string> notes;
  wek::KeySources src;
  src.Getenv = env.getenv;
  src.Keys = keys;
  // The command is left out of these sources, and the lookup's context is limited to ten seconds.
  auto found = wek::ResolveKey(Ctx::Background().WithTimeout(std::chrono::seconds(10)), src);
  if (!found) notes.push_back("WEK API key: " + found.error().Message());
  std::string key = found ? found->Key : std::string();
  if (key.empty()) {
    std::string command = cfg.String("wek-api-key-command");
    if (!command.empty()) {
      // Captures copies, since the callback outlives this call and its cfg reference.
      wek::Connect connect = [cfg, command]() -> Result<std::shared_ptr<wek::Client>> {
        // Fresh sources holding just the command.
        wek::KeySources only;
        only.Command = command;
        auto k = wek::ResolveKey(Ctx::Background(), only);
        if (!k) return std::unexpected(k.error());
        wekSettings w = wekConfig(cfg, k->Key);
        return wek::NewClient(w.key, w.baseURL, w.model);
      };
      return {wek::NewLazyClient(std::move(connect)), notes};
    }
    char cwd[4096];
    // A path too long for the buffer makes getcwd fail, which merely skips the hint.
    if (::getcwd(cwd, sizeof cwd) && wek::DotEnvHasKey(cwd))
      notes.push_back("qel no longer reads VORN_API_KEY from .env files: run qel config set-key to store it");
    return {nullptr, notes};
  }
  wekSettings w = wekConfig(cfg, key);
  auto client = wek::NewClient(w.key, w.baseURL, w.model);
  if (!client) {
    notes.push_back("WEK: " + client.error().Message());
    return {nullptr, notes};
  }
  return {*client, notes};
}

}  // namespace qel::cli
