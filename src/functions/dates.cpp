// The date and time family. Dates are serial numbers; the calendar is numfmt's (serial.h) and text is read by
// typed entry, so this family adds no calendar rules of its own.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/unicode.h"
#include "functions/args.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"
#include "functions/text_internal.h"
#include "numfmt/serial.h"
#include "value/entry.h"

namespace qel::functions {

namespace {

using numfmt::CivilDate;

// Serial days beyond this are far past any year the calendar functions give (a billion months is 83 million
// years); refusing them keeps the conversion to whole days defined.
constexpr double maxDays = 4e10;

// A date argument: a number, not negative.
std::expected<double, Value> dateArg(Arg a, Reader& r) {
  // An error from numArg passes through as it is. The fraction stays on the number, so callers
  // that need a whole day go through dayArg or take the floor themselves.
  auto x = numArg(a, r);
  if (!x) return x;
  if (*x < 0) return std::unexpected(value::ErrNum);
  return x;
}

// The whole day of a date argument (its floor).
std::expected<std::int64_t, Value> dayArg(Arg a, Reader& r) {
  auto x = dateArg(a, r);
  if (!x) return std::unexpected(x.error());
  // The limit has to come before the cast: turning a double too large for int64 into an integer is
  // undefined.
  if (*x > maxDays) return std::unexpected(value::ErrNum);
  // The time of day is dropped, so 45322.75 becomes day 45322.
  return static_cast<std::int64_t>(std::floor(*x));
}

Value serialOf(double s) {
  // Written as a negated test so that NaN is refused along with negative serials. DATE(1900,1,-2)
  // lands on -1 and ends here, while DATE(1900,1,-1) gives 0 and passes.
  if (!(s >= 0)) return value::ErrNum;
  return num(s);
}

// --- Making dates and times ------------------------------------------------------------------------------------

Value date(std::span<const double> x, Reader&) {
  // Truncation is toward zero, not down: a day of -0.5 becomes 0, the last day of the previous
  // month, rather than -1.
  double y = std::trunc(x[0]), m = std::trunc(x[1]), d = std::trunc(x[2]);
  // Years 0 to 1899 count from 1900, so 99 means 1999 and 1899 means 3799. Years from 1900 on are
  // taken as written.
  if (y >= 0 && y <= 1899) y += 1900;
  // The ranges are checked while the parts are still doubles, because the casts below need values
  // that fit int64. The negated form also turns NaN away.
  if (!(y >= 0 && y < 10000) || !(std::fabs(m) <= 1e6) || !(std::fabs(d) <= 1e8)) return value::ErrNum;
  return serialOf(
      numfmt::DateSerial(static_cast<std::int64_t>(y), static_cast<std::int64_t>(m), static_cast<std::int64_t>(d)));
}

Value timeOfDay(std::span<const double> x, Reader&) {
  // Only the total must not be negative, so a single part may be: TIME(0,1,-1) is 60 - 1 = 59
  // seconds.
  double s = std::trunc(x[0]) * 3600 + std::trunc(x[1]) * 60 + std::trunc(x[2]);
  // Huge parts can overflow to infinity in the sum, and fmod of infinity would be NaN, so this
  // check comes first.
  if (!std::isfinite(s) || s < 0) return value::ErrNum;
  // Whole days fall away: 25 hours is 90000 seconds, which leaves 3600 and gives 1/24. Exactly 24
  // hours gives 0.
  return num(std::fmod(s, 86400) / 86400);
}

double now() {
  // The clock is read once and the zone offset is asked for that same instant, so the two agree
  // even next to a change of offset.
  clock::Instant t = clock::Now();
  return numfmt::SerialOf(t, std::chrono::seconds(clock::LocalOffsetSeconds(t)));
}

// --- Taking dates apart ----------------------------------------------------------------------------------------

// A date argument split into its day and the seconds of that day; "#NUM!" for a serial that names no date.
std::expected<numfmt::SerialParts, Value> splitArg(Arg a, Reader& r) {
  auto x = dateArg(a, r);
  if (!x) return std::unexpected(x.error());
  // The split works in whole seconds, rounded to the nearest, and can carry into the next day: 0.4
  // seconds before midnight already belongs to the following date. YEAR, HOUR and WEEKDAY share
  // this rounding, so they agree with each other.
  auto p = numfmt::SplitSerial(*x);
  if (!p) return std::unexpected(value::ErrNum);
  return *p;
}

// Builds the hook of YEAR, MONTH and DAY: the argument is split, its day turned into a civil date,
// and part picks one field. part is a plain function pointer, so only lambdas without captures
// fit.
Hook datePart(std::int64_t (*part)(const CivilDate&)) {
  return [part](const CallArgs& args, Reader& r) -> Value {
    auto p = splitArg(args[0], r);
    if (!p) return p.error();
    return num(static_cast<double>(part(numfmt::Civil(p->Days))));
  };
}

// The counterpart of datePart for HOUR, MINUTE and SECOND. part receives the seconds since
// midnight of the rounded day, so 13:45:30 arrives as 49530.
Hook timePart(std::int64_t (*part)(std::int64_t seconds)) {
  return [part](const CallArgs& args, Reader& r) -> Value {
    auto p = splitArg(args[0], r);
    if (!p) return p.error();
    return num(static_cast<double>(part(p->Seconds)));
  };
}

// 0 for Sunday through 6 for Saturday (serial 0 was a Saturday).
std::int64_t weekdayOf(std::int64_t days) { return ((days + 6) % 7 + 7) % 7; }

Value weekday(const CallArgs& args, Reader& r) {
  auto p = splitArg(args[0], r);
  if (!p) return p.error();
  // The type is read after the date, so an error in the date wins. Left out, it counts as 1.
  auto type = intArg(args, 1, 1, r);
  if (!type) return type.error();
  std::int64_t w = weekdayOf(p->Days);
  // The types differ in where the week starts and whether it counts from 1 or 0. Saturday (w = 6)
  // gives 7, 6 and 5 under types 1, 2 and 3; Sunday (w = 0) gives 1, 7 and 6, which is why types 2
  // and 3 treat 0 apart.
  switch (*type) {
    case 1:
      return num(static_cast<double>(w + 1));
    case 2:
      return num(static_cast<double>(w == 0 ? 7 : w));
    case 3:
      return num(static_cast<double>(w == 0 ? 6 : w - 1));
    default:
      return value::ErrNum;
  }
}

// --- Between dates ---------------------------------------------------------------------------------------------

Value days(const CallArgs& args, Reader& r) {
  auto end = dateArg(args[0], r);
  if (!end) return end.error();
  auto start = dateArg(args[1], r);
  if (!start) return start.error();
  // A serial that names no date is refused as YEAR refuses it.
  if (!numfmt::SplitSerial(*end) || !numfmt::SplitSerial(*start)) return value::ErrNum;
  // Each side is floored before subtracting, so only the days count: 10.1 and 9.9 are 1 apart, not
  // 0. The work stays in doubles and skips dayArg, so serials past maxDays such as 1E13 still get
  // an answer.
  return num(std::floor(*end) - std::floor(*start));
}

// EDATE and EOMONTH share everything but the day they land on, which endOfMonth picks.
Hook monthShift(bool endOfMonth) {
  return [endOfMonth](const CallArgs& args, Reader& r) -> Value {
    auto start = dayArg(args[0], r);
    if (!start) return start.error();
    auto months = intArg(args, 1, 0, r);
    if (!months) return months.error();
    CivilDate c = numfmt::Civil(*start);
    numfmt::YearMonth ym = numfmt::AddMonths(c.Year, c.Month, *months);
    // Checked before DaysIn and DateSerial are asked about the month. A year inside this range can
    // still lie before serial 0, as in EDATE(0,-1), and serialOf refuses that one.
    if (ym.Year < 1 || ym.Year > 9999) return value::ErrNum;
    // The day is cut to the target month's length instead of rolling over: 2024-01-31 plus one
    // month is 2024-02-29, serial 45351, not a day in March.
    std::int64_t last = numfmt::DaysIn(ym.Year, ym.Month);
    return serialOf(numfmt::DateSerial(ym.Year, ym.Month, endOfMonth ? last : std::min(c.Day, last)));
  };
}

Value datedif(const CallArgs& args, Reader& r) {
  auto s = dayArg(args[0], r);
  if (!s) return s.error();
  auto e = dayArg(args[1], r);
  if (!e) return e.error();
  auto unit = textArg(args[2], r);
  if (!unit) return unit.error();
  // Tested only after all three arguments are read, so an error in the unit wins over dates in the
  // wrong order.
  if (*e < *s) return value::ErrNum;
  CivilDate a = numfmt::Civil(*s), b = numfmt::Civil(*e);
  // One month is taken off when the end's day has not reached the start's. From 2024-02-29 to
  // 2025-02-28 that is 12 - 1 = 11 months, so "Y" gives 0 and "YM" gives 11.
  std::int64_t before = b.Day < a.Day ? 1 : 0;
  std::int64_t months = (b.Year - a.Year) * 12 + b.Month - a.Month - before;
  std::string u = unicode::AsciiUpper(*unit);
  auto serial = static_cast<double>(*e);
  if (u == "D") return num(serial - static_cast<double>(*s));
  if (u == "M") return num(static_cast<double>(months));
  if (u == "Y") return num(static_cast<double>(months / 12));
  if (u == "YM") return num(static_cast<double>(months % 12));
  // The result can be negative: from 2015-01-31 to 2015-03-01 the base is February 31, which runs
  // on to March 3, and the answer is -2. For an end in January the month passed is 0, so this
  // relies on DateSerial rolling months over.
  if (u == "MD") {
    if (!before) return num(static_cast<double>(b.Day - a.Day));
    // Day d1 of the month before the end's, running on past that month's end.
    return num(serial - numfmt::DateSerial(b.Year, b.Month - 1, a.Day));
  }
  if (u == "YD") {
    // Finds the year of the start's last anniversary that is not after the end. From 2024-02-29 to
    // 2025-02-28 the anniversary of 2025 has not come yet, so the count runs from 2024 and gives
    // 365.
    std::int64_t year = (b.Month < a.Month || (b.Month == a.Month && before)) ? b.Year - 1 : b.Year;
    // Cutting the day to the month's length keeps a February 29 start in February: up to
    // 2025-03-10 the count runs from 2025-02-28 and gives 10.
    return num(serial - numfmt::DateSerial(year, a.Month, std::min(a.Day, numfmt::DaysIn(year, a.Month))));
  }
  return value::ErrNum;
}

// Monday to Friday in [lo, hi].
std::int64_t weekdaysIn(std::int64_t lo, std::int64_t hi) {
  // Expects lo <= hi. Any seven days in a row hold five weekdays, so whole weeks are multiplied
  // out and the loop walks at most six days. Friday 45352 to Monday 45355 has no whole week; the
  // walk finds 2.
  std::int64_t n = hi - lo + 1;
  std::int64_t count = n / 7 * 5;
  for (std::int64_t d = lo + n / 7 * 7; d <= hi; ++d) {
    std::int64_t w = weekdayOf(d);
    if (w >= 1 && w <= 5) ++count;
  }
  return count;
}

Value networkdays(const CallArgs& args, Reader& r) {
  auto s = dayArg(args[0], r);
  if (!s) return s.error();
  auto e = dayArg(args[1], r);
  if (!e) return e.error();
  std::int64_t lo = std::min(*s, *e), hi = std::max(*s, *e);
  // A set, so a holiday listed twice is taken off once.
  std::set<std::int64_t> off;
  if (args.size() > 2) {
    ArgsFrom rest(args, 2);
    auto hs = nums(*rest, r);
    if (!hs) return hs.error();
    for (double h : *hs) {
      double d = std::floor(h);
      // Compared as doubles before the cast, so a holiday far outside the span, or NaN, never
      // reaches the conversion to int64.
      if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi))) continue;
      auto day = static_cast<std::int64_t>(d);
      std::int64_t w = weekdayOf(day);
      // weekdaysIn does not count weekends, so a weekend holiday must not be stored, or it would
      // be subtracted from days never counted.
      if (w >= 1 && w <= 5) off.insert(day);
    }
  }
  // A span of exactly 10000000 is still answered. The test follows the holidays, so an error among
  // them is reported first.
  if (hi - lo > 10000000) return value::ErrNum;
  auto count = static_cast<double>(weekdaysIn(lo, hi) - static_cast<std::int64_t>(off.size()));
  // Dates given in reverse order yield the same count with a minus sign.
  return num(*e < *s ? -count : count);
}

// --- Reading text ----------------------------------------------------------------------------------------------

// The text argument of DATEVALUE and TIMEVALUE: a text, or an error (anything else is "#VALUE!").
std::expected<value::Parsed, Value> parsedText(const CallArgs& args, Reader& r) {
  Value v = r.eval1(args[0]);
  // Must precede the kind test, which would otherwise turn an error such as #DIV/0! into #VALUE!.
  if (isErr(v)) return std::unexpected(std::move(v));
  if (v.Kind != value::KindText) return std::unexpected(value::ErrValue);
  auto p = value::ParseDateTime(v.Str);
  if (!p) return std::unexpected(value::ErrValue);
  return *p;
}

Value dateValue(const CallArgs& args, Reader& r) {
  auto p = parsedText(args, r);
  if (!p) return p.error();
  // The kind of format recognized in the text decides: a bare time or a duration such as "30:00"
  // has a number too, but names no date.
  if (p->Format.Kind != value::FormatKind::Date && p->Format.Kind != value::FormatKind::DateTime) {
    return value::ErrValue;
  }
  return num(std::floor(p->Num));
}

Value timeValue(const CallArgs& args, Reader& r) {
  auto p = parsedText(args, r);
  if (!p) return p.error();
  // Only the fraction counts, and no format is refused: "30:00" is 1.25 days and gives 0.25, while
  // a date alone gives 0.
  return num(p->Num - std::floor(p->Num));
}

value::Format kind(value::FormatKind k) { return value::Format{.Kind = k}; }

}  // namespace

// Entries with a format tell format inference what their result looks like. Those without one,
// such as YEAR or DATEDIF, yield plain numbers and infer as Auto.
void registerDates(Family& f) {
  const value::Format dateFmt = kind(value::FormatKind::Date), timeFmt = kind(value::FormatKind::Time);
  f.add({.Name = "DATE",
         .Args = "year, month, day",
         .Desc = "A date from its parts; months and days past the end roll over",
         .Min = 3,
         .Max = 3,
         .eval = numeric(date),
         .format = returns(dateFmt)});
  f.add({.Name = "TIME",
         .Args = "hour, minute, second",
         .Desc = "A time of day from its parts",
         .Min = 3,
         .Max = 3,
         .eval = numeric(timeOfDay),
         .format = returns(timeFmt)});
  // Volatile because the result depends on the clock and not on any cell, so no change of input
  // would call for a new value.
  f.add({.Name = "TODAY",
         .Desc = "Today's date, updated on every change",
         .Min = 0,
         .Max = 0,
         .Volatile = true,
         .eval = [](const CallArgs&, Reader&) { return num(std::floor(now())); },
         .format = returns(dateFmt)});
  f.add({.Name = "NOW",
         .Desc = "The current date and time, updated on every change",
         .Min = 0,
         .Max = 0,
         .Volatile = true,
         .eval = [](const CallArgs&, Reader&) { return num(now()); },
         .format = returns(kind(value::FormatKind::DateTime))});
  f.add({.Name = "YEAR",
         .Args = "date",
         .Desc = "Year of a date",
         .Min = 1,
         .Max = 1,
         .eval = datePart([](const CivilDate& c) { return c.Year; })});
  f.add({.Name = "MONTH",
         .Args = "date",
         .Desc = "Month of a date, 1 to 12",
         .Min = 1,
         .Max = 1,
         .eval = datePart([](const CivilDate& c) { return c.Month; })});
  f.add({.Name = "DAY",
         .Args = "date",
         .Desc = "Day of the month of a date",
         .Min = 1,
         .Max = 1,
         .eval = datePart([](const CivilDate& c) { return c.Day; })});
  f.add({.Name = "WEEKDAY",
         .Args = "date, [type]",
         .Desc = "Day of the week: 1 is Sunday, or Monday with type 2",
         .Min = 1,
         .Max = 2,
         .eval = weekday});
  f.add({.Name = "HOUR",
         .Args = "time",
         .Desc = "Hour of a time, 0 to 23",
         .Min = 1,
         .Max = 1,
         .eval = timePart([](std::int64_t s) { return s / 3600; })});
  // Minutes since midnight less those of the full hours: 49530 seconds is 825 - 13 * 60 = 45.
  f.add({.Name = "MINUTE",
         .Args = "time",
         .Desc = "Minute of a time, 0 to 59",
         .Min = 1,
         .Max = 1,
         .eval = timePart([](std::int64_t s) { return s / 60 - s / 3600 * 60; })});
  f.add({.Name = "SECOND",
         .Args = "time",
         .Desc = "Second of a time, 0 to 59",
         .Min = 1,
         .Max = 1,
         .eval = timePart([](std::int64_t s) { return s % 60; })});
  f.add({.Name = "EDATE",
         .Args = "start_date, months",
         .Desc = "The same day a number of months away",
         .Min = 2,
         .Max = 2,
         .eval = monthShift(false),
         .format = returns(dateFmt)});
  f.add({.Name = "EOMONTH",
         .Args = "start_date, months",
         .Desc = "The last day of the month a number of months away",
         .Min = 2,
         .Max = 2,
         .eval = monthShift(true),
         .format = returns(dateFmt)});
  f.add({.Name = "DATEDIF",
         .Args = "start_date, end_date, unit",
         .Desc = "Time between dates in \"Y\", \"M\", \"D\", \"MD\", \"YM\" or \"YD\"",
         .Min = 3,
         .Max = 3,
         .eval = datedif});
  // The end comes first here, the reverse of DATEDIF, and a reversed pair gives a negative count
  // instead of an error.
  f.add({.Name = "DAYS",
         .Args = "end_date, start_date",
         .Desc = "Number of days between two dates",
         .Min = 2,
         .Max = 2,
         .eval = days,
         .xlsxPrefix = "_xlfn."});
  f.add({.Name = "NETWORKDAYS",
         .Args = "start_date, end_date, [holidays]",
         .Desc = "Number of weekdays between two dates, counting both",
         .Min = 2,
         .Max = 3,
         .eval = networkdays});
  f.add({.Name = "DATEVALUE",
         .Args = "date_string",
         .Desc = "The date a text such as \"2026-09-26\" stands for",
         .Min = 1,
         .Max = 1,
         .eval = dateValue,
         .format = returns(dateFmt)});
  f.add({.Name = "TIMEVALUE",
         .Args = "time_string",
         .Desc = "The time of day a text such as \"2:30 PM\" stands for",
         .Min = 1,
         .Max = 1,
         .eval = timeValue,
         .format = returns(timeFmt)});
}

}  // namespace qel::functions
