#pragma once
// What linking a file and linking a source share (linkpick.cpp): the table picker of a database, and the mark a
// workbook takes when the user linked something here.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "sheet/workbook.h"
#include "tui/msg.h"
#include "ui/model.h"
#include "ui/widgets/picker/picker.h"

namespace qel::ui {

// Marks the workbook as made here after the user linked something, when that grants no trust by itself.
void linkedHere(Model& m, std::size_t before);
// The table of the file to link: the only one at once, else a picker of them (and the extra items after them).
void chooseTable(Model& m, const std::string& path, std::vector<picker::Item> extra,
                 std::function<tui::Cmd(Model&, sheet::LinkSource)> then, sheet::LinkSource link);

}  // namespace qel::ui
