// What the files attach to the core: opening, saving, importing, downloading, the kept work and pipe mode; their
// commands and menu entries, what starts with the program, and their messages.

#include "tui/sanitize.h"
#include "ui/commands.h"
#include "ui/widgets/draw/draw.h"
#include "ui/files/files.h"
#include "ui/hooks.h"
#include "ui/model.h"

namespace qel::ui {

// Registers the commands first, then places them in the File menu by their ids, and last adds the
// hooks the core calls back. Functions that already fit a hook are passed as they are; the rest go
// through small lambdas that capture nothing and work on the Model they are handed.
void attachFiles(registry &t, hooks &h) {
  registerFiles(t);
  registerDownload(t);
  registerImport(t);
  registerPipe(t);

  t.menu({"File"}, 10, {menuCmd("file.new"), menuCmd("file.open"), menuCmd("file.import")});
  t.menu({"File"}, 20, {menuSep, menuCmd("file.save"), menuCmd("file.saveas"), menuSub("Download")});
  t.menu({"File"}, 60,
         {menuSep, menuCmd("pipe.send_selection"), menuCmd("pipe.send_sheet"), menuCmd("pipe.quit_unsent")});

  h.init.add(hooks::initRank::startOpen, "files", [](Model &m) { return startOpenCmd(m); });
  h.init.add(hooks::initRank::startup, "files", startupCmd);
  h.init.add(hooks::initRank::startStdin, "files", startStdin);
  // A book without a file name has nothing to stamp, so m.disk stays as it was.
  h.opened.add(hooks::openedRank::diskStamp, "files", [](Model &m) {
    if (!m.filename.empty()) m.disk = diskStamp(m.filename);
  });
  h.drop.add(hooks::dropRank::importing, "files", importing);
  h.msg.add(hooks::msgRank::file, "files",
            [](Model &m, const tui::Msg &msg, tui::Cmd &cmd) { return fileMsg(m, msg, cmd); });
  h.msg.add(hooks::msgRank::transfer, "files", handleTransfer);
  // The result tells whether the message was a restoredMsg; any other is left untouched.
  h.msg.add(hooks::msgRank::restored, "files", [](Model &m, const tui::Msg &msg, tui::Cmd &) {
    auto *r = msg.As<restoredMsg>();
    if (r) restored(m, *r);
    return r != nullptr;
  });
  h.quit.add("files", pipeQuit);
  // The key is tested first, so no key but Esc can end a wait.
  h.key.add("files", [](Model &m, const tui::KeyPressMsg &k) { return k.String() == "esc" && stopSaveWait(m); });
  h.busyContext.add("files", [](const Model &m) -> std::optional<hooks::line> {
    auto word = saveWaitsFor(m);
    if (!word) return std::nullopt;
    std::vector<std::string> hints{"Esc", "stop waiting"};
    // Control characters are stripped before styling, so the style's own sequences survive.
    return hooks::line{m.th.Key.Render(tui::StripControls(*word)), theme::KeyHints(m.th, hints).Str()};
  });
  h.recover.add("files", recoverWork);
  h.finishSaves.add("files", finishSaves);
  // Already styled: key chips and their actions.
  h.stateLast.add(hooks::stateLastRank::pipe, "files", [](const Model &m) {
    return hooks::piece{pipeStatus(m), nullptr};
  });
}

}  // namespace qel::ui
