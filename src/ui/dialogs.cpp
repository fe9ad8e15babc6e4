// The widget host adapter, opening and closing the overlay (and running a command picked in it), and the two
// dialog builders: ask, which every question of the program goes through, and quit with its question about unsaved
// changes.

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"

namespace qel::ui {

void host::Close() { closeOverlay(*m, m->entry, m->mode_); }

void host::RecordAnswer(std::string_view key, bool cancelled) {
  for (const auto& h : Hooks().answered) h(*m, key, cancelled);
}

const theme::Theme& host::Theme() const { return m->th; }

std::pair<int, int> host::Size() const { return {m->width, m->height}; }

lineedit::Line& host::Line() const { return m->entry.line; }

void host::Fail(std::string_view text) const { m->fail(text); }

void host::Note(std::string_view text) const { m->note = std::string(text); }

const locale::Locale& host::Locale() const { return m->sheet->Locale(); }

sheet::Workbook& host::Book() const { return *m->book(); }

std::pair<sheet::Sheet*, Addr> host::At() const { return {m->sheet, m->cur}; }

void closeOverlay(dialogs& d, entry& e, mode& md) {
  // A widget closing itself from inside one of its own calls must outlive that call: the overlay is destroyed
  // only after the caller has returned to the update loop.
  if (d.overlay) d.retire(std::move(d.overlay));
  e.line.Clear();
  if (md == ModeMenu) md = ModeReady;
}

void openOverlay(dialogs& d, mode& md, std::unique_ptr<overlay::Overlay> o) {
  if (d.overlay) d.retire(std::move(d.overlay));
  d.overlay = std::move(o);
  md = ModeMenu;
}

tui::Cmd host::Run(std::string_view id) const {
  const command* c = pkg().find(id);
  if (!c || !c->available(*m)) return {};
  closeOverlay(*m, m->entry, m->mode_);
  return pkg().run(*m, id);
}

tui::Cmd runFromOverlay(dialogs& d, std::string_view id) { return d.widgets.Run(id); }

void syncChanged(Model& m) { m.changed = m.sheet->StateID() != m.saved; }

void ask(dialogs& d, mode& md, std::string msg, bool warn, std::string desc, std::vector<choice> choices) {
  std::vector<choicebar::Choice> list;
  list.reserve(choices.size());
  // An answer works on the model the widgets' host answers from.
  for (choice& c : choices)
    list.push_back({c.key, c.label, [&d, run = std::move(c.run)]() -> tui::Cmd {
                      return run ? run(*d.widgets.m) : tui::Cmd{};
                    }});
  openOverlay(d, md, std::make_unique<choicebar::Bar>(d.widgets, std::move(msg), warn, std::move(desc),
                                                      std::move(list)));
}

tui::Cmd Model::quit() {
  // Keys typed ahead (Ctrl+S and at once Ctrl+Q, or both arriving together over a slow link) reach the loop before
  // the save's answer does: the save under way decides what is left unsaved.
  FinishSaves();
  // A feature may decide (in pipe mode the question is what to send); an unchanged workbook needs no question.
  for (const auto& h : Hooks().quit)
    if (std::optional<tui::Cmd> c = h(*this)) return std::move(*c);
  if (!changed) return exit();
  ask(*this, mode_, "You have unsaved changes.", true, "",
      {
          {"enter", "Save and quit",
           [](Model& m) {
             // The save's result quits when it succeeds and clears the flag either way.
             m.quitAfterSave = true;
             return pkg().run(m, "file.save");
           }},
          {"d", "Discard", [](Model& m) { return m.exit(); }},
          {"esc", "Cancel", [](Model&) -> tui::Cmd { return {}; }},
      });
  return {};
}

tui::Cmd unsavedFirst(Model& m, std::string discard, std::function<tui::Cmd(Model&, bool discarded)> next) {
  if (!m.changed) return next(m, false);
  ask(m, m.mode_, "You have unsaved changes.", true, "",
      {
          {"enter", "Save",
           [next](Model& m) {
             // As "Save and quit" quits: the save's result goes on when it succeeds, and nothing is left to ask.
             m.afterSave = [next](Model& n) { return next(n, false); };
             return pkg().run(m, "file.save");
           }},
          {"d", std::move(discard), [next](Model& m) { return next(m, true); }},
          {"esc", "Cancel", [](Model&) -> tui::Cmd { return {}; }},
      });
  return {};
}

tui::Cmd Model::exit() {
  // In sequence: a quit that overtook the write would leave the terminal with our pointer and key modes.
  std::string bytes = "\x1b]22;default\a\x1b[>0s\x1b[?2031l";
  for (const auto& e : Hooks().exitBytes) bytes += e(*this);
  return tui::Sequence({tui::Raw(bytes), tui::Quit()});
}

}  // namespace qel::ui
