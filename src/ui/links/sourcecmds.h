#pragma once
// The source commands and the rules of every other command on a source tab (sourcecmds.cpp).

namespace qel::ui {

struct tables;

// Registers the source commands and the hooks that turn, run or refuse the other commands on a source tab.
void registerSourceCommands(tables& t);

}  // namespace qel::ui
