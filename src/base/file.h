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
// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);
// Makes a folder and its parents with the given mode for the ones it makes.
Status MakeDirs(const std::string& path, mode_t mode = 0755);

}  // namespace qel
