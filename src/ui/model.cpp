// The model, its start and the update step: drop rules, bookkeeping, dispatch by message and by mode, the READY-mode
// key chain, the wheel, the focus the view follows, and ERROR mode.

#include "ui/model.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "sheet/calc/passhook.h"
#include "sheet/workbook.h"
#include "ui/calcwatch.h"
#include "ui/commands.h"
#include "ui/hooks.h"

namespace qel::ui {

std::string_view String(mode m) {
  switch (m) {
    case ModeReady: return "READY";
    case ModeEnter: return "ENTER";
    case ModeEdit: return "EDIT";
    case ModePoint: return "POINT";
    case ModeMenu: return "MENU";
    case ModePrompt: return "";
    case ModeError: return "ERROR";
  }
  return "";
}

namespace {

std::string keyName(const tui::Key& k) { return k.String(); }

// The seat the program holds in a room, when the room's feature holds one.
std::shared_ptr<room::Seat> heldSeat(const Model& m) {
  for (const auto& h : Hooks().heldSeat)
    if (auto s = h(m)) return s;
  return nullptr;
}

// Whether a step filed since the history's base was read pushed older ones out of its byte budget, taking away
// what undo could reach. Each dropped step moves the base to its own id, and a history that only went past its
// depth keeps the most steps it holds, so the base moved under fewer (an emptied history is a fresh start).
bool trimmedForBudget(const sheet::Workbook* wb, std::int64_t baseBefore) {
  if (!wb) return false;
  const sheet::History& h = wb->hist();
  return h.base != baseBefore && !h.undo.empty() && h.undo.size() < sheet::History::MaxSteps;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::unique_ptr<Model> Model::New(sheet::Sheet* s, std::string filename) {
  (void)pkg();  // the tables stand before the first message; a duplicate command ends the program here
  std::unique_ptr<Model> m(new Model());
  const char* tmux = std::getenv("TMUX");
  m->term.tmux = tmux && *tmux;
  auto env = [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v ? v : "");
  };
  m->term.colourless = tui::DetectProfile(env, true) == tui::Profile::None;
  m->applyTheme();
  // A test hook, never set in use: the end-to-end tests make a key fault to see the crash guard keep the work.
  const char* fault = std::getenv("QEL_TEST_FAULT_KEY");
  m->testFault = fault ? fault : "";
  m->spans = telemetry::NewTrace();
  m->sheet = s;
  m->filename = std::move(filename);
  m->widgets.m = m.get();
  m->calcWatch = std::make_shared<CalcWatch>();
  if (s && s->Book()) s->Book()->SetTrace(m->spans.get());
  if (s && s->Book()) m->saved = s->Book()->StateID();
  // An empty sheet may stand for what the file holds in a form this reading leaves out: the screen says so.
  if (s && s->Book() && !m->filename.empty())
    if (const std::string& dropped = s->Book()->DroppedOnRead(); !dropped.empty())
      m->note = shownName(m->filename) + " also holds " + dropped + "; it is left out";
  for (const auto& h : Hooks().opened) h(*m);
  return m;
}

void Model::TraceUnder(telemetry::Parent p) {
  if (!telemetry::IsZero(p.span)) spans->Enter(p);
}

tui::Cmd Model::Init() {
  std::vector<tui::Cmd> cmds{tui::Raw("\x1b[>1s"), term.probes(), term.awaitBackground()};
  for (const auto& h : Hooks().init) cmds.push_back(h(*this));
  return tui::Batch(std::move(cmds));
}

tui::Frame Model::View() {
  if (term.waitBG) {
    tui::Frame f;
    f.Content = " ";
    f.AltScreen = true;
    return f;
  }
  return frame();
}

std::int64_t Model::beginUpdate(const tui::Msg& msg) {
  bool key = msg.Is<tui::KeyPressMsg>();
  if (key || msg.Is<tui::MouseClickMsg>() || msg.Is<tui::PasteMsg>()) {
    note.clear();
    noteKeys = {};
    warn.clear();
    if (mode_ != ModePrompt && book()) book()->Seal();
  }
  return sheet->StateID();
}

void Model::endUpdate(std::int64_t id) {
  std::int64_t now = sheet->StateID();
  if (now != id) {
    changed = now != saved;
    cur.Row = visibleRow(cur.Row);
  }
  for (const auto& h : Hooks().ending) h(copied, now != id);
}

std::shared_ptr<tui::Busy> Model::Watch() { return calcWatch; }

tui::Step Model::Update(const tui::Msg& msg) {
  // Esc stops what this update recalculates at length; the note says so once the update is over.
  struct armed {
    Model& m;
    bool on;
    bool outer;
    explicit armed(Model& mm)
        : m(mm), on(m.calcWatch && m.calcWatch->arm(m.book(), m.keep, heldSeat(m))), outer(m.outerUpdate) {
      m.outerUpdate = on;
    }
    ~armed() {
      m.outerUpdate = outer;
      if (std::exchange(m.drawsAtCalc, nullptr)) sheet::BeforePassOnThisThread({});
      if (m.calcWatch && m.calcWatch->disarm(on)) m.note = kCalcStopped;
    }
  } calc(*this);
  // Whatever the update changes (a command, a question's answer, a prompt, an entry), a long recalculation after
  // it waits over the frame as the change left it.
  drawAtCalc();
  if (msg.Is<tui::KeyPressMsg>() && keyAt == std::chrono::steady_clock::time_point{} && telemetry::Enabled())
    keyAt = std::chrono::steady_clock::now();
  const hooks& hk = Hooks();
  if (auto* rel = msg.As<tui::KeyReleaseMsg>()) {
    for (const auto& h : hk.release) h(*this, *rel);
    return {};
  }
  for (const auto& h : hk.drop)
    if (h(*this, msg)) return {};
  Addr before = focus();
  mode modeBefore = mode_;
  bool resized = false;
  sheet::Workbook* bookBefore = book();
  std::int64_t baseBefore = bookBefore ? bookBefore->hist().base : 0;
  std::int64_t id = beginUpdate(msg);
  for (const auto& h : hk.begin) h(*this, msg);
  tui::Cmd cmd;
  if (auto* ws = msg.As<tui::WindowSizeMsg>()) {
    width = ws->Width;
    height = ws->Height;
    resized = true;
  } else if (auto* k = msg.As<tui::KeyPressMsg>()) {
    cmd = handleKey(*k);
  } else if (msg.Is<tui::MouseClickMsg>() || msg.Is<tui::MouseMotionMsg>() || msg.Is<tui::MouseReleaseMsg>() ||
             msg.Is<tui::MouseWheelMsg>()) {
    bool taken = false;
    cmd = shellMouse(msg, taken);
    std::optional<tui::Cmd> featured;
    if (!taken)
      for (const auto& h : hk.mouse)
        if ((featured = h(*this, msg))) break;
    if (taken) {
    } else if (featured) {
      cmd = std::move(*featured);
    } else if (auto* c = msg.As<tui::MouseClickMsg>()) {
      cmd = handlePress(*c);
    } else if (auto* mm = msg.As<tui::MouseMotionMsg>()) {
      cmd = handleMotion(mouse, *this, point, *this, mode_, findTab(), *mm);
    } else if (auto* r = msg.As<tui::MouseReleaseMsg>()) {
      cmd = handleRelease(*r);
    } else if (auto* w = msg.As<tui::MouseWheelMsg>()) {
      handleWheel(*w);
    }
  } else if (msg.Is<autoscrollMsg>()) {
    cmd = handleAutoscroll();
  } else if (auto* p = msg.As<tui::PasteMsg>()) {
    for (const auto& h : hk.paste)
      if (h(*this, p->Text, cmd)) break;
  } else if (std::ranges::none_of(hk.msg, [&](const auto& h) { return h(*this, msg, cmd); })) {
    cmd = term.handle(msg);
  }
  for (const auto& h : hk.settle) h(*this);
  endUpdate(id);
  if (book() == bookBefore && trimmedForBudget(bookBefore, baseBefore))
    note = note.empty() ? "Earlier steps can no longer be undone" : note + "; earlier steps can no longer be undone";
  for (const auto& h : hk.after)
    if (auto more = h(*this, msg, id)) cmd = tui::Batch({std::move(cmd), std::move(*more)});
  dropRetired();
  working.clear();
  if (resized || focus() != before || mode_ != modeBefore) scrollTo(focus());
  clampView();
  return cmd;
}

// The entry's key is done: the commit it asked for, and the sheet switch, which runs through every check of a
// command.
tui::Cmd Model::entryDone(tui::Cmd c) {
  if (!entry.commitOn.empty()) commitKey(std::exchange(entry.commitOn, {}));
  if (!entry.commitMove.empty()) commitAndMove(std::exchange(entry.commitMove, {}));
  if (entry.switchTo.empty()) return c;
  return runCommand(std::exchange(entry.switchTo, {}));
}

tui::Cmd Model::promptDone(tui::Cmd c) {
  if (!failed.empty()) {
    fail(std::exchange(failed, {}));
    answer.reset();
    return c;
  }
  if (!answer) return c;
  std::string given = *std::exchange(answer, std::nullopt);
  for (const auto& rec : Hooks().answered) rec(*this, given, false);
  return c;
}

void Model::cancelPrompt() {
  std::optional<std::function<void()>> cancelled = prompt->cancel(*this, entry, mode_, *this, tabs, point);
  if (!cancelled) return;
  cancelQuit();
  if (*cancelled) (*cancelled)();
  for (const auto& rec : Hooks().answered) rec(*this, "", true);
}

namespace {

// Whether a feature used up the key first.
bool hooked(const hookList<bool(Model&, const std::string&)>& hs, Model& m, const std::string& key) {
  for (const auto& h : hs)
    if (h(m, key)) return true;
  return false;
}

}  // namespace

tui::Cmd Model::handleKey(const tui::KeyPressMsg& k) {
  for (const auto& h : Hooks().key)
    if (h(*this, k)) return {};
  switch (mode_) {
    case ModeReady: return readyKey(k);
    case ModeEnter:
    case ModeEdit: {
      if (hooked(Hooks().entryKey, *this, keyName(k))) return entryDone({});
      if (mode_ == ModeEnter)
        enterKey(entry, mode_, *this, tabs, point, k);
      else
        editKey(entry, mode_, *this, tabs, point, k);
      return entryDone({});
    }
    case ModePoint:
      pointKey(entry, mode_, point, *this, k);
      return entryDone({});
    case ModeMenu: return overlay ? overlay->Key(k) : tui::Cmd{};
    case ModePrompt:
      if (!prompt) return {};
      switch (prompt->key(entry.line, point, *this, k)) {
        case PromptAccepted: return promptDone(prompt->accept(*this, entry, mode_, *this, tabs, point));
        case PromptCancelled:
          cancelPrompt();
          return {};
        case PromptGoesOn: return {};
      }
      return {};
    case ModeError:
      errMsg.clear();
      mode_ = ModeReady;
      return {};
  }
  return {};
}

tui::Cmd Model::readyKey(const tui::KeyPressMsg& k) {
  const registry& t = pkg();
  std::string name = keyName(k);
  if (!testFault.empty() && name == testFault) throw std::logic_error("a fault injected for a test");
  for (const auto& h : Hooks().readyKey)
    if (auto c = h(*this, k)) return std::move(*c);
  if (int i = barMenuFor(name); i >= 0) {
    showBarMenu(*this, i);
    return {};
  }
  if (auto a = t.keyAliases.find(name); a != t.keyAliases.end()) name = a->second;
  if (auto it = t.keyMap.find(name); it != t.keyMap.end()) {
    const command* c = t.find(it->second);
    if (!c->typed || c->available(*this)) return runCommand(c->id);
  }
  for (const auto& h : Hooks().readyName)
    if (auto c = h(*this, name)) return std::move(*c);
  bool held = k.Mod & (tui::ModCtrl | tui::ModAlt);
  std::string typed = held ? std::string() : k.Text;
  if (!typed.empty()) startEntry(ModeEnter, typed);
  return {};
}

void Model::handleWheel(const tui::Mouse& m) {
  int b = m.Button;
  if (m.Mod & tui::ModShift) {
    if (b == tui::MouseWheelUp) b = tui::MouseWheelLeft;
    else if (b == tui::MouseWheelDown) b = tui::MouseWheelRight;
  }
  if (b == tui::MouseWheelUp) {
    top = stepRow(top, -3);
  } else if (b == tui::MouseWheelDown) {
    top = std::min<std::int64_t>(stepRow(top, 3), formula::MaxRows - scrollRows());
  } else if (b == tui::MouseWheelLeft) {
    --left;
  } else if (b == tui::MouseWheelRight) {
    left = std::min<std::int64_t>(left + 1, formula::MaxCols - 1);
  }
  clampView();
}

// ---- Sheets ----

// The widgets' host shows a sheet as the model does.
void host::Show(sheet::Sheet* s, Addr cell) const {
  m->showSheet(s);
  m->cur = cell;
  m->clearSelection();
}

void Model::showSheet(sheet::Sheet* s) {
  if (!s || s == sheet) return;
  // While an entry points from another sheet, the cursor still names the entered cell: the pointer is where
  // this sheet was being looked at.
  for (const auto& h : Hooks().leaving) h(*this);
  tabs.Places[sheet] = {entry.home && entry.home != sheet ? point.at : cur, top, left};
  sheet = s;
  charts.last = -1;
  auto it = tabs.Places.find(s);
  tabstrip::Place p = it == tabs.Places.end() ? tabstrip::Place{} : it->second;
  cur = p.Cur;
  top = p.Top;
  left = p.Left;
  clearSelection();
  if (book()) book()->SetActive(s);
}

bool Model::refuseHidden(sheet::Sheet* s) {
  if (!s || !s->Hidden()) return false;
  fail(s->Name() + " is hidden; View > Hidden sheets shows it again");
  return true;
}

// ---- Go-to ----

void Model::openGoto() {
  openText(*this, mode_, entry, "Go to:", cur.String(), [](Model& m, std::string text) -> tui::Cmd {
    std::string trimmed(trim(text));
    if (!m.gotoText(trimmed)) m.fail("Not a cell, range, named range, table or region: " + text);
    return {};
  }).indicator = "POINT";
}

bool Model::gotoText(std::string_view text) {
  formula::SheetSplit split = formula::SplitSheet(text);
  sheet::Sheet* target = sheet;
  if (!split.Sheet.empty()) {
    target = book()->Lookup(split.Sheet);
    if (!target) {
      fail("There's no sheet named " + std::string(split.Sheet));
      return true;
    }
    if (split.Rest.empty()) {
      if (!refuseHidden(target)) showSheet(target);
      return true;
    }
  }
  auto r = formula::ParseRange(split.Rest);
  if (!r) return false;
  if (refuseHidden(target)) return true;
  showSheet(target);
  if (r->From == r->To) {
    clearSelection();
    entered = r->From;
    auto mg = mergeAt(*sheet, r->From);
    cur = mg ? mg->From : r->From;
    ext = cur;
  } else {
    selectRect(r->From, r->To);
  }
  return true;
}

void Model::becomes(Model&& fresh) {
  std::unique_ptr<overlay::Overlay> open = std::move(overlay);
  std::vector<std::unique_ptr<overlay::Overlay>> retired = std::move(retiredOverlays);
  *this = std::move(fresh);
  widgets.m = this;
  retiredOverlays = std::move(retired);
  if (open) retire(std::move(open));
}

}  // namespace qel::ui
