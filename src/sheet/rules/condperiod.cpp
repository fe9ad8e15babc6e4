// Date periods: the argument of the date rules read as a closed span of whole days, measured from today's date on
// the evaluator's clock (the clock TODAY() reads), so tests can pin it.

#include <chrono>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "numfmt/serial.h"
#include "sheet/rules/rules_internal.h"
#include "value/entry.h"

namespace qel::sheet::rules {

namespace {

// Rounds down where C++ division rounds toward zero: -1 / 12 is 0, corrected here to -1. Months
// before January depend on this.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
// For a positive b the result lies in 0 to b-1, so -1 mod 12 is 11.
std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

std::int64_t serialOf(std::int64_t y, std::int64_t m, std::int64_t d) {
  return static_cast<std::int64_t>(numfmt::DateSerial(y, m, d));
}

// Serial 0 was a Saturday: Sunday is 0.
std::int64_t weekday(std::int64_t d) { return floorMod(d + 6, 7); }

// The month k months after January of year y, as (year, month 1..12).
std::pair<std::int64_t, std::int64_t> monthFrom(std::int64_t y, std::int64_t k) {
  // With k = -1 this gives December of the year before: y - 1 and 11 + 1.
  return {y + floorDiv(k, 12), floorMod(k, 12) + 1};
}

// Lower case, words joined by one blank.
std::string normalised(std::string_view text) {
  std::string lower = unicode::ToLower(text), out;
  std::size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && std::isspace(static_cast<unsigned char>(lower[i]))) ++i;
    std::size_t j = i;
    while (j < lower.size() && !std::isspace(static_cast<unsigned char>(lower[j]))) ++j;
    // Only blanks were left, so stop before a trailing blank is added.
    if (j == i) break;
    if (!out.empty()) out += ' ';
    out.append(lower, i, j - i);
    i = j;
  }
  return out;
}

}  // namespace

std::int64_t today() {
  clock::Instant t = clock::Now();
  // The local offset is applied before truncating, so the day changes at local midnight.
  return static_cast<std::int64_t>(std::trunc(numfmt::SerialOf(t, std::chrono::seconds(clock::LocalOffsetSeconds(t)))));
}

// The offset counts whole calendar units from the one holding the day. An unknown unit gives a
// period that isn't found.
Period periodOf(std::string_view unit, std::int64_t offset, std::int64_t day) {
  numfmt::CivilDate c = numfmt::Civil(day);
  if (unit == "week") {
    // Weeks run from Sunday to Saturday. For a Wednesday (weekday 3) and offset -1 the start is
    // day - 10 and the end day - 4.
    std::int64_t start = day - weekday(day) + 7 * offset;
    return {true, start, start + 6};
  }
  if (unit == "month") {
    auto [y, m] = monthFrom(c.Year, c.Month - 1 + offset);
    return {true, serialOf(y, m, 1), serialOf(y, m, numfmt::DaysIn(y, m))};
  }
  if (unit == "year") return {true, serialOf(c.Year + offset, 1, 1), serialOf(c.Year + offset, 12, 31)};
  return {};
}

std::int64_t monthsBefore(std::int64_t n, std::int64_t day) {
  numfmt::CivilDate c = numfmt::Civil(day);
  auto [y, m] = monthFrom(c.Year, c.Month - 1 - n);
  // Keeps the day within the shorter month: one month before 31 March is the last day of February.
  return serialOf(y, m, std::min(c.Day, numfmt::DaysIn(y, m)));
}

Period datePeriod(std::string_view text) {
  std::int64_t t = today();
  std::string phrase = normalised(text);
  std::string_view p = phrase;
  // Drops the seven characters of "in the ", so "in the past week" is read as "past week".
  if (p.size() > 6 && p.starts_with("in the ")) p.remove_prefix(7);
  if (p.size() > 3 && p.starts_with("the ")) p.remove_prefix(4);

  if (p == "today") return {true, t, t};
  if (p == "tomorrow") return {true, t + 1, t + 1};
  if (p == "yesterday") return {true, t - 1, t - 1};
  // Seven days that end today, unlike "last week", which is the calendar week before this one.
  if (p == "past week" || p == "last 7 days") return {true, t - 6, t};
  if (p == "past month") return {true, monthsBefore(1, t), t};
  if (p == "past year") return {true, monthsBefore(12, t), t};
  // A modifier or unit that isn't recognised falls through to the date parser below instead of
  // failing here.
  if (std::size_t sp = p.find(' '); sp != std::string_view::npos) {
    std::string_view mod = p.substr(0, sp), unit = p.substr(sp + 1);
    std::optional<std::int64_t> offset;
    if (mod == "this") offset = 0;
    if (mod == "last") offset = -1;
    if (mod == "next") offset = 1;
    if (offset)
      if (Period per = periodOf(unit, *offset, t); per.Found) return per;
  }
  // Parses the original text, not the lower-cased phrase. Truncating drops a time of day, so the
  // span is that one day.
  if (auto v = value::ParseValue(TrimSpace(text))) {
    auto d = static_cast<std::int64_t>(std::trunc(v->Num));
    return {true, d, d};
  }
  return {};
}

// True for relative phrases only: datePeriod also finds fixed dates, and the second test rules
// those out.
bool IsPeriod(std::string_view text) { return datePeriod(text).Found && !value::ParseValue(TrimSpace(text)); }

}  // namespace qel::sheet::rules
