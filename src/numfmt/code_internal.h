#pragma once
// The pieces of the format-code engine behind code.h: tokens and the lexer, the section split and choice, the
// number, fraction and date layouts, and the compiled form of a code that FormatIn caches. Private to numfmt.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "locale/locale.h"

namespace qel::numfmt {

// --- Tokens ----------------------------------------------------------------------------------------------------

enum ptKind : std::uint8_t {
  ptLiteral = 0,   // text to print
  ptDigit = 1,     // "0", "#" or "?"
  ptPoint = 2,     // "."
  ptComma = 3,     // ","
  ptPercent = 4,   // "%"
  ptExponent = 5,  // "E+", "E-" (s holds the sign)
  ptGeneral = 6,   // "General" in any case
  ptText = 7,      // "@"
  ptFill = 8,      // "*" and the fill character (s)
  ptYear = 9,      // runs of y, m, d, h, s as written, n their length
  ptMonth = 10,
  ptDay = 11,
  ptHour = 12,
  ptSecond = 13,
  ptAMPM = 14,     // s is "AM/PM" or "A/P"
  ptElapsed = 15,  // [h], [mm], [sss]...: s the lower-case letter, n the letter count
};

struct ptok {
  ptKind kind = ptLiteral;
  std::string s;
  std::int64_t n = 0;
};

// Holds nothing but ASCII white space.
inline bool isBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Year, month, day, hour, second, AM/PM and elapsed tokens make a date or time section.
inline bool isDateKind(ptKind k) { return k >= ptYear; }

// The tokens of one section. Never fails: what is not a format element becomes literal text, and unrecognised
// bracket contents (colours, conditions) vanish.
std::vector<ptok> lexPattern(std::string_view section);

// The sections of a code, split at each ";" outside double quotes and not escaped by a backslash. The empty code
// is one empty section. The views point into `code`.
std::vector<std::string_view> splitSections(std::string_view code);

// The names a date or time section shows: those of the first locale tag ([$-407], [$€-40C]) whose identifier is a
// row of the locale table, else the call's locale's.
const locale::Names& patternNames(std::string_view section, const locale::Locale& loc);
// The names of the first listed locale tag in the section, or null when it has none.
const locale::Names* tagNames(std::string_view section);

// --- Number layout ---------------------------------------------------------------------------------------------

struct numLayout {
  std::vector<ptok> tokens;
  std::vector<int> intPos;   // digit placeholders before the point and the exponent
  std::vector<int> fracPos;  // after the point, before the exponent
  std::vector<int> expPos;   // after the exponent
  int point = -1;            // the first "." before any exponent
  int exponent = -1;         // the first exponent token
  int percents = 0;
  bool general = false;
  bool grouped = false;  // a comma strictly between the first and last integer placeholders, no literal there
  int scale = 0;         // commas right after the last integer placeholder, each dividing by 1,000
  // Per token: which run a digit placeholder belongs to (0 integer, 1 fraction, 2 exponent) and its place in it.
  std::vector<std::uint8_t> role;
  std::vector<int> ordinal;
};

numLayout layoutNumber(std::vector<ptok> tokens);
// Appends the magnitude laid out in the section; a leading "-" when `negative` and the shown digits are not all
// zero.
void formatNumber(std::string& out, bool negative, const numLayout& l, const locale::Locale& loc, double magnitude);

// --- Fraction layout -------------------------------------------------------------------------------------------

struct fracLayout {
  numLayout whole;  // tokens before the numerator, through the last placeholder there
  bool wholeHasDigit = false;
  std::vector<ptok> gap;
  std::vector<ptok> numerator;
  std::vector<ptok> denominator;
  std::vector<ptok> suffix;
  std::int64_t fixed = 0;  // the written denominator, 0 when one is to be found
};

// The fraction layout of a section, or false when the section holds no fraction.
bool layoutFraction(const std::vector<ptok>& tokens, fracLayout& out);
void formatFraction(std::string& out, bool negative, const locale::Locale& loc, double magnitude, const fracLayout& l);

// --- Date and time layout --------------------------------------------------------------------------------------

// The number of second decimals a date section shows, 0 to 3.
int secondDecimals(const std::vector<ptok>& tokens);
// Appends the serial x written with a date or time section's tokens; false, appending nothing, for a serial past
// the dates the calendar holds (SplitSerial).
bool formatDate(std::string& out, const std::vector<ptok>& tokens, int decimals, const locale::Names& names, double x);
bool isMinute(const std::vector<ptok>& tokens, std::size_t pos);
bool afterSecondsDot(const std::vector<ptok>& tokens, std::size_t pos);

// --- Compiled codes --------------------------------------------------------------------------------------------

enum class Route : std::uint8_t { Number, Fraction, Date };

struct compiledSection {
  Route route = Route::Number;
  bool blank = true;  // holds nothing but white space
  numLayout number;   // Route::Number
  fracLayout fraction;
  std::vector<ptok> dateTokens;          // Route::Date
  int decimals = 0;                      // second decimals of a date section
  const locale::Names* names = nullptr;  // names of the section's locale tag; null: the call's locale's
};

struct compiledCode {
  std::vector<compiledSection> sections;  // at most the first three: a fourth, for text, never shows a number
  std::size_t count = 1;                  // sections in the code
};

compiledCode compile(std::string_view code);
// The compiled form of a code from this thread's cache; valid until the next call on the same thread.
const compiledCode& cached(std::string_view code);
// Appends x laid out by the code; false, when x fell to a date section and names no date.
bool render(std::string& out, const compiledCode& c, const locale::Locale& loc, double x);

}  // namespace qel::numfmt
