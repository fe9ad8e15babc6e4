/*
 * Parses formula texts with the test functions from lookup and checks the trees, the errors and
 * the limits on depth, height and length. Most tree checks go through parsed, which calls
 * ParseTree and turns the result into one string with dump, so a table row is just a text and its
 * expected form. Error checks read the ParseError itself, whose position counts from the start of
 * the whole text, = included. The last tests cover the way through qel::Error, the walkers and
 * NewRange.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "base/stack.h"

#include "formula/formula.h"
#include "formula/formula_internal.h"
#include "formula/test_funcs.h"

namespace qel::formula {
namespace {

using testing::lookup;

// A tree as an S-expression that names every kind, so grouping and kinds are both visible.
std::string dump(const Node& n) {
  if (!n) return "nil";
  // Numbers print through Expr, so the expected texts in the tables show the stored double, not
  // the digits typed: 12345678901234567890 comes back as 12345678901234567000.
  if (n.Is<Num>()) return Expr(n);
  if (auto* x = n.As<Str>()) return "\"" + x->V + "\"";
  if (auto* x = n.As<Bool>()) return x->V ? "TRUE" : "FALSE";
  if (n.Is<Empty>()) return "_";
  if (n.Is<RefErr>()) return "#REF!";
  // The name: and local: prefixes show how the parser resolved an identifier. In LET(x, 1, x)+x
  // the x inside is local, while the one after the call is a plain name, because the scope ends
  // with the call.
  if (auto* x = n.As<Name>()) return "name:" + x->Name;
  if (auto* x = n.As<Local>()) return "local:" + x->Name;
  // References print in their normal form, so B2:A1 and A1..B2 both appear as A1:B2.
  if (n.Is<Ref>() || n.Is<Range>() || n.Is<TableRef>()) return Expr(n);
  if (auto* x = n.As<Unary>()) return "(" + x->Op + " " + dump(x->X) + ")";
  if (auto* x = n.As<Binary>()) return "(" + x->Op + " " + dump(x->L) + " " + dump(x->R) + ")";
  auto list = [](const Nodes& args) {
    std::string s;
    // The space comes before each item, so an empty list adds nothing and SUM() dumps as (SUM).
    for (const Node& a : args) s += " " + dump(a);
    return s;
  };
  // The name comes from the function's signature, not from the typed text, so sum (1) shows as
  // SUM.
  if (auto* x = n.As<Call>()) return "(" + x->Fn->Signature().Name + list(x->Args) + ")";
  if (auto* x = n.As<Invoke>()) return "(invoke " + dump(x->Fn) + list(x->Args) + ")";
  if (auto* x = n.As<Array>()) {
    std::string s = "{";
    for (const Nodes& r : x->Rows) s += "[" + list(r) + " ]";
    return s + "}";
  }
  // Reached only by a node kind that none of the tests above recognise.
  return "?";
}

std::string parsed(std::string_view text) {
  auto r = ParseTree(text, lookup());
  // A parse failure becomes part of the string, so a table row that fails shows the message in its
  // mismatch and the remaining rows still run.
  if (!r) return "error: " + r.error().Msg;
  return dump(*r);
}

TEST(Parser, Trees) {
  // The first rows pin down precedence. A prefix minus reads its operand at level 75, tighter than
  // ^ but looser than %, so -2^2 squares -2 and -5% negates 5%. Operators of equal level group to
  // the left, as in 2^3^2, and #AND# and #OR# share one level. A name bound by LET hides a
  // function of the same name, which turns sum(2) into an invoke.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=-2^2", "(^ (- 2) 2)"},
      {"=2^3^2", "(^ (^ 2 3) 2)"},
      {"=8-2-1", "(- (- 8 2) 1)"},
      {"=1+2*3", "(+ 1 (* 2 3))"},
      {"=(1+2)*3", "(* (+ 1 2) 3)"},
      {"=-5%", "(- (% 5))"},
      {"=2^3%", "(^ 2 (% 3))"},
      {"=5%%", "(% (% 5))"},
      {"=1=1#AND#2<3", "(#AND# (= 1 1) (< 2 3))"},
      {"=a #OR# b #AND# c", "(#AND# (#OR# name:a name:b) name:c)"},
      {"=#NOT# a = b", "(#NOT# (= name:a name:b))"},
      {"=\"a\"&\"b\"=\"ab\"", "(= (& \"a\" \"b\") \"ab\")"},
      {"1+1", "(+ 1 1)"},
      {"=SUM(1,)", "(SUM 1 _)"},
      {"=SUM(,)", "(SUM _ _)"},
      {"=SUM()", "(SUM)"},
      {"=SUM(1;2)", "(SUM 1 2)"},
      {"=sum (1)", "(SUM 1)"},
      {"=A1..B2", "A1:B2"},
      {"=B2:A1", "A1:B2"},
      {"=$B2:A$1", "A$1:$B2"},
      {"=A:C", "A:C"},
      {"=$B:$B", "$B:$B"},
      {"=1:5", "1:5"},
      {"=3:3", "3:3"},
      {"=$5:1", "1:$5"},
      {"=5:$1", "$1:5"},
      {"=Sheet1!A:C", "Sheet1!A:C"},
      {"=Sheet1!A:Sheet1!C", "Sheet1!A:C"},
      {"=Sheet1!1:5", "Sheet1!1:5"},
      {"=Sheet1!A1:Sheet1!B2", "Sheet1!A1:B2"},
      {"=Sheet1!A1:sheet1!B2", "Sheet1!A1:B2"},
      {"='My Sheet'!b2", "'My Sheet'!B2"},
      {"=A1", "A1"},
      {"=a1", "A1"},
      {"=myName", "name:myName"},
      {"=true+False", "(+ TRUE FALSE)"},
      {"=#ref!", "#REF!"},
      {"=@PI", "(PI)"},
      {"=@pi()", "(PI)"},
      {"=LET(x, 1, x+1)", "(LET local:x 1 (+ local:x 1))"},
      {"=LET(x, 1, y, x*2, x+y)", "(LET local:x 1 local:y (* local:x 2) (+ local:x local:y))"},
      {"=LET(myName, 1, MYNAME)", "(LET local:myName 1 local:MYNAME)"},
      {"=LET(x, 1, x)+x", "(+ (LET local:x 1 local:x) name:x)"},
      {"=LAMBDA(x, x*2)(3)", "(invoke (LAMBDA local:x (* local:x 2)) 3)"},
      {"=LET(f, LAMBDA(x, x+1), f(2))", "(LET local:f (LAMBDA local:x (+ local:x 1)) (invoke local:f 2))"},
      {"=LET(sum, LAMBDA(x, x), sum(2))", "(LET local:sum (LAMBDA local:x local:x) (invoke local:sum 2))"},
      {"={1,2;3,4}", "{[ 1 2 ][ 3 4 ]}"},
      {"={1;2,3}", "{[ 1 ][ 2 3 ]}"},
      {"={-1,\"a\",A1+1}", "{[ (- 1) \"a\" (+ A1 1) ]}"},
      // Long literals are the nearest double to what was written, as a typed number is, not cut at 15 digits.
      {"=12345678901234567890", "12345678901234567000"},
      {"=0.000123456789012345678", "0.00012345678901234567"},
      {"=0.29999999999999993", "0.29999999999999993"},
      {"=.5", "0.5"},
      {"=1e-400", "0"},
      {"=Sales[Amount]", "Sales[Amount]"},
      {"=WEK.TEST(A1,\"q\")", "(WEK.TEST A1 \"q\")"},
      {"=IFS(1,2,3,4)", "(IFS 1 2 3 4)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parsed(text), want) << text;
}

// Short decimals are read by a quicker road than other numbers; both must give the nearest double.
TEST(Parser, DecimalsReadExactly) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937_64 rng(11);
  std::vector<std::string> texts = {"0.1", "1.5", "0.3", "123456.789", "9.99999999999", "0.0000000000001", "1.05",
                                    "00.5", "4.35", "12345678901.25", "99999999999999.9"};
  for (int i = 0; i < 20000; ++i) {
    std::string digits = std::to_string(rng() % 100000000000000ULL);
    // The point falls after at least one digit and at most after the last: 5 becomes "5." here and
    // "5.0" two lines down.
    std::size_t point = 1 + rng() % digits.size();
    std::string t = digits.substr(0, point) + "." + digits.substr(point);
    if (t.back() == '.') t += "0";
    // The cut to 15 bytes, point included, keeps the text within the length that readNumber's
    // quick road accepts.
    texts.push_back(t.substr(0, 15));
  }
  for (const std::string& t : texts) {
    auto tree = ParseTree("=" + t, testing::lookup());
    ASSERT_TRUE(tree) << t;
    const Num* n = tree->As<Num>();
    ASSERT_NE(n, nullptr) << t;
    // The doubles are compared exactly, since an error in the last bit is just what the quick road
    // could introduce.
    EXPECT_EQ(n->V, std::strtod(t.c_str(), nullptr)) << t;
  }
}

TEST(Parser, NamesKeepCase) {
  // The scope matches upper-cased names, so tax finds Tax, but each node keeps the spelling typed
  // at its own place.
  auto r = ParseTree("=LET(Tax, 0.2, tax*A1)+Total", lookup());
  ASSERT_TRUE(r);
  EXPECT_EQ(dump(*r), "(+ (LET local:Tax 0.2 (* local:tax A1)) name:Total)");
  const auto* flags = ParseTree("=$A1", lookup())->As<Ref>();
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags->Abs, AbsCol);
  EXPECT_TRUE(flags->Sheet.empty());
}

TEST(Parser, Errors) {
  struct Case {
    std::string text;
    std::string msg;
    std::int64_t pos;
  };
  // Syntax errors point at the token that didn't fit, so an unfinished =1+ reports 3, the end of
  // the text. Errors about a function's arguments point at its name instead: in =1+LAMBDA(x, 1+1,
  // x) that is 3. The argument count is checked before the names are. A number too large for a
  // double is refused, whereas 1e-400 among the trees above quietly becomes 0.
  const std::vector<Case> cases = {
      {"=", "Formula is incomplete", 1},
      {"", "Formula is incomplete", 0},
      {"=1+", "Formula is incomplete", 3},
      {"==1", "Unexpected =", 1},
      {"=(1", "Missing )", 3},
      {"=(1 2", "Missing )", 4},
      {"=1.2.3", "Invalid number 1.2.3", 1},
      {"=1e999", "Invalid number 1e999", 1},
      {"=A1:B2:C3", "Unexpected :", 6},
      {"=A1 B1", "Unexpected B1", 4},
      {"=)", "Unexpected )", 1},
      {"=1,2", "Unexpected ,", 2},
      {"=Sheet1!Total", "Expected a cell after Sheet1!", 8},
      {"='My sheet'!5", "Expected a cell after 'My sheet'!", 12},
      {"=Sheet1!+1", "Expected a cell after Sheet1!", 8},
      {"='Q1'!x", "Expected a cell after 'Q1'!", 6},
      {"=A1:Sheet2!B2", "A range can't span sheets", 4},
      {"=Sheet1!A1:Sheet2!B2", "A range can't span sheets", 11},
      {"=A1:", "Expected a cell after :", 4},
      {"=A1..5", "Expected a cell after ..", 5},
      {"=A1:C", "Expected a cell after :", 4},
      {"=FOO(1)", "Unknown function FOO", 1},
      {"=1+foo(1)", "Unknown function FOO", 3},
      {"=A1 (2)", "Unknown function A1", 1},
      {"=@x", "Unknown function X", 1},
      {"=ROUND(1)", "Wrong number of arguments to ROUND(number, digits)", 1},
      {"=PI(1)", "Wrong number of arguments to PI()", 1},
      {"=IFS(1,2,3)", "Wrong number of arguments to IFS(condition1, value1, [condition2, value2, ...])", 1},
      {"=LET(x, 1, y, 2)",
       "Wrong number of arguments to LET(name1, value_expression1, [name2, value_expression2, ...], "
       "formula_expression)",
       1},
      {"=LET(1, 2, 3)", "Argument 1 of LET must be a name, like x or total", 1},
      {"=LET(x, 1, A1, 2, x)", "Argument 3 of LET must be a name, like x or total", 1},
      {"=LET(TRUE, 1, 2)", "Argument 1 of LET must be a name, like x or total", 1},
      {"=1+LAMBDA(x, 1+1, x)", "Argument 2 of LAMBDA must be a name, like x or total", 3},
      {"=SUM(1", "Expected , or ) in SUM", 6},
      {"=SUM(1 2)", "Expected , or ) in SUM", 7},
      {"=sum(1}", "Expected , or ) in SUM", 6},
      {"={}", "An array needs at least one value", 1},
      {"={1,2", "Expected , ; or } in an array", 5},
      {"={1 2}", "Expected , ; or } in an array", 4},
      {"={1,,2}", "Unexpected ,", 4},
      {"=T[[#This Row],[#Data]]", "#This Row can't be combined with other items", 2},
      {"=1+T[#Foo]", "Unknown table item #Foo: use #All, #Data, #Headers, #Totals or #This Row", 4},
      {"=1+\t2", "Unexpected '\\t'", 3},
      {"=@", "Missing function name after @", 1},
      {"=\"abc", "Missing closing quote", 1},
      {"=T[Amount", "Missing ] in a table reference", 2},
  };
  for (const auto& c : cases) {
    auto r = ParseTree(c.text, lookup());
    // The streamed dump is evaluated only if the assertion fails, which is when r does hold a
    // tree.
    ASSERT_FALSE(r) << c.text << " parsed as " << dump(*r);
    EXPECT_EQ(r.error().Msg, c.msg) << c.text;
    EXPECT_EQ(r.error().Pos, c.pos) << c.text;
    EXPECT_EQ(r.error().src, c.text);
  }
}

// The deepest legal nesting runs on the ordinary stack in a release build; sanitizer builds use far larger frames,
// so the test gives itself the room a sanitizer needs.
void nestingLimit() {
  auto nested = [](int n, std::string_view open, std::string_view close) {
    std::string s = "=";
    for (int i = 0; i < n; ++i) s += open;
    s += "1";
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  // The outermost expression is level 1 and each parenthesis opens one more, so 1,023 of them
  // reach exactly the 1,024 allowed.
  EXPECT_TRUE(ParseTree(nested(1023, "(", ")"), lookup()));
  auto deep = ParseTree(nested(1024, "(", ")"), lookup());
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Msg, "Formula is nested too deeply (more than 1024 levels)");
  EXPECT_EQ(deep.error().Pos, 1025);  // at the "1" inside the last "(", which would open level 1,025
  // Prefix operators, arguments and array elements open levels too; a huge input fails the same way.
  for (auto [open, close] : {std::pair{"-", ""}, {"SUM(", ")"}, {"{", "}"}, {"1^(", ")"}}) {
    // Even the longest of these texts, 200,000 times SUM( with its closers, is 1,000,002 bytes and
    // stays below MaxFormulaBytes. The depth limit therefore answers, not the length limit.
    auto r = ParseTree(nested(200000, open, close), lookup());
    ASSERT_FALSE(r) << open;
    EXPECT_EQ(r.error().Msg, "Formula is nested too deeply (more than 1024 levels)") << open;
  }
  // A long flat chain is not nested, but its tree is as tall as the chain is long: past 8,192 operators in a row it
  // fails, wherever the chain's operands hide inside parentheses.
  auto chain = [](int n, std::string_view op) {
    // Makes n operators between n + 1 ones: chain(2, "+") is =1+1+1.
    std::string s = "=1";
    for (int i = 0; i < n; ++i) s += std::string(op) + "1";
    return s;
  };
  EXPECT_TRUE(ParseTree(chain(5000, "+"), lookup()));
  // A lone number has height 1 and each operator adds 1, so 8,191 operators make a tree of exactly
  // 8,192. One more is too tall.
  EXPECT_TRUE(ParseTree(chain(8191, "*"), lookup()));
  // In the third text neither chain is too long alone. The group of 5,000 operators counts as
  // height 5,002, and the chain after it passes 8,192 at its 3,191st minus.
  for (const std::string& tall : {chain(8192, "+"), chain(200000, "&"), "=(" + chain(5000, "+").substr(1) + ")" +
                                                                           chain(5000, "-").substr(2),
                                  "=1" + std::string(9000, '%')}) {
    auto r = ParseTree(tall, lookup());
    // Only the size is printed, as these texts run to hundreds of thousands of bytes.
    ASSERT_FALSE(r) << tall.size();
    EXPECT_EQ(r.error().Msg, "Formula has too many operators in a row (more than 8192)");
  }
}

// The stack given is 512 MiB. Asserting the result makes the test fail if RunWithStack returns
// false.
TEST(Parser, NestingLimit) { ASSERT_TRUE(RunWithStack(512u << 20, nestingLimit)); }

// A text is measured before it is read into tokens: the longest one still parses, a byte more is refused at once
// whatever it holds, so a formula of megabytes costs neither the tokens nor the time of reading it.
TEST(Parser, LengthLimit) {
  // The limit applies to the text after the =, so the two quotes and MaxFormulaBytes - 2 letters
  // fill it exactly.
  const std::string longest = "=\"" + std::string(MaxFormulaBytes - 2, 'x') + "\"";
  EXPECT_TRUE(ParseTree(longest, lookup()));
  std::string chain = "=1";
  // This chain also has far too many operators, so getting the length message shows that the
  // length is checked first.
  for (int i = 0; i < 3500000; ++i) chain += "+1";
  for (const std::string& past : {"=\"" + std::string(MaxFormulaBytes - 1, 'x') + "\"", chain}) {
    auto r = ParseTree(past, lookup());
    ASSERT_FALSE(r) << past.size();
    EXPECT_EQ(r.error().Msg, "Formula is too long (more than 1048576 bytes)");
    EXPECT_EQ(r.error().Pos, 1);
  }
}

TEST(Parser, ErrorsAsQelErrors) {
  auto r = Parse("=SUM(1", lookup());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Expected , or ) in SUM");
  // Adding context changes the message but must keep the ParseError stored as a detail, which
  // AsParseError then finds with its original message, position and source.
  auto wrapped = Wrap(r.error(), "cell {}: ", "A1");
  auto pe = AsParseError(wrapped);
  ASSERT_TRUE(pe);
  EXPECT_EQ(pe->Pos, 6);
  EXPECT_EQ(pe->Msg, "Expected , or ) in SUM");
  EXPECT_EQ(pe->src, "=SUM(1");
  // An error that didn't come from the parser has no such detail and gives an empty optional.
  EXPECT_FALSE(AsParseError(Error("plain")));
  EXPECT_TRUE(Parse("=SUM(1)", lookup()));
}

TEST(Parser, Walkers) {
  auto r = ParseTree("=SUM(A1, Sheet2!B2:C3, Total, LET(x, 1, x + Rate), T[Amount], {D4, 2}) & -E5", lookup());
  ASSERT_TRUE(r);
  std::vector<std::string> seen;
  WalkRefs(
      *r, [&](const std::string& s, Addr a) { seen.push_back(s + "!" + a.String()); },
      [&](const std::string& s, Addr f, Addr t) { seen.push_back(s + "!" + f.String() + ":" + t.String()); });
  // Nodes are visited parent first and left to right, into arrays and under operators. A reference
  // without a sheet reports an empty one, hence the bare ! in front.
  EXPECT_EQ(seen, (std::vector<std::string>{"!A1", "Sheet2!B2:C3", "!D4", "!E5"}));
  seen.clear();
  WalkNames(*r, [&](const std::string& n) { seen.push_back(n); });
  // The x bound by LET is a Local and not a Name, so it isn't reported, nor are function names.
  EXPECT_EQ(seen, (std::vector<std::string>{"Total", "Rate"}));
  seen.clear();
  WalkTables(*r, [&](const TableRef& t) { seen.push_back(t.Table + "/" + t.From); });
  EXPECT_EQ(seen, (std::vector<std::string>{"T/Amount"}));
  int children = 0;
  EachChild(*r, [&](const Node&) { ++children; });
  EXPECT_EQ(children, 2);
  children = 0;
  EachChild(r->As<Binary>()->L, [&](const Node&) { ++children; });
  // Only direct children count: the LET call and the array are one each, whatever they hold.
  EXPECT_EQ(children, 6);
}

TEST(Parser, NewRangeKeepsFlagsWithCoordinates) {
  // The columns are out of order but the rows are not, so each corner of the result takes one
  // coordinate from each input, and the flag must move with it.
  Range r = NewRange({1, 0}, {0, 5}, AbsCol, AbsRow);  // $B1 and A$6
  EXPECT_EQ(r.Rect, (Rect{{0, 0}, {1, 5}}));
  EXPECT_EQ(r.Abs[0], 0);                // A (relative) and row 1 (relative)
  EXPECT_EQ(r.Abs[1], AbsCol | AbsRow);  // $B and $6
  // Equal coordinates are not swapped, so the flags of the first cell stay with the first corner.
  Range same = NewRange({0, 0}, {0, 0}, 3, 0);
  EXPECT_EQ(same.Abs[0], 3);
  EXPECT_EQ(same.Abs[1], 0);
}

}  // namespace
}  // namespace qel::formula
