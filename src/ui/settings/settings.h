#pragma once
// The settings commands and the background half of the API key dialog.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tui/msg.h"

namespace qel::keyring {
class Store;
}
namespace qel::wek {
class Client;
}

namespace qel::ui {

class Model;

struct tables;

// settings.theme, settings.config_edit, settings.config_reload and settings.wek_key.
void registerSettings(tables& t);

// Stores the key (30 s), makes a client with connect and checks it (15 s); the result comes back as the settings'
// key message. No error or check text holds the key.
tui::Cmd saveKeyCmd(keyring::Store* keys, std::string key,
                    std::function<Result<std::shared_ptr<wek::Client>>(std::string_view)> connect);

// wek.refresh.
void registerWEK(tables& t);

// A key release for an open theme picker (the held space bar that peeks).
void themeRelease(Model& m, const tui::KeyReleaseMsg& k);

// The workbook shown asks its judgement calls through the runner's cache, when the judgement feature is on.
void remoteToBook(Model& m);

}  // namespace qel::ui
