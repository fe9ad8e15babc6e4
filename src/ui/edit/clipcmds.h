#pragma once
// Copy, cut and paste of cells: the copy kept inside the program (formulas, formats and merges, references moved
// when pasted), its values on the terminal's clipboard as tab-separated text (OSC 52), and text the terminal pastes
// into the program, split into cells when it holds tabs or line breaks.

#include <string>
#include <string_view>
#include <vector>

#include "formula/ref.h"
#include "tui/msg.h"
#include "ui/edit/edit.h"

namespace qel::ui {

class Model;
struct grid;
struct clipboard;
struct registry;

// Rows joined by a line feed, cells by a tab; a cell holding a tab, line feed or carriage return, or beginning
// with a double quote, is written in double quotes with its quotes doubled.
std::string formatTSV(const std::vector<std::vector<std::string>>& rows);
// The reverse of formatTSV, also reading rows ended by CR LF or a lone CR; at least one row of at least one cell.
std::vector<std::vector<std::string>> parseTSV(std::string_view text);

// The copy (a cut when cut is set) of the selection; the command that sets the system clipboard, if any.
tui::Cmd copyCells(Model& m, bool cut);
// Pastes what was copied onto the selection, or moves a cut there.
void pasteCells(Model& m, bool valuesOnly);
// The rectangle pasteText would fill from the cursor, clamped to the sheet.
formula::Rect pasteTextRange(formula::Addr cursor, std::string_view text);
// The A1 text of a rectangle of the clipboard, with its sheet's name when that is not the sheet on screen.
std::string labelOf(const clipboard& copied, const grid& g, formula::Rect r);
// Esc in READY mode: the mark goes and a cut is dropped.
void clipCancel(clipboard& copied);

}  // namespace qel::ui
