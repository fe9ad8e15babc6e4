#pragma once
// The rules editor: the floating panel at the right edge of the screen that lists a sheet's conditional formats
// or its data validations, opens a form to add or edit one, moves a conditional format up or down in priority and
// removes rules. One Editor serves both families; what it lists, how a line looks and which form it opens come
// from a kind (CondFormatKind, ValidationKind).
//
// A form is a list of rows built afresh from the form's own fields on every call, so that a changed choice
// changes the rows below it at once. Text rows are edited through the UI's shared input line: the line is always
// the live copy of the selected text row.
//
// The editor reaches the workbook and the screen only through its Host. It runs on the UI's update thread only.

#include <array>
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
#include "locale/locale.h"
#include "sheet/rules/rules.h"
#include "tui/style.h"
#include "ui/widgets/lineedit/lineedit.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui::rules {

namespace model = ::qel::sheet::rules;

// What the editor asks of the UI.
class Host {
 public:
  virtual ~Host() = default;
  // Drops the editor: no overlay, an empty shared line.
  virtual void Close() = 0;
  virtual lineedit::Line& Line() = 0;
  // The rules changed outside a form's save (a removal or a move): the command and argument that redo it.
  virtual void Reworked(std::string_view id, std::string_view arg) = 0;
  // Adds (i < 0) or replaces rule i as one undo step; the error is the refusal in words.
  virtual Status SaveFormat(std::int64_t i, const model::CondFormat& f) = 0;
  virtual Status SaveValidation(std::int64_t i, const model::Validation& v) = 0;
  virtual formula::Rect Selection() const = 0;
  virtual sheet::Sheet& Sheet() = 0;
  virtual std::pair<int, int> Size() const = 0;
  // The terminal's colour in a palette slot.
  virtual tui::RGB Slot(int n) const = 0;
  virtual const theme::Theme& Theme() const = 0;
  // Whether this seat may change the workbook; removals and moves do nothing without it.
  virtual bool MayEdit() const = 0;
};

enum rowKind : std::uint8_t { rowText = 0, rowChoice = 1, rowToggle = 2, rowDivider = 3, rowPreview = 4 };

// One line of a form; the pointers reach into the form's fields.
struct row {
  rowKind kind = rowText;
  std::string label;
  std::string hint;
  std::string* text = nullptr;
  std::string placeholder;
  std::vector<std::string> choices;
  int* at = nullptr;
  std::function<std::string(int)> swatch;
  bool* on = nullptr;
  std::function<std::string(int)> preview;

  bool selectable() const { return kind != rowDivider && kind != rowPreview; }
  // The row's line, exactly w columns; lineText is the shared line's text, shown on the selected text row.
  std::string draw(const theme::Theme& th, int w, bool selected, std::string_view lineText) const;
};

class form {
 public:
  virtual ~form() = default;
  virtual std::vector<row> rows(const theme::Theme& th, Host& h) = 0;
  virtual Status save(Host& h) = 0;
  virtual std::string title() const = 0;
};

class kind {
 public:
  virtual ~kind() = default;
  // The numbered rule command for the verb ("remove", "move").
  virtual std::string command(std::string_view verb) const = 0;
  virtual std::int64_t count(const sheet::Sheet& s) const = 0;
  virtual std::unique_ptr<form> makeForm(Host& h, std::int64_t i, formula::Rect sel) const = 0;
  // The list line of rule i, exactly w columns.
  virtual std::string item(const theme::Theme& th, Host& h, std::int64_t i, int w, bool selected) const = 0;
  virtual std::string listHint() const = 0;
  virtual bool move(sheet::Sheet& s, std::int64_t from, std::int64_t to) const = 0;
  virtual bool ordered() const = 0;
  virtual void remove(sheet::Sheet& s, std::int64_t i) const = 0;
  virtual std::string title() const = 0;
  // A new validation form starts as a dropdown; nothing for other kinds.
  virtual void wantDropdown(form&) const {}
};

std::unique_ptr<kind> CondFormatKind();
std::unique_ptr<kind> ValidationKind();

class Editor : public overlay::Text {
 public:
  Editor(Host& h, std::unique_ptr<kind> k);

  std::string Indicator() const override { return "RULES"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::vector<overlay::Box> Layout() override;
  std::pair<std::string, std::string> Status() const override;
  void Changed() override;
  std::pair<int, int> Cursor() const override;

  // Opens the form of a new rule at once; with dropdown set a validation form starts as a dropdown.
  Editor& Add(bool dropdown);

  // For tests and the host: the open form (null in list mode), its selected row, the last save's message.
  form* Form() const { return f_.get(); }
  int Sel() const { return sel_; }
  const std::string& Message() const { return msg_; }
  overlay::List List;

 private:
  struct boxAt {
    int x = 0, y = 0, w = 0;
  };
  std::vector<row> rows();
  void openForm(std::int64_t i);
  void enter();
  void leave();
  void pickRow(int i);
  void step(int delta);
  void reorder(bool down);
  void removeSelected();
  void listKey(const std::string& name);
  void formKey(const tui::KeyPressMsg& k, const std::string& name);
  boxAt box() const;
  std::vector<std::string> listLines(int w, int h);

  Host* h_;
  std::unique_ptr<kind> k_;
  std::unique_ptr<form> f_;
  int sel_ = 0;
  std::string msg_;
  int top_ = 0;
};

// The left text cut (with "…") to leave room for the right one and a blank, padded to w in the style, then the
// right text; the whole at most w columns.
std::string spread(std::string_view left, std::string_view right, int w, const tui::Style& st);
// Two argument texts trimmed and taken from the locale's form to the stored one, and back.
std::array<std::string, 2> canonicalArgs(const locale::Locale& loc, std::string_view a, std::string_view b);
std::array<std::string, 2> localArgs(const locale::Locale& loc, std::string_view a, std::string_view b);
// The workbook's locale, else the process-wide default.
const locale::Locale& formLocale(const sheet::Sheet& s);

// --- The conditional format form's pieces, shared with its tests ---

// A sample of a format's look, exactly w columns.
std::string sample(const theme::Theme& th, Host& h, int w, const model::CondFormat& f);
// A colour-scale strip of w cells over the points.
std::string scaleBar(const theme::Theme& th, Host& h, const std::vector<model::ScalePoint>& pts, int w);

}  // namespace qel::ui::rules
