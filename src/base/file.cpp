// Atomic file writes: the temporary beside the target, its lock, the rename over the target, and the sweep of
// the temporaries of killed writers.

#include "base/file.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ctx.h"
#include "base/later.h"
#include "base/quote.h"

namespace qel {
namespace {

std::string errnoText(int e) { return std::strerror(e); }

std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string randomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  auto v = gen();
  for (int i = 0; i < 12; ++i, v >>= 4) s += kHex[v & 15];
  return s;
}

}  // namespace

// --- Marked temporaries ------------------------------------------------------------------------------------------

namespace {

// Fixed storage, so that the signal handler reads only memory that never moves or goes away.
constexpr std::size_t kMarks = 64;
constexpr std::size_t kMarkLen = 4096;
char markPath[kMarks][kMarkLen];
std::atomic<bool> markUsed[kMarks];
std::mutex markMu;
bool marksRemoved = false;  // under markMu: the process is ending, see RemoveMarkedTemps
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeMarkedAndEnd(int sig) {
  for (std::size_t i = 0; i < kMarks; ++i) {
    if (markUsed[i].load(std::memory_order_acquire)) ::unlink(markPath[i]);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// Only signals that would end the process as things stand: a program that handles one itself decides what it means.
void watchEndSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kEndSignals) {
      struct sigaction cur {};
      if (::sigaction(sig, nullptr, &cur) != 0) continue;
      if ((cur.sa_flags & SA_SIGINFO) || cur.sa_handler != SIG_DFL) continue;
      struct sigaction act {};
      act.sa_handler = removeMarkedAndEnd;
      ::sigemptyset(&act.sa_mask);
      ::sigaction(sig, &act, nullptr);
    }
  });
}

}  // namespace

void MarkTemp(const std::string& path) {
  if (path.size() >= kMarkLen) return;
  watchEndSignals();
  std::lock_guard lock(markMu);
  if (marksRemoved) {
    ::unlink(path.c_str());
    return;
  }
  for (std::size_t i = 0; i < kMarks; ++i) {
    if (markUsed[i].load(std::memory_order_relaxed)) continue;
    std::memcpy(markPath[i], path.c_str(), path.size() + 1);
    markUsed[i].store(true, std::memory_order_release);
    return;
  }
}

void ForgetTemp(const std::string& path) {
  std::lock_guard lock(markMu);
  for (std::size_t i = 0; i < kMarks; ++i) {
    if (markUsed[i].load(std::memory_order_relaxed) && path == markPath[i]) {
      markUsed[i].store(false, std::memory_order_release);
      return;
    }
  }
}

void RemoveMarkedTemps() {
  std::lock_guard lock(markMu);
  marksRemoved = true;
  for (std::size_t i = 0; i < kMarks; ++i) {
    if (!markUsed[i].load(std::memory_order_relaxed)) continue;
    ::unlink(markPath[i]);
    markUsed[i].store(false, std::memory_order_release);
  }
}

// --- Atomic writes --------------------------------------------------------------------------------------------------

std::string WriteTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path at = path;
  // Follows a chain of links, a dangling one included; a loop ends at the bound and writes the path given.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) return at.string();
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return at.string();
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return path;
}

Status CheckWritable(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    return Fail("write {}: the file is read-only", Quote(path));
  }
  return {};
}

Result<AtomicWriter> AtomicWriter::createStream(const std::string& given) {
  // Nothing may be made beside a device (nor in /dev/fd), and a temporary there would outlive no rename.
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string base = given.substr(given.rfind('/') == std::string::npos ? 0 : given.rfind('/') + 1);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = dir + "/." + base + "." + randomSuffix() + ".tmp";
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail("write {}: {}: {}", Quote(given), Quote(dir), errnoText(errno));
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  MarkTemp(tmp);
  return AtomicWriter(given, std::move(tmp), fd, 0, 0, 0, false, false, false, true);
}

Result<AtomicWriter> AtomicWriter::Create(const std::string& given, mode_t mode) { return create(given, mode, true); }

Result<AtomicWriter> AtomicWriter::CreateNoFollow(const std::string& given, mode_t mode) {
  return create(given, mode, false);
}

Result<AtomicWriter> AtomicWriter::create(const std::string& given, mode_t mode, bool follow) {
  // Not followed, a link is no file: it is replaced by the new one, made as a new file is.
  auto look = [&](const std::string& p, struct stat& st) {
    if (follow) return ::stat(p.c_str(), &st) == 0;
    return ::lstat(p.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
  };
  // Renaming over a FIFO or a device would put a file in its place, whose reader gets nothing; /dev/fd/N names a
  // descriptor through links that lead nowhere a file can be made. They take the bytes as a stream.
  if (struct stat at{}; look(given, at) && !S_ISREG(at.st_mode) && !S_ISDIR(at.st_mode)) {
    if (S_ISFIFO(at.st_mode) || S_ISCHR(at.st_mode)) return createStream(given);
    return Fail("write {}: not a regular file, a FIFO or a character device", Quote(given));
  }
  std::string path = follow ? WriteTarget(given) : given;
  struct stat st{};
  mode_t finalMode = mode;
  bool keepOwner = false;
  bool existed = look(path, st);
  if (existed && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) QEL_TRY(CheckWritable(path));
  if (existed) {
    finalMode = st.st_mode & 07777;
    keepOwner = ::geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0);
  }
  bool linked = existed && S_ISREG(st.st_mode) && st.st_nlink > 1;

  std::string dir = dirOf(path);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = (dir == "." && path.find('/') == std::string::npos ? std::string() : dir + "/") + "." + base + "." +
          randomSuffix() + ".tmp";
    // Read back too, by a writer that copies it into a hard-linked file.
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    return Fail("write {}: {}{}", Quote(given), errnoText(errno), existed ? "; the file is unchanged" : "");
  }
  // Held until the descriptor closes, when the process dies too: a temporary no one holds has no writer left.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  MarkTemp(tmp);
  return AtomicWriter(path, std::move(tmp), fd, finalMode, st.st_uid, st.st_gid, keepOwner, existed, linked);
}

std::function<void(const std::string& path)> detail::afterRename;

AtomicWriter::AtomicWriter(AtomicWriter&& o) noexcept
    : path_(std::move(o.path_)),
      tmp_(std::move(o.tmp_)),
      fd_(o.fd_),
      mode_(o.mode_),
      uid_(o.uid_),
      gid_(o.gid_),
      chown_(o.chown_),
      existed_(o.existed_),
      linked_(o.linked_),
      stream_(o.stream_),
      synced_(o.synced_),
      buf_(std::move(o.buf_)),
      written_(o.written_) {
  o.fd_ = -1;
}

AtomicWriter::~AtomicWriter() {
  if (fd_ < 0) return;
  ::close(fd_);
  discard();
}

void AtomicWriter::discard() {
  ::unlink(tmp_.c_str());
  ForgetTemp(tmp_);
}

std::string AtomicWriter::failure(const char* what, int e) const {
  return fmt::format("write {}: {}{}{}", Quote(path_), *what ? std::string(what) + ": " : "", errnoText(e),
                     existed_ ? "; the file is unchanged" : "");
}

Status AtomicWriter::fail(const char* what, int e) {
  if (fd_ >= 0) {
    ::close(fd_);
    discard();
    fd_ = -1;
  }
  return std::unexpected(Error(failure(what, e)));
}

namespace {

// Descriptors closed on a thread of its own, in the order given, for closes that may wait (the last one of a
// replaced file frees its blocks); apart from the frees, so that neither waits for the other.
LaterQueue& closes() {
  static LaterQueue* q = new LaterQueue();
  return *q;
}

}  // namespace

void CloseLater(int fd) {
  closes().Add([fd] { ::close(fd); });
}

namespace {
constexpr std::size_t kWriteBuffer = 65536;
// The commit's fsync waits for every byte to reach the disk; bytes handed to the disk while the rest is still being
// made are no longer waited for then, so a large file is started on its way a stretch at a time.
constexpr std::int64_t kSyncStretch = 8 << 20;
}  // namespace

Status AtomicWriter::writeAll(std::string_view data) {
  if (!data.empty()) synced_ = false;
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);
  for (std::size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("");
    }
    off += static_cast<std::size_t>(n);
  }
  // The temporary is written from its start on, so the stretches these bytes finished are those from the one they
  // began in up to the last boundary they crossed. Their write-back starts without being waited for; a failure
  // shows at the fsync.
  const off_t end = start + off_t(data.size()), from = start / kSyncStretch * kSyncStretch,
              to = end / kSyncStretch * kSyncStretch;
  if (start >= 0 && to > from) (void)::sync_file_range(fd_, from, to - from, SYNC_FILE_RANGE_WRITE);
  return {};
}

Status AtomicWriter::flush() {
  QEL_TRY(writeAll(buf_));
  buf_.clear();
  return {};
}

Status AtomicWriter::Write(std::string_view data) {
  if (fd_ < 0) return Fail("write {}: the file is already finished", Quote(path_));
  if (buf_.size() + data.size() > kWriteBuffer) QEL_TRY(flush());
  // Large pieces go straight to the file rather than through the buffer.
  if (data.size() >= kWriteBuffer) return writeAll(data);
  if (buf_.capacity() < kWriteBuffer) buf_.reserve(kWriteBuffer);
  buf_.append(data);
  return {};
}

Status AtomicWriter::Sync() {
  if (fd_ < 0) return Fail("write {}: the file is already finished", Quote(path_));
  QEL_TRY(flush());
  if (stream_) return {};
  if (::fsync(fd_) != 0) return fail("");
  synced_ = true;
  return {};
}

Status AtomicWriter::Commit(std::stop_token stop) {
  if (fd_ < 0) return Fail("write {}: the file is already finished", Quote(path_));
  QEL_TRY(flush());
  if (stream_) return copyToStream(std::move(stop));
  if (!linked_ && ::fchmod(fd_, mode_) != 0) return fail("chmod");
  if (!linked_ && chown_ && ::fchown(fd_, uid_, gid_) != 0) return fail("chown");
  // The rename frees the old file: its cached pages, then its blocks, which the file system may discard on the
  // spot, tens of milliseconds for a large file. Its pages are let go on another thread while the disk takes the
  // new bytes, and the old file is held open through the rename so that the last close, which frees the blocks,
  // happens on the closing thread after the save. Once Sync has put every byte on the disk the fsync below waits for
  // nothing, so there is no disk time to free the pages in: the save would only wait for it. They then go with the
  // blocks, at that last close.
  int old = -1;
  std::jthread letGo;
  if (existed_ && !linked_) {
    old = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (struct stat st {}; old >= 0 && (::fstat(old, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(old);
      old = -1;
    }
    if (old >= 0 && !synced_) letGo = std::jthread([old] { (void)::posix_fadvise(old, 0, 0, POSIX_FADV_DONTNEED); });
  }
  struct heldOld {
    int& fd;
    ~heldOld() {
      if (fd >= 0) ::close(fd);  // the old file is still there: nothing to free
    }
  } held{old};
  // A full disk shows at the latest here, the old file untouched.
  const int synced = ::fsync(fd_);
  if (letGo.joinable()) letGo.join();
  if (synced != 0) return fail("");
  if (linked_) return copyInPlace();
  // A rename keeps the inode, its size and its times: this is the target's status once renamed, which a look at
  // the path afterwards could take from a file another writer renamed in meanwhile.
  if (struct stat st {}; ::fstat(fd_, &st) == 0) written_ = st;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    int e = errno;
    discard();
    return std::unexpected(Error(failure("close", e)));
  }
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    int e = errno;
    discard();
    return std::unexpected(Error(failure("rename", e)));
  }
  ForgetTemp(tmp_);
  if (detail::afterRename) detail::afterRename(path_);
  // The rename is durable only once the folder entry is on disk.
  int dfd = ::open(dirOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  if (old >= 0) CloseLater(std::exchange(old, -1));
  return {};
}

Status AtomicWriter::copyInPlace() {
  off_t size = ::lseek(fd_, 0, SEEK_END);
  if (size < 0) return fail("");
  int out = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (out < 0) return fail("open");
  // The blocks the new bytes need beyond the old ones are taken before a byte of the file changes; a file system
  // that cannot reserve them says so and the copy goes on.
  if (size > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    int e = errno;
    ::close(out);
    return fail("", e);
  }
  // From here the file is being changed: a failure keeps the whole new copy in the temporary and names it.
  auto torn = [&](int e) -> Status {
    if (out >= 0) ::close(out);
    ::close(fd_);
    fd_ = -1;
    ForgetTemp(tmp_);
    return Fail("write {}: {}; the file may be damaged, and its new content is kept whole in {}", Quote(path_),
                errnoText(e), Quote(tmp_));
  };
  char buf[65536];
  for (off_t at = 0; at < size;) {
    ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return torn(n < 0 ? errno : EIO);
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(out, buf + done, std::size_t(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return torn(errno);
      done += w;
    }
    at += n;
  }
  if (::ftruncate(out, size) != 0 || ::fsync(out) != 0) return torn(errno);
  if (struct stat st {}; ::fstat(out, &st) == 0) written_ = st;
  int closed = ::close(std::exchange(out, -1));
  if (closed != 0) return torn(errno);
  ::close(fd_);
  fd_ = -1;
  discard();
  return {};
}

Status AtomicWriter::copyToStream(std::stop_token stop) {
  // Opened only now, so that a writer that fails or is released never opens the stream: its reader sees an end with
  // nothing rather than half of the content. A FIFO's open waits for its reader, as a shell's redirection does, but
  // a wait that can be stopped: the open is tried without waiting until a reader is there.
  struct stat at{};
  const bool fifo = ::stat(path_.c_str(), &at) == 0 && S_ISFIFO(at.st_mode);
  int out = -1;
  std::mutex mu;
  std::condition_variable_any cv;
  for (;;) {
    out = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (fifo ? O_NONBLOCK : 0));
    if (out >= 0) break;
    if (errno == EINTR) continue;
    if (!fifo || errno != ENXIO) return fail("");
    std::unique_lock lk(mu);
    (void)cv.wait_for(lk, stop, std::chrono::milliseconds(50), [] { return false; });
    if (stop.stop_requested()) {
      ::close(std::exchange(fd_, -1));
      discard();
      return FailCode(kCanceled, fmt::format("write {}: stopped waiting for a reader", Quote(path_)));
    }
  }
  if (int flags = ::fcntl(out, F_GETFL); fifo && flags >= 0) ::fcntl(out, F_SETFL, flags & ~O_NONBLOCK);
  auto failed = [&](int e) {
    ::close(out);
    return fail("", e);
  };
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failed(errno);
      done += w;
    }
    at += n;
  }
  if (::close(out) != 0) return fail("close");
  ::close(fd_);
  fd_ = -1;
  discard();
  return {};
}

namespace {

// Whether name is one of AtomicWriter's temporaries for the file named base: 12 hexadecimal digits, or the 16 that
// the full-screen program's saves once wrote on their own.
bool tempOf(std::string_view name, std::string_view base) {
  if (name.size() < 1 + base.size() + 1 + 4 || name[0] != '.' || name.substr(1, base.size()) != base ||
      name[1 + base.size()] != '.' || !name.ends_with(".tmp"))
    return false;
  std::size_t suffix = name.size() - base.size() - 2 - 4;
  if (suffix != 12 && suffix != 16) return false;
  for (char c : name.substr(base.size() + 2, suffix)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

void RemoveStaleTemps(const std::string& given, std::int64_t before) {
  namespace fs = std::filesystem;
  std::string path = WriteTarget(given);
  std::string dir = dirOf(path);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!tempOf(name, base)) continue;
    std::string tmp = it->path().string();
    int fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec < before &&
                 ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Removed while held, and only if the name still leads to the file looked at.
    struct stat named {};
    if (stale && ::lstat(tmp.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
      ::unlink(tmp.c_str());
    ::close(fd);
  }
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  auto w = AtomicWriter::Create(path, mode);
  if (!w) return std::unexpected(std::move(w.error()));
  QEL_TRY(w->Write(data));
  return w->Commit();
}

namespace {

// A large regular file's bytes as far as its size when asked, read straight into place in stretches on several
// threads: one read at a time through a small buffer copies every byte twice and meets each fresh page of the text
// on one thread, a large share of the time on a file of a hundred megabytes. Where the file ends sooner (it was cut
// short meanwhile) the text ends at the first stretch that came short. The error of a read that failed, else 0.
int readStretches(int fd, std::size_t size, std::string& out) {
  constexpr std::size_t kStretch = std::size_t(8) << 20;
  const std::size_t count = (size + kStretch - 1) / kStretch;
  std::vector<std::size_t> got(count, 0);
  std::atomic<int> failed{0};
  out.resize_and_overwrite(size, [&](char* p, std::size_t n) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count && failed.load() == 0;) {
        const std::size_t from = i * kStretch, want = std::min(kStretch, n - from);
        while (got[i] < want) {
          const ssize_t r = ::pread(fd, p + from + got[i], want - got[i], off_t(from + got[i]));
          if (r < 0 && errno == EINTR) continue;
          if (r < 0) {
            int none = 0;
            failed.compare_exchange_strong(none, errno);
            break;
          }
          if (r == 0) break;
          got[i] += std::size_t(r);
        }
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (std::size_t t = 1; t < std::min<std::size_t>(count, 8); ++t) {
        try {
          helpers.emplace_back(work);
        } catch (const std::system_error&) {
          break;  // no thread: the rest are read here
        }
      }
      work();
    }
    std::size_t len = 0;
    for (std::size_t i = 0; i < count; ++i) {
      len += got[i];
      if (got[i] < std::min(kStretch, n - i * kStretch)) break;
    }
    return len;
  });
  return failed.load();
}

}  // namespace

Result<std::string> ReadFd(int fd, const std::string& path) {
  struct stat st{};
  std::int64_t limit = MaxStreamBytes;
  std::string out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    limit = MaxFileBytes;
    if (st.st_size > limit) return Fail("read {}: larger than 4 GiB, more than one file may hold", Quote(path));
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at == 0 && st.st_size >= off_t(32) << 20) {
      if (int e = readStretches(fd, std::size_t(st.st_size), out))
        return Fail("read {}: {}", Quote(path), errnoText(e));
      // Whatever the file grew by meanwhile follows, read as a small file is.
      if (out.size() < std::size_t(st.st_size) || ::lseek(fd, off_t(out.size()), SEEK_SET) < 0) return out;
    } else {
      out.reserve(std::size_t(st.st_size));
    }
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read {}: {}", Quote(path), errnoText(errno));
    }
    if (n == 0) break;
    if (std::int64_t(out.size()) + n > limit) {
      return Fail("read {}: larger than {}, more than one file may hold", Quote(path),
                  limit == MaxFileBytes ? "4 GiB" : "1 GiB");
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<int> OpenRegular(const std::string& path, bool* folder, bool follow) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever if none comes.
  auto failed = [&](int e) {
    auto err = FailCode(e == ENOENT ? "not-exist" : (e == ELOOP && !follow) ? "link" : "io",
                        fmt::format("open {}: {}", path, errnoText(e)));
    errno = e;
    return err;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return failed(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return failed(e);
  }
  const bool dir = S_ISDIR(st.st_mode);
  if (folder) *folder = dir;
  if (!S_ISREG(st.st_mode) && !(dir && folder)) {
    ::close(fd);
    return FailCode("not-regular", fmt::format("{} isn't a regular file", path));
  }
  // Reads of a regular file never wait anyway; the flag goes so that callers see an ordinary descriptor.
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<std::string> ReadFile(const std::string& path) {
  // A FIFO would hold the open, or the reads, for as long as no one writes; a device may give without end.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FailCode(errno == ENOENT ? "not-exist" : "io", "open " + Quote(path) + ": " + errnoText(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FailCode("not-regular", fmt::format("{} isn't a regular file", path));
  }
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto r = ReadFd(fd, path);
  ::close(fd);
  return r;
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  std::string cur;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    if (!cur.empty() && ::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail("mkdir {}: {}", Quote(cur), errnoText(errno));
    }
    i = j + 1;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail("mkdir {}: not a folder", Quote(path));
  return {};
}

Status Written(std::ostream& out) {
  // The failed write's reason is still errno's: nothing after it failed.
  out.flush();
  if (out) return {};
  int e = errno;
  if (e == 0) return Fail("write failed");
  return Fail("write failed: {}", std::strerror(e));
}

}  // namespace qel
