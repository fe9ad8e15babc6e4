#pragma once
// The POINT-mode pointer and the one-line prompts on the context line (prompt.cpp).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "ui/grid.h"

namespace qel::ui::lineedit {
struct Line;
}  // namespace qel::ui::lineedit

namespace qel::ui::tabstrip {
class Strip;
}  // namespace qel::ui::tabstrip

namespace qel::ui::theme {
struct Theme;
}  // namespace qel::ui::theme

namespace qel::ui {

using formula::Addr;
using formula::Rect;

class Model;
struct dialogs;
struct entry;
enum mode : int;

// A one-line prompt on the context line asking for a text, a range (pointed with the arrow keys or typed) or a size
// (stepped with Left and Right). It edits the model's shared line and, for ranges, the shared pointer over the
// grid; what works on those alone is given them, not the model. The model holds at most one, and every key goes to
// it while it is open (prompt.cpp).
enum promptKind : int { PromptText = 0, PromptRange = 1, PromptSize = 2 };
// What a key leaves the model to do with the prompt: nothing, or end it with its answer (accept) or without (cancel).
enum promptEnd : int { PromptGoesOn = 0, PromptAccepted = 1, PromptCancelled = 2 };

struct prompt {
  promptKind kind = PromptText;
  std::string label;      // shown before the input and one blank; ends with a colon
  std::string indicator;  // the mode word of the status line while it is open
  bool fresh = false;     // the line still holds the initial text: the first typed character or paste replaces it
  bool secret = false;    // shown as one bullet per character
  bool breaks = false;    // Shift+Enter and Alt+Enter insert "↵"
  bool typing = false;    // a range prompt whose reference is being typed instead of pointed
  std::function<tui::Cmd(std::string)> onText;  // text and size prompts
  std::function<tui::Cmd(Rect)> onRange;        // range prompts
  std::function<void()> onCancel;               // may be absent
  std::function<void(int)> resize;              // each size stepped with Left and Right
  int maxSize = 240;
  std::vector<std::string> files;  // names shown on the right of the line instead of the key hints

  // One key on the line and, for a range, the pointer over the grid; Enter and Esc are left to the model to end the
  // prompt with.
  promptEnd key(lineedit::Line& input, pointer& p, grid& g, const tui::KeyPressMsg& k);
  // Pasted text: replaces a fresh line, else goes in at the caret; a range prompt ignores it.
  void paste(lineedit::Line& input, std::string_view text);
  // Ends the prompt with its answer: the trimmed text of the entry's line, or the pointed or typed range. What the
  // model must do then it leaves in the dialogs part (failed, answer).
  tui::Cmd accept(dialogs& d, entry& e, mode& md, grid& g, tabstrip::Strip& tabs, pointer& p);
  // Esc: a pointed range that is anchored only drops its anchor, and nothing is returned; otherwise the prompt
  // closes unanswered and gives back what it runs when cancelled, for the model to run once it has dropped a quit
  // waiting for a save (Model::cancelPrompt).
  std::optional<std::function<void()>> cancel(dialogs& d, entry& e, mode& md, grid& g, tabstrip::Strip& tabs,
                                               pointer& p);
  // The context line's left and right texts.
  std::pair<std::string, std::string> line(const lineedit::Line& input, const pointer& p,
                                           const theme::Theme& th) const;
  // The text before the caret as shown (bullets for a secret), which places the terminal cursor.
  std::string head(const lineedit::Line& input) const;

 private:
  void pointKey(lineedit::Line& input, pointer& p, grid& g, const tui::KeyPressMsg& k);
  void stepWidth(lineedit::Line& input, std::string_view key);
  void typeKey(lineedit::Line& input, const tui::KeyPressMsg& k);
};


// ---- The model's prompts ----

// Installs the prompt in the prompt mode with the initial text in the entry's line, caret at its end; a prompt that
// was open is replaced without its callbacks.
void openPrompt(dialogs& d, mode& md, entry& e, std::unique_ptr<ui::prompt> p, std::string_view text);
// A text prompt (indicator "EDIT", fresh). Its answer works on the model the widgets' host answers from, given
// to it when it runs.
ui::prompt& openText(dialogs& d, mode& md, entry& e, std::string label, std::string text,
                     std::function<tui::Cmd(Model&, std::string)> onText);
// A range prompt (indicator "POINT"): the pointer starts on the grid's selection. Its answer, as openText's, is
// given the model when it runs.
pointer& openRange(dialogs& d, mode& md, entry& e, pointer& p, const grid& g, std::string label,
                   std::function<tui::Cmd(Model&, formula::Rect)> onRange);
// Forgets the prompt and leaves cell entry without writing.
void closePrompt(dialogs& d, entry& e, mode& md, grid& g, tabstrip::Strip& tabs, pointer& p);

}  // namespace qel::ui
