#pragma once
// Keeping user-named paths inside one folder.
//
// Terminals served over SSH and the MCP server take file names from people or agents who must not reach the rest
// of the machine. A `Root` is the folder they work in: `Resolve` turns a name into a real path inside it or refuses
// it, and `Scrub` takes the folder's own location out of messages so that they never show where it lies.
//
// A default-constructed `Root` does not confine: `Resolve` passes names through unchanged and `Scrub` changes
// nothing. That is how the local, interactive program runs.
//
// Every refusal of a name (all but the empty name, "no file name") carries the code `kOutside` (test it with
// `Is(err, confine::kOutside)`) and reads
// "outside the served directory", followed by the reason in parentheses where there is one: "absolute path",
// "hidden file", "broken link", "link". Symbolic links on the way are followed, and one that leads out of the root
// or into a hidden part of it is refused; the rest of a name that does not exist yet is new and can hold no link.
//
// Threads: a `Root` never changes after `New`; any number of threads may use one. `Resolve` reads the file system
// without locks; a change to the folder between `Resolve` and the use of its result is not guarded against.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qel::confine {

// The code of every refusal.
inline constexpr const char* kOutside = "confine.outside";
// The refusal without a reason: "outside the served directory".
Error ErrOutside();

class Root {
 public:
  Root() = default;

  // True when the root has a folder.
  bool Confined() const { return !dir_.empty(); }
  // The folder (absolute, links resolved), or "" when not confined.
  const std::string& Dir() const { return dir_; }

  // The real path for a user-named path, inside the root. Refuses an empty name ("no file name"), an absolute one,
  // one that leaves the root after cleaning, one with a part beginning with ".", and one that passes a link that is
  // broken or leads outside. Errors of the file system while looking come back unchanged. "." is the root itself.
  // Unconfined, returns the name unchanged and never fails.
  Result<std::string> Resolve(std::string_view name) const;

  // The message with every "root/" removed and every other occurrence of the root written ".". Unconfined, the
  // message unchanged.
  std::string Scrub(std::string_view msg) const;

 private:
  friend Result<Root> New(std::string_view dir);
  bool contains(const std::string& path) const;

  std::string dir_;
};

// A root for the folder `dir` (the current folder when empty): made absolute with its links resolved. Fails with
// the file system's error, or "%s is not a directory" naming `dir` as given.
Result<Root> New(std::string_view dir);

}  // namespace qel::confine
