// Newline-delimited JSON-RPC over a pair of file descriptors: standard streams or a connected socket.

#include "mcpkit/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

namespace qel::mcpkit {
namespace {

// Writes to a pipe whose reader has gone with SIGPIPE blocked in this thread, then takes back the signal the
// write left pending, so a departed client ends the session with an error instead of the process.
ssize_t writeNoSigpipe(int fd, iovec* iov, int count) {
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<std::size_t>(count);
  ssize_t w = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  if (w >= 0 || errno != ENOTSOCK) return w;
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  w = ::writev(fd, iov, count);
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
  }
  ~StreamTransport() override {
    for (int fd : wake_) {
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
          skipping_ = false;
          return FailCode(kTooLarge, fmt::format("a message is longer than {} bytes", max_));
        }
        if (!msg->empty() && msg->back() == '\r') msg->pop_back();
        if (msg->empty()) continue;
        return std::move(*msg);
      }
      if (eof_) {
        if (skipping_) {
          skipping_ = false;
          buf_.clear();
          return FailCode(kTooLarge, fmt::format("a message is longer than {} bytes", max_));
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
    int at = 0;
    while (at < 2) {
      ssize_t w = writeNoSigpipe(out_, iov + at, 2 - at);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail("writing a message: {}", std::strerror(errno));
      }
      auto left = static_cast<std::size_t>(w);
      while (at < 2 && left >= iov[at].iov_len) left -= iov[at++].iov_len;
      if (at < 2) {
        iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
        iov[at].iov_len -= left;
      }
    }
    return Ok();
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
        skipping_ = true;
        buf_.clear();
      }
      scanned_ = buf_.size();
      return std::nullopt;
    }
    std::string line = buf_.substr(0, nl);
    buf_.erase(0, nl + 1);
    scanned_ = 0;
    if (line.size() > max_) skipping_ = true;
    return line;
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

  int in_, out_;
  std::size_t max_;
  bool own_;
  std::string buf_;
  std::size_t scanned_ = 0;  // bytes of buf_ known to hold no line break
  bool skipping_ = false;
  bool eof_ = false;
  std::atomic<bool> closed_{false};
  int wake_[2] = {-1, -1};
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
