/*
 * Checks which first and last day a phrase such as "past month" stands for, and which texts count
 * as phrases at all. The first test is a table whose rows each pin the clock to noon of their own
 * day and then compare the whole Period, an empty one meaning that the text isn't read. The second
 * leaves the clock alone, as it asks only whether a text is a phrase.
 */
#include <gtest/gtest.h>

#include "numfmt/serial.h"
#include "sheet/rules/rules_testing.h"

namespace qel::sheet::rules {
namespace {

std::int64_t day(int y, int m, int d) { return std::int64_t(numfmt::DateSerial(y, m, d)); }

struct periodCase {
  int y, m, d;  // today
  std::string_view text;
  Period want;
};

TEST(DatePeriod, ReadsPhrasesAgainstToday) {
  // 2026-03-01 is a Sunday, 2026-03-07 a Saturday.
  const periodCase cases[] = {
      {2026, 3, 10, " Today ", {true, day(2026, 3, 10), day(2026, 3, 10)}},
      {2026, 3, 10, "tomorrow", {true, day(2026, 3, 11), day(2026, 3, 11)}},
      {2026, 3, 10, "In The  Past Week", {true, day(2026, 3, 4), day(2026, 3, 10)}},
      {2026, 3, 10, "the last 7 days", {true, day(2026, 3, 4), day(2026, 3, 10)}},
      {2026, 3, 31, "past month", {true, day(2026, 2, 28), day(2026, 3, 31)}},
      {2024, 3, 31, "past month", {true, day(2024, 2, 29), day(2024, 3, 31)}},
      {2024, 2, 29, "past year", {true, day(2023, 2, 28), day(2024, 2, 29)}},
      {2026, 1, 15, "last month", {true, day(2025, 12, 1), day(2025, 12, 31)}},
      {2026, 12, 15, "next month", {true, day(2027, 1, 1), day(2027, 1, 31)}},
      {2026, 6, 15, "last year", {true, day(2025, 1, 1), day(2025, 12, 31)}},
      {2026, 3, 1, "this week", {true, day(2026, 3, 1), day(2026, 3, 7)}},
      {2026, 3, 7, "this week", {true, day(2026, 3, 1), day(2026, 3, 7)}},
      {2026, 3, 4, "next week", {true, day(2026, 3, 8), day(2026, 3, 14)}},
      {2026, 3, 4, "last fortnight", {}},
      {2026, 3, 4, "this weeks", {}},
      {2026, 3, 4, "past 7 days", {}},
      {2026, 3, 4, "", {}},
      {2026, 3, 4, "2026-09-30", {true, day(2026, 9, 30), day(2026, 9, 30)}},
      {2026, 3, 4, "45000.7", {true, 45000, 45000}},
  };
  for (const periodCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on " + std::to_string(c.y) + "-" + std::to_string(c.m) + "-" +
                 std::to_string(c.d));
    // The pin has to live until datePeriod has read the clock, and each row makes its own. A month
    // back from 2026-03-31 has no day 31, so that row expects February 28, or 29 in 2024.
    clock::ScopedClock pin(testing::noonOf(c.y, unsigned(c.m), unsigned(c.d)));
    EXPECT_EQ(datePeriod(c.text), c.want);
  }
}

// Narrower than datePeriod: a written date reads there as a period of one day, yet it is no phrase
// here.
TEST(IsPeriod, OnlyForPhrases) {
  EXPECT_TRUE(IsPeriod("today"));
  EXPECT_TRUE(IsPeriod("Next Year"));
  EXPECT_FALSE(IsPeriod("2026-09-30"));
  EXPECT_FALSE(IsPeriod("42"));
  EXPECT_FALSE(IsPeriod("someday"));
}

}  // namespace
}  // namespace qel::sheet::rules
