// Unsaved work kept after a session ends abnormally, and offered again when the same workbook is opened: the
// recovery folder, the file-name-safe key of a workbook's path, the kept files (at most 3 per key), the offer at
// start and the restore.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <istream>
#include <stop_token>
#include <streambuf>

#include <fmt/format.h>
#include <openssl/sha.h>
#include <re2/re2.h>

#include "base/file.h"
#include "qjson/scanner.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "ui/calcwatch.h"
#include "ui/commands.h"
#include "ui/files/files.h"
#include "ui/model.h"
#include "ui/files/recovery.h"
#include "ui/hooks.h"
#include "ui/saving.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

constexpr int kKeepPerKey = 3;
constexpr std::size_t kMaxKey = 200;

// The name unsaved work is kept under: the one the room gives it, else the workbook's file name.
std::string keptUnder(const Model& m) {
  for (const auto& h : Hooks().keptName)
    if (std::optional<std::string> name = h(m)) return *name;
  return m.filename;
}

}  // namespace

std::string localStamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

namespace {

// The bytes written, then closed; on a failure the file is gone.
Status writeNew(const std::string& path, std::string_view data, bool& exists) {
  exists = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      exists = true;
      return Fail("{} exists", path);
    }
    return Fail("create {}: {}", path, std::strerror(errno));
  }
  std::string_view rest = data;
  std::string werr;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      werr = fmt::format("write {}: {}", path, std::strerror(errno));
      break;
    }
    rest.remove_prefix(std::size_t(n));
  }
  int closed = ::close(fd);
  if (werr.empty() && closed != 0) werr = fmt::format("close {}: {}", path, std::strerror(errno));
  if (!werr.empty()) {
    ::unlink(path.c_str());
    return Fail("{}", werr);
  }
  return {};
}

}  // namespace

std::string recoveryKey(std::string_view path) {
  if (path.empty()) return "(untitled)";
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  p = fs::path(p).lexically_normal().generic_string();
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  auto dot = p.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.erase(dot);
  std::string key;
  for (unsigned char c : p) {
    if (std::isalnum(c) || std::strchr("-_.~$&+:=@", c)) {
      key += char(c);
    } else {
      key += fmt::format("%{:02X}", c);
    }
  }
  if (key.size() <= kMaxKey) return key;
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), sum);
  std::string out;
  for (int i = 0; i < 8; ++i) out += fmt::format("{:02x}", sum[i]);
  out += "-";
  out += key.substr(key.size() - (kMaxKey - out.size()));
  return out;
}

Result<std::string> recoveryDir(const std::string& root, bool create) {
  std::string dir = root + "/.qel-recovery";
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail("mkdir .qel-recovery: {}", std::strerror(errno));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return Fail("stat .qel-recovery: {}", std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Fail(".qel-recovery isn't a directory");
  return dir;
}

std::vector<recoveryFile> recoveries(const std::string& folder, const std::string& key) {
  std::vector<recoveryFile> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  const re2::RE2& pattern = *pkg().recoveryName;
  std::string prefix = key + "-";
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = name.substr(prefix.size());
    std::string time, counter;
    if (!re2::RE2::FullMatch(rest, pattern, &time, &counter)) continue;
    std::string path = folder + "/" + name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::tm tm{};
    std::string full = rest.substr(0, 15);
    if (!::strptime(full.c_str(), "%Y%m%d-%H%M%S", &tm)) continue;
    tm.tm_isdst = -1;
    std::time_t secs = std::mktime(&tm);
    if (secs == std::time_t(-1)) continue;
    recoveryFile f;
    f.path = path;
    f.when = std::chrono::system_clock::from_time_t(secs);
    f.n = counter.empty() ? 0 : std::atoi(counter.c_str());
    out.push_back(std::move(f));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const recoveryFile& a, const recoveryFile& b) {
    return a.when != b.when ? a.when < b.when : a.n < b.n;
  });
  return out;
}

void prune(const std::string& folder, const std::string& key) {
  std::vector<recoveryFile> all = recoveries(folder, key);
  for (std::size_t i = 0; i + kKeepPerKey < all.size(); ++i) ::unlink(all[i].path.c_str());
}

Result<std::pair<std::string, std::string>> recoveryPlace(const Model& m, std::string_view name, bool create) {
  if (!m.root.empty()) {
    auto dir = recoveryDir(m.root, create);
    if (!dir) return std::unexpected(dir.error());
    return std::pair{*dir, recoveryKey(name)};
  }
  const std::string& dir = m.prefs.RecoveryDir;
  if (dir.empty()) return Fail("this session keeps no recovery files");
  if (create) QEL_TRY(MakeDirs(dir, 0700));
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail("no recovery directory at {}", dir);
  std::string abs(name);
  if (!name.empty()) {
    std::error_code ec;
    fs::path a = fs::absolute(fs::path(std::string(name)), ec);
    if (!ec) abs = a.string();
  }
  return std::pair{dir, recoveryKey(abs)};
}

Result<std::string> recoverWork(Model& m, std::chrono::system_clock::time_point now) {
  auto place = recoveryPlace(m, keptUnder(m), true);
  if (!place) return std::unexpected(place.error());
  auto [dir, key] = *place;
  std::string data;
  QEL_TRY(sheet::Write(*m.book(), data));
  std::string base = key + "-" + localStamp(now);
  for (int attempt = 1; attempt <= 99; ++attempt) {
    std::string name = attempt == 1 ? base + ".qel" : fmt::format("{}-{}.qel", base, attempt);
    bool exists = false;
    Status st = writeNew(dir + "/" + name, data, exists);
    if (exists) continue;
    if (!st) return std::unexpected(st.error());
    // Dated as the file the work was read from or last saved to: a restore tells by it whether the file was
    // written since, by another writer, while the session ran or after it ended.
    if (m.disk.mod != 0) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {m.disk.mod / 1'000'000'000, m.disk.mod % 1'000'000'000}};
      (void)::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0);
    }
    prune(dir, key);
    return m.root.empty() ? dir + "/" + name : ".qel-recovery/" + name;
  }
  return Fail("too many recovery files this second");
}

namespace {

// The descriptor's bytes until stop, which ends them early.
class stoppableIn : public std::streambuf {
 public:
  stoppableIn(int fd, std::stop_token stop) : fd_(fd), stop_(std::move(stop)) {}

 protected:
  int_type underflow() override {
    if (stop_.stop_requested()) return traits_type::eof();
    ssize_t n;
    do n = ::read(fd_, buf_, sizeof buf_);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  int fd_;
  std::stop_token stop_;
  char buf_[65536];
};

restoredMsg readKept(const std::string& path, const std::string& workbook, std::stop_token stop) {
  restoredMsg out;
  out.name = workbook;
  out.file = path;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.err = fmt::format("open {}: {}", path, std::strerror(errno));
    return out;
  }
  stoppableIn buf(fd, stop);
  std::istream in(&buf);
  qjson::Reader r(in);
  // The recalculation of what was read stops on the same stop as the read: a kept book may take long to compute.
  auto wb = sheet::readBook(r, {}, std::move(stop));
  ::close(fd);
  if (!wb) {
    out.err = wb.error().Message();
    return out;
  }
  sheet::Sheet* active = (*wb)->Sheet(std::clamp<std::int64_t>((*wb)->Active(), 0, (*wb)->Len() - 1));
  out.sheet = std::shared_ptr<sheet::Sheet>(std::move(*wb), active);
  return out;
}

}  // namespace

void offerRecovery(Model& m, std::string_view name) {
  // A room of no file keeps its work under the room's name; the restore still reopens it without a file.
  std::string under = name.empty() ? keptUnder(m) : std::string(name);
  auto place = recoveryPlace(m, under, false);
  if (!place) return;
  std::vector<recoveryFile> kept = recoveries(place->first, place->second);
  if (kept.empty()) return;
  recoveryFile newest = kept.back();
  std::string shown = under.empty() ? "an untitled sheet" : under.starts_with("@") ? under : shownName(under);
  std::time_t secs = std::chrono::system_clock::to_time_t(newest.when);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char month[8];
  std::strftime(month, sizeof month, "%b", &tm);
  std::string when = fmt::format("{} {} {:02}:{:02}", month, tm.tm_mday, tm.tm_hour, tm.tm_min);
  std::string workbook(name);
  ask(m, m.mode_, "Unsaved changes to " + shown + " were kept.", true,
      "Kept " + when + ", when a session ended unsaved. Later asks again next time",
      {
          {"enter", "Restore",
           [newest, workbook, shown](Model& m) -> tui::Cmd {
             // Read on the update thread, as a recalculation runs: keys typed meanwhile wait for the restored
             // workbook rather than going into the one it replaces.
             std::string word = "Restoring " + shown + "…";
             m.workOn(word);
             // Unlike work that no stop reaches, the read stops on Esc.
             if (m.calcWatch) m.calcWatch->during(word + "  Esc cancels");
             std::stop_token stop = m.calcWatch ? m.calcWatch->token() : std::stop_token();
             restoredMsg out = readKept(newest.path, workbook, stop);
             if (stop.stop_requested()) {
               m.note = "Restore cancelled; the kept changes are offered again next time";
               return {};
             }
             restored(m, out);
             return {};
           }},
          {"d", "Discard",
           [newest, shown](Model& m) -> tui::Cmd {
             if (::unlink(newest.path.c_str()) != 0)
               m.fail(std::string("Couldn't delete the kept changes: ") + std::strerror(errno));
             else
               m.note = "Deleted the kept changes to " + shown;
             return {};
           }},
          {"esc", "Later", [](Model&) -> tui::Cmd { return {}; }},
      });
}

stamp keptStamp(const stamp& open, const std::string& file) {
  // A file written after the one the kept work came from holds what another writer saved since, which the kept
  // workbook lacks: a save asks before it writes over that.
  if (stamp kept = diskStamp(file); !(kept == stamp{}) && open.mod > kept.mod) return stamp{};
  return open;
}

void restored(Model& m, const restoredMsg& msg) {
  if (!msg.err.empty()) {
    m.fail("Couldn't restore the kept changes: " + msg.err);
    return;
  }
  for (const auto& h : Hooks().restoring)
    if (h(m, msg)) return;
  stamp was = keptStamp(m.disk, msg.file);
  reset(m, msg.sheet, msg.name);
  m.disk = was;
  m.saved = -1;
  m.changed = true;
  m.recovered = msg.file;
  m.note = "Restored the kept changes; save to keep them";
}

tui::Cmd startOpenCmd(Model& m) {
  if (!m.offerKept) return {};
  m.offerKept = false;
  offerRecovery(m, m.filename);
  return {};
}

}  // namespace qel::ui
