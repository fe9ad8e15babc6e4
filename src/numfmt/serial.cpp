// Civil-date arithmetic on 400-year cycles of 146,097 days counted from 0000-03-01, so that the leap day is the
// last day of a counting year and needs no special case.

#include "numfmt/serial.h"

#include <cmath>

namespace qel::numfmt {
namespace {

constexpr std::int64_t kCycleDays = 146097;
constexpr std::int64_t kDaySeconds = 86400;

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

// Days since 0000-03-01 of the date; the month is normalised with carry into the year.
constexpr std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  std::int64_t m0 = month - 1;
  year += floorDiv(m0, 12);
  month = floorMod(m0, 12) + 1;
  if (month <= 2) --year;
  std::int64_t era = floorDiv(year, 400);
  std::int64_t yoe = year - 400 * era;
  std::int64_t mp = month > 2 ? month - 3 : month + 9;  // March 0, ..., February 11
  std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return kCycleDays * era + doe;
}

// The day count of 1899-12-30, serial 0.
constexpr std::int64_t epochDays = daysFromCivil(1899, 12, 30);

// The serial of 1970-01-01, where system_clock counts from.
constexpr std::int64_t unixEpochSerial = daysFromCivil(1970, 1, 1) - epochDays;

// Whether a whole count of seconds (or of their fractions) fits the 64-bit integers the calendar counts in.
bool inUnits(double u) { return u >= -0x1p63 && u < 0x1p63; }

}  // namespace

double DateSerial(std::int64_t year, std::int64_t month, std::int64_t day) {
  return static_cast<double>(daysFromCivil(year, month, 1) + day - epochDays - 1);
}

CivilDate Civil(std::int64_t serial) {
  std::int64_t z = serial + epochDays;
  std::int64_t era = floorDiv(z, kCycleDays);
  std::int64_t doe = z - kCycleDays * era;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + 400 * era;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  return {year, month, day};
}

std::int64_t DaysIn(std::int64_t year, std::int64_t month) {
  return daysFromCivil(year, month + 1, 1) - daysFromCivil(year, month, 1);
}

YearMonth AddMonths(std::int64_t year, std::int64_t month, std::int64_t n) {
  std::int64_t m = month + n - 1;
  return {year + floorDiv(m, 12), floorMod(m, 12) + 1};
}

double SerialOf(std::chrono::system_clock::time_point t, std::chrono::seconds zoneOffset) {
  using namespace std::chrono;
  auto wall = time_point_cast<nanoseconds>(t) + zoneOffset;
  auto day = floor<days>(wall);
  auto ns = duration_cast<nanoseconds>(wall - day).count();
  double serial = static_cast<double>(day.time_since_epoch().count() + unixEpochSerial);
  return serial + static_cast<double>(ns) / (1e9 * static_cast<double>(kDaySeconds));
}

std::optional<SerialParts> SplitSerial(double serial, int decimals) {
  if (std::isnan(serial)) serial = 0;
  double secs = std::round(serial * static_cast<double>(kDaySeconds));
  if (!inUnits(secs)) return std::nullopt;
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  double units = std::round(serial * static_cast<double>(kDaySeconds * scale));
  // So far from the epoch that the fractions of a second are not held: the double's own steps are wider.
  if (!inUnits(units)) {
    units = secs;
    scale = 1;
  }
  auto u = static_cast<std::int64_t>(units);
  std::int64_t perDay = kDaySeconds * scale;
  std::int64_t days = floorDiv(u, perDay);
  std::int64_t rest = u - days * perDay;
  return SerialParts{days, rest / scale, scale == 1 ? 0 : rest % scale};
}

}  // namespace qel::numfmt
