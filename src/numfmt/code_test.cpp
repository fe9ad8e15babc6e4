/*
 * Checks the text that format codes produce, mostly with tables of code, number and expected
 * output run through FormatIn. The first tests stay below that level and check the lexer, the
 * section split and the choice of names directly, so a wrong token shows up apart from a wrong
 * layout. The tables share two helpers, one that finds a locale row by tag and one that runs the
 * cases and names the failing one. Formatting calls on one thread also share its cache of compiled
 * codes.
 */
#include "numfmt/code.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "numfmt/code_internal.h"

namespace qel::numfmt {
namespace {

struct Case {
  const char* code;
  double x;
  const char* want;
};

const locale::Locale& row(const char* tag) {
  // An unknown tag fails the test but does not stop it; the canonical row stands in so that the
  // reference is valid.
  const locale::Locale* l = locale::Lookup(tag);
  EXPECT_NE(l, nullptr) << tag;
  return l ? *l : locale::Canonical();
}

void expectAll(const locale::Locale& loc, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(FormatIn(c.code, loc, c.x), c.want) << "code " << c.code << " x " << c.x << " in " << loc.Tag;
  }
}

// --- Lexer -----------------------------------------------------------------------------------------------------

std::string kinds(std::string_view section) {
  // Writes each token as kind:text, followed by /n when n is not zero, with the kind as its number
  // in ptKind: [hh]:mm reads 15:h/2 0:: 10:mm/2, where the middle token is a literal colon.
  std::string out;
  for (const ptok& t : lexPattern(section)) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<int>(t.kind)) + ":" + t.s;
    if (t.n) out += "/" + std::to_string(t.n);
  }
  return out;
}

TEST(LexPattern, Tokens) {
  struct {
    const char* section;
    const char* want;
  } cases[] = {
      {"General", "6:"},
      {"gENERAL", "6:"},
      {"Gen", "0:G 0:e 0:n"},
      {"mmm", "10:mmm/3"},
      {"MMM", "10:MMM/3"},
      {"Mmm", "10:Mmm/3"},
      {"yyyy-mm-dd", "9:yyyy/4 0:- 10:mm/2 0:- 11:dd/2"},
      {"[hh]:mm", "15:h/2 0:: 10:mm/2"},
      {"[hm]", ""},
      {"[Red]0", "1:0"},
      {"[>100]0", "1:0"},
      {"[]0", "1:0"},
      {"[$€-407]0", "0:€ 1:0"},
      {"[$USD]0", "0:USD 1:0"},
      {"[$-409]0", "0: 1:0"},
      {"[abc", "0:[abc"},
      {"*-0", "8:- 1:0"},
      {"_)", "0: "},
      {"\\€", "0:€"},
      {"0\\", "1:0 0:\\"},
      {"0_", "1:0 0:_"},
      {"0*", "1:0 0:*"},
      {"1.5E3", "0:1 2: 0:5 0:E 0:3"},
      {"0.0E+0", "1:0 2: 1:0 5:+ 1:0"},
      {"0e-0", "1:0 5:- 1:0"},
      {"#,?%@", "1:# 3: 1:? 4: 7:"},
      {"am/pm A/P", "14:AM/PM 0:  14:A/P"},
      {"\"a;b\"0", "0:a;b 1:0"},
      {"0\"unclosed", "1:0 0:unclosed"},
      {"\xff", "0:\xff"},
      {"hh:ss", "12:hh/2 0:: 13:ss/2"},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(c.section), c.want) << c.section;
}

// The pieces keep their quotes and backslashes, because the split does not interpret them for the
// lexer. Thus "a;b";0 gives "a;b" with its quotes and then 0. The empty code still gives one
// section, and 0;-0; gives three, the last one empty.
TEST(SplitSections, QuotesAndEscapes) {
  struct {
    const char* code;
    std::vector<std::string_view> want;
  } cases[] = {
      {"", {""}},           {"0", {"0"}},          {"0;-0;", {"0", "-0", ""}}, {"\"a;b\";0", {"\"a;b\"", "0"}},
      {"0\\;0", {"0\\;0"}}, {"[;]0", {"[", "]0"}},  // brackets do not protect
      {"0\\", {"0\\"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitSections(c.code), c.want) << c.code;
}

// Compares addresses, so a match means the very names object of that row and not just equal names.
// A tag decides over the call's locale when its identifier is listed.
TEST(PatternNames, LocaleTags) {
  const locale::Locale& en = locale::Canonical();
  const locale::Locale& de = row("de-DE");
  EXPECT_EQ(&patternNames("dddd", en), &en.Names());
  EXPECT_EQ(&patternNames("dddd", de), &de.Names());
  EXPECT_EQ(&patternNames("[$-407]dddd", en), &de.Names());
  EXPECT_EQ(&patternNames("[$€-40C] mmmm", en), &row("fr-FR").Names());
  EXPECT_EQ(&patternNames("[$-F800]dddd", de), &de.Names());                // unlisted identifier
  EXPECT_EQ(&patternNames("[$-F800][$-411]h", en), &row("ja-JP").Names());  // the search goes on
  EXPECT_EQ(&patternNames("[$-10407]d", en), &de.Names());                  // low 16 bits
  EXPECT_EQ(&patternNames("[$-100000407]d", en), &en.Names());              // more than 32 bits
  EXPECT_EQ(&patternNames("[$-407", en), &en.Names());                      // unclosed
}

// --- Sections --------------------------------------------------------------------------------------------------

TEST(FormatIn, SectionChoice) {
  // Zero uses the third section only when there is one: 0;-0 shows it through the first, while 0;;
  // shows nothing. [>100]0 shows 5 because the condition has no effect. The empty code has no
  // placeholders, yet -5 leaves a bare minus; -0.4 does not, as it rounds to zero.
  expectAll(locale::Canonical(), {
                                     {"0;(0);\"zero\"", 5, "5"},
                                     {"0;(0);\"zero\"", -5, "(5)"},
                                     {"0;(0);\"zero\"", 0, "zero"},
                                     {"0;;", 0, ""},
                                     {"0;-0", 0, "0"},
                                     {"0.00;", -1.5, "-1.50"},
                                     {"0.00;  ", -1.5, "-1.50"},
                                     {"[Red]0.00;[Blue]-0.00", -2, "-2.00"},
                                     {"[>100]0;0.0", 5, "5"},
                                     {"0\\;0", 5, "0;5"},
                                     {"0\"", 5, "5"},
                                     {"[abc", 5, "[abc"},
                                     {"0;0;0;\"text\"", -3, "3"},
                                     {"", 5, ""},
                                     {"", -5, "-"},
                                     {"", -0.4, ""},
                                     {"\"pos\";\"neg\"", -1, "neg"},
                                 });
}

// --- Number layout ---------------------------------------------------------------------------------------------

TEST(FormatIn, NumberLayout) {
  // In #,##0, the first comma groups and the last divides by 1,000, so 1234567 becomes 1234.567
  // and shows as 1,235; in 0.0,, the commas follow a fraction placeholder and print as text.
  // Surplus digits go to the first placeholder, so 0 "x" 0 shows 123 as 12 x 3. The double nearest
  // 2.675 lies slightly below it, and 2.68 holds because rounding works on 15 significant digits.
  expectAll(locale::Canonical(), {
                                     {"#,##0.00", 1234567.891, "1,234,567.89"},
                                     {"#,##0.00", -1234567.891, "-1,234,567.89"},
                                     {"#,##0", 999, "999"},
                                     {"#,##0", 0, "0"},
                                     {"0,000", 5, "0,005"},
                                     {"?,??0", 5, "   5"},
                                     {"?,??0", 12345, "12,345"},
                                     {"#,##0,", 1234567, "1,235"},
                                     {"0.0,,", 1234567, "1234567.0,,"},
                                     {"0,,", 1234567890, "1235"},
                                     {"0.0#", 1.5, "1.5"},
                                     {"0.0#", 1, "1.0"},
                                     {"0.0#", 1.256, "1.26"},
                                     {"0.0?", 1.5, "1.5 "},
                                     {"#.##", 0.5, ".5"},
                                     {"#.##", 0, "."},
                                     {".00", 5.25, ".25"},
                                     {"00000", 42, "00042"},
                                     {"0", 123456, "123456"},
                                     {"0%", 0.256, "26%"},
                                     {"0%%", 0.256, "2560%%"},
                                     {"0.00", -0.001, "0.00"},
                                     {"0.00", 2.675, "2.68"},
                                     {"0", 2.5, "3"},
                                     {"0", -2.5, "-3"},
                                     {"\"$\"#,##0.00", -5, "-$5.00"},
                                     {"$#,##0", 1234, "$1,234"},
                                     {"#,##0 \"kg\"", 1500, "1,500 kg"},
                                     {"0 \"x\" 0", 123, "12 x 3"},
                                     {"#\",\"##0", 1234567, "1234,567"},  // a literal between: no grouping
                                     {",0", 5, ",5"},
                                     {"0.000000000000000000", 1.0 / 3, "0.333333333333333000"},
                                     {"0", 1e20, "100000000000000000000"},
                                     {"@", 5, ""},
                                     {"*-0", 5, "5"},
                                     {"_(0_)", 5, " 5 "},
                                 });
}

TEST(FormatIn, Scientific) {
  // One digit stands before the point however many placeholders are there: 00.0E+0 pads 12345 to
  // 01.2E+4, and ##0.0E+0 gives 1.2E+4, not an exponent in steps of three. Rounding can carry into
  // the exponent, as 9.999 at two decimals becomes 10.00 and is written 1.00E+01. With E- a sign
  // shows only for a negative exponent.
  expectAll(locale::Canonical(), {
                                     {"0.00E+00", 12345, "1.23E+04"},
                                     {"0.00E+00", 0.00012345, "1.23E-04"},
                                     {"0.00E+00", 0, "0.00E+00"},
                                     {"0.00E-00", 12345, "1.23E04"},
                                     {"0.00E-00", 0.012345, "1.23E-02"},
                                     {"0.00E+00", 9.999, "1.00E+01"},
                                     {"0.00E+00", 1000, "1.00E+03"},
                                     {"0.00E+00", -12345, "-1.23E+04"},
                                     {"00.0E+0", 12345, "01.2E+4"},
                                     {"0E+0", 1e300, "1E+300"},
                                     {"0.0E+00", 5e-324, "4.9E-324"},
                                     {"0.00e+00", 12345, "1.23E+04"},
                                     {"##0.0E+0", 12345, "1.2E+4"},
                                 });
}

// A percent of the largest numbers lies past the largest double: the digits move instead of the number growing.
TEST(FormatIn, PercentOfTheLargestNumbers) {
  const std::string zeros(310, '0');
  const std::string one = "1" + zeros + "%";
  // The largest double rounds to the 15 digits 179769313486232; 296 zeros bring it to the 311
  // digits of its percent.
  const std::string big = "179769313486232" + std::string(296, '0');
  // The c_str() of the temporary in the second row stays valid until the end of this full
  // expression, so expectAll must be done with the cases when it returns.
  expectAll(locale::Canonical(), {
                                     {"0%", 1e308, one.c_str()},
                                     {"0.0%", 1e308, (one.substr(0, one.size() - 1) + ".0%").c_str()},
                                     {"0%", 1.7976931348623157e308, (big + "%").c_str()},
                                     {"0.00E+00%", 1e308, "1.00E+310%"},
                                     {"0%", 0.256, "26%"},
                                 });
}

TEST(FormatIn, GeneralSection) {
  expectAll(locale::Canonical(), {
                                     {"General", 2.5, "2.5"},
                                     {"general", 1e21, "1E+21"},
                                     {"General \"kg\"", 2.5, "2.5 kg"},
                                     {"General;(General)", -2.5, "(2.5)"},
                                     {"General", -2.5, "-2.5"},
                                 });
  expectAll(row("de-DE"), {{"General", 2.5, "2,5"}});
}

TEST(FormatIn, LocaleMarks) {
  expectAll(row("de-DE"), {{"#,##0.00", 1234567.891, "1.234.567,89"}, {"0.0%", 0.5, "50,0%"}});
  expectAll(row("de-CH"), {{"#,##0.00", 1234567.891, "1\u2019234\u2019567.89"}});
  expectAll(row("fr-FR"), {{"#,##0.00", 1234567.891, "1\u202F234\u202F567,89"}, {"?,??0", 5, "   5"}});
  expectAll(row("sv-SE"), {{"#,##0.00", -1234.5, "-1\u00A0234,50"}, {"0.00E+00", 12345, "1,23E+04"}});
  expectAll(row("pt-BR"), {{"#,##0.00", 1234567.891, "1.234.567,89"}, {"\"R$\" #,##0", 1234, "R$ 1.234"}});
}

// --- Fraction layout -------------------------------------------------------------------------------------------

TEST(FormatIn, Fractions) {
  expectAll(locale::Canonical(), {
                                     {"# ?/?", 0.5, "1/2"},
                                     {"# ?/?", 2.5, "2 1/2"},
                                     {"# ?/?", 3, "3"},
                                     {"# ?/?", 0, "0"},
                                     {"# ?/?", 0.3, "2/7"},
                                     {"# ?/?", 0.99, "1"},
                                     {"# ?/?", -2.5, "-2 1/2"},
                                     {"# ?/?", -0.01, "0"},
                                     {"?/?", 1.25, "5/4"},
                                     {"?/?", 0, "0/1"},
                                     {"# ?\?/??", 3.14159265, "3 14/99"},
                                     {"# ??\?/???", 3.14159265, "3  16/113"},
                                     {"# ?/8", 0.3, "2/8"},
                                     {"# ?/8", 3, "3"},
                                     {"?/4", 3, "12/4"},
                                     {"?/4", 0, "0/4"},
                                     {"# ?/100", 0.25, "25/100"},
                                     {"# ?/10", 0.25, "3/10"},  // halves away from zero
                                     {"0 ?/?", 0, "0"},
                                     {"# ?\?/16", 0.5, " 8/16"},
                                     {"# ?/?? \"in\"", 1.75, "1 3/4  in"},
                                     {"#,##0 ?/?", 1234.5, "1,234 1/2"},
                                     {"\"x\"?/?", 1.5, "x3/2"},
                                     {"# ?/?;(# ?/?)", -1.5, "(1 1/2)"},
                                     {"# ?/?", 1e20, "100000000000000000000"},
                                     {"?/?", 1e20, "100000000000000000000/1"},
                                     {"0/0", 0.5, "1/2"},  // placeholders "0": no fixed denominator
                                     {"# ?/?????", 0.1234567, "12339/99946"},
                                     {"# ?/0", 0.5, "1/2"},
                                 });
}

// A slash makes a fraction only with placeholders right beside it on both sides; otherwise it is
// text. In 0 / 0 the spaces break that, so 12 spreads its digits over the two placeholders.
TEST(FormatIn, FractionNeedsDigitsAroundSlash) {
  expectAll(locale::Canonical(), {
                                     {"0/", 5, "5/"},
                                     {"/0", 5, "/5"},
                                     {"0 / 0", 12, "1 / 2"},
                                 });
}

// --- Date and time layout --------------------------------------------------------------------------------------

TEST(FormatIn, Dates) {
  // Serial 0 is 1899-12-30 and 45292 is 2024-01-01; from 60 to 61 the date goes from 28 February
  // to 1 March, as 1900 had no leap day. The letter count picks the form: mmm gives Jan, mmmmm
  // only J, and six letters January again. A negative serial is a date of its own unless a second
  // section takes it; in the last row that section receives 1e15 as a positive number.
  expectAll(locale::Canonical(), {
                                     {"yyyy-mm-dd", 45292.5, "2024-01-01"},
                                     {"m/d/yyyy h:mm AM/PM", 45292.75, "1/1/2024 6:00 PM"},
                                     {"m/d/yyyy h:mm AM/PM", 45292, "1/1/2024 12:00 AM"},
                                     {"m/d/yyyy h:mm a/p", 45292.25, "1/1/2024 6:00 A"},
                                     {"ddd", 45292, "Mon"},
                                     {"dddd", 45292, "Monday"},
                                     {"yy", 45292, "24"},
                                     {"yyy", 45292, "2024"},
                                     {"y", 45292, "24"},
                                     {"mmm", 45292, "Jan"},
                                     {"mmmm", 45292, "January"},
                                     {"mmmmm", 45292, "J"},
                                     {"mmmmmm", 45292, "January"},
                                     {"yyyy-mm-dd", -1, "1899-12-29"},
                                     {"yyyy-mm-dd", 0, "1899-12-30"},
                                     {"dddd", 0, "Saturday"},
                                     {"dddd", -1, "Friday"},
                                     {"yyyy-mm-dd", 60, "1900-02-28"},
                                     {"yyyy-mm-dd", 61, "1900-03-01"},
                                     {"yyyy0", 45292, "20240"},
                                     {"mm-yyyy", 45292, "01-2024"},
                                     {"d mmm yyyy", 45337, "15 Feb 2024"},
                                     {"yyyy-mm-dd;\"neg\"", -1, "neg"},
                                     {"[$-407]dddd", 45292, "Montag"},
                                     {"[$\u20AC-40C] mmmm", 45292, "\u20AC janvier"},
                                     {"[Red]yyyy", 45292, "2024"},
                                     // Far serials are their own dates, and past what the calendar holds none.
                                     {"yyyy-mm-dd", 1e14, "273790702598-11-05"},
                                     {"yyyy-mm-dd hh:mm:ss.000", 1e14, "273790702598-11-05 00:00:00.000"},
                                     {"yyyy-mm-dd", 1e15, "#NUM!"},
                                     {"yyyy-mm-dd", 1e300, "#NUM!"},
                                     {"yyyy-mm-dd;yyyy-mm-dd", -1e15, "#NUM!"},
                                 });
}

TEST(FormatIn, Times) {
  // 0.99999999 of a day is 86399.999 seconds and rounds up to a full day, so the clock alone wraps
  // to 00:00:00, while the form with a date moves on to the next day. Seconds show at most three
  // decimals: ss.00000 gives 01.235 for 1.2346. Under d mm ss, 125 seconds read 02 05, since mm
  // before ss means minutes; a lone m is the month.
  expectAll(locale::Canonical(), {
                                     {"hh:mm:ss", 0.5, "12:00:00"},
                                     {"hh:mm:ss", 0.5 / 86400, "00:00:01"},
                                     {"hh:mm:ss", 0.99999999, "00:00:00"},
                                     {"yyyy-mm-dd hh:mm:ss", 45292.99999999, "2024-01-02 00:00:00"},
                                     {"h:mm", 0.75, "18:00"},
                                     {"h:mm AM/PM", 0.5, "12:00 PM"},
                                     {"hh AM/PM mm", 0.5 + 5.0 / 1440, "12 PM 05"},
                                     {"mm:ss", 61.0 / 86400, "01:01"},
                                     {"d mm ss", 45292 + 125.0 / 86400, "1 02 05"},
                                     {"mm:ss.00", 1.5 / 86400, "00:01.50"},
                                     {"ss.00000", 1.2346 / 86400, "01.235"},
                                     {"ss.##", 5.25 / 86400, "05.0"},
                                     {"ss.0#", 5.25 / 86400, "05.3"},
                                     {"s.0", 5.96 / 86400, "6.0"},
                                     {"hh:mm:ss.000", 0.5 + 0.0006 / 86400, "12:00:00.001"},
                                     {"h \"h\" m \"m\"", 1.0 / 24 + 1.0 / 1440, "1 h 1 m"},
                                     {"m", 45292 + 1.0 / 1440, "1"},
                                 });
}

TEST(FormatIn, Elapsed) {
  // Elapsed units do not wrap: 1.5 days are 36 hours. The letter count is a minimum width, so
  // [hhh] pads 12 to 012, and a negative duration keeps its sign, -0.25 giving -6:00:00.
  expectAll(locale::Canonical(), {
                                     {"[h]:mm:ss", 1.5, "36:00:00"},
                                     {"[h]:mm:ss", -0.25, "-6:00:00"},
                                     {"[h]:mm", 1.5, "36:00"},
                                     {"[mm]:ss", 1.0 / 24, "60:00"},
                                     {"[s]", 1, "86400"},
                                     {"[ss].00", 1.25 / 86400, "01.25"},
                                     {"[hhh]", 0.5, "012"},
                                     {"[m] mm", 1.0 / 24 + 2.0 / 1440, "62 12"},  // no hour run before mm: a month
                                     {"[h]", 1e14, "2400000000000000"},
                                     {"[h]", 1e300, "#NUM!"},  // no count of seconds holds it
                                 });
}

TEST(FormatIn, DateNames) {
  // Polish has a form of the month for use beside a day number: stycznia after the 1, styczeń when
  // only the year follows.
  expectAll(row("pl-PL"), {{"mmmm yyyy", 45292, "stycze\u0144 2024"}, {"d mmmm yyyy", 45292, "1 stycznia 2024"}});
  expectAll(row("ja-JP"), {{"h:mm AM/PM", 0.75, "6:00 \u5348\u5F8C"}, {"h:mm A/P", 0.25, "6:00 \u5348\u524D"}});
  expectAll(locale::Canonical(), {{"[$-411]h:mm AM/PM", 0.75, "6:00 \u5348\u5F8C"}});
  // The seconds keep a point even in German, since formatDate is given the locale's names but not
  // its marks.
  expectAll(row("de-DE"), {{"dddd, d. mmmm yyyy", 45292, "Montag, 1. Januar 2024"}, {"ss.0", 1.5 / 86400, "01.5"}});
  expectAll(row("fr-FR"), {{"ddd d mmm", 45292, "lun. 1 janv."}});
}

// --- Robustness ------------------------------------------------------------------------------------------------

TEST(FormatIn, NonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The codes cover the number, scientific, fraction, date, elapsed and General layouts. 1e308
  // needs 309 digits, and 311 as a percent, so the limit of 1000 leaves room for long output but
  // not for runaway padding.
  for (const char* code : {"0.00", "#,##0", "0.00E+00", "# ?/?", "?/?", "yyyy-mm-dd hh:mm:ss.000", "[h]:mm", "General",
                           "0%", "", "0;-0;0"}) {
    for (double x : {inf, -inf, nan, 1e308, -1e308, 5e-324}) {
      std::string got = FormatIn(code, locale::Canonical(), x);
      EXPECT_LT(got.size(), 1000u) << code;
    }
  }
  EXPECT_EQ(FormatIn("0.00", locale::Canonical(), inf), "0.00");
  EXPECT_EQ(FormatIn("0.0E+0", locale::Canonical(), nan), "0.0E+0");
}

TEST(FormatIn, CacheKeepsCodesApart) {
  // Alternating codes through the per-thread cache, and more codes than it keeps.
  for (int i = 0; i < 1200; ++i) {
    // The quotes make the loop number a literal instead of placeholders: for i = 9 the code is
    // 0.00"9" and 1 shows as 1.009.
    std::string code = "0." + std::string(static_cast<std::size_t>(i % 7), '0') + "\"" + std::to_string(i) + "\"";
    std::string want = "1." + std::string(static_cast<std::size_t>(i % 7), '0');
    ASSERT_EQ(FormatIn(code, locale::Canonical(), 1), want + std::to_string(i)) << code;
    // This code in between changes the last one used, so the next lookup goes through the map, and
    // after the cache starts afresh it has to be compiled again.
    ASSERT_EQ(FormatIn("#,##0", locale::Canonical(), 1000), "1,000");
  }
}

}  // namespace
}  // namespace qel::numfmt
