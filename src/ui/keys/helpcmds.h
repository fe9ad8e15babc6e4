#pragma once
// The help of the full-screen program: the keyboard shortcuts (the key help table in the shortcuts view), the
// function list and the about line. The key help table is made from the key map, the registry and the bar menus
// each time it is shown, so it lists exactly the keys bound now, each command once.

#include <string>
#include <string_view>
#include <vector>
#include "ui/commands.h"
#include "ui/keys/keys.h"

namespace qel::ui {

class Model;
struct registry;


// The version the about line shows: a release version as the build recorded it (it begins with "v" and holds
// neither "-" nor "+"), else "devel".
std::string version(std::string_view recorded);
std::string version();
// The rows of the keyboard help for the vim preference.
std::vector<helpRow> helpRows(bool vim);
// The sections of the key help table: fixed rows, then one row per command with keys that no earlier section
// named.
std::vector<helpRow> keyHelpRows(bool vim);

}  // namespace qel::ui
