#pragma once
// An open workbook file for one command or tool call: opened, changed through the editing operations (each one
// undo step), compared with the file on disk, and saved. A save writes nothing when the file already holds the
// workbook's exact bytes, and otherwise replaces the file whole through a temporary file in its folder, keeping its
// permission bits. The result records here are a wire format: their keys are fixed, in their order.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/file.h"
#include "formula/ref.h"
#include "diff/diff.h"

namespace qel::sheet {
class Workbook;
}

namespace qel::headless {

// One difference of the workbook comparison, as the comparison gives it.
using DiffChange = diff::Change;

// Which file a path held when it was read: another program that replaces or rewrites it changes the stamp.
struct DiskStamp {
  std::uint64_t dev = 0, ino = 0;
  std::int64_t size = 0, mtime = 0;  // mtime in nanoseconds
  bool operator==(const DiskStamp&) const = default;
};

struct StagedSave;
struct AheadRead;
struct LeftUndone;
struct NoteAsked;

struct File {
  std::string Path;
  std::shared_ptr<sheet::Workbook> Book;
  bool New = false;  // the file did not exist when opened; stays so after saves
  std::uint32_t mode = 0644;
  mutable DiskStamp Read;            // the file as it was read or last saved; zero while it has never existed
  std::shared_ptr<const void> Lock;  // the write lock of a File from OpenLocked, released with the last copy
  // Set by a caller that keeps the file inside a folder (an agent's root): what holds open the folder that Path
  // names by its descriptor, for as long as the File is used. A save then replaces a symbolic link at Path rather
  // than writing through it, and a link there counts as a change on disk, as one made since the folder was looked
  // at could lead anywhere. Before what is written through Path below, so that it goes after them.
  std::shared_ptr<const void> Folder;
  mutable std::shared_ptr<const void> Sources;  // the linked sources ReadSources read, closed with the last copy
  // The session that holds the workbook trusts it (its person answered "Follow them"): ReadSources follows its
  // links as SetFollowOutside lets a workbook's, where it lets any.
  bool Trusted = false;
  std::int64_t LockedAt = 0;         // when Lock was taken, in nanoseconds of the clock file times are stamped by
  // The workbook's bytes as Changes serialised them, which the save after it writes while the workbook is still at
  // the state and the notebook output caps they were made at: a large book is serialised once per change.
  struct Serialised {
    std::uint64_t gen = 0, seq = 0;
    std::int64_t cellCap = 0, notebookCap = 0;
    std::string bytes;
  };
  mutable std::shared_ptr<const Serialised> Bytes;
  // Those bytes already in the save's temporary, for a caller of Changes that saves what changed: the save then
  // only commits them. Dropped unsaved, the temporary goes with the last copy.
  mutable std::shared_ptr<StagedSave> Staged;
  // The workbook is the file as an open reads it, changed since only in undo steps, from the state id and count of
  // notebook output changes it had once read: Changes then takes the file's side from the workbook undone rather
  // than reading and computing the file again. Whoever changes Book otherwise (answers judgement calls) clears it.
  bool AsOpened = false;
  std::int64_t OpenedState = 0, OpenedOutputs = 0;
  // The file's text and its cells, being read on a thread of their own since ReadAhead, for Changes.
  mutable std::shared_ptr<AheadRead> Ahead;
  // The steps Changes took back to compare the workbook with the file, not yet done again (see Changes): on a large
  // book that costs as much as the change itself, and a caller that saves the bytes Changes made and lets the
  // workbook go never needs it. Shared by copies of the File, done again once.
  mutable std::shared_ptr<LeftUndone> Undone;
  // What the workbook's formulas showed before a change that may move rows, for the next Changes: asked for by
  // NoteBefore, taken by the change's first sort once it knows the rows it moves.
  mutable std::shared_ptr<NoteAsked> Asked;

  // Writes the workbook to Path unless the file already holds exactly those bytes. Refuses, writing nothing, when
  // the file on disk is no longer the one read (or last saved): another program changed it meanwhile. Holding the
  // lock, it first removes the temporaries of earlier writers that were killed before they renamed theirs.
  Status Save() const;
  // Save, telling whether it wrote: false when the file already held exactly those bytes.
  Result<bool> SaveWritten() const;
  // The differences between the file on disk (none for a new file) and the workbook in memory; with a cut, only
  // those it keeps, all of them counted in it. With saving (the caller saves when there are any), the workbook's
  // bytes are written to the save's temporary while the comparison runs; until Save commits it, the file is
  // untouched.
  // With leaveUndone, for a caller that saves and then lets the workbook go without reading it again, what the
  // comparison undid is left undone until Settle (see Undone).
  Result<std::vector<DiffChange>> Changes(diff::ChangeCut* cut = nullptr, bool saving = false,
                                          bool leaveUndone = false) const;
  // Notes what the workbook's formulas show, before a change that may put rows in another order: when that is all
  // the change did but recalculate formulas, Changes then reads the file's side where the rows went, its formulas
  // as noted here, rather than taking the change back and making it again. Nothing for a new file or a workbook not
  // as it was opened. The note is taken by the change's first sort (Sort, on this thread, before anything else of
  // the workbook changed), which leaves out the formulas whose values its rows carry with them; without a sort there
  // is none.
  void NoteBefore() const;
  // Starts reading the file's text, and the cells it lists, on a thread of its own, for a Changes after a change
  // that takes a while: on a large book they are then read while the change is made. Nothing for a new file or a
  // workbook not as it was opened (whose comparison reads both sides otherwise).
  void ReadAhead() const;
  // Reads what the workbook's formulas ask of its linked sources, on the caller's thread. The sources stay open
  // while the File lives, so that Recalc and Evaluate of its workbook read them as the open did. A source whose path leads
  // out of the workbook's folder, by its text or through a symbolic link, is not read: it shows "Not read: outside
  // the workbook's folder" (unless SetFollowOutside lets the workbook, or lets any and the File is Trusted). With
  // regions, the linked files' regions are read again from their files first; a copy of a live workbook keeps what
  // the session's followers read.
  void ReadSources(const Ctx& ctx, bool regions = true) const;
  // Does again what Changes left undone (see Undone), so that Book is the workbook as changed: before anything reads
  // Book after Changes (Save, SaveWritten, Changes and ReadSources settle first themselves). Fails with "the change
  // could not be made again after comparing it", Book then the workbook as the file holds it.
  Status Settle() const;
};

// Which workbooks' linked files and sources may lead out of their folder (ReadSources): by default none. The
// command line lets a workbook made on this computer follow them, as the full-screen program does. With within, a
// server's root, they still lead nowhere outside that folder, as its seats' links don't.
void SetFollowOutside(std::function<bool(const sheet::Workbook&)> may, std::string within = {});
// Answers, on this thread, what the workbook's formulas asked of the sources ReadSources read for it since, until
// nothing is left to ask: a change to a copy of a live workbook recalculates once its step ends.
void SettleSources(sheet::Workbook& wb);

// Opens a workbook file. With create, a missing file is a new workbook of one sheet, made on disk only by a save.
// A folder fails with "%s is a folder, not a .qel workbook"; contents that do not read as a workbook with "%s: %w";
// other failures to open come back as the system gives them.
// Without follow, a symbolic link at path is refused (code "link") rather than opened through: for a caller that
// holds the file's folder and must read the file that folder names.
Result<File> Open(const std::string& path, bool create, bool follow = true);
// The refusal of a file that names another spreadsheet format ("a.xlsx is an XLSX file, not a .qel workbook: …")
// where a workbook is wanted, or nothing when the path names no format that qel imports. The message names the file
// as shown (the path itself when empty).
std::optional<Error> NotAWorkbook(const std::string& path, std::string_view shown = {});
// Open for a read-change-write: the file's advisory write lock (flock) is taken before it is read and held while
// the File lives, so that writers of one workbook take turns and none loses another's update. A writer waits for
// the lock up to 30 seconds, then fails with "%s is being changed by another program; try again".
Result<File> OpenLocked(const std::string& path, bool create, bool follow = true);
// How a writer waits for a write lock that another holds. By default for 30 seconds, as OpenLocked waits; a person
// at the screen waits instead until they stop the wait, and is told once that another program holds the file.
struct LockWait {
  bool untilStopped = false;  // wait until stop rather than 30 seconds; a stopped wait fails with kCanceled
  std::stop_token stop;
  std::function<void()> held;  // called once, when the lock is found held by another
};
// The write lock of an existing file at path, as OpenLocked takes it; null when there is no file to lock.
Result<std::shared_ptr<const void>> LockForWrite(const std::string& path, const LockWait& wait = {});
// The last step of every save of a workbook file, whoever saves it (a command, an agent, the screen, a room): with
// the file's write lock held (since the read when held, else taken here as LockForWrite takes it, waiting as wait
// says), the temporary is renamed over path only while unchanged finds the file there still the one read. Otherwise
// unchanged's refusal (or the wait's) comes back, nothing renamed; the temporary goes with its writer. What is not a
// regular file (a FIFO written into, a file still to be made) has no lock to take. stop ends a wait for a FIFO's
// reader too.
Status CommitLocked(AtomicWriter& tmp, const std::string& path, bool held, const std::function<Status()>& unchanged,
                    const LockWait& wait = {});
// Writes through a unique temporary file beside path (".name.*.tmp"), given `mode`, renamed over path; on any
// failure the temporary is removed and the target is untouched. A symbolic link is written through to its target;
// a read-only file is refused.
Status WriteAtomic(const std::string& path, std::uint32_t mode, std::function<Status(std::FILE*)> write);

// --- Records ------------------------------------------------------------------------------------------------------

// "kind", "sheet", "item", "field", "old", "new" (old and new are raw JSON, null when absent).
struct Change {
  std::string Kind, Sheet, Item, Field;
  std::string Old, New;
};
std::vector<Change> Changes(const std::vector<DiffChange>& diff);
// One of them, for a caller that takes only as many as fit.
Change ChangeRecord(const DiffChange& d);

// A formula cell that shows an error.
struct Problem {
  std::string Sheet;
  formula::Addr Addr;
  std::string Value;
  std::string Why;
  bool WEK = false;  // waits for or lacks a judgement answer
  std::string At() const;
};
// "cell", "sheet", "addr", "value", "why", "wek".
struct ProblemRecord {
  std::string Cell, Sheet, Addr, Value, Why;
  bool WEK = false;
};
std::vector<ProblemRecord> Problems(const std::vector<Problem>& ps);

// "file", "saved", "changes", "warnings".
struct SetResult {
  std::string File;
  bool Saved = false;
  std::vector<Change> Changes;
  std::vector<std::string> Warnings;
};
// "file", "errors", "circular", "notebook_failures".
struct RecalcResult {
  std::string File;
  std::vector<ProblemRecord> Errors;
  bool Circular = false;
  std::vector<std::string> NotebookFailures;
};
// "file", "format", "rows", "notes".
struct ExportResult {
  std::string File, Format;
  std::int64_t Rows = 0;
  std::vector<std::string> Notes;
};
std::string JSON(const SetResult& r);
std::string JSON(const RecalcResult& r);
std::string JSON(const ExportResult& r);

// Recalculates the whole workbook, reading its linked sources as the open did, empties its undo history, and gives
// the formula errors and the circular flag.
std::pair<std::vector<Problem>, bool> Recalc(sheet::Workbook& wb);
// The workbook in the file's form, and whether it gives exactly these bytes: how a caller tells that an action
// changed nothing a save would write.
Result<std::string> Serialise(const sheet::Workbook& wb);
bool SameAs(const sheet::Workbook& wb, std::string_view bytes);
// The formula cells that show errors, sheet by sheet, in reading order.
std::vector<Problem> Errors(const sheet::Workbook& wb);

}  // namespace qel::headless
