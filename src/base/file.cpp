#include "base/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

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

Result<AtomicWriter> AtomicWriter::Create(const std::string& path, mode_t mode) {
  struct stat st{};
  mode_t finalMode = mode;
  if (::stat(path.c_str(), &st) == 0) finalMode = st.st_mode & 07777;

  std::string dir = dirOf(path);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = (dir == "." && path.find('/') == std::string::npos ? std::string() : dir + "/") + "." + base + ".tmp-" +
          randomSuffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail("write {}: {}", Quote(path), errnoText(errno));
  return AtomicWriter(path, std::move(tmp), fd, finalMode);
}

AtomicWriter::AtomicWriter(AtomicWriter&& o) noexcept
    : path_(std::move(o.path_)), tmp_(std::move(o.tmp_)), fd_(o.fd_), mode_(o.mode_) {
  o.fd_ = -1;
}

AtomicWriter::~AtomicWriter() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(tmp_.c_str());
}

Status AtomicWriter::fail(const char* what) {
  int e = errno;
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tmp_.c_str());
    fd_ = -1;
  }
  return Fail("write {}: {}: {}", Quote(path_), what, errnoText(e));
}

Status AtomicWriter::Write(std::string_view data) {
  if (fd_ < 0) return Fail("write {}: the file is already finished", Quote(path_));
  for (std::size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

Status AtomicWriter::Commit() {
  if (fd_ < 0) return Fail("write {}: the file is already finished", Quote(path_));
  if (::fchmod(fd_, mode_) != 0) return fail("chmod");
  if (::fsync(fd_) != 0) return fail("sync");
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp_.c_str());
    return Fail("write {}: close: {}", Quote(path_), errnoText(e));
  }
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp_.c_str());
    return Fail("write {}: rename: {}", Quote(path_), errnoText(e));
  }
  // The rename is durable only once the folder entry is on disk.
  int dfd = ::open(dirOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  auto w = AtomicWriter::Create(path, mode);
  if (!w) return std::unexpected(std::move(w.error()));
  QEL_TRY(w->Write(data));
  return w->Commit();
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailCode(errno == ENOENT ? "not-exist" : "io", "open " + Quote(path) + ": " + errnoText(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail("read {}: {}", Quote(path), errnoText(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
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

}  // namespace qel
