#pragma once
// Writes of many cells under the validation rules: a paste, a fill, a row put back or a macro's write runs through
// here, so that a rejecting rule takes the whole write back. The rules feature holds the rules.

#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "formula/ref.h"

namespace qel::ui {

class Model;

// Runs a write of many cells (paste, fill) under the validation rules, as one try of the workbook: its error shows
// ERROR mode; the first entry a rejecting rule refuses takes the whole write back and shows ERROR mode with the
// label, " undone: " and the rule's message; entries that only break a warning rule set the warning. The
// rectangle written, or none when nothing was kept (rulecmds.cpp).
std::optional<formula::Rect> writeChecked(Model& m, std::string_view label,
                                          const std::function<Result<formula::Rect>()>& change);

// Answers now, on this thread, the reads of linked sources that something waits on and nothing has started (a
// list's items, an entry's check, a source tab's rows); whether any ran, so that what waited asks again
// (rulecmds.cpp).
bool answerNow(Model& m);

}  // namespace qel::ui
