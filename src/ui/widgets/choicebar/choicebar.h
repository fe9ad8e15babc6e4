#pragma once
// The choice bar: a short question on the context line (screen line 2) with a few answers, each bound to one key,
// such as "You have unsaved changes." answered by Enter, D or Esc. The user answers with a choice's key or a click
// on it; a macro answers with Find and Choose. Every answer is handed to the macro recorder through the host.
//
// The bar is an overlay with a context line and no text field; it draws no floating box. The UI makes a new bar
// for each question; the bar ends when a choice is picked or a click misses every choice, closing itself through
// its host in both cases, and keeps nothing afterwards. Runs on the UI's update thread only.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::choicebar {

// The UI side of a bar.
class Host {
 public:
  virtual ~Host() = default;
  // Closes the bar: the UI forgets its overlay, empties the shared line and goes from MENU back to READY.
  virtual void Close() = 0;
  // The answer for the macro recorder: a choice's key; cancelled when it was the "esc" choice.
  virtual void RecordAnswer(std::string_view key, bool cancelled) = 0;
  // The current theme; read at every draw, so a new theme shows at once.
  virtual const theme::Theme& Theme() const = 0;
};

// One answer.
struct Choice {
  std::string Key;    // the key name that picks it, lower case: "enter", "esc", "d"
  std::string Label;  // its text
  std::function<tui::Cmd()> Run;
};

class Bar : public overlay::Overlay, public overlay::Liner {
 public:
  // The host must outlive the bar.
  Bar(Host& h, std::string msg, bool warn, std::string desc, std::vector<Choice> choices);

  std::string Msg;
  bool Warn = false;  // the question in the theme's Warning role
  std::string Desc;   // the status line's left text while the bar is open; may be empty
  std::vector<Choice> Choices;

  // "MENU".
  std::string Indicator() const override;
  // The key's name (its text, else its keystroke name), lower-cased, picks the first choice with that key; any
  // other key does nothing and leaves the bar open.
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override { return {}; }
  // A left click on line 2 within an item picks it; any other click closes the bar without an answer; motion,
  // release and wheel are ignored.
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override { return {Desc, ""}; }
  // The question, three blanks, then the items (key chip, blank, label) joined by three blanks.
  std::pair<std::string, std::string> ContextLine() const override;

  // The first choice whose key or label equals the text ignoring case; -1 when none does.
  int Find(std::string_view text) const;
  // Picks choice i: closes the bar, runs the choice, records its key (cancelled for "esc"); the choice's command.
  tui::Cmd Choose(int i);

 private:
  std::string prefix() const;
  std::string item(const Choice& c) const;

  Host* h_;
};

}  // namespace qel::ui::choicebar
