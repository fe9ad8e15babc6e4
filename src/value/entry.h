#pragma once
// Typed entry: how text a person types, an import reads or VALUE, DATEVALUE and TIMEVALUE receive becomes a number
// with the Format that shows it the way it was typed ("12%" is 0.12 as a percent, "$1,200.50" is 1200.5 as
// currency with two decimals, "3/14/2025" a date). Text that is none of these stays text.
//
// The forms read here are the canonical (en-US) ones: "." decimal mark, "," grouping, month/day/year dates and
// English month names. A workbook with another locale converts its own forms with the localised functions below,
// and cells always store the canonical form, so that files and formulas never depend on the locale.
//
// Every function is pure apart from one input: dates typed without a year take the current year of the local
// time zone, read from qel::clock (replaceable in tests). Safe on any thread.

#include <optional>
#include <string>
#include <string_view>

#include "locale/locale.h"
#include "value/format.h"

namespace qel::value {

// A typed entry that was accepted: its number (dates and times as serial days) and the Format it was typed in.
struct Parsed {
  double Num = 0;
  ::qel::value::Format Format;

  bool operator==(const Parsed&) const = default;
};

// --- Canonical entry -------------------------------------------------------------------------------------------

// The number and format of a typed text, or nothing when it is no number, date or time. White space around the
// text is ignored. The number forms come first:
//   an optional sign, an optional "$", digits grouped by "," in threes (optional), an optional "." fraction and
//   "e" exponent, an optional final "%": currency, percent (2 decimals when a point was typed, else 0), scientific
//   (2 decimals), number (grouped; 2 decimals with a point) or auto. No spaces inside, no hexadecimal, nothing
//   beyond the range of a double.
// then the date and time forms of ParseDateTime.
std::optional<Parsed> ParseValue(std::string_view text);

// The date and time forms alone:
//   times  "13:45", "1:45:30.5", "5 PM", "5pm", "12:30 am"; 24 hours or more without am/pm is a duration;
//   dates  "1/5/2024", "1/5" (current year), "2024/1/5", "1-5-24", "2024-01-05", "Jan 5, 2024", "5 January 2024";
//          two-digit years below 30 are 20xx, others 19xx;
//   a date, a space and a time (not a duration): a datetime.
// The format is date, time, datetime or duration, with a pattern when the typed form has one the default code
// would not show ("yyyy-mm-dd", "mmmm d, yyyy", "h:mm:ss" for a 24-hour time, ...).
std::optional<Parsed> ParseDateTime(std::string_view text);

// --- Entry in a locale -----------------------------------------------------------------------------------------
// Below, the canonical locale is a null locale or the en-US row; for it every function passes the text to the
// canonical functions unchanged.

// What Canonicalize gives: the text to store, and whether it reads as a value.
struct Canonicalized {
  std::string Text;
  bool IsValue = false;

  bool operator==(const Canonicalized&) const = default;
};

// The canonical form of text typed in the locale's form, for every entry typed in a workbook with a locale and
// for values typed into dialogs: de-DE "1.234,5" gives "1,234.5", "-1.234,50 €" gives "-$1,234.50",
// "5.1.2024 13:45:30,5" gives "1/5/2024 13:45:30.5", "5. Januar 2024" gives "5 January 2024". A number reading
// wins over a date reading (de-DE "1.234" is 1234). Text that reads as no value comes back unchanged with
// IsValue false.
Canonicalized Canonicalize(std::string_view text, const locale::Locale* loc);

// ParseValue of text in the locale's form: ParseValue of its canonical form when Canonicalize reads it as a value,
// else nothing. Importers call it for text fields of files read with a locale.
std::optional<Parsed> ParseValueIn(std::string_view text, const locale::Locale* loc);

// A stored canonical entry in the locale's form, for the edit line: numbers with the locale's marks and currency
// ("-$1,234.50" gives "-1.234,50 €" in de-DE), dates with numbers in the locale's order and separator ("1/5/2024"
// gives "5.1.2024"). Year-first dates, times alone, month-name dates and every other text come back unchanged.
std::string Localize(std::string_view text, const locale::Locale* loc);

}  // namespace qel::value
