#pragma once
// The notebook view: the screen of one notebook sheet. Its cells stand one under another, each code cell in a box
// with a prompt, a run button and its last output under it, each Markdown note rendered as text; a toolbar stands
// above them and a context line under them. One cell at a time is edited in place, with colours, problem marks, a
// completion box and an explanation of the word at the caret, all of which come from language providers that may
// answer slowly and are therefore asked in the background after a pause in typing.
//
// The view owns no cells and runs nothing: it reads and changes the notebook through its Host, which the UI
// implements for one notebook sheet, and it hands the UI's command ids back through Host::Run. Tables and
// records are shown through Grid, the UI's small sheet over one output. Everything here runs on the UI's update
// thread; the only work done elsewhere is the providers' answers, which come back as messages to Update.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fileio/fileio.h"
#include "locale/locale.h"
#include "notebook/notebook.h"
#include "nushell/help.h"
#include "nushell/lang.h"
#include "tui/msg.h"
#include "ui/widgets/lineedit/lineedit.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::nbview {

using Clock = std::chrono::steady_clock;

// The notebook's run status, for the toolbar.
struct Kernel {
  bool Busy = false;         // a cell of this notebook runs
  std::int64_t Waiting = 0;  // cells of this notebook queued
  std::int64_t Live = 0;     // cells of this notebook running as streams
  std::string Off;           // why cells don't run; empty when they may
  std::string Missing;       // that nu is missing and where to get it, whole; empty when nu is found
  bool Reactive = false;
  std::int64_t Clip = 0;  // cells on the notebook clipboard
};

// One cell's run status.
struct State {
  bool Waiting = false;
  bool Running = false;
  Clock::time_point Started{};
  bool Live = false;
  std::int64_t Rows = 0;  // rows a stream has printed
  bool Stale = false;
  std::string Problem;  // a problem with the cell's name, shown instead of its status
};

// The table view of one output, kept by the UI.
class Grid {
 public:
  virtual ~Grid() = default;
  virtual void Append(std::string_view rows, std::int64_t n, std::string_view data) = 0;
  virtual bool Entered() const = 0;
  virtual std::int64_t Hidden(int width) const = 0;
  // Line 0 is the column header; line i >= 1 the data row top + i - 1 of a window of height rows.
  virtual std::string Line(std::int64_t i, std::int64_t top, std::int64_t height, int width) = 0;
  virtual std::int64_t Rows() const = 0;
  virtual bool Scroll(std::int64_t n) = 0;
  virtual std::int64_t Top() const = 0;
};

// What the view asks of the notebook's owner.
class Host {
 public:
  virtual ~Host() = default;
  virtual std::vector<notebook::Cell> Cells() = 0;
  virtual void Edit(std::int64_t id, const std::string& source) = 0;
  virtual std::shared_ptr<nbview::Grid> Grid(std::int64_t id, const std::string& data, std::int64_t rows) = 0;
  virtual nbview::Kernel Kernel() = 0;
  virtual const locale::Locale* Locale() = 0;
  virtual notebook::OutputRef Output(std::int64_t id) = 0;
  virtual tui::Cmd Run(std::string_view command) = 0;
  virtual nbview::State State(std::int64_t id) = 0;
  virtual const theme::Theme* Theme() = 0;
};

// --- Outputs -------------------------------------------------------------------------------------------------------

enum outKind : int {
  outNone = 0,
  outTable = 1,
  outRecord = 2,
  outList = 3,
  outText = 4,
  outScalar = 5,
  outError = 6,
  outUnsaved = 7,
  outBadNUON = 8,
};

// The parsed form of one output.
struct shown {
  outKind kind = outNone;
  std::int64_t cols = 0;
  std::vector<fileio::LiveRow> rows;
  std::vector<std::string> text;
  std::int64_t total = 0;
  std::vector<std::string> wrap;
  int wrapW = -1;
  std::string data;
  std::shared_ptr<nbview::Grid> grid;
  std::set<std::string> keys;
  std::optional<nuon::Kind> scalar;  // the NUON kind of an outScalar value

  std::pair<std::int64_t, bool> rowsShown(bool whole, int w);
  std::int64_t height(bool whole, int w);
  std::int64_t maxScroll(bool whole, int w);
  std::string line(const theme::Theme& th, const locale::Locale& loc, std::int64_t i, bool whole, std::int64_t scroll,
                   int w);
  const std::vector<std::string>& wrapped(int w);
  std::pair<std::int64_t, std::int64_t> gridRows(bool whole) const;
  std::string gridFooter(const theme::Theme& th, bool whole, int w) const;
  std::string footer(const theme::Theme& th, std::int64_t scroll, std::int64_t k, int w) const;
};

std::shared_ptr<shown> parse(const notebook::Output* o);
std::shared_ptr<shown> shownOf(const nuon::Value& v);
std::string gridData(std::string_view text, const nuon::Value& v);
// A number with a comma between groups of three digits.
std::string grouped(std::int64_t n);
// The grouped number and the noun, with "s" unless the number is 1.
std::string counted(std::int64_t n, std::string_view noun);
// The text without white space at either end.
std::string_view trimmed(std::string_view s);
std::string cellText(const fileio::LiveCell& c, const locale::Locale& loc);

// --- Markdown notes ----------------------------------------------------------------------------------------------

std::vector<std::string> markdown(const theme::Theme& th, std::string_view source, int width);

// --- Messages ------------------------------------------------------------------------------------------------------

class View;

struct pausedMsg {
  const View* view = nullptr;
  std::int64_t version = 0;
};
struct checkedMsg {
  const View* view = nullptr;
  std::string src;
  std::vector<nushell::Diagnostic> diags;
};
struct completedMsg {
  const View* view = nullptr;
  std::int64_t version = 0;
  std::vector<nushell::Completion> comp;
};
struct highlightMsg {
  const View* view = nullptr;
  nushell::HighlightMsg m;
};
struct restedMsg {
  const View* view = nullptr;
  std::int64_t moves = 0;
};
struct hoveredMsg {
  const View* view = nullptr;
  std::int64_t moves = 0;
  std::string src;
  nushell::Hover hover;
  bool ok = false;
  bool open = false;
};
// The full help of a command, or none; the UI shows it in its help panel.
struct HelpMsg {
  std::shared_ptr<const nushell::Help> Help;
};

// --- The view ------------------------------------------------------------------------------------------------------

enum rowKind : int { rowTop = 0, rowSource = 1, rowBottom = 2, rowOutput = 3, rowGap = 4 };

struct fold {
  bool hidden = false;
  bool whole = false;
  std::int64_t scroll = 0;
};

struct editor {
  bool on = false;
  std::int64_t id = 0;
  lineedit::Area area;
  std::int64_t version = 0;
  std::vector<nushell::Diagnostic> diags;
  std::string diagFor;
  std::vector<nushell::Completion> comp;
  int compSel = 0;
  std::optional<std::stop_source> stop;
  std::int64_t moves = 0;
  std::optional<nushell::Hover> hover;
  std::string hoverFor;
  std::optional<std::stop_source> hoverStop;

  void cancel();
  std::pair<int, int> caret(int width) const;
  std::optional<std::vector<bool>> marks() const;
  std::string line(const theme::Theme& th, int row, int width, const std::vector<std::int8_t>& kinds) const;
};

// One wrapped row of code: runs of equal kind and mark, each in its code style (marked ones over ErrorMark).
std::string drawRow(const theme::Theme& th, const std::u32string& chars, int start, int end, bool continuation,
                    const std::vector<std::int8_t>& kinds, const std::optional<std::vector<bool>>& marks);

// One output over the whole view.
struct Full {
  std::string Title;
  std::shared_ptr<shown> sh;
  std::int64_t row = 0;
  std::int64_t top = 0;
  int width = 80;
  int height = 2;

  void resize(int w, int h);
  std::shared_ptr<nbview::Grid> Grid() const;
  bool Key(const tui::Key& k);
  void settle();
  std::vector<std::string> lines(const theme::Theme& th, const locale::Locale& loc);
  std::pair<std::string, std::string> ContextLine(const theme::Theme& th) const;
};

struct tap {
  Clock::time_point at{};
  std::int64_t cell = -1;
  rowKind kind = rowGap;
};

// One line of the outline.
struct Entry {
  std::int64_t Cell = 0;
  int Level = 0;
  std::string Title;
  bool operator==(const Entry&) const = default;
};

struct button {
  std::string icon;
  std::string label;
  std::string cmd;
  std::function<bool(const View&, const Kernel&)> on;
};

struct hit {
  std::int64_t cell = 0;
  rowKind kind = rowGap;
  std::int64_t line = 0;
};

using KeyMap = std::map<std::string, std::string, std::less<>>;

class View {
 public:
  explicit View(std::shared_ptr<Host> h);

  std::shared_ptr<Host> h;
  KeyMap Keys;
  KeyMap EditKeys;
  nushell::Providers Providers;
  std::function<tui::Cmd(std::chrono::nanoseconds, tui::Msg)> After;
  std::int64_t sel = 0;
  std::int64_t anchor = -1;
  bool onOut = false;
  std::int64_t top = 0;
  int width = 80, height = 16;
  std::string pending;
  editor edit;
  std::shared_ptr<nbview::Full> full;
  std::map<std::int64_t, std::shared_ptr<fold>> folds;
  std::map<const notebook::Output*, std::pair<notebook::OutputRef, std::shared_ptr<nbview::shown>>> outs;
  nushell::SyntaxCache syntax;
  tap lastTap;
  // The clock the view reads for double presses and run times; tests set it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  // --- Selection ---
  std::pair<std::int64_t, bool> Selected();
  std::pair<std::int64_t, std::int64_t> Range();
  void Select(std::int64_t i, bool out);
  void SelectRange(std::int64_t a, std::int64_t b);
  struct cellRef {
    std::int64_t id = 0;
    notebook::Kind kind = notebook::Kind::Code;
    std::string source;
  };
  std::optional<cellRef> Cell();
  void clamp();
  void clamp(const std::vector<notebook::Cell>& cells);

  // --- Folds ---
  bool Hidden(std::int64_t id) const;
  bool Whole(std::int64_t id) const;
  void ToggleHidden();
  void ToggleWhole();
  void eachFold(const std::function<void(fold&, bool)>& set, const std::function<bool(const fold&)>& test);

  // --- Layout ---
  int boxWidth() const;
  int outWidth() const;
  struct block {
    int boxed = 0;
    std::int64_t source = 0;
    std::int64_t output = 0;
    std::int64_t size() const { return source + 2 * boxed + output + 1; }
  };
  block blockOf(std::int64_t i, const notebook::Cell& c);
  std::int64_t outHeight(const notebook::Cell& c);
  std::vector<std::string> noteLines(const notebook::Cell& c);
  std::int64_t startOf(std::int64_t n);
  std::int64_t startOf(const std::vector<notebook::Cell>& cells, std::int64_t n);
  std::int64_t total();
  std::shared_ptr<nbview::shown> shown(const notebook::Cell& c);
  void Resize(int w, int hgt);
  void follow();
  void Reveal(std::int64_t id);
  std::vector<std::string> Lines();

  // --- Full screen ---
  bool OpenFull();
  void CloseFull() { full.reset(); }
  std::shared_ptr<nbview::Full> FullOutput() const { return full; }
  bool FullOpen() const { return full != nullptr; }

  // --- Output grids ---
  std::shared_ptr<nbview::Grid> SelectedGrid();
  bool Shows(const nbview::Grid* g);
  void SelectGrid(const nbview::Grid* g);
  struct gridHit {
    std::shared_ptr<nbview::Grid> grid;
    int col = 0;
    std::int64_t line = 0;
  };
  std::optional<gridHit> GridAt(int x, int y);
  std::optional<std::pair<int, std::int64_t>> GridOrigin(const nbview::Grid* g);
  int GridWidth() const;
  void FollowOutput();
  bool Carry(std::int64_t id, const notebook::OutputRef& old, const notebook::OutputRef& now, std::string_view rows);

  // --- Drawing of cells ---
  std::string blockLine(std::int64_t i, const notebook::Cell& c, const block& b, std::int64_t j);

  // --- Keys and mouse ---
  std::pair<tui::Cmd, bool> Key(const tui::Key& k);
  std::pair<tui::Cmd, bool> commandKey(const tui::Key& k);
  std::pair<tui::Cmd, bool> editKey(const tui::Key& k);
  bool move(std::string_view k);
  void step(int d);
  void extend(int d);
  bool scrollOut(std::int64_t n);
  bool scrollBy(std::int64_t cell, std::int64_t n);
  void selectAtTop();
  tui::Cmd Paste(std::string_view text);
  tui::Cmd StartEdit();
  void StopEdit();
  void Commit();
  bool Editing() const { return edit.on; }
  std::string Pending() const { return pending; }
  std::pair<std::string, std::string> Head();
  std::string outputSummary(const notebook::Cell& c);
  std::optional<hit> hitAt(int y);
  tui::Cmd Click(int x, int y, bool shift);
  void RightClick(int y);
  void Wheel(int y, int lines);
  struct cursor {
    int x = 0, y = 0;
  };
  std::optional<cursor> Cursor();

  // --- Editor, checks, completion, hover ---
  std::pair<tui::Cmd, bool> Update(const tui::Msg& msg);
  tui::Cmd changed();
  tui::Cmd afterPause(tui::Msg m);
  tui::Cmd check();
  tui::Cmd askCompletions();
  void complete();
  std::string Diagnostic();
  std::pair<std::vector<nushell::Completion>, int> Completions() const { return {edit.comp, edit.compSel}; }
  std::optional<std::vector<std::string>> completionBox(const theme::Theme& th);
  tui::Cmd rest();
  std::pair<tui::Cmd, bool> updateHover(const tui::Msg& msg);
  tui::Cmd askHover(bool open);
  tui::Cmd WordHelp();
  std::optional<nushell::Hover> cellHover(std::string_view s, std::int64_t w);
  tui::Cmd Fetch();

  // --- Toolbar, context line, outline ---
  std::string Toolbar(int w);
  std::string ToolbarAt(int x, int w);
  std::vector<button> buttons();
  std::vector<int> layout(const std::vector<button>& bs, int room, const Kernel& k);
  std::string drawButton(const button& b, int level, const Kernel& k);
  std::string status(const Kernel& k);
  std::string hints(const KeyMap& keys, const std::vector<std::pair<std::string, std::string>>& pairs);
  std::pair<std::string, std::string> ContextLine();
  // The warning that nu is missing, for a context line that has nothing else to say, cut to room columns so that
  // the line's key hints keep their place (F1 says it whole); empty when nu is found.
  std::string missing(int room);
  std::string selectedWords();
  std::string Rule(std::string_view left, std::string_view right, int w);
  std::vector<overlay::Box> Boxes(int y);
  std::vector<Entry> Outline(bool all);

  const theme::Theme& th();
  const locale::Locale& loc();

 private:
  std::vector<notebook::Cell> cells_() { return h->Cells(); }
  int editedCodeIndex(const std::vector<notebook::Cell>& cells) const;
  bool editable(const notebook::Cell& c) const {
    return c.Kind == notebook::Kind::Code || (edit.on && edit.id == c.ID);
  }
  void resetEdit();
  std::string sourceLine(std::int64_t i, const notebook::Cell& c, std::int64_t line);
  std::string outLine(const notebook::Cell& c, std::int64_t line);
  std::string prompt(const notebook::Cell& c, rowKind part, std::int64_t line);
  std::string bar(std::int64_t i, rowKind part);
  std::string boxTop(std::int64_t i, const notebook::Cell& c);
  std::string boxEdge(std::int64_t i, bool edited, std::string_view l, std::string_view r, std::string_view le,
                      std::string_view re);
  std::string runButton(std::int64_t i, const notebook::Cell& c);
  std::pair<std::string, tui::Style> state(const notebook::Cell& c);
  tui::Style boxStyle(std::int64_t i);
  fold& foldOf(std::int64_t id);

  // While Lines draws: its copy of the cells and the selected range, so that each line doesn't copy them again.
  const std::vector<notebook::Cell>* drawCells_ = nullptr;
  std::optional<std::pair<std::int64_t, std::int64_t>> drawRange_;
};

// --- Free helpers ------------------------------------------------------------------------------------------------

// The name of a key as the view's maps use it.
inline std::string keyName(const tui::Key& k) { return k.String(); }
// The label of a key name as the notebook shows it ("d d" reads "dd").
std::string KeyLabel(std::string_view key);
// The label of the shortest key bound to the command, or empty.
std::string keyFor(const KeyMap& keys, std::string_view cmd);
std::string live(std::int64_t rows);
std::string duration(std::chrono::nanoseconds d);
std::string hoverLine(const theme::Theme& th, int width, const nushell::Hover& h);
std::string Highlighted(const theme::Theme& th, std::string_view text);
std::string shapeWords(const nbview::shown* sh, const notebook::Output* o);
std::string varShape(const notebook::Output* o, std::string_view name);
std::vector<Entry> headings(std::int64_t cell, std::string_view source);
std::string firstLine(std::string_view source);
// The text without control characters (newlines kept when asked), for anything from outside drawn on screen.
std::string clean(std::string_view s, bool newlines = false);

// The notebook's default key maps.
KeyMap DefaultKeys();
KeyMap DefaultEditKeys();

}  // namespace qel::ui::nbview
