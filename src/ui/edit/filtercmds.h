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

// The criteria picker over values of the caller's, at screen column x, as the open overlay: Enter hands the
// criteria to onApply, Esc runs onCancel.
void pickValues(Model& m, std::string title, int x, std::vector<sheet::FilterValue> values,
                const sheet::Condition& cond, std::function<void(const sheet::Criteria&)> onApply,
                std::function<void()> onCancel);
// Opens the criteria picker over the values at screen column x; onApply gets what Enter confirms.
filterpick::Picker& openValuesPicker(Model& m, std::string title, int x, std::vector<sheet::FilterValue> values,
                                     std::function<void(const sheet::Criteria&)> onApply,
                                     const sheet::Condition& cond);
// The answer of one column filter: {"column":"B"} followed by the criteria's own members.
std::string filterAnswer(std::int64_t col, const sheet::Criteria& c);

}  // namespace qel::ui
