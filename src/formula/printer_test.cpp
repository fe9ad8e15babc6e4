/*
 * Tests the canonical printer from three sides: text that is parsed and printed, values and trees
 * built by hand, and data files under QEL_TESTDATA replayed one test per file. Text gives a
 * formula with its leading "=" and Expr gives the same without it, so the expected strings differ
 * by which one a test calls. corpus() lists the data directories while the suites are registered,
 * before the tests run, so a file added there becomes a test with no change to the code.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "formula/formula.h"
#include "formula/test_funcs.h"

namespace qel::formula {
namespace {

using testing::lookup;

// A parse failure comes back as "error: " and the parser's message, so a case that does not parse
// fails its comparison readably.
std::string printed(std::string_view text) {
  auto r = ParseTree(text, lookup());
  if (!r) return "error: " + r.error().Msg;
  return Text(*r);
}

TEST(Printer, CanonicalText) {
  // Left operands lose brackets at equal strength and right ones keep them: (1-2)+3 prints bare
  // while 1-(2+3) does not. Unary minus binds tighter than "^", so (-2)^2 needs no brackets but
  // -(2^2) does. In $B2:A$1 the corners are reordered and each "$" travels with its own column or
  // row, giving A$1:$B2.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=(1+2)*3", "=(1+2)*3"},
      {"=1+(2*3)", "=1+2*3"},
      {"=(A1)", "=A1"},
      {"=1-(2-3)", "=1-(2-3)"},
      {"=1-(2+3)", "=1-(2+3)"},
      {"=(1-2)+3", "=1-2+3"},
      {"=2^(3^4)", "=2^(3^4)"},
      {"=(2^3)^4", "=2^3^4"},
      {"=-(2^2)", "=-(2^2)"},
      {"=(-2)^2", "=-2^2"},
      {"=(A1+B1)%", "=(A1+B1)%"},
      {"=(-5)%", "=(-5)%"},
      {"=-5%", "=-5%"},
      {"=5%%", "=5%%"},
      {"=-(A1+B1)", "=-(A1+B1)"},
      {"=--A1", "=--A1"},
      {"=#NOT#(A1=1)", "=#NOT#A1=1"},
      {"=#not#(A1#and#B1)", "=#NOT#(A1#AND#B1)"},
      {"=IF(A1,,2)", "=IF(A1,,2)"},
      {"= sum( 1 , 2 )", "=SUM(1,2)"},
      {"=@pi", "=PI()"},
      {"='My sheet'!B2", "='My sheet'!B2"},
      {"=Data!A1", "=Data!A1"},
      {"='Q1'!A1", "='Q1'!A1"},
      {"='Data'!A1", "=Data!A1"},
      {"={1,2;3,4}", "={1,2;3,4}"},
      {"=A1..B2", "=A1:B2"},
      {"=$B2:A$1", "=A$1:$B2"},
      {"=A1:A1", "=A1:A1"},
      {"=a:c", "=A:C"},
      {"=Sheet1!A:Sheet1!C", "=Sheet1!A:C"},
      {"=\"say \"\"hi\"\"\"", "=\"say \"\"hi\"\"\""},
      {"=LAMBDA(x, x+1)(5)", "=LAMBDA(x,x+1)(5)"},
      {"=LET(f, LAMBDA(x, x+1), f(2))", "=LET(f,LAMBDA(x,x+1),f(2))"},
      {"=#ref!", "=#REF!"},
      {"=Sales[[#This Row],[Amount]]", "=Sales[@Amount]"},
      {"=Sales[[#Data],[#Headers]]", "=Sales[[#Headers],[#Data]]"},
      {"=true", "=TRUE"},
      {"=00012", "=12"},
      {"=12345678901234567890", "=12345678901234567000"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(printed(text), want) << text;
}

TEST(Printer, Numbers) {
  // The cases sit on the borders between layouts: 1e-6 is still plain and 1e-7 takes an exponent,
  // while the double just below 1e21 prints as sixteen digits padded with five zeros. Negative
  // zero loses its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {0.1, "0.1"},
      {1234.5, "1234.5"},
      {0.000001, "0.000001"},
      {1e-7, "1E-07"},
      {1.5e-7, "1.5E-07"},
      {1e21, "1E+21"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {2.5e300, "2.5E+300"},
      {1e100, "1E+100"},
      {-1.5, "-1.5"},
      {-2.5e-10, "-2.5E-10"},
      {123456789012345678.0, "123456789012345680"},
      {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "5E-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(Expr(Num{v}), want) << v;
}

// The printer writes on the stack first and moves to the heap as the text grows: texts on either side of that
// and several times its size come back whole.
TEST(Printer, LongTexts) {
  for (int n : {1, 30, 31, 32, 60, 500}) {
    std::string text = "=SUM(";
    // The strings cycle through lengths zero to six, so n = 1 gives 8 bytes, n = 30 gives 180 and
    // n = 500 gives 2999. The text is already canonical, so it must come back byte for byte.
    for (int i = 0; i < n; ++i) text += (i > 0 ? ",\"" : "\"") + std::string(static_cast<std::size_t>(i % 7), 'x') + "\"";
    text += ")";
    auto tree = ParseTree(text, testing::lookup());
    ASSERT_TRUE(tree) << text;
    EXPECT_EQ(Text(*tree), text);
    EXPECT_EQ(Expr(*tree), text.substr(1));
  }
}

// Short decimals take a quicker road than other numbers; both must give the shortest text that reads back.
TEST(Printer, DecimalsAreShortest) {
  // std::to_chars without a precision gives the shortest text that reads back, which makes it an
  // independent answer to compare with.
  auto shortest = [](double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  };
  // The fixed seed makes every run test the same values.
  std::mt19937_64 rng(7);
  std::vector<double> values = {0.5, 0.25, 1e-6, 1.5e-6, 0.1 + 0.2, 999999999.5, 999999999.999999, 123456.789,
                                0.000123, 8.125, 1.0 / 3, 2.0 / 3, 1e9 - 0.001, 4.35, 0.07, 1.005};
  for (int i = 0; i < 20000; ++i) {
    int k = static_cast<int>(rng() % 8);
    double n = static_cast<double>(rng() % 2000000000000ULL);
    // Dividing by 10^3 to 10^10 gives decimals on both sides of the six places the quick path
    // tries.
    values.push_back(n / std::pow(10.0, k + 3));
    // Random 53-bit integers scaled by a power of two give values that mostly need many digits.
    values.push_back(std::ldexp(static_cast<double>(rng() % (1ULL << 53)), -static_cast<int>(rng() % 60)));
  }
  for (double v : values) {
    // Below 1e-6 the printer switches to exponents, which the fixed form never shows. This also
    // drops zero, whose negative prints as "0" and not "-0".
    if (v < 1e-6 || v >= 1e15) continue;
    EXPECT_EQ(Expr(Num{v}), shortest(v)) << v;
    EXPECT_EQ(Expr(Num{-v}), "-" + shortest(v)) << v;
  }
}

TEST(Printer, BuiltTrees) {
  EXPECT_EQ(Text(Node{}), "=");
  EXPECT_EQ(Text(RefErr{}), "=#REF!");
  // Addresses are zero-based with the column first, and a one-cell Range still prints both ends.
  EXPECT_EQ(Expr(Range{{{0, 0}, {0, 0}}, {0, 0}, "My sheet"}), "'My sheet'!A1:A1");
  EXPECT_EQ(Expr(Ref{{1, 2}, AbsCol | AbsRow, "Sheet2"}), "Sheet2!$B$3");
  EXPECT_EQ(Expr(Str{"a\"b"}), "\"a\"\"b\"");
  // Left-nested chains need no parentheses, right-nested ones do, for every operator.
  Node l = Binary{"^", Binary{"^", Num{2}, Num{3}}, Num{4}};
  Node r = Binary{"^", Num{2}, Binary{"^", Num{3}, Num{4}}};
  EXPECT_EQ(Expr(l), "2^3^4");
  EXPECT_EQ(Expr(r), "2^(3^4)");
  EXPECT_EQ(Expr(Unary{"%", Unary{"%", Num{5}}}), "5%%");
  // "%" binds tighter than the minus sign, so only a minus inside a percent needs brackets.
  EXPECT_EQ(Expr(Unary{"-", Unary{"%", Num{5}}}), "-5%");
  EXPECT_EQ(Expr(Unary{"%", Unary{"-", Num{5}}}), "(-5)%");
  EXPECT_EQ(Expr(Unary{"#NOT#", Binary{"=", Ref{{0, 0}}, Num{1}}}), "#NOT#A1=1");
}

// Every file of the corpus holds formulas of one node kind, one a line ("#" lines are comments). Each must parse,
// print, and parse again to an equal tree whose text is the same.
class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, PrintThenParseGivesTheSameTree) {
  std::ifstream in(std::string(QEL_TESTDATA) + "/roundtrip/" + GetParam());
  ASSERT_TRUE(in) << GetParam();
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    ++n;
    auto first = ParseTree(line, lookup());
    // The streamed message is evaluated only on failure, so error() is not called on a good
    // result.
    ASSERT_TRUE(first) << line << ": " << first.error().Msg;
    std::string text = Text(*first);
    auto second = ParseTree(text, lookup());
    ASSERT_TRUE(second) << line << " printed as " << text << ": " << second.error().Msg;
    // Equal trees show that no meaning was lost; equal text below shows that printing has settled
    // after one pass.
    EXPECT_EQ(*first, *second) << line << " printed as " << text;
    EXPECT_EQ(Text(*second), text) << line;
  }
  // Without this a file holding only comments would pass with nothing checked.
  EXPECT_GT(n, 0);
}

std::vector<std::string> corpus(const char* dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::string(QEL_TESTDATA) + "/" + dir)) {
    names.push_back(e.path().filename().string());
  }
  // Directory order is unspecified, so sorting keeps the test order stable.
  std::sort(names.begin(), names.end());
  return names;
}

// Inputs the fuzzer once found failing, replayed with its checks.
class Crasher : public ::testing::TestWithParam<std::string> {};

TEST_P(Crasher, HoldsTheFuzzerChecks) {
  // Binary mode keeps line endings and control bytes exactly as stored.
  std::ifstream in(std::string(QEL_TESTDATA) + "/crashers/" + GetParam(), std::ios::binary);
  ASSERT_TRUE(in);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(testing::checkRoundTrip(text), "") << text;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Crasher, ::testing::ValuesIn(corpus("crashers")),
                         [](const auto& info) { return info.param; });

// The test name is the file name up to its first dot, so two files may not share that part.
INSTANTIATE_TEST_SUITE_P(Corpus, RoundTrip, ::testing::ValuesIn(corpus("roundtrip")), [](const auto& info) {
  return info.param.substr(0, info.param.find('.'));
});

}  // namespace
}  // namespace qel::formula
