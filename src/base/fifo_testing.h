#pragma once
// For tests of what opening a FIFO does: a FIFO made at a path for the test's life. Should the code under test
// wait in its open of it, the FIFO's other end is opened after a while and closed again, so that the open returns
// and the test fails on what it got instead of hanging.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace qel {

class TestFifo {
 public:
  explicit TestFifo(std::string path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (!made_) return;
    watch_ = std::jthread([this](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; });
      if (stop.stop_requested()) return;
      int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    });
  }
  ~TestFifo() {
    watch_ = {};
    if (made_) ::unlink(path_.c_str());
  }
  TestFifo(const TestFifo&) = delete;
  TestFifo& operator=(const TestFifo&) = delete;
  bool Made() const { return made_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool made_ = false;
  std::jthread watch_;
};

}  // namespace qel
