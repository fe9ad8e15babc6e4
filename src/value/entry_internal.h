#pragma once
// The readers behind ParseValue and ParseDateTime, shared with the localised entry and with ToNum.

#include <cstddef>
#include <optional>
#include <string_view>

#include "value/entry.h"
#include "value/format.h"

namespace qel::value::detail {

// A reading of typed text before it becomes a Parsed. The pattern points at a literal, so that arithmetic on text
// reads numbers without building a Format.
struct Reading {
  double Num = 0;
  FormatKind Kind = FormatKind::Auto;
  int Decimals = 0;
  std::string_view Pattern;

  Parsed toParsed() const;
};

// The byte length of the white-space code point starting at byte i of s, or 0 when there is none.
std::size_t spaceAt(std::string_view s, std::size_t i);
// s without the white space (Unicode spaces) around it.
std::string_view trimSpace(std::string_view s);

// The readers take text that is already trimmed.
// The number forms: sign, "$", grouped digits, fraction, exponent, "%".
std::optional<Reading> parseNumberFormat(std::string_view t);
// The date, time and date-and-time forms.
std::optional<Reading> parseDateTime(std::string_view t);
// parseNumberFormat, then parseDateTime.
std::optional<Reading> parseValue(std::string_view t);

}  // namespace qel::value::detail
