// Any bytes as an authorized keys file and as a host key file: a list of keys or a message naming the line, a key
// or a refusal; never a crash. Every key read has a fingerprint and is found in its own list.
// sources: keys.cpp
// links: qel_base ssh
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serve/keys.h"

namespace {

// One file, 0600 in a private folder, rewritten for every input; both go when the run ends.
std::string folder;
const std::string& scratch() {
  static const std::string path = [] {
    char dir[] = "/tmp/qel-keys-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    folder = dir;
    std::atexit([] {
      unlink((folder + "/keys").c_str());
      rmdir(folder.c_str());
    });
    return folder + "/keys";
  }();
  return path;
}

void put(const std::string& path, const std::uint8_t* data, std::size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t at = 0; at < size;) {
    ssize_t n = write(fd, data + at, size - at);
    if (n <= 0) std::abort();
    at += std::size_t(n);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch();
  put(path, data, size);
  auto keys = qel::serve::authorizedKeys(path);
  if (keys) {
    for (const qel::serve::Key& k : *keys) {
      if (qel::serve::Fingerprint(k).rfind("SHA256:", 0) != 0) std::abort();
      if (!qel::serve::Listed(*keys, k.get())) std::abort();
    }
  } else if (keys.error().Message().empty()) {
    std::abort();
  }
  // A host key file that exists is read, never replaced.
  auto host = qel::serve::hostKey(path);
  if (!host && host.error().Message().empty()) std::abort();
  return 0;
}
