#pragma once
// The shortcuts view: the centred, scrolling panel titled "Keyboard shortcuts". It shows the key help table, section
// headings and rows of an action with its keys drawn as key chips, in two columns side by side when the screen is
// wide enough and in one otherwise. The table is asked of the host on every layout and key, so it always matches
// the key map of the moment; the scroll position is the view's only state. An overlay with the indicator "HELP"
// that only reads and scrolls; it runs on the UI's update thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::shortcuts {

// One row of the table: a section heading (the other fields empty), or keys and what they do.
struct Row {
  std::string Heading;
  std::vector<std::string> Keys;  // key labels, in the order shown
  std::string Action;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual void Close() = 0;
  virtual std::vector<Row> Shortcuts() = 0;
  virtual std::pair<int, int> Size() const = 0;
  virtual const theme::Theme& Theme() const = 0;
};

// The first line of a read-only panel of `total` lines after a scroll key, `page` of them shown at once: down or
// j, up or k, pgdown or space, pgup, home, end; held between 0 and total - page. None for any other key.
std::optional<int> ScrollKey(std::string_view key, int top, int page, int total);
// The first line of such a panel after a mouse event, and whether it closes the panel: the wheel scrolls by 3
// lines (held at 0 above; the next layout holds it below), a press outside the panel's box closes it.
std::pair<int, bool> ScrollMouse(const overlay::MouseEvent& e, std::string_view box, int top);
// The footer of such a panel: "first-last of total" (from 1) when not every line shows, else empty.
std::string ScrollFooter(int top, int shown, int total);

class View : public overlay::Overlay {
 public:
  explicit View(Host& h) : h_(&h) {}

  std::string Indicator() const override { return "HELP"; }
  // The table's lines and their width, for the screen width of the moment.
  std::pair<std::vector<std::string>, int> Lines() const;
  std::vector<overlay::Box> Layout() override;
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;
  int Top() const { return top_; }

 private:
  // The lines on screen at once, at least 1, at most the panel text's.
  int page(int lines) const;

  Host* h_;
  int top_ = 0;
};

}  // namespace qel::ui::shortcuts
