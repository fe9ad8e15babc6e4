// Rooms of several participants on one workbook: the registry by key, seats, turns and the room's shared values.

#include "room/room.h"

#include <algorithm>
#include <array>
#include <exception>

#include "sheet/workbook.h"

namespace qel::room {

// The shared workbook and everything the seats share. Every field but the fixed ones is read and written under
// mu, which a turn holds from start to end.
class Room {
 public:
  Room(std::string key, std::shared_ptr<Registry> reg, std::shared_ptr<sheet::Workbook> book, room::Mode mode)
      : key(std::move(key)), reg(std::move(reg)), book(std::move(book)), mode(mode) {
    // Starting from the workbook's present state means that operations logged before the room
    // existed become no marks and cause no notice. The member is read through this because the
    // parameter of the same name has been moved from.
    seen = this->book->LastOp();
    version = this->book->Version();
  }

  const std::string key;
  // Room and registry hold each other; the cycle ends when Registry::close removes the room from
  // the map.
  const std::shared_ptr<Registry> reg;
  std::mutex mu;
  const std::shared_ptr<sheet::Workbook> book;
  // In order of joining, and not owned: Leave, which the seat's destructor also calls, takes the
  // pointer out before the seat is gone.
  std::vector<Seat*> seats;
  // Incremented before use, so the first seat gets 1 and 0 is free to mean that no turn is under
  // way.
  std::int64_t nextID = 0;
  const room::Mode mode;
  std::int64_t writer = 0;
  room::Saved saved;
  std::unordered_map<std::string, std::shared_ptr<void>> values;
  std::vector<std::any> inbox;
  bool closed = false;
  // seen is the last operation catchUp has handled, and version the last workbook version the
  // seats were told of.
  std::uint64_t seen = 0;
  std::uint64_t version = 0;
  // Must stay in ascending Seq, because Seat::Marks finds its start by binary search.
  std::vector<Mark> marks;
  // A further key asked for by SetSaved during a turn; Do collects it and registers it once the
  // turn is over.
  std::string alias;
  // The name and colour every seat had, kept after it leaves: a change it made can be accepted later (an agent's
  // suggestion) and still names who made it.
  std::unordered_map<std::int64_t, std::pair<std::string, int>> names;
  // Whose turn is under way, for seats waiting outside it; under turnMu, never held with anything else.
  mutable std::mutex turnMu;
  std::int64_t turnID = 0;
  std::string turnName;
  bool turnAgent = false;

  Seat* find(std::int64_t id) const {
    for (Seat* s : seats)
      if (s->id_ == id) return s;
    return nullptr;
  }
  // The longest-seated participant that is not an agent, or null in a room of agents only. Inbox
  // and closing both depend on it.
  Seat* keeper() const {
    for (Seat* s : seats)
      if (!s->agent_) return s;
    return nullptr;
  }
  // Runs with mu held, so a participant's Notify must not call Do, Post or Leave, which would lock
  // mu again on the same thread.
  void notifyAll(const Seat* except) const {
    for (Seat* s : seats)
      if (s != except) s->p_->Notify();
  }
  // Gives the lowest colour no seat is using. With all six taken, colours repeat by ID: the
  // seventh seat to join a full room has ID 7 and gets colour 1. The result stays within 0 to 5,
  // which the array index above relies on.
  int freeColor() const {
    std::array<bool, 6> used{};
    for (const Seat* s : seats) used[std::size_t(s->color_)] = true;
    for (int c = 0; c < 6; ++c)
      if (!used[std::size_t(c)]) return c;
    return int(nextID % 6);
  }

  // Turns the operations logged since the last catch-up into marks; false when none were logged.
  bool catchUp() {
    auto [ops, last] = book->OpsSince(seen);
    if (last == seen) return false;
    // Moved on before the loop, so operations skipped below are not fetched again; they still make
    // catchUp return true and the other seats are notified.
    seen = last;
    const clock::Instant now = clock::Now();
    for (const sheet::Op& op : ops) {
      if (op.Tabs || op.Macros || op.Sheet == nullptr) continue;
      Mark m{.Seq = op.Seq,
             .Author = op.Author,
             .Kind = int(op.Kind),
             .Label = op.Label,
             .Sheet = op.Sheet,
             .Rect = op.Focus,
             .Cells = op.Cells,
             .At = now};
      // The author may have left since, so names is the second place to look. An author found in
      // neither leaves the mark without a name.
      if (const Seat* a = find(op.Author)) {
        m.Name = a->name_;
        m.Color = a->color_;
      } else if (auto it = names.find(op.Author); it != names.end()) {
        m.Name = it->second.first;
        m.Color = it->second.second;
      }
      marks.push_back(std::move(m));
    }
    // The oldest marks are at the front, so the newest MaxMarks remain.
    if (marks.size() > MaxMarks) marks.erase(marks.begin(), marks.end() - std::ptrdiff_t(MaxMarks));
    return true;
  }
};

// The registry must be owned by a shared_ptr, since join calls shared_from_this for each new room.
std::shared_ptr<Registry> NewRegistry(Mode mode) { return std::shared_ptr<Registry>(new Registry(mode)); }

bool Registry::Has(std::string_view key) {
  std::lock_guard lock(mu_);
  return rooms_.contains(std::string(key));
}

std::int64_t Registry::Rooms() {
  std::lock_guard lock(mu_);
  // A room with an alias is stored under several keys, so rooms are counted by address and not by
  // entry.
  std::vector<const Room*> seen;
  for (const auto& [k, r] : rooms_)
    if (std::find(seen.begin(), seen.end(), r.get()) == seen.end()) seen.push_back(r.get());
  return std::int64_t(seen.size());
}

Registry::Joined Registry::Join(std::string_view key, Participant& p, const MakeBook& make) {
  return join(key, p, &make);
}

// Never creates a room: the result is null if none is open under the key.
std::shared_ptr<Seat> Registry::JoinOpen(std::string_view key, Participant& p) {
  return join(key, p, nullptr).Seat;
}

// Holding mu_ throughout keeps two joiners from creating the same room twice. It also means that
// make must not call back into the registry. The locks are taken as mu_ first and the room's mu
// second, and all code that needs both must keep that order.
Registry::Joined Registry::join(std::string_view key, Participant& p, const MakeBook* make) {
  std::lock_guard lock(mu_);
  std::shared_ptr<Room> r;
  bool created = false;
  if (auto it = rooms_.find(std::string(key)); it != rooms_.end()) {
    r = it->second;
  } else {
    if (make == nullptr) return {};
    std::shared_ptr<sheet::Workbook> book = (*make)();
    if (!book) return {};
    book->ShareHistory();
    r = std::make_shared<Room>(std::string(key), shared_from_this(), std::move(book), mode_);
    rooms_.emplace(std::string(key), r);
    created = true;
  }
  std::lock_guard roomLock(r->mu);
  const std::int64_t id = ++r->nextID;
  std::string name = p.Name();
  const int color = r->freeColor();
  const bool agent = dynamic_cast<Agent*>(&p) != nullptr;
  r->names[id] = {name, color};
  std::shared_ptr<Seat> s(new Seat(r, id, std::move(name), color, &p, agent));
  // The first to sit down may write, even if it is an agent.
  if (r->seats.empty()) r->writer = id;
  // Only a plain pointer is kept, so the caller's shared_ptr decides how long the seat lasts;
  // dropping it makes the seat leave.
  r->seats.push_back(s.get());
  r->notifyAll(s.get());
  return {std::move(s), created};
}

// Takes mu_, so it must not be called while holding the room's mu.
void Registry::alias(const std::shared_ptr<Room>& r, const std::string& key) {
  std::lock_guard lock(mu_);
  // A closed room is found under no key, a new one least of all.
  {
    std::lock_guard roomLock(r->mu);
    if (r->closed) return;
  }
  // A key that already leads to a room keeps that room.
  rooms_.try_emplace(key, r);
}

// Both locks are held from the check to the removal, so nobody can join in between. Agents do not
// keep a room open: those still seated are notified and can see it through Closed. Only the call
// that really closes the room returns true.
bool Registry::close(const std::shared_ptr<Room>& r) {
  std::lock_guard lock(mu_);
  std::lock_guard roomLock(r->mu);
  if (r->closed || r->keeper() != nullptr) return false;
  r->closed = true;
  // Removes the room under its first key and all its aliases.
  std::erase_if(rooms_, [&](const auto& kv) { return kv.second == r; });
  r->notifyAll(nullptr);
  return true;
}

Seat::Seat(std::shared_ptr<Room> r, std::int64_t id, std::string name, int color, Participant* p, bool agent)
    : room_(std::move(r)),
      id_(id),
      name_(std::move(name)),
      color_(color),
      p_(p),
      joined_(clock::Now()),
      agent_(agent) {}

Seat::~Seat() { Leave(); }

const std::string& Seat::Key() const { return room_->key; }
sheet::Workbook& Seat::Book() const { return *room_->book; }

// Takes only turnMu, so it can answer while another seat's turn holds mu.
std::optional<Seat::Turner> Seat::Turn() const {
  const Room& r = *room_;
  std::lock_guard lk(r.turnMu);
  if (r.turnID == 0) return std::nullopt;
  return Turner{r.turnID, r.turnName, r.turnAgent};
}

// Runs fn as this seat's turn. Locals are destroyed in reverse order: first the turn's name is
// cleared, then End collects marks and notifies the others, and last the lock is released. Since
// mu is not recursive, fn must not call Do, Post or Leave on a seat of this room.
void Seat::Do(const std::function<void(sheet::Workbook&)>& fn) {
  Room& r = *room_;
  std::string alias;
  std::exception_ptr failure;
  {
    std::unique_lock lock(r.mu);
    // Ends the turn on every way out of fn, so that the room never stays locked and the others still hear of
    // what the turn did before it failed.
    struct End {
      Room& r;
      Seat& s;
      std::string& alias;
      ~End() {
        bool notify = r.catchUp();
        // Catches workbook changes that raised the version without logging an operation.
        if (const std::uint64_t v = r.book->Version(); v != r.version) {
          r.version = v;
          notify = true;
        }
        if (s.moved_) notify = true;
        if (notify) {
          s.moved_ = false;
          r.notifyAll(&s);
        }
        alias = std::exchange(r.alias, {});
      }
    } end{r, *this, alias};
    struct Turn {
      Room& r;
      Turn(Room& room, const Seat& s) : r(room) {
        std::lock_guard lk(r.turnMu);
        r.turnID = s.id_;
        r.turnName = s.name_;
        r.turnAgent = s.agent_;
      }
      ~Turn() {
        std::lock_guard lk(r.turnMu);
        r.turnID = 0;
        r.turnName.clear();
      }
    } turn{r, *this};
    // Operations are logged under this ID, which catchUp later turns into a name and colour.
    r.book->SetAuthor(id_);
    try {
      fn(*r.book);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Done after mu is released to keep the lock order, and before the rethrow so that a failed turn
  // still registers its alias.
  if (!alias.empty()) r.reg->alias(room_, alias);
  if (failure) std::rethrow_exception(failure);
}

// Only sets a flag; the others hear of it when this seat's turn ends. An unchanged presence causes
// no notice.
void Seat::Move(const room::Presence& p) {
  if (p == presence_) return;
  presence_ = p;
  moved_ = true;
}

void Seat::Touch() { moved_ = true; }

room::Peer Seat::peer() const {
  return {.ID = id_,
          .Name = name_,
          .Color = color_,
          .Presence = presence_,
          .Writing = room_->mode == Mode::Edit || room_->writer == id_,
          .Joined = joined_,
          .Agent = agent_};
}

// Takes no lock, although the seat list is guarded by mu, so it belongs inside a turn.
std::vector<room::Peer> Seat::Peers() const {
  std::vector<room::Peer> out;
  for (const Seat* s : room_->seats)
    if (s != this) out.push_back(s->peer());
  return out;
}

// Unlike Peers, this also finds the calling seat itself.
std::optional<room::Peer> Seat::Peer(std::int64_t id) const {
  if (const Seat* s = room_->find(id)) return s->peer();
  return std::nullopt;
}

std::int64_t Seat::Others() const {
  std::int64_t n = 0;
  for (const Seat* s : room_->seats) n += s != this;
  return n;
}

std::int64_t Seat::People() const {
  std::int64_t n = 0;
  for (const Seat* s : room_->seats) n += s != this && !s->agent_;
  return n;
}

// Returns the marks after seq: with marks 3, 5 and 8, asking for 5 gives only 8. A seq older than
// the oldest mark kept gives all that remain. The span points into the room's vector, so it must
// not be kept beyond the turn, whose end may add or erase marks.
std::span<const Mark> Seat::Marks(std::uint64_t seq) const {
  const std::vector<Mark>& m = room_->marks;
  auto it = std::upper_bound(m.begin(), m.end(), seq, [](std::uint64_t v, const Mark& k) { return v < k.Seq; });
  return {it, m.end()};
}

std::uint64_t Seat::Last() const { return room_->seen; }
room::Mode Seat::Mode() const { return room_->mode; }
bool Seat::Closed() const { return room_->closed; }
bool Seat::Writing() const { return room_->mode == Mode::Edit || room_->writer == id_; }

std::string Seat::Writer() const {
  if (room_->mode == Mode::Edit) return {};
  if (const Seat* w = room_->find(room_->writer)) return w->name_;
  return {};
}

// Works only in View mode and only for the present writer, and the receiver must still be seated.
bool Seat::HandTo(std::int64_t id) {
  Room& r = *room_;
  if (r.mode != Mode::View || r.writer != id_ || r.find(id) == nullptr) return false;
  r.writer = id;
  moved_ = true;
  return true;
}

room::Saved Seat::Saved() const { return room_->saved; }

void Seat::SetSaved(room::Saved s) {
  Room& r = *room_;
  // The key is compared before s is moved from. If a turn saves under several new keys, only the
  // last is registered.
  if (!s.Key.empty() && s.Key != r.key) r.alias = s.Key;
  r.saved = std::move(s);
  moved_ = true;
}

std::shared_ptr<void> Seat::Value(const std::string& name, const std::function<std::shared_ptr<void>()>& make) {
  // References into an unordered_map survive rehashing, so v stays valid even if make asks for a
  // value of another name.
  auto& v = room_->values[name];
  // A null from make is not remembered as a result, so the next call tries again.
  if (!v) v = make();
  return v;
}

bool Seat::Keeper() const { return room_->keeper() == this; }

// Other seats get nothing and leave the inbox as it is, so messages wait for the next keeper if
// this one leaves.
std::vector<std::any> Seat::Take() {
  if (!Keeper()) return {};
  return std::exchange(room_->inbox, {});
}

// Locks mu itself, so it is for use outside a turn and waits for a running one. Without a person
// in the room the value is dropped.
void Seat::Post(std::any v) {
  Room& r = *room_;
  std::lock_guard lock(r.mu);
  Seat* k = r.keeper();
  if (r.closed || k == nullptr) return;
  r.inbox.push_back(std::move(v));
  k->p_->Notify();
}

// Returns true only if this call closed the room; a second call does nothing, which lets the
// destructor follow an explicit Leave.
bool Seat::Leave() {
  Room& r = *room_;
  bool person = false;
  {
    std::lock_guard lock(r.mu);
    if (left_) return false;
    left_ = true;
    std::erase(r.seats, this);
    Seat* first = r.keeper();
    // Without this a View room would be left with a writer nobody can take over from, as HandTo
    // accepts only the writer.
    if (first != nullptr && r.mode == Mode::View && r.writer == id_) r.writer = first->id_;
    r.notifyAll(nullptr);
    person = first != nullptr;
  }
  if (person) return false;
  // Called after mu is released, because close takes mu_ first. A person may join in that gap, so
  // close looks for a keeper again.
  return r.reg->close(room_);
}

}  // namespace qel::room
