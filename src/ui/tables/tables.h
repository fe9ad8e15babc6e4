#pragma once
// Tables and pivots: their commands, pickers and the pivot editor.
// The feature's public face: what it registers with the core at start. Another feature includes of this one only
// this header.

namespace qel::ui {

struct tables;

// Registers table.create, data.tables, table.rename, table.resize, table.banded, table.header and table.remove,
// and binds ctrl+alt+t to table.create.
void registerTables(tables& t);

// Registers data.pivot, data.pivot_edit and data.frequency, and binds alt+shift+f to the last (alt+F is its
// alias).
void registerPivots(tables& t);

}  // namespace qel::ui
