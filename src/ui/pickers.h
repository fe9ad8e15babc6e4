#pragma once
// List pickers over the full-screen program: the model is the picker's host, so that any command can offer a
// searchable list (the palette, the function list, and the choosers that come with later commands).

#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/picker/picker.h"

namespace qel::ui {

class Model;

// Opens a picker as the open overlay in MENU mode; the caller sets Action, Narrow and the rest on the picker
// returned, which lives until it closes.
picker::Picker& openPicker(Model& m, std::string title, std::string placeholder, int maxW,
                           std::vector<picker::Item> items);
// The same picker, not opened: for a widget that opens it in its own overlay.
std::unique_ptr<picker::Picker> newPicker(Model& m, std::string title, std::string placeholder, int maxW,
                                          std::vector<picker::Item> items);

}  // namespace qel::ui
