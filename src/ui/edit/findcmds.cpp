// The find commands: the find bar kept between searches with the model as its host, opening it over a selection
// or the sheet, find next and previous with the bar closed, and the scripted replay of a recorded replace.

#include "ui/edit/edit.h"
#include "ui/edit/findcmds.h"

#include <memory>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/recorder.h"
#include "ui/widgets/findbar/findbar.h"

namespace qel::ui {

namespace {

class findHost final : public findbar::Host {
 public:
  explicit findHost(Model& m) : m_(&m) {}
  std::pair<sheet::Sheet*, Addr> At() const override { return {m_->sheet, m_->cur}; }
  sheet::Workbook& Book() const override { return *m_->book(); }
  // The bar itself stays kept in the model; only its overlay goes.
  void Leave() override { closeOverlay(*m_, m_->entry, m_->mode_); }
  lineedit::Line& Line() const override { return m_->entry.line; }
  void Note(std::string_view text) override { m_->note = std::string(text); }
  tui::Cmd Press(int x, int y, std::uint8_t button) override {
    tui::Mouse ms;
    ms.X = x;
    ms.Y = y;
    ms.Button = button;
    return m_->handlePress(ms);
  }
  void Replace(const std::function<std::string()>& fn) override {
    std::string answer = fn();
    if (answer.empty()) return;
    syncChanged(*m_);
    recordDialog(*m_, "edit.replace", answer);
  }
  void Show(sheet::Sheet* s, Addr a) override { m_->widgets.Show(s, a); }
  std::pair<int, int> Size() const override { return {m_->width, m_->height}; }
  const theme::Theme& Theme() const override { return m_->th; }
  telemetry::Trace* Trace() const override { return m_->spans.get(); }

 private:
  Model* m_;
};

// The kept bar and the host it was made with, which lives as long as the bar.
struct keptFind {
  explicit keptFind(Model& m) : host(m), bar(host) {}
  findHost host;
  findbar::Bar bar;
};

// The open overlay is a view of the kept bar, so that closing the overlay leaves the bar and its search behind.
class findOverlay final : public overlay::Text, public overlay::Liner {
 public:
  explicit findOverlay(std::shared_ptr<findbar::Bar> b) : b_(std::move(b)) {}
  std::string Indicator() const override { return b_->Indicator(); }
  tui::Cmd Key(const tui::KeyPressMsg& k) override { return b_->Key(k); }
  std::vector<overlay::Box> Layout() override { return b_->Layout(); }
  tui::Cmd Mouse(const overlay::MouseEvent& e) override { return b_->Mouse(e); }
  std::pair<std::string, std::string> Status() const override { return b_->Status(); }
  void Changed() override { b_->Changed(); }
  std::pair<int, int> Cursor() const override { return b_->Cursor(); }
  std::pair<std::string, std::string> ContextLine() const override { return b_->ContextLine(); }
  const findbar::Bar& bar() const { return *b_; }

 private:
  std::shared_ptr<findbar::Bar> b_;
};

findbar::Bar& keptBar(Model& m) {
  if (!m.find) {
    auto k = std::make_shared<keptFind>(m);
    m.find = std::shared_ptr<findbar::Bar>(k, &k->bar);
  }
  return *m.find;
}

tui::Cmd openFind(Model& m, bool replace) {
  if (dynamic_cast<findOverlay*>(m.overlay.get())) {
    m.find->Open(replace);
    return m.find->Pending();
  }
  findbar::Bar& b = keptBar(m);
  b.Reset(m.hasRange() ? std::optional<Rect>(m.selection()) : std::nullopt);
  b.Vim = m.prefs.vim;
  m.clearSelection();
  openOverlay(m, m.mode_, std::make_unique<findOverlay>(m.find));
  b.Open(replace);
  // The caret of the focused field goes to its end, as every prompt's does.
  m.entry.line.Pos = int(m.entry.line.Buf.size());
  return b.Pending();
}

void findAgain(Model& m, int dir) {
  if (m.find && m.find->Searched()) {
    m.find->Again(dir);
    return;
  }
  m.note = "No search yet: " + m.shortcut("edit.find") + " finds";
}

// A recorded replace replayed: the bar opens, takes the answer and closes again whatever became of it.
std::pair<tui::Cmd, Status> replayReplace(Model& m, std::string_view answer) {
  openFind(m, true);
  m.find->Finish();
  Status st = m.find->Answer(answer);
  closeOverlay(m, m.entry, m.mode_);
  return {tui::Cmd{}, st};
}

}  // namespace

void registerFind(registry& t) {
  auto run = [](std::function<void(Model&)> fn) {
    return [fn = std::move(fn)](Model& m) -> tui::Cmd {
      fn(m);
      return {};
    };
  };
  t.add("edit.find", "Find", "Find text in the sheet as you type", 1, [](Model& m) { return openFind(m, false); });
  t.add("edit.replace", "Find and replace", "Find text and replace it", 1, [](Model& m) { return openFind(m, true); })
      .answer = replayReplace;
  t.add("edit.find_next", "Find next", "Go to the next match of the last search", 0,
        run([](Model& m) { findAgain(m, +1); }));
  t.add("edit.find_prev", "Find previous", "Go to the previous match of the last search", 0,
        run([](Model& m) { findAgain(m, -1); }));
  t.bind("ctrl+f", "edit.find");
  t.bind("ctrl+h", "edit.replace");
}

const findbar::Bar* shownFind(const dialogs& d, const std::shared_ptr<findbar::Bar>& find) {
  return dynamic_cast<const findOverlay*>(d.overlay.get()) ? find.get() : nullptr;
}

const tui::Style* findRole(const Model& m, formula::Addr cell) {
  const findbar::Bar* f = shownFind(m, m.find);
  return f && f->Found(m.sheet, cell) ? &m.th.Found : nullptr;
}

bool findMarks(const Model& m, gridMarks&) { return !shownFind(m, m.find); }

bool findMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  const auto* s = msg.As<findbar::ScanMsg>();
  if (!s) return false;
  // A closed bar has dropped its walk; the slice asked before it closed has nothing to do.
  if (shownFind(m, m.find)) cmd = m.find->Continue(s->Gen);
  return true;
}

}  // namespace qel::ui
