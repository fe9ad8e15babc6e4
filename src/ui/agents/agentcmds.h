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
struct shareState;
struct registry;

// --listen: invites agents with the whole workbook as what they may change.
void Listen(Model& m);
// Closes the listener when there is one ("Stopped inviting agents").
void StopListening(Model& m);

// The program's own room registry once it invited agents; none before, and none in a room of qel serve.
std::shared_ptr<room::Registry> agentRooms(const std::shared_ptr<shareState>& share);

}  // namespace qel::ui
