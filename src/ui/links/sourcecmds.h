#pragma once
// The source commands and the rules of every other command on a source tab (sourcecmds.cpp).

#include <string_view>

namespace qel::ui {

class Model;
struct registry;

// Commands that keep their ordinary behaviour on a source tab.
bool sourceOwn(std::string_view id);
// Moves the source view to a typed row or cell.
void sourceGoto(Model& m, std::string_view text);
// Registers the source commands and the hooks that turn, run or refuse the other commands on a source tab.
void registerSourceCommands(registry& t);

}  // namespace qel::ui
