#pragma once
// Decoding the pivot record of the workbook file and of recorded macros (pivot.h has the writer).

#include <string_view>

#include "base/error.h"
#include "qjson/qjson.h"
#include "sheet/features.h"

namespace qel::sheet {

// The definition of a decoded record object; the first bad field stops it.
Result<Pivot> decodePivot(const qjson::Value& rec);
Result<PivotValue> decodeValue(std::string_view col, std::string_view summarize, std::string_view showAs,
                               std::string_view name);

}  // namespace qel::sheet
