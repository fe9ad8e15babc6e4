#pragma once
// The workbook's files as the full-screen program sees them: the stamp that tells whether a file changed on disk,
// the names of the open and save roads, the temporary file a save writes first, and the messages that the
// background halves of a save, a load and a folder listing send back. It is the files feature's public header:
// what the feature registers at start and what the update loop calls of it are declared at its end.

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "fileio/fileio.h"
#include "formula/ref.h"
#include "telemetry/telemetry.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "ui/entry.h"
#include "ui/saving.h"
#include "ui/files/names.h"
// The crash guard runs every session's model, so another feature that wraps the model (shared rooms) holds it.
#include "ui/files/crash.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

stamp stampOf(const struct stat& st);
// The zero stamp when the file's status can't be read.
stamp diskStamp(const std::string& path);
// The stamp of the file a committed writer made, which another writer renaming its own over the path since leaves
// as it was; a stream's is read from path.
stamp writtenStamp(const AtomicWriter& w, const std::string& path);

// The text with '\' before every '*', '?', '[' and '\', unless it is "." or holds none of them.
std::string globEscape(std::string_view text);

struct writtenTemp {
  // The temporary beside path, removed when the last holder lets it go unless it was committed: a save whose
  // command never runs (the program ended first, a test dropped it) leaves nothing behind.
  std::shared_ptr<AtomicWriter> writer;
  std::int64_t bytes = 0;
};
// Writes the file through the atomic writer's temporary beside path (locked while it is open, so that no sweep
// takes it), first sweeping away the temporaries of writers that were killed. On any failure the temporary is
// gone.
// Without follow, a symbolic link at path is replaced rather than written through (a folder held in a served root).
Result<writtenTemp> writeTemp(const std::string& path, const std::function<Status(std::ostream&)>& write,
                              bool follow = true);

// The result of a save, from its background half.
struct savedMsg {
  std::string name;   // as asked for, unresolved
  std::string err;    // empty on success
  ui::stamp stamp;    // the target's right after the rename
  bool conflict = false;  // the file changed on disk since it was opened: nothing was written
  bool stopped = false;   // the wait for a FIFO's reader, or for another writer of the file, was stopped: nothing
                          // was written
  bool locked = false;    // ... the wait was for another writer
  std::int64_t state = 0;  // the undo-step id the written file holds
  const struct saveFlight* from = nullptr;  // the save it answers
};

// What the background half of a save is given: it never reads the workbook.
struct pendingSave {
  std::string name, resolved, err;
  std::shared_ptr<AtomicWriter> tmp;  // set when the temporary was written
  std::optional<ui::stamp> check;  // the stamp the target must still have
  std::int64_t state = 0;
  // In a served root: resolved names the file through its folder held open beneath the root (as the shown path
  // says it, in messages), so that a folder swapped for a link meanwhile leads nowhere else.
  std::shared_ptr<const void> folder;
  std::string shownPath;
};
// Under the file's write lock, which every writer of the file takes, checks the stamp and commits the temporary
// over the target; removes it on every other way out. The lock, when another program holds it, and a FIFO's reader
// are waited for until stop; held is told once when the lock is found held.
savedMsg finishSave(pendingSave p, std::stop_token stop = {}, const std::function<void()>& held = {});

// A save whose temporary is written and whose rename is still to come. Its background command and a session's
// ending (Model::FinishSaves) may both want it: whichever comes first runs finishSave, the other waits for that
// result, so the rename is done once and what the file holds is known to both, also when the session ends before
// the result's message reaches it.
struct saveFlight {
  std::mutex mu;
  std::condition_variable done;
  std::optional<pendingSave> p;  // until taken
  std::optional<savedMsg> result;
  // Into a FIFO, whose reader may be long in coming, or into a file another program is changing, whose lock it
  // holds: Esc or the session's end stops the wait through cancel.
  bool stream = false;
  bool locked = false;  // the lock was found held
  bool ending = false;  // the session ends: a wait for the lock is not begun, or ends
  std::string shown;  // the name as the screen shows it
  std::stop_source cancel;
  savedMsg run();
  // A download into a FIFO waits for its reader on this same road: its export runs in place of finishSave, given
  // the stop of the wait, and its message (an exportedMsg) is kept as a save's result is.
  bool download = false;
  std::function<tui::Msg(std::stop_token)> exporting;
  std::optional<tui::Msg> exported;
  tui::Msg runExport();
  // Whether the save waits for a FIFO's reader, or for the lock, still.
  bool waiting();
  // Its command is gone unrun: the temporary goes, and the result says nothing was saved.
  void drop();
};

// The message of a save's watch: the screen is drawn again, to show the wait.
struct saveWaitMsg {};

// The line that says that a save waits for a FIFO's reader or another program; none while no save does.
std::optional<std::string> saveWaitsFor(const Model& m);
// Esc while a save waits: the wait ends and the workbook stays unsaved; false when none waits.
bool stopSaveWait(Model& m);

// The result of a load.
struct loadedMsg {
  std::string name;
  std::shared_ptr<sheet::Sheet> sheet;  // the active sheet of the workbook read; keeps the workbook alive
  ui::stamp stamp;
  std::string err;
};
// Reads a workbook file in the calling thread; the span "open" hangs under parent. The recalculation of what was
// read stops once stop is stopped.
loadedMsg readWorkbook(const std::string& resolved, const std::string& name, telemetry::Parent parent,
                       std::stop_token stop = {});

// The .qel files of a folder for the open prompt.
struct filesMsg {
  std::vector<std::string> names;
};

class Model;
struct registry;
struct hooks;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachFiles(registry& t, hooks& h);

// Registers file.new, file.save, file.saveas and file.open.
void registerFiles(registry& t);
void registerDownload(registry& t);
void registerImport(registry& t);
void registerPipe(registry& t);

// While a job runs, input is dropped but for Esc and a click on the progress line, which cancel; true when the
// message was taken.
bool importing(Model& m, const tui::Msg& msg);
// Ticks, results of imports and of downloads; false for any other message.
bool handleTransfer(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
// The remembered start-up import, once.
tui::Cmd startupCmd(Model& m);
// The read of standard input, once; none without one.
tui::Cmd startStdin(Model& m);

// What quitting does in pipe mode: it asks what to send instead of asking about unsaved changes; none outside it.
std::optional<tui::Cmd> pipeQuit(Model& m);
// The status line's hint; empty outside pipe mode.
std::string pipeStatus(const Model& m);

// ---- The model's file roads: save, open, new, and the kept work ----

// A kept file read back for a restore.
struct restoredMsg {
  std::string name;                     // the workbook's own file name
  std::string file;                     // the recovery file
  std::shared_ptr<sheet::Sheet> sheet;  // the active sheet of the workbook read; keeps it alive
  std::string err;
};

// Where the open file's kept work lives, made when create is set: the folder and the key.
Result<std::pair<std::string, std::string>> recoveryPlace(const Model& m, std::string_view name, bool create);
// Asks Restore / Discard / Later about the newest kept file of the name ("" for untitled work), if any.
void offerRecovery(Model& m, std::string_view name);
// Model::Recover: writes the workbook into the recovery folder; the path written (relative to a served root).
Result<std::string> recoverWork(Model& m, std::chrono::system_clock::time_point now);
// Model::FinishSaves: completes the saves (and downloads into FIFOs) under way and takes their results; waits for
// a rename that is running on another thread.
void finishSaves(Model& m);
// Forgets the saves and downloads whose results have come.
void dropEndedFlights(std::vector<std::shared_ptr<saveFlight>>& saving);
// The start-up offer, once, from Init.
tui::Cmd startOpenCmd(Model& m);
// The disk stamp a restore of the kept work in file keeps, open being the open file's: none when the open file was
// written after the one the work came from, so that the next save asks.
stamp keptStamp(const stamp& open, const std::string& file);
// Applies a finished restore.
void restored(Model& m, const restoredMsg& msg);
// Whether the resolved path is the open workbook's own file.
bool isOpenFile(const Model& m, const std::string& resolved);
// file.saveas: the "Save as:" prompt.
void openSave(Model& m);
// Writes the temporary file now and gives the command that checks the stamp and renames it.
tui::Cmd saveCmd(Model& m, const std::string& resolved, std::string name, std::optional<stamp> expect);
// A save that would write over something asks first: Enter overwrites, S saves under another name, Esc cancels
// (and a quit waiting for the save with it).
void askOverwrite(Model& m, std::string msg, std::function<tui::Cmd(Model&)> overwrite);
tui::Cmd handleSaved(Model& m, const savedMsg& msg);
// A save's result taken into the model: its state counts as saved when it succeeded, then handleSaved.
tui::Cmd tookSaved(Model& m, const savedMsg& msg);
// The question of a save of a workbook that came from an import.
void saveImported(Model& m);
// file.open: the "Open file:" prompt and the listing of the folder's workbooks; discarded when the user has
// already let the unsaved changes go.
tui::Cmd openRetrieve(Model& m, bool discarded = false);
tui::Cmd listFilesCmd(Model& m, std::string folder);
void handleLoaded(Model& m, const loadedMsg& msg);
// Replaces the workbook on screen with the one the sheet belongs to, under the file name (may be empty). Only
// the theme, the terminal, the root, the preferences and the telemetry trace carry over.
void reset(Model& m, std::shared_ptr<sheet::Sheet> s, std::string name);
// file.new: one empty sheet and no file name.
tui::Cmd newBook(Model& m);
// Takes the messages of the file roads; false for any other message.
bool fileMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);

}  // namespace qel::ui
