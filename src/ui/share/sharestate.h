#pragma once
// The room state of the UI model (Model::share): what the program in a room (shared.cpp) keeps between turns, and what
// the room's share of background work (roomjobs.cpp) reads of it.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "room/room.h"
#include "tui/msg.h"
#include "tui/style.h"
#include "ui/files/files.h"

namespace qel::ui {

// This program as a participant: a notification drops one wake-up for the forwarder, never waiting.
class peerLink final : public room::Participant {
 public:
  explicit peerLink(std::string name) : name_(std::move(name)) {}
  std::string Name() override { return name_; }
  void Notify() override;
  // Waits for a wake-up or the stop; true for a wake-up, which it takes.
  bool wait(std::stop_token st);

 private:
  std::string name_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool kicked_ = false;
};

// A request to join a room, carried out after the current turn.
struct joinReq {
  std::string key;                        // the room key
  std::string name;                       // the file name as the user gave it
  std::shared_ptr<sheet::Workbook> book;  // to start the room with when it does not exist; none: an empty one
  std::optional<stamp> disk;              // the loaded file's disk stamp
  std::string restored;                   // the recovery file whose kept changes book holds
  bool local = false;                     // the program's own room, made to invite agents
};

// The room has news for this program.
struct roomMsg {};

// The room state of the UI model (Model::share).
struct shareState {
  std::shared_ptr<room::Registry> reg;
  std::shared_ptr<peerLink> link;
  std::shared_ptr<room::Seat> seat;
  std::optional<joinReq> want;
  std::uint64_t seen = 0;       // the room's seen when this program last took in the marks
  std::vector<tui::Msg> held;   // input held while another seat's step is open
  std::uint64_t entryFrom = 0;  // the room's seen when the current cell entry began
  // What the current frame shows of the others, rebuilt at the start of every frame.
  std::vector<room::Peer> peers;      // every other seat
  std::vector<room::Peer> here;       // those of them on the sheet shown
  std::vector<room::Mark> fresh;      // others' changes on the sheet shown, younger
                                      // than 30 seconds, undos left out
  std::array<tui::Style, 6> cursors;  // the peers' cursor styles by seat colour
  bool ticking = false;               // a wait for expiring marks is pending
  bool local = false;                 // the registry is the program's own, made to invite agents
  bool waiting = false;               // a wait for the local room's news is running
  std::string named;                  // the name of the last room entered that belongs to no file (@team)
};

}  // namespace qel::ui
