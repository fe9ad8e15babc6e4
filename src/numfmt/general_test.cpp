#include "numfmt/general.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace qel::numfmt {
namespace {

using enum Rounding;

TEST(Fixed, Digits) {
  struct Case {
    int decimals;
    Rounding mode;
    double x;
    const char* in;
    const char* frac;
  } cases[] = {
      {2, HalfAwayFromZero, 9.999, "10", "00"},  // carry through every digit
      {2, HalfAwayFromZero, 2.675, "2", "68"},   // the 15-digit form decides, not the binary expansion
      {2, HalfAwayFromZero, -1.005, "1", "01"},  // no sign
      {0, HalfAwayFromZero, 0.4, "", ""},
      {3, HalfAwayFromZero, 0, "", "000"},
      {2, TowardZero, std::numeric_limits<double>::infinity(), "", "00"},
      {-2, HalfAwayFromZero, 60, "100", ""},
      {-2, HalfAwayFromZero, 49, "", ""},
      {-2, AwayFromZero, 49, "100", ""},
      {-4, HalfAwayFromZero, 999, "", ""},
      {-4, AwayFromZero, 999, "10000", ""},
      {4, HalfAwayFromZero, 0.00012345, "", "0001"},
      {2, HalfAwayFromZero, 0.000001, "", "00"},
      {2, AwayFromZero, 0.000001, "", "01"},
      {0, HalfAwayFromZero, 1e20, "100000000000000000000", ""},
      {0, HalfAwayFromZero, 12345678901234567890.0, "12345678901234600000", ""},  // zeros past the 15th digit
      {20, TowardZero, 0.1, "", "10000000000000000000"},
      {1, static_cast<Rounding>(7), 1.99, "1", "9"},  // unknown modes truncate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.decimals) + " " + std::to_string(c.x));
    FixedDigits f = Fixed(c.decimals, c.mode, c.x);
    EXPECT_EQ(f.Int, c.in);
    EXPECT_EQ(f.Frac, c.frac);
  }
}

TEST(Round, Modes) {
  struct Case {
    int decimals;
    Rounding mode;
    double x;
    double want;
  } cases[] = {
      {2, HalfAwayFromZero, 2.675, 2.68},
      {2, HalfAwayFromZero, 0.285, 0.29},
      {0, HalfAwayFromZero, -2.5, -3},
      {0, HalfAwayFromZero, 2.5, 3},
      {0, AwayFromZero, 0.1, 1},
      {0, AwayFromZero, -0.1, -1},
      {0, TowardZero, 9.99, 9},
      {0, TowardZero, -9.99, -9},
      {-2, HalfAwayFromZero, 60, 100},
      {-2, HalfAwayFromZero, 49, 0},
      {-2, AwayFromZero, 49, 100},
      {-4, HalfAwayFromZero, 999, 0},
      {-4, AwayFromZero, 999, 10000},
      {-2, AwayFromZero, 5, 100},
      {-2, TowardZero, 50, 0},
      {1, HalfAwayFromZero, 0.05, 0.1},
      {2, HalfAwayFromZero, 1.0049999999999999, 1.01},  // its 15-digit form is 1.00500000000000
      // The 15-digit form decides even where it lies on the other side of the number.
      {0, TowardZero, 434.99999999999994, 435},
      {1, AwayFromZero, 0.1 + 0.2, 0.3},
      {-3, TowardZero, 1999.9999999999998, 2000},
      {308, HalfAwayFromZero, 1.5, 1.5},
      {-308, AwayFromZero, 1.5, 1e308},
      // The largest numbers: their 15-digit form lies past the largest double, yet nothing is rounded away.
      {2, TowardZero, 1.7976931348623157e308, 1.7976931348623157e308},
      {0, HalfAwayFromZero, -1.7976931348623157e308, -1.7976931348623157e308},
      {0, AwayFromZero, 1.7976931348623157e308, 1.7976931348623157e308},
      {-294, HalfAwayFromZero, 1.7976931348623157e308, 1.7976931348623157e308},
      {-300, HalfAwayFromZero, 1.7976931348623157e308, 1.79769313e308},
      {-307, HalfAwayFromZero, 1.7976931348623157e308, HUGE_VAL},  // 1.8E+308 is past it
      // Places past the 15-digit form round the number's own digits: exact whole numbers of 16 to 19 digits keep
      // theirs, and ROUNDUP and ROUNDDOWN never cross their argument.
      {0, HalfAwayFromZero, 9007199254740991, 9007199254740991},
      {0, TowardZero, 0x1p60, 0x1p60},
      {-1, AwayFromZero, 9007199254740991, 9007199254741000},
      {-1, TowardZero, 4503599627370497, 4503599627370490},
      {0, HalfAwayFromZero, 1234567890123456.5, 1234567890123457},
      {-1, HalfAwayFromZero, 1234567890123456.5, 1234567890123460},
      {-2, HalfAwayFromZero, 9007199254740991, 9007199254741000},
      // At the form's last digit the form decides: the double 1247812137732.52490234375 shows as ...732.52.
      {2, HalfAwayFromZero, 3095728.91 * 403075.39, 1247812137732.52},
      {2, AwayFromZero, 3095728.91 * 403075.39, 1247812137732.52},
      {2, TowardZero, 9060729.37 * 323442, 2930620428891.54},
      {0, TowardZero, 123456789012345.67, 123456789012346},
      {15, AwayFromZero, 0.1, 0.1},
      {16, HalfAwayFromZero, 0.1 + 0.2, 0.3},
      {3, HalfAwayFromZero, 0, 0},
      {3, HalfAwayFromZero, std::nan(""), 0},
      {3, HalfAwayFromZero, -std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.decimals) + " " + std::to_string(c.x));
    EXPECT_EQ(Round(c.decimals, c.mode, c.x), c.want);
  }
  EXPECT_FALSE(std::signbit(Round(0, HalfAwayFromZero, -0.1)));  // no negative zero leaks out
}

// A whole number times the decimal a factor shows: the double a typed decimal would be. Where a factor or the
// product has more than 15 digits there is none.
TEST(Round, MultipleOf) {
  EXPECT_EQ(MultipleOf(3, 0.1), 0.3);
  EXPECT_EQ(MultipleOf(95144, 0.1), 9514.4);
  EXPECT_EQ(MultipleOf(-5, 0.1), -0.5);
  EXPECT_EQ(MultipleOf(900016, 0.05), 45000.8);
  EXPECT_EQ(MultipleOf(-3, -0.25), 0.75);
  EXPECT_EQ(MultipleOf(1e20, 1), 1e20);
  EXPECT_EQ(MultipleOf(999999999999999, 1), 999999999999999);
  EXPECT_EQ(MultipleOf(0, 0.1), 0);
  EXPECT_EQ(MultipleOf(2, 1e308), HUGE_VAL);
  EXPECT_EQ(MultipleOf(3, 0.1 * 3), 0.9);               // a computed factor as it shows
  EXPECT_EQ(MultipleOf(3, 1.0 / 3), 0.999999999999999);  // its form, which the caller weighs
  EXPECT_EQ(MultipleOf(1234567890123456, 1), std::nullopt);
  EXPECT_EQ(MultipleOf(7, 999999999999999), std::nullopt);
  EXPECT_EQ(MultipleOf(1.5, 0.1), std::nullopt);
  EXPECT_EQ(MultipleOf(HUGE_VAL, 0.1), std::nullopt);
}

// CEILING and FLOOR on the numbers as they show, where the factor's last digit is one the number shows.
TEST(Round, ShownMultiple) {
  const struct {
    double x, factor;
    bool up;
    std::optional<double> want;
  } cases[] = {
      {0.9, 0.1 * 3, true, 0.9},
      {0.9, 0.1 * 3, false, 0.9},
      {1, 0.1 * 3, true, 1.2},
      {3095728.91 * 403075.39, 0.01, true, 1247812137732.52},
      {3095728.91 * 403075.39, 0.01, false, 1247812137732.52},
      {-2.1, 1, true, -2},
      {-2.1, 1, false, -3},
      {-2.1, -1, true, -3},
      {-2.1, -1, false, -2},
      {-0.05, 0.1, true, 0},
      {7, 1e300, true, 1e300},  // a factor far above the number: one of it, or none
      {7, 1e300, false, 0},
      {-7, 1e300, false, -1e300},
      {1, 1.0 / 3, true, std::nullopt},  // its last digit lies below the number's
      {1e15, 10, true, std::nullopt},    // the form has dropped whole units
      {0, 0.1, true, std::nullopt},
      {1, 0, true, std::nullopt},
      {HUGE_VAL, 1, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " by " + std::to_string(c.factor));
    const std::optional<double> got = ShownMultiple(c.x, c.factor, c.up);
    EXPECT_EQ(got, c.want);
    if (got && *got == 0) {
      EXPECT_FALSE(std::signbit(*got));
    }
  }
}

TEST(General, Text) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1 + 0.2, "0.3"},
      {123456789012345678.0, "123456789012346000"},
      {1e21, "1E+21"},
      {999999999999999.9e6, "1E+21"},  // rounds to 15 digits first
      {1e20, "100000000000000000000"},
      {1e-9, "0.000000001"},
      {9.99e-10, "9.99E-10"},
      {1.5e-10, "1.5E-10"},
      {1.23e100, "1.23E+100"},
      {-1.23e-100, "-1.23E-100"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456.7890123456789, "123456.789012346"},
      {std::numeric_limits<double>::max(), "1.79769313486232E+308"},
      {std::numeric_limits<double>::denorm_min(), "5E-324"},  // shortest mantissa after rounding
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(General(c.x), c.want);
  }
}

// The 15-digit form is the exact binary value rounded to 15 digits: values whose shortest digits sit at or near a
// half in the 16th place, inside and outside the range the integer path serves.
TEST(General, FifteenDigitFormNearHalves) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {100000000000000.5, "100000000000000"},  // an exact half goes to the even digit
      {100000000000001.5, "100000000000002"},
      {999999999999999.5, "1000000000000000"},
      {0.30000000000000004, "0.3"},
      {9.999999999999999e-06, "0.00001"},
      {123456.78901234549, "123456.789012345"},
      {1.000000000000005, "1.00000000000001"},  // the binary value lies above the half
      {1.0000000000000049, "1"},
      {1.000000000000005e20, "100000000000001000000"},
      {1.0000000000000049e20, "100000000000000000000"},
      {1.000000000000005e-07, "0.0000001"},  // the binary value lies below the half
      {1.234567890123455e-07, "0.000000123456789012345"},
      {1.234567890123455e+25, "1.23456789012346E+25"},
      {9.999999999999996e+22, "1E+23"},
      {2.2250738585072014e-308, "2.2250738585072E-308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(General(c.x), c.want) << c.x;
    EXPECT_EQ(General(-c.x), std::string("-") + c.want) << c.x;
  }
}

TEST(General, InLocale) {
  const locale::Locale& de = *locale::Lookup("de-DE");
  EXPECT_EQ(GeneralIn(de, 1.5), "1,5");
  EXPECT_EQ(GeneralIn(de, 1.5e21), "1,5E+21");
  EXPECT_EQ(GeneralIn(de, 1234), "1234");
  EXPECT_EQ(GeneralIn(locale::Canonical(), 1.5), "1.5");
  EXPECT_EQ(GeneralFitIn(5, de, 3.14159265), "3,142");
}

TEST(GeneralFit, Widths) {
  struct Case {
    int width;
    double x;
    const char* want;
  } cases[] = {
      {5, 123456789, "1E+08"},
      {4, 123456789, "####"},
      {9, 123456789, "123456789"},
      {8, 123456789, "1.23E+08"},
      {5, 3.14159265, "3.142"},
      {1, 3.14159265, "3"},
      {6, 99.9999, "100"},
      {4, 0.00001234, "####"},  // the fixed form reads as zero and no exponent form is that short
      {5, 0.00001234, "1E-05"},
      {8, 0.00001234, "0.000012"},
      {0, 1, ""},
      {-3, 1, ""},
      {22, 1e21, "1000000000000000000000"},  // a wide column shows every digit
      {9, 1e21, "1.000E+21"},                // trailing zeros of the mantissa stay
      {8, 1.5e8, "1.50E+08"},
      {6, -1.25, "-1.25"},
      {4, -1.25, "-1.2"},  // an exact binary tie goes to even
      {2, -1.25, "-1"},
      {1, -1.25, "#"},
      {3, -0.001, "###"},
      {12, 1.5e-10, "0.0000000001"},  // the binary value lies just below 1.5e-10
      {3, std::nan(""), "NaN"},
      {2, std::numeric_limits<double>::infinity(), "##"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + c.want);
    EXPECT_EQ(GeneralFit(c.width, c.x), c.want);
  }
}

TEST(Entered, ClipsPastFifteenSignificantDigits) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"123", "123"},
      {"1e400", "1e400"},
      {"12345678901234567890", "12345678901234500000"},
      {"0.000123456789012345678", "0.000123456789012345000"},
      {"000123456789012345678", "000123456789012345000"},  // leading zeros do not count
      {"1234567890.1234567", "1234567890.1234500"},
      {"1.23456789012345678e99", "1.23456789012345000e99"},  // the exponent is kept
      {"123456789012345", "123456789012345"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Entered(c.in), c.want);
  }
}

}  // namespace
}  // namespace qel::numfmt
