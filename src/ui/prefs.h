#pragma once
// What start-up hands the session, and the session's preferences (settings.cpp).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace qel::keyring {
class Store;
}  // namespace qel::keyring

namespace qel::wek {
class Client;
}  // namespace qel::wek

namespace qel::ui {

// What start-up hands the session, set once before the program runs.
struct Settings {
  std::optional<config::Config> Config;  // the effective configuration; its Path is the file's
  // Loads the configuration again through all its layers; none when the configuration folder can't be found.
  std::function<std::optional<config::Config>()> Reload;
  std::string ThemesDir;            // the folder of the user's theme files
  keyring::Store* Keys = nullptr;   // where the judgement API key is kept; not owned, outlives the session
  // Makes a judgement client for a key typed in the session.
  std::function<Result<std::shared_ptr<wek::Client>>(std::string_view key)> Connect;
  std::vector<std::string> Notes;   // start-up problems, shown once
  std::string RecoveryDir;          // where unsaved work is kept; empty keeps none
  std::string Version;
};

struct prefs : Settings {
  bool vim = false;
  std::string preview;  // the theme the theme picker shows while it moves; empty when none
};

}  // namespace qel::ui
