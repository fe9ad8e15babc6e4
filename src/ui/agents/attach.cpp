// What the agents attach to the core: their commands and menu entries, and the suggested changes' marks, line and
// state.

#include "ui/agents/agents.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"

namespace qel::ui {

void attachAgents(registry &t, hooks &h) {
  registerAgents(t);

  t.menu({"File"}, 40,
         {menuSep, menuCmd("agent.invite"), menuCmd("agent.review"), menuCmd("agent.direct"), menuCmd("agent.stop")});

  h.cellMark.add(hooks::cellMarkRank::suggested, "agents",
                 [](const Model &m, std::string text, formula::Addr at, bool, bool styled, const tui::Style &role) {
                   return suggestedMark(m, std::move(text), at, styled, role);
                 });
  h.readyContext.add(hooks::readyContextRank::agent, "agents", [](const Model &m) { return leftLine(agentLine(m)); });
  h.stateLast.add(hooks::stateLastRank::agents, "agents", [](const Model &m) {
    return hooks::piece{agentsStatus(m.agents), &m.th.Suggested};
  });
  h.rowMarks.add(hooks::rowMarksRank::suggested, "agents",
                 [](const Model &m, gridMarks &out) { return suggestedMarks(m.agents, out); });
  h.saved.add("agents", agentsSaved);
}

}  // namespace qel::ui
