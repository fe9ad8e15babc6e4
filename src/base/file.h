#pragma once
// Writing files so that a reader never sees half of one and a crash never loses the old one.

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace qel {

// Writes data to a unique temporary beside path (opened with O_EXCL), fsyncs it, then renames it over path and
// fsyncs the folder. An existing file keeps its mode; a new one gets `mode`. On failure the temporary is removed
// and the old file is untouched.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);
// A file written piece by piece with the same promise as WriteFileAtomic: the pieces go to a unique temporary
// beside path (opened with O_EXCL, mode 0600 until it is done), and Commit fsyncs it, gives it path's mode (or
// `mode` for a new file), renames it over path and fsyncs the folder. A writer released before Commit, or whose
// Write or Commit failed, removes its temporary; the old file is untouched. Errors read "write %q: ...".
class AtomicWriter {
 public:
  static Result<AtomicWriter> Create(const std::string& path, mode_t mode = 0644);
  AtomicWriter(AtomicWriter&& o) noexcept;
  AtomicWriter& operator=(AtomicWriter&&) = delete;
  ~AtomicWriter();
  Status Write(std::string_view data);
  Status Commit();

 private:
  AtomicWriter(std::string path, std::string tmp, int fd, mode_t mode)
      : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd), mode_(mode) {}
  Status fail(const char* what);
  std::string path_, tmp_;
  int fd_ = -1;
  mode_t mode_ = 0644;
};

// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);
// Makes a folder and its parents with the given mode for the ones it makes.
Status MakeDirs(const std::string& path, mode_t mode = 0755);

}  // namespace qel
