#pragma once
// A searchable list of sheets in one floating box, from which the user picks one: the "Go to sheet" list of the
// visible sheets and the "Hidden sheets" list that shows a hidden one again.
//
// The box has the picker's title, a filter line (the placeholder while empty), then the rows that match the
// filter, each a sheet's name with a detail at the right. Typing filters (names that start with the text first,
// then names that hold it, ignoring case), Up and Down move with wrapping, Enter picks, Esc closes; a click on a
// row picks it and a press outside the box closes the picker. The picker knows nothing of the workbook: the UI
// gives it the rows and what a pick does, and it runs on the UI's update thread only.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::sheetpick {

// One row of the list.
struct Item {
  std::string Title;   // the sheet's name, all of it matched by the filter
  std::string Detail;  // shown at the right
  std::string Desc;    // the status line's text while the row is selected
};

// What the picker needs of the UI.
struct Host {
  std::function<void()> close;                    // closes the overlay, back to READY
  std::function<const theme::Theme&()> styles;
  std::function<std::pair<int, int>()> size;      // the screen's width and height
  std::function<void(const std::string&)> pick;   // the picked row's title, after close
};

struct Options {
  std::string Title;        // of the box
  std::string Placeholder;  // the filter line while empty
  std::string Action;       // the word of Enter's key hint: "show", "unhide"
  int Width = 60;           // the most columns of the box's inside
  int Preselect = 0;        // the index into the items selected first
};

class Picker final : public overlay::Overlay {
 public:
  Picker(Host h, Options o, std::vector<Item> items);

  std::string Indicator() const override { return "MENU"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override;
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  // The selected row's description and the key hints.
  std::pair<std::string, std::string> Status() const override;

  // The indexes into the items of the rows shown, in their order.
  const std::vector<std::size_t>& shown() const { return shown_; }
  // The title of the selected row; empty when no row is shown.
  std::string selected() const;
  const std::string& filter() const { return filter_; }

 private:
  void refilter();
  tui::Cmd pick();
  int rowsShown() const;

  Host h_;
  Options o_;
  std::vector<Item> items_;
  std::string filter_;
  overlay::List sel_;
  std::vector<std::size_t> shown_;
};

}  // namespace qel::ui::sheetpick
