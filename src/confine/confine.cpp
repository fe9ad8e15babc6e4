// Resolving user-named paths inside a root folder.

#include "confine/confine.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace qel::confine {
namespace {

std::string sysText(int err) {
  std::string t = std::strerror(err);
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

// The parts of a path after lexical cleaning: empty and "." parts dropped, ".." cancelling the part before it;
// a ".." with nothing left to cancel stays at the front.
std::vector<std::string_view> cleanParts(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= p.size()) {
    std::size_t slash = p.find('/', pos);
    std::string_view part = p.substr(pos, slash == std::string_view::npos ? p.npos : slash - pos);
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else {
        out.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

// No part leaves the folder; the parts of a relative path stay below where they start.
bool local(const std::vector<std::string_view>& parts) { return parts.empty() || parts.front() != ".."; }

bool anyHidden(const std::vector<std::string_view>& parts) {
  for (std::string_view p : parts) {
    if (p.starts_with('.')) return true;
  }
  return false;
}

std::unexpected<Error> refuse(std::string_view reason) {
  return FailCode(kOutside, fmt::format("{} ({})", ErrOutside().Message(), reason));
}

// The path with every link resolved, or nullopt.
std::optional<std::string> realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

std::string join(std::string_view dir, std::string_view part) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += part;
  return out;
}

std::shared_ptr<const int> holdFd(int fd) {
  return std::shared_ptr<const int>(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
}

// The folder of the parts below dir, opened without following a link: openat2 beneath dir where the kernel has
// it, else a walk of one part at a time. -1 with errno set (ELOOP for a link met) on failure.
int openBeneath(int dir, const std::vector<std::string_view>& parts) {
  if (parts.empty()) return ::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string rel;
  for (std::string_view p : parts) {
    if (!rel.empty()) rel += '/';
    rel += p;
  }
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // A rename anywhere on the file system while it looks makes openat2 give up (EAGAIN) rather than risk a wrong
  // answer: it is asked again, and after a few such the walk below answers.
  for (int tries = 0; tries < 8; ++tries) {
    long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != EAGAIN && errno != ENOSYS && errno != EPERM && errno != E2BIG)) return int(fd);
    if (errno != EAGAIN) break;
  }
  int cur = ::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 0; cur >= 0 && i < parts.size(); ++i) {
    std::string part(parts[i]);
    int next = ::openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    // O_PATH opens a link itself: as a folder it fails, and is told as a link.
    struct stat st {};
    if (next < 0 && err == ENOTDIR && ::fstatat(cur, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      err = ELOOP;
    ::close(cur);
    cur = next;
    errno = err;
  }
  return cur;
}

}  // namespace

bool Held::Names(int fd) const {
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  int at = dir_ ? *dir_ : AT_FDCWD;
  const std::string& name = dir_ ? name_ : path_;
  return ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

Result<Held> Root::Hold(const std::string& path) const {
  Held h;
  if (!Confined()) {
    h.path_ = path;
    return h;
  }
  std::string prefix = join(dir_, "");
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::unexpected(ErrOutside());
  std::vector<std::string_view> parts = cleanParts(std::string_view(path).substr(prefix.size()));
  if (parts.empty() || !local(parts)) return std::unexpected(ErrOutside());
  h.name_ = std::string(parts.back());
  parts.pop_back();
  // A descriptor is named by its path in /proc; without /proc the path is used as it is, unguarded.
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  if (!fd_ || !proc) {
    h.path_ = path;
    return h;
  }
  int fd = openBeneath(*fd_, parts);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP || err == EXDEV) return refuse("link");
    return Fail("open {}: {}", path.substr(0, path.rfind('/')), sysText(err));
  }
  h.dir_ = holdFd(fd);
  h.path_ = fmt::format("/proc/self/fd/{}/{}", fd, h.name_);
  return h;
}

Error ErrOutside() { return Error("outside the served directory", kOutside); }

Result<Root> New(std::string_view dir) {
  std::string abs;
  if (dir.empty() || dir.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return Fail("getwd: {}", sysText(errno));
    abs = dir.empty() ? std::string(cwd) : join(cwd, dir);
  } else {
    abs = std::string(dir);
  }
  char buf[PATH_MAX];
  if (::realpath(abs.c_str(), buf) == nullptr) return Fail("lstat {}: {}", abs, sysText(errno));
  struct stat st {};
  if (::stat(buf, &st) != 0) return Fail("stat {}: {}", buf, sysText(errno));
  if (!S_ISDIR(st.st_mode)) return Fail("{} is not a directory", dir);
  Root r;
  r.dir_ = buf;
  // Held for Hold: a folder renamed or replaced since is not the one served.
  if (int fd = ::open(buf, O_PATH | O_DIRECTORY | O_CLOEXEC); fd >= 0) r.fd_ = holdFd(fd);
  return r;
}

bool Root::contains(const std::string& path) const {
  if (path == dir_) return true;
  std::string prefix = join(dir_, "");
  if (!path.starts_with(prefix)) return false;
  std::vector<std::string_view> parts = cleanParts(std::string_view(path).substr(prefix.size()));
  return local(parts) && !anyHidden(parts);
}

Result<std::string> Root::Resolve(std::string_view name) const {
  if (!Confined()) return std::string(name);
  if (name.empty()) return Fail("no file name");
  if (name.front() == '/' || name.front() == '\\') return refuse("absolute path");
  std::vector<std::string_view> parts = cleanParts(name);
  if (!local(parts)) return std::unexpected(ErrOutside());
  if (anyHidden(parts)) return refuse("hidden file");

  std::string cur = dir_;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string next = join(cur, parts[i]);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      int err = errno;
      if (err != ENOENT) return Fail("lstat {}: {}", next, sysText(err));
      // Nothing exists from here on: the rest is to be created and so can hold no link.
      for (std::size_t j = i + 1; j < parts.size(); ++j) next = join(next, parts[j]);
      return next;
    }
    if (S_ISLNK(st.st_mode)) {
      std::optional<std::string> target = realPath(next);
      if (!target) return refuse("broken link");
      if (!contains(*target)) return refuse("link");
      cur = std::move(*target);
    } else {
      cur = std::move(next);
    }
  }
  return cur;
}

std::string Root::Scrub(std::string_view msg) const {
  if (!Confined()) return std::string(msg);
  auto replaceAll = [](std::string s, const std::string& from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      std::size_t hit = s.find(from, pos);
      if (hit == std::string::npos) break;
      out.append(s, pos, hit - pos);
      out += to;
      pos = hit + from.size();
    }
    out.append(s, pos);
    return out;
  };
  return replaceAll(replaceAll(std::string(msg), join(dir_, ""), ""), dir_, ".");
}

}  // namespace qel::confine
