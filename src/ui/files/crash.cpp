// The crash guard around the UI model, and the crash reports written after a caught fault.

#include "ui/files/crash.h"

#include "tui/program.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "sheet/workbook.h"
#include "ui/model.h"
#include "ui/files/recovery.h"

namespace qel::ui {
namespace {

// Turns a thrown fault into stored state: the first Crash goes into crash_, and from then on
// Update, View, Do and snapshot take their short way out. Faults on the update thread are stored
// where they are caught, while those of background commands travel back through Update as a
// crashMsg. Beside this, a chain of ticks keeps at most one snapshot file, tracked by snap_ and
// snapState_ together. Once the run is over, Finish gives the crash, Keep writes the unsaved work
// and Report puts both on record.
constexpr int kKeepReports = 10;

// What the runtime caught and printed itself: no stack of ours to add.
constexpr const char* kRuntimeCaught = "the terminal UI runtime caught a panic and printed its stack on the terminal";

// Local time with its offset from UTC: 19800 seconds gives 19800 / 3600 = 5 and 19800 % 3600 / 60
// = 30, so "+05:30"; an offset of zero gives "Z".
std::string rfc3339(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  // The sign is taken before labs, or a negative offset would put a minus into both the hours and
  // the minutes.
  char sign = off < 0 ? '-' : '+';
  off = std::labs(off);
  return fmt::format("{}{}{:02}:{:02}", buf, sign, off / 3600, off % 3600 / 60);
}

}  // namespace

Crash caught(std::string where, std::exception_ptr fault) {
  return Crash{std::move(where), tui::FaultText(fault), tui::StackText("\n")};
}

Guarded::Guarded(std::unique_ptr<ui::Model> m) : m_(std::move(m)) {}
Guarded::~Guarded() = default;

// The interval's tick of the snapshots.
struct snapshotMsg {};

// Makes one tick only; the chain goes on because Update asks for the next after each snapshot.
// With an interval of 0 it never starts.
tui::Cmd Guarded::snapshotTick() const {
  if (every_.count() <= 0) return {};
  return tui::Tick(every_, [](auto) -> tui::Msg { return snapshotMsg{}; });
}

tui::Cmd Guarded::Init() {
  try {
    return tui::Batch({guard(m_->Init()), snapshotTick()});
  } catch (...) {
    if (!crash_) crash_ = caught("init", std::current_exception());
    return tui::Quit();
  }
}

// The order of the checks matters: a crashMsg quits even when a crash is already stored, and a
// signal still keeps the work after a crash. Everything else, ticks included, stops at the crash_
// test, so a broken model gets no more messages.
tui::Step Guarded::Update(const tui::Msg& msg) {
  if (auto* c = msg.As<crashMsg>()) {
    if (!crash_) crash_ = c->crash;
    return tui::Quit();
  }
  if (auto* sig = msg.As<tui::SignalMsg>()) {
    // The program ends once this returns; the work is kept now, on the update thread, while the model is whole.
    auto [kept, err] = Keep(std::chrono::system_clock::now());
    ending_ = Ending{sig->Signal, kept, err};
    return {};
  }
  if (crash_) return {};
  if (msg.As<snapshotMsg>()) {
    snapshot(std::chrono::system_clock::now());
    return snapshotTick();
  }
  try {
    tui::Step step = m_->Update(msg);
    // The update may hand over another model. Ownership moves only when the cast succeeds: release
    // first, so that step.next doesn't delete what m_ now owns.
    if (step.next) {
      if (auto* next = dynamic_cast<ui::Model*>(step.next.get())) {
        step.next.release();
        m_.reset(next);
      }
    }
    // Saved since: the snapshot is an older copy of what the file holds now.
    if (!snap_.empty() && !m_->changed) dropSnapshot();
    return guard(std::move(step.cmd));
  } catch (...) {
    crash_ = caught("update", std::current_exception());
    return tui::Quit();
  }
}

tui::Frame Guarded::View() {
  if (crash_) return last_;
  try {
    // last_ is replaced only once the model's View has returned, so a throw leaves the frame
    // before it for later calls.
    last_ = m_->View();
    return last_;
  } catch (...) {
    crash_ = caught("view", std::current_exception());
    // There is no command to return from here that could quit, so the fault goes on to the caller
    // after it is stored.
    throw;
  }
}

std::shared_ptr<tui::Busy> Guarded::Watch() { return crash_ ? nullptr : m_->Watch(); }

tui::Cmd Guarded::Do(const std::function<tui::Cmd(ui::Model&)>& fn) {
  if (crash_) return {};
  try {
    return guard(fn(*m_));
  } catch (...) {
    crash_ = caught("update", std::current_exception());
    return tui::Quit();
  }
}

// The commands inside a batch or sequence are known only once c has run, so they are wrapped then,
// and each wraps its own results in turn. The kind of message is kept, since a sequence must stay
// a sequence.
tui::Cmd Guarded::guard(tui::Cmd c) {
  if (!c) return {};
  return [c = std::move(c)]() -> tui::Msg {
    tui::Msg out;
    try {
      out = c();
    } catch (...) {
      return crashMsg{caught("a command", std::current_exception())};
    }
    if (auto* b = out.As<tui::BatchMsg>()) {
      tui::BatchMsg wrapped;
      for (tui::Cmd& inner : b->Cmds) wrapped.Cmds.push_back(guard(std::move(inner)));
      return wrapped;
    }
    if (auto* q = out.As<tui::SequenceMsg>()) {
      tui::SequenceMsg wrapped;
      for (tui::Cmd& inner : q->Cmds) wrapped.Cmds.push_back(guard(std::move(inner)));
      return wrapped;
    }
    return out;
  };
}

void Guarded::snapshot(std::chrono::system_clock::time_point now) {
  if (crash_) return;
  try {
    if (!m_->Unsaved()) {
      dropSnapshot();
      return;
    }
    std::int64_t state = m_->book()->StateID();
    // The same StateID means the file already holds this work. The test of snap_ makes a dropped
    // snapshot be written again even when the state is the same.
    if (!snap_.empty() && state == snapState_) return;
    auto kept = m_->Recover(now);
    // A snapshot that can't be written leaves the last one, which is still better than nothing.
    if (!kept) return;
    // The old copy goes only after the new one is written, so there is no moment without one.
    dropSnapshot();
    // With a root set the path is joined to it, "/r" and "a" giving "/r/a", because unlink later
    // needs the whole path.
    snap_ = m_->root.empty() ? *kept : m_->root + "/" + *kept;
    snapState_ = state;
  } catch (...) {
    // Keeping a copy must never end the session; the crash guard sees the fault if the model is broken.
  }
}

void Guarded::dropSnapshot() {
  if (snap_.empty()) return;
  ::unlink(snap_.c_str());
  snap_.clear();
  snapState_ = -1;
}

// A fault the guard caught itself wins over the runtime's panic, as it has a stack. The snapshot
// stays after a crash or a signal; a run that ended with an ordinary error drops it too.
std::optional<Crash> Guarded::Finish(const Status& run) {
  if (!crash_ && !run && Is(run.error(), tui::kProgramPanicked)) crash_ = Crash{"a command", kRuntimeCaught, ""};
  if (!crash_ && !ending_) dropSnapshot();
  return crash_;
}

std::pair<std::string, Status> Guarded::Keep(std::chrono::system_clock::time_point now) {
  try {
    // A save that was under way when the session ended decides what is left to keep.
    m_->FinishSaves();
    // Asked only after FinishSaves, as a save that completes there can leave nothing to keep.
    if (!m_->Unsaved()) {
      dropSnapshot();
      return {"", Ok()};
    }
    auto kept = m_->Recover(now);
    // Returning here leaves the snapshot on disk as the last copy of the work.
    if (!kept) return {"", std::unexpected(kept.error())};
    dropSnapshot();
    return {*kept, Ok()};
  } catch (...) {
    return {"", Fail("writing the workbook failed too: {}", tui::FaultText(std::current_exception()))};
  }
}

std::pair<std::string, Status> Report(const Crash& c, const std::string& folder, std::string_view version,
                                      std::string_view system, std::string_view file, std::string_view kept,
                                      const Status& keepErr, std::chrono::system_clock::time_point now) {
  if (Status made = MakeDirs(folder, 0700); !made) return {"", made};
  std::string text = fmt::format("qel stopped on an internal error (a panic in {})\n\n", c.Where);
  text += fmt::format("Time:    {}\n", rfc3339(now));
  text += fmt::format("Version: {}\n", version);
  text += fmt::format("System:  {}\n", system);
  text += fmt::format("File:    {}\n", file.empty() ? std::string_view("(untitled)") : file);
  if (!keepErr) {
    text += fmt::format("Kept:    couldn't keep the unsaved changes: {}\n", keepErr.error().Message());
  } else {
    text += fmt::format("Kept:    {}\n", kept.empty() ? std::string_view("nothing unsaved") : kept);
  }
  text += fmt::format("\nPanic: {}\n", c.Value);
  if (!c.Stack.empty()) text += "\n" + c.Stack;

  std::string stamp = localStamp(now);
  std::string path;
  int fd = -1;
  int err = 0;
  // O_EXCL refuses a name that exists, so a second report in the same second gets "-2", up to
  // "-99". Any error but EEXIST would meet the next name as well and ends the loop.
  for (int n = 1; n <= 99; ++n) {
    path = folder + "/" + (n == 1 ? fmt::format("crash-{}.txt", stamp) : fmt::format("crash-{}-{}.txt", stamp, n));
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    err = errno;
    if (err != EEXIST) break;
  }
  if (fd < 0) return {"", Fail("create {}: {}", path, std::strerror(err))};
  Status st = Ok();
  ssize_t wrote = ::write(fd, text.data(), text.size());
  // A short write counts as a failure, yet the path is still returned with the error, as part of
  // the report is there.
  if (wrote < 0 || std::size_t(wrote) != text.size())
    st = Fail("write {}: {}", path, wrote < 0 ? std::strerror(errno) : "short write");
  if (::close(fd) != 0 && st) st = Fail("close {}: {}", path, std::strerror(errno));
  pruneReports(folder);
  return {path, st};
}

void pruneReports(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n.size() >= 10 && n.starts_with("crash-") && n.ends_with(".txt")) names.emplace_back(n);
    }
    ::closedir(d);
  }
  if (names.size() <= std::size_t(kKeepReports)) return;
  std::sort(names.begin(), names.end());
  // With 12 names i takes 0 and 1, as 1 + 10 < 12 but 2 + 10 is not, and the last 10 stay.
  for (std::size_t i = 0; i + kKeepReports < names.size(); ++i) ::unlink((folder + "/" + names[i]).c_str());
}

}  // namespace qel::ui
