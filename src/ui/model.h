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
// Features that the program does not hold yet (notebooks, linked sources, rooms, charts, rules …) behave as
// absent here: their seams answer "nothing to do".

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
#include "telemetry/telemetry.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "tui/render.h"
#include "ui/dialogs.h"
#include "ui/entry.h"
#include "ui/grid.h"
#include "ui/mouse.h"
#include "ui/prefs.h"
#include "ui/probes.h"
#include "ui/prompt.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/widgets/cmdline/cmdline.h"
#include "ui/decor.h"
#include "ui/widgets/lineedit/lineedit.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/rowtext/rowtext.h"
#include "ui/sheetview.h"
#include "ui/widgets/suggest/suggest.h"
#include "ui/widgets/tabstrip/tabstrip.h"
#include "ui/theme/theme.h"
#include "ui/widgets/transfer/transfer.h"

namespace qel::sheet {
class Sheet;
class Workbook;
struct Clip;
}  // namespace qel::sheet

namespace qel::locale {
struct Locale;
}  // namespace qel::locale

namespace qel::keyring {
class Store;
}  // namespace qel::keyring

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

// A kept file read back for a restore.
struct restoredMsg {
  std::string name;                     // the workbook's own file name
  std::string file;                     // the recovery file
  std::shared_ptr<sheet::Sheet> sheet;  // the active sheet of the workbook read; keeps it alive
  std::string err;
};

struct menuItem;
struct menuDef;
struct command;

// An open menu, as the bar draws it: the index of the open bar menu, -1 for a right-click menu.
class menuOpen {
 public:
  virtual ~menuOpen() = default;
  virtual int openBar() const = 0;
};

struct savedMsg;
struct loadedMsg;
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

// The charts of the shown sheet: the index of the chart the last chart action touched, -1 for none. Only a hint:
// it may be stale, so every reader checks it against the sheet's charts.
struct chartState {
  int last = -1;
};

struct linkState;

// ---- The model ----

class Model : public tui::Model, public grid {
 public:
  // The model for a sheet of an open workbook and its file name (empty for an unnamed workbook).
  static std::unique_ptr<Model> New(sheet::Sheet* s, std::string filename);
  // Nests the command spans under a parent span.
  void TraceUnder(telemetry::Parent p);

  tui::Cmd Init() override;
  tui::Step Update(const tui::Msg& msg) override;
  tui::Frame View() override;

  // --- Dispatch ---
  tui::Cmd handleKey(const tui::KeyPressMsg& k);
  tui::Cmd readyKey(const tui::KeyPressMsg& k);
  void handleWheel(const tui::Mouse& m);

  // --- Mouse (mouse.cpp) ---
  // What lies under a screen position; gridHit for a position in the grid body.
  hit hitTest(int x, int y);
  hit gridHit(int x, int y) const;
  tui::Cmd handlePress(const tui::Mouse& m);
  tui::Cmd leftPress(const hit& h, bool twice, bool shift);
  tui::Cmd readyPress(const hit& h, bool twice, bool shift);
  tui::Cmd handleMotion(const tui::Mouse& m);
  tui::Cmd dragTo(int x, int y);
  tui::Cmd handleAutoscroll();
  tui::Cmd handleRelease(const tui::Mouse& m);
  // OSC 22 with the pointer shape the position asks for, when it differs from the last one sent.
  tui::Cmd pointerShape();
  // The mouse message is taken by an overlay or a menu before the grid sees it (taken tells).
  tui::Cmd shellMouse(const tui::Msg& msg, bool& taken);
  tui::Cmd overlayMouse(const tui::Msg& msg);
  // The open overlay becomes o, in MENU mode (one that was open is retired).
  void openOverlay(std::unique_ptr<overlay::Overlay> o);
  // Closes the overlay and runs the command, when it is registered and available; otherwise nothing.
  tui::Cmd runFromOverlay(std::string_view id);
  // The boxes drawn over the frame, and the frame with them drawn over it.
  std::vector<overlay::Box> floating();
  std::string compose(std::string_view frame, const std::vector<overlay::Box>& boxes) const;

  // --- Menus (menus.cpp) ---
  struct barMenu {
    const menuDef* def = nullptr;
    int x = 0, w = 0;
  };
  std::vector<barMenu> barMenus() const;
  int barMenuAt(int x) const;
  int barMenuFor(std::string_view key) const;
  // The bar's titles, the open bar menu's (index, -1 for none) in the selected styles.
  std::string menuBarTitles(int open) const;
  void showBarMenu(int i);
  void showContextMenu(const std::vector<menuItem>& items, int x, int y);
  // Opens the menu that fits the position: a column's, a row's or a cell's.
  void rightClick(int x, int y);
  std::vector<menuItem> applicable(const std::vector<menuItem>& items);
  bool isChecked(std::string_view id);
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
  Addr active() const;
  std::optional<Rect> highlight() const;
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
  sheet::Stroke hEdge(Addr cell) const;
  sheet::Stroke vEdge(Addr cell) const;
  // The same, given every merged area crossing the cell's row (the line context has them), or null.
  sheet::Stroke hEdgeIn(Addr cell, const std::vector<Rect>* rowMerges) const;
  sheet::Stroke vEdgeIn(Addr cell, const std::vector<Rect>* rowMerges) const;
  std::string leftEdge(Addr cell, std::string text);
  std::string leftEdgeIn(Addr cell, std::string text, const std::vector<Rect>* rowMerges);
  // The text rendered in the style, each distinct pair once a frame.
  const std::string& paint(const tui::Style& st, std::string_view text);
  // A horizontal run of n cells of weight h (after a blank with blankFirst) in the style, once a frame.
  const std::string& paintRun(const tui::Style& st, sheet::Line h, int n, bool blankFirst);
  const tui::Style& borderStyle(sheet::Color c) const;
  std::string ruleLine(std::int64_t row);
  joint ruleJointAt(const lineCtx& ctx, std::int64_t above, std::int64_t col, sheet::Stroke fromLeft) const;
  void ruleCols(std::string& out, const lineCtx& ctx, std::int64_t above, std::int64_t first, int count);
  void ruleRun(std::string& out, const tui::Style& st, bool lit, sheet::Line h, int n, const joint& j,
               const joint& next);

  // --- Cell decorations (decor.cpp) ---
  // hitCheckbox or hitDropdown for a click on a cell's checkbox or dropdown button in READY mode, else hitCell.
  int ruleHit(Addr cell, int x, int cellX) const;
  bool hasRules() const;
  // A span drawn with the rules' look of its cell.
  std::string decorated(const lineCtx& ctx, Addr at, rowtext::Span s, const tui::Style& role, bool styled,
                        bool roleStyled);
  // The rules' look of a span: a checkbox span, font flags and the invalid mark applied; the shade to draw the cell
  // in unless it has a role style (shaded tells whether there is one). Only on a sheet with rules.
  cellLook ruleSpan(std::int64_t col, std::int64_t row, rowtext::Span& s, bool roleStyled, theme::Shade& shade,
                    bool& shaded);
  // A cell with a data bar, an icon or a hidden value, w columns wide.
  std::string barText(int w, const cellLook& look, const tui::Style& base, bool plain, bool icon, rowtext::Span s);
  std::optional<std::string> chipText(int w, const rowtext::Span& s);
  std::string dropdownMark(std::string text, int w, bool roleStyled, const tui::Style& st);
  // The style's shade, once a frame.
  const theme::Shade& shade(const tui::Style& st);
  // The cursor cell's context lines of its validation and its spill; empty when it has none.
  std::string validationLine() const;
  std::string spillLine() const;

  // The left text and, flush right, the right text when at least 3 columns remain between them.
  std::string spread(std::string_view left, std::string_view right) const;

  // --- Dialogs (dialogs.cpp) ---
  // Opens a choice bar with the question (in the warning style when warn is set), the status line's description
  // and the choices, as the open overlay in MENU mode. Every question of the program goes through here.
  void ask(std::string msg, bool warn, std::string desc, std::vector<choice> choices);
  // Quits, or asks "You have unsaved changes." when the workbook is changed: Enter saves and quits (quitAfterSave
  // is set and file.save runs; the save's result quits), D discards, Esc goes on.
  tui::Cmd quit();
  // Runs next when the workbook has no unsaved changes; else asks "You have unsaved changes." first: Enter saves
  // (and goes no further), D discards them and runs next, Esc goes on as before.
  tui::Cmd unsavedFirst(std::string discard, std::function<tui::Cmd(Model&)> next);
  // Leaves the program.
  tui::Cmd exit();
  // Closes the open overlay: no overlay, an empty shared line, READY when the mode was MENU.
  void closeOverlay();
  // changed becomes whether the newest undo step differs from the one the file holds.
  void syncChanged();
  // A range prompt whose answer calls fn, or a text prompt with an initial text; onCancel runs when it is
  // cancelled. Neither answer gives a command.
  void pointRange(std::string label, std::function<void(Rect)> fn, std::function<void()> onCancel);
  void askText(std::string label, std::string initial, std::function<void(std::string)> fn,
               std::function<void()> onCancel);

  // Shows the previewed theme, else the configured one for the terminal's background; the problem when it can't
  // be found ("" when none).
  std::string applyTheme();

  // --- Settings (settings.cpp) ---
  // Stores the start-up settings and applies the configuration; called once, before the program runs.
  void Configure(Settings s);
  // Applies the options the session follows; the theme's problem or "".
  std::string applyConfig();
  tui::Cmd editConfig();
  void reloadConfig();
  void askKey();
  void keySaved(std::shared_ptr<wek::Client> client, const std::string& err, const std::string& check);
  // The messages of the settings; false for any other message.
  bool handlePrefs(const tui::Msg& msg, tui::Cmd& cmd);
  // The theme picker's pick: applied, and written into the configuration file.
  void keepTheme(std::string_view name);
  // The picker's preview: the whole screen in that theme at once; "" puts the configured one back.
  void previewTheme(std::string_view name);
  // The configured theme's name for the terminal's background.
  std::string currentTheme() const;

  // --- The judgement-call runner (wekrun.cpp) ---
  // Turns the judgement feature on with the client and an answer cache.
  void EnableWEK(std::shared_ptr<wek::Client> client, std::shared_ptr<wek::Cache> cache);
  // The commands that ask the next queued questions, at most 8 in flight; none without a runner.
  tui::Cmd sendWEK(telemetry::Parent parent);
  // The runner's messages; false for any other message.
  bool wekMsg(const tui::Msg& msg, tui::Cmd& cmd);
  // A newly saved key's client; the runner's cache and queue stay.
  void setWEKClient(std::shared_ptr<wek::Client> client);
  // The status text while questions are outstanding, else "".
  std::string wekBusy() const;
  // The context line of a cell that makes judgement calls, else "".
  std::string wekLine(const std::vector<functions::RemoteCall>& calls) const;

  // --- Recovery of unsaved work (recovery.cpp) ---
  // Offers the kept work of the open workbook when the program starts.
  void OfferKept() { offerKept = true; }
  const std::string& Filename() const { return filename; }
  // Whether there is work worth keeping: a changed workbook holding a macro or a filled cell.
  bool Unsaved() const;
  // Writes the workbook into the recovery folder; the path written (relative to a served root).
  Result<std::string> Recover(std::chrono::system_clock::time_point now);
  // Where the open file's kept work lives, made when create is set: the folder and the key.
  Result<std::pair<std::string, std::string>> recoveryPlace(std::string_view name, bool create) const;
  // Asks Restore / Discard / Later about the newest kept file of the name ("" for untitled work), if any.
  void offerRecovery(std::string_view name);
  // The start-up offer, once, from Init.
  tui::Cmd startOpenCmd();
  // Applies a finished restore.
  void restored(const restoredMsg& msg);

  // --- Rooms (shared.cpp) ---
  // Whether this program may change the workbook now: without a seat, in edit mode, or as the writer; otherwise
  // the warning that names the writer.
  bool mayEdit();
  // Opens a .qel file into its room: joins the room under its key, or loads the file to start one.
  tui::Cmd openShared(const std::string& name, const std::string& resolved);
  // After a save: the room learns the new save state.
  void publishSaved();
  // Restores kept changes in a room: refused while others are in it, else the room starts again around them;
  // false without a seat.
  bool restoreShared(const restoredMsg& msg);

  // --- Files (files.cpp) ---
  // The real path of a typed name inside the root; a refusal enters ERROR mode with "Couldn't VERB NAME: why".
  std::optional<std::string> path(std::string_view verb, std::string_view name);
  // The file name, else the imported file's, else "SHEET1", without its extension.
  std::string displayBase() const;
  // Whether the resolved path is the open workbook's own file.
  bool isOpenFile(const std::string& resolved) const;
  // Asks question with Replace and Cancel when asking, else runs run at once.
  tui::Cmd confirmReplace(std::string question, std::function<tui::Cmd(Model&)> run, bool asking);
  // file.save: the open file with the check for changes on disk, else the "Save as:" prompt.
  tui::Cmd save();
  // file.saveas: the "Save as:" prompt.
  void openSave();
  // Saves under a typed name (".qel" added when it has none), asking before it replaces another file.
  tui::Cmd saveAsFile(std::string_view typed);
  // Saves to name now; check compares the file on disk with the stamp it had when it was opened.
  tui::Cmd saveAs(std::string_view name, bool check);
  // Writes the temporary file now and gives the command that checks the stamp and renames it.
  tui::Cmd saveCmd(const std::string& resolved, std::string name, std::optional<stamp> expect);
  // A save that would write over something asks first: Enter overwrites, S saves under another name, Esc cancels
  // (and a quit waiting for the save with it).
  void askOverwrite(std::string msg, std::function<tui::Cmd(Model&)> overwrite);
  tui::Cmd handleSaved(const savedMsg& msg);
  // The question of a save of a workbook that came from an import.
  void saveImported();
  // file.open: the "Open file:" prompt and the listing of the folder's workbooks.
  tui::Cmd openRetrieve();
  tui::Cmd listFilesCmd(std::string folder);
  // Opens a typed name; the workbook is replaced once the file is read.
  tui::Cmd openFile(std::string_view typed);
  tui::Cmd loadCmd(std::string resolved, std::string name, telemetry::Parent parent);
  void handleLoaded(const loadedMsg& msg);
  // Replaces the workbook on screen with the one the sheet belongs to, under the file name (may be empty). Only
  // the theme, the terminal, the root, the preferences and the telemetry trace carry over.
  void reset(std::shared_ptr<sheet::Sheet> s, std::string name);
  // file.new: one empty sheet and no file name.
  tui::Cmd newBook();
  // Takes the messages of the file roads; false for any other message.
  bool fileMsg(const tui::Msg& msg, tui::Cmd& cmd);

  // --- Entry, sheets, go-to ---

  // --- Cell entry: ENTER, EDIT and POINT modes (entry.cpp) ---
  // Starts ENTER or EDIT mode on the cursor cell with the text in the line, unless the cell may not be edited.
  void startEntry(mode m, std::string_view text);
  // EDIT mode with the cell's entry in the line, as the workbook's locale shows it.
  void startEdit();
  // The keys ENTER and EDIT mode share (commits, Esc, sheet switches); nothing when the key is none of them.
  std::optional<tui::Cmd> sharedEntryKey(const std::string& name);
  tui::Cmd enterKey(const tui::KeyPressMsg& k);
  tui::Cmd editKey(const tui::KeyPressMsg& k);
  tui::Cmd pointKey(const tui::KeyPressMsg& k);
  // Tab, Enter, Shift+Tab, Shift+Enter and Ctrl+Enter: commits (or fills) and moves; whether the key was one.
  bool commitKey(std::string_view key);
  // POINT mode with a navigation key or a shifted one; false for any other key, Tab and Shift+Tab.
  bool startPoint(std::string_view key);
  // Pointing ends: the reference goes between the text before and after the caret, the caret right after it.
  void finishPoint();
  // Writes the entry as one undo step; on failure the entry stays open in EDIT mode with the message.
  bool commit();
  // commit, then the cursor moves as the navigation key moves it (ending a Tab run); no move when it fails.
  void commitAndMove(std::string_view key);
  // Writes one cell's stored entry on the entry's sheet; sets changed on success.
  Status set(Addr a, std::string_view text);
  // Leaves the entry without writing.
  void cancelEntry();
  // Ctrl+Enter over a range: the entry into every cell, relative references following, as one undo step.
  bool fillEntry();
  // A failed commit: EDIT mode, the message in the locale's separators as the hint, the caret at a parse error.
  void entryError(const Error& err, std::string_view stored);
  // F4: cycles the "$" marks of the reference at the caret.
  void toggleAbsolute();
  // The entry in the stored form / in the workbook locale's form.
  std::string storedEntry(std::string_view typed) const;
  // A reference may be inserted at the caret (a comma counts only where the decimal mark is not a comma).
  bool canPoint() const;
  // The pointed reference, with the sheet's name when pointing on another sheet than the entry's.
  std::string pointRef() const;
  // Back to the entry's sheet when pointing moved to another.
  void returnHome();
  // The sheet the entry writes to.
  sheet::Sheet* entrySheet() const;

  // --- Protections (protectcmds.cpp) ---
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

  // --- Prompts (prompt.cpp) ---
  // Installs the prompt in the prompt mode with the initial text in the line, caret at its end; a prompt that was
  // open is replaced without its callbacks.
  void openPrompt(std::unique_ptr<ui::prompt> p, std::string_view text);
  // A text prompt (indicator "EDIT", fresh).
  ui::prompt& openText(std::string label, std::string text, std::function<tui::Cmd(Model&, std::string)> onText);
  // A range prompt (indicator "POINT"): the pointer starts on the selection.
  pointer& openRange(std::string label, std::function<tui::Cmd(Model&, Rect)> onRange);
  // Forgets the prompt and leaves cell entry without writing.
  void closePrompt();
  // Drops a quit that waits for a save.
  void cancelQuit() { quitAfterSave = false; }

  // --- Sheets, go-to ---
  void showSheet(sheet::Sheet* s);
  bool refuseHidden(sheet::Sheet* s);
  void openGoto();
  bool gotoText(std::string_view text);
  bool pointMoveKey(std::string_view key);
  tabstrip::View tabView() const;
  std::optional<tabstrip::Span> tabAt(int x);

  // --- State (fields in the order of the record) ---
  std::string filename;
  bool changed = false;
  std::int64_t saved = 0;
  bool quitAfterSave = false;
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
  struct offeredKeys {
    std::string note;
    std::vector<std::string> pairs;  // key, action
  } noteKeys;
  rowtext::Scratch rowScratch;
  lineedit::Line line;
  ui::entry entry;
  ui::clipboard copied;
  pointer point;
  std::unique_ptr<ui::prompt> prompt;
  std::unique_ptr<overlay::Overlay> overlay;
  mouseState mouse;
  tabstrip::Strip tabs;
  transfer::Transfer xfer;
  std::shared_ptr<pipeState> pipe;  // pipe mode's (pipecmds.h); made on first use, kept when the workbook is replaced
  ui::terminal term;
  ui::prefs prefs;
  std::chrono::steady_clock::time_point keyAt{};
  std::unique_ptr<telemetry::Trace> spans;
  theme::Theme th;
  ui::host widgets;  // what every widget of this session is made with
  // Inviting agents: the local room, the seat and the listener (agentcmds.cpp); none until the first invitation.
  std::shared_ptr<agentState> agents;
  std::shared_ptr<void> keep;  // keeps the workbook on screen alive
  std::shared_ptr<findbar::Bar> find;  // the last find bar, kept after it closes for the next search
  std::shared_ptr<const sheet::Clip> rowClip;  // the rows copied whole by row.yank or row.cut, to paste as new rows
  std::shared_ptr<vimState> vim;  // vim keys' state (vim.h); none until first used
  cmdline::History history;            // the command line's, for as long as the session runs
  bool offerKept = false;  // offer the kept work of the open workbook at start
  std::shared_ptr<wekRunner> wek;  // the judgement runner; none while the feature is off
  std::shared_ptr<traceState> trace;  // the stepping trace of precedents or dependents; none when inactive
  std::shared_ptr<traceView> tview;   // the trace view; none while it is off
  std::shared_ptr<shareState> share;  // the room side; none for a program that never shares
  chartState charts;
  std::shared_ptr<macroState> macros;  // runs, recording and trust of macros (macrocmds.h); made on first use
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
  std::unordered_map<std::string, std::string> painted;
  struct runKey {
    const tui::Style* st;
    int kind, n;
    bool operator==(const runKey&) const = default;
  };
  struct runHash {
    std::size_t operator()(const runKey& k) const {
      return std::hash<const void*>()(k.st) ^ (std::size_t(k.kind) << 20) ^ std::size_t(k.n);
    }
  };
  std::unordered_map<runKey, std::string, runHash> runs;
  mutable std::map<std::pair<Addr, Addr>, std::pair<std::int64_t, int>> mergeLines;
  std::unordered_map<const tui::Style*, theme::Shade> shaded;
  // While a frame is drawn: the left edges of cells (each is asked by the rule lines above and below and by every
  // text line of its row) and the active cell and highlight (asked by every line).
  bool framing = false;
  mutable std::unordered_map<Addr, sheet::Stroke> leftEdges;
  mutable std::optional<std::pair<Addr, std::optional<Rect>>> roles;
  std::vector<rowtext::Span> mergedSpans;  // layoutLine's buffer when merged areas cross a line

 private:
  Model() = default;
  // A closed overlay and closed prompts, kept until the update that closed them ends.
  std::vector<std::unique_ptr<overlay::Overlay>> retired_;
  std::vector<std::unique_ptr<ui::prompt>> retiredPrompts_;
};

}  // namespace qel::ui
