#pragma once
// The workbook's files as the full-screen program sees them: the stamp that tells whether a file changed on disk,
// the names of the open and save roads, the temporary file a save writes first, and the messages that the
// background halves of a save, a load and a folder listing send back. It is the files feature's public header:
// what the feature registers at start and what the update loop calls of it are declared at its end.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "fileio/fileio.h"
#include "formula/ref.h"
#include "telemetry/telemetry.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "ui/entry.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

stamp stampOf(const struct stat& st);
// The zero stamp when the file's status can't be read.
stamp diskStamp(const std::string& path);

// Whether the last component of the name (after the last '/' or '\') holds a '.'.
bool hasExt(std::string_view name);
// The name with ".qel" added when it has no extension.
std::string withExt(std::string_view name);
// The name without the extension of its last component; the folder part stays.
std::string withoutExt(std::string_view name);
// The text with '\' before every '*', '?', '[' and '\', unless it is "." or holds none of them.
std::string globEscape(std::string_view text);

struct writtenTemp {
  std::string name;
  std::int64_t bytes = 0;
};
// Writes a new file "." + base name + "." + random + ".tmp" beside path (owner only while written), then gives it
// the target's mode when the target exists, else 0644. On any failure the temporary is gone.
Result<writtenTemp> writeTemp(const std::string& path, const std::function<Status(std::ostream&)>& write);

// The result of a save, from its background half.
struct savedMsg {
  std::string name;   // as asked for, unresolved
  std::string err;    // empty on success
  ui::stamp stamp;    // the target's right after the rename
  bool conflict = false;  // the file changed on disk since it was opened: nothing was written
  std::int64_t state = 0;  // the undo-step id the written file holds
};

// What the background half of a save is given: it never reads the workbook.
// A temporary file that is removed when the last holder lets go, unless it has been renamed into place: a save
// whose command never runs (the program ended first, a test dropped it) leaves nothing behind.
class ownedTemp {
 public:
  explicit ownedTemp(std::string path) : path_(std::move(path)) {}
  ~ownedTemp();
  ownedTemp(const ownedTemp&) = delete;
  ownedTemp& operator=(const ownedTemp&) = delete;
  const std::string& path() const { return path_; }
  // The file is the target's now: nothing to remove.
  void kept();
  // Removes the file now.
  void drop();

 private:
  std::string path_;
};

struct pendingSave {
  std::string name, resolved, err;
  std::shared_ptr<ownedTemp> tmp;  // set when the temporary was written
  std::optional<ui::stamp> check;  // the stamp the target must still have
  std::int64_t state = 0;
};
// Checks the stamp, flushes the temporary and renames it over the target; removes it on every other way out.
savedMsg finishSave(const pendingSave& p);

// The result of a load.
struct loadedMsg {
  std::string name;
  std::shared_ptr<sheet::Sheet> sheet;  // the active sheet of the workbook read; keeps the workbook alive
  ui::stamp stamp;
  std::string err;
};
// Reads a workbook file in the calling thread (a background command); the span "open" hangs under parent.
loadedMsg readWorkbook(const std::string& resolved, const std::string& name, telemetry::Parent parent);

// The .qel files of a folder for the open prompt.
struct filesMsg {
  std::vector<std::string> names;
};

class Model;
struct tables;

void registerDownload(tables& t);
void registerImport(tables& t);
void registerPipe(tables& t);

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

// ---- What other features start ----

// A typed file name: the format's first extension added when it has none, the name confined, then (asking
// before an existing file is replaced) the download; for a format of tables, the table prompt first. range none
// is the sheet's used range.
tui::Cmd downloadFile(Model& m, fileio::Kind kind, std::optional<formula::Rect> range, std::string_view name);
// Snapshots now and gives the background command that writes the resolved path.
tui::Cmd download(Model& m, std::string name, std::string resolved, fileio::Kind kind, std::string table,
                  std::optional<formula::Rect> range);
// ".csv, .tsv, ... and .nuon files".
std::string importExts();
// The importable regular files of the folder (names not beginning with '.'), sorted ignoring case, and the sizes
// of those whose status could be read. The folder is taken inside root when root is set.
std::pair<std::vector<std::string>, std::map<std::string, std::int64_t>> importable(const std::string& root,
                                                                                    const std::string& folder);

}  // namespace qel::ui
