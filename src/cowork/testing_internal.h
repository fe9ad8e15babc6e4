/*
 * Gives tests in-memory versions of the Seat and Rooms interfaces. Seats hold a shared pointer to
 * one room, and its single mutex serialises their turns. Do, Post and Leave take that mutex
 * themselves, while the accessors meant for use inside Do rely on the lock Do already holds.
 */
#pragma once
// A room for the package's tests: one workbook under one lock, with seats that take turns on it. The room
// package's own rooms stand in for it in the program.
#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cowork/seat.h"
#include "sheet/workbook.h"

namespace qel::cowork::testing {

struct TestRoom {
  std::mutex mu;
  std::shared_ptr<sheet::Workbook> wb = [] {
    auto w = sheet::NewBook();
    w->ShareHistory();
    return w;
  }();
  // The transparent comparator lets Value look up a string_view without building a string.
  std::map<std::string, std::shared_ptr<void>, std::less<>> values;
  std::vector<std::any> posted;
  std::map<std::int64_t, std::string> seats;
  std::string saved;
  std::string writer;  // view mode when not empty: only that seat writes
  bool closed = false;
  std::int64_t nextID = 0;
};

class TestSeat : public Seat {
 public:
  TestSeat(std::shared_ptr<TestRoom> r, std::string name, std::function<void()> notify = {})
      : r_(std::move(r)), name_(std::move(name)), notify_(std::move(notify)) {
    std::lock_guard lock(r_->mu);
    // Ids start at 1 and are not reused after a seat leaves.
    id_ = ++r_->nextID;
    r_->seats[id_] = name_;
  }
  void Do(const std::function<void(sheet::Workbook&)>& fn) override {
    // The mutex is not recursive, so fn must not call Do, Post or Leave on a seat of this room.
    std::lock_guard lock(r_->mu);
    // Set on every turn, because the previous turn may have left another seat's id on the shared
    // workbook.
    r_->wb->SetAuthor(id_);
    fn(*r_->wb);
  }
  std::int64_t ID() const override { return id_; }
  std::string Name() const override { return name_; }
  int Color() const override { return int(id_ % 6); }
  std::shared_ptr<void> Value(std::string_view name, const std::function<std::shared_ptr<void>()>& make) override {
    auto it = r_->values.find(name);
    // make runs only on a miss and with the room locked, so it must not start a turn itself.
    if (it == r_->values.end()) it = r_->values.emplace(std::string(name), make()).first;
    return it->second;
  }
  std::string SavedName() override { return r_->saved; }
  // The match is by name, not id: seats sharing the writer's name may all write.
  bool Writing() override { return r_->writer.empty() || r_->writer == name_; }
  std::string Writer() override { return r_->writer; }
  void Move(const Presence& p) override {
    // Repeating the same presence leaves touched unchanged, so tests can count real moves.
    if (p == at) return;
    at = p;
    ++touched;
  }
  void Touch() override { ++touched; }
  std::optional<std::string> PeerName(std::int64_t id) override {
    auto it = r_->seats.find(id);
    if (it == r_->seats.end()) return std::nullopt;
    return it->second;
  }
  bool Closed() override { return r_->closed; }
  void Post(std::any v) override {
    std::lock_guard lock(r_->mu);
    r_->posted.push_back(std::move(v));
  }
  bool Leave() override {
    std::lock_guard lock(r_->mu);
    r_->seats.erase(id_);
    left = true;
    return false;
  }
  // Do does not call this; a test triggers the callback itself.
  void notify() {
    if (notify_) notify_();
  }

  Presence at;
  int touched = 0;
  bool left = false;

 private:
  std::shared_ptr<TestRoom> r_;
  std::string name_;
  std::function<void()> notify_;
  std::int64_t id_ = 0;
};

// Rooms by key for the listener's tests.
class TestRooms : public Rooms {
 public:
  std::map<std::string, std::shared_ptr<TestRoom>, std::less<>> rooms;
  std::vector<std::shared_ptr<TestSeat>> joined;
  std::mutex mu;
  std::shared_ptr<Seat> JoinOpen(std::string_view key, std::string name, std::function<void()> notify) override {
    std::lock_guard lock(mu);
    auto it = rooms.find(key);
    if (it == rooms.end()) return nullptr;
    // The seat's constructor locks the room while mu is held, so calling JoinOpen inside a turn on
    // that room would deadlock.
    auto s = std::make_shared<TestSeat>(it->second, std::move(name), std::move(notify));
    // Shared ownership keeps the seat inspectable after the caller drops it.
    joined.push_back(s);
    return s;
  }
};

}  // namespace qel::cowork::testing
