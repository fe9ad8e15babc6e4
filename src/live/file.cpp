// One poll of a followed file: whole formats re-imported after the debounce, growing text tables read from the
// offset through the tail parser, with the mark guarding against a rewrite in place.

#include "live/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qel::live {

namespace {

// The head a CSV or TSV tail reads its layout from.
constexpr std::size_t headBytes = 65536;
// The bytes before the offset kept to recognise a rewrite.
constexpr std::size_t markBytes = 64;

struct fdGuard {
  int fd;
  ~fdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to n bytes at off; a short result is the end of the file.
Result<std::string> readAt(int fd, std::int64_t off, std::int64_t n) {
  std::string buf(static_cast<std::size_t>(n), '\0');
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t r = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(off) + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail("{}", std::strerror(errno));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  buf.resize(got);
  return buf;
}

std::string joinNotes(const std::vector<std::string>& notes) {
  std::string out;
  for (const std::string& n : notes) {
    if (!out.empty()) out += "; ";
    out += n;
  }
  return out;
}

}  // namespace

File::File(std::string name, std::string path, fileio::Kind kind, fileio::Options opts)
    : Name(std::move(name)), path_(std::move(path)), kind_(kind), opt_(std::move(opts)) {}

std::pair<Update, bool> File::Poll(const Ctx& ctx) {
  std::pair<Update, bool> res;
  struct stat sb;
  if (::stat(path_.c_str(), &sb) != 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) {
      res = fail("the file isn't there");
    } else if (e == EACCES || e == EPERM) {
      res = fail("permission denied");
    } else {
      res = fail(scrub(fmt::format("{}: {}", path_, std::strerror(e))));
    }
  } else {
    info in{static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino),
            stamp{static_cast<std::int64_t>(sb.st_size),
                  static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec}};
    res = kind_.Grows() ? growing(in) : whole(ctx, in);
  }
  res.first.At = Now();
  // A good update clears the last error, so that a later failure is told even when it repeats that one.
  if (res.second && res.first.Err.empty()) err_.clear();
  return res;
}

std::pair<Update, bool> File::whole(const Ctx& ctx, const info& in) {
  if (loaded_ && in.st == read_) return {};
  clock::Instant now = Now();
  if (in.st != seen_) {
    seen_ = in.st;
    seenAt_ = now;
    if (loaded_) return {};
  }
  if (loaded_ && now - seenAt_ < Debounce) return {};
  auto res = fileio::Import(ctx, path_, kind_, opt_);
  // A poll cancelled by its owner has nothing to tell; the next one imports again.
  if (!res && ctx.Done()) return {};
  if (!res) return fail(scrub(res.error().Message()));
  loaded_ = true;
  read_ = in.st;
  Update u;
  u.Reset = true;
  if (res->Sheet) std::tie(u.Header, u.Rows) = fileio::Rows(*res->Sheet);
  u.Note = joinNotes(res->Notes);
  return {std::move(u), true};
}

std::pair<Update, bool> File::growing(const info& in) {
  bool re = !loaded_ || in.dev != info_.dev || in.ino != info_.ino || in.st.size < offset_;
  if (!re && in.st.size == offset_ && in.st.mod == info_.st.mod) return {};
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return fail("the file isn't there");
    if (e == EACCES || e == EPERM) return fail("permission denied");
    return fail(scrub(fmt::format("{}: {}", path_, std::strerror(e))));
  }
  fdGuard guard{fd};
  if (!re) {
    auto before = readAt(fd, offset_ - std::int64_t(mark_.size()), std::int64_t(mark_.size()));
    if (!before || *before != mark_) re = true;
  }
  if (re) {
    tail_.reset();
    auto head = readAt(fd, 0, headBytes);
    if (!head) return fail(scrub(fmt::format("{}: {}", path_, head.error().Message())));
    auto t = fileio::NewTail(kind_, *head, opt_.Locale);
    if (!t) return fail(scrub(t.error().Message()));
    tail_.emplace(std::move(*t));
    offset_ = 0;
    mark_.clear();
    loaded_ = true;
  }
  info_ = in;
  Update u;
  u.Reset = re;
  std::int64_t end = std::min(offset_ + MaxRead, in.st.size);
  auto bytes = readAt(fd, offset_, std::max<std::int64_t>(end - offset_, 0));
  if (!bytes) return fail(scrub(fmt::format("{}: {}", path_, bytes.error().Message())));
  auto [got, st] = tail_->Feed(*bytes);
  if (!st) {
    // The same parser failure on every poll of an unchanged file goes out once, like any other error.
    return fail(scrub(st.error().Message()));
  }
  offset_ += std::int64_t(bytes->size());
  mark_ += *bytes;
  if (mark_.size() > markBytes) mark_.erase(0, mark_.size() - markBytes);
  u.More = offset_ < in.st.size;
  u.Header = std::move(got.Header);
  u.Rows = std::move(got.Rows);
  bool has = re || !u.Header.empty() || !u.Rows.empty();
  return {std::move(u), has};
}

std::pair<Update, bool> File::fail(const std::string& message) {
  if (message == err_) {
    // Still forget what was read, so that the file is read whole once it is good again.
    Reload();
    return {};
  }
  err_ = message;
  Reload();
  Update u;
  u.Err = message;
  return {std::move(u), true};
}

std::string File::scrub(std::string message) const {
  if (path_.empty() || path_ == Name) return message;
  for (std::size_t at = message.find(path_); at != std::string::npos; at = message.find(path_, at + Name.size())) {
    message.replace(at, path_.size(), Name);
  }
  return message;
}

void File::Reload() {
  loaded_ = false;
  read_ = {};
  seen_ = {};
  tail_.reset();
}

void File::Close() { Reload(); }

}  // namespace qel::live
