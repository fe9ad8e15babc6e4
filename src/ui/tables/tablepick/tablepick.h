#pragma once
// The tables picker: a searchable list of every table of the workbook (and, once regions exist, every region's
// output table), from which the user goes to a table, renames it (F2) or removes it (Ctrl+D).
//
// The picker is an overlay with one floating box: the title "Tables", a filter line (the placeholder "Type a name"
// while empty), then the rows that match the filter, each a name with its range at the right. Typing filters
// (names that start with the text first, then names that hold it, ignoring case), Up and Down move, Enter picks
// the selected row unless it is not available now, Esc closes. It reaches the UI only through its Host, which it
// owns, and runs on the UI's update thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sheet/workbook.h"
#include "tui/msg.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::tablepick {

// One row of the list.
struct Item {
  std::string Title;   // the table's name, all of it matched by the filter
  std::string Detail;  // shown at the right: the range, sheet-qualified in a workbook of several sheets
  std::string Desc;    // the status line's text while the row is selected
  bool Off = false;    // shown as not available now; picking it does nothing
  std::function<void()> Pick;
};

// What the picker needs of the UI.
class Host {
 public:
  virtual ~Host() = default;
  // The workbook shown.
  virtual sheet::Workbook* book() = 0;
  // Closes the open overlay and returns to READY mode.
  virtual void closeOverlay() = 0;
  // Opens the rename prompt for the table; fromPicker brings the picker back after the rename.
  virtual void renameTable(const sheet::Table& t, bool fromPicker) = 0;
  virtual const theme::Theme& styles() const = 0;
  // Refreshes the UI's changed flag after a change made outside a command.
  virtual void tableChanged() = 0;
  virtual std::vector<Item> tablesItems() = 0;
  // Whether this seat may change the workbook now; when not, the UI has left its warning.
  virtual bool mayEdit() = 0;
  // The screen's width and height.
  virtual std::pair<int, int> size() const = 0;
};

class Picker final : public overlay::Overlay {
 public:
  Picker(std::unique_ptr<Host> h, std::vector<Item> items);

  std::vector<Item> Items;
  std::string Filter;
  overlay::List Sel;  // over the rows shown
  std::string msg;    // set after a removal, cleared by the next key

  // "MENU".
  std::string Indicator() const override { return "MENU"; }
  // "f2" renames and "ctrl+d" removes the selected table; other keys filter, move, pick or close.
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override;
  // A click on a row picks it, the wheel moves, a press outside the box closes the picker.
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  // The message, else the selected row's description, else "No tables yet: Format > Convert to table makes one";
  // and the key hints of what the keys can do now.
  std::pair<std::string, std::string> Status() const override;

  // The table named by the selected row; none when nothing is selected or the row is a region's.
  std::optional<sheet::Table> current() const;
  // The indexes into Items of the rows shown, in their order.
  const std::vector<std::size_t>& shown() const { return shown_; }

 private:
  // Filters and ranks the rows again and selects the first.
  void changed();
  tui::Cmd pick();
  int rowsShown() const;

  std::unique_ptr<Host> h_;
  std::vector<std::size_t> shown_;
  int listTop_ = 0;  // the screen line of the first row in the latest layout
};

}  // namespace qel::ui::tablepick
