#pragma once
// The full-screen program: a Model driven by messages on an update thread of its own, its frames drawn by a
// renderer, its commands run in the background.
//
// Run() calls Init once, then Update with every message and View whenever something changed (at most FPS times a
// second). Init, Update and View run only on the thread that called Run, so a model needs no locks. Every command
// runs on a thread of its own and its message is queued back to Update. Many programs may run in one process, each
// with its own streams, thread and renderer (one per SSH session).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "tui/msg.h"
#include "tui/render.h"

namespace qel::tui {

struct Step;

// The long work of a model as the program's other threads see it. While one Update or View has run for BusyAfter,
// the input thread hands Esc to Interrupt instead of queueing it, and draws the last frame again with Status as
// its bottom line whenever that changes; the other keys wait in the queue as always. Both are called on the input
// thread while the update thread is busy, so they touch only what the model shares with them under a lock.
class Busy {
 public:
  virtual ~Busy() = default;
  // Esc was pressed meanwhile: true when it stopped something (the key is then used up).
  virtual bool Interrupt() = 0;
  // The bottom line to draw meanwhile; empty leaves the frame as it is.
  virtual std::string Status() = 0;
  // The program ends without waiting for this work (its input is gone, or it is told to stop): what runs now
  // stops as Esc stops it, and so does whatever long work begins before the end. From any thread.
  virtual void Halt() { (void)Interrupt(); }
};
inline constexpr std::chrono::milliseconds BusyAfter{250};

class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd Init() = 0;
  virtual Step Update(const Msg& msg) = 0;
  virtual Frame View() = 0;
  // What the input thread may ask while an Update or View runs long; none by default. Asked on the update thread
  // after Init and after every Update.
  virtual std::shared_ptr<tui::Busy> Watch() { return nullptr; }
};

// What Update gives back: a command, and a replacement model only when the model is to be replaced (a wrapper
// keeps its inner model unless one comes back). After Model, whose destructor its constructors may call.
struct Step {
  Cmd cmd;
  std::unique_ptr<Model> next;

  Step() = default;
  Step(Cmd c) : cmd(std::move(c)) {}  // NOLINT: implicit, so that `return cmd;` works
  Step(std::unique_ptr<Model> m, Cmd c = {}) : cmd(std::move(c)), next(std::move(m)) {}
};

// ---- Commands ----

// The commands that are not empty, run concurrently: none gives no command, one gives that command. The result is
// a command returning BatchMsg, so that a wrapper can wrap every nested command before the program runs it.
Cmd Batch(std::vector<Cmd> cmds);
// The commands that are not empty, one after another on one thread: each one's message is queued before the next
// starts, so Update sees them in order (bytes written before a quit are written).
Cmd Sequence(std::vector<Cmd> cmds);
// After d, fn(now) is the message. Cancelled (no message) when the program stops first.
Cmd Tick(std::chrono::nanoseconds d, std::function<Msg(std::chrono::system_clock::time_point)> fn);
Cmd Quit();
// Bytes written to the terminal as they are.
Cmd Raw(std::string bytes);
Cmd ClearScreen();
// Asks the terminal for its background colour again; the answer arrives as BackgroundColorMsg.
Cmd RequestBackgroundColor();
// Asks for the system clipboard (OSC 52); the answer arrives as ClipboardMsg.
Cmd ReadClipboard();
// Sets the system clipboard (OSC 52).
Cmd SetClipboard(std::string_view text);
// The OSC 52 sequence SetClipboard writes, for hosts that must wrap it (tmux passthrough).
std::string ClipboardSequence(std::string_view text);
// Hands the terminal to a child process (argv[0] looked up in PATH; env entries added to the environment) and takes
// it back when the process exits; then done(status) is the message.
Cmd Exec(std::vector<std::string> argv, std::function<Msg(Status)> done, std::vector<std::string> env = {});

// Within Update, on the program's own thread: writes the frame to the terminal at once, before Update returns, for
// work that will hold the screen still a while (the frame after the update follows as usual). False, and nothing
// drawn, outside an update of a running program.
bool DrawNow(const Frame& f);

// Within a command: the stop token of the program that runs it, requested when the program ends. Long commands
// may poll it; outside a command it is a token that never stops.
std::stop_token CommandStop();

// ---- Streams ----

class Input {
 public:
  virtual ~Input() = default;
  // Waits up to `timeout` for bytes; 0 when none came. A failure (the end of the input included) ends reading.
  virtual Result<std::size_t> Read(char* buf, std::size_t n, std::chrono::milliseconds timeout) = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  virtual Status Write(std::string_view bytes) = 0;
};

// An optional extension of Input for a local terminal: raw mode and the window size.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual Status MakeRaw() = 0;
  virtual Status RestoreMode() = 0;
  virtual std::optional<WindowSizeMsg> Size() = 0;
  virtual int Fd() const = 0;
};

// A file descriptor as input; a terminal one also implements Terminal.
class FdInput : public Input, public Terminal {
 public:
  explicit FdInput(int fd);
  ~FdInput() override;
  Result<std::size_t> Read(char* buf, std::size_t n, std::chrono::milliseconds timeout) override;
  Status MakeRaw() override;
  Status RestoreMode() override;
  std::optional<WindowSizeMsg> Size() override;
  int Fd() const override { return fd_; }
  bool IsTerminal() const;

 private:
  int fd_;
  bool raw_ = false;
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  Status Write(std::string_view bytes) override;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// ---- The program ----

struct Options {
  int FPS = 60;                    // frames a second, at most 120
  std::shared_ptr<Input> In;       // null: standard input
  std::shared_ptr<Output> Out;     // null: standard output
  std::optional<WindowSizeMsg> InitialSize;  // else the terminal's, else 80 × 24
  std::vector<std::string> Env;    // "NAME=value"; empty: the process's environment
  std::optional<Profile> ColorProfile;  // else detected from Env (NO_COLOR, COLORTERM, TERM)
  std::chrono::milliseconds EscTimeout{40};  // how long a lone ESC waits to be told from Alt+key
  // The program of the process's own terminal: SIGTERM, SIGHUP, SIGINT (which raw mode never makes of Ctrl+C),
  // SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM reach Update as a SignalMsg, after which the program ends with a
  // Signalled error; a fatal fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) puts the terminal back before it takes
  // its course. SIGTSTP gives the terminal back and stops; once continued the program takes it again and draws the
  // whole frame. SIGPIPE ends nothing: the write fails instead. One such program at a time.
  bool Signals = false;
};

// A signal that ends the program, given to Update first so that the model can keep what it must.
struct SignalMsg {
  int Signal = 0;
};
// The detail of the error Run gives after a SignalMsg: the signal, for the caller to end the process with.
struct Signalled {
  int Signal = 0;
};
// "SIGTERM", "SIGHUP", "SIGINT", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM"; "signal N" for another.
std::string SignalName(int sig);

// Error codes of Run.
inline constexpr const char* kProgramPanicked = "program panicked";
// The text of a caught fault: its what(), or "unknown exception".
std::string FaultText(std::exception_ptr e);
// The calling thread's stack, one frame a line, each line ending in eol ("\r\n" on a raw terminal).
std::string StackText(std::string_view eol);

inline constexpr const char* kProgramKilled = "program was killed";
inline constexpr const char* kProgramSignalled = "program ended by a signal";

class Program {
 public:
  Program(std::unique_ptr<Model> model, Options opts = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs until a Quit, Kill, signal or fault. A fault (an exception) in Init, Update or View restores the terminal,
  // prints the fault and the stack on it and gives an error with code kProgramPanicked; Kill gives kProgramKilled;
  // a signal taken (Options::Signals) gives kProgramSignalled with a Signalled detail.
  // The terminal is restored on every way out.
  Status Run();
  // Queues a message for Update, from any thread; ignored once the program has ended.
  void Send(Msg m);
  void Quit();
  // Quits without waiting for the model's long work: the Busy halts what the update under way recalculates, and
  // what the updates before the quit would.
  void Stop();
  // An ending signal (Options::Signals): halts the model's long work as Stop does, so that the SignalMsg queued
  // behind the update under way reaches Update at once.
  void Signal(int sig);
  // Ends at once: no further Update, no final frame; the Busy halts the update under way.
  void Kill();
  // The window size changed (an SSH window-change); the renderer and the model get it.
  void Resize(int width, int height) { Send(WindowSizeMsg{width, height}); }
  // A variable of the program's environment ("" when unset).
  std::string Getenv(std::string_view name) const;
  Profile ColorProfile() const { return profile_; }
  // The model, for the caller once Run has returned.
  Model* GetModel() { return model_.get(); }

 private:
  struct Shared;
  Status loop();
  void runCmd(Cmd c);
  void runSequence(std::vector<Cmd> cmds);
  void noThread(const std::exception& e);
  friend bool DrawNow(const Frame& f);
  void readLoop(std::stop_token st);
  // Why the program was killed: its input ended or failed, or Kill was called.
  Error killedErr();
  Status write(std::string_view bytes);
  Status exec(const ExecMsg& e);
  // Gives the terminal up (reader paused, terminal restored) and takes it back (raw mode, reader running, the next
  // frame drawn in full): around a child process and a job-control stop.
  void handOver();
  void takeBack();
  // A job-control signal: SIGTSTP stops the process with the terminal given back; SIGCONT redraws.
  void suspend(int sig);
  void setupTerminal();
  void restoreTerminal();
  // Keeps what a fatal signal's handler writes and restores up to date with the terminal's state.
  void publishRestore();
  // Halts the model's long work, now and in every update to come.
  void halt();
  Status panic(std::string_view what);
  // On the input thread: whether the update thread has been in one Update or View for BusyAfter; drawing the
  // last frame with the busy line.
  bool busyLong() const;
  void drawBusy();
  // On the update thread, around each Update and View.
  void beginBusy();
  void endBusy();

  std::unique_ptr<Model> model_;
  Options opts_;
  Profile profile_ = Profile::ANSI16;
  std::shared_ptr<Shared> shared_;
  Renderer renderer_;
  Terminal* term_ = nullptr;
  bool termRaw_ = false;
  std::string published_;  // the restore bytes last handed to the fatal signal's handler
  // Shared with the input thread while the update thread is busy: when it began (steady clock nanoseconds; 0
  // while not busy), the model's Busy, and under drawMu_ the renderer, the last frame and the busy line drawn.
  std::atomic<std::int64_t> busySince_{0};
  std::mutex drawMu_;
  std::shared_ptr<tui::Busy> busy_;
  std::atomic<bool> halting_{false};  // Stop or Kill came: every Busy the model gives from now on is halted
  Frame last_;
  std::string busyLine_;
};

}  // namespace qel::tui
