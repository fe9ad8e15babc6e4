// The byte streams of importers and encoders: string and file readers (cancellable), buffered reading and writers.

#include "fileio/io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stop_token>

#include "base/quote.h"

namespace qel::fileio {

qel::Result<std::size_t> StringReader::Read(char* p, std::size_t n) {
  std::size_t k = std::min(n, s_.size());
  std::memcpy(p, s_.data(), k);
  s_.remove_prefix(k);
  return k;
}

// The wake-up descriptor and the stop callback that signals it; the callback runs on the cancelling thread and
// only writes to the eventfd, which this reader alone owns and closes.
struct FdReader::Waker {
  int efd = -1;
  std::optional<std::stop_callback<std::function<void()>>> cb;
};

FdReader::FdReader(int fd, const Ctx& ctx) : fd_(fd), ctx_(ctx), wake_(std::make_unique<Waker>()) {
  if (ctx_.stop.stop_possible()) {
    wake_->efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_->efd >= 0) {
      int efd = wake_->efd;
      wake_->cb.emplace(ctx_.stop, std::function<void()>([efd] {
                          std::uint64_t one = 1;
                          [[maybe_unused]] auto r = ::write(efd, &one, sizeof one);
                        }));
    }
  }
}

FdReader::~FdReader() {
  wake_->cb.reset();  // waits for a callback in flight before the descriptor goes
  if (wake_->efd >= 0) ::close(wake_->efd);
}

qel::Result<std::size_t> FdReader::Read(char* p, std::size_t n) {
  for (;;) {
    QEL_TRY(ctx_.Err());
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_->efd, POLLIN, 0}};
    int timeout = -1;
    if (ctx_.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx_.deadline - std::chrono::steady_clock::now());
      timeout = int(std::clamp<std::int64_t>(left.count() + 1, 0, 1 << 30));
    }
    int r = ::poll(fds, wake_->efd >= 0 ? 2 : 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail("read: {}", std::strerror(errno));
    }
    if (r == 0) continue;  // the deadline: Err reports it
    if (wake_->efd >= 0 && (fds[1].revents & POLLIN)) continue;
    ssize_t got = ::read(fd_, p, n);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail("read: {}", std::strerror(errno));
    }
    return std::size_t(got);
  }
}

qel::Result<InFile> InFile::Open(const std::string& path) {
  // A FIFO's open waits for a writer, past any cancel and for ever if none comes: it is opened without waiting, and
  // FdReader's reads wait for the writer instead, cancellably. Anything else is read as usual.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail("open {}: {}", path, std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return InFile(fd);
}

InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t InFile::RegularSize() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return st.st_size;
}

qel::Result<std::size_t> CountingReader::Read(char* p, std::size_t k) {
  auto r = r_->Read(p, k);
  if (r) n += std::int64_t(*r);
  return r;
}

qel::Result<std::size_t> BufReader::Read(char* p, std::size_t n) {
  if (pos_ < buf_.size()) {
    std::size_t k = std::min(n, buf_.size() - pos_);
    std::memcpy(p, buf_.data() + pos_, k);
    pos_ += k;
    if (pos_ == buf_.size()) buf_.clear(), pos_ = 0;
    return k;
  }
  if (eof_) return 0;
  if (n >= size_) return r_->Read(p, n);
  buf_.resize(size_);
  auto got = r_->Read(buf_.data(), size_);
  if (!got) {
    buf_.clear();
    return got;
  }
  buf_.resize(*got);
  pos_ = 0;
  if (*got == 0) {
    eof_ = true;
    return 0;
  }
  return Read(p, n);
}

qel::Result<std::string_view> BufReader::Peek(std::size_t n) {
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  while (buf_.size() < n && !eof_) {
    std::size_t have = buf_.size();
    buf_.resize(std::max(n, size_));
    auto got = r_->Read(buf_.data() + have, buf_.size() - have);
    if (!got) {
      buf_.resize(have);
      return std::unexpected(got.error());
    }
    buf_.resize(have + *got);
    if (*got == 0) eof_ = true;
  }
  return std::string_view(buf_).substr(0, std::min(n, buf_.size()));
}

void BufReader::Skip(std::size_t n) { pos_ += std::min(n, buf_.size() - pos_); }

}  // namespace qel::fileio
