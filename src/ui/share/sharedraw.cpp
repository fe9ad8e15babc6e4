// What a person sees and does of the others in a room: who is here and handing over writing, the refused undo of
// a step another has built on, the warning after an entry replaced someone's change, and the drawing of the
// others on every frame (cursors, row tags, change marks, the status line and the context line).

#include "ui/share/sharedraw.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "formula/ref.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/agents/agents.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/pickers.h"
#include "ui/room.h"
#include "ui/share/share.h"
#include "ui/share/sharestate.h"

namespace qel::ui {

// Turns a room's seats and change marks into what the user sees of them, and runs the commands
// that act on other people. frameShare comes first in each frame: it copies peers, the peers on
// the shown sheet and fresh marks from the seat into shareState, and the cell, row tag, status and
// context drawing read those copies. The two pickers, by contrast, ask the seat directly when
// opened. Around a cell entry, entryStarted stores a position in the room's marks and overwrote
// later looks at what came after it.
std::string peerLabel(std::string_view name, bool agent) {
  std::string s = tui::Truncate(name, 10);
  return agent ? "◆ " + s : std::string(TrimSpace(s));
}

std::string peerNames(const std::vector<room::Peer>& peers) {
  if (peers.empty()) return "";
  std::string out = peers.front().Name;
  for (std::size_t i = 1; i < peers.size(); ++i) out += (i + 1 == peers.size() ? " and " : ", ") + peers[i].Name;
  return out;
}

namespace {

// Serves both as the age limit in frameShare and as the length of the wait in shareTick, so every
// mark that is fresh when a wait starts has aged out when it ends.
constexpr auto kFresh = std::chrono::seconds(30);

// The share state can exist without a seat, so code that dereferences the seat asks this first or
// relies on a caller that did.
bool seated(const Model& m) { return m.share && m.share->seat; }

// Six styles are shared by all colours: colour 7 draws with style 1. The colour must not be
// negative, because the remainder would keep its sign.
const tui::Style& peerStyle(const Model& m, int color) { return m.th.Peer[std::size_t(color % 6)]; }

std::string label(const room::Peer& p) { return peerLabel(p.Name, p.Agent); }

std::string ago(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Half a second is added before truncating, which rounds to the nearest second: 59.5 s becomes
  // 60 and prints as "1m0s", and 3725 s prints as "1h2m5s".
  auto s = duration_cast<seconds>(d + milliseconds(500)).count();
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{}s", s / 60, s % 60);
  return fmt::format("{}h{}m{}s", s / 3600, s / 60 % 60, s % 60);
}

// Where a peer is.
std::string peerWhere(const Model& m, const room::Peer& p) {
  if (p.Presence.Sheet == nullptr) return p.Agent ? "reading" : "arriving";
  // The peer's sheet may have left the workbook, so membership is tested before its name is read.
  if (m.book()->Index(p.Presence.Sheet) < 0) return "arriving";
  return formula::Qualified(p.Presence.Sheet->Name(), {p.Presence.Cursor, p.Presence.Cursor});
}

void goToPeer(Model& m, const room::Peer& p) {
  sheet::Sheet* s = p.Presence.Sheet;
  // A missing, removed or hidden sheet leaves the view and the note as they were.
  if (s == nullptr || m.book()->Index(s) < 0 || s->Hidden()) return;
  m.showSheet(s);
  m.cur = p.Presence.Cursor;
  m.clearSelection();
  m.ext = m.cur;
  m.scrollTo(m.cur);
  m.note = "At " + p.Name + "'s cell";
}

// Needs a seat, which the enabled test of share.who asks for.
tui::Cmd openWho(Model& m) {
  std::vector<picker::Item> items;
  const bool view = m.share->seat->Mode() == room::Mode::View;
  for (const room::Peer& p : m.share->seat->Peers()) {
    picker::Item it;
    it.Title = p.Agent ? label(p) : p.Name;
    it.Detail = (p.Agent ? "agent, " : "") + peerWhere(m, p);
    // Writing is shown only in View mode, and there it takes the place of typing.
    if (p.Writing && view) it.Detail += ", writing";
    else if (p.Presence.Editing) it.Detail += ", typing";
    it.Desc = "Go to " + p.Name + "'s cell";
    // The item holds its own copy of the peer, so picking it goes to the cell the peer was on when
    // the list opened, even if they have moved since. goToPeer tests the sheet again for the same
    // reason.
    it.Pick = [&m, p]() -> tui::Cmd {
      closeOverlay(m, m.entry, m.mode_);
      goToPeer(m, p);
      return {};
    };
    items.push_back(std::move(it));
  }
  picker::Picker& pk = openPicker(m, "Who's here", "a name", 50, std::move(items));
  pk.Action = "go";
  return {};
}

tui::Cmd openHandOver(Model& m) {
  std::vector<picker::Item> items;
  for (const room::Peer& p : m.share->seat->Peers()) {
    picker::Item it;
    it.Title = p.Name;
    it.Detail = peerWhere(m, p);
    it.Desc = "Let " + p.Name + " write; you follow";
    it.Pick = [&m, p]() -> tui::Cmd {
      closeOverlay(m, m.entry, m.mode_);
      // The seat may be gone by the time an item is picked, so it is tested again, and the note
      // appears only if HandTo succeeds.
      if (seated(m) && m.share->seat->HandTo(p.ID)) m.note = p.Name + " writes now: you follow";
      return {};
    };
    items.push_back(std::move(it));
  }
  picker::Picker& pk = openPicker(m, "Hand over writing", "a name", 50, std::move(items));
  pk.Action = "hand over";
  return {};
}

}  // namespace

void registerShare(registry& t) {
  auto noRooms = [](Model& m) { return !m.share || !m.share->reg; };
  command& who = t.add("share.who", "Who's here",
                       "List who shares this workbook and where each is; pick one to go to their cell", 2, openWho);
  who.hidden = noRooms;
  who.enabled = [](Model& m) { return seated(m) && m.share->seat->Others() > 0; };
  command& hand = t.add("share.hand", "Hand over writing", "Let someone else edit the shared workbook, and follow them",
                        2, openHandOver);
  hand.hidden = noRooms;
  // Writing can be handed over only in View mode, by the seat that holds it, with someone else
  // there to take it.
  hand.enabled = [](Model& m) {
    if (!seated(m)) return false;
    const room::Seat& s = *m.share->seat;
    return s.Mode() == room::Mode::View && s.Writing() && s.Others() > 0;
  };
}

void frameShare(Model& m) {
  if (!m.share) return;
  shareState& st = *m.share;
  // Clearing comes before the seat test, so after leaving a room the lists are empty and the
  // drawing shows nobody.
  st.peers.clear();
  st.here.clear();
  st.fresh.clear();
  frameAgents(m);
  if (!st.seat) return;
  for (int c = 0; c < 6; ++c) st.cursors[std::size_t(c)] = m.th.PeerCell(c);
  st.peers = st.seat->Peers();
  for (const room::Peer& p : st.peers)
    if (p.Presence.Sheet == m.sheet) st.here.push_back(p);
  const auto now = clock::Now();
  // A mark exactly 30 seconds old is already out. The seat's order is kept, and readers walk the
  // list from the back so that the last mark listed wins.
  for (const room::Mark& k : st.seat->Marks(0))
    if (k.Author != st.seat->ID() && k.Sheet == m.sheet && now - k.At < kFresh && k.Kind != 1) st.fresh.push_back(k);
}

// Points into the share state's own cursor styles, so it must not outlive that state. When several
// peers are on one cell, the first in the list gives the style.
const tui::Style* peerRole(const std::shared_ptr<shareState>& share, formula::Addr at) {
  if (!share) return nullptr;
  for (const room::Peer& p : share->here)
    if (p.Presence.Cursor == at) return &share->cursors[std::size_t(p.Color % 6)];
  return nullptr;
}

namespace {

// Whether the change touched the cell: a cell of its list, or of its rectangle when it changed all of that.
bool marked(const room::Mark& k, formula::Addr at) {
  if (!k.Rect.Contains(at)) return false;
  // The binary search needs Cells sorted in address order. With a rectangle A1:C3 and cells A1 and
  // C3, B2 is not marked.
  return k.Cells.empty() || std::binary_search(k.Cells.begin(), k.Cells.end(), at);
}

}  // namespace

std::string changedMark(const Model& m, std::string text, formula::Addr at, bool roleStyled, const tui::Style& style) {
  if (!m.share || m.share->fresh.empty()) return text;
  const auto& fresh = m.share->fresh;
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
    if (!marked(*it, at)) continue;
    // The mark takes the place of the text's first column to keep the width, so in a column one
    // wide it would hide the whole value.
    if (m.colWidth(at.Col) <= 1) return text;
    const tui::Style& mark = roleStyled ? style : m.th.PeerMark[std::size_t(it->Color % 6)];
    return mark.Render("▘") + tui::CutLeft(text, 1);
  }
  return text;
}

// Adds to out what the grid draws of peers and marks. Anything new that this drawing depends on
// must be added here too, or a change in it will not show in out.
bool peerMarks(const std::shared_ptr<shareState>& share, gridMarks& out) {
  if (!share) return true;
  for (const room::Peer& p : share->here) {
    out.add(std::uint64_t(p.ID));
    out.add(p.Name);
    out.add(std::uint64_t(p.Color));
    out.add(std::uint64_t(p.Agent));
    out.add(p.Presence.Cursor);
  }
  out.add(std::uint64_t(share->here.size()));
  // A mark's cells never change once made: its sequence number stands for them, however many there are.
  for (const room::Mark& k : share->fresh) {
    out.add(k.Seq);
    out.add(k.Rect);
    out.add(std::uint64_t(k.Cells.size()));
    out.add(std::uint64_t(k.Color));
  }
  out.add(std::uint64_t(share->fresh.size()));
  return true;
}

// Gives at most two tags and their number: with three peers on a row, the first two are drawn and
// the count is 2.
std::pair<std::string, int> rowTags(const Model& m, std::int64_t row) {
  if (!m.share || m.share->here.empty()) return {"", 0};
  std::string out;
  int n = 0;
  for (const room::Peer& p : m.share->here) {
    if (p.Presence.Cursor.Row != row) continue;
    std::string tag = p.Agent ? "◆" : p.Name.empty() ? "?" : tui::Cut(p.Name, 1);
    out += peerStyle(m, p.Color).Render(tag);
    if (++n == 2) break;
  }
  return {out, n};
}

std::string peersStatus(const Model& m) {
  if (!m.share || m.share->peers.empty()) return "";
  const auto& peers = m.share->peers;
  std::string out = " ";
  for (std::size_t i = 0; i < peers.size() && i < 3; ++i)
    out += " " + peerStyle(m, peers[i].Color).Render(" " + label(peers[i]) + " ");
  // Five peers give three labels and " +2".
  if (peers.size() > 3) out += m.th.Muted.Render(" +" + std::to_string(peers.size() - 3));
  // Relies on frameShare, which fills peers only when there is a seat.
  const room::Seat& seat = *m.share->seat;
  if (seat.Mode() == room::Mode::View)
    out += m.th.Muted.Render(seat.Writing() ? "  you write" : "  " + seat.Writer() + " writes");
  return out;
}

std::string shareLine(const Model& m) {
  if (!seated(m)) return "";
  // A peer on the current cell takes precedence over any change to it.
  for (const room::Peer& p : m.share->here)
    if (p.Presence.Cursor == m.cur)
      return peerStyle(m, p.Color).Render(" " + p.Name + " ") +
             m.th.Muted.Render(p.Presence.Editing ? " is typing here" : " is here");
  const auto& fresh = m.share->fresh;
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it)
    if (marked(*it, m.cur))
      return m.th.Muted.Render("Changed by ") + peerStyle(m, it->Color).Render(" " + it->Name + " ") +
             m.th.Muted.Render(" " + ago(clock::Now() - it->At) + " ago: " + it->Label);
  return "";
}

tui::Cmd shareTick(const std::shared_ptr<shareState>& share) {
  // One wait at a time: ticking has to be cleared when the message arrives, or no later wait would
  // start.
  if (!share || share->fresh.empty() || share->ticking) return {};
  share->ticking = true;
  return tui::Tick(kFresh, [](auto) { return tui::Msg(shareTickMsg{}); });
}

// True means the step must not run, and the warning is already set. Without a seat the workbook is
// not asked.
bool undoBlocked(Model& m, bool redo) {
  if (!seated(m)) return false;
  sheet::Workbook& wb = *m.book();
  const std::string what = redo ? "redo" : "undo " + wb.UndoLabel();
  sheet::Blocker b = redo ? wb.RedoBlocked() : wb.UndoBlocked();
  if (!b.Blocked) return false;
  // The author may no longer have a seat, and then no name is found.
  auto peer = m.share->seat->Peer(b.Author);
  const std::string who = peer ? peer->Name : "someone who left";
  m.warn = "Can't " + what + ": " + who + " has changed it since, and undo takes back only your own changes";
  return true;
}

void entryStarted(Model& m) {
  if (seated(m)) m.share->entryFrom = m.share->seat->Last();
}

void overwrote(Model& m, sheet::Sheet* entrySheet) {
  if (!seated(m)) return;
  const room::Seat& seat = *m.share->seat;
  // A null entrySheet stands for the sheet now shown. The cell is taken from the cursor, so this
  // must run before the cursor leaves the entered cell.
  sheet::Sheet* on = entrySheet ? entrySheet : m.sheet;
  // Only marks after the position stored by entryStarted count. Each match replaces the warning,
  // so the last one listed is named.
  for (const room::Mark& k : seat.Marks(m.share->entryFrom))
    if (k.Author != seat.ID() && k.Sheet == on && k.Rect.Contains(m.cur) && k.Kind != 1)
      m.warn = "Your entry replaced " + k.Name + "'s change to " + m.cur.String() + ", made while you typed";
}

}  // namespace qel::ui
