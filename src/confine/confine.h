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
// without locks; a change to the folder between `Resolve` and the use of its result is not guarded against by
// `Resolve` itself: `Hold` pins the folder of its result for the use.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qel::confine {

// The code of every refusal.
inline constexpr const char* kOutside = "confine.outside";
// The refusal without a reason: "outside the served directory".
Error ErrOutside();

// A folder inside a root, held open by its descriptor, and a name in it. `Path` names the name through the
// descriptor (/proc/self/fd/N/name), so that what is opened, made and renamed through it stays in that folder
// whatever is renamed or linked on the way to it meanwhile. Copies share the descriptor, closed with the last.
class Held {
 public:
  const std::string& Path() const { return path_; }
  // Whether the name, not followed, is the regular file fd has open, rather than a link put in its place.
  bool Names(int fd) const;
  // What keeps the folder open, for one that must outlive this value.
  std::shared_ptr<const void> Keep() const { return dir_; }

 private:
  friend class Root;
  std::shared_ptr<const int> dir_;
  std::string name_, path_;
};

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

  // Holds the folder of a path inside the root (one that Resolve gave, whose parts are no links), opened beneath
  // the root's own descriptor without following a link: a part replaced by a link since is refused with the
  // reason "link", a part gone with the file system's error. A path outside the root is refused without reason.
  Result<Held> Hold(const std::string& path) const;

 private:
  friend Result<Root> New(std::string_view dir);
  bool contains(const std::string& path) const;

  std::string dir_;
  std::shared_ptr<const int> fd_;  // the folder as New found it
};

// A root for the folder `dir` (the current folder when empty): made absolute with its links resolved. Fails with
// the file system's error, or "%s is not a directory" naming `dir` as given.
Result<Root> New(std::string_view dir);

}  // namespace qel::confine
