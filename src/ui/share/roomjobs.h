#pragma once
// The room's share of a program's background work. In a shared room every seat's program holds the same notebook
// run state and the same linked-source host, so the room has one run queue, one stream registry, one source host
// and one count of running source jobs. The results of that work are posted to the room and handled by its keeper
// (the first person's seat), never by whichever seat happened to start it, so a run goes on when that seat leaves.
// Only the keeper follows linked files, links sources, starts source jobs and polls source files.

#include <cstdint>
#include <functional>
#include <string>

#include "tui/msg.h"
#include "ui/share/share.h"

namespace qel::room {
class Seat;
}

namespace qel::ui {

class Model;

// At the end of each update of the seat that follows the room's links: whether the room's agents read their
// copies' links out of the workbook's folder, as this program does once its person trusts the workbook.
void agentsFollow(Model& m);
// A fresh seat takes the room's records: "nb" the notebook run state and "sources" the linked-source host, made
// from the program's own by the seat that makes them. In a turn of the seat.
void takeRoomRecords(Model& m, room::Seat& seat);
// After the program left a room while still showing its workbook: when the room closed, its running cells stop;
// when it stays open, the room keeps its records and the program takes fresh ones and drops its followers.
void leftRoom(Model& m, bool closed, bool onRoomBook);
// Before the program replaces its workbook in a turn: when others stay, the room's records are left to them.
void keepRoomRecords(Model& m);

// The keeper takes the room's inbox: posted messages go to update as if this program's own commands had returned
// them, an agent's request to run a cell goes to agentRunCell. In a turn of the seat.
tui::Cmd takeRoomInbox(Model& m, room::Seat& seat, const std::function<tui::Cmd(const tui::Msg&)>& update);
// An agent's request to run the cell at index (from 0) of the named notebook, run as the person's own run would.
tui::Cmd agentRunCell(Model& m, const std::string& notebook, std::int64_t cell, const std::string& agent);

}  // namespace qel::ui
