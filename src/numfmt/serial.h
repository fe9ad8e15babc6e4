#pragma once
// Serial dates: the calendar arithmetic between serial numbers and civil dates that every date in qel goes through
// (typed entry, date format codes, date functions, fill series, file readers and writers).
//
// A serial number is a double whose integer part counts days from 1899-12-30 (serial 0; 1900-01-01 is serial 2)
// and whose fraction is the part of the day since midnight (0.5 is noon); negative serials lie before the epoch.
// The calendar is the proleptic Gregorian one with astronomical years (year 0 exists), and 1900 is not a leap
// year: serial 60 is 1900-02-28 and serial 61 is 1900-03-01.
//
// Every function is pure and safe on any thread. Years, months and days are taken as 64-bit integers; callers keep
// them within a few million years so that day counts stay exact.

#include <chrono>
#include <cstdint>
#include <optional>

namespace qel::numfmt {

struct CivilDate {
  std::int64_t Year = 0;
  std::int64_t Month = 1;  // 1..12
  std::int64_t Day = 1;    // 1..31
};

struct YearMonth {
  std::int64_t Year = 0;
  std::int64_t Month = 1;  // 1..12
};

// A serial split into whole days and the seconds of that day.
struct SerialParts {
  std::int64_t Days = 0;
  std::int64_t Seconds = 0;   // 0..86399
  std::int64_t Fraction = 0;  // the decimals asked for past the second, as a whole number (0..10^decimals - 1)
};

// The serial number of a date. The month carries into the year (13 is January of the next year, 0 December of
// the one before) and the day counts on from the first of the month (0 is the last day of the month before).
double DateSerial(std::int64_t year, std::int64_t month, std::int64_t day);
// The civil date of a whole serial day (callers drop the fraction toward negative infinity first); the exact
// inverse of DateSerial.
CivilDate Civil(std::int64_t serial);
// The number of days of a month (28 to 31); month 12 carries into the next year for its end.
std::int64_t DaysIn(std::int64_t year, std::int64_t month);
// The year and month n months later (n may be negative). The day is the caller's to clamp, with DaysIn.
YearMonth AddMonths(std::int64_t year, std::int64_t month, std::int64_t n);

// The serial of the wall-clock reading of instant t in a zone `zoneOffset` east of UTC, fractions of a second
// included. For the local zone pass clock::LocalOffsetSeconds(t).
double SerialOf(std::chrono::system_clock::time_point t, std::chrono::seconds zoneOffset);
// serial × 86400 rounded to the nearest second (halves away from zero), split by floor division; a time that rounds
// up to midnight belongs to the next day. With decimals (0 to 9) the rounding is to that many decimals of a second
// instead, kept in Fraction; so far from the epoch that a double holds no such fraction, to the second. NaN counts
// as 0. None past the seconds a 64-bit count holds (2^63, about 292 billion years either way): such a serial names
// no date.
std::optional<SerialParts> SplitSerial(double serial, int decimals = 0);

}  // namespace qel::numfmt
