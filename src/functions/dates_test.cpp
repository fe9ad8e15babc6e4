// The date and time family: formula text against expected values, with the clock and the time zone pinned.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/clock.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"
#include "functions/text_test.h"

namespace qel::functions {
namespace {

using testing::TestBook;
using texttest::Case;

// A1 = Friday 2024-03-01, A2 = Monday 2024-03-04, A3 = "x"; B1:B2 = holidays (2024-03-04, "note"); C1 = #DIV/0!;
// D1 = 0.4 seconds before the end of 2024-12-31.
class Dates : public ::testing::Test {
 protected:
  // The dates are set as bare serials, so these tests do not depend on how typed dates are read.
  void SetUp() override {
    b.Set("A1", 45352);
    b.Set("A2", 45355);
    b.Set("A3", "x");
    b.Set("B1", 45355);
    b.Set("B2", "note");
    b.Set("C1", "=1/0");
    // Serial 45658 is 2025-01-01. The cell lies just below it, which tells functions that round to
    // the second from those that take the floor.
    b.Set("D1", 45658 - 0.4 / 86400);
  }
  // Each case runs against the same book, so the cases of a table must not rely on changes made by
  // one another.
  void run(const std::vector<Case>& cases) { texttest::runTable(b, cases); }
  TestBook b;
};

// Covers rollover, truncation and the limits on each part. Month 14 of 2024 is 2025-02-01, serial
// 45689, and day 0 of March is February 29, serial 45351. The month -1e6 is within its own limit
// and fails only because the resulting serial is negative.
TEST_F(Dates, Making) {
  run({
      {"=DATE(99,1,1)", "36161"},
      {"=DATE(1899,12,31)", "693962"},
      {"=DATE(2024,14,1)", "45689"},
      {"=DATE(2024,3,0)", "45351"},
      {"=DATE(2024,1,-0.5)", "45291"},  // parts are truncated toward zero
      {"=DATE(1900,1,1)", "2"},
      {"=DATE(1900,1,-1)", "0"},
      {"=DATE(1900,1,-2)", "#NUM!"},
      {"=DATE(10000,1,1)", "#NUM!"},
      {"=DATE(-1,1,1)", "#NUM!"},
      {"=DATE(2024,1000001,1)", "#NUM!"},
      {"=DATE(2024,1,100000001)", "#NUM!"},
      {"=DATE(2024,-1e6,1)", "#NUM!"},
      {"=DATE(\"2024\",\"1\",\"15\")", "45306"},
      {"=DATE(C1,1/0,1)", "#DIV/0!"},
      {"=DATE(2024,\"x\",1)", "#VALUE!"},
      {"=TIME(25,0,0)", texttest::Show(num(1.0 / 24))},
      {"=TIME(0,1,-1)", texttest::Show(num(59.0 / 86400))},
      {"=TIME(0,-1,0)", "#NUM!"},
      {"=TIME(1.9,0,0)", texttest::Show(num(1.0 / 24))},
      {"=TIME(12,0,0)", "0.5"},
      {"=TIME(24,0,0)", "0"},
      {"=TIME(1e308,1e308,0)", "#NUM!"},
  });
}

// D1 shows the two ways of taking a day: YEAR, MONTH and DAY round to the second and see
// 2025-01-01, while DAYS and DATEDIF take the floor and stay on 45657. E9 is never set, so it
// reads as serial 0, in 1899. Half a second rounds up to 1, 0.4 down to 0.
TEST_F(Dates, Parts) {
  run({
      {"=YEAR(A1)", "2024"},
      {"=MONTH(A1)", "3"},
      {"=DAY(A1)", "1"},
      {"=YEAR(D1)", "2025"},
      {"=MONTH(D1)", "1"},
      {"=DAY(D1)", "1"},
      {"=DAYS(D1,45657)", "0"},
      {"=DATEDIF(45657,D1,\"D\")", "0"},
      {"=YEAR(0)", "1899"},
      {"=YEAR(-1)", "#NUM!"},
      {"=YEAR(\"2024-03-01\")", "2024"},
      {"=YEAR(\"x\")", "#VALUE!"},
      {"=YEAR(C1)", "#DIV/0!"},
      {"=YEAR(E9)", "1899"},
      // A far serial is its calendar's date; one past the dates held is no year at all, never the farthest one.
      {"=YEAR(1E14)", "273790702598"},
      {"=MONTH(1E14)", "11"},
      {"=DAY(1E14)", "5"},
      {"=YEAR(1E15)", "#NUM!"},
      {"=YEAR(1E300)", "#NUM!"},
      {"=MONTH(1E300)", "#NUM!"},
      {"=DAY(1E300)", "#NUM!"},
      {"=HOUR(1E300)", "#NUM!"},
      {"=WEEKDAY(1E300)", "#NUM!"},
      {"=HOUR(0.75)", "18"},
      {"=MINUTE(TIME(13,45,30))", "45"},
      {"=SECOND(TIME(13,45,30))", "30"},
      {"=HOUR(45352.5)", "12"},
      {"=SECOND(0.4/86400)", "0"},
      {"=SECOND(0.5/86400)", "1"},
      {"=HOUR(1-0.4/86400)", "0"},
      {"=HOUR(\"6:30 PM\")", "18"},
      {"=HOUR(-0.5)", "#NUM!"},
      {"=WEEKDAY(0)", "7"},
      {"=WEEKDAY(0,2)", "6"},
      {"=WEEKDAY(0,3)", "5"},
      {"=WEEKDAY(0,11)", "#NUM!"},
      {"=WEEKDAY(A2)", "2"},
      {"=WEEKDAY(A2,2)", "1"},
      {"=WEEKDAY(A2,3)", "0"},
      {"=WEEKDAY(45291,2)", "7"},
      {"=WEEKDAY(45291,3)", "6"},
      {"=WEEKDAY(A1,C1)", "#DIV/0!"},
  });
}

// Serial 45322 is 2024-01-31, so one month on must be cut to February 29. The pair 36161 and 45657
// is 1999-01-01 to 2024-12-31, one day short of 26 years: 25 * 12 + 11 = 311 months, with 30 days
// left over.
TEST_F(Dates, MonthsAndSpans) {
  run({
      {"=EDATE(45322,1)", "45351"},
      {"=EDATE(45322,1.9)", "45351"},
      {"=EDATE(45322.75,0)", "45322"},
      {"=EOMONTH(45306,-1)", "45291"},
      {"=EOMONTH(45306,1)", "45351"},
      {"=EDATE(0,-1)", "#NUM!"},
      {"=EDATE(45322,12*8000)", "#NUM!"},
      {"=EDATE(1e300,1)", "#NUM!"},
      {"=EDATE(-1,1)", "#NUM!"},
      {"=EDATE(45322,1e10)", "#NUM!"},
      {"=EDATE(C1,1)", "#DIV/0!"},
      {"=DAYS(A2,A1)", "3"},
      {"=DAYS(A1,A2)", "-3"},
      {"=DAYS(A2+0.9,A1+0.1)", "3"},
      {"=DAYS(\"2024-03-04\",\"2024-03-01\")", "3"},
      {"=DAYS(A3,A1)", "#VALUE!"},
      {"=DAYS(1E308,0)", "#NUM!"},  // a serial that names no date, as YEAR says
      {"=DAYS(0,1E308)", "#NUM!"},
      {"=DAYS(1E13,0)", "10000000000000"},
      {"=DATEDIF(42035,42064,\"MD\")", "-2"},
      {"=DATEDIF(42035,42064,\"md\")", "-2"},
      {"=DATEDIF(45351,45716,\"YD\")", "365"},
      {"=DATEDIF(45351,45716,\"Y\")", "0"},
      {"=DATEDIF(45351,45716,\"M\")", "11"},
      {"=DATEDIF(45351,45716,\"YM\")", "11"},
      {"=DATEDIF(45306,45657,\"Y\")", "0"},
      {"=DATEDIF(36161,45657,\"Y\")", "25"},
      {"=DATEDIF(36161,45657,\"M\")", "311"},
      {"=DATEDIF(36161,45657,\"YM\")", "11"},
      {"=DATEDIF(36161,45657,\"MD\")", "30"},
      {"=DATEDIF(36161,45657,\"YD\")", "365"},
      {"=DATEDIF(A1,A2,\"D\")", "3"},
      {"=DATEDIF(A2,A1,\"D\")", "#NUM!"},
      {"=DATEDIF(A1,A2,\"W\")", "#NUM!"},
      {"=DATEDIF(C1,A2,1/0)", "#DIV/0!"},
      {"=DATEDIF(A1,A2,C1)", "#DIV/0!"},
  });
}

// From Friday to Monday there are two weekdays, and the holiday on Monday leaves one. The text
// "note" is skipped inside a range, but "x" written as an argument is an error. The spans 10000000
// and 10000001 sit on either side of the limit, and 28 days test whole weeks alone.
TEST_F(Dates, Networkdays) {
  run({
      {"=NETWORKDAYS(A1,A2)", "2"},
      {"=NETWORKDAYS(A2,A1)", "-2"},
      {"=NETWORKDAYS(A1,A2,B1)", "1"},
      {"=NETWORKDAYS(A1,A2,B1:B2)", "1"},
      {"=NETWORKDAYS(A1,A2,{45355,45355})", "1"},
      {"=NETWORKDAYS(A1,A2,45355.7)", "1"},
      {"=NETWORKDAYS(A1,A2,45353)", "2"},  // a Saturday holiday changes nothing
      {"=NETWORKDAYS(A1,A2,\"x\")", "#VALUE!"},
      {"=NETWORKDAYS(A1,A2,C1)", "#DIV/0!"},
      {"=NETWORKDAYS(A1,A1)", "1"},
      {"=NETWORKDAYS(45353,45354)", "0"},
      {"=NETWORKDAYS(45352,45352+27)", "20"},
      {"=NETWORKDAYS(0,10000000)", "7142857"},
      {"=NETWORKDAYS(0,10000001)", "#NUM!"},
      {"=NETWORKDAYS(A3,A1)", "#VALUE!"},
      {"=ARRAYFORMULA(NETWORKDAYS(A1,{45355,45356},B1))", "{1,2}"},
  });
}

// Numbers, booleans and empty cells are refused, not converted. "30:00" separates the two
// functions: DATEVALUE rejects it as no date, TIMEVALUE keeps the quarter day beyond 24 hours.
TEST_F(Dates, ReadingText) {
  run({
      {"=DATEVALUE(\"2026-09-26\")", "46291"},
      {"=DATEVALUE(\"9/26/2026 14:30\")", "46291"},
      {"=DATEVALUE(\"2:30 PM\")", "#VALUE!"},
      {"=DATEVALUE(\"30:00\")", "#VALUE!"},
      {"=DATEVALUE(46291)", "#VALUE!"},
      {"=DATEVALUE(TRUE)", "#VALUE!"},
      {"=DATEVALUE(E9)", "#VALUE!"},
      {"=DATEVALUE(\"soon\")", "#VALUE!"},
      {"=DATEVALUE(C1)", "#DIV/0!"},
      {"=TIMEVALUE(\"2:30 PM\")", texttest::Show(num(14.5 / 24))},
      {"=TIMEVALUE(\"2026-09-26\")", "0"},
      {"=TIMEVALUE(\"9/26/2026 18:00\")", "0.75"},
      {"=TIMEVALUE(\"30:00\")", "0.25"},
      {"=TIMEVALUE(\"soon\")", "#VALUE!"},
      {"=TIMEVALUE(0.5)", "#VALUE!"},
  });
}

// Sets TZ for the life of the guard.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) {
    // The old value is copied into a string because the memory getenv points to may change once
    // setenv runs.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // The C library keeps its own copy of the zone settings, and tzset makes it read TZ again.
    tzset();
  }
  ~ScopedZone() {
    // A variable that was not set must be removed again, since an empty TZ is not the same as
    // none. TZ belongs to the whole process, so a leftover value would reach later tests.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all on entry.
  std::optional<std::string> old_;
};

// POSIX zone strings count hours west of UTC as positive, so "UTC-2" is two hours ahead. The
// instant is chosen to fall on different dates in UTC and local time.
TEST(DatesClock, TodayAndNowReadTheLocalClock) {
  // 2024-03-05 22:30 UTC is 00:30 on 2024-03-06 two hours east.
  ScopedZone zone("UTC-2");
  clock::ScopedClock pinned(std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + std::chrono::hours(22) +
                            std::chrono::minutes(30));
  TestBook b;
  // Serial 45357 is 2024-03-06, the local date. Reading the clock in UTC would give 45356.
  EXPECT_EQ(texttest::Show(b.Eval("=TODAY()")), "45357");
  // Both sides go through Show, so the comparison is of displayed text and not of raw doubles.
  EXPECT_EQ(texttest::Show(b.Eval("=NOW()")), texttest::Show(num(45357 + 0.5 / 24)));
  EXPECT_EQ(texttest::Show(b.Eval("=HOUR(NOW())*60+MINUTE(NOW())")), "30");
}

TEST(DatesRegistry, VolatilityAndFormats) {
  // Parsing with the real function lookup ties the tree to the registered definitions, whose
  // formats and volatility are under test.
  auto parse = [](std::string_view f) { return formula::Parse(f, FuncLookup()); };
  for (const char* name : {"TODAY", "NOW"}) EXPECT_TRUE(Find(name)->Volatile) << name;
  for (const char* name : {"DATE", "YEAR", "DATEVALUE", "NETWORKDAYS"}) EXPECT_FALSE(Find(name)->Volatile) << name;
  struct {
    const char* formula;
    value::FormatKind kind;
  } cases[] = {
      {"=DATE(2024,1,1)", value::FormatKind::Date}, {"=TIME(1,2,3)", value::FormatKind::Time},
      {"=NOW()", value::FormatKind::DateTime},      {"=TODAY()", value::FormatKind::Date},
      {"=EOMONTH(1,1)", value::FormatKind::Date},   {"=TIMEVALUE(\"1:00\")", value::FormatKind::Time},
      {"=YEAR(1)", value::FormatKind::Auto},        {"=DATEDIF(1,2,\"D\")", value::FormatKind::Auto},
  };
  for (const auto& c : cases) {
    auto tree = parse(c.formula);
    // An assertion that ends the test, because the next line dereferences the tree.
    ASSERT_TRUE(tree.has_value()) << c.formula;
    // The callback gives each cell a default format, so the inferred kind can come only from the
    // function in the formula.
    value::Format f = InferFormat(*tree, [](std::string_view, Addr) { return value::Format{}; });
    EXPECT_EQ(f.Kind, c.kind) << c.formula;
  }
  // Here the volatile call sits below an operator, so the check has to look through the whole tree
  // and not just at its root.
  auto tree = parse("=TODAY()+1");
  ASSERT_TRUE(tree.has_value());
  EXPECT_TRUE(IsVolatile(*tree));
}

}  // namespace
}  // namespace qel::functions
