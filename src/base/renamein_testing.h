#pragma once
// For tests of a save beside a second writer: once, in the moment right after an atomic writer's rename and before
// the save goes on, another file is written beside the path and renamed over it, as an editor that takes no lock
// saves. The writer's temporary is renamed through the same hook, so only the first rename is followed by it.

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "base/file.h"

namespace qel {

class RenameInAfterSave {
 public:
  explicit RenameInAfterSave(std::string content) : content_(std::move(content)) {
    detail::afterRename = [this](const std::string& path) {
      if (std::exchange(done_, true)) return;
      const std::string theirs = path + ".theirs";
      std::ofstream(theirs, std::ios::binary) << content_;
      renamed_ = std::rename(theirs.c_str(), path.c_str()) == 0;
    };
  }
  RenameInAfterSave(const RenameInAfterSave&) = delete;
  RenameInAfterSave& operator=(const RenameInAfterSave&) = delete;
  ~RenameInAfterSave() { detail::afterRename = nullptr; }
  // The other file was renamed in.
  bool Renamed() const { return renamed_; }

 private:
  std::string content_;
  bool done_ = false;
  bool renamed_ = false;
};

}  // namespace qel
