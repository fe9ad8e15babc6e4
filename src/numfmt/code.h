#pragma once
// Number-format codes: the text a cell, an export or TEXT() shows for a number under a code such as #,##0.00, 0%,
// yyyy-mm-dd, # ?/?, 0.00E+00 or [h]:mm, and the displays and the one edit built on codes (byte sizes, the
// accounting column, more or fewer decimals).
//
// A code has up to four sections split at ";" (positive; negative; zero; text). A number uses the first, the
// second for a negative number when that section is not blank (it then supplies its own signs), the third for zero
// when there are three or more; colours and conditions in brackets never take part. A section with a year, month,
// day, hour, second, AM/PM or elapsed ([h], [mm], [s]) code shows the number as a serial date; one with a fraction
// (# ?/?, ?/8) as a whole part and a fraction; any other as a plain number with grouping, scaling commas, percent
// and exponents. Rounding is the 15-digit, halves-away-from-zero rounding of Fixed (general.h).
//
// Codes never fail: unclosed quotes and brackets, stray marks and unknown letters print as themselves, and
// unrecognised bracket contents vanish. The code syntax is always the canonical one ("." and "," are code
// characters); the locale supplies the decimal mark, the group mark and the month and day names at display time.
//
// Every function is pure and safe on any thread. FormatIn compiles each code once per thread and reuses it, so a
// column formatted with one code pays for the parse once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "locale/locale.h"

namespace qel::numfmt {

// --- Formatting a number ---------------------------------------------------------------------------------------

// x under the format code in the locale, which must be a row of the table (callers resolve "no locale" first;
// TEXT() passes the canonical row). The empty code shows nothing but the sign of a negative number. A number
// falling to a date section that names no date (past the serials of SplitSerial) shows "#NUM!".
std::string FormatIn(std::string_view code, const locale::Locale& loc, double x);
// FormatIn, or none where it shows "#NUM!" for a number that names no date.
std::optional<std::string> FormatDated(std::string_view code, const locale::Locale& loc, double x);

// --- Displays built on codes -----------------------------------------------------------------------------------

// A byte count in the largest unit of B, kB, MB, GB, TB, PB, EB (steps of 1,000) that keeps the value at least 1,
// cut (not rounded) to `decimals` decimals beyond bytes: 1599 with one decimal is "1.5 kB", 512.7 is "512 B".
// Infinite and NaN counts give "∞ B" (with "-" for negative infinity). Decimals past 15 count as 15.
std::string SizeIn(std::int64_t decimals, const locale::Locale& loc, double x);

// The accounting form of x for a column of exactly `width` code points: the locale's currency symbol in front with
// the padding after it, or after the number with the padding in front; a negative number in parentheses, a
// positive one followed by a space where ")" would stand, zero as "-". Nullopt when it does not fit. Decimals
// below 0 count as 0 and past 15 as 15.
std::optional<std::string> AccountingIn(std::int64_t decimals, std::int64_t width, const locale::Locale& loc, double x);

// --- Editing a code --------------------------------------------------------------------------------------------

// The code with `delta` more (positive) or fewer (negative) decimal places in every section: 0 becomes 0.00 with
// 2, #,##0.00;(#,##0.00) becomes #,##0;(#,##0) with -5. Codes with date or time parts and sections without digit
// placeholders (General, @) are unchanged. One call adds at most 15 places.
std::string AdjustDecimals(std::string_view code, std::int64_t delta);

}  // namespace qel::numfmt
