#pragma once
// An attached agent on the session's side: the live backend of the MCP server that serves its connection. It sits
// on a seat of the room that holds the person's workbook and touches the workbook only in that seat's turns, so
// its work takes turns with the person's screen and with other agents. Its changes are worked out on a private
// copy and put on the room's board as suggestions, unless the person lets agents edit directly; what it may
// change is bounded by the board's scope.
//
// Threads: the MCP session's tasks call in at once; the seat's turn serialises them. mu guards the undelivered
// notices and the unrelayed settlements alone and is never taken inside a turn.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cowork/board.h"
#include "room/room.h"
#include "mcp/live.h"

namespace qel::cowork {

// An agent's request that the person's program run a notebook cell, posted to the room.
struct RunCell {
  std::string Notebook;  // as the agent named it
  std::int64_t Cell = 0; // from 0
  std::string Agent;
};

// The room's board, made empty on first use. Only inside a turn of a seat of that room.
Board& BoardOf(room::Seat& s);

class Agent : public mcp::Live {
 public:
  // Takes the short name from the room's save state ("Untitled" when it has none). Outside any turn.
  static std::shared_ptr<Agent> NewAgent(std::shared_ptr<room::Seat> seat);

  std::string Name() const override { return book_; }
  room::Seat& Seat() { return *seat_; }

  Status View(const Ctx& ctx, const mcp::WorkbookFn& fn) override;
  Status Scratch(const Ctx& ctx, const mcp::WorkbookFn& fn) override;
  Result<mcp::Made> Make(const Ctx& ctx, mcp::Making m) override;
  Result<std::string> Focus(const Ctx& ctx, std::string_view ref) override;
  Result<std::string> Undo(const Ctx& ctx) override;
  Result<mcpkit::ElicitResult> Ask(const Ctx& ctx, const mcpkit::ElicitRequest& req) override;
  Result<std::vector<mcp::Suggestion>> Suggestions(const Ctx& ctx) override;
  std::string Scope() override;
  // Whether the person invited the agent to read only, which its server's tools then show.
  bool ReadOnly();
  Result<std::string> RunCell(const Ctx& ctx, std::string_view notebook, std::int64_t cell) override;

  // Withdraws the agent's open asks and gives up the seat. Outside any turn.
  void Leave();
  // Notices of the agent's suggestions settled since the last report; kept for the next write as well.
  std::vector<std::string> report();
  std::vector<std::string> takeNotices();
  // Whether suggestions were settled since the last call, whichever of report and takeNotices found them: a write
  // that collects a notice first must not keep the relay from telling the client the suggestions changed.
  bool settled();

 private:
  Agent(std::shared_ptr<room::Seat> seat, std::string book) : seat_(std::move(seat)), book_(std::move(book)) {}
  // The person's answer, or the context's error once it ends (the ask then leaves the board).
  Result<Answer> wait(const Ctx& ctx, std::shared_ptr<cowork::Ask> ask);
  // A permission; "the person didn't allow it" unless accepted.
  Status grant(const Ctx& ctx, std::string key, std::string message);
  void point(sheet::Workbook& wb, const sheet::Proposal& p);

  std::shared_ptr<room::Seat> seat_;
  std::string book_;
  std::mutex mu_;
  std::vector<std::string> notices_;
  bool settled_ = false;
};

// The difference from live, whose file text liveText is, to copy: both compared as they are in memory.
Result<std::vector<headless::DiffChange>> changesOf(std::string_view liveText, const sheet::Workbook& live,
                                                     const sheet::Workbook& copy);

}  // namespace qel::cowork
