#pragma once
// List pickers over the full-screen program: the model is the picker's host, so that any command can offer a
// searchable list (the palette, the function list, and the choosers that come with later commands); and the
// criteria picker over a column's values, which filters, pivots and linked sources open (the editing feature
// holds it).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sheet/features.h"
#include "ui/widgets/picker/picker.h"

namespace qel::ui::filterpick {
class Picker;
}  // namespace qel::ui::filterpick

namespace qel::ui {

class Model;

// Opens a picker as the open overlay in MENU mode; the caller sets Action, Narrow and the rest on the picker
// returned, which lives until it closes.
picker::Picker& openPicker(Model& m, std::string title, std::string placeholder, int maxW,
                           std::vector<picker::Item> items);
// The same picker, not opened: for a widget that opens it in its own overlay.
std::unique_ptr<picker::Picker> newPicker(Model& m, std::string title, std::string placeholder, int maxW,
                                          std::vector<picker::Item> items);

// The criteria picker over values of the caller's, at screen column x, as the open overlay: Enter hands the
// criteria to onApply, Esc runs onCancel.
void pickValues(Model& m, std::string title, int x, std::vector<sheet::FilterValue> values,
                const sheet::Condition& cond, std::function<void(const sheet::Criteria&)> onApply,
                std::function<void()> onCancel);

// Opens the criteria picker over the values at screen column x; onApply gets what Enter confirms.
filterpick::Picker& openValuesPicker(Model& m, std::string title, int x, std::vector<sheet::FilterValue> values,
                                     std::function<void(const sheet::Criteria&)> onApply,
                                     const sheet::Condition& cond);

}  // namespace qel::ui
