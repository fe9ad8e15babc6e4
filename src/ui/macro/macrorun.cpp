// One macro run inside the full-screen program: the trust question that guards every run of code from another
// machine, the screen side of the script host, the hand-over of every host call from the engine's thread to the
// update thread, the bursts in which the update thread serves them, and the end of the run (its undo step, its
// status line, its span).

#include "ui/macro/macrorun.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "macro/host.h"
#include "macro/store.h"
#include "telemetry/telemetry.h"
#include "tui/sanitize.h"
#include "ui/checks.h"
#include "ui/paste.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/commands.h"
#include "ui/widgets/draw/draw.h"
#include "ui/macro/macrorec.h"
#include "ui/macro/macrostate.h"

namespace qel::ui {

namespace {

using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto burstLength = 12ms;
constexpr auto burstGap = 2ms;

struct macroDone {
  macro::Stats stats;
  Status err;
};

// The rendezvous of one run: the engine offers one call at a time and waits until the update thread has taken and
// executed it; the engine's result waits here for the update thread.
struct macroLink {
  std::mutex mu;
  std::condition_variable_any cv;
  const std::function<void()>* call = nullptr;  // offered and not yet taken
  bool acked = false;
  std::optional<macroDone> done;
  bool closed = false;  // the run is being dropped: nobody will take or acknowledge anything again
};

// The full-screen program as the script host sees it. Background work of what the calls start is queued in the
// macro state and handed to the framework after the burst.
class modelScreen final : public macro::Screen {
 public:
  explicit modelScreen(Model& m) : m_(m) {}

  sheet::Sheet& Shown() override { return *m_.sheet; }
  void ShowSheet(sheet::Sheet& s) override { m_.showSheet(&s); }
  macro::Grid Selection() const override {
    return {m_.cur, m_.selecting ? m_.ext : m_.cur, m_.selecting, m_.whole};
  }
  void SetSelection(const macro::Grid& g) override {
    m_.cur = g.Cur;
    m_.ext = g.Ext;
    m_.selecting = g.Selecting;
    m_.whole = g.Whole;
  }
  bool MoveKey(std::string_view key) override { return m_.moveKey(key); }
  std::optional<Rect> WriteChecked(std::string_view label, const std::function<Result<Rect>()>& edit) override {
    return writeChecked(m_, label, edit);
  }
  bool PasteBlock(std::string_view text) override { return pasteText(m_, text); }
  macro::Mode Mode() const override {
    switch (m_.mode_) {
      case ModeReady: return macro::Mode::Ready;
      case ModePrompt: return macro::Mode::Prompt;
      case ModeMenu: return macro::Mode::Menu;
      case ModeError: return macro::Mode::Error;
      default: return macro::Mode::Other;
    }
  }
  std::string TakeError() override {
    std::string e = std::move(m_.errMsg);
    m_.errMsg.clear();
    m_.mode_ = ModeReady;
    return e;
  }
  std::optional<macro::CommandInfo> Command(std::string_view id) const override {
    const command* c = pkg().find(id);
    if (!c) return std::nullopt;
    return macro::CommandInfo{c->title, c->macro, bool(c->answer)};
  }
  bool Available(std::string_view id) const override {
    const command* c = pkg().find(id);
    return c && c->available(m_);
  }
  void RunCommand(std::string_view id) override { queue(m_.runCommand(id)); }
  Status AnswerHook(std::string_view id, std::string_view answer) override {
    const command* c = pkg().find(id);
    telemetry::Span span = m_.spans->Start("command", {telemetry::Attr("id", id)});
    auto [cmd, st] = c->answer(m_, answer);
    span.End();
    queue(std::move(cmd));
    return st;
  }
  std::string PromptLabel() const override { return m_.prompt ? m_.prompt->label : std::string(); }
  void AcceptPrompt(std::string_view answer) override {
    if (!m_.prompt) return;
    m_.entry.line.Set(std::string(answer));
    m_.prompt->fresh = false;
    if (m_.prompt->kind == PromptRange) m_.prompt->typing = true;
    queue(m_.promptDone(m_.prompt->accept(m_, m_.entry, m_.mode_, m_, m_.tabs, m_.point)));
  }
  void CancelPrompt() override {
    if (!m_.prompt) return;
    m_.cancelPrompt();
    if (m_.prompt) closePrompt(m_, m_.entry, m_.mode_, m_, m_.tabs, m_.point);
  }
  macro::Overlay OpenOverlay() const override {
    if (!m_.overlay) return macro::Overlay::None;
    if (dynamic_cast<picker::Picker*>(m_.overlay.get())) return macro::Overlay::Picker;
    if (dynamic_cast<choicebar::Bar*>(m_.overlay.get())) return macro::Overlay::Choice;
    return macro::Overlay::Dialog;
  }
  std::string ChoiceQuestion() const override {
    auto* b = dynamic_cast<choicebar::Bar*>(m_.overlay.get());
    return b ? b->Msg : std::string();
  }
  bool Choose(std::string_view answer) override {
    auto* b = dynamic_cast<choicebar::Bar*>(m_.overlay.get());
    if (!b) return false;
    int i = b->Find(answer);
    if (i < 0) return false;
    queue(b->Choose(i));
    return true;
  }
  std::vector<std::string> PickerTitles() const override {
    std::vector<std::string> out;
    if (auto* p = dynamic_cast<picker::Picker*>(m_.overlay.get()))
      for (const picker::Item& it : p->Items()) out.push_back(it.Title);
    return out;
  }
  bool Pick(std::string_view answer) override {
    auto* p = dynamic_cast<picker::Picker*>(m_.overlay.get());
    if (!p) return false;
    auto [cmd, ok] = p->Answer(answer);
    queue(std::move(cmd));
    return ok;
  }
  void CloseOverlay() override { closeOverlay(m_, m_.entry, m_.mode_); }

 private:
  void queue(tui::Cmd c) {
    if (c) macrosOf(m_.macros).cmds.push_back(std::move(c));
  }
  Model& m_;
};

}  // namespace

struct macroRun {
  std::string name;
  std::shared_ptr<macroLink> link = std::make_shared<macroLink>();
  std::unique_ptr<modelScreen> screen;
  std::unique_ptr<macro::ScriptHost> host;
  std::unique_ptr<macro::Run> run;
  std::function<void()> end;
  clock::time_point start;
  telemetry::Span span;
  std::string print;
  std::chrono::milliseconds orphanAfter{30000};
  // Stopped by Esc or for want of a taker: no further call runs, even before the script reaches its next stop
  // check (the engine looks only every few hundred steps).
  std::atomic<bool> stopped{false};
  bool skipped = false;  // a call was not run; read once the engine's result is in
  std::jthread thread;

  ~macroRun() {
    {
      std::lock_guard lk(link->mu);
      link->closed = true;
    }
    link->cv.notify_all();
    if (run) run->Cancel();
    if (thread.joinable()) thread.join();
  }

  void stop() {
    stopped = true;
    run->Cancel();
  }

  // The engine's hand-over hook, on the engine's thread.
  void handOver(const std::function<void()>& fn) {
    std::unique_lock lk(link->mu);
    if (link->closed || stopped) {
      skipped = true;
      lk.unlock();
      stop();
      return;
    }
    link->call = &fn;
    link->acked = false;
    link->cv.notify_all();
    // No taker within the time: the UI has stopped serving this run, which stops at its next step.
    bool taken = link->cv.wait_for(lk, orphanAfter, [&] { return link->call != &fn || link->closed; });
    if (!taken || link->call == &fn) {
      link->call = nullptr;
      skipped = true;
      lk.unlock();
      stop();
      return;
    }
    link->cv.wait(lk, [&] { return link->acked || link->closed; });
  }
};

namespace {

struct macroCallMsg {
  macroRun* r = nullptr;
};
struct macroDoneMsg {
  macroRun* r = nullptr;
};

// Waits off the update thread for the run's next call or its end.
tui::Cmd waitCmd(macroRun& r) {
  std::shared_ptr<macroLink> link = r.link;
  macroRun* id = &r;
  return [link, id]() -> tui::Msg {
    std::unique_lock lk(link->mu);
    std::stop_token st = tui::CommandStop();
    link->cv.wait(lk, st, [&] { return link->call || link->done || link->closed; });
    if (link->closed || st.stop_requested()) return {};
    if (link->done) return macroDoneMsg{id};
    return macroCallMsg{id};
  };
}

// The offered call, taken; null when none is offered.
const std::function<void()>* take(macroLink& l) {
  const std::function<void()>* c = l.call;
  l.call = nullptr;
  return c;
}

void serveCall(Model& m, macroRun& r, const std::function<void()>& fn) {
  if (r.stopped) {
    // Esc came after the call was offered: it is answered without being run.
    {
      std::lock_guard lk(r.link->mu);
      r.skipped = true;
      r.link->acked = true;
    }
    r.link->cv.notify_all();
    return;
  }
  macro::Settle(*m.book());
  // The macro's writes go ahead as the script says: no protection or undo-cost question interrupts them.
  bool protect = m.protectOK, undo = m.undoOK;
  m.protectOK = m.undoOK = true;
  fn();
  m.protectOK = protect;
  m.undoOK = undo;
  {
    std::lock_guard lk(r.link->mu);
    r.link->acked = true;
  }
  r.link->cv.notify_all();
}

tui::Cmd pending(Model& m, tui::Cmd wait) {
  macroState& s = macrosOf(m.macros);
  std::vector<tui::Cmd> cmds = std::move(s.cmds);
  s.cmds.clear();
  if (wait) cmds.push_back(std::move(wait));
  std::erase_if(cmds, [](const tui::Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds.front());
  return tui::Batch(std::move(cmds));
}

tui::Cmd finishMacro(Model& m, macroRun& r) {
  macroDone done;
  {
    std::lock_guard lk(r.link->mu);
    done = std::move(*r.link->done);
  }
  macroState& s = macrosOf(m.macros);
  std::int64_t before = m.sheet->StateID();
  r.end();
  std::shared_ptr<macroRun> keep = std::move(s.run);
  s.run.reset();
  bool changedBook = m.sheet->StateID() != before;
  syncChanged(m);
  std::string outcome = "ok";
  if (done.err && r.skipped) done.err = std::unexpected(Error("stopped"));
  if (done.err) {
    m.warn.clear();
    m.note = r.print.empty() ? "Ran " + r.name : r.name + ": " + r.print;
  } else {
    const macro::Error* e = macro::ErrorOf(done.err.error());
    if ((e && e->Cancel) || r.skipped) {
      m.warn = "Stopped " + r.name + " with Esc";
      outcome = "cancelled";
    } else {
      m.warn = done.err.error().Message();
      outcome = e && e->Limit ? "limit" : "error";
    }
    if (changedBook) m.warn += "   Ctrl+Z undoes what it did";
  }
  r.span.End({telemetry::Attr("steps", static_cast<std::int64_t>(done.stats.Steps)),
              telemetry::Attr("calls", done.stats.Calls), telemetry::Attr("outcome", outcome)});
  return pending(m, {});
}

tui::Cmd serveMacro(Model& m, macroRun& r) {
  int depth = r.span.IsZero() ? -1 : m.spans->Enter(r.span.Parent());
  struct leave {
    Model& m;
    int depth;
    ~leave() {
      if (depth >= 0) m.spans->Leave(depth);
    }
  } left{m, depth};
  macroLink& l = *r.link;
  auto deadline = clock::now() + burstLength;
  std::unique_lock lk(l.mu);
  if (const std::function<void()>* fn = take(l)) {
    lk.unlock();
    serveCall(m, r, *fn);
    lk.lock();
  }
  auto gap = clock::now() + burstGap;
  while (clock::now() < deadline) {
    // A served call may have replaced the workbook, and the run with it.
    if (macrosOf(m.macros).run.get() != &r) return {};
    l.cv.wait_until(lk, std::min(gap, deadline), [&] { return l.call || l.done; });
    if (l.done && !l.call) {
      lk.unlock();
      return finishMacro(m, r);
    }
    if (const std::function<void()>* fn = take(l)) {
      lk.unlock();
      serveCall(m, r, *fn);
      lk.lock();
      gap = clock::now() + burstGap;
      continue;
    }
    if (clock::now() >= gap) break;
  }
  lk.unlock();
  return pending(m, waitCmd(r));
}

}  // namespace

bool macroRunning(const std::shared_ptr<macroState>& macros) { return macros && macros->run; }

tui::Cmd startMacro(Model& m, const sheet::Macro& mac) {
  if (mac.API > macro::APILevel) {
    m.fail("Macro " + mac.Name + " was written for a newer version of qel");
    return {};
  }
  macroState& s = macrosOf(m.macros);
  auto r = std::make_shared<macroRun>();
  r->name = mac.Name;
  r->start = clock::now();
  r->orphanAfter = s.orphanAfter;
  if (telemetry::Enabled()) r->span = m.spans->Parent().Start("macro", {telemetry::Attr("name", mac.Name)});
  r->end = macro::Begin(*m.book(), sheet::Change{"run macro " + mac.Name, m.selection(), m.sheet});
  r->screen = std::make_unique<modelScreen>(m);
  r->host = std::make_unique<macro::ScriptHost>(*r->screen);
  macroRun* self = r.get();
  macro::Env env;
  env.Host = r->host.get();
  env.Do = [self](const std::function<void()>& fn) { self->handOver(fn); };
  env.Print = [self](std::string_view text) { self->print = std::string(text); };
  env.MaxSteps = macro::DefaultMaxSteps;
  r->run = macro::New(mac.Name, mac.Source, std::move(env));
  s.run = r;
  m.note.clear();
  r->thread = std::jthread([self] {
    auto [stats, st] = self->run->Exec();
    {
      std::lock_guard lk(self->link->mu);
      self->link->done = macroDone{stats, std::move(st)};
    }
    self->link->cv.notify_all();
  });
  return waitCmd(*r);
}

tui::Cmd runMacro(Model& m, const sheet::Macro& mac) {
  if (macroRunning(m.macros)) return {};
  if (recording(m.macros)) {
    m.note = "Stop recording before running a macro";
    return {};
  }
  if (codeTrusted(m.macros, m)) return startMacro(m, mac);
  ask(m, m.mode_, "Trust this file's macros?", true,
      "They were made on another computer and can change the file. Trusting covers all of them from now on.",
      {{"enter", "Run",
        [mac](Model& m) -> tui::Cmd {
          trustCode(m.macros, m);
          return startMacro(m, mac);
        }},
       {"esc", "Cancel", nullptr}});
  return {};
}

bool macroDrops(const std::shared_ptr<macroState>& macros, const tui::Msg& msg) {
  if (!macroRunning(macros)) return false;
  if (auto* k = msg.As<tui::KeyPressMsg>()) {
    if (k->String() == "esc") macros->run->stop();
    return true;
  }
  return msg.Is<tui::MouseClickMsg>() || msg.Is<tui::MouseMotionMsg>() || msg.Is<tui::MouseReleaseMsg>() ||
         msg.Is<tui::MouseWheelMsg>() || msg.Is<tui::PasteMsg>();
}

bool runMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  if (auto* c = msg.As<macroCallMsg>()) {
    if (macroRunning(m.macros) && m.macros->run.get() == c->r) {
      std::shared_ptr<macroRun> r = m.macros->run;
      cmd = serveMacro(m, *r);
    }
    return true;
  }
  if (auto* d = msg.As<macroDoneMsg>()) {
    if (macroRunning(m.macros) && m.macros->run.get() == d->r) {
      std::shared_ptr<macroRun> r = m.macros->run;
      cmd = finishMacro(m, *r);
    }
    return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::string>> runningLine(const std::shared_ptr<macroState>& macros,
                                                               const theme::Theme& th) {
  if (!macroRunning(macros)) return std::nullopt;
  std::vector<std::string> hints{"Esc", "stop"};
  return std::pair{"Running " + tui::StripControls(macros->run->name) + "…", theme::KeyHints(th, hints).Str()};
}

}  // namespace qel::ui
