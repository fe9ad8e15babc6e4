// What linked files and sources attach to the core: their commands and menu entries, the source screen's keys, mouse
// and lines, the commands it takes, and the upkeep of the links.

#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/links/links.h"
#include "ui/model.h"

namespace qel::ui {

// Connects linked files and source sheets to the core by adding their commands, a submenu under
// Data and a set of hooks. The links are synchronised once at the start and again after messages,
// which is what keeps followers scheduled. The source screen plugs in its own keys, mouse,
// commands and lines, and its hooks report whether they took the event.
void attachLinks(registry &t, hooks &h) {
  registerLinks(t);

  t.menu(
      {"Data"}, 100,
      {menuSub("Linked file", {menuCmd("data.link"), menuCmd("data.link_source"), menuSep, menuCmd("data.link_follow"),
                               menuCmd("data.link_reload"), menuCmd("data.link_rows"), menuSep, menuCmd("data.unlink"),
                               menuSep, menuCmd("data.source_all"), menuCmd("data.source_reload")})});

  h.init.add(hooks::initRank::syncLinks, "links", syncLinks);
  h.readyKey.add(hooks::readyKeyRank::source, "links", sourceReadyKey);
  h.mouse.add("links", sourceMouse);
  h.answerNow.add("links", [](Model &m) { return runSourceJobsNow(m.linked, m); });
  h.msg.add(hooks::msgRank::links, "links", linkMsg);
  h.after.add(hooks::afterRank::links, "links",
              [](Model &m, const tui::Msg &, std::int64_t) { return someCmd(syncLinks(m)); });
  h.available.add(hooks::availableRank::source, "links", sourceEnabled);
  h.whyOff.add("links", sourceWhyOff);
  // A handled command may still return an empty Cmd, so handling is told by the optional: nullopt
  // alone passes the command on.
  h.takeAllowed.add("links", [](Model &m, const command &c) -> std::optional<tui::Cmd> {
    if (auto [r, handled] = sourceCommand(m, c); handled) return r;
    return std::nullopt;
  });
  h.screen.add(hooks::screenRank::source, "links", [](Model &m, std::vector<std::string> &lines) {
    // Returning false before any line is added leaves the drawing of other screens to the hooks
    // that follow.
    if (!onSourceScreen(m)) return false;
    for (std::string &l : sourceLines(m)) lines.push_back(std::move(l));
    return true;
  });
  h.lastContext.add(hooks::lastContextRank::linked, "links",
                    [](const Model &m) { return textLine(linkedLine(m, m.th)); });
}

}  // namespace qel::ui
