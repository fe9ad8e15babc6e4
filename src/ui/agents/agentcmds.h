#pragma once
// Agents in the full-screen program: inviting agents on this computer to work in the workbook (which turns the
// program's own workbook into a local room and starts the agent listener), stopping the invitation, letting agents
// edit directly, and reviewing their suggestions in the review panel.
//
// The room is a room like any other: the program takes its turns through the room wrapper (Shared), so the
// program and the agents never touch the workbook at the same time.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "formula/ref.h"
#include "tui/program.h"
#include "tui/style.h"
#include "ui/agents/agents.h"

namespace qel::room {
class Registry;
class Seat;
}  // namespace qel::room

namespace qel::ui {

class Model;
struct tables;
struct joinReq;

// --listen: invites agents with the whole workbook as what they may change.
void Listen(Model& m);
// Closes the listener when there is one ("Stopped inviting agents").
void StopListening(Model& m);

// The program's own room registry once it invited agents; none before, and none in a room of qel serve.
std::shared_ptr<room::Registry> agentRooms(const Model& m);

// In the turn of the program's new seat in its own room: takes the seat, records the saved state, makes the
// person the board's host, sets the scope and starts listening; gives the wait for the room's news.
tui::Cmd enterLocal(Model& m, const std::shared_ptr<room::Seat>& seat, const joinReq& req);
// After the program left a room: closes the listener when there is one. Outside every turn.
void leftLocal(Model& m);
// After every update, in the seat's turn: opens the next ask of an agent, or closes one the agent gave up.
void agentAsks(Model& m);
// At the start of a frame, in the seat's turn: what the board suggests on the shown sheet.
void frameAgents(Model& m);
// At the end of a frame: the suggested cells found for it point into the board, valid only in that turn.
void agentsFrameDone(Model& m);

// A seat's short label: the name cut to 10 columns with "…", after "◆ " for an agent; a person's trimmed.
std::string peerLabel(std::string_view name, bool agent);


}  // namespace qel::ui
