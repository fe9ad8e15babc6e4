#pragma once
// Agents in the full-screen program: inviting agents on this computer to work in the workbook (which turns the
// program's own workbook into a local room and starts the agent listener), stopping the invitation, letting agents
// edit directly, and reviewing their suggestions in the review panel.
//
// Once the program has a seat, every update and every frame is one turn of that seat, so the program and the
// agents never touch the workbook at the same time.
#include <functional>
#include <string>
#include <utility>

#include <memory>

#include "formula/ref.h"
#include "tui/program.h"
#include "tui/style.h"

namespace qel::room {
class Registry;
}

namespace qel::ui {

class Model;
struct tables;

void registerAgents(tables& t);

// --listen: invites agents with the whole workbook as what they may change.
void Listen(Model& m);
// Closes the listener when there is one ("Stopped inviting agents").
void StopListening(Model& m);

// The program's room registry once it invited agents; none before.
std::shared_ptr<room::Registry> agentRooms(const Model& m);

// Whether the update or frame must first take the seat's turn: the program has a seat and is not in its turn.
bool agentTurnNeeded(const Model& m);
// The first screen line of a cell with the suggestion mark in its first column, when an agent suggests a change
// there; styled says the cell is drawn in a style of its own (role), which the mark then takes in bold.
std::string suggestedMark(const Model& m, std::string text, formula::Addr at, bool styled, const tui::Style& role);
// What an agent suggests for the cell under the cursor, and the key hint to review it; empty when nothing.
std::pair<std::string, std::string> agentLine(const Model& m);
// The status piece of pending suggestions ("◇ 1 suggestion"), or empty text.
std::string agentsStatus(const Model& m);
// Runs fn as the seat's turn; a room message is handled here, in the turn.
tui::Step agentUpdate(Model& m, const tui::Msg& msg, const std::function<tui::Step()>& fn);
tui::Frame agentView(Model& m, const std::function<tui::Frame()>& fn);

}  // namespace qel::ui
