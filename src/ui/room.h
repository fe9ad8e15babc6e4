#pragma once
// The room the program may sit in, as every feature asks of it: whether it holds a seat and may take its turn,
// and whose background work the room owns. The shared-rooms feature answers these; the others ask here, never that
// feature's header. The room's side of opening, saving and restoring a workbook is the feature's answer to the files
// feature's hooks (hooks.h: openInRoom, saved, restoring, replacing, keptName).

#include <memory>
#include <string>

#include "tui/program.h"

namespace qel::room {
class Registry;
class Seat;
}  // namespace qel::room

namespace qel::ui {

class Model;
struct shareState;

// In a turn of the seat: the program holds a seat in a room, served or its own.
bool inTurn(const std::shared_ptr<shareState>& share);
// The seat the program holds; only in a turn of the seat.
room::Seat& roomSeat(const std::shared_ptr<shareState>& share);
// The registry the program opens rooms through; none while it never shared.
std::shared_ptr<room::Registry> roomRegistry(const std::shared_ptr<shareState>& share);
// The program was opened in a room of qel serve (not one of its own, made to invite agents).
bool inServedRoom(const std::shared_ptr<shareState>& share);
// The program's room is its own, made to invite agents.
bool ownRoom(const std::shared_ptr<shareState>& share);
// Makes the program's own room, with the participant's name, for the workbook shown: keyed by its file's room key
// (else "@local"), joined after the current turn.
void makeOwnRoom(Model& m, std::string participant);
// Whether the undo (redo) must be refused because another seat has built on the step; shows why.
bool undoBlocked(Model& m, bool redo);

// While the program holds a seat: the command's message, once it has run, is posted to the room instead of being
// returned (batches are opened and each command in them wrapped). Without a seat the command is returned as it is.
// In a turn of the seat.
tui::Cmd roomOwned(const std::shared_ptr<shareState>& share, tui::Cmd c);
// Whether this program follows files, links sources and runs their jobs: outside a room, or as the room's keeper.
bool linkingSeat(const std::shared_ptr<shareState>& share);
// Whether other people's seats stay in the room after this program leaves it; false without a seat.
bool othersStay(const std::shared_ptr<shareState>& share);

}  // namespace qel::ui
