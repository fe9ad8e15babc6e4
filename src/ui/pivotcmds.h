#pragma once
// The full-screen program's pivot commands.

namespace qel::ui {

struct tables;

// Registers data.frequency and binds alt+shift+f to it (alt+F is its alias).
void registerPivots(tables& t);

}  // namespace qel::ui
