#pragma once
// Rooms: several participants working on one workbook at once. A Registry holds the rooms of one process under
// their keys (an absolute file path, or a name that begins with "@"); each Room owns its shared workbook, and each
// participant holds a Seat in it.
//
// All work on a room's workbook is one seat's turn at a time: `Do` takes the room's mutex, stamps the seat as
// the author of what the turn changes, runs the caller's function and, on the way out (also when the function
// throws), catches up with the workbook's operation log, turns the new operations into change marks and notifies
// the other seats. A notification only says "look at the room in your next turn".
//
// Locks: a registry's mutex is always taken before a room's, never after. Neither is re-entrant: `Do`, `Post`
// and `Leave` must not be called from inside a turn of the same room, nor from inside `Notify`. The package
// starts no threads; its callers run in many.
//
// No operation fails with an error: a missing room gives no seat, a post to a closed room is dropped, a refused
// hand-over gives false.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "formula/ref.h"

namespace qel::sheet {
class Workbook;
class Sheet;
}  // namespace qel::sheet

namespace qel::room {

using formula::Addr;
using formula::Rect;

// The sharing mode of a registry and of every room it makes.
enum class Mode : int { Edit = 0, View = 1 };

// Anyone who can hold a seat. `Notify` is called under the room's mutex (in `Join` under the registry's too):
// it must return at once, never block and never call back into the room or the registry. `Name` is asked once,
// in `Join`.
class Participant {
 public:
  virtual ~Participant() = default;
  virtual std::string Name() = 0;
  virtual void Notify() = 0;
};

// A participant that is an agent takes an agent seat: it never keeps the room open, never becomes the keeper and
// never inherits writing when the writer leaves. Being this type is the whole mark.
class Agent : public Participant {};

// Where a seat is. A zero presence (no sheet) is where a new seat starts.
struct Presence {
  sheet::Sheet* Sheet = nullptr;
  Addr Cursor;
  Rect Selection;        // the cursor cell alone when nothing is highlighted
  bool Editing = false;  // typing into a cell
  bool operator==(const Presence&) const = default;
};

// What a seat is shown of another.
struct Peer {
  std::int64_t ID = 0;
  std::string Name;
  int Color = 0;
  room::Presence Presence;
  bool Writing = false;  // edit mode, or this peer is the writer
  clock::Instant Joined;
  bool Agent = false;
};

// One change that the others are shown.
struct Mark {
  std::uint64_t Seq = 0;    // the operation's sequence number
  std::int64_t Author = 0;  // the seat id that made it
  std::string Name;         // the author's name and colour, also once it has left (an agent's accepted suggestion)
  int Color = 0;
  int Kind = 0;  // 0 edit, 1 undo, 2 redo
  std::string Label;
  sheet::Sheet* Sheet = nullptr;
  formula::Rect Rect;
  std::vector<formula::Addr> Cells;  // the cells of Rect it changed, when only some; empty: all of Rect
  clock::Instant At;  // when the room caught up with it
};

// The save state of the shared file. The room stores and hands it back and reads only Key.
struct Saved {
  std::int64_t State = 0;    // the history position saved; -1 for changes that no file has
  std::int64_t Outputs = 0;  // the notebook outputs' change count saved
  std::string Name;          // the file name
  std::string Key;           // the room key of that file name
  std::any Stamp;            // the file's modification stamp, as the saving program keeps it
};

class Room;
class Seat;
class Registry;

using MakeBook = std::function<std::shared_ptr<sheet::Workbook>()>;

// The rooms of one process by key. Make one with NewRegistry; every operation holds the registry's mutex.
class Registry : public std::enable_shared_from_this<Registry> {
 public:
  // Whether a room stands under the key (its own key or an alias).
  bool Has(std::string_view key);
  // The number of distinct open rooms; a room under several keys counts once.
  std::int64_t Rooms();
  // A seat in the room under the key; without one, a new room around the workbook make returns (its history
  // switched to shared). created is true when this call made the room.
  struct Joined {
    std::shared_ptr<room::Seat> Seat;
    bool Created = false;
  };
  Joined Join(std::string_view key, Participant& p, const MakeBook& make);
  // A seat only in a room that exists: none when there is none.
  std::shared_ptr<room::Seat> JoinOpen(std::string_view key, Participant& p);

  room::Mode Mode() const { return mode_; }

  // Registers the room under a further key unless that key already names a room (the first room keeps it).
  void alias(const std::shared_ptr<Room>& r, const std::string& key);
  // Closes the room when no person seat is left in it: it is no longer found under any key, and the agent seats
  // that remain are notified so that they find it closed in their next turn. False when a person remains or it
  // was closed already.
  bool close(const std::shared_ptr<Room>& r);

 private:
  friend std::shared_ptr<Registry> NewRegistry(room::Mode mode);
  explicit Registry(room::Mode mode) : mode_(mode) {}
  Joined join(std::string_view key, Participant& p, const MakeBook* make);

  const room::Mode mode_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Room>> rooms_;
};

std::shared_ptr<Registry> NewRegistry(Mode mode);

// One participant's place in a room. The fixed fields (ID, Name, Color, Agent, Key, Book) may be read at any
// time; the operations marked "in a turn" only inside `Do` of a seat of the same room; Post and Leave only
// outside every turn of the room. A seat that is destroyed without Leave leaves then.
class Seat {
 public:
  ~Seat();
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;

  // Runs fn on the room's workbook as this seat's turn.
  void Do(const std::function<void(sheet::Workbook&)>& fn);
  // The seat whose turn is under way, none between turns: from any thread, also while waiting for a turn, so that
  // a waiting seat can say whom it waits for.
  struct Turner {
    std::int64_t ID = 0;
    std::string Name;
    bool Agent = false;
  };
  std::optional<Turner> Turn() const;

  std::int64_t ID() const { return id_; }
  const std::string& Name() const { return name_; }
  int Color() const { return color_; }
  bool Agent() const { return agent_; }
  const std::string& Key() const;
  sheet::Workbook& Book() const;
  clock::Instant Joined() const { return joined_; }

  // --- In a turn ---

  // Stores a presence that differs from the seat's and marks the seat moved; an equal one changes nothing.
  void Move(const Presence& p);
  // Marks the seat moved, so that the others hear of it when the turn ends.
  void Touch();
  room::Presence Presence() const { return presence_; }
  // Every other seat, in seat order.
  std::vector<room::Peer> Peers() const;
  // The seat with that id, this one included.
  std::optional<room::Peer> Peer(std::int64_t id) const;
  std::int64_t Others() const;
  // The other seats that are not agents.
  std::int64_t People() const;
  // The marks after seq, oldest first: the room's own storage, to read, not to keep.
  std::span<const Mark> Marks(std::uint64_t seq) const;
  std::uint64_t Last() const;
  room::Mode Mode() const;
  bool Closed() const;
  // Edit mode, or this seat is the writer.
  bool Writing() const;
  // In view mode the writer's name (empty when the writer's seat is gone); in edit mode empty.
  std::string Writer() const;
  // In view mode, from the writer only, to a seat in the room: that seat writes from now on.
  bool HandTo(std::int64_t id);
  room::Saved Saved() const;
  // Stores the save state; a Key other than the room's registers the room under it too when the turn ends.
  void SetSaved(room::Saved s);
  // The shared value under the name, made by make on first use.
  std::shared_ptr<void> Value(const std::string& name, const std::function<std::shared_ptr<void>()>& make);
  template <class T>
  std::shared_ptr<T> ValueOf(const std::string& name, const std::function<std::shared_ptr<T>()>& make) {
    return std::static_pointer_cast<T>(Value(name, [&]() -> std::shared_ptr<void> { return make(); }));
  }
  // The first seat in seat order that is not an agent's.
  bool Keeper() const;
  // For the keeper, the inbox, emptied; for any other seat nothing.
  std::vector<std::any> Take();

  // --- Outside every turn of the room ---

  // Hands the value to the room's keeper; dropped when the room is closed or has no person seat.
  void Post(std::any v);
  // Gives up the seat; true when the room closed because of it. Only the first call does anything.
  bool Leave();

 private:
  friend class Registry;
  friend class Room;
  Seat(std::shared_ptr<Room> r, std::int64_t id, std::string name, int color, Participant* p, bool agent);
  room::Peer peer() const;

  const std::shared_ptr<Room> room_;
  const std::int64_t id_;
  const std::string name_;
  const int color_;
  Participant* const p_;
  const clock::Instant joined_;
  const bool agent_;
  room::Presence presence_;
  bool moved_ = false;
  bool left_ = false;
};

// The most change marks a room keeps.
inline constexpr std::size_t MaxMarks = 256;

}  // namespace qel::room
