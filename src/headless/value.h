#pragma once
// Typed JSON values: the one form in which headless records carry a cell's value. A Value is the JSON text of a
// plain value (3.5, "Tea", true, null) or of an object that names the value's type and, where it matters, how it
// shows: {"currency": 3.5}, {"percent": 0.12}, {"date": "2026-09-29"}, {"time": "14:30"}, {"duration": "90min"},
// {"size": "1.5kb"}, {"number": 1234.5, "decimals": 2}, {"text": "00123"}, each optionally with "symbol",
// "decimals" or "format".
//
// Reading (valueOf) and writing (parseValue, in value_internal.h) are built as a pair: for a number,
// a text or a boolean, what reading writes reads back into the same value and a format with the same code.
//
// Everything here is a pure function of its arguments; the format-code table is built once, on first use, and
// shared read-only by every thread.
#include <string>
#include <string_view>

#include "formula/ref.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::headless {

// The JSON text of one value exactly as received or produced; never re-encoded. The empty Value means that no
// value was given; a JSON null arrives as the text "null" and so is a value given as nothing.
struct Value {
  std::string JSON;
  bool Empty() const { return JSON.empty(); }
  bool operator==(const Value&) const = default;
};

// A value under its display format as a typed value. Never fails.
Value valueOf(const value::Value& v, const value::Format& f);

// The Format of a number-format code: a code this program writes itself gives its own kind and decimals
// ("#,##0.00" is number with 2 decimals, "$#,##0" currency with none, "m/d/yyyy" the date kind); any other code
// is a date, time, datetime or duration pattern when its letters say so, else a custom pattern. Never fails.
value::Format FormatOfCode(std::string_view code);

}  // namespace qel::headless
