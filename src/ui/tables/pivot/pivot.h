#pragma once
// The pivot editor: the framed panel at the right edge of the screen, over a pivot sheet, that lists the pivot's
// source range, its four sections (Rows, Columns, Values, Filters) with their entries and its two grand-total
// switches. Every change is stored at once as an undo step of its own (SetPivot), so the results refresh behind
// the panel as the user works; Enter keeps the steps, Esc undoes back to where the panel opened.
//
// The panel keeps no copy of the definition: every call reads the shown sheet's afresh, so undo steps and
// refreshes show at once. Some actions ask first (a field picker, the values picker of a filter, a name prompt,
// pointing at a new source range); while they ask the panel is not the open overlay, and each of them puts it back
// when it ends, whichever way it ends. That is why an Editor is shared: the overlay slot holds a view of it, and a
// prompt's callbacks hold the editor itself.
//
// The editor reaches the workbook and the screen only through its Host and runs on the UI's update thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "sheet/features.h"
#include "tui/msg.h"
#include "tui/style.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/picker/picker.h"
#include "ui/widgets/theme/theme.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::ui::pivot {

// What the editor asks of the UI.
class Host {
 public:
  virtual ~Host() = default;
  // After sheets came or went: shows s when it is in the workbook and visible, else a visible sheet near index.
  virtual void AfterSheetsChange(sheet::Sheet* s, std::int64_t index) = 0;
  // The one-line text prompt (indicator EDIT) with the initial text.
  virtual void AskText(std::string label, std::string initial, std::function<void(std::string)> onText,
                       std::function<void()> onCancel) = 0;
  virtual sheet::Workbook& Book() = 0;
  // Collapses the grid selection to the active cell.
  virtual void ClearSelection() = 0;
  // Closes the open overlay and clears the shared input line; MENU mode falls back to READY.
  virtual void CloseOverlay() = 0;
  // A searchable list, not opened.
  virtual std::unique_ptr<picker::Picker> NewPicker(std::string title, std::string placeholder, int maxW,
                                                    std::vector<picker::Item> items) = 0;
  // Makes the overlay the open one, in MENU mode.
  virtual void OpenOverlay(std::unique_ptr<overlay::Overlay> o) = 0;
  // The column-filter values picker at screen column x.
  virtual void PickValues(std::string title, int x, std::vector<sheet::FilterValue> values,
                          const sheet::Condition& cond, std::function<void(const sheet::Criteria&)> onApply,
                          std::function<void()> onCancel) = 0;
  // The POINT prompt, starting from the current selection.
  virtual void PointRange(std::string label, std::function<void(formula::Rect)> onRange,
                          std::function<void()> onCancel) = 0;
  // When a macro is being recorded, a run of the command with the answer.
  virtual void RecordDialog(std::string_view id, std::string_view answer) = 0;
  virtual void SelectRect(formula::Rect r) = 0;
  virtual sheet::Sheet* SheetShown() = 0;
  // Switches the grid to the sheet; nothing when it is shown already.
  virtual void ShowSheet(sheet::Sheet* s) = 0;
  virtual std::pair<int, int> Size() const = 0;
  virtual const theme::Theme& Styles() const = 0;
  // Recomputes the unsaved-changes mark from the top of the undo history.
  virtual void SyncChanged() = 0;
};

enum ItemKind : std::uint8_t {
  itemSource = 0,
  itemError = 1,
  itemSection = 2,
  itemField = 3,
  itemTotals = 4,
  itemDivider = 5,
};

// Sections in panel order.
enum Section : int { SectRows = 0, SectColumns = 1, SectValues = 2, SectFilters = 3 };

// One line of the panel: for a field its section and index in that section's list; for a grand-total switch i is
// 0 (row totals) or 1 (column totals).
struct Item {
  ItemKind kind = itemSource;
  int sect = 0;
  int i = 0;
  bool selectable() const { return kind != itemError && kind != itemDivider; }
  bool operator==(const Item&) const = default;
};

// "Rows", "Columns", "Values", "Filters".
std::string_view SectionTitle(int sect);

class Editor : public std::enable_shared_from_this<Editor> {
 public:
  // start is the workbook's last operation when the panel opened; back the source sheet when the panel was
  // opened right after creating the pivot.
  Editor(Host& h, std::uint64_t start, sheet::Sheet* back);

  virtual ~Editor() = default;

  // Opens the editor over the shown sheet: its definition's record kept as the one to compare with on Enter, line
  // 2 selected, the grid selection collapsed, the panel the open overlay in MENU mode. The editor must be owned by
  // a shared_ptr.
  void open();
  // The editor behind an open overlay, or null when the overlay is not a pivot editor.
  static Editor* Of(overlay::Overlay* o);

  // --- The overlay operations (the open overlay is a view that forwards to these) ---
  std::string Indicator() const { return "PIVOT"; }
  tui::Cmd Key(const tui::KeyPressMsg& k);
  std::vector<overlay::Box> Layout();
  tui::Cmd Mouse(const overlay::MouseEvent& e);
  std::pair<std::string, std::string> Status();

  // A copy of the shown sheet's definition, empty when it holds none.
  sheet::Pivot pivot() const;
  std::vector<Item> items() const;
  // The selected line after normalising the selection (clamped, and moved back off a line that can't be chosen).
  Item current();

  // Enter: closes and records the final definition for a macro being recorded.
  void keep();
  // Esc: undoes back to start, closes and returns to the source sheet after a cancelled creation.
  void cancel();
  // A macro's answer: the text as the definition, stored as "edit pivot table"; then closes.
  qel::Status answer(std::string_view text);
  // Puts the panel back as the open overlay.
  void reopen();

  // --- The actions ---
  void act();
  void adjust(int step);
  void cycleShowAs();
  void rename();
  void remove();
  void reorder(bool down);
  void addField(int sect);
  void add(int sect, std::int64_t col);
  void editFilter(int i);
  void editSource();
  // Applies one change to a copy of the definition and stores it as one undo step with the label.
  void set(std::string label, const std::function<void(sheet::Pivot&)>& change);

  const std::string& Message() const { return msg_; }
  overlay::List List;

 private:
  struct geometry {
    int x = 0, y = 0, w = 0;
  };
  geometry box() const;
  std::string line(const sheet::Pivot& p, const Item& it, int w, bool selected) const;
  std::string fieldDetail(const sheet::Pivot& p, const Item& it, bool selected) const;
  std::string lineName(const sheet::Pivot& p, const Item& it) const;
  std::string sourceText(const sheet::Pivot& p) const;
  std::pair<std::string, std::vector<std::string>> help(const sheet::Pivot& p, const Item& it) const;
  // The field name of the entry's column.
  std::string fieldOf(const sheet::Pivot& p, const Item& it) const;
  // Moves the selection to the nearest selectable line in the direction; nothing when there is none.
  void step(int delta);
  void select(Item it);
  void close();
  sheet::Sheet* shown() const;

  Host* h_;
  std::uint64_t start_ = 0;
  sheet::Sheet* back_ = nullptr;
  std::string before_;
  std::string msg_;
};

// The overlay that adds a field: the searchable list with Esc and a click outside going back to the panel.
class FieldPicker : public overlay::Text {
 public:
  FieldPicker(std::unique_ptr<picker::Picker> p, std::shared_ptr<Editor> back);

  std::string Indicator() const override { return p_->Indicator(); }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override { return p_->Layout(); }
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override { return p_->Status(); }
  void Changed() override { p_->Changed(); }
  std::pair<int, int> Cursor() const override { return p_->Cursor(); }

  picker::Picker& List() { return *p_; }

 private:
  std::unique_ptr<picker::Picker> p_;
  std::shared_ptr<Editor> back_;
};

}  // namespace qel::ui::pivot
