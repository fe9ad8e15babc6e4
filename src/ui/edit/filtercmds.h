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
struct registry;

// The answer of one column filter: {"column":"B"} followed by the criteria's own members.
std::string filterAnswer(std::int64_t col, const sheet::Criteria& c);

}  // namespace qel::ui
