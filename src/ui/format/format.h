#pragma once
// Formats: number formats and styles, alignment and borders, notes, names, protections and the locale.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "tui/style.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::ui::theme {
struct Theme;
}  // namespace qel::ui::theme

namespace qel::ui {

class Model;
struct grid;
struct mouseState;
enum mode : int;
struct registry;
struct hooks;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachFormat(registry& t, hooks& h);

// Registers settings.locale and settings.decimal.
void registerLocale(registry& t);

// The 14 number formats, the four styles, the three alignments, the decimal places and Clear formatting, with
// their keys.
void registerFormats(registry& t);

// Vertical alignment, wrapping, border edges, lines and colour, the merges and Unmerge, with their keys.
void registerLayout(registry& t);

// Registers note.edit (shift+f2) and note.delete.
void registerNotes(registry& t);

// Registers data.named_ranges and data.define_name.
void registerNames(registry& t);

// Registers data.protect, data.protect_range, data.protect_sheet and data.unprotect.
void registerProtect(registry& t);

// The first live name on the grid's sheet whose range is exactly the selection, else the first such table; none.
std::optional<std::string> namedSelection(const grid& g);
// "Note", two blanks and the active cell's note on one line; empty when it has none.
std::string noteLine(const grid& g, const theme::Theme& th);
// The box of the hovered cell's note; none when nothing with a note is hovered in READY mode or it cannot fit.
std::optional<overlay::Box> noteBox(const mouseState& mouse, const grid& g, mode md, const theme::Theme& th);

// The box placed right of the cell, else left of it, kept on the screen and below the column header.
overlay::Box besideCell(const grid& g, std::string id, formula::Addr cell, std::vector<std::string> lines);

// The cell's drawn text (w columns) cut by one column and ended by the note mark, in the cell's style when the
// cell is highlighted; the text unchanged when the column is narrower than 2.
std::string noteMark(const grid& g, const theme::Theme& th, std::string text, std::int64_t col, bool highlighted,
                     const tui::Style& st);

}  // namespace qel::ui
