// What rooms attach to the core: their commands and menu entries, the seat's say on edits, and the others' cursors,
// changes, tags, lines and title; and the room's side of opening, saving and restoring a workbook.

#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/share/roomjobs.h"
#include "ui/share/share.h"
#include "ui/share/shared.h"
#include "ui/files/files.h"

namespace qel::ui {

// Wires the shared room into the core at start: the commands and menu entries go into the
// registry, the room's callbacks into the hook lists. The lambdas capture nothing and get the
// Model at call time, so a seat taken or given up later needs no new registration.
void attachShare(registry &t, hooks &h) {
  registerShare(t);

  t.menu({"File"}, 30, {menuSep, menuCmd("share.who"), menuCmd("share.hand")});

  h.mayEdit.add("share", seatMayEdit);
  h.rowTags.add("share", rowTags);
  h.cellRole.add(hooks::cellRoleRank::peer, "share",
                 [](const Model &m, formula::Addr at) { return peerRole(m.share, at); });
  h.cellMark.add(hooks::cellMarkRank::changed, "share",
                 [](const Model &m, std::string text, formula::Addr at, bool highlighted, bool,
                    const tui::Style &role) { return changedMark(m, std::move(text), at, highlighted, role); });
  // Pairs with overwrote below, which needs the starting point noted here to tell whether another
  // seat changed the cell meanwhile.
  h.entryStarts.add("share", entryStarted);
  h.committed.add("share", overwrote);
  h.frameStart.add("share", frameShare);
  h.title.add("share", roomTitle);
  h.readyContext.add(hooks::readyContextRank::share, "share", [](const Model &m) { return textLine(shareLine(m)); });
  h.stateAfterModified.add("share", [](const Model &m) { return hooks::piece{peersStatus(m), nullptr, false}; });
  h.rowMarks.add(hooks::rowMarksRank::peer, "share",
                 [](const Model &m, gridMarks &out) { return peerMarks(m.share, out); });

  h.openInRoom.add("share",
                   [](Model &m, const std::string &name, const std::string &resolved) -> std::optional<tui::Cmd> {
                     // nullopt means the room did not take the open; an empty command from
                     // openShared would still count as an answer.
                     if (!inServedRoom(m.share)) return std::nullopt;
                     return openShared(m, name, resolved);
                   });
  h.saved.add("share", publishSaved);
  // Acts only on the keeper's seat, so one person's trust in the links decides for the room's
  // agents.
  h.settle.add("share", agentsFollow);
  h.restoring.add("share", restoreShared);
  // Has to run while the seat is still held: with others present it swaps in fresh run and source
  // records, so their running cells go on. Alone, it changes nothing.
  h.replacing.add("share", keepRoomRecords);
  h.heldSeat.add("share", heldSeat);
  h.keptName.add("share", [](const Model &m) -> std::optional<std::string> { return keptName(m); });
}

}  // namespace qel::ui
