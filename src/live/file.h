#pragma once
// The follower of one file on disk. Text tables that only grow (CSV, TSV, JSON, NUON) are read from where the last
// read stopped, their new bytes going to the import layer's tail parser; any other format is imported whole again
// once the file has stopped changing.
//
// States:
//
//   unloaded --first good poll--> loaded --the file changes as its kind allows--> loaded
//       ^                            |
//       +---- an error, a parser failure, Reload or Close ----+
//
// An unloaded follower's next good poll delivers the whole table with Reset. A growing file is never read again
// from its start while it only grows: a poll reads at most MaxRead bytes past the offset, and only the last 64
// bytes read (the mark) stay in memory, so that a file rewritten in place under the same size is noticed. A whole
// re-import waits until the file's size and time have stayed the same for Debounce, so a file being written is
// not imported half-written several times; the first read of a file is immediate.
//
// Errors are sent once: the same message again gives no update until a good update has gone out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "fileio/fileio.h"
#include "live/live.h"

namespace qel::live {

class File final : public Source {
 public:
  // name is shown in messages (the file's base name); path is the resolved path that is opened; opts carries the
  // table and query of a database file and the locale that reads numbers and dates.
  File(std::string name, std::string path, fileio::Kind kind, fileio::Options opts);

  std::string Name;
  // How long a changed file must stay unchanged before a whole re-import.
  std::chrono::milliseconds Debounce{300};
  // The most bytes one poll reads from a growing file.
  std::int64_t MaxRead = 1 << 20;
  std::function<clock::Instant()> Now = clock::Now;

  // Reads the file's state and answers: see the file comment. Cancelling ctx stops a running whole import.
  std::pair<Update, bool> Poll(const Ctx& ctx) override;
  // The next poll reads the file from scratch.
  void Reload() override;
  // The same as Reload; the parser of a growing file is released.
  void Close() override;

 private:
  struct stamp {
    std::int64_t size = 0;
    std::int64_t mod = 0;  // nanoseconds since the epoch
    bool operator==(const stamp&) const = default;
  };
  struct info {
    std::uint64_t dev = 0, ino = 0;
    stamp st;
  };

  std::pair<Update, bool> whole(const Ctx& ctx, const info& in);
  std::pair<Update, bool> growing(const info& in);
  // The update of a failure, or none when the same message went out last.
  std::pair<Update, bool> fail(const std::string& message);
  std::string scrub(std::string message) const;

  std::string path_;
  fileio::Kind kind_;
  fileio::Options opt_;
  bool loaded_ = false;
  std::string err_;
  info info_;
  std::int64_t offset_ = 0;
  std::string mark_;
  std::optional<fileio::Tail> tail_;
  stamp read_, seen_;
  clock::Instant seenAt_{};
};

}  // namespace qel::live
