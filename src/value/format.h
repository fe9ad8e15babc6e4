#pragma once
// The number format of a cell as the rest of qel keeps it: one of fourteen kinds, a count of decimals and an
// optional format code.
//
// Typed entry detects a Format from what was typed, the format commands set one, the workbook file stores the kind
// by its name. Rendering turns a Format into a format code with Code (or CodeIn, for a workbook's locale) and hands
// that code to the format-code engine of numfmt; this header only knows each kind's default code, the locale's
// variants of the currency, date and time codes, and the one edit on a format, more or fewer decimals.

#include <cstdint>
#include <string>
#include <string_view>

#include "locale/locale.h"

namespace qel::value {

// The kinds, by the value the workbook file and the macro host also use.
enum class FormatKind : std::uint8_t {
  Auto = 0,  // General
  Text = 1,
  Number = 2,
  Percent = 3,
  Scientific = 4,
  Accounting = 5,
  Financial = 6,
  Currency = 7,
  Date = 8,
  Time = 9,
  DateTime = 10,
  Duration = 11,
  Custom = 12,
  Size = 13,
};

// Every kind, in the order of its value. Readers and writers of kinds walk this list, never up to a named last
// member, so that a kind added here is read by every file and offered by every host.
inline constexpr FormatKind kFormatKinds[] = {
    FormatKind::Auto,     FormatKind::Text,     FormatKind::Number,   FormatKind::Percent, FormatKind::Scientific,
    FormatKind::Accounting, FormatKind::Financial, FormatKind::Currency, FormatKind::Date,   FormatKind::Time,
    FormatKind::DateTime, FormatKind::Duration, FormatKind::Custom,   FormatKind::Size,
};

// The kind's name: "auto", "text", "number", "percent", "scientific", "accounting", "financial", "currency",
// "date", "time", "datetime", "duration", "custom", "size". A value past the last kind gives "auto". Files and macros write a
// kind by this name and read it back by finding the name among the kinds.
std::string_view String(FormatKind k);
// True for the kinds whose code carries Decimals: number, percent, scientific, accounting, financial, currency and
// size.
bool HasDecimals(FormatKind k);
// True for date, time, datetime and duration.
bool IsTime(FormatKind k);

// A number format, passed and stored by copy. The zero Format is the automatic format (General).
struct Format {
  FormatKind Kind = FormatKind::Auto;
  // Decimals of the number-like kinds; below 1 means none, above 15 counts as 15.
  std::int64_t Decimals = 0;
  // The whole code of a custom format, or a code replacing the default of a date, time, datetime or duration
  // format; ignored by every other kind.
  std::string Pattern;

  // True when all three fields are zero.
  bool IsZero() const { return Kind == FormatKind::Auto && Decimals == 0 && Pattern.empty(); }
  // The format code that renders this format; the empty code means General.
  std::string Code() const;
  // The code that shows this format in the locale's style: currency with the locale's symbol on its side (a
  // no-break space between when the locale spaces it), date, time and datetime with the locale's own codes unless
  // a pattern is set; every other kind, and every kind for the canonical locale (null or en-US), as Code. The code
  // keeps the canonical code syntax ("." and "," as code characters); the locale's marks go in at display time.
  std::string CodeIn(const locale::Locale* loc) const;
  // The format with `delta` more (or, when negative, fewer) decimals, for the add- and remove-decimal commands.
  // `x` is the cell's number: an automatic format becomes a custom "0.00…" code with as many decimals as x shows
  // plus delta. Number-like kinds keep their kind with Decimals moved within 0..15; text and time kinds are
  // unchanged.
  Format WithDecimals(std::int64_t delta, double x) const;

  bool operator==(const Format&) const = default;
};

// The code of the size kind with `decimals` decimals in its kB and MB sections:
// [<1000]0" B";[<1000000]0.0," kB";0.0,," MB" for one decimal.
std::string SizeCode(std::int64_t decimals);

}  // namespace qel::value
