#pragma once
// Formats: number formats and styles, alignment and borders, notes, names, protections and the locale.
// The feature's public face: what it registers with the core at start. Another feature includes of this one only
// this header.

namespace qel::ui {

struct tables;

// Registers settings.locale and settings.decimal.
void registerLocale(tables& t);

// The 14 number formats, the four styles, the three alignments, the decimal places and Clear formatting, with
// their keys.
void registerFormats(tables& t);

// Vertical alignment, wrapping, border edges, lines and colour, the merges and Unmerge, with their keys.
void registerLayout(tables& t);

// Registers note.edit (shift+f2) and note.delete.
void registerNotes(tables& t);

// Registers data.named_ranges and data.define_name.
void registerNames(tables& t);

// Registers data.protect, data.protect_range, data.protect_sheet and data.unprotect.
void registerProtect(tables& t);

}  // namespace qel::ui
