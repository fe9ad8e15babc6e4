// The finance family over a small test book. Results of closed forms with powers and of iterations are compared
// within a tolerance; results that are exact decimals are compared as shown.

#include <gtest/gtest.h>

#include <vector>

#include "functions/registry.h"
#include "functions/resultfmt.h"
#include "functions/tablecase_internal.h"
#include "functions/testbook.h"

namespace qel::functions {
namespace {

using tablecase::Case;
using tablecase::check;
using testing::TestBook;

// A1:A4 -1000, 300, 400, 500 · B1:B2 the texts "a" and "b" · C1:C3 -100, the text "x", 110 · D1:D2 -100, 1/0
void run(const std::vector<Case>& cases) {
  TestBook b;
  b.Set("A1", -1000);
  b.Set("A2", 300);
  b.Set("A3", 400);
  b.Set("A4", 500);
  b.Set("B1", "a");
  b.Set("B2", "b");
  b.Set("C1", -100);
  b.Set("C2", "x");
  b.Set("C3", 110);
  b.Set("D1", -100);
  b.Set("D2", "=1/0");
  check(b, cases);
}

TEST(Finance, Annuities) {
  run({
      {"=PMT(0.05/12,360,200000)", "-1073.6432460242795", 1e-9},
      {"=PMT(0,10,1000)", "-100"},
      {"=PMT(0.1,0,1000)", "#NUM!"},
      {"=PMT(0.1,2,1000,0,1)", "-523.8095238095234", 1e-9},
      {"=PMT(0.1,2,1000,,7)", "-523.8095238095234", 1e-9},  // any timing but 0 is the beginning
      {"=PMT(1E-20,10,1000)", "-100", 1e-9},                // a rate too small to change 1 + rate
      {"=PMT(\"x\",10,1000)", "#VALUE!"},
      {"=PMT(NA(),1/0,1000)", "#N/A"},
      {"=PMT(0.1,2,D2)", "#DIV/0!"},
      {"=FV(0,10,-100)", "1000"},
      {"=FV(0.05,10,-100)", "1257.789253554884", 1e-9},
      {"=FV(0.05,10,-100,0,1)", "1320.6787162326282", 1e-9},
      {"=FV(0.05,10,-100,-100)", "1420.678716232628", 1e-9},
      {"=PV(0.05,10,-100)", "772.1734929184817", 1e-9},
      {"=PV(0,10,-100)", "1000"},
      {"=PV(0,10,-100,-500)", "1500"},
      // The growth of 6,000% over 360 periods passes the largest double; the present value and the payment don't.
      {"=PV(60,360,-500,10000,1)", "508.3333333333333", 1e-9},
      {"=PV(60,360,-500)", "8.333333333333334", 1e-12},
      {"=PMT(60,360,10000)", "-600000", 1e-6},
      {"=FV(60,360,-500)", "#NUM!"},
      {"=NPER(0,-100,1000)", "10"},
      {"=NPER(0,0,1000)", "#NUM!"},
      {"=NPER(0.01,-100,1000)", "10.58864445942323", 1e-9},
      {"=NPER(-1,-100,1000)", "#NUM!"},
      {"=NPER(0.1,-50,1000)", "#NUM!"},  // the payment never covers the interest
      {"=NPER(0.1,\"x\",1000)", "#VALUE!"},
      // Rates so small that 1 + rate rounds to 1 still give the periods of no rate at all.
      {"=NPER(1E-17,-100,1000)", "10", 1e-9},
      {"=NPER(1E-300,-100,1000)", "10", 1e-9},
      {"=NPER(-1E-17,-100,1000,0,1)", "10", 1e-9},
  });
}

// Where the ratio of the balances lies far below 1, its logarithm is taken from the ratio itself: from the ratio
// less one it would keep only the digits past the first ones, or none (#NUM!).
TEST(Finance, NperOfARatioFarBelowOne) {
  run({
      {"=NPER(1,-100,1E15,-500)", "-41.18506523353557", 1e-11},
      {"=NPER(0.5,-100,1E18,-1000)", "-85.7334435222268", 1e-11},
      {"=NPER(0.05,-1,1E12,-100)", "-476.50986376062696", 1e-10},
      {"=NPER(3,-10,1E300,-50)", "-495.51705397499245", 1e-10},
      {"=NPER(0.01,-1,1E16,-200)", "-3239.7104958226546", 1e-9},
  });
}

// Below -100% the growth alternates in sign; past the largest double the payment and the present value still
// have the value of their closed forms, which tend to -value x rate and -payment / rate.
TEST(Finance, RatesBelowMinusOneHundredPercent) {
  run({
      {"=PMT(-3,3,100)", "266.6666666666667", 1e-9},
      {"=PMT(-3,1100,100)", "300", 1e-9},
      {"=PMT(-3,1101,100)", "300", 1e-9},
      {"=PMT(-3,1101,100,0,1)", "-150", 1e-9},
      {"=PV(-3,1100,100)", "33.333333333333336", 1e-12},
      {"=PV(-3,1101,100,1000)", "33.333333333333336", 1e-12},
      {"=PV(-3,2,100)", "25", 1e-9},
      {"=PV(-3,2.5,100)", "#NUM!"},  // no real growth
  });
}

// A growth still within range whose product with a value is not: the payment and the present value take its
// inverse, and the future value divides the growth by the rate before it multiplies by the payment.
TEST(Finance, GrowthWithinRangeTimesAValueBeyondIt) {
  run({
      {"=PMT(1,1020,1000)", "-1000"},
      {"=PMT(1,1030,1000)", "-1000"},
      {"=PV(1,1020,-1000)", "1000"},
      {"=PMT(-3,1010,1E10)", "30000000000"},
      {"=PMT(-3,1011,1E10)", "30000000000"},
      {"=FV(1E6,50,-1E10)", "1.0000500012250196E+304", 1e292},
      {"=FV(1E6,50,-1E10,0,1)", "#NUM!"},  // a million times more: past the largest double
  });
}

TEST(Finance, Rate) {
  run({
      {"=RATE(12,-100,1000)", "0.02922854076913333", 1e-10},
      {"=RATE(12,-100,1000,0,0,0.05)", "0.02922854076913333", 1e-10},
      {"=RATE(360,PMT(0.05/12,360,200000),200000)", "0.004166666666666667", 1e-10},
      {"=RATE(0,-100,1000)", "#NUM!"},
      {"=RATE(-1,-100,1000)", "#NUM!"},
      {"=RATE(10,0,0)", "#NUM!"},  // flat everywhere: no slope
      // Payment and present value of one sign have no root: the steps creep toward -1 and never settle.
      {"=RATE(12,100,1000)", "#NUM!"},
      {"=RATE(12,-100,1000,0,0,-0.9)", "#NUM!"},
      {"=RATE(12,-100,1000,0,0,NA())", "#N/A"},
      {"=RATE(\"x\",-100,1000,0,0,NA())", "#VALUE!"},
  });
}

TEST(Finance, Npv) {
  run({
      {"=NPV(0.1,100,100)", "173.55371900826447", 1e-9},
      {"=NPV(0.1,{100,100})", "173.55371900826447", 1e-9},
      {"=NPV(-1,100)", "#DIV/0!"},
      {"=NPV(0.1,B1:B2)", "0"},
      {"=NPV(0,C1:C3)", "10"},  // the text in a cell is skipped
      {"=NPV(0,1,\"2\",TRUE)", "4"},
      {"=NPV(0.1,\"x\")", "#VALUE!"},
      {"=NPV(\"x\",D1:D2)", "#VALUE!"},
      {"=NPV(0.1,D1:D2)", "#DIV/0!"},
  });
}

TEST(Finance, Irr) {
  run({
      {"=IRR({-100,110})", "0.1", 1e-14},
      {"=IRR(A1:A4)", "0.08896339469335002", 1e-12},
      {"=IRR(C1:C3)", "0.1", 1e-14},
      {"=IRR({100,200})", "#NUM!"},
      {"=IRR(B1:B2)", "#NUM!"},
      {"=IRR({-100,110},5)", "0.1", 1e-12},  // Newton falls below -1; the bisection finds the root
      {"=IRR({-100,100,-100})", "#NUM!"},    // a sign change but no root
      {"=IRR(D1:D2)", "#DIV/0!"},
      {"=IRR({1,1,-1E+308})", "#NUM!"},  // the slope passes the largest double: no step, no root found
      {"=IRR({-100,110},\"x\")", "#VALUE!"},
  });
}

TEST(Finance, RatesShowAsPercent) {
  auto parse = [](const char* text) { return *formula::Parse(text, FuncLookup()); };
  FormatOf none = [](std::string_view, Addr) { return value::Format{}; };
  for (const char* text : {"=RATE(12,-100,1000)", "=IRR(A1:A4)"}) {
    value::Format f = InferFormat(parse(text), none);
    EXPECT_EQ(f.Kind, value::FormatKind::Percent) << text;
    EXPECT_EQ(f.Decimals, 2) << text;
  }
  EXPECT_EQ(InferFormat(parse("=PMT(0.1,2,1000)"), none).Kind, value::FormatKind::Auto);
}

}  // namespace
}  // namespace qel::functions
