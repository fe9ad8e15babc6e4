#pragma once
// The widget host adapter every widget of a session is made with, and the answers of the questions the model
// asks (dialogs.cpp).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "tui/program.h"
#include "ui/prompt.h"
#include "ui/widgets/theme/theme.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/widgets/lineedit/lineedit.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::locale {
struct Locale;
}  // namespace qel::locale

namespace qel::ui {

using formula::Addr;

class Model;

// The one adapter behind every widget's Host: it answers each widget from the session's model. Widgets keep a
// reference to it, so it lives inside the model.
struct host : choicebar::Host {
  Model* m = nullptr;

  // Forgets the open overlay, empties the shared line and goes from MENU back to READY.
  void Close() override;
  // Hands a dialog's answer to the macro recorder.
  void RecordAnswer(std::string_view key, bool cancelled) override;
  const theme::Theme& Theme() const override;
  // The terminal size.
  std::pair<int, int> Size() const;
  // The shared input line, edited in place.
  lineedit::Line& Line() const;
  // ERROR mode with the text (the confinement root removed).
  void Fail(std::string_view text) const;
  void Note(std::string_view text) const;
  // The workbook's locale, else the process-wide default, else en-US.
  const locale::Locale& Locale() const;
  // The workbook of the sheet on screen.
  sheet::Workbook& Book() const;
  // The sheet on screen and the cursor.
  std::pair<sheet::Sheet*, Addr> At() const;
  // Shows the sheet, then puts the cursor on the cell.
  void Show(sheet::Sheet* s, Addr cell) const;
  // Closes the overlay and runs the command picked in it, when it is registered and available; otherwise nothing.
  tui::Cmd Run(std::string_view id) const;
};

// The prompt and dialogs part: the host every widget is made with, the open overlay (a question, a menu, a picker,
// a box) or the open prompt, and those closed during this update. A closed one may be closing itself from inside
// one of its own calls, so it is kept until the update ends, when the model drops it (dropRetired).
struct dialogs {
  ui::host widgets;  // what every widget of this session is made with
  std::unique_ptr<ui::prompt> prompt;
  std::unique_ptr<overlay::Overlay> overlay;

  void retire(std::unique_ptr<overlay::Overlay> o) { retiredOverlays.push_back(std::move(o)); }
  void retire(std::unique_ptr<ui::prompt> p) { retiredPrompts.push_back(std::move(p)); }
  void dropRetired() {
    retiredOverlays.clear();
    retiredPrompts.clear();
  }
  std::vector<std::unique_ptr<overlay::Overlay>> retiredOverlays;
  std::vector<std::unique_ptr<ui::prompt>> retiredPrompts;
  // What a prompt's answer leaves the model to do once it is given (Model::promptDone): the failure to show (a
  // typed range that is none), else the answer to hand the macro recorder.
  std::string failed;
  std::optional<std::string> answer;
};

enum mode : int;
struct entry;

// One answer of a question made with ask.
struct choice {
  std::string key;  // the key name that picks it: "enter", "d", "esc"
  std::string label;
  std::function<tui::Cmd(Model&)> run;
};

// ---- The model's questions (dialogs.cpp) ----

// Opens a choice bar with the question (in the warning style when warn is set), the status line's description
// and the choices, as the open overlay in MENU mode. Every question of the program goes through here.
void ask(dialogs& d, mode& md, std::string msg, bool warn, std::string desc, std::vector<choice> choices);
// Runs next when the workbook has no unsaved changes; else asks "You have unsaved changes." first: Enter saves and
// runs next once the save has succeeded, D runs next told the changes were discarded (so that it asks nothing
// more about them), Esc goes on as before.
tui::Cmd unsavedFirst(Model& m, std::string discard, std::function<tui::Cmd(Model&, bool discarded)> next);
// Closes the open overlay: no overlay, an empty shared line, READY when the mode was MENU.
void closeOverlay(dialogs& d, entry& e, mode& md);
// The open overlay becomes o, in MENU mode (one that was open is retired).
void openOverlay(dialogs& d, mode& md, std::unique_ptr<overlay::Overlay> o);
// Closes the overlay and runs the command, when it is registered and available; otherwise nothing. The command
// runs on the model the widgets' host answers from.
tui::Cmd runFromOverlay(dialogs& d, std::string_view id);
// changed becomes whether the newest undo step differs from the one the file holds.
void syncChanged(Model& m);
// A range prompt whose answer calls fn, the pointer starting on the grid's selection, or a text prompt with an
// initial text; onCancel runs when it is cancelled. Neither answer gives a command.
void pointRange(dialogs& d, mode& md, entry& e, pointer& p, const grid& g, std::string label,
                std::function<void(formula::Rect)> fn, std::function<void()> onCancel);
void askText(dialogs& d, mode& md, entry& e, std::string label, std::string initial,
             std::function<void(std::string)> fn, std::function<void()> onCancel);

}  // namespace qel::ui
