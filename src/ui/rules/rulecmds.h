#pragma once
// The full-screen program's side of conditional formats and data validation outside the rules editor: the rule
// commands and the numbered rule commands, the editor's host, the dropdown list of a cell, the checkbox toggle,
// and the entry checks of typed entries, typed fills and writes of many cells.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "formula/ref.h"
#include "sheet/rules/rules.h"
#include "ui/rules/rules.h"

namespace qel::ui {

class Model;
struct registry;


// "3 cells invalid, first B2: ..." for a non-empty list.
std::string invalidNote(std::span<const sheet::rules::InvalidEntry> bad);

// The index of the rule a text names ("2", " 2 ", {"rule":2,...}) among n rules.
Result<std::int64_t> ruleNumber(std::string_view text, std::int64_t n);
// The one-line record with "rule" set to i + 1 in front.
std::string numbered(std::int64_t i, std::string_view record);

}  // namespace qel::ui
