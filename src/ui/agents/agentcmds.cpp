// The person's side of live agent sessions: the invitation with its scope, the local room it makes of the
// program's own workbook, the agent listener, direct edits, and the review panel over the room's board.
#include "ui/agents/agents.h"
#include "ui/agents/agentcmds.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "cowork/agent.h"
#include "cowork/board.h"
#include "cowork/listener.h"
#include "notebook/book.h"
#include "room/room.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/agents/review/review.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/pickers.h"
#include "ui/room.h"
#include "ui/sheetview.h"
#include "ui/widgets/draw/draw.h"

namespace fs = std::filesystem;

namespace qel::ui {

// Made on first use by state(), so m.agents stays null in a program that never dealt with agents;
// readers holding a const Model test for that. It outlives a room: leftLocal empties the parts
// tied to the board but keeps the scope.
struct agentState {
  // Null means nobody is listening. startListening fills it after a successful start, and
  // stopInTurn moves it out, which is also what hides the stop command.
  std::unique_ptr<cowork::Listener> listener;
  // Closed listeners whose connections may still be leaving their seats: destroying one waits for them, which
  // must happen outside the program's turn.
  std::vector<std::unique_ptr<cowork::Listener>> retired;
  // Kept here as well as on the board because an invitation can come before there is a room:
  // invite stores it, and enterLocal copies it to the new board.
  cowork::Scope scope;
  // The agent's question or permission request now shown.
  std::shared_ptr<cowork::Ask> asking;
  // What the frame being drawn found on the board: the suggested cells of the shown sheet (each with its
  // suggestion and the cell's place in it), and the number of pending suggestions. Valid while the frame's turn
  // lasts.
  std::unordered_map<formula::Addr, std::pair<const cowork::Suggestion*, std::size_t>> cells;
  // Counts suggestions for the whole workbook, not the shown sheet, and agentsFrameDone leaves it
  // alone, so the status text can still use it after the frame's turn.
  std::size_t waiting = 0;
};

namespace {

agentState& state(Model& m) {
  if (!m.agents) m.agents = std::make_shared<agentState>();
  return *m.agents;
}

// True only during the seat's turn, not merely when a seat exists. Callers check it before they
// touch board() or roomSeat().
bool seated(const Model& m) { return inTurn(m.share); }

// The board of the room the program sits in, served or its own.
cowork::Board& board(Model& m) { return cowork::BoardOf(roomSeat(m.share)); }

// The account name of the effective user, without a domain in front: "CORP\ann" gives "ann". With
// no account entry or an empty name it gives "you".
std::string userName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && pw->pw_name[0]) {
    std::string n = pw->pw_name;
    auto slash = n.find_last_of("/\\");
    return slash == std::string::npos ? n : n.substr(slash + 1);
  }
  return "you";
}

// The file name without directory and last extension: "/tmp/budget.v2.csv" gives "budget.v2". The
// listener's name, the attach hint and the rename after a save all come from here, so they agree.
std::string bookName(const Model& m) {
  std::string stem = fs::path(m.Filename()).stem().string();
  return stem.empty() ? "Untitled" : stem;
}

void startListening(Model& m, const std::string& key) {
  agentState& st = state(m);
  cowork::Options o;
  o.Registry = roomRegistry(m.share);
  // The name an agent asks for is ignored: this listener answers with the one room it was started
  // for. The key is captured by value because the listener keeps the function after this call
  // returns.
  o.Room = [key](std::string_view) -> Result<std::string> { return key; };
  o.Kind = "session";
  o.Workbook = bookName(m);
  o.Version = m.prefs.Version;
  auto l = cowork::Listener::Listen(std::move(o));
  if (!l) {
    m.warn = "Can't listen for agents: " + l.error().Message();
    return;
  }
  st.listener = std::move(*l);
  m.note = fmt::format("Agents may change {}: attach with qel mcp --attach {}", st.scope.String(), bookName(m));
}

// Takes one of three paths: with the turn held it updates the board at once; in a served room it
// only remembers the scope; otherwise it makes the program's own room, and the remembered scope
// reaches the board through enterLocal.
tui::Cmd invite(Model& m, cowork::Scope scope) {
  agentState& st = state(m);
  st.scope = scope;
  if (seated(m)) {
    board(m).Scope = scope;
    roomSeat(m.share).Touch();
    // A second invitation while listening only changes the scope, so the listener and its
    // connections are kept.
    if (!st.listener && ownRoom(m.share)) startListening(m, roomSeat(m.share).Key());
    // A warning, such as the one from a failed start just above, holds back this note so that
    // success isn't reported beside it.
    if (m.warn.empty()) m.note = "Agents may change " + scope.String();
    return {};
  }
  // Inside a room of qel serve the server listens for agents; the program makes no room of its own there.
  if (inServedRoom(m.share)) return {};
  makeOwnRoom(m, userName());
  return {};
}

void noteAfterPick(Model& m) { closeOverlay(m, m.entry, m.mode_); }

// Offers the scopes as picker rows. A notebook sheet gets just the whole workbook and read only,
// as the sheet and range rows are for grids. The rows keep a plain pointer to the model, which
// must outlive the picker.
void openInvite(Model& m) {
  std::vector<picker::Item> items;
  Model* mp = &m;
  auto row = [&](std::string title, std::string detail, std::string desc, cowork::Scope scope) {
    picker::Item it;
    it.Title = std::move(title);
    // Measured on it.Title, not on title, which has just been moved from. The length is in bytes.
    it.Name = int(it.Title.size());
    it.Detail = std::move(detail);
    it.Desc = std::move(desc);
    // The scope is captured by value when the row is built, so picking grants what the row
    // described. The picker is closed before invite runs, as invite may change the room and the
    // notes.
    it.Pick = [mp, scope]() -> tui::Cmd {
      noteAfterPick(*mp);
      return invite(*mp, scope);
    };
    items.push_back(std::move(it));
  };
  // A default Scope stands for the whole workbook; Listen passes the same value.
  row("The whole workbook", "",
      "It may change anything, suggested for you to accept unless you let agents edit directly", cowork::Scope{});
  if (!notebook::IsNotebook(*m.sheet)) {
    const std::string& name = m.sheet->Name();
    row("This sheet", name, "It may change " + name + " only", cowork::Scope{cowork::ScopeSheet, m.sheet, {}});
    // The grown rectangle serves both the row's text and the scope, so the cells shown are the
    // cells granted. It is fixed when the picker opens.
    formula::Rect sel = grow(*m.sheet, m.selection());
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
  // Keeps a plain pointer, so the model must outlive the panel. Each call looks at the model and
  // board afresh instead of caching suggestions.
  explicit reviewHost(Model& m) : m_(&m) {}
  void Accept(std::int64_t id, const std::vector<std::int64_t>& cells) override { settle(id, cells, true); }
  void Reject(std::int64_t id, const std::vector<std::int64_t>& cells) override { settle(id, cells, false); }
  void Close() override { closeOverlay(*m_, m_->entry, m_->mode_); }
  void Reveal(const std::string& sheetName, formula::Addr at) override {
    sheet::Sheet* s = m_->book()->Lookup(sheetName);
    // Suggestions name their sheet by text, so the sheet may be gone or hidden by now; then the
    // view stays where it is.
    if (!s || s->Hidden()) return;
    m_->widgets.Show(s, at);
    // At once, so that the panel sees where the cell now stands.
    m_->scrollTo(at);
  }
  // Gives the cell's column, width and row on screen, or nothing when another sheet is shown or
  // the cell is out of view. A partly visible cell counts: on a screen 80 wide, x = 78 with width
  // 10 gives a spot, while x = -10 with width 10 does not, since it ends at 0.
  std::optional<review::Spot> Where(const std::string& sheetName, formula::Addr at) const override {
    if (m_->book()->Lookup(sheetName) != m_->sheet) return std::nullopt;
    auto [x, y] = m_->cellPos(at);
    int w = m_->colWidth(at.Col);
    if (!y || x + w <= 0 || x >= m_->width) return std::nullopt;
    return review::Spot{x, w, *y};
  }
  void Lead(const std::string& sheetName, formula::Addr at) override {
    // Frozen columns don't scroll, so they can't be led to the left edge. With frozen().second at
    // 2, column 1 is ignored and column 5 becomes the left one.
    if (m_->book()->Lookup(sheetName) != m_->sheet || at.Col < m_->frozen().second) return;
    m_->left = at.Col;
    m_->clampView();
  }
  std::pair<int, int> Size() const override { return {m_->width, m_->height}; }
  const theme::Theme& Theme() const override { return m_->th; }
  // Builds a fresh list by copying from the board, so the items hold no pointers to suggestions
  // that may go away. Without the turn the list is empty.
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
      // Counts decided cells too, unlike it.Cells: a suggestion of 5 cells with 2 already settled
      // has a Total of 5 and lists 3.
      it.Total = std::int64_t(s->Proposal.Cells.size());
      for (std::size_t i = 0; i < s->Proposal.Cells.size(); ++i) {
        // Settled cells drop out, except in a suggestion that is taken as a whole, which stays
        // listed in full.
        if (!it.Whole && s->StateOf(i) != cowork::CellPending) continue;
        const auto& c = s->Proposal.Cells[i];
        // The first value is the index in Proposal.Cells, not the place in the filtered list: with
        // cell 1 of three settled, the entries carry 0 and 2. The last one marks a change of
        // format alone, where the content stays the same.
        it.Cells.push_back(review::Cell{std::int64_t(i), c.Sheet, c.At, c.Was, c.Now, c.Look && c.Now == c.Was});
      }
      out.push_back(std::move(it));
    }
    return out;
  }

 private:
  // Shared end of Accept and Reject. The suggestion is looked up again by id, because it may have
  // gone since the panel listed it. An empty cells list means the whole suggestion and reaches the
  // board as no list. Only accepting needs mayEdit, as rejecting writes nothing to the workbook.
  void settle(std::int64_t id, const std::vector<std::int64_t>& cells, bool accept) {
    if (!seated(*m_)) return;
    cowork::Board& b = board(*m_);
    cowork::Suggestion* s = b.Get(id);
    if (!s) return;
    if (accept && !m_->mayEdit()) return;
    std::optional<std::vector<std::int64_t>> list;
    if (!cells.empty()) list = cells;
    std::string amount = "all of";
    // Picking 2 cells of 5 reads "2 of 5 cells of". A suggestion taken as a whole says "all of"
    // even when a list was given.
    if (list && !s->Proposal.Whole()) amount = fmt::format("{} of {} cells of", list->size(), s->Proposal.Cells.size());
    // Copied before the board is changed, so the notes below don't read through s afterwards.
    std::string agent = cowork::cleanText(s->Agent), label = s->Proposal.Label;
    if (!accept) {
      (void)b.Reject(id, list);
      roomSeat(m_->share).Touch();
      m_->note = "Rejected " + amount + " " + agent + "'s suggestion: " + label;
      return;
    }
    // On failure the board's reason is shown and the steps below are skipped, so nothing is
    // announced as accepted.
    if (Status st = b.Accept(*m_->book(), id, list); !st) {
      m_->warn = st.error().Message();
      return;
    }
    syncChanged(*m_);
    roomSeat(m_->share).Touch();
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

// The flag lives on the room's board, not in agentState, so it belongs to the room; the command's
// check mark reads it from there.
void toggleDirect(Model& m) {
  if (!seated(m)) return;
  cowork::Board& b = board(m);
  b.Direct = !b.Direct;
  roomSeat(m.share).Touch();
  m.note = b.Direct ? "Agents' changes are made at once, as their own steps: their undo takes them back"
                    : "Agents' changes are suggestions for you to accept";
}

// May run inside the turn, because it closes the listener but doesn't destroy it. Moving it to
// retired leaves st.listener null, so a second stop does nothing and a new invitation can start
// another. The board and its suggestions are not touched.
void stopInTurn(Model& m, std::string text) {
  if (!m.agents || !m.agents->listener) return;
  agentState& st = *m.agents;
  (void)st.listener->Close();
  st.retired.push_back(std::move(st.listener));
  m.note = std::move(text);
}


// --- Asks ------------------------------------------------------------------------------------------------------------

std::string cut(std::string s, int most) {
  // The limit includes the ellipsis: "abcdef" cut to 4 becomes "abc…". Counting and cutting both
  // go through utf8, so a multi-byte character isn't split.
  if (int(utf8::Count(s)) <= most) return s;
  return std::string(utf8::Prefix(s, std::size_t(std::max(most - 1, 0)))) + "…";
}

// The heading gets the screen width less 44, but at least 24: a width of 100 allows 56 characters,
// a width of 60 allows 24.
std::string askHead(const Model& m, const cowork::Ask& a, std::string_view text) {
  return cut("◆ " + cowork::cleanText(a.Agent) + " asks: " + cowork::cleanText(text), std::max(24, m.width - 44));
}

// Takes the question off the screen without answering it. A prompt also needs its text entry
// cancelled, since askText borrows the entry line; a question shown as an overlay just closes.
void closeAsk(Model& m) {
  if (m.prompt) {
    closePrompt(m, m.entry, m.mode_, m, m.tabs, m.point);
    cancelEntry(m.entry, m.mode_, m, m.tabs, m.point);
  } else if (m.overlay) {
    closeOverlay(m, m.entry, m.mode_);
  }
}

// Every answer ends here. Moving the question out of the state first makes a second call for it do
// nothing and leaves agentAsks free to take the next one.
tui::Cmd answerAsk(Model& m, const std::string& action, cowork::Json answers, bool always) {
  agentState& st = state(m);
  std::shared_ptr<cowork::Ask> a = std::move(st.asking);
  if (!a) return {};
  std::string name = cowork::cleanText(a->Agent);
  if (seated(m)) {
    // Answers go along only with an accept; for a decline or cancel, values gathered from earlier
    // fields are dropped.
    board(m).Answer(*a, cowork::Answer{action, action == "accept" ? std::move(answers) : cowork::Json(), always});
    roomSeat(m.share).Touch();
  }
  if (action == "accept") {
    m.note = "Answered " + name;
  } else if (action == "decline") {
    m.note = "Told " + name + " no";
  } else {
    m.note = "Didn't answer " + name;
  }
  return {};
}

// Asks for field i, then calls itself for the next with the answers so far. With two fields the
// calls are i = 0, i = 1, and i = 2, which is past the end and sends the accept. Each step carries
// its own copy of the answers, so nothing half filled is kept in the state.
void askField(Model& m, std::size_t i, cowork::Json answers) {
  std::shared_ptr<cowork::Ask> a = state(m).asking;
  if (!a) return;
  auto answer = [](std::string action) {
    return [action](Model& mm) { return answerAsk(mm, action, cowork::Json::object(), false); };
  };
  // Without fields the message itself is the question, and Yes accepts with an empty object.
  if (a->Fields.empty()) {
    ask(m, m.mode_, askHead(m, *a, a->Message), false, cowork::cleanText(a->Message),
          {{"enter", "Yes", answer("accept")}, {"n", "No", answer("decline")}, {"esc", "Cancel", answer("cancel")}});
    return;
  }
  if (i >= a->Fields.size()) {
    answerAsk(m, "accept", std::move(answers), false);
    return;
  }
  // f refers into the question, which may be released before a key is pressed, so the callbacks
  // below copy the field or its name.
  const cowork::Field& f = a->Fields[i];
  std::string head = i == 0 ? askHead(m, *a, a->Message + " " + f.Label()) : askHead(m, *a, f.Label());
  // Makes the action for a key: it adds this value to a copy of the answers and moves on to the
  // next field.
  auto store = [i, answers, name = f.Name](cowork::Json v) {
    return [i, answers, name, v](Model& mm) -> tui::Cmd {
      cowork::Json next = answers;
      next[name] = v;
      askField(mm, i + 1, std::move(next));
      return {};
    };
  };
  if (f.Kind == cowork::FieldBool) {
    ask(m, m.mode_, head + "?", false, cowork::cleanText(f.Description),
          {{"y", "Yes", store(true)}, {"n", "No", store(false)}, {"esc", "Cancel", answer("cancel")}});
    return;
  }
  if (f.Kind == cowork::FieldChoice) {
    std::vector<choice> cs;
    // Choices are picked with a single digit, so at most nine are offered. The label is cleaned
    // for the screen, but the value sent back is the choice as the agent gave it.
    for (std::size_t c = 0; c < f.Choices.size() && c < 9; ++c) {
      cs.push_back({std::to_string(c + 1), cowork::cleanText(f.ChoiceLabel(c)), store(f.Choices[c])});
    }
    cs.push_back({"esc", "Cancel", answer("cancel")});
    ask(m, m.mode_, head, false, cowork::cleanText(f.Description), std::move(cs));
    return;
  }
  Model* mp = &m;
  askText(m, m.mode_, m.entry,
      head + ":", "",
      [mp, i, answers, f](std::string line) {
        // Text that doesn't parse leaves a warning and asks the same field again, keeping the
        // answers to the earlier ones.
        auto v = f.Parse(line);
        if (!v) {
          mp->warn = v.error().Message();
          askField(*mp, i, answers);
          return;
        }
        cowork::Json next = answers;
        next[f.Name] = *v;
        askField(*mp, i + 1, std::move(next));
      },
      [mp] { answerAsk(*mp, "cancel", nullptr, false); });
}

// A grant has no fields, so the answer is null and the outcome lies in the action and the last
// argument: both allow keys accept, and only "a" makes it last for the session. Any Grant other
// than "wek" gets the notebook text.
void askGrant(Model& m, const cowork::Ask& a) {
  std::string desc = a.Grant == "wek"
                         ? "WEK formulas send cells' values to Vorn's model with your API key"
                         : "Notebook cells run with nu as you, with your files, as an untrusted macro would";
  ask(m, m.mode_, cut("◆ " + cowork::cleanText(a.Message) + ".", std::max(20, m.width - 64)), true, desc,
        {{"enter", "Allow once", [](Model& mm) { return answerAsk(mm, "accept", nullptr, false); }},
         {"a", "Allow for this session", [](Model& mm) { return answerAsk(mm, "accept", nullptr, true); }},
         {"esc", "Deny", [](Model& mm) { return answerAsk(mm, "decline", nullptr, false); }}});
}

}  // namespace

// Works in two phases. With nothing asked, it takes the next question, though only when the person
// is idle, so typing or an open panel isn't interrupted. With one on screen, it watches whether
// the agent still waits.
void agentAsks(Model& m) {
  if (!seated(m)) return;
  agentState& st = state(m);
  if (!st.asking) {
    if (m.mode_ != ModeReady || m.overlay || m.prompt) return;
    room::Seat* seat = &roomSeat(m.share);
    // The function lets the board find out whether a given seat is still in the room.
    st.asking = board(m).NextAsk(seat->ID(), [seat](std::int64_t id) { return seat->Peer(id).has_value(); });
    if (!st.asking) return;
    if (st.asking->Kind == cowork::AskGrant) {
      askGrant(m, *st.asking);
    } else {
      askField(m, 0, cowork::Json::object());
    }
    return;
  }
  // answerAsk clears asking, so finding it done here means it ended without the person's answer.
  // It is cleared before closeAsk, so a cancel callback run by the closing would find nothing to
  // answer.
  if (st.asking->Done()) {
    std::string name = cowork::cleanText(st.asking->Agent);
    st.asking.reset();
    closeAsk(m);
    m.note = name + " stopped waiting for an answer";
  }
}

// Reads the cells that frameAgents gathered, so it gives text only between that call and
// agentsFrameDone.
std::pair<std::string, std::string> agentLine(const Model& m) {
  if (!m.agents) return {};
  auto it = m.agents->cells.find(m.cur);
  if (it == m.agents->cells.end()) return {};
  const cowork::Suggestion& s = *it->second.first;
  const sheet::Proposed& c = s.Proposal.Cells[it->second.second];
  const theme::Theme& th = m.th;
  // The variable now is what the agent suggests and was is the present content, which the line
  // introduces with ", now". Clearing a cell that holds 5 reads "suggests blank, now 5".
  std::string now = c.Look && c.Now == c.Was ? "a new format" : (c.Now.empty() ? "blank" : c.Now);
  std::string was = c.Was.empty() ? "blank" : c.Was;
  std::string line = th.Suggested.Render("◇ ") +
                     th.Peer[std::size_t(((s.Color % 6) + 6) % 6)].Render(" ◆ " + cowork::cleanText(s.Agent) + " ") +
                     th.Muted.Render(" suggests ") + th.Key.Render(cowork::cleanText(now)) +
                     th.Muted.Render(", now " + cowork::cleanText(was));
  std::vector<std::string> pairs;
  if (auto keys = keysFor("agent.review", m.prefs.vim); !keys.empty()) pairs = {keys.front(), "review"};
  std::string hints = pairs.empty() ? std::string() : "  " + theme::KeyHints(th, pairs).Str();
  // Columns left for the agent's message after the line, the hints and a gap of 2: a width of 100
  // with a line of 60 and hints of 12 leaves 26. With 3 or fewer the message is left out, as
  // little more than ": " would fit.
  int room = m.width - tui::Width(line) - tui::Width(hints) - 2;
  if (!s.Message.empty() && room > 3) line += th.Muted.Render(tui::Truncate(": " + cowork::cleanText(s.Message), room));
  return {line, hints};
}

std::string agentsStatus(const std::shared_ptr<agentState>& agents) {
  if (!agents || agents->waiting == 0) return "";
  std::size_t n = agents->waiting;
  return n == 1 ? "◇ 1 suggestion" : fmt::format("◇ {} suggestions", n);
}

void Listen(Model& m) { (void)invite(m, cowork::Scope{}); }

// Must be called outside the seat's turn: clearing retired destroys the listeners and waits for
// their connections. That includes ones the stop command retired earlier.
void StopListening(Model& m) {
  if (!m.agents) return;
  stopInTurn(m, "Stopped inviting agents");
  m.agents->retired.clear();
}

// Null in a served room as well, because that registry is the server's and not the program's.
std::shared_ptr<room::Registry> agentRooms(const std::shared_ptr<shareState>& share) {
  return ownRoom(share) ? roomRegistry(share) : nullptr;
}

// Needs the seat's turn, as it writes to the board. The host and scope are set before listening
// starts, so the first agent to attach already finds them there.
void enterLocal(Model& m, const std::string& key) {
  agentState& st = state(m);
  cowork::Board& b = board(m);
  b.Host = roomSeat(m.share).ID();
  b.Scope = st.scope;
  startListening(m, key);
}

// The question and the cells point to things of the room being left, so they go first, whether or
// not a listener runs. Clearing retired waits for connections, so this too belongs outside the
// turn.
void leftLocal(Model& m) {
  if (!m.agents) return;
  agentState& st = *m.agents;
  st.asking.reset();
  st.cells.clear();
  st.waiting = 0;
  if (!st.listener) return;
  stopInTurn(m, "Stopped inviting agents: they work on the workbook they were invited to");
  st.retired.clear();
}

// Keeps the listener findable under the workbook's present name: saving an unnamed workbook as
// budget renames the session from "Untitled" to "budget".
void agentsSaved(Model& m) {
  if (!m.agents || !m.agents->listener) return;
  const std::string name = bookName(m);
  if (Status st = m.agents->listener->Rename(name); !st)
    m.warn = "Agents can't find this session as " + name + ": " + st.error().Message();
}

// The suggested cells of the shown sheet, for the frame about to be drawn; a later suggestion wins a cell.
void frameAgents(Model& m) {
  // Returns before state() so that drawing a frame doesn't create agent state nobody needs. When
  // state exists but the turn isn't held, the old results are still cleared below.
  if (!m.agents && !seated(m)) return;
  agentState& st = state(m);
  st.cells.clear();
  st.waiting = 0;
  if (!seated(m)) return;
  std::vector<cowork::Suggestion*> pending = board(m).Pending();
  st.waiting = pending.size();
  for (const cowork::Suggestion* s : pending) {
    const auto& cells = s->Proposal.Cells;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].Sheet != m.sheet->Name()) continue;
      // The same rule as in the review list: a settled cell loses its mark while the rest of its
      // suggestion waits.
      if (!s->Proposal.Whole() && s->StateOf(i) != cowork::CellPending) continue;
      st.cells[cells[i].At] = {s, i};
    }
  }
}

// The map points to suggestions owned by the board, which agents may change once the turn ends, so
// it is emptied with the frame.
void agentsFrameDone(const std::shared_ptr<agentState>& agents) {
  if (agents) agents->cells.clear();
}

std::string suggestedMark(const Model& m, std::string text, formula::Addr at, bool styled, const tui::Style& role) {
  if (!m.agents || m.agents->cells.empty() || !m.agents->cells.contains(at)) return text;
  // A column one wide would show the mark and nothing of the cell, so the content wins.
  if (m.sheet->ColWidth(at.Col) <= 1) return text;
  tui::Style mark = styled ? tui::Style(role).SetBold() : m.th.Suggested;
  // The mark replaces the first column instead of pushing the text along, so the width stays the
  // same: " 42" becomes "◇42".
  return mark.Render("◇") + tui::CutLeft(text, 1);
}

// Adds the address of each suggested cell and then their number. Without agent state it adds
// nothing.
bool suggestedMarks(const std::shared_ptr<agentState>& agents, gridMarks& out) {
  if (!agents) return true;
  for (const auto& [at, s] : agents->cells) out.add(at);
  out.add(std::uint64_t(agents->cells.size()));
  return true;
}

void registerAgents(registry& t) {
  // Returns its argument unchanged; its parameter type is what turns each lambda into the
  // std::function that add is given.
  auto run = [](std::function<tui::Cmd(Model&)> fn) { return fn; };
  command& invite = t.add(
      "agent.invite", "Invite an agent",
      "Let an agent on this computer work in this workbook with you (qel mcp --attach): pick what it may change", 2,
      run([](Model& m) -> tui::Cmd {
        openInvite(m);
        return {};
      }));
  // A session of qel serve sits in a room of the server's, which listens for agents itself.
  invite.hidden = [](Model& m) { return inServedRoom(m.share); };
  command& rev = t.add("agent.review", "Review suggestions",
                       "List the agents' suggestions to accept or reject, whole or cell by cell", 2,
                       run([](Model& m) -> tui::Cmd {
                         if (seated(m)) openOverlay(m, m.mode_, std::make_unique<reviewOverlay>(m));
                         // Its key still answers before any agent was invited, saying how to get one.
                         else m.note = "No suggestions: File > Invite an agent lets an agent suggest changes";
                         return {};
                       }));
  rev.hidden = [](Model& m) { return !seated(m); };
  // seated comes first because board() needs the turn; the && keeps it from being reached
  // otherwise. The check mark of the direct command does the same.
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
                          // Commands run inside the turn, so this uses stopInTurn and not
                          // StopListening, which would wait here for connections that may need the
                          // turn to leave.
                          stopInTurn(m, "Stopped inviting agents");
                          return {};
                        }));
  stop.hidden = [](Model& m) { return !m.agents || !m.agents->listener; };
  t.bind("ctrl+alt+a", "agent.review");
}

}  // namespace qel::ui
