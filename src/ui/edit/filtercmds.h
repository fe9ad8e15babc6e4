#pragma once
// The full-screen program's side of the autofilter: creating and removing it, the picker of one column's
// criteria, applying and reporting a column's criteria, and the answer by which a macro replays a column filter.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sheet/features.h"
#include "ui/edit/edit.h"

namespace qel::ui::filterpick {
class Picker;
}  // namespace qel::ui::filterpick

namespace qel::ui {

class Model;
struct tables;

// Opens the criteria picker of column col of the sheet's filter; false when there is no filter or col is outside.
bool openFilterPicker(Model& m, std::int64_t col);
// The filter mark of a column's header: "▼" and active for a column with criteria, "▾" for another column of the
// filter, empty outside the filter.
std::pair<std::string, bool> filterMark(const Model& m, std::int64_t col);
// The screen column of the mark in the column's header cell, or -1 when it shows none (no mark, or a column
// narrower than its label + 3).
int filterButtonX(const Model& m, std::int64_t col);
// The answer of one column filter: {"column":"B"} followed by the criteria's own members.
std::string filterAnswer(std::int64_t col, const sheet::Criteria& c);

}  // namespace qel::ui
