// The full-screen program's runtime: the update thread, the renderer, background commands and the terminal's modes.

#include "tui/program.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tui/codec_internal.h"
#include "tui/input.h"
#include "tui/width.h"

extern char** environ;

namespace qel::tui {
namespace {

thread_local std::stop_token tlsStop;

// A job-control signal taken (SIGTSTP or SIGCONT), for the update thread to act on.
struct JobMsg {
  int Signal = 0;
};

std::atomic<unsigned> winchCount{0};
std::once_flag winchOnce;
// A resize wakes the program at once through this pipe, rather than when the input's wait next ends.
int winchPipe[2] = {-1, -1};

void onWinch(int) {
  int saved = errno;
  winchCount.fetch_add(1, std::memory_order_relaxed);
  if (winchPipe[1] >= 0) (void)!::write(winchPipe[1], "w", 1);
  errno = saved;
}

void installWinch() {
  std::call_once(winchOnce, [] {
    if (::pipe2(winchPipe, O_CLOEXEC | O_NONBLOCK) != 0) winchPipe[0] = winchPipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = onWinch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
  });
}

// ---- Signals of the process's own terminal ----
// The handlers only write: an ending signal's number into a pipe that a watcher thread reads, or (a fatal fault)
// the saved bytes that put the terminal back and its saved mode. Everything else runs on ordinary threads.

// SIGQUIT dumps core as a fault does, but it comes from outside: the work is kept first, like for the others, and
// the caller then lets the signal take its course. SIGUSR1, SIGUSR2 and SIGALRM would end the process unasked.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// A job-control stop and the continue after it: the terminal is handed back to the shell and taken again.
constexpr int kJobSignals[] = {SIGTSTP, SIGCONT};

int relayPipe[2] = {-1, -1};

// How long an ending signal leaves the program to keep its work and end before another one ends the process.
constexpr std::chrono::seconds kSignalGrace{5};

// What a fatal signal's handler writes and sets: fixed storage, filled on the update thread.
struct restoreState {
  std::atomic<int> outFd{-1};
  std::atomic<int> inFd{-1};
  std::atomic<bool> haveMode{false};
  termios mode{};
  char bytes[1024] = {};
  std::atomic<std::size_t> len{0};
};
restoreState restoring;

// Async-signal-safe: write, tcsetattr and atomics only.
void restoreNow() {
  std::size_t n = restoring.len.load();
  int out = restoring.outFd.load();
  const char* p = restoring.bytes;
  while (out >= 0 && n > 0) {
    ssize_t w = ::write(out, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    n -= std::size_t(w);
  }
  int in = restoring.inFd.load();
  if (in >= 0 && restoring.haveMode.load()) ::tcsetattr(in, TCSAFLUSH, &restoring.mode);
}

extern "C" void onEndSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t w = ::write(relayPipe[1], &b, 1);
  (void)w;
  errno = saved;
}

// A write to a reader that has gone fails with EPIPE rather than ending the process. A handler rather than
// SIG_IGN, so that child processes start with the default (an ignored signal stays ignored across exec).
extern "C" void onPipeSignal(int) {}

extern "C" void onFatalSignal(int sig) {
  restoreNow();
  // The handler was reset on entry and the signal is not held back in it: this takes the default action now.
  ::raise(sig);
}

// The program that takes the ending signals, and the watcher that hands them to it.
struct signalRelay {
  std::mutex mu;
  Program* target = nullptr;
  bool inExec = false;  // a child process owns the terminal: its Ctrl+C is the child's
  bool taken = false;
  std::chrono::steady_clock::time_point takenAt;
  struct sigaction oldEnd[std::size(kEndSignals)] = {};
  struct sigaction oldFatal[std::size(kFatalSignals)] = {};
  struct sigaction oldJob[std::size(kJobSignals)] = {};
  struct sigaction oldPipe = {};
  std::jthread watcher;
};
signalRelay relay;

// The signal's usual effect, now, after the terminal is put back.
void defaultEffect(int sig) {
  restoreNow();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void deliver(int sig) {
  std::lock_guard lk(relay.mu);
  if (!relay.target) return;
  if ((sig == SIGINT || sig == SIGTSTP || sig == SIGCONT) && relay.inExec) return;
  if (sig == SIGTSTP || sig == SIGCONT) {
    relay.target->Send(JobMsg{sig});
    return;
  }
  // The first one halts what the update under way calculates; one that follows while the work is kept (a logout
  // sends SIGHUP and then SIGTERM) waits for it. Only once the program has had its grace and still not ended does
  // another one end the process as it would have.
  auto now = std::chrono::steady_clock::now();
  if (relay.taken) {
    if (now - relay.takenAt < kSignalGrace) return;
    defaultEffect(sig);
  }
  relay.taken = true;
  relay.takenAt = now;
  relay.target->Signal(sig);
}

void watchSignals(std::stop_token st) {
  while (!st.stop_requested()) {
    pollfd p{relayPipe[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    unsigned char got[16];
    ssize_t n = ::read(relayPipe[0], got, sizeof got);
    for (ssize_t i = 0; i < n; ++i) deliver(got[i]);
  }
}

void takeSignals(Program* p) {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(relayPipe, O_CLOEXEC | O_NONBLOCK) != 0) relayPipe[0] = relayPipe[1] = -1;
  });
  if (relayPipe[0] < 0) return;
  {
    std::lock_guard lk(relay.mu);
    relay.target = p;
    relay.taken = false;
    relay.inExec = false;
  }
  relay.watcher = std::jthread(watchSignals);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onEndSignal;
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &sa, &relay.oldEnd[i]);
  for (std::size_t i = 0; i < std::size(kJobSignals); ++i) sigaction(kJobSignals[i], &sa, &relay.oldJob[i]);
  sa.sa_handler = onPipeSignal;
  sigaction(SIGPIPE, &sa, &relay.oldPipe);
  sa.sa_handler = onFatalSignal;
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &sa, &relay.oldFatal[i]);
}

void releaseSignals() {
  if (relayPipe[0] < 0) return;
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &relay.oldEnd[i], nullptr);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &relay.oldFatal[i], nullptr);
  for (std::size_t i = 0; i < std::size(kJobSignals); ++i) sigaction(kJobSignals[i], &relay.oldJob[i], nullptr);
  sigaction(SIGPIPE, &relay.oldPipe, nullptr);
  relay.watcher = {};
  std::lock_guard lk(relay.mu);
  relay.target = nullptr;
}

void setInExec(bool on) {
  std::lock_guard lk(relay.mu);
  relay.inExec = on;
}

// Stops the process as SIGTSTP would have without a handler; returns once it is continued (at once when the
// kernel discards the stop, for a process group no shell could continue).
void stopAsTold() {
  struct sigaction dfl {}, ours {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  ::raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace

std::string SignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    default: return fmt::format("signal {}", sig);
  }
}

std::string FaultText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string StackText(std::string_view eol) {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** syms = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format("  {}{}", syms ? syms[i] : "?", eol);
  std::free(syms);
  return out;
}

// ---- Commands ----

std::stop_token CommandStop() { return tlsStop; }

Cmd Batch(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds[0]);
  return [cmds = std::move(cmds)]() -> Msg { return BatchMsg{cmds}; };
}

Cmd Sequence(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds[0]);
  return [cmds = std::move(cmds)]() -> Msg { return SequenceMsg{cmds}; };
}

Cmd Tick(std::chrono::nanoseconds d, std::function<Msg(std::chrono::system_clock::time_point)> fn) {
  return [d, fn = std::move(fn)]() -> Msg {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    std::stop_token st = CommandStop();
    if (cv.wait_for(lk, st, d, [] { return false; }) || st.stop_requested()) return {};
    return fn(std::chrono::system_clock::now());
  };
}

Cmd Quit() {
  return []() -> Msg { return QuitMsg{}; };
}
Cmd Raw(std::string bytes) {
  return [b = std::move(bytes)]() -> Msg { return RawMsg{b}; };
}
Cmd ClearScreen() {
  return []() -> Msg { return ClearScreenMsg{}; };
}
Cmd RequestBackgroundColor() { return Raw("\x1b]11;?\x07"); }
Cmd ReadClipboard() { return Raw("\x1b]52;c;?\x07"); }
std::string ClipboardSequence(std::string_view text) { return "\x1b]52;c;" + detail::Base64Encode(text) + "\x07"; }
Cmd SetClipboard(std::string_view text) { return Raw(ClipboardSequence(text)); }

Cmd Exec(std::vector<std::string> argv, std::function<Msg(Status)> done, std::vector<std::string> env) {
  return [argv = std::move(argv), done = std::move(done), env = std::move(env)]() -> Msg {
    return ExecMsg{argv, env, done};
  };
}

// ---- Streams ----

struct FdInput::Saved {
  termios t;
};

FdInput::FdInput(int fd) : fd_(fd) {}
FdInput::~FdInput() { (void)RestoreMode(); }

bool FdInput::IsTerminal() const { return isatty(fd_) == 1; }

Result<std::size_t> FdInput::Read(char* buf, std::size_t n, std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (r < 0) {
    if (errno == EINTR) return 0;
    return Fail("read input: {}", std::strerror(errno));
  }
  if (r == 0) return 0;
  ssize_t got = ::read(fd_, buf, n);
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return 0;
    return Fail("read input: {}", std::strerror(errno));
  }
  if (got == 0) return FailCode("eof", "end of input");
  return static_cast<std::size_t>(got);
}

Status FdInput::MakeRaw() {
  if (raw_ || !IsTerminal()) return Ok();
  termios t;
  if (tcgetattr(fd_, &t) != 0) return Fail("terminal mode: {}", std::strerror(errno));
  saved_ = std::make_unique<Saved>(Saved{t});
  cfmakeraw(&t);
  if (tcsetattr(fd_, TCSAFLUSH, &t) != 0) return Fail("terminal mode: {}", std::strerror(errno));
  raw_ = true;
  return Ok();
}

Status FdInput::RestoreMode() {
  if (!raw_) return Ok();
  raw_ = false;
  if (tcsetattr(fd_, TCSAFLUSH, &saved_->t) != 0) return Fail("terminal mode: {}", std::strerror(errno));
  return Ok();
}

std::optional<WindowSizeMsg> FdInput::Size() {
  winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return WindowSizeMsg{ws.ws_col, ws.ws_row};
}

Status FdOutput::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail("write output: {}", std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
}

// ---- The program ----

// What the program shares with its reader and with commands that may outlive it.
struct Program::Shared {
  Chan<Msg> queue{1 << 16};
  // Messages queued and messages the update thread is done with, so that the input thread can tell when everything
  // queued before a key it holds back has been dealt with.
  std::atomic<std::uint64_t> sent{0}, handled{0};
  bool post(Msg m) {
    if (!queue.Send(std::move(m))) return false;
    sent.fetch_add(1);
    return true;
  }
  bool tryPost(Msg m) {
    if (!queue.TrySend(std::move(m))) return false;
    sent.fetch_add(1);
    return true;
  }
  std::stop_source stop;
  std::atomic<bool> killed{false};
  // Set before killed when the input can give no more keys: the program then ends with this error.
  std::optional<Error> inputErr;
  // The reader is paused while a child process owns the terminal.
  std::mutex mu;
  std::condition_variable cv;
  bool pause = false, paused = false;
  std::jthread reader;
  std::jthread winch;  // hands each resize over as it happens
};

Program::Program(std::unique_ptr<Model> model, Options opts)
    : model_(std::move(model)), opts_(std::move(opts)), shared_(std::make_shared<Shared>()) {
  if (!opts_.In) opts_.In = std::make_shared<FdInput>(STDIN_FILENO);
  if (!opts_.Out) opts_.Out = std::make_shared<FdOutput>(STDOUT_FILENO);
  opts_.FPS = std::clamp(opts_.FPS, 1, 120);
  if (opts_.ColorProfile) {
    profile_ = *opts_.ColorProfile;
  } else {
    bool tty = !opts_.Env.empty();
    if (auto* o = dynamic_cast<FdOutput*>(opts_.Out.get())) tty = isatty(o->Fd()) == 1;
    profile_ = DetectProfile([this](std::string_view k) { return Getenv(k); }, tty);
  }
  renderer_ = Renderer(profile_);
  term_ = dynamic_cast<Terminal*>(opts_.In.get());
  if (auto* f = dynamic_cast<FdInput*>(opts_.In.get()); f && !f->IsTerminal()) term_ = nullptr;
}

Program::~Program() {
  shared_->stop.request_stop();
  shared_->queue.Close();
  if (shared_->reader.joinable()) {
    shared_->reader.request_stop();
    shared_->reader.join();
  }
}

std::string Program::Getenv(std::string_view name) const {
  if (opts_.Env.empty()) {
    std::string n(name);
    const char* v = std::getenv(n.c_str());
    return v ? v : "";
  }
  for (auto it = opts_.Env.rbegin(); it != opts_.Env.rend(); ++it) {
    if (it->size() > name.size() && it->compare(0, name.size(), name) == 0 && (*it)[name.size()] == '=') {
      return it->substr(name.size() + 1);
    }
  }
  return "";
}

void Program::Send(Msg m) { (void)shared_->post(std::move(m)); }
void Program::Quit() { Send(QuitMsg{}); }
Error Program::killedErr() {
  std::lock_guard lk(shared_->mu);
  if (shared_->inputErr) return *shared_->inputErr;
  return Error("program was killed", kProgramKilled);
}

void Program::Stop() {
  halt();
  Quit();
}

void Program::Signal(int sig) {
  halt();
  Send(SignalMsg{sig});
}

void Program::halt() {
  halting_ = true;
  std::shared_ptr<Busy> b;
  {
    std::lock_guard lk(drawMu_);
    b = busy_;
  }
  if (b) b->Halt();
}

void Program::Kill() {
  halt();
  shared_->killed = true;
  shared_->stop.request_stop();
  shared_->queue.Close();
}

Status Program::write(std::string_view bytes) {
  if (bytes.empty()) return Ok();
  return opts_.Out->Write(bytes);
}

// A command that gets no thread (the process is out of threads or memory) ends the program as a fault in a command
// does, which keeps the user's work, rather than ending the whole process.
void Program::noThread(const std::exception& e) {
  (void)shared_->tryPost(PanicMsg{fmt::format("can't start a thread: {}", e.what())});
}

void Program::runCmd(Cmd c) {
  if (!c) return;
  // Detached: quitting never waits for a long command; its late message finds the queue closed.
  try {
    std::thread([c = std::move(c), sh = shared_] {
      tlsStop = sh->stop.get_token();
      Msg m;
      try {
        m = c();
      } catch (...) {
        m = PanicMsg{FaultText(std::current_exception())};
      }
      if (!m.Empty() && !sh->stop.stop_requested()) (void)sh->post(std::move(m));
    }).detach();
  } catch (const std::exception& e) {
    noThread(e);
  }
}

void Program::runSequence(std::vector<Cmd> cmds) {
  try {
    std::thread([cmds = std::move(cmds), sh = shared_] {
      tlsStop = sh->stop.get_token();
      for (const Cmd& c : cmds) {
        if (sh->stop.stop_requested()) return;
        Msg m;
        try {
          m = c();
        } catch (...) {
          m = PanicMsg{FaultText(std::current_exception())};
        }
        if (!m.Empty()) (void)sh->post(std::move(m));
      }
    }).detach();
  } catch (const std::exception& e) {
    noThread(e);
  }
}

void Program::readLoop(std::stop_token st) {
  Parser parser;
  std::vector<Msg> msgs;
  char buf[4096];
  unsigned seenWinch = winchCount.load();
  // An Esc typed while the update thread has work before it (an update under way, or messages still queued) is
  // held back, with what is typed after it, since that work may turn out long: once an update has run for
  // BusyAfter the Esc goes to Interrupt, as one typed from then on does; once everything queued before it is done,
  // it goes on as a key.
  std::vector<Msg> held;
  std::uint64_t heldAfter = 0;  // the messages queued before the held Esc
  auto release = [&] {
    for (auto& h : held) Send(std::move(h));
    held.clear();
  };
  auto isEsc = [](const Msg& m) {
    const auto* k = m.As<KeyPressMsg>();
    return k && k->Code == KeyEscape && k->Mod == 0;
  };
  while (!st.stop_requested()) {
    {
      std::unique_lock lk(shared_->mu);
      if (shared_->pause) {
        release();
        shared_->paused = true;
        shared_->cv.notify_all();
        shared_->cv.wait(lk, [&] { return !shared_->pause || st.stop_requested(); });
        shared_->paused = false;
        parser = Parser();
        continue;
      }
    }
    auto timeout = parser.Pending() ? opts_.EscTimeout : std::chrono::milliseconds(50);
    if (!held.empty()) timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::milliseconds(5));
    auto n = opts_.In->Read(buf, sizeof buf, timeout);
    if (!n) {
      // Without input no key can ever come again, so waiting on would hang: the program ends with why.
      if (!st.stop_requested()) {
        {
          std::lock_guard lk(shared_->mu);
          shared_->inputErr = Is(n.error(), "eof") ? Error("the input ended: no more keys can come", "eof") : n.error();
        }
        Kill();
      }
      break;
    }
    msgs.clear();
    if (*n == 0) {
      if (parser.Pending()) parser.Flush(msgs);
    } else {
      parser.Feed(std::string_view(buf, *n), msgs);
    }
    // While the update thread is held up, Esc goes to what holds it, and the screen says what that is.
    std::shared_ptr<Busy> watch;
    {
      std::lock_guard lk(drawMu_);
      watch = busy_;
    }
    std::shared_ptr<Busy> b = watch && busyLong() ? watch : nullptr;
    if (!held.empty()) {
      if (b) {
        msgs.insert(msgs.begin(), std::make_move_iterator(held.begin()), std::make_move_iterator(held.end()));
        held.clear();
      } else if (shared_->handled.load() >= heldAfter) {
        release();
      }
    }
    for (auto& m : msgs) {
      if (!held.empty()) {
        held.push_back(std::move(m));
        continue;
      }
      if (isEsc(m)) {
        if (b && b->Interrupt()) continue;
        if (!b && watch && (busySince_.load() != 0 || shared_->handled.load() < shared_->sent.load())) {
          heldAfter = shared_->sent.load();
          held.push_back(std::move(m));
          continue;
        }
      }
      Send(std::move(m));
    }
    if (b) drawBusy();
    if (term_ && winchPipe[0] < 0 && winchCount.load() != seenWinch) {
      seenWinch = winchCount.load();
      if (auto sz = term_->Size()) Send(*sz);
    }
  }
}

void Program::setupTerminal() {
  if (term_ && !termRaw_) {
    termios mode{};
    bool known = opts_.Signals && ::tcgetattr(term_->Fd(), &mode) == 0;
    if (term_->MakeRaw()) {
      termRaw_ = true;
      if (known) {
        restoring.haveMode = false;
        restoring.mode = mode;
        restoring.inFd = term_->Fd();
        restoring.haveMode = true;
      }
    }
  }
}

void Program::restoreTerminal() {
  if (opts_.Signals) {
    restoring.len = 0;
    restoring.haveMode = false;
    published_.clear();
  }
  (void)write(renderer_.Restore());
  if (term_ && termRaw_) {
    (void)term_->RestoreMode();
    termRaw_ = false;
  }
}

void Program::publishRestore() {
  if (!opts_.Signals) return;
  std::string bytes = renderer_.RestoreBytes();
  if (bytes == published_) return;
  published_ = bytes;
  restoring.len = 0;
  std::size_t n = std::min(bytes.size(), sizeof restoring.bytes);
  std::memcpy(restoring.bytes, bytes.data(), n);
  restoring.len = n;
}

bool Program::busyLong() const {
  std::int64_t since = busySince_.load();
  if (since == 0) return false;
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return now - std::chrono::nanoseconds(since) >= BusyAfter;
}

void Program::drawBusy() {
  std::lock_guard lk(drawMu_);
  if (!busy_ || !busyLong()) return;
  std::string line = busy_->Status();
  if (line == busyLine_) return;
  busyLine_ = line;
  Frame f = last_;
  if (!line.empty()) {
    // The bottom line of the frame, the one that shows the state of things, gives way to the busy line.
    std::size_t cut = f.Content.rfind('\n');
    f.Content.resize(cut == std::string::npos ? 0 : cut + 1);
    f.Content += "\x1b[7m" + PadRight(Truncate(line, renderer_.Width()), renderer_.Width()) + "\x1b[0m";
  }
  (void)write(renderer_.Render(std::move(f)));
}

void Program::beginBusy() {
  busySince_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count() |
                   1);
}

void Program::endBusy() {
  auto watch = model_ ? model_->Watch() : nullptr;
  // Taking the lock waits for a busy frame being drawn; the next ones see that the update thread is free.
  std::lock_guard lk(drawMu_);
  busySince_.store(0);
  busy_ = std::move(watch);
  busyLine_.clear();
  if (halting_ && busy_) busy_->Halt();
}

Status Program::panic(std::string_view what) {
  std::string stack = StackText("\r\n");
  restoreTerminal();
  (void)write(fmt::format("program panicked: {}\r\n{}", what, stack));
  return FailCode(kProgramPanicked, fmt::format("program panicked: {}", what));
}

void Program::handOver() {
  {
    std::unique_lock lk(shared_->mu);
    shared_->pause = true;
    if (shared_->reader.joinable()) shared_->cv.wait(lk, [&] { return shared_->paused; });
  }
  restoreTerminal();
}

void Program::takeBack() {
  setupTerminal();
  // Whatever drew on the screen meanwhile is gone with the next frame, drawn in full.
  renderer_.Invalidate();
  {
    std::lock_guard lk(shared_->mu);
    shared_->pause = false;
    shared_->cv.notify_all();
  }
}

void Program::suspend(int sig) {
  if (sig == SIGTSTP) {
    handOver();
    stopAsTold();
    takeBack();
  } else {
    // Continued after a stop that was not ours to take (SIGSTOP): the shell may have drawn over the frame.
    renderer_.Invalidate();
  }
  // The window may have changed size while the process was stopped.
  if (term_)
    if (auto sz = term_->Size()) Send(*sz);
}

Status Program::exec(const ExecMsg& e) {
  if (e.Argv.empty()) return Fail("exec: no program");
  if (opts_.Signals) setInExec(true);
  handOver();
  std::vector<char*> argv;
  for (const auto& a : e.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** p = environ; *p; ++p) envs.emplace_back(*p);
  for (const auto& kv : opts_.Env) envs.push_back(kv);
  for (const auto& kv : e.Env) envs.push_back(kv);
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (term_) {
    posix_spawn_file_actions_adddup2(&fa, term_->Fd(), STDIN_FILENO);
  }
  if (auto* o = dynamic_cast<FdOutput*>(opts_.Out.get())) {
    posix_spawn_file_actions_adddup2(&fa, o->Fd(), STDOUT_FILENO);
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  Status st = Ok();
  if (rc != 0) {
    st = Fail("run {}: {}", e.Argv[0], std::strerror(rc));
  } else {
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(ws) && WEXITSTATUS(ws) != 0) st = Fail("{}: exit status {}", e.Argv[0], WEXITSTATUS(ws));
    else if (WIFSIGNALED(ws)) st = Fail("{}: killed by signal {}", e.Argv[0], WTERMSIG(ws));
  }
  takeBack();
  if (opts_.Signals) setInExec(false);
  return st;
}

Status Program::Run() {
  int w = 80, h = 24;
  if (opts_.InitialSize) {
    w = opts_.InitialSize->Width, h = opts_.InitialSize->Height;
  } else if (term_) {
    if (auto sz = term_->Size()) w = sz->Width, h = sz->Height;
  }
  if (term_) installWinch();
  if (opts_.Signals) {
    if (auto* o = dynamic_cast<FdOutput*>(opts_.Out.get())) restoring.outFd = o->Fd();
    takeSignals(this);
  }
  setupTerminal();
  renderer_.SetSize(w, h);
  shared_->reader = std::jthread([this](std::stop_token st) { readLoop(st); });
  if (term_ && winchPipe[0] >= 0)
    shared_->winch = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        pollfd p{winchPipe[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char got[64];
        while (::read(winchPipe[0], got, sizeof got) > 0) {
        }
        if (auto sz = term_->Size()) Send(*sz);
      }
    });
  Status result = loop();
  if (opts_.Signals) {
    releaseSignals();
    restoring.outFd = -1;
    restoring.inFd = -1;
  }
  shared_->stop.request_stop();
  shared_->reader.request_stop();
  {
    std::lock_guard lk(shared_->mu);
    shared_->pause = false;
    shared_->cv.notify_all();
  }
  shared_->reader.join();
  if (shared_->winch.joinable()) {
    shared_->winch.request_stop();
    shared_->winch.join();
  }
  shared_->queue.Close();
  return result;
}

namespace {

// The program whose Update runs on this thread, for DrawNow.
thread_local Program* updating = nullptr;

}  // namespace

bool DrawNow(const Frame& f) {
  Program* p = updating;
  if (p == nullptr) return false;
  bool wrote = false;
  {
    // The frame stands for the rest of the update: a busy line is drawn over it, not over the frame before. The
    // input thread draws busy frames meanwhile, so the renderer is read, the restore bytes included, under the lock.
    std::lock_guard lk(p->drawMu_);
    p->last_ = f;
    p->busyLine_.clear();
    wrote = bool(p->write(p->renderer_.Render(f)));
    if (wrote) p->publishRestore();
  }
  if (!wrote) return false;
  p->drawBusy();
  return true;
}

Status Program::loop() {
  using clock = std::chrono::steady_clock;
  const auto frame = std::chrono::nanoseconds(1'000'000'000 / opts_.FPS);
  auto nextFrame = clock::now();
  bool dirty = true;
  bool quitting = false;
  std::string fault;  // what the last caught exception said

  auto update = [&](const Msg& m) -> bool {
    struct inUpdate {
      Program* was;
      explicit inUpdate(Program* p) : was(std::exchange(updating, p)) {}
      ~inUpdate() { updating = was; }
    } scope(this);
    try {
      beginBusy();
      Step s = model_->Update(m);
      if (s.next) model_ = std::move(s.next);
      endBusy();
      runCmd(std::move(s.cmd));
    } catch (...) {
      endBusy();
      fault = FaultText(std::current_exception());
      return false;
    }
    dirty = true;
    return true;
  };
  auto draw = [&]() -> std::optional<std::string> {
    try {
      beginBusy();
      Frame f = model_->View();
      endBusy();
      last_ = f;
      return renderer_.Render(std::move(f));
    } catch (...) {
      endBusy();
      fault = FaultText(std::current_exception());
      return std::nullopt;
    }
  };

  try {
    runCmd(model_->Init());
    endBusy();
  } catch (...) {
    return panic("in Init: " + FaultText(std::current_exception()));
  }
  if (!update(WindowSizeMsg{renderer_.Width(), renderer_.Height()})) return panic("in Update: " + fault);

  // The model has its say before the program ends on a signal; then the terminal is put back.
  auto signalled = [&](int sig) -> Status {
    if (!update(SignalMsg{sig})) return panic("in Update: " + fault);
    restoreTerminal();
    return std::unexpected(
        Error(fmt::format("{} ({})", kProgramSignalled, SignalName(sig)), kProgramSignalled).WithDetail(Signalled{sig}));
  };
  // A terminal whose input ended has hung up: whether its SIGHUP or the end of its input comes first, the
  // program ends the same way.
  auto hungUp = [&] {
    if (!opts_.Signals || !term_) return false;
    std::lock_guard lk(shared_->mu);
    return shared_->inputErr.has_value();
  };

  while (true) {
    if (shared_->killed) {
      if (hungUp()) return signalled(SIGHUP);
      restoreTerminal();
      return std::unexpected(killedErr());
    }
    std::optional<Msg> got;
    auto now = clock::now();
    if (dirty && now >= nextFrame) {
      auto bytes = draw();
      if (!bytes) return panic("in View: " + fault);
      if (auto st = write(*bytes); !st) {
        restoreTerminal();
        return st;
      }
      publishRestore();
      dirty = false;
      nextFrame = now + frame;
      if (quitting) break;
      continue;
    }
    if (quitting) {
      dirty = true;
      continue;
    }
    got = dirty ? shared_->queue.RecvFor(nextFrame - now) : shared_->queue.Recv();
    if (!got) {
      if (shared_->killed || shared_->queue.Closed()) {
        if (hungUp()) return signalled(SIGHUP);
        restoreTerminal();
        return std::unexpected(killedErr());
      }
      continue;
    }
    struct handledOne {
      Shared& sh;
      ~handledOne() { sh.handled.fetch_add(1); }
    } counted{*shared_};
    Msg& m = *got;
    if (auto* sg = m.As<SignalMsg>()) return signalled(sg->Signal);
    if (m.Is<QuitMsg>()) {
      quitting = true;
      nextFrame = clock::now();
      continue;
    }
    if (auto* b = m.As<BatchMsg>()) {
      for (auto& c : b->Cmds) runCmd(std::move(c));
      continue;
    }
    if (auto* q = m.As<SequenceMsg>()) {
      runSequence(std::move(q->Cmds));
      continue;
    }
    if (auto* r = m.As<RawMsg>()) {
      (void)write(r->Bytes);
      continue;
    }
    if (m.Is<ClearScreenMsg>()) {
      (void)write(renderer_.Clear());
      dirty = true;
      continue;
    }
    if (auto* p = m.As<PanicMsg>()) return panic("in a command: " + p->What);
    if (auto* e = m.As<ExecMsg>()) {
      Status st = exec(*e);
      if (e->Done && !update(e->Done(st))) return panic("in Update: " + fault);
      dirty = true;
      continue;
    }
    if (auto* j = m.As<JobMsg>()) {
      suspend(j->Signal);
      dirty = true;
      continue;
    }
    if (auto* ws = m.As<WindowSizeMsg>()) {
      renderer_.SetSize(ws->Width, ws->Height);
      // A terminal may rewrap or scroll what it shows on any resize: only a whole frame is certain to be right.
      renderer_.Invalidate();
    }
    if (!update(m)) return panic("in Update: " + fault);
  }
  restoreTerminal();
  return Ok();
}

}  // namespace qel::tui
