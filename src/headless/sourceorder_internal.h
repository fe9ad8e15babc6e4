#pragma once
// Sorting and filtering a linked source's tab: its order of rows, as the screen sets it.

#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "headless/edit.h"
#include "headless/query.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::headless::detail {

// Replaces the source's sort keys by these, its filters kept.
Status SortSource(sheet::Workbook& wb, const sheet::Sheet& s, const std::vector<SortKey>& keys);
// Sets each column's condition (none removes it), or with remove every filter; conds are the condition names by
// CondOp, the first (none) empty.
Status FilterSource(sheet::Workbook& wb, const sheet::Sheet& s, const std::vector<FilterColumn>& cols, bool remove,
                    std::span<const std::string_view> conds);

}  // namespace qel::headless::detail
