// The room's share of background work: the shared run state and source host, results posted to the keeper, the
// records left to the room when a seat goes, and an agent's cell runs handed to the person's screen.

#include "ui/room.h"
#include "ui/share/roomjobs.h"

#include <any>
#include <memory>

#include <fmt/format.h>

#include "cowork/agent.h"
#include "cowork/listener.h"
#include "notebook/book.h"
#include "room/room.h"
#include "sheet/workbook.h"
#include "tui/program.h"
#include "ui/links/links.h"
#include "ui/model.h"
#include "ui/notebook/notebook.h"
#include "ui/share/sharestate.h"

namespace qel::ui {

namespace {

bool seated(const std::shared_ptr<shareState>& share) { return share && share->seat; }

// Runs c and posts what it gives; the commands of a batch or a sequence are wrapped one by one, so that each
// still runs where the program runs it and only their messages travel.
tui::Cmd posting(std::shared_ptr<room::Seat> seat, tui::Cmd c) {
  return [seat = std::move(seat), c = std::move(c)]() -> tui::Msg {
    tui::Msg msg = c();
    if (auto* b = msg.As<tui::BatchMsg>()) {
      tui::BatchMsg out;
      for (tui::Cmd& inner : b->Cmds) out.Cmds.push_back(posting(seat, std::move(inner)));
      return out;
    }
    if (auto* q = msg.As<tui::SequenceMsg>()) {
      tui::SequenceMsg out;
      for (tui::Cmd& inner : q->Cmds) out.Cmds.push_back(posting(seat, std::move(inner)));
      return out;
    }
    // A quit or raw bytes belong to the program that ran the command.
    if (msg.Empty() || msg.Is<tui::QuitMsg>() || msg.Is<tui::RawMsg>()) return msg;
    // Posting after the seat was given up still reaches the room: the work was the room's.
    seat->Post(std::move(msg));
    return {};
  };
}

}  // namespace

tui::Cmd roomOwned(const std::shared_ptr<shareState>& share, tui::Cmd c) {
  if (!c || !seated(share)) return c;
  // The work started changes the run states every seat shows: the others redraw.
  share->seat->Touch();
  return posting(share->seat, std::move(c));
}

bool linkingSeat(const std::shared_ptr<shareState>& share) { return !seated(share) || share->seat->Keeper(); }

void agentsFollow(Model& m) {
  if (!seated(m.share) || !linkingSeat(m.share)) return;
  // The agents' copies follow what the screen that follows the room's links follows: its person's answer reaches
  // them even where no mark of this computer could be written into the workbook.
  cowork::BoardOf(*m.share->seat).Follow = linksTrusted(m.linked);
}

bool othersStay(const std::shared_ptr<shareState>& share) { return seated(share) && share->seat->People() > 0; }

void takeRoomRecords(Model& m, room::Seat& seat) {
  takeRoomRuns(m, seat);
  takeRoomSources(m.linked, seat);
}

void leftRoom(Model& m, bool closed, bool onRoomBook) {
  // A program that replaced its workbook settled the room's records then (keepRoomRecords and the reset).
  if (!onRoomBook) return;
  if (closed) {
    stopCells(m);
    return;
  }
  freshRuns(m);
  leaveRoomSources(m.linked, true);
}

void keepRoomRecords(Model& m) {
  if (!othersStay(m.share)) return;
  // The runs go on for the others; the workbook that comes next starts with records of its own.
  freshRuns(m);
  leaveRoomSources(m.linked, false);
}

tui::Cmd takeRoomInbox(Model& m, room::Seat& seat, const std::function<tui::Cmd(const tui::Msg&)>& update) {
  std::vector<std::any> inbox = seat.Take();
  if (inbox.empty()) return {};
  std::vector<tui::Cmd> cmds;
  for (std::any& v : inbox) {
    if (auto* msg = std::any_cast<tui::Msg>(&v)) {
      cmds.push_back(update(*msg));
    } else if (auto* run = std::any_cast<cowork::RunCell>(&v)) {
      cmds.push_back(agentRunCell(m, run->Notebook, run->Cell, run->Agent));
    }
  }
  // What the keeper stored (outputs, run states, sources' answers) lies outside the undo history: the others
  // hear of it as a move, so that their screens show it too.
  seat.Touch();
  return tui::Batch(std::move(cmds));
}

tui::Cmd agentRunCell(Model& m, const std::string& name, std::int64_t cell, const std::string& agent) {
  sheet::Workbook* wb = m.book();
  sheet::Sheet* s = wb ? wb->Lookup(name) : nullptr;
  if (!s || !notebook::IsNotebook(*s)) return {};
  if (cell < 0 || cell >= std::int64_t(notebook::NotebookCells(*s).size())) return {};
  m.note = fmt::format("{} runs cell {} of {}", cowork::cleanText(agent), cell + 1, cowork::cleanText(name));
  return runCells(m, *s, cell);
}

}  // namespace qel::ui
