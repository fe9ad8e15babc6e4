#pragma once
// The pieces of a headless write that several requests share: one entry typed into one cell with protection and
// validation, a table written at a cell, a column found by header or letter, and the protection covering a range.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "headless/edit.h"
#include "headless/value_internal.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::headless {

struct Target;

// One entry of Set inside the caller's step: one warning (possibly empty) or the error.
Result<std::string> setOne(sheet::Workbook& wb, bool force, std::string_view ref, std::string_view input,
                           const headless::Value& v, std::string_view format);
// Types one typed entry into one cell with protection and validation; one warning or the error.
Result<std::string> putTyped(sheet::Sheet& s, formula::Addr a, bool force, const typed& t);
// writeTable inside the caller's step.
Written writeTable(sheet::Workbook& wb, bool force, std::string_view at, const std::vector<std::string>& columns,
                   const std::vector<Row>& rows, const std::map<std::string, std::string>& formats);
// The column of r the name gives: the header's text (with header), else a column letter within r.
Result<std::int64_t> columnOf(const sheet::Sheet& s, formula::Rect r, std::string_view name, bool header);
// The protection text of the first protection covering a (cell) or overlapping r; none when unprotected.
std::optional<std::string> protectedBy(const sheet::Sheet& s, formula::Rect r);

}  // namespace qel::headless
