#pragma once
// Where the features of the full-screen program attach to the core. The core names no feature: it builds its own
// tables, then hands them with the hook lists to AttachFeatures, defined beside the features
// (features/features.cpp), which registers the core's own commands and then calls each feature folder's attach
// function once, in a fixed order. A feature's
// attach function registers its commands with their keys, macro use and menu entries, and adds what the update loop
// and the frame call of it to the hook lists below. Each kind of hook is a list the loop walks in order at its
// point, and the order is part of the behaviour (the first feature that takes a message or a key has it): where
// entries of several features share a list, the list's rank type, declared beside it, names them in their order.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "tui/style.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::sheet {
class Sheet;
}  // namespace qel::sheet

namespace qel::room {
class Seat;
}  // namespace qel::room

namespace qel::wek {
class Client;
class Cache;
}  // namespace qel::wek

namespace qel::ui::tabstrip {
struct Strip;
}  // namespace qel::ui::tabstrip

namespace qel::ui::theme {
struct Theme;
}  // namespace qel::ui::theme

namespace qel::ui {

class Model;
struct grid;
struct entry;
struct dialogs;
struct terminal;
struct pointer;
struct mouseState;
struct clipboard;
enum mode : int;
struct registry;
struct command;
struct menuItem;
struct hit;
struct restoredMsg;

struct hooks;

// Registers the core's own commands (registerBasic, registerMenus), then calls every feature folder's attach
// function (features/features.cpp).
void AttachFeatures(registry& t, hooks& h);

// One list of hooks, walked in order. A list that several features share is declared with a rank type whose
// enumerators name its entries in the order they are walked; each entry is added with its rank. Entries of one
// rank, and all the entries of a list without ranks, keep the order in which they were added. Every entry carries
// the name of the feature that added it (its folder under src/ui), so that the lists can be read as a map: which
// features a message or a frame passes through, in which order (hookMap).
//
// A hook that reads one part of the model takes that part, not the whole model: its signature says what it reads,
// and the map shows it.
template <class Sig>
struct hookReads {
  static constexpr std::string_view part = "";
};
template <class R, class... A>
struct hookReads<R(const grid&, A...)> {
  static constexpr std::string_view part = "grid";
};
template <class R, class... A>
struct hookReads<R(grid&, A...)> {
  static constexpr std::string_view part = "grid";
};
template <class R, class... A>
struct hookReads<R(const grid&, const dialogs&, A...)> {
  static constexpr std::string_view part = "grid, dialogs";
};
template <class R, class... A>
struct hookReads<R(entry&, A...)> {
  static constexpr std::string_view part = "entry";
};
template <class R, class... A>
struct hookReads<R(const dialogs&, A...)> {
  static constexpr std::string_view part = "dialogs";
};
template <class R, class... A>
struct hookReads<R(const entry&, A...)> {
  static constexpr std::string_view part = "entry";
};
template <class R, class... A>
struct hookReads<R(clipboard&, A...)> {
  static constexpr std::string_view part = "clipboard";
};
template <class R, class... A>
struct hookReads<R(mouseState&, A...)> {
  static constexpr std::string_view part = "mouse";
};
template <class R, class... A>
struct hookReads<R(const mouseState&, A...)> {
  static constexpr std::string_view part = "mouse";
};

class hookListBase {
 public:
  // One entry's place: its rank (0 in a list without ranks) and its feature.
  struct mark {
    int rank = 0;
    std::string_view feature;
  };
  std::string_view name() const { return name_; }
  // The part of the model its hooks read, when they read one ("grid"); "" when they take the whole model.
  std::string_view reads() const { return reads_; }
  // Whether the list has a rank type.
  bool ranked() const { return ranked_; }
  const std::vector<mark>& marks() const { return marks_; }
  // Joins the lists of its hooks, under the name of its member.
  hookListBase(std::vector<const hookListBase*>& lists, std::string_view name, bool ranked,
               std::string_view reads = "")
      : name_(name), reads_(reads), ranked_(ranked) {
    lists.push_back(this);
  }
  hookListBase(const hookListBase&) = delete;
  hookListBase& operator=(const hookListBase&) = delete;

 protected:
  // Where an entry of this rank goes: after every entry of its rank and of the ranks before it.
  std::size_t place(int rank, std::string_view feature) {
    auto at = std::upper_bound(marks_.begin(), marks_.end(), rank, [](int r, const mark& m) { return r < m.rank; });
    auto i = std::size_t(at - marks_.begin());
    marks_.insert(at, mark{rank, feature});
    return i;
  }

 private:
  std::string_view name_;
  std::string_view reads_;
  bool ranked_;
  std::vector<mark> marks_;
};

enum class unranked {};
template <class Sig, class Rank = unranked>
class hookList : public hookListBase {
 public:
  using entry = std::function<Sig>;
  hookList(std::vector<const hookListBase*>& lists, std::string_view name)
      : hookListBase(lists, name, !std::is_same_v<Rank, unranked>, hookReads<Sig>::part) {}
  void add(std::string_view feature, entry f)
    requires std::is_same_v<Rank, unranked>
  {
    insert(0, feature, std::move(f));
  }
  void add(Rank r, std::string_view feature, entry f)
    requires(!std::is_same_v<Rank, unranked>)
  {
    insert(int(r), feature, std::move(f));
  }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto rbegin() const { return entries_.rbegin(); }
  auto rend() const { return entries_.rend(); }
  bool empty() const { return entries_.empty(); }

 private:
  void insert(int rank, std::string_view feature, entry f) {
    entries_.insert(entries_.begin() + std::ptrdiff_t(place(rank, feature)), std::move(f));
  }
  std::vector<entry> entries_;
};

// What the features draw over the grid's rows in one frame (roles, marks, tags), written down exactly: two frames
// with equal records draw the same rows, so the lines of the last frame may be shown again.
class gridMarks {
 public:
  void add(std::uint64_t n) { bytes_.append(reinterpret_cast<const char*>(&n), sizeof n); }
  void add(std::string_view text) {
    add(std::uint64_t(text.size()));
    bytes_ += text;
  }
  void add(const void* p) { add(std::uint64_t(reinterpret_cast<std::uintptr_t>(p))); }
  void add(formula::Addr a) {
    add(std::uint64_t(a.Col));
    add(std::uint64_t(a.Row));
  }
  void add(formula::Rect r) {
    add(r.From);
    add(r.To);
  }
  void clear() { bytes_.clear(); }
  bool operator==(const gridMarks&) const = default;

 private:
  std::string bytes_;
};

struct hooks {
  // Every list below, in the order declared, for the map (hookMap); filled as they are built, so hooks stay where
  // they are built.
  std::vector<const hookListBase*> lists;

  // The commands started with the program, after the terminal's probes.
  enum class initRank { sendWEK, startOpen, startup, startStdin, startNotebook, syncLinks };
  hookList<tui::Cmd(Model&), initRank> init{lists, "init"};
  // A new model over its workbook, before the first message.
  enum class openedRank { diskStamp, bookOpened };
  hookList<void(Model&), openedRank> opened{lists, "opened"};
  // A key release; the update goes no further.
  enum class releaseRank { theme, chart };
  hookList<void(const dialogs&, const tui::KeyReleaseMsg&), releaseRank> release{lists, "release"};
  // A message dropped before the update begins; true when taken.
  enum class dropRank { importing, macro };
  hookList<bool(Model&, const tui::Msg&), dropRank> drop{lists, "drop"};
  // Every message once the update has begun, before it is dispatched.
  enum class beginRank { vimCapture, recording, traceEnd };
  hookList<void(Model&, const tui::Msg&), beginRank> begin{lists, "begin"};
  // A key before the mode's own keys; true when it was used up.
  hookList<bool(Model&, const tui::KeyPressMsg&)> key{lists, "key"};
  // A READY-mode key before the menu bar and the key map, and one (by its name after the aliases) that neither took.
  enum class readyKeyRank { notebook, source, vim };
  hookList<std::optional<tui::Cmd>(Model&, const tui::KeyPressMsg&), readyKeyRank> readyKey{lists, "readyKey"};
  hookList<std::optional<tui::Cmd>(Model&, const std::string&)> readyName{lists, "readyName"};
  // A READY-mode key on a tab drawn by a view of its own (a linked source's) before the view takes it, so that the
  // vim keys move the view as they move a grid: plain hands the view one key and says whether it took it. None gives
  // the key to the view.
  using viewKeyTo = std::function<bool(const tui::KeyPressMsg&)>;
  hookList<std::optional<tui::Cmd>(Model&, const tui::KeyPressMsg&, const viewKeyTo& plain)> viewKey{lists,
                                                                                                      "viewKey"};
  // A mouse message no overlay or menu took, before the grid.
  hookList<std::optional<tui::Cmd>(Model&, const tui::Msg&)> mouse{lists, "mouse"};
  // Text the terminal pasted; true when taken.
  enum class pasteRank { notebook, clipboard };
  hookList<bool(Model&, const std::string&, tui::Cmd&), pasteRank> paste{lists, "paste"};
  // The messages of the features; true when taken.
  enum class msgRank { file, transfer, find, restored, wek, macro, notebook, prefs, vim, links };
  hookList<bool(Model&, const tui::Msg&, tui::Cmd&), msgRank> msg{lists, "msg"};
  // Before the update ends.
  hookList<void(Model&)> settle{lists, "settle"};
  // The update ends; bookChanged tells whether the workbook changed in it. Only what was copied settles then.
  hookList<void(clipboard&, bool bookChanged)> ending{lists, "ending"};
  // After the update ended (before is the sheet's state when it began): a command to run with the update's, if any.
  enum class afterRank { recording, notebook, trace, wek, links, charts };
  hookList<std::optional<tui::Cmd>(Model&, const tui::Msg&, std::int64_t before), afterRank> after{lists, "after"};
  // The sheet on screen is about to change.
  hookList<void(Model&)> leaving{lists, "leaving"};
  // A dialog's or prompt's answer, or its cancelling.
  hookList<void(Model&, std::string_view answer, bool cancelled)> answered{lists, "answered"};
  // Whether an edit is refused before the model's own checks (the note says why).
  hookList<bool(Model&)> refusesEdit{lists, "refusesEdit"};
  // Whether this program may change the workbook now; the first that refuses has set the warning that says why.
  hookList<bool(Model&)> mayEdit{lists, "mayEdit"};
  // An entry's check waits on an answer not in yet (a list or rule formula over a linked source): each runs on this
  // thread what it has not started and stores the answers; whether any ran, so the check is made again.
  hookList<bool(Model&)> answerNow{lists, "answerNow"};
  // What quitting does, when a feature decides it.
  hookList<std::optional<tui::Cmd>(Model&)> quit{lists, "quit"};
  // The room's side of opening, saving and restoring a workbook, which the files feature asks and the room's
  // feature answers. A .qel file the user opens (its name and resolved path): the command that opens it into its
  // room, or none to open it as outside rooms.
  hookList<std::optional<tui::Cmd>(Model&, const std::string& name, const std::string& resolved)> openInRoom{
      lists, "openInRoom"};
  // After a save, for the room to learn the new save state.
  hookList<void(Model&)> saved{lists, "saved"};
  // Kept changes to restore: true when the room took them (or refused them, saying why), false to restore them as
  // outside rooms.
  hookList<bool(Model&, const restoredMsg&)> restoring{lists, "restoring"};
  // Before the program replaces its workbook in a turn.
  hookList<void(Model&)> replacing{lists, "replacing"};
  // The name unsaved work is kept under where the room gives it (a room of no file); none: the workbook's file name.
  hookList<std::optional<std::string>(const Model&)> keptName{lists, "keptName"};
  // Whether the view follows a selection's moving end even over whole rows or columns.
  hookList<bool(const Model&)> followsEnd{lists, "followsEnd"};
  // The seat the program holds in a room, kept alive for whoever holds it (the calculation watch); none without one.
  hookList<std::shared_ptr<room::Seat>(const Model&)> heldSeat{lists, "heldSeat"};

  // ---- What the program's host calls of the model, done by a feature (Model::Configure and the rest) ----
  // The start-up settings just stored: the feature applies the configuration and sets the start-up warning.
  hookList<void(Model&)> configure{lists, "configure"};
  // The judgement feature turned on with the client and an answer cache.
  hookList<void(Model&, std::shared_ptr<wek::Client>, std::shared_ptr<wek::Cache>)> enableWEK{lists, "enableWEK"};
  // Writes the workbook into the recovery folder: the path written; the first entry answers.
  hookList<Result<std::string>(Model&, std::chrono::system_clock::time_point now)> recover{lists, "recover"};
  // Completes the saves under way and takes their results.
  hookList<void(Model&)> finishSaves{lists, "finishSaves"};

  // ---- Running a command; none gives the turn to the next ----
  // Whether the command is available, when a feature decides it (else the command's own test does).
  enum class availableRank { notebook, source };
  hookList<std::optional<bool>(Model&, std::string_view id), availableRank> available{lists, "available"};
  // Why a command is not available now, when a feature knows ("a linked source is read-only"); empty: not known.
  hookList<std::string(const grid&, const command&)> whyOff{lists, "whyOff"};
  // A command taken before every check: run elsewhere, or refused with a note.
  hookList<std::optional<tui::Cmd>(Model&, const command&)> takeCommand{lists, "takeCommand"};
  // Held from then until the command has run; null when there is nothing to hold.
  hookList<std::shared_ptr<void>(Model&)> commandScope{lists, "commandScope"};
  // A command taken once the writing turn has let it through.
  hookList<std::optional<tui::Cmd>(Model&, const command&)> takeAllowed{lists, "takeAllowed"};
  // Around the checks of the cells edited, the questions and the run, the first outermost; held tells, once run
  // returned, that nothing ran (refused, or waiting for an answer).
  using runner = std::function<tui::Cmd()>;
  hookList<tui::Cmd(Model&, const command&, const runner& run, const bool* held)> wrapCommand{lists, "wrapCommand"};
  // A question asked before the run (target: the cells the command edits, if it declares them); true when one is
  // open, and the run waits for its answer.
  enum class askFirstRank { protection, undoCost };
  hookList<bool(Model&, const command&, const std::optional<formula::Rect>& target), askFirstRank> askFirst{
      lists, "askFirst"};
  // The label of a command's key when the key map binds none to it; "" gives the turn to the next.
  hookList<std::string(std::string_view id)> keyLabel{lists, "keyLabel"};

  // ---- Menus ----
  // Whether a menu shows the command's entry; every one must agree.
  hookList<bool(Model&, std::string_view id)> offers{lists, "offers"};
  // The right-click menu of a cell, instead of the usual one; null gives the turn to the next.
  hookList<const std::vector<menuItem>*(const Model&)> cellMenu{lists, "cellMenu"};
  // A right click on what lies under the position, when no menu of the core's takes it; true when taken.
  hookList<bool(Model&, const hit&, int x, int y)> rightClick{lists, "rightClick"};

  // ---- What the grid draws for the features ----
  // A column header's mark, beside the column's name, and whether it stands out; "" gives the turn to the next.
  hookList<std::pair<std::string, bool>(const grid&, std::int64_t col)> columnMark{lists, "columnMark"};
  // A column's header label in a grid whose columns have names (reserve: the columns its mark takes).
  hookList<std::optional<std::string>(const grid&, std::int64_t col, int width, int reserve)>
      columnName{lists, "columnName"};
  // Tags before a row's number, styled already, and the columns they take.
  hookList<std::pair<std::string, int>(const Model&, std::int64_t row)> rowTags{lists, "rowTags"};
  // A cell's role after the cursor's and the selection's, before its value's.
  enum class cellRoleRank { find, peer, trace };
  hookList<const tui::Style*(const Model&, formula::Addr), cellRoleRank> cellRole{lists, "cellRole"};
  // The role of a cell that no role above styled, in the theme the frame draws with.
  hookList<const tui::Style*(const grid&, const theme::Theme&, formula::Addr)> plainRole{lists, "plainRole"};
  // Marks on a cell's first screen line, each given the text drawn so far in the role (highlighted: the cell is
  // under the cursor or the selection; styled: it is drawn in a style of its own).
  enum class cellMarkRank { note, changed, suggested };
  hookList<std::string(const Model&, std::string text, formula::Addr, bool highlighted, bool styled,
                                        const tui::Style& role), cellMarkRank>
      cellMark{lists, "cellMark"};

  // ---- The mouse ----
  // The kind of hit at x in a column's header (HitNone gives the turn to the next), and on a cell's last column.
  hookList<int(const grid&, std::int64_t col, int x)> headerHit{lists, "headerHit"};
  hookList<int(const grid&, mode md, formula::Addr cell)> edgeHit{lists, "edgeHit"};
  // A left press on the tab strip.
  hookList<std::optional<tui::Cmd>(Model&, const hit&, bool twice)> tabPress{lists, "tabPress"};
  // A left press in READY mode, before the core's own kinds; each entry takes the hits of its own kinds.
  enum class readyPressRank { filterButton, colEdge, rowEdge, fillHandle };
  hookList<std::optional<tui::Cmd>(Model&, const hit&, bool twice), readyPressRank> readyPress{lists, "readyPress"};
  // The fill handle's drag reaches the cell.
  hookList<void(mouseState&, const grid&, formula::Addr cell)> fillDrag{lists, "fillDrag"};
  // A drag of mouse.drag's kind ends at the position; true when the feature ended it all by itself. Each entry ends
  // the drags of its own kinds.
  enum class dragEndsRank { fill, tab, size };
  hookList<bool(Model&, int x, int y), dragEndsRank> dragEnds{lists, "dragEnds"};
  // The pointer shape over a cell in READY mode; "" gives the turn to the next, then to the cell's own.
  hookList<std::string_view(const grid&, const dialogs&, int x, int y)> cellPointer{lists, "cellPointer"};
  // A mouse message with no overlay open, before the menus: the boxes over the grid, the notebook tab; true when
  // taken.
  enum class boxMouseRank { assist, notebook, chart };
  hookList<bool(Model&, const tui::Msg&, tui::Cmd&), boxMouseRank> boxMouse{lists, "boxMouse"};
  // The bytes written as the program leaves.
  hookList<std::string(Model&)> exitBytes{lists, "exitBytes"};

  // ---- Cell entry ----
  // Whether the tab on screen takes no cell entry at all (its keys are its own); true refuses it silently.
  hookList<bool(const grid&)> takesNoEntry{lists, "takesNoEntry"};
  // As ENTER or EDIT mode begins on the cursor cell.
  hookList<void(Model&)> entryStarts{lists, "entryStarts"};
  // A key of ENTER or EDIT mode before the mode's own keys; true when used up.
  hookList<bool(Model&, const std::string& key)> entryKey{lists, "entryKey"};
  // A key while a formula is typed, before it may start pointing; true when used up. It works on what the entry's
  // own keys work on: the entry, the mode, the grid, the tab strip's places and the pointer.
  hookList<bool(entry&, mode& md, grid&, tabstrip::Strip& tabs, pointer&, const std::string& key)> formulaKey{
      lists, "formulaKey"};
  // The verdict on committing the stored entry into the cursor cell: false refuses it (the refusal already shown
  // as the entry's error); a warning to show after the write may be set.
  hookList<bool(Model&, std::string_view stored, std::string& warning)> checkEntry{lists, "checkEntry"};
  // Writes Ctrl+Enter's fill of the selection, when a feature writes it; none gives the turn to the next, then the
  // model fills. Whether the fill stands (a failure shown as the entry's error).
  hookList<std::optional<bool>(Model&, formula::Rect sel, std::string_view stored)> fillEntry{lists, "fillEntry"};
  // A commit written, before the entry closes (entrySheet: the sheet it wrote).
  hookList<void(Model&, sheet::Sheet* entrySheet)> committed{lists, "committed"};
  // A commit (fill: over the whole selection) done, the entry closed.
  hookList<void(Model&, std::string_view stored, bool fill)> entered{lists, "entered"};

  // ---- What the frame draws for the features; "" or none gives the turn to the next ----
  using line = std::pair<std::string, std::string>;  // a context or status line's left and right texts
  // As a frame begins.
  hookList<void(Model&)> frameStart{lists, "frameStart"};
  // A feature that draws the lines under the menu bar itself instead of the grid; true when it drew them.
  enum class screenRank { notebook, source };
  hookList<bool(Model&, std::vector<std::string>& lines), screenRank> screen{lists, "screen"};
  // The workbook's name when it has no file.
  hookList<std::string(const Model&)> title{lists, "title"};
  // The mode word while a feature is busy (before an open overlay's word), and in READY mode.
  hookList<std::string(const Model&)> busyIndicator{lists, "busyIndicator"};
  enum class readyIndicatorRank { notebook, vim };
  hookList<std::string(const Model&), readyIndicatorRank> readyIndicator{lists, "readyIndicator"};
  // Marks left of the mode word on the menu bar, each followed by a blank.
  hookList<std::string(const Model&)> barMarks{lists, "barMarks"};
  // The formula bar's name for the selection.
  hookList<std::optional<std::string>(const grid&)> selectionName{lists, "selectionName"};
  // The context line: while a feature works (after a transfer's line), during a drag of the mouse, in ENTER and
  // EDIT mode, and in READY mode before the warning and note, after them, between the cell's validation and spill
  // lines, and last.
  hookList<std::optional<line>(const Model&)> busyContext{lists, "busyContext"};
  hookList<std::optional<line>(const mouseState&, const grid&, const theme::Theme&)> dragContext{lists,
                                                                                                "dragContext"};
  hookList<std::optional<line>(const entry&, const grid&, const theme::Theme&)> entryContext{lists, "entryContext"};
  hookList<std::optional<line>(const Model&)> firstContext{lists, "firstContext"};
  enum class readyContextRank { vim, clipboard, agent, trace, wek, error, share };
  hookList<std::optional<line>(const Model&), readyContextRank> readyContext{lists, "readyContext"};
  hookList<std::optional<line>(const grid&, const theme::Theme&)> cellContext{lists, "cellContext"};
  enum class lastContextRank { linked, output, table, recording };
  hookList<std::optional<line>(const Model&), lastContextRank> lastContext{lists, "lastContext"};
  // The terminal cursor in READY mode; true when the feature placed it (none hides it).
  hookList<bool(const Model&, std::optional<std::pair<int, int>>& at)> readyCursor{lists, "readyCursor"};
  // The status line's state pieces: after "modified", and after the filter's. A piece is its text and whether it
  // is plain (styled here in its role, two spaces before it) or styled already (put as it is, spaces and all).
  struct piece {
    std::string text;
    const tui::Style* role = nullptr;  // none: the text is styled already
    bool spaced = true;                // two spaces go before it (not before the first of a state alone)
  };
  hookList<piece(const Model&)> stateAfterModified{lists, "stateAfterModified"};
  enum class stateLastRank { wek, agents, pipe };
  hookList<piece(const Model&), stateLastRank> stateLast{lists, "stateLast"};
  // The whole status line with no overlay open.
  hookList<std::optional<line>(Model&)> status{lists, "status"};
  // Boxes under the floating ones, drawn every frame, from the grid, the open overlay, the theme and what the
  // terminal can show.
  hookList<std::vector<overlay::Box>(const grid&, const dialogs&, const theme::Theme&, const terminal&)> underBoxes{
      lists, "underBoxes"};
  // Floating boxes with no overlay open: a feature's boxes that stand alone, else the boxes that show together.
  enum class soloBoxesRank { assist, notebook };
  hookList<std::optional<std::vector<overlay::Box>>(Model&), soloBoxesRank> soloBoxes{lists, "soloBoxes"};
  enum class boxesRank { fillHandle, note };
  hookList<std::optional<overlay::Box>(const mouseState&, const grid&, mode md, const theme::Theme&), boxesRank> boxes{
      lists, "boxes"};
  // The finished screen of a frame.
  hookList<void(Model&, std::string_view screen)> framed{lists, "framed"};

  // ---- Reusing the grid's lines ----
  // What a feature draws over the grid's rows in the frame begun (after frameStart), added to the record; false
  // when the feature cannot say, and every line of the frame is drawn afresh.
  enum class rowMarksRank { find, peer, trace, suggested };
  hookList<bool(const Model&, gridMarks&), rowMarksRank> rowMarks{lists, "rowMarks"};
};

// The hook lists, built once with the tables (pkg()).
const hooks& Hooks();

// The map of the hook lists: every list in the order declared, one a line, its entries in the order they are walked
// as "rank feature" (a list without ranks shows no rank), e.g. "msg: 0 files, 1 files, 2 edit", and "-" for a list
// no feature fills. A list whose hooks read one part of the model names it after its own name: "headerHit (grid):
// edit".
std::string hookMap(const hooks& h);

// Helpers for the entries the features add.
// A command to batch after the update, only when there is something to run.
inline std::optional<tui::Cmd> someCmd(tui::Cmd c) {
  if (!c) return std::nullopt;
  return c;
}
// A context line of one text, when there is one.
inline std::optional<hooks::line> textLine(std::string s) {
  if (s.empty()) return std::nullopt;
  return hooks::line{std::move(s), ""};
}
// A context line whose left text tells whether there is one.
inline std::optional<hooks::line> leftLine(hooks::line l) {
  if (l.first.empty()) return std::nullopt;
  return l;
}

}  // namespace qel::ui
