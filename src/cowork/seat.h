#pragma once
// What an agent needs of the room it sits in: its seat's turn on the shared workbook and the seat's few
// operations, and a way to join a room that is open. The room package's seats and registry provide them through
// a small adapter, so this package compiles and is tested on its own.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "formula/ref.h"

namespace qel::sheet {
class Workbook;
class Sheet;
}  // namespace qel::sheet

namespace qel::cowork {

// Where a seat is: the sheet, the cell it acts on and the highlighted range.
struct Presence {
  sheet::Sheet* Sheet = nullptr;
  formula::Addr Cursor;
  formula::Rect Selection;
  bool Editing = false;
  bool operator==(const Presence&) const = default;
};

class Seat {
 public:
  virtual ~Seat() = default;
  // Runs fn on the room's workbook as this seat's turn, under the room's lock, with the workbook's author set to
  // the seat's id; the other seats hear of what changed when it returns.
  virtual void Do(const std::function<void(sheet::Workbook&)>& fn) = 0;
  // Fixed, readable at any time.
  virtual std::int64_t ID() const = 0;
  virtual std::string Name() const = 0;
  virtual int Color() const = 0;

  // --- Only inside Do ---
  // The room's shared value under the name, made by make on first use.
  virtual std::shared_ptr<void> Value(std::string_view name, const std::function<std::shared_ptr<void>()>& make) = 0;
  // The file name of the room's save state.
  virtual std::string SavedName() = 0;
  // In view mode only the writer writes; Writer is its name (empty in edit mode or when it left).
  virtual bool Writing() = 0;
  virtual std::string Writer() = 0;
  virtual void Move(const Presence& p) = 0;
  // The others are told at the end of the turn.
  virtual void Touch() = 0;
  // The name of the seat with that id, when it is in the room.
  virtual std::optional<std::string> PeerName(std::int64_t id) = 0;
  virtual bool Closed() = 0;

  // --- Only outside Do ---
  // A value for the room's keeper, the first person's program.
  virtual void Post(std::any v) = 0;
  virtual bool Leave() = 0;
};

// The rooms agents may join.
class Rooms {
 public:
  virtual ~Rooms() = default;
  // A seat marked as an agent's in the room open under key, or none when there is no such room. notify is
  // called under the room's lock whenever the agent should look again; it must not block.
  virtual std::shared_ptr<Seat> JoinOpen(std::string_view key, std::string name, std::function<void()> notify) = 0;
};

}  // namespace qel::cowork
