/*
 * Checks the value axes from the raw step up to the finished label text. The tables run many
 * inputs through one function and name the failing row with SCOPED_TRACE. Axis cases go through
 * newAxis, so they cover both the choice of linear, fixed or logarithmic scale and the numbers it
 * yields; position and label cases build a scale first and then query it. Expected values follow
 * from length, gap and interval limit together, so changing one of these in a case can change the
 * whole row.
 */
#include "chart/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qel::chart {
namespace {

using value::Format;
using value::FormatKind;

// Covers the inputs with no usable logarithm, which give 1, and both sides of the tolerance:
// 5.000000001 still counts as 5, while 300 is past 250 and goes to 500.
TEST(NiceStep, RoundStepsAtLeastTheRawOne) {
  struct Case {
    double x, want;
  };
  for (const Case& c : std::vector<Case>{{0, 1},
                                         {-5, 1},
                                         {std::numeric_limits<double>::infinity(), 1},
                                         {std::nan(""), 1},
                                         {0.23, 0.25},
                                         {2.4, 2.5},
                                         {9.99999, 10},
                                         {5.000000001, 5},
                                         {16.7, 20},
                                         {300, 500}}) {
    SCOPED_TRACE(c.x);
    EXPECT_DOUBLE_EQ(niceStep(c.x), c.want);
  }
}

// The axes of the examples: what the options and data give, as lo, hi, step, intervals and cells per interval.
TEST(NewAxis, Examples) {
  // On log rows wantLo and wantHi are exponents and wantStep is in decades: 0.5 to 20000 is
  // expected as -1 to 5. Linear rows leave log at its default.
  struct Case {
    std::string name;
    int length, minGap;
    double lo, hi;
    sheet::ChartOptions o;
    double wantLo, wantHi, wantStep;
    int wantN, wantK;
    bool log = false;
  };
  // Sets the flag along with the value, since newAxis ignores Min while HasMin is false.
  auto min = [](double v) {
    sheet::ChartOptions o;
    o.Min = v, o.HasMin = true;
    return o;
  };
  auto max = [](double v) {
    sheet::ChartOptions o;
    o.Max = v, o.HasMax = true;
    return o;
  };
  auto both = [](double a, double b) {
    sheet::ChartOptions o;
    o.Min = a, o.Max = b, o.HasMin = o.HasMax = true;
    return o;
  };
  sheet::ChartOptions logOpt;
  logOpt.Log = true;
  const std::vector<Case> cases = {
      {"3 to 97 over 20 rows", 20, 2, 3, 97, {}, 0, 100, 20, 5, 4},
      {"a single 42", 12, 2, 42, 42, {}, 0, 50, 10, 5, 2},
      {"a single 0", 12, 2, 0, 0, {}, 0, 1, 0.2, 5, 2},
      {"a single -3", 12, 2, -3, -3, {}, -3, 0, 0.5, 6, 2},
      {"minimum above the data", 12, 2, 0, 5, min(10), 10, 20, 2, 5, 2},
      {"maximum below the data", 12, 2, 5, 9, max(-10), -20, -10, 2, 5, 2},
      {"bounds swapped", 10, 2, 0, 1, both(100, 0), 0, 100, 20, 5, 2},
      {"both bounds, a round division", 12, 2, 0, 1, both(0, 100), 0, 100, 20, 5, 2},
      {"both bounds, no round division", 12, 2, 0, 1, both(0, 7), 0, 7, 7.0 / 6, 6, 2},
      {"log over six decades", 12, 2, 0.5, 20000, logOpt, -1, 5, 1, 6, 2, true},
      {"log with nothing positive", 12, 2, -5, 0, logOpt, 0, 1, 1, 1, 12, true},
      {"log over more decades than rows", 6, 2, 1e-3, 1e12, logOpt, -3, 12, 5, 3, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of 6 intervals shapes the expected rows. For a single 42 the range becomes 0 to
    // 42, a sixth of it is 7, the step rounds to 10, and 5 intervals of 2 cells fit in 12.
    scale s = newAxis(c.length, c.minGap, 6, Format{}, c.lo, c.hi, c.o);
    EXPECT_DOUBLE_EQ(s.lo, c.wantLo);
    EXPECT_DOUBLE_EQ(s.hi, c.wantHi);
    EXPECT_DOUBLE_EQ(s.step, c.wantStep);
    EXPECT_EQ(s.n, c.wantN);
    EXPECT_EQ(s.k, c.wantK);
    EXPECT_EQ(s.log, c.log);
  }
}

TEST(NewAxis, MinimumAloneDoublesItsMagnitude) {
  sheet::ChartOptions o;
  o.Min = 10, o.HasMin = true;
  // One interval is allowed, so the end shows the widened range directly: the data stop at 5,
  // below the minimum, and 10 + 10 gives 20.
  scale s = newAxis(100, 2, 1, Format{}, 0, 5, o);
  EXPECT_DOUBLE_EQ(s.lo, 10);
  EXPECT_DOUBLE_EQ(s.hi, 20);
}

TEST(Scale, Positions) {
  // Gives 5 intervals of 2 cells over 0 to 10, one cell per unit, so positions equal values and
  // the clamped end is 10.
  scale s = newScale(10, 2, 6, Format{}, 0, 10);
  EXPECT_DOUBLE_EQ(s.pos(5), 5);
  EXPECT_DOUBLE_EQ(s.pos(-5), -5);
  EXPECT_DOUBLE_EQ(s.at(-5), 0);
  EXPECT_DOUBLE_EQ(s.at(50), 10);
  EXPECT_DOUBLE_EQ(s.at(std::nan("")), 0);
  // Three decades of 4 cells each: 100 is two decades from the start, at cell 8, and tick 2 is 100
  // again.
  scale lg = newLogScale(12, 2, Format{}, 1, 1000);
  EXPECT_DOUBLE_EQ(lg.at(0), 0);  // no place on a log axis: its start
  EXPECT_DOUBLE_EQ(lg.at(-1), 0);
  EXPECT_DOUBLE_EQ(lg.pos(100), 8);
  EXPECT_DOUBLE_EQ(lg.tick(2), 100);
}

TEST(TickLabels, UnitsSuffixesAndDecimals) {
  struct Case {
    std::string name;
    double lo, hi, step;
    FormatKind kind;
    double v;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"millions", 0, 2e6, 5e5, FormatKind::Auto, 1.5e6, "1.5M"},
      {"millions keep the axis's decimals", 0, 2e6, 5e5, FormatKind::Auto, 1e6, "1.0M"},
      {"a step under a thousand has no K", 0, 12000, 500, FormatKind::Auto, 12000, "12,000"},
      {"percent", 0, 1, 0.25, FormatKind::Percent, 0.5, "50%"},
      {"currency with a sign", -10000, 10000, 1000, FormatKind::Currency, -3000, "-$3K"},
      {"accounting", 0, 100, 20, FormatKind::Accounting, 40, "$40"},
      {"almost zero", 0, 1, 0.2, FormatKind::Auto, -1.1e-16, "0.0"},
      {"halves round to even", 0, 10, 2.5, FormatKind::Auto, 2.5, "2"},
      {"halves round to even upwards", 0, 10, 2.5, FormatKind::Auto, 7.5, "8"},
      {"a step of 0.25 takes two decimals", 0, 1, 0.25, FormatKind::Auto, 0.75, "0.75"},
      {"a step of 1/6 takes one more", 0, 1, 1.0 / 6, FormatKind::Auto, 1.0 / 3, "0.33"},
      {"billions", 0, 4e9, 1e9, FormatKind::Number, 3e9, "3B"},
      {"nought in millions", 0, 2e6, 5e5, FormatKind::Auto, 0, "0"},
      {"nought in thousands of dollars", -10000, 10000, 1000, FormatKind::Currency, 0, "$0"},
      {"almost nought in billions", -4e9, 4e9, 1e9, FormatKind::Auto, 1e-7, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A linear label reads the tick format alone, which comes from lo, hi and step, so n and k can
    // keep their defaults.
    scale s;
    s.lo = c.lo, s.hi = c.hi, s.step = c.step;
    s.fmt = tickFormat(s, Format{c.kind, 0, ""});
    EXPECT_EQ(s.label(c.v), c.want);
  }
}

TEST(TickLabels, EachLogTickSizesItself) {
  // Six intervals from exponent -1 to 5 give seven ticks. 1,000 stays written out because K starts
  // at 10,000.
  scale s = newLogScale(12, 2, Format{}, 0.5, 20000);
  std::vector<std::string> labels;
  for (int i = 0; i <= s.n; ++i) labels.push_back(s.label(s.tick(i)));
  EXPECT_EQ(labels, (std::vector<std::string>{"0.1", "1", "10", "100", "1,000", "10K", "100K"}));
}

// Three digits take no comma and the fourth brings the first one; digits after the point stay
// ungrouped however many there are.
TEST(GroupDigits, CommasInTheWholePartOnly) {
  EXPECT_EQ(groupDigits("999"), "999");
  EXPECT_EQ(groupDigits("1000"), "1,000");
  EXPECT_EQ(groupDigits("1234567.25"), "1,234,567.25");
  EXPECT_EQ(groupDigits("12345.6789"), "12,345.6789");
  EXPECT_EQ(groupDigits("0.5"), "0.5");
}

}  // namespace
}  // namespace qel::chart
