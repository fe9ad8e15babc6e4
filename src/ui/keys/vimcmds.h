#pragma once
// The vim preference and the vim rows of the key help (vimcmds.cpp).

#include <vector>

namespace qel::ui {

class Model;
struct helpRow;

// The NORMAL and VISUAL rows of the key help.
std::vector<helpRow> vimHelpRows();
// Writes the vim preference into the configuration file, when there is one.
void saveKeymap(Model& m);

}  // namespace qel::ui
