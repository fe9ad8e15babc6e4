// An open workbook file for one command or tool call: opened, changed, compared with the file on disk and saved.

#include "headless/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/file.h"
#include "base/later.h"
#include "base/pages.h"
#include "diff/diff.h"
#include "fileio/fileio.h"
#include "headless/json_internal.h"
#include "headless/notebook.h"
#include "headless/seams_internal.h"
#include "notebook/book.h"
#include "sheet/workbook.h"

namespace qel::headless {

namespace {

Error sysErr(std::string_view what, const std::string& path) {
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(errno)));
}

// A byte sink that compares what is written with expected bytes, without keeping a copy.
struct compareWriter {
  std::string_view want;
  std::int64_t n = 0;
  bool same = false;
  void write(std::string_view p) {
    if (n == 0) same = true;
    if (same) same = std::size_t(n) + p.size() <= want.size() && want.substr(std::size_t(n), p.size()) == p;
    n += std::int64_t(p.size());
  }
};

}  // namespace

bool SameAs(const sheet::Workbook& wb, std::string_view bytes) {
  compareWriter cw{bytes};
  Status st = detail::bookFormat().write(wb, [&](std::string_view p) -> Status {
    cw.write(p);
    return Ok();
  });
  return st && cw.same && cw.n == std::int64_t(bytes.size());
}

Result<std::string> Serialise(const sheet::Workbook& wb) {
  std::string out;
  Status st = detail::bookFormat().write(wb, [&](std::string_view p) -> Status {
    out += p;
    return Ok();
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

namespace {

DiskStamp stampOf(const struct stat& st) {
  return DiskStamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                   std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// An open file with its lock taken, on the file the path names once the lock is held: a writer that renamed a new
// file over the path while this one waited has left the old file behind, so the lock is taken again on the new.
Result<int> openLocked(const std::string& path, bool follow, const LockWait& wait) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::seconds(30);
  bool told = false;
  for (;;) {
    bool folder = false;
    auto opened = OpenRegular(path, &folder, follow);
    if (!opened) return std::unexpected(std::move(opened.error()));
    int fd = *opened;
    if (folder) {
      ::close(fd);
      return Fail("{} is a folder, not a {} workbook", path, ".qel");
    }
    bool locked = false;
    while (!(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0) && (errno == EWOULDBLOCK || errno == EINTR) &&
           !wait.stop.stop_requested() && (wait.untilStopped || clock::now() < deadline)) {
      if (!told && wait.held) wait.held();
      told = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!locked) {
      int e = errno;
      ::close(fd);
      if (wait.stop.stop_requested()) return FailCode(kCanceled, "canceled");
      if (e == EWOULDBLOCK) return Fail("{} is being changed by another program; try again", path);
      errno = e;
      return std::unexpected(sysErr("lock", path));
    }
    struct stat held {}, named {};
    const int looked = follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
    if (::fstat(fd, &held) == 0 && looked == 0 && (held.st_dev != named.st_dev || held.st_ino != named.st_ino)) {
      ::close(fd);
      continue;
    }
    return fd;
  }
}

// The lock goes with the descriptor. Once a save has renamed a new file over the one it holds, that file has no
// name left and its last close frees its blocks, which may take a while on a big file: that close is left to
// another thread, so the call that saved doesn't wait for it. A file still named is let go at once, so that a next
// open of it finds it free.
std::shared_ptr<const void> holdLock(int fd) {
  return std::shared_ptr<const void>(new int(fd), [](const void* p) {
    const int* fd = static_cast<const int*>(p);
    struct stat st {};
    if (::fstat(*fd, &st) == 0 && st.st_nlink == 0)
      CloseLater(*fd);
    else
      ::close(*fd);
    delete fd;
  });
}

// What a workbook just read from its file shows once its linked files and sources are read and its output regions
// fed: what every later read of the file shows.
void readAsOpened(const File& f) {
  f.ReadSources(Ctx{});
  SyncOutputs(*f.Book);
}

Result<File> openFile(const std::string& path, bool create, bool lock, bool follow) {
  File f;
  f.Path = path;
  int fd = -1;
  bool folder = false;
  Result<int> opened = lock && ::faccessat(AT_FDCWD, path.c_str(), F_OK, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0
                           ? openLocked(path, follow, {})
                           : OpenRegular(path, &folder, follow);
  if (!opened) {
    if (create && Is(opened.error(), "not-exist")) {
      f.Book = sheet::NewBook();
      f.New = true;
      return f;
    }
    return std::unexpected(std::move(opened.error()));
  }
  fd = *opened;
  // A locked file stays open, holding its lock, for as long as the File lives.
  std::shared_ptr<const void> held = lock ? holdLock(fd) : nullptr;
  if (lock) {
    // The coarse clock is the one file times are taken from, so a temporary made after this moment is never
    // stamped earlier.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    f.LockedAt = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{lock ? -1 : fd};
  if (folder) return Fail("{} is a folder, not a {} workbook", path, ".qel");
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    f.mode = std::uint32_t(st.st_mode & 0777);
    f.Read = stampOf(st);
  }
  auto wb = detail::bookFormat().read(fd);
  if (!wb) {
    if (auto refused = NotAWorkbook(path)) return std::unexpected(std::move(*refused));
    return FailWrap(wb.error(), "{}: ", path);
  }
  f.Book = std::move(*wb);
  f.Lock = std::move(held);
  readAsOpened(f);
  f.AsOpened = true;
  f.Book->NoteRecalculated();
  f.OpenedState = f.Book->StateID();
  f.OpenedOutputs = notebook::OutputsChanged(*f.Book);
  return f;
}

// A stdio stream whose writes go to an atomic writer; the writer's first error is kept, since stdio keeps only
// errno.
struct writerStream {
  AtomicWriter& w;
  std::optional<Error> failed;
};
std::FILE* streamTo(writerStream& s) {
  cookie_io_functions_t io{};
  io.write = [](void* c, const char* buf, std::size_t n) -> ssize_t {
    auto& s = *static_cast<writerStream*>(c);
    if (auto st = s.w.Write(std::string_view(buf, n)); !st) {
      if (!s.failed) s.failed = st.error();
      return -1;
    }
    return ssize_t(n);
  };
  return ::fopencookie(&s, "wb", io);
}

}  // namespace

Result<File> Open(const std::string& path, bool create, bool follow) {
  return openFile(path, create, false, follow);
}

Result<File> OpenLocked(const std::string& path, bool create, bool follow) {
  return openFile(path, create, true, follow);
}

Result<std::shared_ptr<const void>> LockForWrite(const std::string& path, const LockWait& wait) {
  if (::access(path.c_str(), F_OK) != 0) return std::shared_ptr<const void>();
  auto fd = openLocked(path, true, wait);
  if (!fd) return std::unexpected(fd.error());
  return holdLock(*fd);
}

Status CommitLocked(AtomicWriter& tmp, const std::string& path, bool held, const std::function<Status()>& unchanged,
                    const LockWait& wait) {
  std::shared_ptr<const void> lock;
  struct stat st {};
  if (!held && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    auto taken = LockForWrite(path, wait);
    if (!taken) return std::unexpected(std::move(taken.error()));
    lock = std::move(*taken);
  }
  QEL_TRY(unchanged());
  // The lock is let go only once the rename is done: the next writer then reads what this one wrote.
  return tmp.Commit(wait.stop);
}

Status WriteAtomic(const std::string& path, std::uint32_t mode, std::function<Status(std::FILE*)> write) {
  auto w = AtomicWriter::Create(path, mode_t(mode));
  if (!w) return std::unexpected(w.error());
  writerStream stream{*w, std::nullopt};
  std::FILE* out = streamTo(stream);
  if (!out) return std::unexpected(sysErr("open", path));
  Status st = write(out);
  if (std::fclose(out) != 0 && st) st = Fail("write {}: {}", path, std::strerror(errno));
  // The writer's own words say what failed and what became of the file.
  if (stream.failed) return std::unexpected(std::move(*stream.failed));
  if (!st) return st;
  return w->Commit();
}

Status File::Save() const {
  auto wrote = SaveWritten();
  if (!wrote) return std::unexpected(std::move(wrote.error()));
  return Ok();
}

namespace {

// The bytes of the file a save replaces, read a piece at a time as the workbook's pieces are compared with them,
// so that a save that finds them unchanged holds no copy of the file.
class oldBytes {
 public:
  // None when the file cannot be read: the save then writes without comparing.
  static std::optional<oldBytes> Of(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::nullopt;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return oldBytes(fd);
  }
  oldBytes(oldBytes&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)), at_(o.at_), len_(o.len_), pos_(o.pos_),
        failed_(o.failed_) {}
  oldBytes& operator=(oldBytes&&) = delete;
  ~oldBytes() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Whether p is what the file holds next. Only a whole piece counts as matched: the bytes matched so far are then
  // the workbook's too, and after a piece that differs nothing more is asked.
  bool next(std::string_view p) {
    const std::size_t before = pos_;
    while (!p.empty()) {
      std::size_t n = at_ == len_ && !fill() ? 0 : std::min(p.size(), len_ - at_);
      if (n == 0 || std::memcmp(buf_.data() + at_, p.data(), n) != 0) {
        pos_ = before;
        return false;
      }
      at_ += n;
      pos_ += n;
      p.remove_prefix(n);
    }
    return true;
  }
  // Whether the file ends where the bytes matched so far end.
  bool atEnd() { return at_ == len_ && !fill() && !failed_; }
  // The bytes matched so far, copied to the writer.
  Status copyMatched(AtomicWriter& w) const {
    std::string chunk(std::min<std::size_t>(kPiece, pos_), '\0');
    for (std::size_t off = 0; off < pos_;) {
      std::size_t want = std::min(chunk.size(), pos_ - off);
      ssize_t got = ::pread(fd_, chunk.data(), want, off_t(off));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::unexpected(sysErr("read", w.Target()));
      QEL_TRY(w.Write(std::string_view(chunk.data(), std::size_t(got))));
      off += std::size_t(got);
    }
    return Ok();
  }

 private:
  static constexpr std::size_t kPiece = std::size_t(1) << 20;
  explicit oldBytes(int fd) : fd_(fd), buf_(kPiece, '\0') {}
  bool fill() {
    for (;;) {
      ssize_t got = ::pread(fd_, buf_.data(), buf_.size(), off_t(pos_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed_ = true;
      at_ = 0;
      len_ = got > 0 ? std::size_t(got) : 0;
      return len_ > 0;
    }
  }
  int fd_ = -1;
  std::string buf_;
  std::size_t at_ = 0, len_ = 0;  // the unread part of buf_
  std::size_t pos_ = 0;           // the bytes matched so far
  bool failed_ = false;
};

}  // namespace

namespace {

File::Serialised stateOf(const sheet::Workbook& wb) {
  notebook::Caps caps = notebook::OutputCaps(wb);
  return File::Serialised{wb.gen(), wb.hist().seq, caps.Cell, caps.Total, {}};
}

// The refusals a save checks before it writes: what the read left out would be lost, or the file is another now.
Status mayWrite(const File& f) {
  if (!f.New) {
    if (const std::string& dropped = f.Book->DroppedOnRead(); !dropped.empty())
      return Fail("{} also holds {}: saving over it would lose that, so nothing was written", f.Path, dropped);
  }
  return Ok();
}

Status unchangedOnDisk(const File& f) {
  struct stat now {};
  bool exists = f.Folder ? ::lstat(f.Path.c_str(), &now) == 0 : ::stat(WriteTarget(f.Path).c_str(), &now) == 0;
  if ((f.Read == DiskStamp{} && exists) || (f.Read != DiskStamp{} && exists && stampOf(now) != f.Read)) {
    return Fail("{} changed on disk since it was read; nothing was written", f.Path);
  }
  return Ok();
}

// The file's text for the comparison, when it is still the file read (or last saved): a file another program
// replaced or rewrote since would mix its bytes with the opened one's cells, so it is refused as a save refuses it.
Result<std::string> readAsRead(const std::string& path, const DiskStamp& read) {
  auto fd = OpenRegular(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto same = [&] {
    struct stat now {};
    return read == DiskStamp{} || (::fstat(*fd, &now) == 0 && stampOf(now) == read);
  };
  Result<std::string> text = same() ? ReadFd(*fd, path) : std::string();
  // Looked at again once read, for a file rewritten in place meanwhile.
  const bool unchanged = same();
  ::close(*fd);
  if (!unchanged) return Fail("{} changed on disk since it was read; nothing was written", path);
  return text;
}

}  // namespace

// What Changes left undone (see File::Undone): the steps to do again, done once whichever copy asks first.
struct LeftUndone {
  std::function<bool()> redo;
  // The bytes Changes made, which stand for the workbook once done again; null when they did not (the workbook
  // changed after they were made).
  std::shared_ptr<File::Serialised> bytes;
  std::once_flag once;
  bool failed = false;
};

Status File::Settle() const {
  std::shared_ptr<LeftUndone> u = Undone;
  if (!u) return Ok();
  std::call_once(u->once, [&] {
    u->failed = !u->redo();
    if (!u->failed && u->bytes) {
      const Serialised now = stateOf(*Book);
      u->bytes->gen = now.gen;
      u->bytes->seq = now.seq;
    }
  });
  if (u->failed) return Fail("the change could not be made again after comparing it");
  Undone.reset();
  return Ok();
}

// The bytes Changes makes, written to the save's temporary on a thread of their own as they are made: the
// serialiser hands on what it appended (base, handed) and the thread writes it, so that the disk takes the bytes
// while the rest are made and compared. The bytes' buffer moves only while the thread has written all it was
// handed. writer stays empty when the temporary could not be made or written, or the bytes were given up.
struct StagedSave {
  std::shared_ptr<const File::Serialised> bytes;
  std::mutex mu;
  std::condition_variable_any cv;
  const char* base = nullptr;
  std::size_t handed = 0, written = 0;
  bool done = false;  // every byte is handed
  std::optional<AtomicWriter> writer;
  std::jthread writing;  // last, so that it is stopped and joined before the rest goes
};

Result<bool> File::SaveWritten() const {
  // The workbook is written once: its pieces are compared with the file's bytes for as long as they match, and only
  // at the first that differs does the temporary open, taking the bytes matched so far from the file.
  std::optional<oldBytes> old = New ? std::nullopt : oldBytes::Of(Path);
  bool same = old.has_value();
  std::optional<AtomicWriter> out;
  auto start = [&]() -> Status {
    QEL_TRY(mayWrite(*this));
    // A writer that locks holds the lock while its temporary exists, so one older than this lock belongs to a writer
    // that is gone (one that saves without the lock still holds its temporary open, and keeps it). Left by a kill,
    // it would stay for good, as large as the file.
    if (Lock) RemoveStaleTemps(Path, LockedAt);
    QEL_TRY(unchangedOnDisk(*this));
    auto w = Folder ? AtomicWriter::CreateNoFollow(Path, mode_t(mode)) : AtomicWriter::Create(Path, mode_t(mode));
    if (!w) return std::unexpected(std::move(w.error()));
    out.emplace(std::move(*w));
    if (old) return old->copyMatched(*out);
    return Ok();
  };
  auto sink = [&](std::string_view p) -> Status {
    if (!out) {
      if (same && old->next(p)) return Ok();
      same = false;
      QEL_TRY(start());
    }
    return out->Write(p);
  };
  std::shared_ptr<const Serialised> made = std::exchange(Bytes, nullptr);
  // Left undone, the workbook is not what the bytes show: a save that writes them as they stand need not do it
  // again; one that writes the workbook does it first.
  bool asMade = false;
  if (Undone && made && Undone->bytes == made) {
    const Serialised now = stateOf(*Book);
    asMade = made->cellCap == now.cellCap && made->notebookCap == now.notebookCap;
  }
  if (!asMade) QEL_TRY(Settle());
  if (made && !asMade) {
    const Serialised now = stateOf(*Book);
    if (made->gen != now.gen || made->seq != now.seq || made->cellCap != now.cellCap ||
        made->notebookCap != now.notebookCap)
      made.reset();
  }
  // A large book's bytes take a while to hand back, which the save need not wait for.
  LetGoAtEnd madeGoes(made);
  // Renamed over the file, the temporary is the file this one now stands for.
  auto committed = [&](AtomicWriter& w) -> Result<bool> {
    QEL_TRY(CommitLocked(w, Path, bool(Lock), [&] { return unchangedOnDisk(*this); }));
    // The file it wrote, not whatever a writer that takes no lock renamed over the path since.
    if (const auto& st = w.Written())
      Read = stampOf(*st);
    else if (struct stat now {}; ::stat(Folder ? Path.c_str() : WriteTarget(Path).c_str(), &now) == 0)
      Read = stampOf(now);
    return true;
  };
  if (std::shared_ptr<StagedSave> staged = std::exchange(Staged, nullptr)) {
    if (staged->writing.joinable()) staged->writing.join();
    const bool current = made && staged->bytes == made;
    LetGoLater(std::exchange(staged->bytes, nullptr));
    // Staged only when the bytes differed from the file's: the file read then is the one still there, or the
    // save is refused as before. A temporary that could not be written is written again below, which says why.
    if (current && staged->writer) {
      QEL_TRY(mayWrite(*this));
      return committed(*staged->writer);
    }
  }
  Status st = made ? sink(made->bytes) : detail::bookFormat().write(*Book, sink);
  QEL_TRY(st);
  if (!out) {
    if (same && old->atEnd()) return false;
    QEL_TRY(start());
  }
  return committed(*out);
}

// The file's text and the cells it lists, read while a change is made (see ReadAhead). The placed cells' records
// stand in text.
struct AheadRead {
  Result<std::string> text = std::string();
  diff::PlacedText placed;
  std::jthread reading;  // last, so that it is joined before the rest goes
};

// A note NoteBefore asked for, and the workbook and the state it was asked at: the first sort on the asking
// thread takes it while nothing has changed since.
struct NoteAsked {
  const sheet::Workbook* book = nullptr;
  std::uint64_t version = 0;
  bool taken = false;
  std::shared_ptr<const diff::FormulasShown> noted;
};

namespace {

// The note asked for on this thread, where the change that sorts runs.
thread_local std::weak_ptr<NoteAsked> askedHere;

}  // namespace

void File::NoteBefore() const {
  if (New || !AsOpened || Asked || Book->StateID() != OpenedState) return;
  Asked = std::make_shared<NoteAsked>(NoteAsked{Book.get(), Book->Version(), false, nullptr});
  askedHere = Asked;
}

void detail::noteSorting(const sheet::Workbook& wb, const sheet::Sheet& s, formula::Rect rows) {
  std::shared_ptr<NoteAsked> a = askedHere.lock();
  if (!a || a->book != &wb || a->taken) return;
  // Only the first sort's rows are read through; a change made before it would be noted as the file's.
  a->taken = true;
  if (wb.Version() == a->version) a->noted = diff::NoteFormulas(wb, &s, rows);
}

void File::ReadAhead() const {
  if (New || !AsOpened || Ahead) return;
  auto ahead = std::make_shared<AheadRead>();
  ahead->reading = std::jthread([a = ahead.get(), path = Path, read = Read](std::stop_token stop) {
    a->text = readAsRead(path, read);
    if (a->text && !stop.stop_requested()) a->placed = diff::ReadPlaced(*a->text);
  });
  Ahead = std::move(ahead);
}

namespace {

// Whether a step wrote cells and nothing that makes cells of the same text show another value without recalculating
// them: no rows moved or lines inserted, no format of a whole line, no name, sheet, setting, macro, rule, region,
// pivot or part changed.
bool writesCellsOnly(const sheet::Step& st) {
  return st.moves.empty() && !st.reordered && !st.shifts && st.lines.empty() && st.names.empty() && !st.sheets &&
         !st.settings && !st.macros && st.parts.empty() && st.pivots.empty() && st.rules.empty() && st.regions.empty();
}

// The cells recalculated since the open, by sheet, when every step since then wrote cells only and no recalculation
// was whole: elsewhere a cell of the same text shows what it showed. Nothing otherwise.
std::optional<diff::Recalculated> recalculatedSince(sheet::Workbook& wb, std::int64_t opened,
                                                    const std::optional<sheet::Workbook::Recalculated>& log) {
  if (!log || log->all) return std::nullopt;
  const sheet::History& h = wb.hist();
  bool reached = false;
  for (std::size_t i = h.undo.size(); i > 0 && !reached; --i) {
    const sheet::Step& st = *h.undo[i - 1];
    if (!writesCellsOnly(st)) return std::nullopt;
    reached = i == 1 ? h.base == opened : h.undo[i - 2]->id == opened;
  }
  if (!reached && !(h.undo.empty() && h.base == opened)) return std::nullopt;
  diff::Recalculated out;
  for (sheet::Sheet* s : wb.Sheets()) out[s];
  for (const sheet::Loc& l : log->cells)
    if (auto it = out.find(l.s); it != out.end()) it->second.insert(l.a);
  return out;
}

// The rows put in another order since the open, when that is the one step since and all it did to what cells hold or
// show but recalculate formulas noted before it: no cell written, no line inserted or formatted, nothing else of the
// workbook changed, nothing recalculated that was no formula. Every cell but those formulas then shows what it
// showed, where its row went. Nothing otherwise.
std::optional<std::vector<diff::MovedRows>> movedSince(const sheet::Workbook& wb, std::int64_t opened,
                                                       const std::optional<sheet::Workbook::Recalculated>& log,
                                                       const diff::FormulasShown* before) {
  if (!log || log->all || (!log->cells.empty() && !before)) return std::nullopt;
  const sheet::History& h = wb.hist();
  if (h.undo.empty()) return std::nullopt;
  const sheet::Step& st = *h.undo.back();
  const bool one = h.undo.size() == 1 ? h.base == opened : h.undo[h.undo.size() - 2]->id == opened;
  if (!one || st.moves.empty() || st.reordered || st.shifts || !st.lines.empty() || !st.names.empty() || st.sheets ||
      st.settings || st.macros || !st.parts.empty() || !st.pivots.empty() || !st.rules.empty() || !st.regions.empty())
    return std::nullopt;
  for (const auto& [s, image] : st.cells)
    if (!image.empty()) return std::nullopt;
  std::vector<diff::MovedRows> out;
  for (const sheet::RowMove& m : st.moves) {
    if (!m.s || std::int64_t(m.to.size()) != m.r.To.Row - m.r.From.Row + 1) return std::nullopt;
    out.push_back({m.s, m.r.From.Row, m.r.From.Col, m.r.To.Col, m.to, sheet::RowMove::inverse(m.to)});
  }
  // Recalculated after the rows moved, each where it landed.
  if (!log->cells.empty() && (st.moves.size() > 1 || !diff::NotedAll(*before, log->cells, out))) return std::nullopt;
  return out;
}

}  // namespace

Result<std::vector<DiffChange>> File::Changes(diff::ChangeCut* cut, bool saving, bool leaveUndone) const {
  QEL_TRY(Settle());
  // The file is read on a thread of its own while the workbook is serialised: on a large book each takes a while.
  // Read ahead, it was read while the change was made.
  std::shared_ptr<AheadRead> ahead = std::exchange(Ahead, nullptr);
  Result<std::string> old = std::string();
  // As large as the file, which the answer need not wait to hand back.
  LetGoAtEnd oldGoes(old);
  LetGoAtEnd aheadGoes(ahead);
  auto made = std::make_shared<Serialised>(stateOf(*Book));
  std::string& bytes = made->bytes;
  // Writing and syncing the bytes takes about as long as making and comparing them: for a caller that saves what
  // changed, they go to the save's temporary meanwhile, and the save only commits them.
  std::shared_ptr<StagedSave> staged;
  if (saving && mayWrite(*this)) {
    staged = std::make_shared<StagedSave>();
    staged->bytes = made;
    staged->writing = std::jthread([s = staged.get(), path = Path, m = mode_t(mode), lock = bool(Lock),
                                    lockedAt = LockedAt, follow = !Folder](std::stop_token stop) {
      // As a save does before it makes its temporary (see SaveWritten).
      if (lock) RemoveStaleTemps(path, lockedAt);
      auto w = follow ? AtomicWriter::Create(path, m) : AtomicWriter::CreateNoFollow(path, m);
      bool ok = w.has_value();
      std::unique_lock l(s->mu);
      for (;;) {
        // Given up (the bytes are the file's own), what is left is not written.
        if (!s->cv.wait(l, stop, [&] { return s->handed > s->written || s->done; }) || stop.stop_requested()) return;
        if (s->handed == s->written) break;
        std::string_view p(s->base + s->written, s->handed - s->written);
        l.unlock();
        if (ok && !w->Write(p)) ok = false;  // the temporary went with the failure; the save writes again
        l.lock();
        s->written += p.size();
        s->cv.notify_all();
      }
      l.unlock();
      // Given up meanwhile, the temporary goes at once: the syncing is not waited for.
      if (ok && !stop.stop_requested() && w->Sync() && !stop.stop_requested()) s->writer.emplace(std::move(*w));
    });
  }
  // Room for the file's size and half as much again: the bytes then rarely move (which waits for the writing to catch
  // up, and copies them all into fresh pages). A file written compact or by hand grows by the writer's indent of each
  // cell's line, a sixth on a book of short formulas; pages not reached are never made present.
  if (Read.size > 0) bytes.reserve(std::size_t(Read.size) + std::size_t(Read.size) / 2 + (64 << 10));
  constexpr std::size_t kStretch = std::size_t(4) << 20;
  // The last hand tells the thread in the same breath that nothing follows, so it never stops short of the end.
  auto hand = [&](bool last = false) {
    std::lock_guard l(staged->mu);
    staged->base = bytes.data();
    staged->handed = bytes.size();
    staged->done = last;
    staged->cv.notify_all();
  };
  Status made_ok = Ok();
  {
    std::optional<std::jthread> reading;
    if (!New && !ahead) reading.emplace([&] { old = readAsRead(Path, Read); });
    // Every stretch is copied into the bytes on this thread: on a large book the pages it meets are made present
    // beside it, as far as the file's size. That starts with the first stretch, once the serialiser has started
    // its threads: each thread's start waits on the faulting of memory, which made starting them as long as
    // writing the lines.
    std::optional<std::jthread> faulting;
    bool faultAhead = Read.size >= std::int64_t(16) << 20;
    made_ok = detail::bookFormat().write(*Book, [&](std::string_view p) -> Status {
      if (faultAhead) {
        faultAhead = false;
        faulting.emplace([at = bytes.data(), n = std::min(bytes.capacity(), std::size_t(Read.size))](
                             std::stop_token stop) { FaultInAhead(at, n, stop); });
      }
      if (!staged) {
        bytes += p;
        return Ok();
      }
      if (bytes.size() + p.size() > bytes.capacity()) {
        std::unique_lock l(staged->mu);
        staged->cv.wait(l, [&] { return staged->written == staged->handed; });
        l.unlock();
        bytes += p;
        hand();
      } else {
        bytes += p;
        if (bytes.size() - staged->handed >= kStretch) hand();
      }
      return Ok();
    });
  }
  // The temporary is finished while the file's side is read and compared: bytes that turn out to be the file's own
  // give it up below.
  if (staged && made_ok) hand(true);
  if (ahead) ahead->reading.join();
  const Result<std::string>& oldRead = ahead ? ahead->text : old;
  if (!oldRead) return std::unexpected(oldRead.error());
  if (!made_ok) return std::unexpected(made_ok.error());
  Bytes = made;
  const std::string& oldText = *oldRead;
  const std::string& neu = made->bytes;
  // The same bytes are the same content; reading both sides for the comparison costs seconds on a large file.
  // Dropped, the staged temporary is given up.
  if (!New && oldText == neu) return std::vector<DiffChange>{};
  if (staged) Staged = std::move(staged);
  // The file's side is read as an open reads it, so that the cells listed are those a later read shows (a pivot
  // over a linked source has its rows only once the source is read); its sources stay open until compared. The
  // workbook's side is this workbook, as it was read and then changed: reading its bytes again would compute every
  // formula once more.
  std::optional<File> opened;
  // What the change asked of the linked sources (a pivot over one, new) is read first, as a later open reads it.
  detail::settleSources(*Book);
  const auto log = Book->TakeRecalculated();
  // Nothing recalculated since the open: the noting goes on for a comparison after this one. What a comparison's undo
  // and redo recalculate is then noted too, which only widens where the next one looks.
  if (log && !log->all && log->cells.empty()) Book->NoteRecalculated();
  const std::optional<diff::Recalculated> recalculated = recalculatedSince(*Book, OpenedState, log);
  // Noted for this comparison alone; a large book's take a while to hand back.
  std::shared_ptr<const diff::FormulasShown> shown;
  if (std::shared_ptr<NoteAsked> asked = std::exchange(Asked, nullptr)) shown = std::move(asked->noted);
  LetGoAtEnd shownGoes(shown);
  const std::optional<std::vector<diff::MovedRows>> moved = movedSince(*Book, OpenedState, log, shown.get());
  if (!New && AsOpened && !Book->hist().open && Book->hist().redo.empty() &&
      notebook::OutputsChanged(*Book) == OpenedOutputs) {
    // The file's side is the workbook with its steps undone: what the file holds, computed once.
    std::int64_t undone = 0;
    auto undo = [&] {
      while (Book->StateID() != OpenedState && Book->Undo()) ++undone;
      if (Book->StateID() == OpenedState && notebook::OutputsChanged(*Book) == OpenedOutputs) return true;
      for (; undone > 0 && Book->Redo(); --undone) {
      }
      return false;
    };
    const Serialised before = stateOf(*Book);
    const bool current = before.gen == made->gen && before.seq == made->seq;
    bool leftUndone = false;
    auto redo = [&] {
      if (leaveUndone) return leftUndone = true;
      for (; undone > 0; --undone)
        if (!Book->Redo()) return false;
      return true;
    };
    auto got =
        diff::ChangesUndone(oldText, neu, Book, undo, redo, cut, ahead && ahead->placed.raw ? &ahead->placed : nullptr,
                            recalculated ? &*recalculated : nullptr, moved ? &*moved : nullptr, shown.get());
    if (leftUndone) {
      auto u = std::make_shared<LeftUndone>();
      u->redo = [wb = Book, undone] {
        for (std::int64_t left = undone; left > 0; --left)
          if (!wb->Redo()) return false;
        return true;
      };
      if (current) u->bytes = made;
      Undone = std::move(u);
    }
    if (!got) return std::unexpected(got.error());
    if (*got) {
      // Done again, the workbook is what was serialised (unless reading its sources changed it since).
      if (current && !leftUndone) {
        const Serialised now = stateOf(*Book);
        made->gen = now.gen;
        made->seq = now.seq;
      }
      return std::move(**got);
    }
  }
  return diff::Changes(
      oldText, neu, Book,
      [&](const std::shared_ptr<sheet::Workbook>& wb) { readAsOpened(opened.emplace(File{.Path = Path, .Book = wb})); },
      cut);
}

Change ChangeRecord(const DiffChange& d) {
  Change c{d.Kind, d.Sheet, d.Item, d.Field, "", ""};
  nuon::AppendJSON(c.Old, d.Old);
  nuon::AppendJSON(c.New, d.New);
  return c;
}

std::vector<Change> Changes(const std::vector<DiffChange>& diff) {
  std::vector<Change> out;
  out.reserve(diff.size());
  for (const DiffChange& d : diff) out.push_back(ChangeRecord(d));
  return out;
}

std::string Problem::At() const { return formula::Qualified(Sheet, formula::Rect{Addr, Addr}); }

std::vector<ProblemRecord> Problems(const std::vector<Problem>& ps) {
  std::vector<ProblemRecord> out;
  for (const Problem& p : ps) out.push_back({p.At(), p.Sheet, p.Addr.String(), p.Value, p.Why, p.WEK});
  return out;
}

std::vector<Problem> Errors(const sheet::Workbook& wb) {
  std::vector<Problem> out;
  // The cells of a chain share the way back to where the error arose.
  sheet::ErrorMemo memo;
  for (sheet::Sheet* s : wb.Sheets()) {
    // Only a formula shows an error of its own, and every formula is a record or a slot of a known shape: those
    // are walked, not every stored cell, and what they show is put in reading order.
    std::vector<formula::Addr> errs;
    auto isError = [&](formula::Addr a) {
      if (s->Value(a).Kind == value::KindError) errs.push_back(a);
      return true;
    };
    s->cells().richCells([&](formula::Addr a, sheet::Cell&) { return isError(a); });
    s->cells().shapedCells([&](formula::Addr a, const sheet::StoreShape&) { return isError(a); });
    std::sort(errs.begin(), errs.end(),
              [](formula::Addr x, formula::Addr y) { return x.Row != y.Row ? x.Row < y.Row : x.Col < y.Col; });
    errs.erase(std::unique(errs.begin(), errs.end()), errs.end());
    for (formula::Addr a : errs) {
      value::Value v = s->Value(a);
      if (!detail::formulaAt(*s, a)) continue;
      bool wek = !s->RemoteCalls(a).empty() &&
                 (v == value::Value{value::KindError, 0, "#N/A"} || v == value::Value{value::KindError, 0, "Loading…"});
      out.push_back({s->Name(), a, v.Str, s->ExplainError(a, memo), wek});
    }
  }
  return out;
}

std::pair<std::vector<Problem>, bool> Recalc(sheet::Workbook& wb) {
  wb.recalcAll();
  detail::settleSources(wb);
  wb.ClearHistory();
  return {Errors(wb), wb.Circular()};
}

// --- Record JSON ------------------------------------------------------------------------------------------------------

namespace {

void changes(qjson::Encoder& e, const std::vector<Change>& cs) {
  e.BeginArray();
  for (const Change& c : cs) {
    e.BeginObject().Key("kind").String(c.Kind).Key("sheet").String(c.Sheet).Key("item").String(c.Item);
    e.Key("field").String(c.Field).Key("old").Raw(c.Old.empty() ? "null" : c.Old);
    e.Key("new").Raw(c.New.empty() ? "null" : c.New).EndObject();
  }
  e.EndArray();
}

}  // namespace

std::string JSON(const SetResult& r) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("file").String(r.File).Key("saved").Bool(r.Saved).Key("changes");
  changes(e, r.Changes);
  e.Key("warnings");
  stringList(e, r.Warnings);
  e.EndObject();
  return out;
}

std::string JSON(const RecalcResult& r) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("file").String(r.File).Key("errors").BeginArray();
  for (const ProblemRecord& p : r.Errors) {
    e.BeginObject().Key("cell").String(p.Cell).Key("sheet").String(p.Sheet).Key("addr").String(p.Addr);
    e.Key("value").String(p.Value).Key("why").String(p.Why).Key("wek").Bool(p.WEK).EndObject();
  }
  e.EndArray().Key("circular").Bool(r.Circular).Key("notebook_failures");
  stringList(e, r.NotebookFailures);
  e.EndObject();
  return out;
}

std::string JSON(const ExportResult& r) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("file").String(r.File).Key("format").String(r.Format).Key("rows").Int(r.Rows).Key("notes");
  stringList(e, r.Notes);
  e.EndObject();
  return out;
}

std::optional<Error> NotAWorkbook(const std::string& path, std::string_view shown) {
  // A spreadsheet's other files are imported by the full-screen program, not read by the subcommands.
  auto [kind, known] = fileio::KindOf(path);
  if (!known || !kind.CanImport()) return std::nullopt;
  if (shown.empty()) shown = path;
  std::string_view name = kind.String();
  // The names are said letter by letter where they are initials: an XLSX file, a CSV file.
  bool an = !name.empty() && std::string_view("AEIOUXH").find(name[0]) != std::string_view::npos;
  return Fail("{} is {} {} file, not a .qel workbook: the subcommands read workbooks; qel {} imports it", shown,
              an ? "an" : "a", name, shown)
      .error();
}

}  // namespace qel::headless
