// The one place that names every feature: their start-up functions, in the order the tables have always been
// built in (file-name order, the core's basic commands first and its menus among them), and what the update loop
// and the frame call of them, each kind in the order the loop and the frame always called it. Both orders are part
// of the behaviour: a key row a later feature sets for a key replaces an earlier one, and the first hook that takes
// a message, a key or a line has it.

#include "ui/features.h"

#include <utility>

#include "sheet/workbook.h"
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
  registerFiles(t);
  registerCols(t);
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

// A context line of one text, when there is one.
std::optional<hooks::line> text(std::string s) {
  if (s.empty()) return std::nullopt;
  return hooks::line{std::move(s), ""};
}

// A context line whose left text tells whether there is one.
std::optional<hooks::line> left(hooks::line l) {
  if (l.first.empty()) return std::nullopt;
  return l;
}

hooks build() {
  hooks h;
  h.init = {
      [](Model& m) { return sendWEK(m, m.spans ? m.spans->Parent() : telemetry::Parent{}); },
      [](Model& m) { return startOpenCmd(m); },
      startupCmd,
      startStdin,
      startNotebook,
      syncLinks,
  };
  h.opened = {
      [](Model& m) {
        if (!m.filename.empty()) m.disk = diskStamp(m.filename);
      },
      bookOpened,
  };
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
      [](Model& m, const tui::Msg& msg, tui::Cmd& cmd) { return fileMsg(m, msg, cmd); },
      handleTransfer,
      findMsg,
      [](Model& m, const tui::Msg& msg, tui::Cmd&) {
        auto* r = msg.As<restoredMsg>();
        if (r) restored(m, *r);
        return r != nullptr;
      },
      [](Model& m, const tui::Msg& msg, tui::Cmd& cmd) { return wekMsg(m, msg, cmd); },
      macroMsg,
      notebookMsg,
      [](Model& m, const tui::Msg& msg, tui::Cmd& cmd) { return handlePrefs(m, msg, cmd); },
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
        return sendWEK(m, m.spans ? m.spans->Parent() : telemetry::Parent{});
      },
      [](Model& m, const tui::Msg&, std::int64_t) { return some(syncLinks(m)); },
      [](Model& m, const tui::Msg& msg, std::int64_t) { return some(chartPictures(m, msg)); },
  };
  h.answered = {recordAnswer};
  h.refusesEdit = {gridRefusesEdit};
  h.mayEdit = {seatMayEdit};
  h.leaving = {leaveNotebook};
  h.quit = {pipeQuit};
  h.followsEnd = {vimVisualOn};

  h.available = {notebookAvailable, sourceEnabled};
  h.takeCommand = {notebookCommand};
  h.commandScope = {gridScope};
  h.takeAllowed = {[](Model& m, const command& c) -> std::optional<tui::Cmd> {
    if (auto [r, handled] = sourceCommand(m, c); handled) return r;
    return std::nullopt;
  }};
  h.wrapCommand = {recordingCommand};
  // The protections' question comes before the undo cost's.
  h.askFirst = {[](Model& m, const command& c, const std::optional<formula::Rect>&) { return m.askCommand(c); },
                undoCostFirst};
  h.keyLabel = {[](std::string_view id) { return nbKeyLabels(id).front(); }};

  h.offers = {gridOffers};
  h.cellMenu = {[](const Model& m) { return &cellMenuOf(m); }};
  h.rightClick = {[](Model& m, const hit& h, int x, int y) {
    if (h.kind != HitTab && h.kind != HitNewSheet) return false;
    tabRightClick(m, h.kind, h.addr, x, y);
    return true;
  }};

  h.columnMark = {filterMark};
  h.columnName = {[](const Model& m, std::int64_t col, int w, int reserve) -> std::optional<std::string> {
    return gridColLabel(m, col, w, reserve);
  }};
  h.rowTags = {rowTags};
  h.cellRole = {findRole, peerRole, traceRole};
  h.plainRole = {[](const Model& m, formula::Addr at) { return tableRole(m.th, *m.sheet, at); }};
  h.cellMark = {
      [](const Model& m, std::string text, formula::Addr at, bool highlighted, bool, const tui::Style& role) {
        const sheet::Cell* rich = m.sheet->cells().recordAt(at);
        if (!rich || rich->Note.empty()) return text;
        return noteMark(m, std::move(text), at.Col, highlighted, role);
      },
      [](const Model& m, std::string text, formula::Addr at, bool highlighted, bool, const tui::Style& role) {
        return changedMark(m, std::move(text), at, highlighted, role);
      },
      [](const Model& m, std::string text, formula::Addr at, bool, bool styled, const tui::Style& role) {
        return suggestedMark(m, std::move(text), at, styled, role);
      },
  };

  h.headerHit = {[](const Model& m, std::int64_t col, int x) {
    return x == filterButtonX(m, col) ? int(HitFilterButton) : int(HitNone);
  }};
  h.edgeHit = {[](const Model& m, formula::Addr cell) {
    return fillHandleCell(m) == cell ? int(HitFillHandle) : int(HitNone);
  }};
  h.tabPress = {[](Model& m, const hit& h, bool twice) -> std::optional<tui::Cmd> {
    return tabPress(m, h.kind, h.addr, twice);
  }};
  h.readyPress = {[](Model& m, const hit& h, bool twice) -> std::optional<tui::Cmd> {
    switch (h.kind) {
      case HitFilterButton:
        flushRecording(m);
        openFilterPicker(m, h.addr.Col);
        return tui::Cmd{};
      case HitColEdge:
        if (!twice) return std::nullopt;
        autofit(m, h.addr.Col);
        return tui::Cmd{};
      case HitRowEdge:
        if (!twice) return std::nullopt;
        fitRows(m, h.addr.Row);
        return tui::Cmd{};
      case HitFillHandle: startFill(m); return tui::Cmd{};
      default: return std::nullopt;
    }
  }};
  h.fillDrag = {dragFillTo};
  h.dragEnds = {
      [](Model& m, int, int) {
        if (m.mouse.drag != mouseState::DragFill) return false;
        finishFill(m);
        return true;
      },
      [](Model& m, int x, int y) {
        if (m.mouse.drag == mouseState::DragTab) dropTab(m, hitTest(m, x, y));
        return false;
      },
      [](Model& m, int, int) {
        // A press on an edge that sized nothing, such as the first click of a double click that fits the column,
        // is no size to record.
        if (m.mouse.resized && m.mouse.drag == mouseState::DragColWidth)
          recordSize(m, true, m.mouse.resizeCol, m.mouse.resizeCol);
        if (m.mouse.resized && m.mouse.drag == mouseState::DragRowHeight)
          recordSize(m, false, m.mouse.resizeRow, m.mouse.resizeRow);
        return false;
      },
  };
  h.cellPointer = {[](Model& m, int x, int y) -> std::string_view { return chartAt(m, x, y) >= 0 ? "move" : ""; }};
  h.boxMouse = {
      [](Model& m, const tui::Msg& msg, tui::Cmd&) { return assistMouse(m, msg); },
      notebookMouse,
      [](Model& m, const tui::Msg& msg, tui::Cmd&) {
        const auto* c = msg.As<tui::MouseClickMsg>();
        return c && m.mode_ == ModeReady && chartClick(m, *c);
      },
  };
  h.exitBytes = {releasePictures};

  h.entryStarts = {entryStarted};
  h.entryKey = {[](Model& m, const std::string& key) { return assistKey(m, key); }};
  h.formulaKey = {[](Model& m, const std::string& key) { return pointAfterSheet(m, key); }};
  h.checkEntry = {[](Model& m, std::string_view stored, std::string& warning) {
    entryVerdict v = checkEntry(m, stored);
    warning = std::move(v.warning);
    return v.write;
  }};
  h.fillEntry = {[](Model& m, formula::Rect sel, std::string_view stored) -> std::optional<bool> {
    return checkedFill(m, sel, stored);
  }};
  h.committed = {overwrote};
  h.entered = {recordEntry};

  h.frameStart = {frameShare};
  h.screen = {
      // The notebook tab: its toolbar where the formula bar stands, its rule line, then the view's body.
      [](Model& m, std::vector<std::string>& lines) {
        if (!notebookView(m) ||
            !(m.mode_ == ModeReady || !m.overlay || !dynamic_cast<const overlay::Bar*>(m.overlay.get())))
          return false;
        for (std::string& l : notebookLines(m)) lines.push_back(std::move(l));
        if (m.mode_ != ModeReady) lines[2] = m.contextLineText();
        return true;
      },
      [](Model& m, std::vector<std::string>& lines) {
        if (!onSourceScreen(m)) return false;
        for (std::string& l : sourceLines(m)) lines.push_back(std::move(l));
        return true;
      },
  };
  h.title = {roomTitle};
  h.busyIndicator = {[](const Model& m) { return std::string(macroRunning(m) ? "CMD" : ""); }};
  h.readyIndicator = {
      [](const Model& m) { return notebookIndicator(const_cast<Model&>(m)); },
      [](const Model& m) { return std::string(!m.prefs.vim ? "" : vimVisualOn(m) ? "VISUAL" : "NORMAL"); },
  };
  h.barMarks = {[](const Model& m) { return macroRecording(m) ? m.th.Recording.Render(" REC ") : ""; }};
  h.selectionName = {namedSelection};
  h.busyContext = {runningLine};
  h.dragContext = {[](const Model& m) -> std::optional<hooks::line> {
    if (m.mouse.drag != mouseState::DragFill) return std::nullopt;
    return hooks::line{fillLine(m), ""};
  }};
  h.entryContext = {[](const Model& m) { return assistContext(m, ""); }};
  h.firstContext = {[](const Model& m) -> std::optional<hooks::line> {
    if (!m.trace) return std::nullopt;
    return traceStepLine(m);
  }};
  h.readyContext = {
      [](const Model& m) { return m.prefs.vim ? text(vimLine(m)) : std::nullopt; },
      [](const Model& m) { return text(clipLine(m)); },
      [](const Model& m) { return left(agentLine(m)); },
      [](const Model& m) -> std::optional<hooks::line> {
        if (!m.tview) return std::nullopt;
        return traceLine(m);
      },
      [](const Model& m) { return text(wekLine(m, m.sheet->RemoteCalls(m.cur))); },
      [](const Model& m) { return left(errorLine(m)); },
      [](const Model& m) { return text(shareLine(m)); },
  };
  h.cellContext = {[](const Model& m) { return text(noteLine(m)); }};
  h.lastContext = {
      [](const Model& m) { return text(linkedLine(m)); },
      [](const Model& m) { return text(outputLine(m)); },
      [](const Model& m) { return text(tableLine(m)); },
      [](const Model& m) { return text(recordingLine(m)); },
  };
  h.readyCursor = {[](const Model& m, std::optional<std::pair<int, int>>& at) {
    Model& mm = const_cast<Model&>(m);
    if (!notebookView(mm)) return false;
    at = notebookCursor(mm);
    return true;
  }};
  h.stateAfterModified = {[](const Model& m) { return hooks::piece{peersStatus(m), nullptr, false}; }};
  h.stateLast = {
      [](const Model& m) { return hooks::piece{wekBusy(m), &m.th.Hint}; },
      [](const Model& m) { return hooks::piece{agentsStatus(m), &m.th.Suggested}; },
      // Already styled: key chips and their actions.
      [](const Model& m) { return hooks::piece{pipeStatus(m), nullptr}; },
  };
  h.status = {assistStatus};
  h.underBoxes = {chartBoxes};
  h.soloBoxes = {
      [](Model& m) -> std::optional<std::vector<overlay::Box>> {
        if (std::optional<overlay::Box> b = assistBox(m)) return std::vector<overlay::Box>{std::move(*b)};
        return std::nullopt;
      },
      [](Model& m) -> std::optional<std::vector<overlay::Box>> {
        if (!notebookView(m)) return std::nullopt;
        return notebookBoxes(m);
      },
  };
  // The handle marks the cell the pointer is on and the note box stands beside that cell: both show at once.
  h.boxes = {fillHandleBox, noteBox};
  h.framed = {noteFrame};
  h.rowMarks = {findMarks, peerMarks, traceMarks, suggestedMarks};
  return h;
}

}  // namespace

const hooks& Hooks() {
  static const hooks h = build();
  return h;
}

}  // namespace qel::ui
