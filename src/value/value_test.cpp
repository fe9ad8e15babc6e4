/*
 * Pins down how a Value is built, shown, converted to a number and compared, mostly through tables
 * of inputs with the wanted result. The global allocation functions are replaced for this test
 * program, and the new one adds to a per-thread count while a measured lambda runs, which lets
 * tests assert that ToNum and Compare stay off the heap. Failed conversions are checked by the
 * Value they carry: ErrValue for unreadable text, the input itself for errors and array handles.
 */
#include "value/value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

// Counts heap allocations on the thread that asks, so that the hot paths can be shown to allocate nothing.
namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

// malloc may return null for zero bytes, but operator new must return a usable pointer, so a zero
// request asks for one byte. Memory from here has to go back through free, as the delete operators
// below do.
void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qel::value {
namespace {

Value num(double x) { return Value{KindNumber, x, ""}; }
Value text(std::string s) { return Value{KindText, 0, std::move(s)}; }
Value boolean(double x) { return Value{KindBool, x, ""}; }
Value err(std::string s) { return Value{KindError, 0, std::move(s)}; }

// Allocations made while f runs.
template <typename F>
long allocationsOf(F&& f) {
  // The count is cleared first and read after counting stops, so allocations outside f stay out of
  // the result. Calls must not be nested, since both variables are shared by the whole thread.
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations;
}

TEST(Value, ZeroIsEmptyAndErrorsAreKnownByText) {
  EXPECT_EQ(Value{}.Kind, KindEmpty);
  EXPECT_EQ(ErrValue, err("#VALUE!"));
  EXPECT_EQ(ErrNA, err("#N/A"));
  EXPECT_EQ(ErrNum, err("#NUM!"));
  // The kind takes part in equality: text that spells an error is not that error.
  EXPECT_NE(ErrNA, text("#N/A"));
}

TEST(Value, String) {
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value{}, ""},        {num(1.5), "1.5"},    {num(0.1 + 0.2), "0.3"},         {num(1e21), "1E+21"},
      {boolean(1), "TRUE"}, {boolean(2), "TRUE"}, {boolean(std::nan("")), "TRUE"}, {boolean(0), "FALSE"},
      {text("abc"), "abc"}, {ErrNA, "#N/A"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.v.String(), c.want);
}

// Times convert to fractions of a day, so 5:30 PM is 17.5 / 24, and dates to day counts, so
// 2024-03-05 is 45356.
TEST(Value, ToNum) {
  struct Case {
    Value v;
    double want;
  } ok[] = {
      {Value{}, 0},
      {num(-2.5), -2.5},
      {boolean(1), 1},
      {boolean(0), 0},
      {text(" 42 "), 42},
      {text("1,234"), 1234},
      {text("50%"), 0.5},
      {text("$5"), 5},
      {text("1e3"), 1000},
      {text("5:30 PM"), 17.5 / 24},
      {text("2024-03-05"), 45356},
  };
  for (const Case& c : ok) {
    SCOPED_TRACE(c.v.Str);
    auto n = ToNum(c.v);
    ASSERT_TRUE(n.has_value());
    EXPECT_DOUBLE_EQ(*n, c.want);
  }
  // Empty text is refused although an empty Value converts to 0, and "1,23" fails because its
  // comma does not set off three digits.
  for (const char* bad : {"", "1,23", "TRUE", "abc", "#N/A"}) {
    SCOPED_TRACE(bad);
    auto n = ToNum(text(bad));
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error(), ErrValue);
  }
  // Errors and array handles pass through unchanged.
  Value loading = err("Loading\u2026 a long error text");
  EXPECT_EQ(ToNum(loading).error(), loading);
  EXPECT_EQ(ToNum(ErrNA).error(), ErrNA);
  Value handle{KindArray, 7, ""};
  EXPECT_EQ(ToNum(handle).error(), handle);
}

TEST(Value, ToNumAllocatesOnlyToPassAnErrorThrough) {
  Value t = text("  12,345,678.25 e ");  // too long for a short string, and not a number
  Value n = text("12,345,678.25");
  Value d = text("January 5, 2024 1:45:30 PM");
  Value longErr = err("an error text too long to be short");
  (void)ToNum(d);  // the first use builds the table of month names
  EXPECT_EQ(allocationsOf([&] {
              (void)ToNum(t);
              (void)ToNum(n);
              (void)ToNum(d);
              (void)ToNum(num(3));
            }),
            0);
  // The error is passed on with its long text, so this conversion has to allocate, which also
  // proves that the counter works.
  EXPECT_GT(allocationsOf([&] { (void)ToNum(longErr); }), 0);
}

TEST(Value, Compare) {
  struct Case {
    Value a, b;
    int sign;
  } cases[] = {
      {Value{}, num(0), 0},
      {Value{}, text(""), 0},
      {Value{}, text("a"), -1},
      {text("a"), Value{}, 1},
      {Value{}, boolean(0), -1},
      {num(5), text("a"), -1},
      {err("#N/A"), text("a"), -1},
      {text("a"), boolean(1), -1},
      {num(1e9), boolean(0), -1},
      {boolean(0), boolean(1), -1},
      {num(1), num(2), -1},
      {num(2), num(1), 1},
      {num(std::nan("")), num(1), 0},
      {err("#N/A"), num(0), 0},
      {text("abc"), text("ABC"), 0},
      {text("ab"), text("abc"), -1},
      {text("abc"), text("ab"), 1},
      {text("a"), text("_"), -1},
      {text("Z"), text("["), -1},
      {text("a"), text("["), -1},
      {text("b"), text("A"), 1},
      {text("\u00e9"), text("\u00c9"), 0},
      {text("x\u00e9y"), text("X\u00c9Y"), 0},
      {text("stra\u00dfe"), text("STRASSE"), 0},  // full upper-casing changes the length
      {text("z"), text("\u00e9"), -1},            // code point order after the first non-ASCII byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.String() + " vs " + c.b.String());
    int got = Compare(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so that the table tests its sign and not its size.
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
  }
}

TEST(Value, CompareOfAsciiTextsAllocatesNothing) {
  Value a = text("a text long enough to live on the heap, alpha");
  Value b = text("A TEXT LONG ENOUGH TO LIVE ON THE HEAP, ALPHABET");
  EXPECT_EQ(allocationsOf([&] { (void)Compare(a, b); }), 0);
  EXPECT_LT(Compare(a, b), 0);
}

TEST(Value, CompareShownAndSameShown) {
  // 0.1 + 0.2 is 0.30000000000000004 as a double, a difference that vanishes at 15 significant
  // digits. Likewise 1.000000000000001 needs 16 digits and counts as 1, while 1.0000000000001
  // needs 14 and does not.
  EXPECT_GT(Compare(num(0.1 + 0.2), num(0.3)), 0);
  EXPECT_EQ(CompareShown(num(0.1 + 0.2), num(0.3)), 0);
  EXPECT_EQ(CompareShown(num(1), num(1.000000000000001)), 0);
  EXPECT_LT(CompareShown(num(1), num(1.0000000000001)), 0);
  EXPECT_LT(CompareShown(text("a"), text("b")), 0);
  EXPECT_EQ(CompareShown(text("a"), text("A")), 0);
  // Only two numbers are widened: a boolean and a number keep their class order.
  EXPECT_LT(CompareShown(num(1), boolean(1)), 0);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
    bool same;
  } cases[] = {
      {0, 1e-300, false},
      {-1, 1, false},
      {0.1 + 0.2, 0.3, true},
      {-0.3, -(0.1 + 0.2), true},
      {0, -0.0, true},
      {1e300, 1e300, true},
      {nan, nan, false},
      {nan, 1, false},
      {1, 1.00000000000001, false},
      {123456789012345, 123456789012345.1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    EXPECT_EQ(SameShown(c.a, c.b), c.same);
  }
}

}  // namespace
}  // namespace qel::value
