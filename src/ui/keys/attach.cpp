// What the keys attach to the core: the command line, the help, the palette and the vim keys; their commands and menu
// entries, and the vim keys' hold on keys, messages, the mode word and the context line.

#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/keys/keys.h"
#include "ui/model.h"

namespace qel::ui {

void attachKeys(registry &t, hooks &h) {
  registerCmdLine(t);
  registerHelp(t);
  registerPalette(t);
  registerVim(t);

  t.menu({"File", "Settings"}, 20, {menuCmd("settings.vim")});
  t.menu({"View"}, 30, {menuSep, menuCmd("Command palette", "palette"), menuCmd("help")});
  t.menu({"Help"}, 10,
         {menuCmd("Search the menus", "palette"), menuCmd("help"), menuCmd("help.functions"), menuSep,
          menuCmd("help.about")});

  h.begin.add(hooks::beginRank::vimCapture, "keys", [](Model &m, const tui::Msg &msg) { vimCapture(m.vim, msg); });
  h.readyKey.add(hooks::readyKeyRank::vim, "keys", [](Model &m, const tui::KeyPressMsg &k) -> std::optional<tui::Cmd> {
    if (!m.prefs.vim) return std::nullopt;
    if (auto [c, took] = vimKeyPress(m, k); took) return c;
    return std::nullopt;
  });
  h.viewKey.add("keys", [](Model &m, const tui::KeyPressMsg &k,
                           const hooks::viewKeyTo &plain) -> std::optional<tui::Cmd> {
    if (!m.prefs.vim) return std::nullopt;
    return vimViewKey(m, k, plain);
  });
  h.msg.add(hooks::msgRank::vim, "keys", vimMsg);
  h.settle.add("keys", vimSettle);
  h.followsEnd.add("keys", [](const Model &m) { return vimVisualOn(m.vim, m); });
  h.readyIndicator.add(hooks::readyIndicatorRank::vim, "keys", [](const Model &m) {
    return std::string(!m.prefs.vim ? "" : vimVisualOn(m.vim, m) ? "VISUAL" : "NORMAL");
  });
  h.readyContext.add(hooks::readyContextRank::vim, "keys",
                     [](const Model &m) { return m.prefs.vim ? textLine(vimLine(m)) : std::nullopt; });
}

}  // namespace qel::ui
