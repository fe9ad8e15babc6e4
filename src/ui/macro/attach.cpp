// What macros attach to the core: their commands and menu entries, and the recorder's and the runner's hold on
// messages, keys, commands, answers, entries and sizes, with the marks and lines they show.

#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/macro/macro.h"
#include "ui/model.h"

namespace qel::ui {

void attachMacro(registry &t, hooks &h) {
  registerMacros(t);

  t.menu({"Data"}, 80,
         {menuSep, menuSub("Macros", {menuCmd("macro.record"), menuCmd("macro.record_relative"), menuCmd("macro.stop"),
                                      menuCmd("macro.discard"), menuSep, menuCmd("macro.run"), menuCmd("macro.manage"),
                                      menuCmd("macro.new")})});

  h.drop.add(hooks::dropRank::macro, "macro", [](Model &m, const tui::Msg &msg) { return macroDrops(m.macros, msg); });
  h.begin.add(hooks::beginRank::recording, "macro", [](Model &m, const tui::Msg &) { startRecordingUpdate(m.macros); });
  h.readyName.add("macro", [](Model &m, const std::string &name) { return runShortcut(m, name); });
  h.readyName.add("macro", [](Model &m, const std::string &name) -> std::optional<tui::Cmd> {
    if (!recordMove(m, name)) return std::nullopt;
    // The cursor went somewhere else: a later Enter no longer returns to where a run of Tabs began.
    m.entry.tabbing = false;
    return tui::Cmd{};
  });
  h.msg.add(hooks::msgRank::macro, "macro", macroMsg);
  h.after.add(hooks::afterRank::recording, "macro",
              [](Model &m, const tui::Msg &, std::int64_t before) -> std::optional<tui::Cmd> {
                observeRecording(m, before);
                return std::nullopt;
              });
  h.answered.add("macro", recordAnswer);
  h.wrapCommand.add("macro", recordingCommand);
  h.dragEnds.add(hooks::dragEndsRank::size, "macro", [](Model &m, int, int) {
    // A press on an edge that sized nothing, such as the first click of a double click that fits the column, is no size
    // to record.
    if (m.mouse.resized && m.mouse.drag == mouseState::DragColWidth)
      recordSize(m.macros, m, true, m.mouse.resizeCol, m.mouse.resizeCol);
    if (m.mouse.resized && m.mouse.drag == mouseState::DragRowHeight)
      recordSize(m.macros, m, false, m.mouse.resizeRow, m.mouse.resizeRow);
    return false;
  });
  h.entered.add("macro", [](Model &m, std::string_view stored, bool fill) { recordEntry(m.macros, m, stored, fill); });
  h.busyIndicator.add("macro", [](const Model &m) { return std::string(macroRunning(m.macros) ? "CMD" : ""); });
  h.barMarks.add("macro",
                 [](const Model &m) { return macroRecording(m.macros) ? m.th.Recording.Render(" REC ") : ""; });
  h.busyContext.add("macro", [](const Model &m) { return runningLine(m.macros, m.th); });
  h.lastContext.add(hooks::lastContextRank::recording, "macro",
                    [](const Model &m) { return textLine(recordingLine(m.macros, m.th)); });
}

}  // namespace qel::ui
