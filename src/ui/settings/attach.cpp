// What the settings attach to the core: their commands and menu entries, the theme's key release, the preferences' and
// the remote calls' messages and lines.

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/settings/settings.h"

namespace qel::ui {

// Wires the settings into the command registry, the menus and the hook lists, and keeps no state
// of its own. Commands go in first, then the menu entries that name them by id, then hooks that
// pass the model on to the settings' functions. Queued questions are sent from two hooks, init and
// after, while wekMsg and handlePrefs take the messages that come back.
void attachSettings(registry &t, hooks &h) {
  registerSettings(t);
  registerWEK(t);

  t.menu({"File"}, 50, {menuSep, menuSub("Settings")});
  t.menu({"File", "Settings"}, 30,
         {menuSep, menuCmd("settings.theme"), menuCmd("settings.wek_key"), menuSep, menuCmd("settings.config_edit"),
          menuCmd("settings.config_reload")});
  t.menu({"Data"}, 110, {menuSep, menuCmd("wek.refresh")});

  // A null runner needs no test here, since sendWEK then gives no command.
  h.init.add(hooks::initRank::sendWEK, "settings",
             [](Model &m) { return sendWEK(m.wek, m.spans ? m.spans->Parent() : telemetry::Parent{}); });
  h.release.add(hooks::releaseRank::theme, "settings", themeRelease);
  h.configure.add("settings", configure);
  h.enableWEK.add("settings", enableWEK);
  h.msg.add(hooks::msgRank::wek, "settings",
            [](Model &m, const tui::Msg &msg, tui::Cmd &cmd) { return wekMsg(m, msg, cmd); });
  h.msg.add(hooks::msgRank::prefs, "settings",
            [](Model &m, const tui::Msg &msg, tui::Cmd &cmd) { return handlePrefs(m, msg, cmd); });
  h.after.add(hooks::afterRank::wek, "settings",
              [](Model &m, const tui::Msg &, std::int64_t) -> std::optional<tui::Cmd> {
                // Without a runner this hook adds nothing; nullopt says so.
                if (!m.wek) return std::nullopt;
                return sendWEK(m.wek, m.spans ? m.spans->Parent() : telemetry::Parent{});
              });
  h.readyContext.add(hooks::readyContextRank::wek, "settings",
                     [](const Model &m) { return textLine(wekLine(m.wek, m.th, m.sheet->RemoteCalls(m.cur))); });
  h.stateLast.add(hooks::stateLastRank::wek, "settings", [](const Model &m) {
    return hooks::piece{wekBusy(m.wek), &m.th.Hint};
  });
}

}  // namespace qel::ui
