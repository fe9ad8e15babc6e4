#pragma once
// A searchable list overlay: a framed box with a title, a filter line (the placeholder while empty) and the rows
// that match what was typed, each an optional swatch, its title and a detail at the right. Typing filters (rows
// whose name part starts with the text first, then those that hold it, then those whose detail holds it, ignoring
// case), Up and Down (and Ctrl+P, Ctrl+N) move and wrap, Enter runs the highlighted row's Pick unless it is Off,
// Esc closes. Lists with keys of their own (Ctrl+D, F2) wrap a Picker and pass every other key on.
//
// It reaches the UI only through its Host and runs on the UI's update thread only.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "ui/overlay/overlay.h"
#include "ui/theme/theme.h"

namespace qel::ui::picker {

// One row.
struct Item {
  std::string Title;
  std::size_t Name = std::string::npos;  // leading bytes of the title that filtering matches; npos: all of it
  std::string Detail;                    // shown at the right
  std::string Desc;                      // the status line's text while the row is highlighted
  bool Off = false;                      // shown as not available now; Enter does nothing
  std::string Swatch;                    // rendered text drawn before the title
  std::function<tui::Cmd()> Pick;        // runs after the picker has closed
};

// What the picker needs of the UI.
class Host {
 public:
  virtual ~Host() = default;
  // Forgets the open overlay and goes back to READY.
  virtual void Close() = 0;
  virtual const theme::Theme& Theme() const = 0;
  // The screen's width and height.
  virtual std::pair<int, int> Size() const = 0;
};

class Picker final : public overlay::Overlay {
 public:
  // The host must outlive the picker.
  Picker(Host& h, std::string title, std::string placeholder, int maxWidth, std::vector<Item> items);

  std::vector<Item> Items;  // replaced by the owner, then Changed
  std::string Filter;
  std::string Action;       // the word of Enter's hint; "run" when empty
  overlay::List List;       // over the rows shown
  std::string Msg;          // a one-shot status message in place of the description, cleared by the next key
  // The owner's own keys, asked first with the key's name: a command when it took the key.
  std::function<std::optional<tui::Cmd>(std::string_view key)> Keys;
  // The owner's key hints as (key, action) pairs, in place of the usual ones.
  std::function<std::vector<std::string>()> Hints;

  std::string Indicator() const override { return "MENU"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override;
  // A click on a row picks it, the wheel moves, a press outside the box closes the picker.
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  // The message, else the highlighted row's description (with " (not available now)" when it is Off); and the key
  // hints.
  std::pair<std::string, std::string> Status() const override;

  // Filters the rows again with the typed text; the highlight stays at its position, within the rows shown.
  void Changed();
  // The indexes into Items of the rows shown, in their order.
  const std::vector<std::size_t>& shown() const { return shown_; }
  // The highlighted row's index into Items; npos when no row is shown.
  std::size_t current() const;
  // The highlighted row's description as Status gives it; empty when no row is shown.
  std::string describe() const;

 private:
  tui::Cmd pick();
  int rowsShown() const;

  Host& h_;
  std::string title_, placeholder_;
  int maxWidth_ = 60;
  std::vector<std::size_t> shown_;
};

}  // namespace qel::ui::picker
