// The person's side of live agent sessions: the invitation with its scope, the local room it makes of the
// program's own workbook, the agent listener, direct edits, and the review panel over the room's board.
#include "ui/agentcmds.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/chan.h"
#include "cowork/agent.h"
#include "cowork/board.h"
#include "cowork/listener.h"
#include "notebook/book.h"
#include "room/room.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/pickers.h"
#include "ui/review/review.h"

namespace fs = std::filesystem;

namespace qel::ui {

namespace {

// The room's news for the program: look at the room again.
struct roomMsg {};

// The person in the room: a wake-up for the program's wait that never blocks the room.
class personLink : public room::Participant {
 public:
  explicit personLink(std::string name) : name_(std::move(name)) {}
  std::string Name() override { return name_; }
  // A failed send is ignored: the wake-up carries no data, so one already waiting serves for later
  // news as well.
  void Notify() override { (void)kick.TrySend(0); }
  Chan<int> kick{1};

 private:
  std::string name_;
};

}  // namespace

// Held by the model and also by the running wait command, which keeps it alive through its own
// shared pointer. Members are destroyed in reverse order, so listeners go before the seat, and the
// seat goes before the link it was joined with.
struct agentState {
  std::shared_ptr<room::Registry> reg;
  std::unique_ptr<personLink> link;
  std::shared_ptr<room::Seat> seat;
  std::unique_ptr<cowork::Listener> listener;
  // Closed listeners whose connections may still be leaving their seats: destroying one waits for them, which
  // must happen outside the program's turn.
  std::vector<std::unique_ptr<cowork::Listener>> retired;
  cowork::Scope scope;
  std::string key;
  // inTurn is true while agentUpdate or agentView runs inside the seat's turn; armed is true from
  // the making of a wait command until its message arrives.
  bool inTurn = false, armed = false;
};

namespace {

// Creates the state on first use. The other helpers don't, so they need a test of m.agents first.
agentState& state(Model& m) {
  if (!m.agents) m.agents = std::make_shared<agentState>();
  return *m.agents;
}

// Requires seated(m), as it goes straight through both pointers.
cowork::Board& board(Model& m) { return cowork::BoardOf(*m.agents->seat); }

bool seated(const Model& m) { return m.agents && m.agents->seat; }

std::string userName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && pw->pw_name[0]) {
    // Keeps what follows the last slash or backslash, so an account like GROUP\ann shows as ann.
    std::string n = pw->pw_name;
    auto slash = n.find_last_of("/\\");
    return slash == std::string::npos ? n : n.substr(slash + 1);
  }
  return "you";
}

std::string bookName(const Model& m) {
  std::string stem = fs::path(m.Filename()).stem().string();
  return stem.empty() ? "Untitled" : stem;
}

// Arms the wait for the room's news, once.
tui::Cmd waitRoom(Model& m) {
  agentState& st = state(m);
  // Gives an empty command while a wait is outstanding, so two waits never compete for the same
  // wake-up.
  if (st.armed || !st.link) return {};
  st.armed = true;
  return [s = m.agents]() -> tui::Msg {
    while (!tui::CommandStop().stop_requested()) {
      // The timeout is there so that the loop looks at the stop request about four times a second;
      // a plain receive could hold up shutdown until the room had news.
      if (s->link->kick.RecvFor(std::chrono::milliseconds(250))) return tui::Msg(roomMsg{});
    }
    return {};
  };
}

void startListening(Model& m, const std::string& key) {
  agentState& st = state(m);
  cowork::Options o;
  o.Registry = st.reg;
  // Answers with this room's key whatever name is asked for, and holds its own copy of the key.
  o.Room = [key](std::string_view) -> Result<std::string> { return key; };
  o.Kind = "session";
  o.Workbook = bookName(m);
  o.Version = m.prefs.Version;
  auto l = cowork::Listener::Listen(std::move(o));
  // On failure listener stays null, so choosing an invitation again makes another attempt.
  if (!l) {
    m.warn = "Can't listen for agents: " + l.error().Message();
    return;
  }
  st.listener = std::move(*l);
  m.note = fmt::format("Agents may change {}: attach with qel mcp --attach {}", st.scope.String(), bookName(m));
}

// The first call makes the room, takes the person's seat, fills the board and starts listening.
// Later calls find the seat, so they only change the scope and reopen a listener that was stopped;
// the room and its suggestions carry on. The returned command is the wait for news, and is empty
// on later calls.
tui::Cmd invite(Model& m, cowork::Scope scope) {
  agentState& st = state(m);
  st.scope = scope;
  if (st.seat) {
    board(m).Scope = scope;
    st.seat->Touch();
    if (!st.listener) startListening(m, st.key);
    // A warning, such as a failed listen just above, is left to stand without a note beside it.
    if (m.warn.empty()) m.note = "Agents may change " + scope.String();
    return {};
  }
  st.reg = room::NewRegistry(room::Mode::Edit);
  st.link = std::make_unique<personLink>(userName());
  // Stays the key for a workbook without a file name, or when its path cannot be resolved.
  st.key = "@local";
  if (!m.Filename().empty()) {
    std::error_code ec;
    fs::path abs = fs::weakly_canonical(fs::absolute(m.Filename(), ec), ec);
    if (!ec) st.key = abs.string();
  }
  // The aliasing constructor shares the sheet's reference count but points at the book, so the
  // room works on this very workbook and not on a copy.
  std::shared_ptr<sheet::Workbook> wb(m.sheet->shared_from_this(), m.book());
  st.seat = st.reg->Join(st.key, *st.link, [&] { return wb; }).Seat;
  st.seat->Do([&](sheet::Workbook& w) {
    // The person's earlier steps are theirs.
    w.Adopt(st.seat->ID());
    room::Saved sv;
    sv.State = w.StateID();
    sv.Name = m.Filename();
    if (!m.Filename().empty()) sv.Key = st.key;
    st.seat->SetSaved(sv);
    cowork::Board& b = board(m);
    b.Host = st.seat->ID();
    b.Scope = st.scope;
  });
  // Comes after the board has its host and scope, so an agent cannot attach before its limits are
  // set.
  startListening(m, st.key);
  return waitRoom(m);
}

void noteAfterPick(Model& m) { m.closeOverlay(); }

void openInvite(Model& m) {
  std::vector<picker::Item> items;
  Model* mp = &m;
  auto row = [&](std::string title, std::string detail, std::string desc, cowork::Scope scope) {
    picker::Item it;
    it.Title = std::move(title);
    // Measured from it.Title because title has just been moved from.
    it.Name = int(it.Title.size());
    it.Detail = std::move(detail);
    it.Desc = std::move(desc);
    it.Pick = [mp, scope]() -> tui::Cmd {
      noteAfterPick(*mp);
      return invite(*mp, scope);
    };
    items.push_back(std::move(it));
  };
  row("The whole workbook", "", "It may change anything, suggested for you to accept unless you let agents edit directly",
      cowork::Scope{});
  // A notebook gets no sheet or selection row, only the whole workbook and read only.
  if (!notebook::IsNotebook(*m.sheet)) {
    const std::string& name = m.sheet->Name();
    row("This sheet", name, "It may change " + name + " only", cowork::Scope{cowork::ScopeSheet, m.sheet, {}});
    // Taken when the picker opens and copied into the scope, so moving the selection later does
    // not change what was granted.
    formula::Rect sel = m.selection();
    std::string r = sel.String();
    row("The selection", r, "It may change the cells of " + r + " only",
        cowork::Scope{cowork::ScopeRange, m.sheet, sel});
  }
  row("Read only", "", "It reads the workbook, points and asks you, and changes nothing",
      cowork::Scope{cowork::ScopeReadOnly, nullptr, {}});
  picker::Picker& p = openPicker(m, "Invite an agent", "what it may change", 56, std::move(items));
  p.Action = "invite";
}

// The review panel's host: the room's board as the person reviews it.
class reviewHost : public review::Host {
 public:
  explicit reviewHost(Model& m) : m_(&m) {}
  void Accept(std::int64_t id, const std::vector<std::int64_t>& cells) override { settle(id, cells, true); }
  void Reject(std::int64_t id, const std::vector<std::int64_t>& cells) override { settle(id, cells, false); }
  void Close() override { m_->closeOverlay(); }
  void Reveal(const std::string& sheetName, formula::Addr at) override {
    sheet::Sheet* s = m_->book()->Lookup(sheetName);
    // An unknown or hidden sheet is ignored, leaving the view where it is.
    if (!s || s->Hidden()) return;
    m_->widgets.Show(s, at);
  }
  std::pair<int, int> Size() const override { return {m_->width, m_->height}; }
  const theme::Theme& Theme() const override { return m_->th; }
  // Builds a fresh copy of the pending suggestions on each call, so the panel keeps no pointers
  // into the board. Without a seat the list is empty.
  std::vector<review::Item> Suggestions() override {
    std::vector<review::Item> out;
    if (!seated(*m_)) return out;
    for (cowork::Suggestion* s : board(*m_).Pending()) {
      review::Item it;
      it.ID = s->ID;
      it.Agent = cowork::cleanText(s->Agent);
      it.Color = s->Color;
      it.Message = cowork::cleanText(s->Message);
      it.Label = s->Proposal.Label;
      it.Failed = s->Failed;
      it.Whole = s->Proposal.Whole();
      it.Other = s->Proposal.Other;
      it.Total = std::int64_t(s->Proposal.Cells.size());
      for (std::size_t i = 0; i < s->Proposal.Cells.size(); ++i) {
        // A suggestion that can only be taken whole lists all its cells; any other lists just
        // those still undecided, while Total counts both.
        if (!it.Whole && s->StateOf(i) != cowork::CellPending) continue;
        const auto& c = s->Proposal.Cells[i];
        // The ID is the index in the full proposal, not in this list: with cell 1 of three
        // settled, the panel gets 0 and 2. The last field marks a cell whose look changes while
        // its content stays the same.
        it.Cells.push_back(review::Cell{std::int64_t(i), c.Sheet, c.At, c.Was, c.Now, c.Look && c.Now == c.Was});
      }
      out.push_back(std::move(it));
    }
    return out;
  }

 private:
  void settle(std::int64_t id, const std::vector<std::int64_t>& cells, bool accept) {
    if (!seated(*m_)) return;
    cowork::Board& b = board(*m_);
    cowork::Suggestion* s = b.Get(id);
    if (!s) return;
    // No list means the whole suggestion, so an empty cells vector accepts or rejects all of it.
    std::optional<std::vector<std::int64_t>> list;
    if (!cells.empty()) list = cells;
    std::string amount = "all of";
    if (list && !s->Proposal.Whole()) amount = fmt::format("{} of {} cells of", list->size(), s->Proposal.Cells.size());
    // Copied before the board is changed, so the notes below need not read through s afterwards.
    std::string agent = cowork::cleanText(s->Agent), label = s->Proposal.Label;
    if (!accept) {
      (void)b.Reject(id, list);
      m_->agents->seat->Touch();
      m_->note = "Rejected " + amount + " " + agent + "'s suggestion: " + label;
      return;
    }
    // A failed accept shows its error and leaves before the model is synced or a success note is
    // set.
    if (Status st = b.Accept(*m_->book(), id, list); !st) {
      m_->warn = st.error().Message();
      return;
    }
    m_->syncChanged();
    m_->agents->seat->Touch();
    m_->note = "Accepted " + amount + " " + agent + "'s suggestion: " + label + " (" + agent + "'s to undo)";
  }

  Model* m_;
};

// The panel with its host, which must outlive it: the host is the first base, so it is made first.
struct reviewHostBox {
  explicit reviewHostBox(Model& m) : host(m) {}
  reviewHost host;
};
class reviewOverlay : private reviewHostBox, public review::Panel {
 public:
  explicit reviewOverlay(Model& m) : reviewHostBox(m), review::Panel(host) {}
};

void toggleDirect(Model& m) {
  if (!seated(m)) return;
  cowork::Board& b = board(m);
  b.Direct = !b.Direct;
  m.agents->seat->Touch();
  m.note = b.Direct ? "Agents' changes are made at once, as their own steps: their undo takes them back"
                    : "Agents' changes are suggestions for you to accept";
}

// Moving the listener to retired leaves the pointer null, which hides the stop command and lets
// invite start a new one. The seat is kept, so the board can still be reviewed.
void stopInTurn(Model& m, std::string text) {
  if (!m.agents || !m.agents->listener) return;
  agentState& st = *m.agents;
  (void)st.listener->Close();
  st.retired.push_back(std::move(st.listener));
  m.note = std::move(text);
}

}  // namespace

void Listen(Model& m) {
  tui::Cmd wait = invite(m, cowork::Scope{});
  (void)wait;  // armed again by the first update
  // The command was dropped without running, so nothing is waiting. Left true, armed would make
  // waitRoom return nothing from then on and the room's news would never arrive.
  state(m).armed = false;
}

void StopListening(Model& m) {
  if (!m.agents) return;
  stopInTurn(m, "Stopped inviting agents");
  // Destroys the closed listeners, which waits for their connections to leave, so this must not be
  // called from within an update or a view.
  m.agents->retired.clear();
}

// False during a turn, so a nested update or view does not enter the seat again.
bool agentTurnNeeded(const Model& m) { return seated(m) && !m.agents->inTurn; }

// Runs one update inside the seat's turn; call it only when agentTurnNeeded is true, since it uses
// the seat unchecked. A room message is handled here by syncing the model and never reaches fn;
// other messages go to fn.
tui::Step agentUpdate(Model& m, const tui::Msg& msg, const std::function<tui::Step()>& fn) {
  agentState& st = *m.agents;
  tui::Step out;
  tui::Cmd wait;
  st.seat->Do([&](sheet::Workbook&) {
    st.inTurn = true;
    // Clears inTurn on every way out, including an exception from fn; left set, later updates
    // would skip the turn.
    struct leave {
      agentState& s;
      ~leave() { s.inTurn = false; }
    } guard{st};
    if (msg.Is<roomMsg>()) {
      st.armed = false;
      m.syncChanged();
    } else {
      out = fn();
    }
    // Asked for after every message, but gives a command only when none is outstanding. It is then
    // batched with what fn returned, so neither is lost.
    wait = waitRoom(m);
  });
  if (wait) out.cmd = out.cmd ? tui::Batch({std::move(out.cmd), std::move(wait)}) : std::move(wait);
  return out;
}

// Draws inside the turn as well, so the frame is built from one state of the workbook. It arms no
// wait, having no command to return.
tui::Frame agentView(Model& m, const std::function<tui::Frame()>& fn) {
  agentState& st = *m.agents;
  tui::Frame f;
  st.seat->Do([&](sheet::Workbook&) {
    st.inTurn = true;
    struct leave {
      agentState& s;
      ~leave() { s.inTurn = false; }
    } guard{st};
    f = fn();
  });
  return f;
}

void registerAgents(tables& t) {
  auto run = [](std::function<tui::Cmd(Model&)> fn) { return fn; };
  t.add("agent.invite", "Invite an agent",
        "Let an agent on this computer work in this workbook with you (qel mcp --attach): pick what it may change", 2,
        run([](Model& m) -> tui::Cmd {
          openInvite(m);
          return {};
        }));
  // The returned reference is used up before the next add, so it would not matter if adding moved
  // the stored commands.
  command& rev = t.add("agent.review", "Review suggestions",
                       "List the agents' suggestions to accept or reject, whole or cell by cell", 2,
                       run([](Model& m) -> tui::Cmd {
                         if (seated(m)) m.openOverlay(std::make_unique<reviewOverlay>(m));
                         return {};
                       }));
  rev.hidden = [](Model& m) { return !seated(m); };
  // The seated test has to come first, as board would go through a null pointer without a room.
  // With a room but nothing pending, the command shows but is disabled.
  rev.enabled = [](Model& m) { return seated(m) && !board(m).Pending().empty(); };
  command& direct = t.add("agent.direct", "Let agents edit directly",
                          "Make agents' changes at once, as their own steps, rather than as suggestions to accept", 2,
                          run([](Model& m) -> tui::Cmd {
                            toggleDirect(m);
                            return {};
                          }));
  direct.hidden = [](Model& m) { return !seated(m); };
  direct.checked = [](Model& m) { return seated(m) && board(m).Direct; };
  command& stop = t.add("agent.stop", "Stop inviting agents",
                        "Close this session's socket: agents attached leave, their suggestions stay", 2,
                        run([](Model& m) -> tui::Cmd {
                          stopInTurn(m, "Stopped inviting agents");
                          return {};
                        }));
  // Depends on the listener and not on the seat, so after stopping this command disappears while
  // the review command stays.
  stop.hidden = [](Model& m) { return !m.agents || !m.agents->listener; };
  t.keyMap["ctrl+alt+a"] = "agent.review";
}

}  // namespace qel::ui
