// Resolving user-named paths inside a root folder.

#include "confine/confine.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace qel::confine {
namespace {

std::string sysText(int err) {
  std::string t = std::strerror(err);
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

// The parts of a path after lexical cleaning: empty and "." parts dropped, ".." cancelling the part before it;
// a ".." with nothing left to cancel stays at the front.
std::vector<std::string_view> cleanParts(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= p.size()) {
    std::size_t slash = p.find('/', pos);
    std::string_view part = p.substr(pos, slash == std::string_view::npos ? p.npos : slash - pos);
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else {
        out.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

// No part leaves the folder; the parts of a relative path stay below where they start.
bool local(const std::vector<std::string_view>& parts) { return parts.empty() || parts.front() != ".."; }

bool anyHidden(const std::vector<std::string_view>& parts) {
  for (std::string_view p : parts) {
    if (p.starts_with('.')) return true;
  }
  return false;
}

std::unexpected<Error> refuse(std::string_view reason) {
  return FailCode(kOutside, fmt::format("{} ({})", ErrOutside().Message(), reason));
}

// The path with every link resolved, or nullopt.
std::optional<std::string> realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

std::string join(std::string_view dir, std::string_view part) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += part;
  return out;
}

}  // namespace

Error ErrOutside() { return Error("outside the served directory", kOutside); }

Result<Root> New(std::string_view dir) {
  std::string abs;
  if (dir.empty() || dir.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return Fail("getwd: {}", sysText(errno));
    abs = dir.empty() ? std::string(cwd) : join(cwd, dir);
  } else {
    abs = std::string(dir);
  }
  char buf[PATH_MAX];
  if (::realpath(abs.c_str(), buf) == nullptr) return Fail("lstat {}: {}", abs, sysText(errno));
  struct stat st {};
  if (::stat(buf, &st) != 0) return Fail("stat {}: {}", buf, sysText(errno));
  if (!S_ISDIR(st.st_mode)) return Fail("{} is not a directory", dir);
  Root r;
  r.dir_ = buf;
  return r;
}

bool Root::contains(const std::string& path) const {
  if (path == dir_) return true;
  std::string prefix = join(dir_, "");
  if (!path.starts_with(prefix)) return false;
  std::vector<std::string_view> parts = cleanParts(std::string_view(path).substr(prefix.size()));
  return local(parts) && !anyHidden(parts);
}

Result<std::string> Root::Resolve(std::string_view name) const {
  if (!Confined()) return std::string(name);
  if (name.empty()) return Fail("no file name");
  if (name.front() == '/' || name.front() == '\\') return refuse("absolute path");
  std::vector<std::string_view> parts = cleanParts(name);
  if (!local(parts)) return std::unexpected(ErrOutside());
  if (anyHidden(parts)) return refuse("hidden file");

  std::string cur = dir_;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string next = join(cur, parts[i]);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      int err = errno;
      if (err != ENOENT) return Fail("lstat {}: {}", next, sysText(err));
      // Nothing exists from here on: the rest is to be created and so can hold no link.
      for (std::size_t j = i + 1; j < parts.size(); ++j) next = join(next, parts[j]);
      return next;
    }
    if (S_ISLNK(st.st_mode)) {
      std::optional<std::string> target = realPath(next);
      if (!target) return refuse("broken link");
      if (!contains(*target)) return refuse("link");
      cur = std::move(*target);
    } else {
      cur = std::move(next);
    }
  }
  return cur;
}

std::string Root::Scrub(std::string_view msg) const {
  if (!Confined()) return std::string(msg);
  auto replaceAll = [](std::string s, const std::string& from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      std::size_t hit = s.find(from, pos);
      if (hit == std::string::npos) break;
      out.append(s, pos, hit - pos);
      out += to;
      pos = hit + from.size();
    }
    out.append(s, pos);
    return out;
  };
  return replaceAll(replaceAll(std::string(msg), join(dir_, ""), ""), dir_, ".");
}

}  // namespace qel::confine
