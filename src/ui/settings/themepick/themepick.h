#pragma once
// The theme picker: every colour theme in a list ("terminal", "high-contrast", the user's themes, then the built-in
// ones), the selected one previewed at once on the whole screen as the user moves or types a filter, kept on
// Enter, and the theme the user had put back on Esc or a click outside. A filter whose first word is "dark" or
// "light" lists only themes of that kind and searches the rest of the text. Holding the space bar (on a terminal
// that reports key releases) hides the box, so that the whole screen shows in the previewed theme.
//
// It edits the UI's shared input line as its filter and reaches the UI only through its Host; update thread only.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "ui/widgets/lineedit/lineedit.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::themepick {

class Host {
 public:
  virtual ~Host() = default;
  // Closes the overlay: the UI forgets it, empties the shared line and goes back to READY.
  virtual void Close() = 0;
  // The configured theme's name for the terminal's current background.
  virtual std::string Current() const = 0;
  // Keeps the theme: closes the overlay, ends the preview, stores the name in the configuration and saves it.
  virtual void Keep(std::string_view name) = 0;
  virtual bool KeyReleases() const = 0;
  // The shared input line: the filter.
  virtual lineedit::Line& Line() = 0;
  // Shows the whole screen in the theme; "" ends the preview and puts the configured theme back.
  virtual void Preview(std::string_view name) = 0;
  virtual std::pair<int, int> Size() const = 0;
  virtual const theme::Theme& Theme() const = 0;
  virtual std::string ThemesDir() const = 0;
};

struct Item {
  std::string Title;
  std::string Detail;  // "dark", "light", "…, your file", or the terminal's and high contrast's words
  std::string Desc;
  int Kind = 0;        // 0 neither (the terminal theme), 1 dark, 2 light
};

// The entries in list order for the themes folder.
std::vector<Item> Items(std::string_view folder);

class Picker final : public overlay::Text {
 public:
  // Opens on the configured theme (else "terminal") and previews it.
  explicit Picker(std::unique_ptr<Host> h);

  std::string Indicator() const override { return "MENU"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  // The space bar let go: the box comes back.
  void Release(const tui::KeyReleaseMsg& k);
  std::vector<overlay::Box> Layout() override;
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;
  void Changed() override;
  std::pair<int, int> Cursor() const override;
  // Picks the entry whose title equals the text ignoring case; false when none does.
  bool Answer(std::string_view text);

  // The title of the selected entry, "" when the list is empty.
  std::string selected() const;
  const std::vector<std::size_t>& shown() const { return shown_; }
  bool peeking() const { return peek_; }

 private:
  void narrow();
  void preview();
  void pick(std::size_t item);
  void close();
  int rowsShown() const;

  std::unique_ptr<Host> h_;
  std::vector<Item> items_;
  std::vector<std::size_t> shown_;
  overlay::List sel_;
  bool open_ = true;
  std::string shown1_;  // the theme previewed last
  bool peek_ = false;
  int boxX_ = 0;
};

}  // namespace qel::ui::themepick
