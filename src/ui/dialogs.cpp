// The widget host adapter and the two dialog builders: ask, which every question of the program goes through,
// and quit with its question about unsaved changes.

#include "sheet/workbook.h"
#include "ui/features.h"
#include "ui/model.h"

namespace qel::ui {

void host::Close() { m->closeOverlay(); }

void host::RecordAnswer(std::string_view key, bool cancelled) {
  for (const auto& h : Hooks().answered) h(*m, key, cancelled);
}

const theme::Theme& host::Theme() const { return m->th; }

std::pair<int, int> host::Size() const { return {m->width, m->height}; }

lineedit::Line& host::Line() const { return m->line; }

void host::Fail(std::string_view text) const { m->fail(text); }

void host::Note(std::string_view text) const { m->note = std::string(text); }

const locale::Locale& host::Locale() const { return m->sheet->Locale(); }

sheet::Workbook& host::Book() const { return *m->book(); }

std::pair<sheet::Sheet*, Addr> host::At() const { return {m->sheet, m->cur}; }

void host::Show(sheet::Sheet* s, Addr cell) const {
  m->showSheet(s);
  m->cur = cell;
  m->clearSelection();
}

void Model::pointRange(std::string label, std::function<void(Rect)> fn, std::function<void()> onCancel) {
  openRange(*this, std::move(label), [fn = std::move(fn)](Model&, Rect r) -> tui::Cmd {
    fn(r);
    return {};
  });
  prompt->onCancel = std::move(onCancel);
}

void Model::askText(std::string label, std::string initial, std::function<void(std::string)> fn,
                    std::function<void()> onCancel) {
  openText(*this, std::move(label), std::move(initial), [fn = std::move(fn)](Model&, std::string t) -> tui::Cmd {
    fn(std::move(t));
    return {};
  });
  prompt->onCancel = std::move(onCancel);
}

void Model::closeOverlay() {
  // A widget closing itself from inside one of its own calls must outlive that call: the overlay is destroyed
  // only after the caller has returned to the update loop.
  if (overlay) retired_.push_back(std::move(overlay));
  line.Clear();
  if (mode_ == ModeMenu) mode_ = ModeReady;
}

void Model::syncChanged() { changed = sheet->StateID() != saved; }

void Model::ask(std::string msg, bool warn, std::string desc, std::vector<choice> choices) {
  std::vector<choicebar::Choice> list;
  list.reserve(choices.size());
  for (choice& c : choices)
    list.push_back(
        {c.key, c.label, [this, run = std::move(c.run)]() -> tui::Cmd { return run ? run(*this) : tui::Cmd{}; }});
  overlay = std::make_unique<choicebar::Bar>(widgets, std::move(msg), warn, std::move(desc), std::move(list));
  mode_ = ModeMenu;
}

tui::Cmd Model::quit() {
  // A feature may decide (in pipe mode the question is what to send); an unchanged workbook needs no question.
  for (const auto& h : Hooks().quit)
    if (std::optional<tui::Cmd> c = h(*this)) return std::move(*c);
  if (!changed) return exit();
  ask("You have unsaved changes.", true, "",
      {
          {"enter", "Save and quit",
           [](Model& m) {
             // The save's result quits when it succeeds and clears the flag either way.
             m.quitAfterSave = true;
             return m.runCommand("file.save");
           }},
          {"d", "Discard", [](Model& m) { return m.exit(); }},
          {"esc", "Cancel", [](Model&) -> tui::Cmd { return {}; }},
      });
  return {};
}

tui::Cmd Model::unsavedFirst(std::string discard, std::function<tui::Cmd(Model&)> next) {
  if (!changed) return next(*this);
  ask("You have unsaved changes.", true, "",
      {
          {"enter", "Save", [](Model& m) { return m.runCommand("file.save"); }},
          {"d", std::move(discard), std::move(next)},
          {"esc", "Cancel", [](Model&) -> tui::Cmd { return {}; }},
      });
  return {};
}

}  // namespace qel::ui
