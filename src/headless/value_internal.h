#pragma once
// Writing typed values into cells, and the small conversions of cell values that the headless records share with
// the export formats.
#include <string>
#include <string_view>

#include "base/error.h"
#include "headless/value.h"
#include "nuon/nuon.h"
#include "value/format.h"

namespace qel::headless {

// What one typed value amounts to: the text to type into the cell (canonical en-US form; empty clears it), the
// number format that goes with it, and whether to give the cell that format.
struct typed {
  std::string input;
  value::Format format;
  bool formatted = false;
};

// The eight type names joined by ", ".
std::string_view typeNames();
// The typed value's JSON read as NUON and handed to typedOf.
Result<typed> parseValue(const Value& v);
// One NUON value (a table cell) as a typed entry.
Result<typed> typedOf(const nuon::Value& v);

// The input text of a number: plain decimal for 0 and magnitudes from 0.000001 below 1e21, exponent form otherwise.
std::string numInput(double x);
// The input text of a text value: tabs and line breaks become spaces (CR LF one space); an apostrophe goes in
// front when the text would otherwise read as something else than itself.
std::string textInput(std::string_view s);
// A cell's value as a NUON value for the NUON forms of get: numbers by their format's type (dates as datetimes in
// the local zone, durations, sizes), booleans, texts, and errors as their text.
nuon::Value cellNUON(const value::Value& v, const value::Format& f);
// A JSON number the way typed values write one: an integer when integral below 2^53, else the shortest plain
// decimal with ".0" added when it has no point; null when not finite.
std::string jsonNumber(double x);

}  // namespace qel::headless
