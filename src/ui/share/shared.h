#pragma once
// The full-screen program in a room. `Shared` is the model the terminal runtime drives: while the program holds
// no seat it passes Init, Update and View through to the crash guard; once it has one, each of them runs as one
// turn of the seat, under the room's mutex, on the shared workbook, with the seat stamped as the author of its
// changes. Between turns it carries out the program's wish to join or leave a room.
//
// The room side of the UI model (shareState, sharestate.h) decides which room a file opens into, brings a fresh seat's screen
// onto the shared workbook, keeps the save state and the file name in step with the room, takes in the room's
// news (others' changes, posted results, others' saves), holds input while another seat's step is open, and in
// view mode takes back every edit of a seat that doesn't write.

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "room/room.h"
#include "tui/program.h"
#include "ui/share/share.h"
#include "ui/share/sharestate.h"

namespace qel::ui {

class Guarded;

class Model;
struct restoredMsg;
struct registry;

class Shared final : public tui::Model {
 public:
  explicit Shared(std::shared_ptr<Guarded> g) : g_(std::move(g)) {}
  ui::Model& model();
  Guarded& guard() { return *g_; }

  tui::Cmd Init() override;
  tui::Step Update(const tui::Msg& msg) override;
  tui::Frame View() override;
  std::shared_ptr<tui::Busy> Watch() override;

  // The task that turns the room's notifications of this program into messages for it, until the returned thread
  // is destroyed.
  std::jthread Attach(tui::Program& p);
  // Leaves the room at the end of a session; true when the room closed with it, or there was none.
  bool LeaveRoom();
  // The names of the others in the room (peerNames), empty without a seat.
  std::string OthersNames();

 private:
  template <class R, class F>
  R turn(F&& op);
  tui::Cmd between();

  std::shared_ptr<Guarded> g_;
};

// The seat the program holds, kept alive for whoever holds it; none without one (hooks.heldSeat).
std::shared_ptr<room::Seat> heldSeat(const Model& m);
// The room key of a file name: an "@" name as it is, any other the absolute path resolved inside the
// confinement root; none when the root refuses the path (the refusal is shown).
std::optional<std::string> roomKey(Model& m, const std::string& name);
// The save state this program publishes to its room.
room::Saved savedState(Model& m);
// In the program's own room, a wait that gives a roomMsg when the room has news; none when one is running already.
tui::Cmd waitRoom(const std::shared_ptr<shareState>& share);

// Sets the registry this program opens files through, and its name as a participant.
void ShareRooms(Model& m, std::shared_ptr<room::Registry> reg, std::string name);
// The file a session names at start: "@name" joins that room, an importable file is imported into the program's
// own workbook, any other name (".qel" added when its last part has none) opens, into its room when sharing.
void OpenOnStart(Model& m, const std::string& word);

// The room's side of opening, saving and restoring a workbook (the files feature's hooks, filled at attach).
// Opens a .qel file into its room: joins the room under its key, or loads the file to start one.
tui::Cmd openShared(Model& m, const std::string& name, const std::string& resolved);
// After a save: the room learns the new save state.
void publishSaved(Model& m);
// Restores kept changes in a room: refused while others are in it, else the room starts again around them;
// false without a seat.
bool restoreShared(Model& m, const restoredMsg& msg);
// The name unsaved work is kept under: the workbook's file name, or without one the name of the room of no file
// the program sits in (@team), also once it has left it; empty for an untitled workbook.
std::string keptName(const Model& m);
}  // namespace qel::ui
