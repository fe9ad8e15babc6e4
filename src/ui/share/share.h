#pragma once
// Shared rooms: turns, the room's news and what a person sees of the others.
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

namespace qel::sheet {
class Sheet;
}  // namespace qel::sheet

namespace qel::room {
class Registry;
class Seat;
}  // namespace qel::room

namespace qel::ui {

class Model;
class gridMarks;
struct tables;
struct hooks;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachShare(tables& t, hooks& h);

// Registers share.who and share.hand.
void registerShare(tables& t);
// Whether this program may change the workbook now: without a seat, in edit mode, or as the writer; otherwise
// false with the warning that names the writer.
bool seatMayEdit(Model& m);

// The name shown for the workbook: in a served room without a file, its "@" key; otherwise empty.
std::string roomTitle(const Model& m);
// The room's context line in READY mode.
std::string shareLine(const Model& m);
// The room's part of the status line.
std::string peersStatus(const Model& m);
// Reads the room once at the start of a frame.
void frameShare(Model& m);

// After a committed entry: warns when it replaced a change another seat made while this one typed.
void overwrote(Model& m, sheet::Sheet* entrySheet);
// Notes where cell entry began, for overwrote.
void entryStarted(Model& m);

// The style of a cell under a peer's cursor; none when no peer is there.
const tui::Style* peerRole(const Model& m, formula::Addr at);
// The cell's first line with the corner mark of a peer's fresh change.
std::string changedMark(const Model& m, std::string text, formula::Addr at, bool roleStyled, const tui::Style& style);
// The peer tags of a row header and their count.
std::pair<std::string, int> rowTags(const Model& m, std::int64_t row);
// The peers' cursors and fresh changes the frame begun draws in the grid, into the record.
bool peerMarks(const Model& m, gridMarks& out);

// In a turn of the seat: the program holds a seat in a room, served or its own.
bool inTurn(const Model& m);
// The seat the program holds; only in a turn of the seat.
room::Seat& roomSeat(const Model& m);
// The registry the program opens rooms through; none while it never shared.
std::shared_ptr<room::Registry> roomRegistry(const Model& m);
// The program was opened in a room of qel serve (not one of its own, made to invite agents).
bool inServedRoom(const Model& m);
// The program's room is its own, made to invite agents.
bool ownRoom(const Model& m);
// Makes the program's own room, with the participant's name, for the workbook shown: keyed by its file's room key
// (else "@local"), joined after the current turn.
void makeOwnRoom(Model& m, std::string participant);
// Whether the undo (redo) must be refused because another seat has built on the step; shows why.
bool undoBlocked(Model& m, bool redo);

// ---- The room's share of background work (roomjobs.cpp) ----

// While the program holds a seat: the command's message, once it has run, is posted to the room instead of being
// returned (batches are opened and each command in them wrapped). Without a seat the command is returned as it is.
// In a turn of the seat.
tui::Cmd roomOwned(Model& m, tui::Cmd c);
// Whether this program follows files, links sources and runs their jobs: outside a room, or as the room's keeper.
bool linkingSeat(const Model& m);
// Whether other people's seats stay in the room after this program leaves it; false without a seat.
bool othersStay(const Model& m);
// Before the program replaces its workbook in a turn: when others stay, the room's records are left to them.
void keepRoomRecords(Model& m);

// ---- The model's side of a room ----

struct restoredMsg;

// Opens a .qel file into its room: joins the room under its key, or loads the file to start one.
tui::Cmd openShared(Model& m, const std::string& name, const std::string& resolved);
// After a save: the room learns the new save state.
void publishSaved(Model& m);
// Restores kept changes in a room: refused while others are in it, else the room starts again around them;
// false without a seat.
bool restoreShared(Model& m, const restoredMsg& msg);

}  // namespace qel::ui
