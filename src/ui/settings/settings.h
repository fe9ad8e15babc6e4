#pragma once
// The settings commands and the background half of the API key dialog.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "functions/remote.h"
#include "telemetry/telemetry.h"
#include "tui/msg.h"
#include "tui/program.h"

namespace qel::keyring {
class Store;
}
namespace qel::wek {
class Client;
class Cache;
}

namespace qel::ui::theme {
struct Theme;
}  // namespace qel::ui::theme

namespace qel::ui {

class Model;
struct dialogs;
struct grid;
struct wekRunner;

struct registry;
struct hooks;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachSettings(registry& t, hooks& h);

// settings.theme, settings.config_edit, settings.config_reload and settings.wek_key.
void registerSettings(registry& t);

// Stores the key (30 s), makes a client with connect and checks it (15 s); the result comes back as the settings'
// key message. No error or check text holds the key.
tui::Cmd saveKeyCmd(keyring::Store* keys, std::string key,
                    std::function<Result<std::shared_ptr<wek::Client>>(std::string_view)> connect);

// wek.refresh.
void registerWEK(registry& t);

// A key release for an open theme picker (the held space bar that peeks).
void themeRelease(const dialogs& d, const tui::KeyReleaseMsg& k);

// The workbook shown asks its judgement calls through the runner's cache, when the judgement feature is on.
void remoteToBook(const std::shared_ptr<wekRunner>& wek, const grid& g);

// ---- The settings and the judgement runner ----

// Applies the options the session follows; the theme's problem or "".
std::string applyConfig(Model& m);
tui::Cmd editConfig(Model& m);
void reloadConfig(Model& m);
void askKey(Model& m);
void keySaved(Model& m, std::shared_ptr<wek::Client> client, const std::string& err, const std::string& check);
// The messages of the settings; false for any other message.
bool handlePrefs(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
// The theme picker's pick: applied, and written into the configuration file.
void keepTheme(Model& m, std::string_view name);
// The picker's preview: the whole screen in that theme at once; "" puts the configured one back.
void previewTheme(Model& m, std::string_view name);
// Model::Configure: applies the configuration of the settings just stored and sets the start-up warning.
void configure(Model& m);
// The commands that ask the next queued questions, at most 8 in flight; none without a runner.
tui::Cmd sendWEK(const std::shared_ptr<wekRunner>& wek, telemetry::Parent parent);
// The runner's messages; false for any other message.
bool wekMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
// A newly saved key's client; the runner's cache and queue stay.
void setWEKClient(const std::shared_ptr<wekRunner>& wek, std::shared_ptr<wek::Client> client);
// Model::EnableWEK: turns the judgement feature on with the client and an answer cache.
void enableWEK(Model& m, std::shared_ptr<wek::Client> client, std::shared_ptr<wek::Cache> cache);
// The status text while questions are outstanding, else "".
std::string wekBusy(const std::shared_ptr<wekRunner>& wek);
// The context line of a cell that makes judgement calls, else "".
std::string wekLine(const std::shared_ptr<wekRunner>& wek, const theme::Theme& th,
                    const std::vector<functions::RemoteCall>& calls);

}  // namespace qel::ui
