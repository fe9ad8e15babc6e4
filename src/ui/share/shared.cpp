// The program in a room: turns, holding input, joining and leaving between turns, and the room side of the UI
// model (keys, the save state, the room's news, the follower's refusal).

#include "ui/room.h"
#include "ui/saving.h"
#include "ui/share/shared.h"
#include "ui/share/sharedraw.h"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "fileio/fileio.h"
#include "notebook/book.h"
#include "sheet/workbook.h"
#include "ui/agents/agents.h"
#include "ui/files/files.h"
#include "ui/links/links.h"
#include "ui/model.h"
#include "ui/notebook/notebook.h"
#include "ui/share/roomjobs.h"

namespace qel::ui {

// Runs the terminal program as one participant of a room. Shared::turn wraps Init, Update and View
// in the seat's Do, so the model works on the shared workbook only inside a turn, and
// Shared::between joins and leaves after it. Code that wants another room doesn't join: it leaves
// a joinReq in the share state's want, which between() carries out, handing the new seat to
// enterRoom. News travels the other way: peerLink wakes a waiter, the waiter yields a roomMsg, and
// roomChanged brings the model level with the room.
void peerLink::Notify() {
  {
    std::lock_guard lock(mu_);
    kicked_ = true;
  }
  cv_.notify_all();
}

// kicked_ is a flag, not a count: three notices before a wait give one wake-up, and a notice that
// comes before the wait isn't lost. A stop gives false only when no notice is pending.
bool peerLink::wait(std::stop_token st) {
  std::unique_lock lock(mu_);
  if (!cv_.wait(lock, st, [&] { return kicked_; })) return false;
  kicked_ = false;
  return true;
}

// Two spellings of one file must give one key, or its users would land in separate rooms:
// "/w/sub/../book.qel" and "/w/book.qel" both become "/w/book.qel". If the absolute path can't be
// formed, the resolved path serves as the key.
std::optional<std::string> roomKey(Model& m, const std::string& name) {
  if (name.starts_with("@")) return name;
  auto resolved = m.path("open", name);
  if (!resolved) return std::nullopt;
  std::error_code ec;
  auto abs = std::filesystem::absolute(*resolved, ec);
  return ec ? *resolved : abs.lexically_normal().string();
}

room::Saved savedState(Model& m) {
  room::Saved s;
  s.State = m.book()->StateID();
  s.Outputs = outputsSaved(m);
  s.Name = m.filename;
  // An untitled workbook, or one whose path is refused, leaves Key as it was constructed.
  if (!m.filename.empty()) {
    if (m.filename.starts_with("@")) s.Key = m.filename;
    else if (auto k = roomKey(m, m.filename)) s.Key = *k;
  }
  s.Stamp = m.disk;
  return s;
}

std::string roomTitle(const Model& m) {
  if (!m.filename.empty() || !m.share || !m.share->seat || m.share->local) return "";
  const std::string& key = m.share->seat->Key();
  return key.starts_with("@") ? key : "";
}

// The waiting flag keeps a second waiter from being started, since one notice wakes only one of
// them. Update clears it when the roomMsg arrives. The command captures the link alone, so it
// never touches the share state from outside a turn.
tui::Cmd waitRoom(const std::shared_ptr<shareState>& share) {
  if (!share || !share->local || !share->seat || share->waiting) return {};
  share->waiting = true;
  return [link = share->link]() -> tui::Msg {
    if (link->wait(tui::CommandStop())) return tui::Msg(roomMsg{});
    return {};
  };
}

// Tells that a seat is held, not that its Do is running at this moment.
bool inTurn(const std::shared_ptr<shareState>& share) { return share && share->seat; }

bool inServedRoom(const std::shared_ptr<shareState>& share) { return share && share->reg && !share->local; }

// The caller must have checked inTurn first: this dereferences both the share state and the seat.
room::Seat& roomSeat(const std::shared_ptr<shareState>& share) { return *share->seat; }

std::shared_ptr<room::Seat> heldSeat(const Model& m) { return m.share ? m.share->seat : nullptr; }

std::shared_ptr<room::Registry> roomRegistry(const std::shared_ptr<shareState>& share) {
  return share ? share->reg : nullptr;
}

bool ownRoom(const std::shared_ptr<shareState>& share) { return share && share->local; }

// Only prepares the room: the join happens in between(), once the current turn is over. A workbook
// without a file name, or whose path is refused, goes under "@local".
void makeOwnRoom(Model& m, std::string participant) {
  if (!m.share) m.share = std::make_shared<shareState>();
  shareState& sh = *m.share;
  sh.reg = room::NewRegistry(room::Mode::Edit);
  sh.link = std::make_shared<peerLink>(std::move(participant));
  sh.local = true;
  std::string key = "@local";
  if (!m.Filename().empty())
    if (auto k = roomKey(m, m.Filename())) key = *k;
  // Points at the book but shares ownership with the sheet, so the room keeps the workbook the
  // model already shows alive without copying it.
  std::shared_ptr<sheet::Workbook> wb(m.sheet->shared_from_this(), m.book());
  sh.want = joinReq{key, m.Filename(), std::move(wb), std::nullopt, {}, true};
}

namespace {

room::Presence presence(const Model& m) {
  return {.Sheet = m.sheet,
          .Cursor = m.cur,
          .Selection = m.selection(),
          .Editing = m.mode_ == ModeEnter || m.mode_ == ModeEdit};
}

// Messages not listed here, such as a window resize or a roomMsg, go through even while another
// seat's step is open.
bool isInput(const tui::Msg& msg) {
  return msg.As<tui::KeyPressMsg>() || msg.As<tui::MouseClickMsg>() || msg.As<tui::MouseReleaseMsg>() ||
         msg.As<tui::MouseMotionMsg>() || msg.As<tui::MouseWheelMsg>() || msg.As<tui::PasteMsg>();
}

std::string lastElement(std::string_view w) {
  std::size_t cut = w.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? w : w.substr(cut + 1));
}

// Only the last path element is looked at: "v1.2/book" becomes "v1.2/book.qel", while "book.csv"
// stays as it is.
std::string withQel(std::string_view w) {
  std::string s(w);
  if (lastElement(s).find('.') == std::string::npos) s += ".qel";
  return s;
}

std::string roomDisplayName(const Model& m) {
  if (!m.filename.empty()) return m.filename;
  if (std::string t = roomTitle(m); !t.empty()) return t;
  return displayBase(m);
}

// Needs a seat. The room's save state overrules the model's own, so a save or rename by one
// participant reaches the others here. A Stamp holding some other type leaves m.disk alone.
void syncSaved(Model& m) {
  room::Saved s = m.share->seat->Saved();
  m.saved = s.State;
  if (auto* st = std::any_cast<stamp>(&s.Stamp)) m.disk = *st;
  if (s.Name != m.filename) m.filename = s.Name;
  // Outputs stand outside the undo history: a run the keeper stored since the save leaves the file changed.
  outputsSaved(m) = s.Outputs;
  m.changed = m.book()->StateID() != m.saved || notebook::OutputsChanged(*m.book()) != s.Outputs;
}

// The new marks of others that cover the cursor tell the user who changed the cell under it.
void othersChanged(Model& m, std::span<const room::Mark> marks) {
  const auto& seat = *m.share->seat;
  for (const room::Mark& k : marks) {
    // Skips the seat's own marks, other sheets and ranges away from the cursor. If several marks
    // remain, the last one's message stands.
    if (k.Author == seat.ID() || k.Sheet != m.sheet || !k.Rect.Contains(m.cur)) continue;
    if (m.mode_ == ModeReady) m.note = k.Name + " changed " + m.cur.String();
    else if (m.mode_ == ModeEnter || m.mode_ == ModeEdit)
      m.warn = k.Name + " changed " + m.cur.String() + " while you type: Enter puts yours over theirs, Esc keeps theirs";
  }
}

// A follower's edit never survives its turn.
void takeBack(Model& m, sheet::Workbook& wb, std::uint64_t since) {
  room::Seat& seat = *m.share->seat;
  // Nothing is taken back in the other modes, or from the seat that writes.
  if (seat.Mode() != room::Mode::View || seat.Writing()) return;
  auto [ops, last] = wb.OpsSince(since);
  bool undid = false;
  // One Undo for each Edit of this seat since the turn began. The call stands left of the ||,
  // because an already true undid would otherwise skip it and leave later edits in place.
  for (const sheet::Op& op : ops)
    if (op.Author == seat.ID() && op.Kind == sheet::OpKind::Edit) undid = wb.Undo().has_value() || undid;
  // Called for the refusal it shows the user; the answer itself isn't needed.
  if (undid) (void)m.mayEdit();
}

// Runs inside the new seat's Do. A local request keeps the model on the workbook it already has;
// any other resets the model onto the room's workbook.
tui::Cmd enterRoom(Model& m, const std::shared_ptr<room::Seat>& seat, bool created, const joinReq& req) {
  if (req.local) {
    m.share->seat = seat;
    m.share->seen = seat->Last();
    sheet::Workbook& wb = seat->Book();
    // The person's earlier steps are theirs.
    wb.Adopt(seat->ID());
    room::Saved sv = savedState(m);
    sv.Key = m.Filename().empty() ? "" : req.key;
    seat->SetSaved(std::move(sv));
    enterLocal(m, req.key);
    // In the turn the listener starts in, so that the first agent in finds what this program follows.
    agentsFollow(m);
    return tui::Batch({waitRoom(m.share), syncLinks(m)});
  }
  sheet::Workbook& wb = seat->Book();
  std::int64_t n = std::int64_t(wb.Sheets().size());
  // The active index may lie outside the list: 5 with three sheets gives 2. If that sheet is
  // hidden, the first visible one is shown instead.
  std::int64_t at = std::clamp<std::int64_t>(wb.Active(), 0, n - 1);
  sheet::Sheet* show = wb.Sheet(at);
  if (show == nullptr || show->Hidden()) {
    for (sheet::Sheet* s : wb.Sheets())
      if (!s->Hidden()) {
        show = s;
        break;
      }
  }
  auto state = m.share;
  // The sheet pointer shares ownership of the seat, so the seat lives at least as long as
  // something holds the sheet.
  reset(m, std::shared_ptr<sheet::Sheet>(seat, show), req.name);
  state->seat = seat;
  state->named = seat->Key().starts_with("@") ? seat->Key() : "";
  // Changes made before this program joined aren't announced to it as news.
  state->seen = seat->Last();
  takeRoomRecords(m, *seat);
  if (created && !req.restored.empty()) {
    if (req.disk) m.disk = *req.disk;
    m.saved = -1;
    m.changed = true;
    m.recovered = req.restored;
    room::Saved s = savedState(m);
    // savedState has just put the book's current state here, which would make the restored content
    // count as saved. With -1, syncSaved marks the workbook changed for whoever joins later too.
    s.State = -1;
    seat->SetSaved(std::move(s));
    m.note = "Restored the kept changes; save to keep them";
  } else if (created) {
    if (req.disk) m.disk = *req.disk;
    seat->SetSaved(savedState(m));
    offerRecovery(m, m.filename);
  } else {
    // The room existed already, so its save state wins over whatever the request carried.
    syncSaved(m);
  }
  if (seat->Others() > 0) m.note = "Sharing " + roomDisplayName(m) + " with " + peerNames(seat->Peers());
  agentsFollow(m);
  return tui::Batch({syncLinks(m), notebookSync(m)});
}

tui::Cmd roomChanged(Model& m, Guarded& g) {
  if (!inTurn(m.share)) return {};
  auto seat = m.share->seat;
  std::vector<tui::Cmd> cmds;
  cmds.push_back(takeRoomInbox(m, *seat, [&](const tui::Msg& msg) { return g.Update(msg).cmd; }));
  // Must come before seen moves forward on the next line, or the new marks would be passed over.
  othersChanged(m, seat->Marks(m.share->seen));
  m.share->seen = seat->Last();
  syncSaved(m);
  sheet::Workbook& wb = *m.book();
  // Another participant may have deleted or hidden the sheet on screen, so the model moves to the
  // active one.
  if (wb.Index(m.sheet) < 0 || m.sheet->Hidden()) {
    std::int64_t n = std::int64_t(wb.Sheets().size());
    m.showSheet(wb.Sheet(std::clamp<std::int64_t>(wb.Active(), 0, n - 1)));
  }
  m.cur.Col = std::clamp<std::int64_t>(m.cur.Col, 0, formula::MaxCols - 1);
  m.cur.Row = std::clamp<std::int64_t>(m.cur.Row, 0, formula::MaxRows - 1);
  // The keeper may have changed with a leave: whoever keeps the room now follows its files and runs its jobs.
  cmds.push_back(syncLinks(m));
  agentsFollow(m);
  if (m.nb) cmds.push_back(watchRunningCell(m));
  return tui::Batch(std::move(cmds));
}

// A loaded file for a room arrives.
struct sharedLoaded {
  loadedMsg l;
};

// Only records the wish to join. After a failed read or a refused path the program stays where it
// is.
void loadedShared(Model& m, const loadedMsg& l) {
  if (!l.err.empty()) {
    m.fail(fmt::format("Couldn't open {}: {}", l.name, l.err));
    return;
  }
  auto key = roomKey(m, l.name);
  if (!key) return;
  m.share->want = joinReq{*key, l.name, std::shared_ptr<sheet::Workbook>(l.sheet, l.sheet->Book()), l.stamp, {}};
}

tui::Cmd join(tui::Cmd a, tui::Cmd b) {
  if (!a) return b;
  if (!b) return a;
  return tui::Batch({std::move(a), std::move(b)});
}

}  // namespace

// ---- The model's side ----

bool seatMayEdit(Model& m) {
  if (!inTurn(m.share)) return true;
  const room::Seat& seat = *m.share->seat;
  if (seat.Writing()) return true;
  m.warn = seat.Writer() + " writes here and you follow: they can hand writing to you";
  return false;
}

tui::Cmd openShared(Model& m, const std::string& name, const std::string& resolved) {
  auto key = roomKey(m, name);
  if (!key) return {};
  // An open room goes before the file on disk, so the joiner gets the others' unsaved work as
  // well.
  if (m.share->reg->Has(*key)) {
    m.share->want = joinReq{*key, name, nullptr, std::nullopt, {}};
    return {};
  }
  struct stat st{};
  // Only a file known to be missing starts an empty workbook. Any other stat error, such as a
  // denied directory, goes to the reader, whose error loadedShared then shows.
  if (::stat(resolved.c_str(), &st) == 0 || errno != ENOENT) {
    auto parent = telemetry::ParentOf(m.spans.get());
    return [resolved, name, parent]() -> tui::Msg { return sharedLoaded{readWorkbook(resolved, name, parent)}; };
  }
  m.share->want = joinReq{*key, name, sheet::NewBook(), std::nullopt, {}};
  return {};
}

bool restoreShared(Model& m, const restoredMsg& msg) {
  if (!inTurn(m.share)) return false;
  room::Seat& seat = *m.share->seat;
  if (seat.Others() > 0) {
    m.warn = peerNames(seat.Peers()) + " have " + roomDisplayName(m) +
           " open: restore the kept changes once you're the only one here";
    return true;
  }
  // Alone in the program's own room: the restore replaces the workbook as outside rooms, which ends the room.
  if (m.share->local) return false;
  // The key is the room's own: between() leaves the seat, which closes the room as nobody else is
  // in it, and the join then creates it again around the kept workbook.
  m.share->want = joinReq{seat.Key(), msg.name, std::shared_ptr<sheet::Workbook>(msg.sheet, msg.sheet->Book()),
                          keptStamp(m.disk, msg.file), msg.file};
  return true;
}

std::string keptName(const Model& m) {
  if (!m.filename.empty() || !m.share || m.share->local) return m.filename;
  return m.share->named;
}

void publishSaved(Model& m) {
  if (inTurn(m.share)) m.share->seat->SetSaved(savedState(m));
}

void ShareRooms(Model& m, std::shared_ptr<room::Registry> reg, std::string name) {
  m.share = std::make_shared<shareState>();
  m.share->reg = std::move(reg);
  m.share->link = std::make_shared<peerLink>(std::move(name));
}

void OpenOnStart(Model& m, const std::string& word) {
  const bool rooms = m.share && m.share->reg;
  // Without a registry an "@" word isn't a room name and goes on to the file cases below.
  if (rooms && word.starts_with("@")) {
    m.share->want = joinReq{word, "", nullptr, std::nullopt, {}};
    return;
  }
  if (fileio::KindOf(word).second) {
    m.xfer.Startup = word;
    return;
  }
  const std::string name = withQel(word);
  auto resolved = m.path("open", name);
  if (!resolved) return;
  struct stat st{};
  const bool exists = ::stat(resolved->c_str(), &st) == 0;
  if (rooms) {
    auto key = roomKey(m, name);
    if (!key) return;
    if (m.share->reg->Has(*key)) {
      m.share->want = joinReq{*key, name, nullptr, std::nullopt, {}};
      return;
    }
    if (!exists) {
      m.share->want = joinReq{*key, name, sheet::NewBook(), std::nullopt, {}};
      return;
    }
    // Read on the spot, unlike in openShared, so the request is ready when Init reaches between().
    loadedMsg l = readWorkbook(*resolved, name, {});
    if (!l.err.empty()) return m.fail(fmt::format("Couldn't open {}: {}", name, l.err));
    m.share->want = joinReq{*key, name, std::shared_ptr<sheet::Workbook>(l.sheet, l.sheet->Book()), l.stamp, {}};
    return;
  }
  if (!exists) {
    m.filename = name;
    return;
  }
  loadedMsg l = readWorkbook(*resolved, name, {});
  if (!l.err.empty()) return m.fail(fmt::format("Couldn't open {}: {}", name, l.err));
  reset(m, l.sheet, name);
  m.disk = l.stamp;
}

// ---- Shared ----

template <class R, class F>
R Shared::turn(F&& op) {
  ui::Model& m = g_->model();
  if (!inTurn(m.share)) return op();
  // Own references: op may replace m.share or drop its seat while Do is still running on it.
  auto state = m.share;
  auto seat = state->seat;
  R out{};
  seat->Do([&](sheet::Workbook& wb) {
    const std::uint64_t before = wb.LastOp();
    out = op();
    // A step left open by a crash would make the other programs hold their input, so this seat's
    // steps are closed here.
    if (g_->crashed()) {
      while (wb.InStep() == seat->ID()) wb.EndStep();
      return;
    }
    // op may have put another workbook in the model, to which the operation number taken before
    // doesn't apply. between() then leaves the room.
    if (m.share && m.share->seat == seat && m.book() == &wb) {
      takeBack(m, wb, before);
      seat->Move(presence(m));
    }
  });
  return out;
}

ui::Model& Shared::model() { return g_->model(); }

tui::Cmd Shared::Init() {
  tui::Cmd c = turn<tui::Cmd>([&] { return g_->Init(); });
  return join(std::move(c), between());
}

tui::Step Shared::Update(const tui::Msg& msg) {
  tui::Cmd c = turn<tui::Cmd>([&]() -> tui::Cmd {
    ui::Model& m = g_->model();
    if (auto* l = msg.As<sharedLoaded>()) {
      return g_->Do([&](ui::Model& mm) -> tui::Cmd {
        if (mm.share) loadedShared(mm, l->l);
        return {};
      });
    }
    // Keys typed now would mix with the other seat's unfinished step. They wait in order of
    // arrival until a roomMsg finds no step open.
    if (inTurn(m.share) && isInput(msg)) {
      auto open = m.book()->InStep();
      if (open && *open != m.share->seat->ID()) {
        m.share->held.push_back(msg);
        return {};
      }
    }
    if (msg.As<shareTickMsg>() && m.share) m.share->ticking = false;
    std::vector<tui::Cmd> cmds;
    if (msg.As<roomMsg>()) {
      // The program's own room has no forwarder: its wait ended with this message and is armed again here.
      cmds.push_back(g_->Do([&](ui::Model& mm) {
        // Cleared before waitRoom, which would otherwise see a wait still running and arm none.
        if (mm.share) mm.share->waiting = false;
        return join(roomChanged(mm, *g_), waitRoom(mm.share));
      }));
      if (inTurn(m.share) && !m.share->held.empty() && !m.book()->InStep()) {
        // Moved out before the replay, which goes straight to the guard and so can't be held
        // again. Held "right", "5" and "enter" from A1 put 5 in B1 and the cursor on B2.
        std::vector<tui::Msg> held = std::move(m.share->held);
        m.share->held.clear();
        for (const tui::Msg& h : held) cmds.push_back(g_->Update(h).cmd);
      }
    } else {
      cmds.push_back(g_->Update(msg).cmd);
    }
    cmds.push_back(g_->Do([](ui::Model& mm) {
      agentAsks(mm);
      return shareTick(mm.share);
    }));
    return tui::Batch(std::move(cmds));
  });
  return join(std::move(c), between());
}

tui::Frame Shared::View() {
  return turn<tui::Frame>([&] {
    tui::Frame f = g_->View();
    agentsFrameDone((g_->model()).agents);
    return f;
  });
}

std::shared_ptr<tui::Busy> Shared::Watch() { return g_->Watch(); }

tui::Cmd Shared::between() {
  if (g_->crashed()) return {};
  ui::Model& m = g_->model();
  auto state = m.share;
  if (!state || !state->reg) return {};
  // Leaves for a requested room, or because the model has switched to another workbook by itself;
  // onRoomBook tells leftRoom which of the two it was.
  if (state->seat && (state->want || &state->seat->Book() != m.book())) {
    auto seat = std::move(state->seat);
    state->seat.reset();
    const bool onRoomBook = &seat->Book() == m.book();
    const bool closed = seat->Leave();
    leftLocal(m);
    leftRoom(m, closed, onRoomBook);
    if (state->local && !state->want) {
      // The program's own room is gone with the workbook it was made around: files open as they did before the
      // invitation, and the wait for its news ends.
      if (state->link) state->link->Notify();
      state->reg.reset();
      state->local = false;
    }
  }
  if (!state->want) return {};
  // Taken out and cleared first, so a request made while entering the room stays for the next
  // call.
  joinReq req = std::move(*state->want);
  state->want.reset();
  // A request without a book expected a room to exist. If that room has closed meanwhile, a new
  // one starts around an empty workbook.
  auto joined = state->reg->Join(req.key, *state->link, [&] { return req.book ? req.book : sheet::NewBook(); });
  auto seat = joined.Seat;
  tui::Cmd cmd;
  seat->Do([&](sheet::Workbook&) {
    cmd = g_->Do([&](ui::Model& mm) { return enterRoom(mm, seat, joined.Created, req); });
    if (!g_->crashed()) seat->Move(presence(g_->model()));
  });
  return cmd;
}

std::jthread Shared::Attach(tui::Program& p) {
  ui::Model& m = g_->model();
  if (!m.share) return {};
  // The thread holds p by reference, so p must outlive it. Destroying the jthread requests a stop,
  // which ends the wait, and then joins. It serves the link that was set when Attach was called.
  return std::jthread([lk = m.share->link, &p](std::stop_token st) {
    while (lk->wait(st)) p.Send(roomMsg{});
  });
}

bool Shared::LeaveRoom() {
  ui::Model& m = g_->model();
  if (!m.share || !m.share->seat) {
    if (m.nb) closeStreams(m);
    return true;
  }
  auto seat = std::move(m.share->seat);
  m.share->seat.reset();
  // While others remain, the notebook's runs are left to the room.
  if (!seat->Leave()) return false;
  // The last one out: nobody is left to take the room's runs and streams.
  if (m.nb) endRuns(m);
  return true;
}

std::string Shared::OthersNames() {
  ui::Model& m = g_->model();
  if (!inTurn(m.share)) return "";
  std::string names;
  auto seat = m.share->seat;
  // Read inside Do, since others can join or leave at the same time.
  seat->Do([&](sheet::Workbook&) { names = peerNames(seat->Peers()); });
  return names;
}

}  // namespace qel::ui
