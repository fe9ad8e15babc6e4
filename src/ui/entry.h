#pragma once
// What the model keeps of cell entry (the line being typed, the entry, the command line's history and the
// suggestions come with this header), of the cells copied and of its file on disk.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"

#include "ui/widgets/cmdline/cmdline.h"
#include "ui/widgets/lineedit/lineedit.h"
#include "ui/widgets/suggest/suggest.h"

namespace qel::sheet {
class Sheet;
struct Clip;
}  // namespace qel::sheet

namespace qel::ui {

// A file's modification time (nanoseconds since the epoch) and size; the zero stamp stands for "no file".
struct stamp {
  std::int64_t mod = 0;
  std::int64_t size = 0;
  bool operator==(const stamp&) const = default;
};

// The last component of the path (after the last '/' or '\').
std::string baseName(std::string_view path);
// The last component as the screen shows it: a name from a cloned or served folder may hold ESC, OSC or C1 bytes,
// which a terminal would obey, so they are taken out.
std::string shownName(std::string_view path);

// Cell entry: the line being typed (with its caret), what the entry keeps while it is typed and the command line's
// history.
struct entry {
  lineedit::Line line;         // the one input line: a cell's entry, a prompt's answer, the command line
  std::string hint;            // the message of the last failed commit, shown on the context line
  std::string prefix, suffix;  // the text before and after the caret when pointing began
  sheet::Sheet* home = nullptr;  // set only while pointing has moved to another sheet: the sheet written to
  std::int64_t tabStart = 0;     // the column where a run of Tab commits began
  bool tabbing = false;          // tabStart holds
  suggest::List assist;          // the completions of a formula being typed
  // A sheet switch key's command, left by the entry's keys for the model to run once the key is done: the entry
  // calls nothing above it.
  std::string switchTo;
  // A commit key left by the entry's keys for the model to commit with (commitKey) once the key is done.
  std::string commitOn;
  // A navigation key that ends the entry: the model commits and then moves the cursor as READY mode's key would
  // (commitAndMove).
  std::string commitMove;
  cmdline::History history;  // the command line's, for as long as the session runs
};

// What Ctrl+C or Ctrl+X copied (clipcmds.cpp).
struct clipboard {
  std::shared_ptr<const sheet::Clip> clip;  // none when nothing is copied
  sheet::Sheet* sheet = nullptr;            // the sheet the cells came from
  bool cut = false;     // pasting moves the source cells
  bool marked = false;  // the status line shows the clipboard hint
  bool keep = false;    // survives the change of the current update (a paste's own)
};


struct grid;
struct pointer;
enum mode : int;

namespace tabstrip {
struct Strip;
}  // namespace tabstrip

// ---- The entry part: ENTER, EDIT and POINT modes over the line, the pointer and the grid ----
// These take the entry and what they read or move: the grid (the sheet on screen, the cursor), the pointer, the
// mode they set and the tab strip's places (where a sheet left for pointing is returned to). What must be done
// above them (a commit, which the features judge and follow; a sheet switch) they leave in the entry for the model.

// POINT mode with a navigation key or a shifted one; false for any other key, Tab and Shift+Tab.
bool startPoint(entry& e, mode& md, pointer& p, grid& g, std::string_view key);
// Pointing ends: the reference goes between the text before and after the caret, the caret right after it.
void finishPoint(entry& e, mode& md, const pointer& p, const grid& g);
// The keys ENTER and EDIT mode share: a commit key is left in commitOn for the model, Esc cancels, a sheet switch
// key leaves its command in switchTo; false when the key is none of them.
bool sharedEntryKey(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, const pointer& p, std::string_view name);
// A key in POINT mode.
void pointKey(entry& e, mode& md, pointer& p, grid& g, const tui::KeyPressMsg& k);
// Leaves the entry without writing.
void cancelEntry(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, const pointer& p);
// Pointing moves to another sheet: the entry keeps writing to its own (home), whose cursor stays where it was; the
// pointer starts where that sheet was left.
void pointOn(entry& e, grid& g, tabstrip::Strip& tabs, pointer& p, sheet::Sheet* to);
// Back to the entry's sheet when pointing moved to another.
void returnHome(entry& e, grid& g, tabstrip::Strip& tabs, const pointer& p);
// A failed commit: EDIT mode, the message in the locale's separators as the hint, the caret at a parse error.
void entryError(entry& e, mode& md, const grid& g, const Error& err, std::string_view stored);
// What the screen says before a fill of the selection this big holds it a while (workOn); none for a small one.
std::optional<std::string> longFill(formula::Rect sel);
// F4: cycles the "$" marks of the reference at the caret.
void toggleAbsolute(lineedit::Line& line);
// The typed entry in the stored form, read in the locale of the sheet it is written to.
std::string storedEntry(const sheet::Sheet& at, std::string_view typed);
// A reference may be inserted at the line's caret (a comma counts only where the decimal mark of the sheet
// written to is not a comma).
bool canPoint(const lineedit::Line& line, const sheet::Sheet& at);
// The pointed reference, with the sheet's name when pointing on another sheet than the entry's.
std::string pointRef(const pointer& p, const entry& e, const grid& g);
// The sheet the entry writes to.
sheet::Sheet* entrySheet(const entry& e, const grid& g);

// ---- Starting and typing an entry, and the move after its commit (the model commits: model.h) ----
// A new entry holding the text, the caret after it.
void openEntry(entry& e, std::string_view text);
// The line holds the cursor cell's entry as the workbook's locale shows it (EDIT mode's start); an empty cell
// leaves it empty.
void takeCell(entry& e, const grid& g);
// A key in ENTER and in EDIT mode, after the features' entryKey hooks (a formula's keys are offered to the
// formulaKey hooks on the way): a commit key, a navigation key that ends the entry (commitMove) and a sheet switch
// are left in the entry for the model.
void enterKey(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, pointer& p, const tui::KeyPressMsg& k);
void editKey(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, pointer& p, const tui::KeyPressMsg& k);
// Whether the key commits an entry (Tab, Enter, Shift+Tab, Shift+Enter and Ctrl+Enter).
bool commitName(std::string_view key);
// Where the cursor goes after an entry committed by the key (a run of Tab returns to its column on Enter).
void moveAfterCommit(entry& e, grid& g, std::string_view key);

}  // namespace qel::ui
