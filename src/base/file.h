#pragma once
// Writing files so that a reader never sees half of one and a crash never loses the old one.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace qel {

// Writes data to a unique temporary beside path (opened with O_EXCL), fsyncs it, then renames it over path and
// fsyncs the folder. An existing file keeps its mode; a new one gets `mode`. On failure the temporary is removed
// and the old file is untouched.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);
// A file written piece by piece with the same promise as WriteFileAtomic: the pieces go, buffered, to a unique
// temporary ".NAME.<random>.tmp" beside path (opened with O_EXCL, mode 0600 until it is done, and flocked while
// the writer has it open, so that RemoveStaleTemps leaves it alone), and Commit fsyncs
// it, gives it path's mode (or `mode` for a new file), renames it over path and fsyncs the folder. A writer
// released before Commit, or whose Write or Commit failed, removes its temporary; the old file is untouched.
// Errors read "write %q: ...".
//
// A path that is a symbolic link is written where the link points, so the link stays a link. A file that no one
// may write (no write bit at all) is refused rather than replaced, and a file replaced by root keeps its owner and
// group. The temporary is marked (MarkTemp) until it is renamed or removed.
//
// A file with more than one hard link is not renamed over, which would split the name from the others: once the
// temporary is whole and on disk, so that a full disk or a failed write has left the file as it was, its bytes are
// copied into the file in place (the space reserved first) and the temporary is removed. Should that copy fail
// halfway, the whole new copy stays in the temporary and the error names it. The caller's write lock keeps other
// writers out meanwhile.
//
// A FIFO, a character device (a terminal, /dev/null, /dev/full) or a descriptor named as /dev/fd/N is no file to
// rename over: the temporary is made in the temporary folder ($TMPDIR, else /tmp) and Commit copies it into the
// stream, opened then (for a FIFO, once a reader comes), so a reader gets the whole content or, from a writer that
// failed or was released, nothing; until a FIFO has a reader, Commit waits for one (stoppably). A write error of the stream (a full device, a reader gone) is Commit's error.
// Anything else that isn't a regular file or a folder (a block device, a socket) is refused: "write %q: not a
// regular file, a FIFO or a character device".
//
// A failure says its cause and, for a file that was there, that it is as it was: "write %q: No space left on device;
// the file is unchanged".
class AtomicWriter {
 public:
  static Result<AtomicWriter> Create(const std::string& path, mode_t mode = 0644);
  // As Create, but a symbolic link at path is replaced rather than written through: the temporary is made in path's
  // own folder and renamed over the link, so that a writer keeping a file inside a folder (an agent's root) never
  // writes where a link made since it looked would lead. Path's folder is taken as given (a held descriptor's
  // /proc/self/fd/N names the folder that descriptor holds).
  static Result<AtomicWriter> CreateNoFollow(const std::string& path, mode_t mode = 0644);
  AtomicWriter(AtomicWriter&& o) noexcept;
  AtomicWriter& operator=(AtomicWriter&&) = delete;
  ~AtomicWriter();
  Status Write(std::string_view data);
  // Puts what was written on the disk ahead of Commit, whose own fsync then waits for nothing more: a writer that
  // fills the temporary before it knows whether it keeps it spends the disk's time then rather than at the rename.
  // A stream's temporary is only flushed.
  Status Sync();
  // A FIFO with no reader is waited for until one comes or stop is requested, which fails with code "canceled":
  // "write %q: stopped waiting for a reader".
  Status Commit(std::stop_token stop = {});
  // The file the writer replaces: the path given, or the target of the link it names.
  const std::string& Target() const { return path_; }
  // The temporary, for a writer that fills it through its name (a database engine) before Commit.
  const std::string& Temp() const { return tmp_; }
  // The status of the file this writer made, from its own descriptor once its last byte is on the disk: what the
  // target is right after Commit, whatever another writer renamed over the path since. None for a stream, or
  // before a Commit that succeeded.
  const std::optional<struct stat>& Written() const { return written_; }

 private:
  AtomicWriter(std::string path, std::string tmp, int fd, mode_t mode, uid_t uid, gid_t gid, bool chown, bool existed,
               bool linked, bool stream = false)
      : path_(std::move(path)),
        tmp_(std::move(tmp)),
        fd_(fd),
        mode_(mode),
        uid_(uid),
        gid_(gid),
        chown_(chown),
        existed_(existed),
        linked_(linked),
        stream_(stream) {}
  static Result<AtomicWriter> createStream(const std::string& path);
  static Result<AtomicWriter> create(const std::string& path, mode_t mode, bool follow);
  // The error of a step that failed with errno e (what is empty for the writing itself), the temporary removed.
  Status fail(const char* what, int e);
  Status fail(const char* what) { return fail(what, errno); }
  std::string failure(const char* what, int e) const;
  Status copyInPlace();
  Status copyToStream(std::stop_token stop);
  Status writeAll(std::string_view data);
  Status flush();
  void discard();
  std::string path_, tmp_;
  int fd_ = -1;
  mode_t mode_ = 0644;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool chown_ = false;
  bool existed_ = false;  // the target was there when the writer was made
  bool linked_ = false;   // ... with more than one hard link
  bool stream_ = false;   // the target is a FIFO or a character device, written when the temporary is whole
  bool synced_ = false;   // every byte written is on the disk: Sync ran and nothing was written since
  std::string buf_;
  std::optional<struct stat> written_;
};

namespace detail {
// Run by Commit right after its rename, before the folder is synced: set only by a test, whose second writer
// takes its turn in that moment.
extern std::function<void(const std::string& path)> afterRename;
}  // namespace detail

// Removes the temporaries that writers of path left beside it when they were killed (AtomicWriter's
// ".NAME.<random>.tmp", random being 12 or 16 hexadecimal digits, of the file a link at path leads to): those last changed before `before`, in nanoseconds
// of the real-time clock, and open in no writer. The caller gives a time since which no writer of the file can
// have been alive but itself, such as when it took the file's write lock: a temporary older than that was made by a
// writer that let the lock go without renaming it. Other files are never touched; a failure leaves the temporary to
// a later save.
void RemoveStaleTemps(const std::string& path, std::int64_t before);

// Where a file written through a temporary lands: the target of a symbolic link (followed to the end), else the
// path itself.
std::string WriteTarget(const std::string& path);
// The refusal for replacing `path` when it exists and has no write bit at all; nothing otherwise.
Status CheckWritable(const std::string& path);

// Temporaries that a save has made and not yet renamed or removed. When the process is ended by SIGINT, SIGTERM or
// SIGHUP, every marked temporary is removed before the signal takes its course (a handler set before the first
// mark still runs after). Marking is bounded; a temporary beyond the bound is simply not cleaned up.
void MarkTemp(const std::string& path);
void ForgetTemp(const std::string& path);
// Removes every marked temporary, for a process about to end without its writers (std::_Exit past their grace);
// one marked from then on is removed as it is marked, so that no writer still at work leaves one behind.
void RemoveMarkedTemps();

// Closes fd on a thread of its own, in the order given: for a descriptor whose close may wait, such as the last
// one of a replaced file, which frees its blocks.
void CloseLater(int fd);

// The most a whole-file read takes in: a regular file larger than MaxFileBytes is refused before it is read, and
// any other file (a pipe, a device such as /dev/zero) is refused once MaxStreamBytes have come from it, so that a
// read never exhausts memory. "read %q: larger than %s, more than one file may hold".
inline constexpr std::int64_t MaxFileBytes = std::int64_t(4) << 30;
inline constexpr std::int64_t MaxStreamBytes = std::int64_t(1) << 30;

// Opens a file to read (a workbook), never waiting on what is not one: a FIFO no one writes or a device at path is
// refused with "PATH isn't a regular file" (code "not-regular") instead of blocking the open or the reads. A
// folder opens (with folder set, where given) so that a caller can say what a folder is to it; without folder it
// is refused as well. Failures of the open itself carry "not-exist" for a missing file, "io" otherwise: "open
// PATH: <cause>", with errno left as the failed call set it. Without follow, a symbolic link at path is not opened
// through but refused with code "link", so that what opens is the name itself.
Result<int> OpenRegular(const std::string& path, bool* folder = nullptr, bool follow = true);
// Reads a whole regular file; anything else at path (a FIFO, a device, a folder) is refused at once, as
// OpenRegular refuses it.
Result<std::string> ReadFile(const std::string& path);
// Reads what remains of an open file descriptor (named path in messages), within the limits above.
Result<std::string> ReadFd(int fd, const std::string& path);
// Makes a folder and its parents with the given mode for the ones it makes.
Status MakeDirs(const std::string& path, mode_t mode = 0755);

// Flushes the stream; one that failed is "write failed: " and the system's reason (standard output full, a pipe
// closed), which the stream itself does not keep.
Status Written(std::ostream& out);

}  // namespace qel
