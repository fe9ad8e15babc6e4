#pragma once
// The assist box under the formula bar while a formula is typed: the defined names, tables, other sheets and
// functions a partial name before the caret may become (or, inside a structured reference, the table's columns
// and special items), inserted with Tab or Enter; and two context lines, the signature of the function being
// called with the argument under the caret highlighted, and the columns of the table being referred to.
//
// Everything is computed afresh from the typed text on each call; the list keeps only whether it is active, the
// selection and the scroll position. It reads the workbook and the function registry and never changes them; the
// one thing it changes is the typed line, when a suggestion is inserted.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ui/widgets/lineedit/lineedit.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui::suggest {

struct Suggestion {
  std::string Name;    // replaces the typed word; the box's first column
  std::string Detail;  // the box's second column
  std::string Desc;    // the status line while selected
  bool Fn = false;     // a function: "(" follows on insertion
  bool Column = false;  // a table column or special item: "]" follows on insertion
  bool operator==(const Suggestion&) const = default;
};

// How the list reaches the UI.
class Host {
 public:
  virtual ~Host() = default;
  // The sheet the entry belongs to; its workbook's names, tables and other sheets are offered.
  virtual sheet::Sheet* EntrySheet() const = 0;
  virtual lineedit::Line& Line() const = 0;
  virtual std::pair<int, int> Size() const = 0;
  // The typed text in canonical form ("," between arguments, "." as the decimal point), position for position.
  virtual std::u32string Stored(std::u32string_view text) const = 0;
  // The screen column of the input line's first character.
  virtual int TextX() const = 0;
  virtual const theme::Theme& Theme() const = 0;
  // An entry is being typed in the formula bar and no floating widget is open.
  virtual bool Typing() const = 0;
};

// The suggestions for a partial name: prefix matches first, then inner matches (not for a word that reads as a
// cell address, nor for a single letter). A word starting with "'" asks for a sheet.
std::vector<Suggestion> For(const sheet::Sheet& s, std::string_view word);

struct Shown {
  std::vector<Suggestion> items;
  int start = 0;  // where the typed word starts in the line
};

class List {
 public:
  bool Active = false;

  int Sel() const { return sel_; }
  // Active set by the host puts the selection and the scroll position back to the top.
  void Reset(bool active) {
    Active = active;
    sel_ = top_ = 0;
  }
  // The suggestions on show; empty when the popup is not shown.
  Shown Show(Host& h);
  // Whether the key was used.
  bool Key(Host& h, std::string_view key);
  // The box with the id "assist", when there is one.
  std::optional<overlay::Box> Box(Host& h);
  bool Mouse(Host& h, const overlay::MouseEvent& e);
  // The selected suggestion's description and the key hints, when something is shown.
  std::optional<std::pair<std::string, std::string>> Status(Host& h);

 private:
  void accept(Host& h, int start, const Suggestion& s);
  int sel_ = 0;
  int top_ = 0;
};

// The signature of the function at the caret with the current argument in the Argument role, and its
// description; both empty when the caret is in no known function. sep joins the parameters as the user sees them.
std::pair<std::string, std::string> Signature(const theme::Theme& th, std::u32string_view text, int caret, char sep);
// The context line's left and right texts, and whether there is a signature.
std::tuple<std::string, std::string, bool> SignatureLine(const theme::Theme& th, int width, std::u32string_view text,
                                                         int caret, char sep, std::string_view right);
// The same for the columns of the table whose structured reference holds the caret.
std::tuple<std::string, std::string, bool> TableLine(const theme::Theme& th, int width, const sheet::Sheet& s,
                                                     std::u32string_view text, int caret, std::string_view right);

}  // namespace qel::ui::suggest
