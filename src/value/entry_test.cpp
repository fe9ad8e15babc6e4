/*
 * Runs tables of typed texts through ParseValue and ParseDateTime and compares acceptance, number,
 * kind, decimals and pattern with the expected row. One shared helper walks the tables, and
 * expected times are fractions of a day added to serial days. The fixture pins time zone and clock
 * together, since a date without a year depends on both. A test outside the fixture checks the
 * white-space reader underneath.
 */
#include "value/entry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/unicode.h"
#include "numfmt/serial.h"
#include "value/entry_internal.h"

namespace qel::value {
namespace {

using K = FormatKind;

// 2024-12-31 23:30 UTC is already 2025 in the fixed zone nine hours east, so a date without a year shows whether
// the local year is used.
class TypedEntry : public ::testing::Test {
 protected:
  // TZ counts hours west of UTC as positive, so "-9" lies east: 23:30 on 31 December becomes 08:30
  // on 1 January 2025.
  void SetUp() override {
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "JST-9", 1);
    tzset();
  }
  // The environment belongs to the whole process, so the old zone is put back for later tests. A
  // TZ that was unset is removed again, as an empty value would not mean the same.
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // Built before SetUp changes TZ, which does not shift the instant because sys_days counts in
  // UTC.
  clock::ScopedClock clock_{std::chrono::sys_days{std::chrono::year{2024} / 12 / 31} + std::chrono::hours{23} +
                            std::chrono::minutes{30}};
  std::optional<std::string> saved_;
};

double date(int y, int m, int d) { return numfmt::DateSerial(y, m, d); }
// A fraction of a day: 13:45:00 gives 49500 / 86400. Double parameters admit 59.5 seconds and keep
// the division from truncating.
double hms(double h, double m, double s) { return (3600 * h + 60 * m + s) / 86400; }

// The defaults describe a plain number, so such a row needs three values and a refused text two;
// the rest is not compared when ok is false.
struct Case {
  const char* text;
  bool ok;
  double num = 0;
  K kind = K::Auto;
  int decimals = 0;
  const char* pattern = "";
};

void expectCases(std::optional<Parsed> (*parse)(std::string_view), std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = parse(c.text);
    // On a mismatch this leaves the helper, so p is not dereferenced while empty, and the
    // remaining rows of that table do not run.
    ASSERT_EQ(p.has_value(), c.ok);
    if (!c.ok) continue;
    // Allows a few units in the last place, since a date plus a fraction of a day may round
    // differently from the parser's sum.
    EXPECT_DOUBLE_EQ(p->Num, c.num);
    EXPECT_EQ(p->Format.Kind, c.kind) << String(p->Format.Kind);
    EXPECT_EQ(p->Format.Decimals, c.decimals);
    EXPECT_EQ(p->Format.Pattern, c.pattern);
  }
}

// The ASCII shortcut of the space test agrees with the character database on every ASCII byte.
TEST(SpaceAt, AsciiAgreesWithTheCharacterDatabase) {
  // The loop includes byte 0, which the counted string constructor keeps as a real character.
  for (int b = 0; b < 0x80; b++) {
    std::string s(1, char(b));
    EXPECT_EQ(detail::spaceAt(s, 0), unicode::IsSpace(char32_t(b)) ? 1u : 0u) << b;
  }
  // The result is a length in UTF-8 bytes, not a flag: U+00A0 takes two bytes and U+3000 three.
  EXPECT_EQ(detail::spaceAt("\u00A0x", 0), 2u);
  EXPECT_EQ(detail::spaceAt("\u3000", 0), 3u);
}

// The rows fix which form wins when several are typed: "$5%" is divided by 100 but stays currency,
// and "1E-3%" is a percent, not scientific. Decimals are 2 or 0, not the digits typed, so
// "1,000.5" gets 2. Underflow is accepted as 0 ("1e-400") while overflow is refused ("1e400").
TEST_F(TypedEntry, Numbers) {
  expectCases(ParseValue, {
                              {"12", true, 12},
                              {"  42 ", true, 42},
                              {"\u00A0"
                               "7\u3000",
                               true, 7},  // Unicode spaces around
                              {"+3", true, 3},
                              {"-$1,234.50", true, -1234.5, K::Currency, 2},
                              {"$5", true, 5, K::Currency, 0},
                              {"$5%", true, 0.05, K::Currency, 0},
                              {"12%", true, 0.12, K::Percent, 0},
                              {"12.5%", true, 0.125, K::Percent, 2},
                              {"1E-3%", true, 0.00001, K::Percent, 0},
                              {"1e3", true, 1000, K::Scientific, 2},
                              {"1,000.5", true, 1000.5, K::Number, 2},
                              {"12,345,678", true, 12345678, K::Number, 0},
                              {"1.5", true, 1.5},
                              {".5", true, 0.5},
                              {"5.", true, 5},
                              {"1e-400", true, 0, K::Scientific, 2},
                              {"", false},
                              {"   ", false},
                              {"$ 5", false},
                              {"5 %", false},
                              {"- 5", false},
                              {"$-5", false},
                              {"--5", false},
                              {"1e400", false},
                              {"0x1F", false},
                              {"1_000", false},
                              {"inf", false},
                              {".", false},
                              {"1,23", false},
                              {"1234,567", false},
                              {",123", false},
                              {"1,234.5,6", false},
                              {"1,,234", false},
                              {"TRUE", false},
                          });
  // A percent is read with the exponent shifted, never by a division that could miss the nearest double.
  EXPECT_EQ(ParseValue("12.5%")->Num, 0.125);
  // Exact comparison on purpose: the tolerance of EXPECT_DOUBLE_EQ in the table would let a
  // neighbouring double pass.
  EXPECT_EQ(ParseValue("0.07%")->Num, 0.0007);
}

// "25:30" is 25.5 / 24 = 1.0625 days and turns into a duration. "13:45" carries a pattern because
// the default time code would show it with am/pm. With am/pm the hour 0 or 13 is refused, and
// minutes need two digits, so "1:5" fails.
TEST_F(TypedEntry, Times) {
  expectCases(ParseValue, {
                              {"5 PM", true, hms(17, 0, 0), K::Time},
                              {"5pm", true, hms(17, 0, 0), K::Time},
                              {"12 AM", true, 0, K::Time},
                              {"12:30 pm", true, hms(12, 30, 0), K::Time},
                              {"1:45:30 AM", true, hms(1, 45, 30), K::Time},
                              {"13:45", true, hms(13, 45, 0), K::Time, 0, "h:mm:ss"},
                              {"23:59:59.5", true, hms(23, 59, 59.5), K::Time, 0, "h:mm:ss"},
                              {"25:30", true, 1.0625, K::Duration},
                              {"100:00:00", true, 100.0 / 24, K::Duration},
                              {"0:30 AM", false},
                              {"13:00 PM", false},
                              {"17", true, 17},  // a bare number is a number, never a time
                              {"1:5", false},
                              {"1:60", false},
                              {"1:00:60", false},
                              {"1:00:1e1", false},
                              {"1:00:.5", false},
                              {"1:2:3:4", false},
                              {"AM", false},
                              {":30", false},
                          });
  // Shows that the number reader accepted "17" in the table above, not the time reader.
  EXPECT_FALSE(ParseDateTime("17"));
}

// The year pivot is tested on both sides: 29 gives 2029, 30 gives 1930. "24-01-05" is refused
// because a two-digit start is read as a month. For month names the pattern follows the typed
// length, and "May", which is both short and full, takes "mmm".
TEST_F(TypedEntry, Dates) {
  expectCases(ParseValue, {
                              {"3/14/2025", true, date(2025, 3, 14), K::Date},
                              {"1/2", true, date(2025, 1, 2), K::Date},  // the local year, not UTC's 2024
                              {"2024/1/5", true, date(2024, 1, 5), K::Date, 0, "yyyy/mm/dd"},
                              {"1-2-3", true, date(2003, 1, 2), K::Date},
                              {"2024-01-05", true, date(2024, 1, 5), K::Date, 0, "yyyy-mm-dd"},
                              {"12/25/29", true, date(2029, 12, 25), K::Date},
                              {"12/25/30", true, date(1930, 12, 25), K::Date},
                              {"2/29/2024", true, date(2024, 2, 29), K::Date},
                              {"2/29/2023", false},
                              {"12/25/202", false},
                              {"2024-02-30", false},
                              {"29/2/2024", false},
                              {"24-01-05", false},
                              {"1/2/3/4", false},
                              {"/1/2", false},
                              {"2024-01", false},
                              {"January 5, 2024", true, date(2024, 1, 5), K::Date, 0, "mmmm d, yyyy"},
                              {"jan. 5 2024", true, date(2024, 1, 5), K::Date, 0, "mmm d, yyyy"},
                              {"JAN 5,2024", true, date(2024, 1, 5), K::Date, 0, "mmm d, yyyy"},
                              {"5 January 2024", true, date(2024, 1, 5), K::Date, 0, "d mmmm yyyy"},
                              {"5 Dec 24", true, date(2024, 12, 5), K::Date, 0, "d mmm yyyy"},
                              {"May 5", true, date(2025, 5, 5), K::Date, 0, "mmm d, yyyy"},
                              {"5 Sept 2024", false},
                              {"Jan 32 2024", false},
                              {"Jan 5 2024 extra", false},
                              {"Jan", false},
                              {"Hello world", false},
                          });
}

// The date's own pattern is dropped once a time follows, so "2024-01-05 13:45" expects none; am/pm
// brings a pattern because the default datetime code has no am/pm. "2024-01-05 25:00" fails
// because its time part would be a duration.
TEST_F(TypedEntry, DatesWithTimes) {
  expectCases(
      ParseValue,
      {
          {"2024-01-05 13:45", true, date(2024, 1, 5) + hms(13, 45, 0), K::DateTime},
          {"1/5/2024 1:45 PM", true, date(2024, 1, 5) + hms(13, 45, 0), K::DateTime, 0, "m/d/yyyy h:mm:ss am/pm"},
          {"Jan 5, 2024 1:45 pm", true, date(2024, 1, 5) + hms(13, 45, 0), K::DateTime, 0, "m/d/yyyy h:mm:ss am/pm"},
          {"5 January 2024 8:00", true, date(2024, 1, 5) + hms(8, 0, 0), K::DateTime},
          {"1/5 12:00", true, date(2025, 1, 5) + 0.5, K::DateTime},
          {"2024-01-05 25:00", false},
          {"2024-01-05T13:45", false},
          {"2024-01-05 Hello", false},
          {"13:45 2024-01-05", false},
      });
}

// "$5" and "12%" are values to ParseValue but must not pass here, while the padded " 5:30 PM "
// shows that this entry point trims by itself.
TEST_F(TypedEntry, ParseDateTimeRefusesNumbersAndOddStarts) {
  expectCases(ParseDateTime, {
                                 {"2024-01-05", true, date(2024, 1, 5), K::Date, 0, "yyyy-mm-dd"},
                                 {" 5:30 PM ", true, hms(17, 30, 0), K::Time},
                                 {"$5", false},
                                 {"12%", false},
                                 {"(1/5/2024)", false},
                                 {"", false},
                             });
}

}  // namespace
}  // namespace qel::value
