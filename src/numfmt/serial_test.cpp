#include "numfmt/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace qel::numfmt {
namespace {

void expectDate(const CivilDate& got, std::int64_t y, std::int64_t m, std::int64_t d) {
  EXPECT_EQ(got.Year, y);
  EXPECT_EQ(got.Month, m);
  EXPECT_EQ(got.Day, d);
}

TEST(Civil, KnownSerials) {
  struct Case {
    std::int64_t serial, y, m, d;
  } cases[] = {
      {0, 1899, 12, 30},    {1, 1899, 12, 31},           {2, 1900, 1, 1},         {60, 1900, 2, 28},
      {61, 1900, 3, 1},     {-1, 1899, 12, 29},          {2958465, 9999, 12, 31}, {-693593, 1, 1, 1},
      {-693594, 0, 12, 31}, {-693594 - 366, -1, 12, 31},  // year 0 is a leap year
      {45292, 2024, 1, 1},  {45351, 2024, 2, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    expectDate(Civil(c.serial), c.y, c.m, c.d);
  }
}

TEST(Civil, InvertsDateSerial) {
  for (std::int64_t s = -800000; s <= 3000000; s += 997) {
    CivilDate c = Civil(s);
    ASSERT_EQ(DateSerial(c.Year, c.Month, c.Day), static_cast<double>(s)) << s;
    ASSERT_GE(c.Day, 1);
    ASSERT_LE(c.Day, DaysIn(c.Year, c.Month));
  }
}

TEST(DateSerial, NormalisesMonthAndDay) {
  EXPECT_EQ(DateSerial(2024, 2, 30), DateSerial(2024, 3, 1));
  EXPECT_EQ(DateSerial(2024, 13, 1), DateSerial(2025, 1, 1));
  EXPECT_EQ(DateSerial(2024, 1, 0), DateSerial(2023, 12, 31));
  EXPECT_EQ(DateSerial(2024, 0, 1), DateSerial(2023, 12, 1));
  EXPECT_EQ(DateSerial(2024, -13, 1), DateSerial(2022, 11, 1));
  EXPECT_EQ(DateSerial(2024, 4, 32), DateSerial(2024, 5, 2));
  EXPECT_EQ(DateSerial(1900, 1, 1), 2);
  EXPECT_EQ(DateSerial(1900, 3, 1), 61);
  EXPECT_EQ(DateSerial(1899, 12, 30), 0);
}

TEST(DaysIn, MonthLengths) {
  EXPECT_EQ(DaysIn(1900, 2), 28);
  EXPECT_EQ(DaysIn(2000, 2), 29);
  EXPECT_EQ(DaysIn(2024, 2), 29);
  EXPECT_EQ(DaysIn(2023, 2), 28);
  EXPECT_EQ(DaysIn(2023, 12), 31);
  EXPECT_EQ(DaysIn(2023, 4), 30);
  EXPECT_EQ(DaysIn(0, 2), 29);
}

TEST(AddMonths, CarriesIntoYears) {
  struct Case {
    std::int64_t y, m, n, wy, wm;
  } cases[] = {
      {2024, 1, -1, 2023, 12}, {2024, 11, 14, 2026, 1}, {2024, 5, -17, 2022, 12},
      {2024, 5, 0, 2024, 5},   {2024, 12, 1, 2025, 1},  {2024, 1, -24, 2022, 1},
  };
  for (const Case& c : cases) {
    YearMonth r = AddMonths(c.y, c.m, c.n);
    EXPECT_EQ(r.Year, c.wy);
    EXPECT_EQ(r.Month, c.wm);
  }
}

TEST(SplitSerial, RoundsToSecondsAndFloorsDays) {
  struct Case {
    double serial;
    std::int64_t days, secs;
  } cases[] = {
      {1.5, 1, 43200},           {-0.25, -1, 64800}, {0.99999999, 1, 0},  // rounds up to midnight: the next day
      {0.5 / 86400, 0, 1},                                                // half a second rounds up
      {-0.5 / 86400, -1, 86399},                                          // and away from zero below the epoch
      {45292.75, 45292, 64800},  {0, 0, 0},          {std::nan(""), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    std::optional<SerialParts> p = SplitSerial(c.serial);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Days, c.days);
    EXPECT_EQ(p->Seconds, c.secs);
  }
}

// The calendar holds every serial whose seconds a 64-bit count holds, and past that no date at all: a far serial
// is never taken for the farthest one.
TEST(SplitSerial, FarSerialsAreTheirOwnDateOrNone) {
  struct Case {
    double serial;
    bool held;
    std::int64_t year, month, day;
  } cases[] = {
      {1e14, true, 273790702598, 11, 5},
      {106751991167300, true, 292277026526, 12, 3},  // the last day whose seconds fit
      {106751991167301, false, 0, 0, 0},
      {-106751991167301, false, 0, 0, 0},
      {1e15, false, 0, 0, 0},
      {1e300, false, 0, 0, 0},
      {std::numeric_limits<double>::infinity(), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    std::optional<SerialParts> p = SplitSerial(c.serial);
    ASSERT_EQ(p.has_value(), c.held);
    if (!p) continue;
    expectDate(Civil(p->Days), c.year, c.month, c.day);
  }
}

TEST(SplitSerial, DecimalsOfTheSecond) {
  struct Case {
    double serial;
    int decimals;
    std::int64_t days, secs, fraction;
  } cases[] = {
      {1.5 + 0.25 / 86400, 2, 1, 43200, 25},
      {1.5 + 0.25 / 86400, 0, 1, 43200, 0},
      {1 - 0.0004 / 86400, 3, 1, 0, 0},  // rounds up to midnight at the shown decimals
      {1 - 0.004 / 86400, 3, 0, 86399, 996},
      {1e12 + 0.5, 3, 1000000000000, 43200, 0},  // too far out for fractions of a second: to the second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    std::optional<SerialParts> p = SplitSerial(c.serial, c.decimals);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Days, c.days);
    EXPECT_EQ(p->Seconds, c.secs);
    EXPECT_EQ(p->Fraction, c.fraction);
  }
}

TEST(SerialOf, WallClockInTheZone) {
  using namespace std::chrono;
  // Noon on 2024-01-01 in UTC, in UTC+2 and in UTC-5.
  sys_days day = year{2024} / January / 1;
  EXPECT_EQ(SerialOf(day + hours(12), seconds(0)), 45292.5);
  EXPECT_EQ(SerialOf(day + hours(10), hours(2)), 45292.5);
  EXPECT_EQ(SerialOf(day + hours(17), hours(-5)), 45292.5);
  // Across midnight the zone moves the day.
  EXPECT_EQ(SerialOf(day + hours(23), hours(2)), 45293 + 1.0 / 24);
  // Fractions of a second count.
  double s = SerialOf(day + milliseconds(500), seconds(0));
  EXPECT_NEAR(s, 45292 + 0.5 / 86400, 1e-10);
  // Before the Unix epoch.
  sys_days old = year{1900} / January / 1;
  EXPECT_EQ(SerialOf(old + hours(6), seconds(0)), 2.25);
}

}  // namespace
}  // namespace qel::numfmt
