#pragma once
// The parts of a sheet's view state that are not methods of Sheet: moving them through an insert or delete of
// lines, the areas a merge makes, the autofilter criteria's one-line JSON, and the file records of protections.
// The view state itself (ViewState, Filter, Protection) is declared in features.h, its operations on Sheet in
// workbook.h.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "formula/formula.h"
#include "qjson/qjson.h"
#include "sheet/features.h"

namespace qel::sheet {

// The most areas one merge makes, and the most a paste leaves in a sheet's list.
inline constexpr std::int64_t MaxMerges = 10000;
// The most rows or columns frozen.
inline constexpr std::int64_t MaxFrozen = 50;

// A text read from a file that will be shown: control characters (U+0000 to U+001F, U+007F to U+009F) go and
// invalid UTF-8 becomes U+FFFD, so a crafted file cannot put escape sequences on a terminal.
std::string cleanShown(std::string_view text);

// --- Merged areas ----------------------------------------------------------------------------------------------

// The areas a merge of from..to makes in mode 0 (one area), 1 (one per row) or 2 (one per column). Errors: "That
// would make more than 10000 merged cells" (more than 10,000 rows in mode 1, or columns in mode 2) and "Select more
// than one cell to merge" (no area of two cells or more).
Result<std::vector<Rect>> mergeAreas(Addr from, Addr to, int mode);
// The areas after an insert or delete of lines; areas deleted or left as a single cell are dropped.
std::vector<Rect> shiftMerges(const std::vector<Rect>& list, bool rows, const formula::Span& span);

// --- Autofilter ------------------------------------------------------------------------------------------------

// Reads the one-line JSON of a column's criteria: member names without regard to case, others ignored, null as
// empty; the value is dropped for operators that take none. "unknown filter condition %q" for a name outside the
// table; the JSON reader's error for anything that is not such an object.
Result<Criteria> ParseCriteria(std::string_view text);
// Writes the criteria as their one-line object (the form of JSON and of the file's filter columns).
void encodeCriteria(qjson::Encoder& e, const Criteria& c);
// The operator named so ("" is none); none for an unknown name.
std::optional<CondOp> condNamed(std::string_view name);
// The filter with its empty criteria dropped; the hidden lists are copies.
sheet::Filter normalised(const sheet::Filter& f);
// The filter moved through an insert or delete of lines; none when its range goes.
std::optional<sheet::Filter> shiftFilter(const sheet::Filter& f, bool rows, const formula::Span& span);

// --- Protections -----------------------------------------------------------------------------------------------

// The grid, columns 0 to 16,383 by rows 0 to 1,048,575: the range of a sheet-wide protection.
Rect wholeGrid();
// Range entries moved through the span (those that vanish dropped); sheet-wide entries unchanged.
std::vector<Protection> shiftProtected(const std::vector<Protection>& list, bool rows, const formula::Span& span);
// Appends the "protected" array: one record per entry, "range" (left out for sheet-wide), "sheet", "description".
void encodeProtections(qjson::Encoder& e, const std::vector<Protection>& list);
// The entries of a "protected" array; "invalid protected range %q" for a range that does not parse.
Result<std::vector<Protection>> decodeProtections(const qjson::Value& records);

}  // namespace qel::sheet
