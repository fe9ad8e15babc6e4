#pragma once
// Live agents: the invitation, the agent listener and the review panel.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "tui/style.h"

namespace qel::ui {

class Model;
class gridMarks;
struct agentState;
struct registry;
struct hooks;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachAgents(registry& t, hooks& h);

void registerAgents(registry& t);

// What an agent suggests for the cell under the cursor, and the key hint to review it; empty when nothing.
std::pair<std::string, std::string> agentLine(const Model& m);
// The status piece of pending suggestions ("◇ 1 suggestion") found by the frame being drawn, or empty text.
std::string agentsStatus(const std::shared_ptr<agentState>& agents);

// The first screen line of a cell with the suggestion mark in its first column, when an agent suggests a change
// there; styled says the cell is drawn in a style of its own (role), which the mark then takes in bold.
std::string suggestedMark(const Model& m, std::string text, formula::Addr at, bool styled, const tui::Style& role);
// The suggested cells the frame begun marks, into the record.
bool suggestedMarks(const std::shared_ptr<agentState>& agents, gridMarks& out);

// ---- What the room calls in the program's turns ----

// In the turn of the program's new seat in its own room, the room's key: makes the person the board's host, sets
// the scope and starts listening.
void enterLocal(Model& m, const std::string& key);
// After the program left a room: closes the listener when there is one. Outside every turn.
void leftLocal(Model& m);
// After a save: a workbook saved under another name is what agents find the session by from now on.
void agentsSaved(Model& m);
// After every update, in the seat's turn: opens the next ask of an agent, or closes one the agent gave up.
void agentAsks(Model& m);
// At the start of a frame, in the seat's turn: what the board suggests on the shown sheet.
void frameAgents(Model& m);
// At the end of a frame: the suggested cells found for it point into the board, valid only in that turn.
void agentsFrameDone(const std::shared_ptr<agentState>& agents);

}  // namespace qel::ui
