// The one place that names every feature: their start-up functions, in the order the tables have always been
// built in (file-name order, the core's basic commands first and its menus among them). The order is part of the
// behaviour: a later key row or alias never replaces an earlier one silently, and the palette lists commands in it.

#include "ui/features.h"

#include <utility>

#include "ui/agents/agents.h"
#include "ui/charts/charts.h"
#include "ui/commands.h"
#include "ui/edit/edit.h"
#include "ui/files/files.h"
#include "ui/format/format.h"
#include "ui/keys/keys.h"
#include "ui/links/links.h"
#include "ui/macro/macro.h"
#include "ui/model.h"
#include "ui/notebook/notebook.h"
#include "ui/rules/rules.h"
#include "ui/settings/settings.h"
#include "ui/share/share.h"
#include "ui/sheets/sheets.h"
#include "ui/tables/tables.h"

namespace qel::ui {

void RegisterFeatures(tables& t) {
  registerBasic(t);
  registerClip(t);
  registerEdit(t);
  registerCharts(t);
  registerFilter(t);
  registerFind(t);
  registerFreeze(t);
  registerRows(t);
  registerSheets(t);
  registerLocale(t);
  registerSort(t);
  registerTables(t);
  registerMenus(t);
  registerPivots(t);
  registerRules(t);
  registerCmdLine(t);
  registerHelp(t);
  registerPalette(t);
  registerSettings(t);
  registerWEK(t);
  registerFormats(t);
  registerLayout(t);
  registerNotes(t);
  registerNames(t);
  registerProtect(t);
  registerTrace(t);
  registerErrorBox(t);
  registerEvaluate(t);
  registerDownload(t);
  registerAgents(t);
  registerImport(t);
  registerLinks(t);
  registerPipe(t);
  registerVim(t);
  registerMacros(t);
  registerNotebook(t);
  registerShare(t);
}

namespace {

// Batched after the update only when there is something to run.
std::optional<tui::Cmd> some(tui::Cmd c) {
  if (!c) return std::nullopt;
  return c;
}

hooks build() {
  hooks h;
  h.init = {
      [](Model& m) { return m.sendWEK(m.spans ? m.spans->Parent() : telemetry::Parent{}); },
      [](Model& m) { return m.startOpenCmd(); },
      startupCmd,
      startStdin,
      startNotebook,
      syncLinks,
  };
  h.opened = {bookOpened};
  h.release = {themeRelease, chartRelease};
  h.drop = {importing, macroDrops};
  h.begin = {
      vimCapture,
      [](Model& m, const tui::Msg&) { startRecordingUpdate(m); },
      // A click or a paste ends a stepping trace before it acts.
      [](Model& m, const tui::Msg& msg) {
        if (msg.Is<tui::MouseClickMsg>() || msg.Is<tui::PasteMsg>()) m.trace.reset();
      },
  };
  h.key = {
      // While the fill handle is dragged, keys do nothing but Esc, which cancels the drag.
      [](Model& m, const tui::KeyPressMsg& k) {
        if (m.mouse.drag != mouseState::DragFill) return false;
        if (k.String() == "esc") cancelFill(m);
        return true;
      },
      traceKey,
  };
  h.readyKey = {
      notebookKey,
      sourceReadyKey,
      [](Model& m, const tui::KeyPressMsg& k) -> std::optional<tui::Cmd> {
        if (!m.prefs.vim) return std::nullopt;
        if (auto [c, took] = vimKeyPress(m, k); took) return c;
        return std::nullopt;
      },
  };
  h.readyName = {
      [](Model& m, const std::string& name) { return runShortcut(m, name); },
      [](Model& m, const std::string& name) -> std::optional<tui::Cmd> {
        if (!recordMove(m, name)) return std::nullopt;
        // The cursor went somewhere else: a later Enter no longer returns to where a run of Tabs began.
        m.entry.tabbing = false;
        return tui::Cmd{};
      },
  };
  h.mouse = {sourceMouse};
  h.paste = {
      notebookPaste,
      [](Model& m, const std::string& text, tui::Cmd& cmd) {
        cmd = handlePaste(m, text);
        return true;
      },
  };
  h.msg = {
      [](Model& m, const tui::Msg& msg, tui::Cmd& cmd) { return m.fileMsg(msg, cmd); },
      handleTransfer,
      findMsg,
      [](Model& m, const tui::Msg& msg, tui::Cmd&) {
        auto* r = msg.As<restoredMsg>();
        if (r) m.restored(*r);
        return r != nullptr;
      },
      [](Model& m, const tui::Msg& msg, tui::Cmd& cmd) { return m.wekMsg(msg, cmd); },
      macroMsg,
      notebookMsg,
      [](Model& m, const tui::Msg& msg, tui::Cmd& cmd) { return m.handlePrefs(msg, cmd); },
      vimMsg,
      linkMsg,
  };
  h.settle = {vimSettle};
  h.ending = {clipAfterUpdate};
  h.after = {
      [](Model& m, const tui::Msg&, std::int64_t before) -> std::optional<tui::Cmd> {
        observeRecording(m, before);
        return std::nullopt;
      },
      [](Model& m, const tui::Msg&, std::int64_t) { return some(notebookSync(m)); },
      [](Model& m, const tui::Msg&, std::int64_t) -> std::optional<tui::Cmd> {
        syncTrace(m);
        return std::nullopt;
      },
      [](Model& m, const tui::Msg&, std::int64_t) -> std::optional<tui::Cmd> {
        if (!m.wek) return std::nullopt;
        return m.sendWEK(m.spans ? m.spans->Parent() : telemetry::Parent{});
      },
      [](Model& m, const tui::Msg&, std::int64_t) { return some(syncLinks(m)); },
      [](Model& m, const tui::Msg& msg, std::int64_t) { return some(chartPictures(m, msg)); },
  };
  h.leaving = {leaveNotebook};
  h.followsEnd = {vimVisualOn};
  return h;
}

}  // namespace

const hooks& Hooks() {
  static const hooks h = build();
  return h;
}

}  // namespace qel::ui
