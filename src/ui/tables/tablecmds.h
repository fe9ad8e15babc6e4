#pragma once
// The full-screen program's side of tables: the table commands and their prompts and notes, the tables picker's
// host, the context line naming the active cell's table column, and the role a table gives a cell on the grid.

#include <string>

#include "formula/ref.h"
#include "tui/style.h"
#include "ui/tables/tables.h"
#include "ui/widgets/theme/theme.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

class Model;
struct registry;


}  // namespace qel::ui
