// A file's stamp, read by the save, the open and the restore of kept work alike.

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "ui/files/files.h"

namespace qel::ui {

stamp stampOf(const struct stat& st) {
  return stamp{std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, std::int64_t(st.st_size)};
}

stamp diskStamp(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  return stampOf(st);
}

stamp writtenStamp(const AtomicWriter& w, const std::string& path) {
  if (const auto& st = w.Written()) return stampOf(*st);
  return diskStamp(path);
}

}  // namespace qel::ui
