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

void attachShare(tables &t, hooks &h) {
  registerShare(t);

  t.menu({"File"}, 30, {menuSep, menuCmd("share.who"), menuCmd("share.hand")});

  h.mayEdit.add(seatMayEdit);
  h.rowTags.add(rowTags);
  h.cellRole.add(hooks::cellRoleRank::peer, peerRole);
  h.cellMark.add(hooks::cellMarkRank::changed,
                 [](const Model &m, std::string text, formula::Addr at, bool highlighted, bool,
                    const tui::Style &role) { return changedMark(m, std::move(text), at, highlighted, role); });
  h.entryStarts.add(entryStarted);
  h.committed.add(overwrote);
  h.frameStart.add(frameShare);
  h.title.add(roomTitle);
  h.readyContext.add(hooks::readyContextRank::share, [](const Model &m) { return textLine(shareLine(m)); });
  h.stateAfterModified.add([](const Model &m) { return hooks::piece{peersStatus(m), nullptr, false}; });
  h.rowMarks.add(hooks::rowMarksRank::peer, peerMarks);

  h.openInRoom.add([](Model &m, const std::string &name, const std::string &resolved) -> std::optional<tui::Cmd> {
    if (!inServedRoom(m)) return std::nullopt;
    return openShared(m, name, resolved);
  });
  h.saved.add(publishSaved);
  h.restoring.add(restoreShared);
  h.replacing.add(keepRoomRecords);
  h.keptName.add([](const Model &m) -> std::optional<std::string> { return keptName(m); });
}

}  // namespace qel::ui
