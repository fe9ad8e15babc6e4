#pragma once
// The chart record: one flat JSON object per chart, the same text in a sheet's "charts" list of the workbook file,
// in chart macros and in snapshots. Written compact, keys in a fixed order, optional keys only when they differ
// from their zero value; numbers in the shortest form that reads back the same (plain from 1e-6 up to 1e21).
//
//   type width height data at      always
//   byRow header labels trend log   only when true
//   title                           only when not empty
//   stack legend                    "stacked"/"percent", "right"/"none"; left out for none and bottom
//   min max                         only when set and finite
//   gridlines                       false, only when gridlines are off
//
// Reading matches keys without regard to letter case (a key given twice keeps its last value), ignores unknown
// keys, fails on a value of the wrong JSON type, and clamps sizes and anchors. Unknown stack and legend texts read
// as none and bottom; the only refusals are the type, the range and the anchor, checked in that order.

#include <string>
#include <string_view>

#include "base/error.h"
#include "qjson/qjson.h"
#include "sheet/features.h"

namespace qel::sheet {

// The record text of a chart. The error exists only as the JSON writer's.
Result<std::string> encodeChart(const Chart& c);
// The clamped chart of a decoded record: "unknown chart type %q", "invalid chart range %q", "invalid chart
// position %q", or the JSON type error of a field.
Result<Chart> decodeChart(const qjson::Value& record);
// encodeChart as a string.
std::string JSON(const Chart& c);
// One record from JSON text; the JSON reader's error unchanged.
Result<Chart> ParseChart(std::string_view text);

// The shortest text that reads back as v, laid out as JavaScript writes numbers: plain notation for magnitudes
// from 1e-6 up to but excluding 1e21 ("0.000001", "123456789012345680000"), exponent notation otherwise ("1e-7",
// "1.5e+21"); "0" for both zeros. v must be finite.
std::string numberText(double v);

}  // namespace qel::sheet
