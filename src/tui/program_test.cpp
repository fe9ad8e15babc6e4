#include "tui/program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qel::tui {
namespace {

class CaptureOutput : public Output {
 public:
  Status Write(std::string_view b) override {
    std::lock_guard lk(mu_);
    data_.append(b);
    return Ok();
  }
  std::string Data() {
    std::lock_guard lk(mu_);
    return data_;
  }

 private:
  std::mutex mu_;
  std::string data_;
};

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    r = fds[0], w = fds[1];
  }
  ~Pipe() {
    close(r);
    if (w >= 0) close(w);
  }
  void Write(std::string_view s) { ASSERT_EQ(write(w, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
};

// A program's options for a small terminal whose keys come from the pipe.
Options piped(const Pipe& in, std::shared_ptr<Output> out, bool signals = false) {
  Options o;
  o.In = std::make_shared<FdInput>(in.r);
  o.Out = std::move(out);
  o.Signals = signals;
  o.InitialSize = WindowSizeMsg{40, 10};
  o.ColorProfile = Profile::TrueColor;
  return o;
}

struct Ticked {
  int n;
};

// Records what it is given; "q" quits, "t" starts two ticks in a batch, "p" faults in View.
class Recorder : public Model {
 public:
  std::vector<std::string> seen;
  bool faultInView = false;
  bool waitForPaste = false;  // the second tick quits only once a paste has come
  bool pasted = false;
  std::atomic<bool> running{false};  // Update has run: the program has taken the signals
  CaptureOutput* out = nullptr;       // where the program writes, read during "w"
  bool drewNow = false;
  std::string outAtWork;

  Cmd Init() override { return {}; }
  Step Update(const Msg& m) override {
    if (auto* k = m.As<KeyPressMsg>()) {
      seen.push_back(k->String());
      if (k->String() == "q") return Quit();
      if (k->String() == "t") {
        // The second tick comes well after the first, so that their order holds on a loaded machine too.
        return Batch({Tick(std::chrono::milliseconds(5), [](auto) { return Msg(Ticked{1}); }), Cmd{},
                      Tick(std::chrono::milliseconds(200), [](auto) { return Msg(Ticked{2}); })});
      }
      if (k->String() == "s") return Sequence({Raw("<one>"), Cmd{}, Raw("<two>"), Quit()});
      if (k->String() == "p") faultInView = true;
      if (k->String() == "u") throw std::runtime_error("update broke");
      if (k->String() == "w") {
        // Long work: the frame that says so is on the terminal before the work ends.
        Frame busy;
        busy.AltScreen = true;
        busy.Content = "working on it";
        drewNow = DrawNow(busy);
        outAtWork = out ? out->Data() : "";
      }
    } else if (auto* t = m.As<Ticked>()) {
      seen.push_back("tick" + std::to_string(t->n));
      // A message sent from another thread may come after the ticks on a loaded machine: wait for it.
      if (t->n == 2 && waitForPaste && !pasted)
        return Tick(std::chrono::milliseconds(5), [](auto) { return Msg(Ticked{2}); });
      if (t->n == 2) return Quit();
    } else if (auto* w = m.As<WindowSizeMsg>()) {
      seen.push_back("size " + std::to_string(w->Width) + "x" + std::to_string(w->Height));
    } else if (auto* p = m.As<PasteMsg>()) {
      seen.push_back("paste " + p->Text);
      pasted = true;
    } else if (auto* sg = m.As<SignalMsg>()) {
      seen.push_back("signal " + SignalName(sg->Signal));
    }
    if (m.Is<KeyPressMsg>() && m.As<KeyPressMsg>()->String() == "f") std::raise(SIGSEGV);
    running = true;
    return {};
  }
  Frame View() override {
    if (faultInView) throw std::runtime_error("view broke");
    Frame f;
    f.AltScreen = true;
    f.Content = "keys: " + std::to_string(seen.size());
    return f;
  }
};

struct Harness {
  Pipe in;
  std::shared_ptr<CaptureOutput> out = std::make_shared<CaptureOutput>();
  Recorder* model = nullptr;
  std::unique_ptr<Program> prog;

  explicit Harness(bool signals = false, std::shared_ptr<Output> output = nullptr) {
    auto m = std::make_unique<Recorder>();
    model = m.get();
    if (!output) m->out = out.get();
    Options o;
    o.In = std::make_shared<FdInput>(in.r);
    o.Out = output ? output : out;
    o.Signals = signals;
    o.InitialSize = WindowSizeMsg{40, 10};
    o.ColorProfile = Profile::TrueColor;
    prog = std::make_unique<Program>(std::move(m), o);
  }
};

TEST(Program, KeysUpdateAndQuitRestores) {
  Harness h;
  h.in.Write("ab\x1b[200~pasted\x1b[201~q");
  Status st = h.prog->Run();
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(h.model->seen, (std::vector<std::string>{"size 40x10", "a", "b", "paste pasted", "q"}));
  std::string out = h.out->Data();
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);
  // The last frame is drawn before the terminal is restored.
  auto last = out.rfind("keys: 5");
  auto restore = out.rfind("\x1b[?1049l");
  ASSERT_NE(last, std::string::npos);
  ASSERT_NE(restore, std::string::npos);
  EXPECT_LT(last, restore);
}

// A frame drawn from inside Update reaches the terminal before Update returns; outside a program nothing is drawn.
TEST(Program, DrawNowWritesTheFrameBeforeTheUpdateEnds) {
  Harness h;
  h.in.Write("wq");
  ASSERT_TRUE(h.prog->Run());
  EXPECT_TRUE(h.model->drewNow);
  EXPECT_NE(h.model->outAtWork.find("working on it"), std::string::npos) << h.model->outAtWork;
  std::string out = h.out->Data();
  EXPECT_LT(out.find("working on it"), out.rfind("keys: 2")) << "the frame after the update follows";
  Frame f;
  f.Content = "nowhere";
  EXPECT_FALSE(DrawNow(f));
}

// Work that Esc stops, as a recalculation is: "c" runs until its Busy is interrupted (or 20 s pass), "s" is short
// work that Esc cannot stop.
class Stoppable : public Model {
 public:
  std::vector<std::string> seen;
  bool interrupted = false;  // "c" ended on Esc rather than by running out

  class Watch_ : public Busy {
   public:
    explicit Watch_(Stoppable& m) : m_(m) {}
    bool Interrupt() override {
      std::lock_guard lk(m_.mu);
      if (!m_.stoppable) return false;
      m_.stop = true;
      m_.cv.notify_all();
      return true;
    }
    std::string Status() override { return ""; }

   private:
    Stoppable& m_;
  };

  std::mutex mu;
  std::condition_variable cv;
  bool stoppable = false, stop = false;
  int began = 0;  // updates of "c" or "s" begun, for the test's thread to wait on
  int done = 0;   // updates of keys other than "q" ended
  std::shared_ptr<Watch_> watch = std::make_shared<Watch_>(*this);

  Cmd Init() override { return {}; }
  Step Update(const Msg& m) override {
    auto* k = m.As<KeyPressMsg>();
    if (!k) return {};
    std::string name = k->String();
    std::unique_lock lk(mu);
    seen.push_back(name);
    if (name == "q") return Quit();
    if (name == "c") {
      stoppable = true;
      ++began;
      cv.notify_all();
      interrupted = cv.wait_for(lk, std::chrono::seconds(20), [&] { return stop; });
      stoppable = false;
    } else if (name == "s") {
      ++began;
      cv.notify_all();
      lk.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // work, not a wait
      lk.lock();
    }
    ++done;
    cv.notify_all();
    return {};
  }
  Frame View() override {
    Frame f;
    f.Content = "keys: " + std::to_string(seen.size());
    return f;
  }
  std::shared_ptr<Busy> Watch() override { return watch; }
  void await(const int& count, int n) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::seconds(30), [&] { return count >= n; });
  }
};

// An Esc typed as long work begins, before the screen says that it runs, stops it as a later one would; an Esc
// typed during short work still reaches the model, after it.
TEST(Program, AnEscTypedAsLongWorkBeginsStopsIt) {
  Pipe in;
  auto out = std::make_shared<CaptureOutput>();
  auto owned = std::make_unique<Stoppable>();
  Stoppable* m = owned.get();
  Program prog(std::move(owned), piped(in, out));
  std::thread typist([&] {
    in.Write("c");
    m->await(m->began, 1);
    in.Write("\x1b");
    m->await(m->done, 1);
    in.Write("s");
    m->await(m->began, 2);
    in.Write("\x1b");
    m->await(m->done, 3);
    in.Write("q");
  });
  Status st = prog.Run();
  typist.join();
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(m->interrupted) << "the Esc stopped the work";
  EXPECT_EQ(m->seen, (std::vector<std::string>{"c", "s", "esc", "q"}));
}

// A long command picked from a menu, as a sort of many rows is: Enter closes the menu, draws the changed frame at
// once (as a recalculation's start does) and works on, while keys come in and the input thread draws the busy line
// over that frame again and again. The program of the process's own terminal keeps its restore bytes up to date
// with every frame drawn; the sanitizer's build finds any reading of the renderer outside its lock.
class LongPick : public Model {
 public:
  class Watch_ : public Busy {
   public:
    bool Interrupt() override { return true; }
    std::string Status() override { return "Sorting " + std::to_string(++asked) + "…"; }
    std::atomic<int> asked{0};
  };
  std::shared_ptr<Watch_> watch = std::make_shared<Watch_>();
  std::atomic<bool> working{false};
  bool menu = false, sorted = false;

  Cmd Init() override { return {}; }
  Step Update(const Msg& m) override {
    auto* k = m.As<KeyPressMsg>();
    if (!k) return {};
    if (k->String() == "q") return Quit();
    if (k->String() == "m") menu = true;
    if (k->String() == "enter" && menu) {
      menu = false;
      sorted = true;
      working = true;
      for (int i = 0; i < 3; ++i) {
        Frame f = View();
        f.Cursor = Cursor{i, 0};  // each frame moves the cursor: the renderer's state changes with it
        DrawNow(f);
        // Work until the input thread has drawn the busy line a few times over this frame.
        for (int seen = watch->asked; watch->asked < seen + 3;) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      working = false;
    }
    return {};
  }
  Frame View() override {
    Frame f;
    f.AltScreen = true;
    f.Content = std::string(menu ? "› sort sheet" : sorted ? "1 2 3" : "3 2 1") + "\nREADY";
    return f;
  }
  std::shared_ptr<Busy> Watch() override { return watch; }
};

TEST(Program, AFrameDrawnDuringLongWorkSharesTheRendererWithTheBusyLine) {
  Pipe in;
  auto out = std::make_shared<CaptureOutput>();
  auto owned = std::make_unique<LongPick>();
  LongPick* m = owned.get();
  Program prog(std::move(owned), piped(in, out, true));
  std::thread typist([&] {
    in.Write("m");
    in.Write("\r");
    while (!m->working) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Keys while it works: each one has the input thread ask the busy line again and draw it.
    while (m->working) {
      in.Write("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    in.Write("q");
  });
  Status st = prog.Run();
  typist.join();
  ASSERT_TRUE(st) << st.error().Message();
  std::string bytes = out->Data();
  EXPECT_NE(bytes.find("1 2 3"), std::string::npos) << "the changed frame was drawn";
  EXPECT_NE(bytes.find("Sorting"), std::string::npos) << "the busy line was drawn over it";
}

TEST(Program, SequenceWritesBeforeItQuits) {
  for (int i = 0; i < 20; ++i) {
    Harness h;
    h.in.Write("s");
    ASSERT_TRUE(h.prog->Run());
    std::string out = h.out->Data();
    auto one = out.find("<one>"), two = out.find("<two>"), restore = out.rfind("\x1b[?1049l");
    ASSERT_NE(two, std::string::npos) << "run " << i;
    EXPECT_LT(one, two);
    EXPECT_LT(two, restore);
  }
}

TEST(Program, BatchedTicksAndSendFromAnotherThread) {
  Harness h;
  h.model->waitForPaste = true;
  std::thread t([&] {
    h.prog->Send(PasteMsg{"from outside"});
    h.prog->Send(KeyPressMsg{});
  });
  h.in.Write("t");
  ASSERT_TRUE(h.prog->Run());
  t.join();
  auto& s = h.model->seen;
  EXPECT_NE(std::find(s.begin(), s.end(), "paste from outside"), s.end());
  auto t1 = std::find(s.begin(), s.end(), "tick1"), t2 = std::find(s.begin(), s.end(), "tick2");
  ASSERT_NE(t1, s.end());
  ASSERT_NE(t2, s.end());
  EXPECT_LT(t1, t2);
}

TEST(Program, FaultInViewIsAPanicAndRestores) {
  Harness h;
  h.in.Write("p");
  Status st = h.prog->Run();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kProgramPanicked));
  std::string out = h.out->Data();
  auto restore = out.find("\x1b[?1049l");
  auto report = out.find("program panicked: in View: view broke");
  ASSERT_NE(restore, std::string::npos);
  ASSERT_NE(report, std::string::npos);
  EXPECT_LT(restore, report);
}

TEST(Program, FaultInUpdateIsAPanic) {
  Harness h;
  h.in.Write("u");
  Status st = h.prog->Run();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kProgramPanicked));
  EXPECT_NE(h.out->Data().find("update broke"), std::string::npos);
}

TEST(Program, KillEndsWithItsOwnError) {
  Harness h;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    h.prog->Kill();
  });
  Status st = h.prog->Run();
  t.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kProgramKilled));
  EXPECT_NE(h.out->Data().find("\x1b[?2004l"), std::string::npos);
}

TEST(Program, EndingSignalsReachUpdateAndEndTheRun) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    struct sigaction before {};
    sigaction(sig, nullptr, &before);
    Harness h(true);
    std::thread t([&] {
      while (!h.model->running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::kill(::getpid(), sig);
    });
    Status st = h.prog->Run();
    t.join();
    ASSERT_FALSE(st) << SignalName(sig);
    EXPECT_TRUE(Is(st.error(), kProgramSignalled));
    const Signalled* got = Detail<Signalled>(st.error());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Signal, sig);
    EXPECT_EQ(h.model->seen.back(), "signal " + SignalName(sig)) << "the model has its say first";
    EXPECT_NE(h.out->Data().rfind("\x1b[?1049l"), std::string::npos) << "the terminal is put back";
    struct sigaction after {};
    sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the handler the process had is back";
  }
}

// A write to a reader that has gone fails where it is made; the signal it raises ends nothing.
TEST(Program, ABrokenPipeEndsNothing) {
  Harness h(true);
  std::thread t([&] {
    while (!h.model->running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(::getpid(), SIGPIPE);
    h.in.Write("q");
  });
  Status st = h.prog->Run();
  t.join();
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(h.model->seen.back(), "q");
  struct sigaction after {};
  sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL) << "the process's own disposition is back";
}

// Continued after a stop it did not take itself (SIGSTOP), the program draws its whole frame again: the shell may
// have written over it.
TEST(Program, AContinueDrawsTheWholeFrame) {
  Harness h(true);
  auto repaints = [&] {
    std::string out = h.out->Data();
    int n = 0;
    for (std::size_t at = 0; (at = out.find("\x1b[H\x1b[2J", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  std::thread t([&] {
    while (repaints() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(::getpid(), SIGCONT);
    // Not a timing: the bound after which the repaint is taken as never coming.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         repaints() < 2 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    h.in.Write("q");
  });
  Status st = h.prog->Run();
  t.join();
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(repaints(), 2);
}

// A fault no one can catch puts the terminal back from its handler and then takes its usual course.
TEST(ProgramDeathTest, AFatalSignalRestoresTheTerminalAndEnds) {
  char path[] = "/tmp/qel-tui-fatal-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  EXPECT_EXIT(
      {
        Harness h(true, std::make_shared<FdOutput>(fd));
        // The fault comes once a frame has set the terminal up.
        std::thread([&h, fd] {
          while (::lseek(fd, 0, SEEK_END) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          h.in.Write("f");
        }).detach();
        (void)h.prog->Run();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::string out(4096, '\0');
  ssize_t n = ::pread(fd, out.data(), out.size(), 0);
  ::close(fd);
  ::unlink(path);
  ASSERT_GT(n, 0);
  out.resize(std::size_t(n));
  auto entered = out.find("\x1b[?1049h"), left = out.rfind("\x1b[?1049l");
  ASSERT_NE(entered, std::string::npos);
  ASSERT_NE(left, std::string::npos) << "the alternate screen is left";
  EXPECT_LT(entered, left);
  EXPECT_NE(out.find("\x1b[?25h", left), std::string::npos) << "the cursor is shown";
}

TEST(Program, ResizeReachesModelAndRenderer) {
  Harness h;
  std::thread t([&] {
    h.prog->Resize(100, 30);
    h.prog->Quit();
  });
  ASSERT_TRUE(h.prog->Run());
  t.join();
  auto& s = h.model->seen;
  EXPECT_NE(std::find(s.begin(), s.end(), "size 100x30"), s.end());
}

// A terminal whose reads wait until released, however long their timeout: only a wake-up of its own can bring a
// resize to the program while a read waits.
class stuckTerminal : public Input, public Terminal {
 public:
  Result<std::size_t> Read(char*, std::size_t, std::chrono::milliseconds) override {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return released; });
    return FailCode("eof", "end of input");
  }
  Status MakeRaw() override { return Ok(); }
  Status RestoreMode() override { return Ok(); }
  std::optional<WindowSizeMsg> Size() override { return WindowSizeMsg{77, 21}; }
  int Fd() const override { return -1; }
  void Release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

class sizeWatcher : public Model {
 public:
  std::atomic<bool> started{false}, resized{false};
  Cmd Init() override { return {}; }
  Step Update(const Msg& m) override {
    if (auto* w = m.As<WindowSizeMsg>()) {
      if (w->Width == 77 && w->Height == 21) resized = true;
      started = true;
    }
    if (m.Is<KeyPressMsg>()) return Quit();
    return {};
  }
  Frame View() override { return Frame{}; }
};

TEST(Program, AResizeWakesTheProgramWhileTheInputWaits) {
  auto term = std::make_shared<stuckTerminal>();
  auto m = std::make_unique<sizeWatcher>();
  sizeWatcher* model = m.get();
  Options o;
  o.In = term;
  o.Out = std::make_shared<CaptureOutput>();
  o.InitialSize = WindowSizeMsg{40, 10};
  o.ColorProfile = Profile::TrueColor;
  Program prog(std::move(m), o);
  std::thread run([&] { (void)prog.Run(); });
  auto until = [](const std::atomic<bool>& flag) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !flag && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return flag.load();
  };
  EXPECT_TRUE(until(model->started));
  std::raise(SIGWINCH);
  EXPECT_TRUE(until(model->resized)) << "the window's new size reached the program while the read waited";
  prog.Send(KeyPressMsg{});
  term->Release();
  run.join();
}

// A terminal may rewrap or scroll what it shows on any resize, to the size it had too: the frame is drawn whole.
TEST(Program, EveryResizeDrawsTheWholeFrame) {
  Harness h;
  std::thread t([&] {
    while (h.out->Data().find("keys: 1") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    h.prog->Resize(40, 10);
    h.prog->Quit();
  });
  ASSERT_TRUE(h.prog->Run());
  t.join();
  std::string out = h.out->Data();
  auto first = out.find("\x1b[H\x1b[2J");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("\x1b[H\x1b[2J", first + 1), std::string::npos) << "drawn in full again";
}

TEST(Program, EnvironmentAndProfile) {
  Options o;
  o.Env = {"TERM=xterm-256color", "NO_COLOR=", "COLORTERM="};
  o.Out = std::make_shared<CaptureOutput>();
  Program p(std::make_unique<Recorder>(), o);
  EXPECT_EQ(p.Getenv("TERM"), "xterm-256color");
  EXPECT_EQ(p.Getenv("HOME"), "");
  EXPECT_EQ(p.ColorProfile(), Profile::ANSI256);
  o.Env.push_back("NO_COLOR=1");
  Program q(std::make_unique<Recorder>(), o);
  EXPECT_EQ(q.ColorProfile(), Profile::None);
}

TEST(Commands, ClipboardAndProbes) {
  EXPECT_EQ(SetClipboard("hello")().As<RawMsg>()->Bytes, "\x1b]52;c;aGVsbG8=\x07");
  EXPECT_EQ(ReadClipboard()().As<RawMsg>()->Bytes, "\x1b]52;c;?\x07");
  EXPECT_EQ(RequestBackgroundColor()().As<RawMsg>()->Bytes, "\x1b]11;?\x07");
  EXPECT_FALSE(Batch({Cmd{}, Cmd{}}));
  Cmd one = Quit();
  EXPECT_TRUE(Batch({Cmd{}, one})().Is<QuitMsg>());
  EXPECT_EQ(Batch({Quit(), Quit()})().As<BatchMsg>()->Cmds.size(), 2u);
}

}  // namespace
}  // namespace qel::tui
