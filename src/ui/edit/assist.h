#pragma once
// The UI's side of formula assist: the host through which the suggestion list reads the entry, when typing
// switches the list on and off, the context line's signature and table columns, and the shortcut that sends the
// pointer into a sheet whose name was typed before "!".

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tui/msg.h"
#include "ui/edit/edit.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::ui {

class Model;

struct entry;
struct grid;

// Whether the caret of the formula being typed stands in a known function's arguments, or in a table's brackets.
bool inFunction(const entry& e, const grid& g);
bool inTable(const entry& e, const grid& g);

struct sheetFound {
  sheet::Sheet* sheet = nullptr;
  int start = 0;  // where the typed name starts in the line
};
// The sheet named just before "!" at the caret of the line (quoted or bare), looked up ignoring case.
std::optional<sheetFound> sheetBeforeCaret(const std::u32string& line, int caret, const sheet::Workbook& wb);

}  // namespace qel::ui
