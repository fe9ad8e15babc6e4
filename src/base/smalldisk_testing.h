#pragma once
// For tests of what a full disk does: a real file system of a few pages, mounted on a folder for the test's life.
// Mounting takes root; without it, or where the kernel refuses, Why says so and the test skips.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace qel {

class SmallDisk {
 public:
  // Makes the folder and mounts a tmpfs of `size` bytes ("64k") on it.
  explicit SmallDisk(std::string at, const std::string& size = "64k") : at_(std::move(at)) {
    if (::geteuid() != 0) {
      why_ = "mounting a small file system takes root";
      return;
    }
    ::mkdir(at_.c_str(), 0700);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      why_ = std::string("can't mount a small file system: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::string& Dir() const { return at_; }

 private:
  std::string at_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace qel
