#pragma once
// Live agents: the invitation, the agent listener and the review panel.
// The feature's public face: what it registers with the core at start. Another feature includes of this one only
// this header.

namespace qel::ui {

struct tables;

void registerAgents(tables& t);

}  // namespace qel::ui
