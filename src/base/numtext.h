#pragma once
// Numbers as text without the C locale: shortest round-trip, fixed decimals, significant digits and strict parsing.
// Nothing here depends on the process locale, so a workbook saved in one country reads the same in another.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::numtext {

// The shortest text that reads back as the same double: "0.1", "1e+21", "1.2345678901234568e+20" (never the
// binary value's every digit).
std::string Shortest(double v);
// Fixed notation with exactly `decimals` digits after the point (round half to even on the binary value, as
// std::to_chars does).
std::string Fixed(double v, int decimals);
// Scientific notation with `digits` significant digits, as %.*e would give ("1.23450000000000e+04").
std::string Scientific(double v, int digits);
// General notation with at most `digits` significant digits, as %.*g would give.
std::string General(double v, int digits);
// Integer text.
std::string Int(std::int64_t v);

// Strict parse of the whole text: optional "-" or "+", digits with an optional "." and fraction, optional exponent.
// No spaces, no hex, no inf or nan. nullopt when the text is not such a number or overflows to infinity.
std::optional<double> ParseDouble(std::string_view s);
// The value of a plain decimal text ("-12.5": an optional "-", digits, an optional point and fraction; no leading
// zero before another digit, no trailing zero after the point) when the text is exactly the shortest fixed
// notation of that value, as std::to_chars(v, std::chars_format::fixed) writes it; nullopt otherwise. Texts of up
// to 17 significant digits are decided by parsing their decimal neighbours, not by formatting the value again.
std::optional<double> ParseShortestFixed(std::string_view s);
// Strict parse of an optional sign and decimal digits that fit in 64 bits.
std::optional<std::int64_t> ParseInt(std::string_view s);

// A duration in hours, minutes and seconds with unit letters: "10s", "1.5s", "250ms", "1m30s", "2h0m0s".
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace qel::numtext
