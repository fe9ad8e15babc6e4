#pragma once
// The full-screen program's one model: the grid view of a workbook (the sheet on screen, cursor, selection, scroll
// position, screen size) with its input mode, status texts, the shared input line, the open overlay or prompt and
// the state of every feature, driven by the terminal runtime's loop (Init, Update, View).
//
// Everything that reaches the screen or the workbook passes through Update on the update thread; View builds each
// frame afresh from the model. No error returns to the loop: a failure enters ERROR mode with a sentence (fail) or
// becomes a note or warning on the status line.
//
// Every action that is more than typing is a command of the registry (commands.h), run through runCommand, which
// makes the same checks in the same order whatever the source (a key, a menu, a macro, the mouse).
//
// Screen layout: line 0 the menu bar, line 1 the formula bar (an 11-column address box, a blank, the content from
// column 12), line 2 the context line, line 3 the column header, lines 4 to height - 2 the grid body
// (max(1, height - 5) lines), the last line the status line with the sheet tabs.
//
// The features attach through what they register (hooks.h); the functions of the core's parts that are not the
// model's own are in their headers: entry.h, mouse.h, prompt.h, dialogs.h, decor.h and the menus in commands.h.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "formula/ref.h"
#include "functions/remote.h"
#include "sheet/store/style.h"
#include "telemetry/telemetry.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "tui/render.h"
// The state the model holds by value comes with the headers of the parts it belongs to: the grid part (the sheet
// view and its row text), the entry part (the line being typed, the entry, the command line's history and the
// suggestions), the pointer and menus part (the mouse, the tab strip, the overlay boxes), the prompt and dialogs
// part (with the widgets' host), the frame's paint caches and theme, and the host's part (the terminal's probes,
// the preferences, the background import).
#include "ui/dialogs.h"
#include "ui/entry.h"
#include "ui/grid.h"
#include "ui/mouse.h"
#include "ui/paintruns.h"
#include "ui/probes.h"

namespace qel::sheet {
class Sheet;
struct Clip;
}  // namespace qel::sheet

namespace qel::wek {
class Client;
class Cache;
}  // namespace qel::wek

namespace qel::ui::findbar {
class Bar;
}  // namespace qel::ui::findbar

namespace qel::ui::chartimg {
struct graphics;
}  // namespace qel::ui::chartimg

namespace qel::ui {

using formula::Addr;
using formula::Rect;

// ---- Input modes ----

enum mode : int { ModeReady = 0, ModeEnter = 1, ModeEdit = 2, ModePoint = 3, ModeMenu = 4, ModePrompt = 5, ModeError = 6 };
// "READY", "ENTER", "EDIT", "POINT", "MENU", "" (a prompt shows its own word), "ERROR".
std::string_view String(mode m);

// ---- Small records of the model ----

class Model;

struct command;

struct pipeState;
struct wekRunner;
struct vimState;
struct macroState;
struct traceState;
struct agentState;
struct traceView;
struct nbState;
struct shareState;
class outGrid;
class CalcWatch;

// The charts of the shown sheet: the index of the chart the last chart action touched, -1 for none. Only a hint:
// it may be stale, so every reader checks it against the sheet's charts.
struct chartState {
  int last = -1;
};

struct linkState;

// ---- What the view shows of the parts (modelstate.cpp) ----

// The active cell: the pointer's while pointing or while an entry's pointer is on another sheet, else the cursor.
Addr activeCell(const grid& g, mode md, const entry& e, const pointer& p);
// The highlighted range: the pointed one, the fill being dragged or the selection; none while an entry's pointer
// is on another sheet.
std::optional<Rect> highlighted(const grid& g, mode md, const entry& e, const pointer& p, const mouseState& mouse);
// The tab strip's view of the workbook's sheets and the pointer over them.
tabstrip::View tabsShown(const grid& g, const mouseState& mouse);

// ---- The model ----

class Model : public tui::Model, public grid, public dialogs {
 public:
  // The model for a sheet of an open workbook and its file name (empty for an unnamed workbook).
  static std::unique_ptr<Model> New(sheet::Sheet* s, std::string filename);
  // Nests the command spans under a parent span.
  void TraceUnder(telemetry::Parent p);

  tui::Cmd Init() override;
  tui::Step Update(const tui::Msg& msg) override;
  tui::Frame View() override;
  // Esc and the bottom line while an update recalculates at length (calcwatch.h).
  std::shared_ptr<tui::Busy> Watch() override;

  // --- Dispatch ---
  tui::Cmd handleKey(const tui::KeyPressMsg& k);
  tui::Cmd readyKey(const tui::KeyPressMsg& k);
  tui::Cmd entryDone(tui::Cmd c);
  // A prompt's answer is given: the failure it left is shown, else its answer goes to the answered hooks.
  tui::Cmd promptDone(tui::Cmd c);
  // Esc on a prompt: it closes unanswered (unless it only drops a pointed range's anchor), a quit waiting for a
  // save is dropped, then the prompt's own cancel runs and the answered hooks hear of it.
  void cancelPrompt();

  // --- Cell entry, as the features take part in it (commit.cpp; the entry's own keys are in entry.h) ---
  // Starts ENTER or EDIT mode on the cursor cell with the text in the line, unless the cell may not be edited.
  void startEntry(mode md, std::string_view text);
  // EDIT mode with the cell's entry in the line, as the workbook's locale shows it.
  void startEdit();
  // Writes the entry as one undo step; on failure the entry stays open in EDIT mode with the message.
  bool commit();
  // Tab, Enter, Shift+Tab, Shift+Enter and Ctrl+Enter: commits (or fills) and moves; whether the key was one.
  bool commitKey(std::string_view key);
  // commit, then the cursor moves as the navigation key moves it (ending a Tab run); no move when it fails.
  void commitAndMove(std::string_view key);
  // Ctrl+Enter over a range: the entry into every cell, relative references following, as one undo step.
  bool fillEntry();
  void handleWheel(const tui::Mouse& m);

  // --- The mouse, as the features take part in it (mouse.cpp; what reads only the pointer's parts is mouse.h's) ---
  tui::Cmd handlePress(const tui::Mouse& ev);
  tui::Cmd leftPress(const hit& h, bool twice, bool shift);
  // A press in READY mode: the features' readyPress hooks, else the grid's press and what it asks.
  tui::Cmd readyPress(const hit& h, bool twice, bool shift);
  tui::Cmd handleRelease(const tui::Mouse& ev);
  tui::Cmd handleAutoscroll();
  // The mouse message is taken by an overlay or a menu before the grid sees it (taken tells).
  tui::Cmd shellMouse(const tui::Msg& msg, bool& taken);
  // The boxes drawn over the frame.
  std::vector<overlay::Box> floating();

  // --- Commands and what every part calls (registry.cpp, frame.cpp, model.cpp; the focus, a failure and the long
  // work below the parts, in modelstate.cpp) ---
  // Runs a registered command through every check; an unknown id is a programming fault.
  tui::Cmd runCommand(std::string_view id);
  // The key label of the command's first key, following the vim preference.
  std::string shortcut(std::string_view id) const;
  // Offers the command's first key, with the action, after the note now set; nothing when the command has no key.
  void offerKey(std::string_view id, std::string action);
  // The note in the style, then the keys it offers: the note as the context line shows it.
  tui::Styled noteLine(const tui::Style& st) const;
  // The cell the view keeps in sight.
  Addr focus() const;
  void fail(std::string_view text);
  // Before work that holds the screen a while (a sort, an undo or a fill this big): the screen says what runs at
  // once, with WAIT for the mode and no overlay over it, and keeps saying it until the update ends; the bottom line
  // says it too, offering no Esc (it stops no such work), until a calculation after it begins.
  static constexpr std::int64_t longCells = 100'000;
  static constexpr std::int64_t longBytes = std::int64_t(4) << 20;  // of an undo step, about as many cells
  void workOn(std::string what);
  // For every command, whose change a long recalculation may follow (the dispatcher arms it): once the change is in
  // place and the pass begins, the screen shows the frame after it, so that a wait for the pass stands over that
  // frame rather than the one before the command (with the palette it was picked from). Once per update.
  void drawAtCalc();
  std::int64_t beginUpdate(const tui::Msg& msg);
  void endUpdate(std::int64_t id);

  // --- Drawing (frame.cpp, gridrender.cpp) ---
  tui::Frame frame();
  std::string displayName() const;
  std::string indicator() const;
  std::string menuBarLine() const;
  std::string formulaBar() const;
  std::string contextLineText() const;
  std::pair<std::string, std::string> readyContext() const;
  std::optional<std::pair<int, int>> cursorPos() const;
  std::pair<std::string, std::vector<tabstrip::Span>> statusLayout();
  // The state pieces of the status line, each after two spaces; without lead the first stands without them.
  std::string statusState(bool lead = true) const;
  std::vector<std::string> statusRights() const;
  std::string fmtStat(double x) const;
  // The cell and the range the view shows as active, as the parts below the model tell them.
  Addr active() const { return activeCell(*this, mode_, entry, point); }
  std::optional<Rect> highlight() const { return highlighted(*this, mode_, entry, point, mouse); }
  std::vector<std::int64_t> screenCols() const;
  std::string headerRow() const;
  std::string gridRow(std::int64_t row);
  std::string rowLine(std::int64_t row, int i, int n);
  std::string dividerRow() const;
  std::string inCellText(int w) const;
  // --- Grid lines and borders (borders.cpp) ---
  // One screen line of one row as the row drawing sees it.
  struct lineCtx {
    std::int64_t row = 0;
    int line = 0, lines = 1;
    Addr active;
    Rect hl;
    bool hasHl = false;
    bool shaped = false;
    std::vector<Rect> merges;  // on a shaped sheet, the merged areas crossing the row
  };
  // Where a rule line meets the left edge of a column.
  struct joint {
    std::string glyph = " ";
    sheet::Color colour = sheet::Color::None;
    bool leftDouble = false, rightDouble = false;
    bool inMerge = false;
    sheet::Stroke up, down, left, right;
  };
  void appendBand(std::vector<std::string>& lines, const band& b);
  lineCtx lineContext(std::int64_t row, int line, int lines) const;
  bool valueLine(const lineCtx& ctx, Addr cell) const;
  std::optional<std::string> entryPiece(const lineCtx& ctx, Addr cell) const;
  // One laid-out span per column, merged areas laid out as wholes.
  std::span<const rowtext::Span> layoutLine(const lineCtx& ctx, std::int64_t first, int count, std::int64_t lo,
                                            std::int64_t hi);
  // The (row, line) that holds a merged area's text; mergeText caches it for the frame.
  std::pair<std::int64_t, int> mergeText(Rect area) const;
  std::pair<std::int64_t, int> mergeLine(Rect area) const;
  sheet::Stroke vEdge(Addr cell) const;
  // The same, given every merged area crossing the cell's row (the line context has them), or null.
  sheet::Stroke hEdgeIn(Addr cell, const std::vector<Rect>* rowMerges) const;
  sheet::Stroke vEdgeIn(Addr cell, const std::vector<Rect>* rowMerges) const;
  std::string leftEdge(Addr cell, std::string text);
  std::string leftEdgeIn(Addr cell, std::string text, const std::vector<Rect>* rowMerges);
  std::string ruleLine(std::int64_t row);
  joint ruleJointAt(const lineCtx& ctx, std::int64_t above, std::int64_t col, sheet::Stroke fromLeft) const;
  void ruleCols(std::string& out, const lineCtx& ctx, std::int64_t above, std::int64_t first, int count);
  void ruleRun(std::string& out, const tui::Style& st, bool lit, sheet::Line h, int n, const joint& j,
               const joint& next);

  // A span drawn with the rules' look of its cell.
  std::string decorated(const lineCtx& ctx, Addr at, rowtext::Span s, const tui::Style& role, bool styled,
                        bool roleStyled);

  // The left text and, flush right, the right text when at least 3 columns remain between them.
  std::string spread(std::string_view left, std::string_view right) const;

  // --- Ending (dialogs.cpp) ---
  // Quits, or asks "You have unsaved changes." when the workbook is changed: Enter saves and quits (quitAfterSave
  // is set and file.save runs; the save's result quits), D discards, Esc goes on.
  tui::Cmd quit();
  // Leaves the program.
  tui::Cmd exit();

  // Shows the previewed theme, else the configured one for the terminal's background; the problem when it can't
  // be found ("" when none) (hostcalls.cpp).
  std::string applyTheme();

  // --- What the program's host calls: settings, the judgement runner, kept work (hostcalls.cpp; the features
  // that do the work fill hooks.configure, enableWEK, recover and finishSaves) ---
  // Stores the start-up settings and applies the configuration; called once, before the program runs.
  void Configure(Settings s);
  // Turns the judgement feature on with the client and an answer cache.
  void EnableWEK(std::shared_ptr<wek::Client> client, std::shared_ptr<wek::Cache> cache);
  // Offers the kept work of the open workbook when the program starts.
  void OfferKept() { offerKept = true; }
  const std::string& Filename() const { return filename; }
  // Whether there is work worth keeping: a changed workbook holding a macro or a filled cell.
  bool Unsaved() const;
  // Writes the workbook into the recovery folder; the path written (relative to a served root).
  Result<std::string> Recover(std::chrono::system_clock::time_point now);
  // Completes the saves under way and takes their results, so that a session ending now keeps only what no file
  // holds. Waits for a rename that is running on another thread.
  void FinishSaves();

  // Whether this program may change the workbook now: every feature that holds the writing agrees (hooks.mayEdit);
  // the first that refuses has set the warning (refuse.cpp).
  bool mayEdit();
  // The real path of a typed name inside the root; a refusal enters ERROR mode with "Couldn't VERB NAME: why"
  // (hostcalls.cpp).
  std::optional<std::string> path(std::string_view verb, std::string_view name);

  // --- Protections (refuse.cpp) ---
  // Asks before an edit of from..to that touches a protection: true when the question is open, and the caller
  // must stop; "Edit anyway" runs then with protectOK set, so that the caller's road passes this call the second
  // time. False when the edit may go on now.
  bool askProtected(Addr from, Addr to, std::function<tui::Cmd(Model&)> then);
  // askProtected for a registry command over what it will change; its continuation runs the command again.
  bool askCommand(const command& c);

  // --- Edit refusal (refuse.cpp) ---
  // Whether the cells of r may not be changed from here; when refused the reason is in the note. keepsSpills
  // skips the region and spill tests.
  bool refuseEdit(Rect r, bool keepsSpills);

  // The model becomes fresh in place; the overlays closed during this update, and the open one, live until the
  // update ends, as an answer may be running in one of them.
  void becomes(Model&& fresh);
  // Drops a quit, or a New or Open, that waits for a save.
  void cancelQuit() {
    quitAfterSave = false;
    afterSave = nullptr;
  }

  // --- Sheets, go-to ---
  void showSheet(sheet::Sheet* s);
  bool refuseHidden(sheet::Sheet* s);
  void openGoto();
  bool gotoText(std::string_view text);
  tabstrip::View tabView() const { return tabsShown(*this, mouse); }
  std::optional<tabstrip::Span> tabAt(int x);
  // tabAt, as the hit test asks it.
  tabFinder findTab() {
    return [this](int x) { return tabAt(x); };
  }

  // --- State (fields in the order of the record) ---
  std::string filename;
  bool changed = false;
  std::int64_t saved = 0;
  bool quitAfterSave = false;
  // What a save answering "You have unsaved changes." goes on to when it succeeds: starting anew or opening.
  std::function<tui::Cmd(Model&)> afterSave;
  // Saves whose rename may still be to come, or whose result the update thread has not taken yet (files.h): a
  // session that ends before their message arrives still learns what the file holds. A command dropped unrun takes
  // its temporary with it all the same.
  std::vector<std::shared_ptr<struct saveFlight>> saving;
  stamp disk;
  std::string root;  // the confinement root, removed from every message shown
  std::string recovered;  // the kept-work file the workbook was restored from; removed by the next save
  mode mode_ = ModeReady;
  bool protectOK = false, undoOK = false;
  // The line and colour border commands draw with, for as long as the program runs (0: thin, the text's colour).
  sheet::Line borderLine = sheet::Line::None;
  sheet::Color borderColor = sheet::Color::None;
  // The note is plain text, cleaned of controls when drawn. The keys it offers are kept beside it as plain pairs,
  // with the note they came with so that a later note drops them, and styled only when the line is drawn.
  std::string note, warn, errMsg;
  std::string working;  // the long work this update runs, said by workOn; "" otherwise
  sheet::Workbook* drawsAtCalc = nullptr;  // the workbook whose next pass this update draws before (drawAtCalc)
  bool outerUpdate = false;  // this model's Update is the outermost under way: it owns the screen
  struct offeredKeys {
    std::string note;
    std::vector<std::string> pairs;  // key, action
  } noteKeys;
  rowtext::Scratch rowScratch;
  ui::entry entry;
  ui::clipboard copied;
  pointer point;
  mouseState mouse;
  tabstrip::Strip tabs;
  transfer::Transfer xfer;
  std::shared_ptr<pipeState> pipe;  // pipe mode's (pipecmds.h); made on first use, kept when the workbook is replaced
  ui::terminal term;
  ui::prefs prefs;
  std::chrono::steady_clock::time_point keyAt{};
  std::unique_ptr<telemetry::Trace> spans;
  theme::Theme th;
  // Inviting agents: the local room, the seat and the listener (agentcmds.cpp); none until the first invitation.
  std::shared_ptr<agentState> agents;
  std::shared_ptr<void> keep;  // keeps the workbook on screen alive
  std::shared_ptr<findbar::Bar> find;  // the last find bar, kept after it closes for the next search
  std::shared_ptr<const sheet::Clip> rowClip;  // the rows copied whole by row.yank or row.cut, to paste as new rows
  std::shared_ptr<vimState> vim;  // vim keys' state (vim.h); none until first used
  bool offerKept = false;  // offer the kept work of the open workbook at start
  std::shared_ptr<wekRunner> wek;  // the judgement runner; none while the feature is off
  std::shared_ptr<traceState> trace;  // the stepping trace of precedents or dependents; none when inactive
  std::shared_ptr<traceView> tview;   // the trace view; none while it is off
  std::shared_ptr<shareState> share;  // the room side; none for a program that never shares
  std::shared_ptr<CalcWatch> calcWatch;  // made with the model; shared with the program's input thread
  chartState charts;
  std::shared_ptr<macroState> macros;  // runs, recording and trust of macros (macro/macrostate.h); made on first use
  std::shared_ptr<nbState> nb;  // the notebook tab: its views and language session; made on first use
  // The notebook's output grid that has the keys, or none; and, in the model an output grid draws with, that grid
  // (null in every other model), which routes its commands, menus and edits (nbgridcmds.h).
  std::shared_ptr<outGrid> nbGrid;
  outGrid* out = nullptr;
  std::int64_t frames = 0;  // raised at the start of every frame; output grids follow the theme once a frame
  std::shared_ptr<linkState> linked;  // followers of linked files and the source host; made on first use
  std::shared_ptr<chartimg::graphics> pictures;  // the kitty images sent for the charts; made on first use
  std::shared_ptr<struct drawnLines> drawn;  // the grid lines of the last frame, for the next to reuse (linecache.h)
  std::string testFault;  // a test hook: the key that faults in READY mode (QEL_TEST_FAULT_KEY); empty: none

  // The totals of the last range the status line showed, kept while neither the sheet nor the range changes.
  struct statsCache {
    const sheet::Sheet* s = nullptr;
    std::uint64_t version = 0;
    Rect r;
    rangeStats st;
  };
  mutable statsCache stats_;
  // Per-frame caches, emptied when a frame starts.
  paintCache paints;
  mutable std::map<std::pair<Addr, Addr>, std::pair<std::int64_t, int>> mergeLines;
  // While a frame is drawn: the left edges of cells (each is asked by the rule lines above and below and by every
  // text line of its row) and the active cell and highlight (asked by every line).
  bool framing = false;
  mutable std::unordered_map<Addr, sheet::Stroke> leftEdges;
  mutable std::optional<std::pair<Addr, std::optional<Rect>>> roles;
  std::vector<rowtext::Span> mergedSpans;  // layoutLine's buffer when merged areas cross a line

 private:
  Model() = default;
};

// Writes one cell's stored entry on the entry's sheet; marks the workbook changed on success (commit.cpp).
Status set(Model& m, Addr a, std::string_view text);

// The configured theme's name for the terminal's background ("terminal" without a configuration) (hostcalls.cpp).
std::string currentTheme(const prefs& p, const terminal& term);

}  // namespace qel::ui
