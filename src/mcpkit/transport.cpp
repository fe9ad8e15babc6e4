// Newline-delimited JSON-RPC over a pair of file descriptors: standard streams or a connected socket.

#include "mcpkit/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

namespace qel::mcpkit {
namespace {

// Writes what it can of iov to fd without blocking: all it can to a socket (MSG_DONTWAIT), and to anything else,
// whose descriptor may be blocking and shared, at most PIPE_BUF bytes once poll says there is room (a pipe with
// room takes that many at once). Errno EAGAIN when there is no room. SIGPIPE is blocked in this thread for a
// write to a pipe whose reader has gone, and the signal the write left pending is taken back, so that a departed
// client ends the session with an error instead of the process.
ssize_t writeSome(int fd, bool socket, iovec* iov, int count) {
  if (socket) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  pollfd pfd{fd, POLLOUT, 0};
  int ready = ::poll(&pfd, 1, 0);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = EAGAIN;
    return -1;
  }
  iovec part[2];
  int n = 0;
  std::size_t room = PIPE_BUF;
  for (int i = 0; i < count && room > 0; ++i) {
    std::size_t take = std::min(room, iov[i].iov_len);
    part[n++] = {iov[i].iov_base, take};
    room -= take;
  }
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t w = ::writev(fd, part, n);
  int saved = errno;
  if (w < 0 && saved == EPIPE) {
    timespec zero{};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

class StreamTransport final : public Transport {
 public:
  StreamTransport(int in, int out, StreamOptions opts)
      : in_(in),
        out_(out),
        max_(opts.maxMessageBytes == 0 ? 1 : opts.maxMessageBytes),
        own_(opts.ownFds),
        buf_(std::move(opts.buffered)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    if (::pipe2(writeWake_, O_CLOEXEC | O_NONBLOCK) != 0) writeWake_[0] = writeWake_[1] = -1;
    struct stat st {};
    socket_ = ::fstat(out_, &st) == 0 && S_ISSOCK(st.st_mode);
    regular_ = ::fstat(in_, &st) == 0 && S_ISREG(st.st_mode);
  }
  ~StreamTransport() override {
    for (int fd : {wake_[0], wake_[1], writeWake_[0], writeWake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    if (own_) {
      ::close(in_);
      if (out_ != in_) ::close(out_);
    }
  }

  Result<std::string> Read() override {
    for (;;) {
      if (closed_.load()) return FailCode(kEndOfInput, "transport closed");
      if (auto msg = takeLine()) {
        if (skipping_) {
          keepTail(*msg);
          return skipped();
        }
        if (!msg->empty() && msg->back() == '\r') msg->pop_back();
        if (msg->empty()) continue;
        return std::move(*msg);
      }
      if (eof_) {
        if (skipping_) {
          keepTail(buf_);
          buf_.clear();
          return skipped();
        }
        if (buf_.empty()) return FailCode(kEndOfInput, "end of input");
        std::string last = std::move(buf_);
        buf_.clear();
        if (!last.empty() && last.back() == '\r') last.pop_back();
        if (last.empty()) continue;
        return last;
      }
      QEL_TRY(fill());
    }
  }

  Status Write(std::string_view message) override {
    // The message and its line break go out as they are: an answer of many megabytes is not copied to be sent.
    char nl = '\n';
    iovec iov[2] = {{const_cast<char*>(message.data()), message.size()}, {&nl, 1}};
    // A message cut short leaves the stream unreadable for the peer: nothing more is sent after it.
    if (broken_.load()) return FailCode(kDropped, "an earlier message was dropped: the message is dropped");
    int at = 0;
    auto progress = std::chrono::steady_clock::now();
    while (at < 2) {
      ssize_t w = writeSome(out_, socket_, iov + at, 2 - at);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail("writing a message: {}", std::strerror(errno));
        if (auto room = awaitRoom(progress); !room) {
          // Cut short, the stream is unreadable; dropped whole after the stall, the peer reads nothing: either
          // way no later message waits for it again.
          if (at > 0 || iov[0].iov_base != message.data() || Is(room.error(), kDropped)) broken_ = true;
          return room;
        }
        continue;
      }
      progress = std::chrono::steady_clock::now();
      auto left = static_cast<std::size_t>(w);
      while (at < 2 && left >= iov[at].iov_len) left -= iov[at++].iov_len;
      if (at < 2) {
        iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
        iov[at].iov_len -= left;
      }
    }
    return Ok();
  }

  void EndWrites(std::chrono::milliseconds stall) override {
    auto ms = std::max<std::int64_t>(0, stall.count());
    auto was = stall_.load();
    while ((was < 0 || ms < was) && !stall_.compare_exchange_weak(was, ms)) {
    }
    if (writeWake_[1] >= 0) {
      char b = 1;
      [[maybe_unused]] ssize_t w = ::write(writeWake_[1], &b, 1);
    }
  }

  bool InputEnded() override {
    // A regular file is always ready and never hangs up, and no one writes what it holds while it is read: its
    // input has ended from the start, as a pipe's has once its writer has closed it.
    if (regular_) return true;
    pollfd pfd{in_, POLLRDHUP, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    if (wake_[1] >= 0) {
      char b = 1;
      [[maybe_unused]] ssize_t w = ::write(wake_[1], &b, 1);
    }
  }

 private:
  // The next complete line from the buffer, or nothing. While skipping an overlong message, the bytes before the
  // next line break are dropped and that break ends the skip.
  std::optional<std::string> takeLine() {
    auto nl = buf_.find('\n', scanned_);
    if (nl == std::string::npos) {
      if (buf_.size() > max_) {
        startSkip(buf_);
        keepTail(buf_);
        buf_.clear();
      }
      scanned_ = buf_.size();
      return std::nullopt;
    }
    std::string line = buf_.substr(0, nl);
    buf_.erase(0, nl + 1);
    scanned_ = 0;
    if (line.size() > max_) startSkip(line);
    return line;
  }

  // The ends of a message being skipped are kept, for the id its answer goes under.
  void startSkip(std::string_view start) {
    if (skipping_) return;
    skipping_ = true;
    skippedHead_ = start.substr(0, SkippedMessage::kSkippedKept);
    skippedTail_.clear();
  }
  void keepTail(std::string_view more) {
    constexpr std::size_t kept = SkippedMessage::kSkippedKept;
    if (more.size() >= kept) {
      skippedTail_ = more.substr(more.size() - kept);
      return;
    }
    skippedTail_.append(more);
    if (skippedTail_.size() > kept) skippedTail_.erase(0, skippedTail_.size() - kept);
  }
  Result<std::string> skipped() {
    skipping_ = false;
    SkippedMessage ends{std::move(skippedHead_), std::move(skippedTail_)};
    skippedHead_.clear();
    skippedTail_.clear();
    return std::unexpected(
        Error(fmt::format("a message is longer than {} bytes", max_), kTooLarge).WithDetail(std::move(ends)));
  }

  Status fill() {
    pollfd fds[2] = {{in_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) return Ok();
      return Fail("waiting for input: {}", std::strerror(errno));
    }
    if (closed_.load()) return Ok();
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return Ok();
    char chunk[65536];
    // The room is had before anything is read: memory that can't be had fails this Read with nothing lost, and a
    // later Read goes on from the same place.
    if (buf_.capacity() - buf_.size() < sizeof chunk)
      buf_.reserve(std::max(buf_.size() + sizeof chunk, buf_.capacity() * 2));
    ssize_t r = ::read(in_, chunk, sizeof chunk);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) return Ok();
      if (errno == ECONNRESET) {
        eof_ = true;
        return Ok();
      }
      return Fail("reading input: {}", std::strerror(errno));
    }
    if (r == 0) {
      eof_ = true;
      return Ok();
    }
    buf_.append(chunk, static_cast<std::size_t>(r));
    return Ok();
  }

  // Waits until the output may take more; kDropped once the stall EndWrites allows has passed since progress.
  Status awaitRoom(std::chrono::steady_clock::time_point progress) {
    for (;;) {
      std::int64_t stall = stall_.load();
      int timeout = -1;
      if (stall >= 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(progress + std::chrono::milliseconds(stall) -
                                                                  std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          return FailCode(kDropped, fmt::format("the peer read nothing for {} ms: the message is dropped", stall));
        }
        timeout = static_cast<int>(left.count());
      }
      // The wake-up only tells a write waiting without bound that a bound now holds; after that it is not looked at.
      pollfd fds[2] = {{out_, POLLOUT, 0}, {writeWake_[0], POLLIN, 0}};
      int n = ::poll(fds, stall < 0 && writeWake_[0] >= 0 ? 2 : 1, timeout);
      if (n < 0 && errno != EINTR) return Fail("waiting to write: {}", std::strerror(errno));
      if (n > 0 && fds[0].revents != 0) return Ok();  // room, or an error the next write reports
    }
  }

  int in_, out_;
  bool socket_ = false;
  bool regular_ = false;  // the input is a regular file
  std::size_t max_;
  bool own_;
  std::string buf_;
  std::size_t scanned_ = 0;  // bytes of buf_ known to hold no line break
  bool skipping_ = false;
  std::string skippedHead_, skippedTail_;
  bool eof_ = false;
  std::atomic<bool> closed_{false};
  int wake_[2] = {-1, -1};
  int writeWake_[2] = {-1, -1};
  std::atomic<bool> broken_{false};
  std::atomic<std::int64_t> stall_{-1};  // milliseconds; -1 while writes wait without bound
};

}  // namespace

std::unique_ptr<Transport> NewStreamTransport(int readFd, int writeFd, StreamOptions opts) {
  return std::make_unique<StreamTransport>(readFd, writeFd, std::move(opts));
}

std::unique_ptr<Transport> NewStdioTransport(StreamOptions opts) {
  opts.ownFds = false;
  return NewStreamTransport(STDIN_FILENO, STDOUT_FILENO, std::move(opts));
}

}  // namespace qel::mcpkit
