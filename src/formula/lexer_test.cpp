/*
 * Runs short formula texts through lex and compares the tokens or the error with what each table
 * row expects. For good texts, lexAll copies the tokens into values that can be compared and
 * printed whole; the error cases call lex directly to reach its message and position. Positions
 * are offsets into the text given to lex, without the leading = that ParseTree strips first. The
 * last test looks at which token texts are stored apart from the input.
 */
#include <gtest/gtest.h>

#include "formula/formula_internal.h"

namespace qel::formula {
namespace {

struct tok {
  tokKind kind;
  std::string text;
  std::int64_t pos;
  // Kind, text and position all take part, so a right token at a wrong offset still fails its
  // case.
  bool operator==(const tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const tok& t) {
  return os << "{" << t.kind << " \"" << t.text << "\" @" << t.pos << "}";
}

std::vector<tok> lexAll(std::string_view text) {
  lexed lx;
  auto err = lex(text, lx);
  // EXPECT and not ASSERT: a fatal assertion only compiles in a function that returns void.
  EXPECT_FALSE(err) << text << ": " << (err ? err->Msg : "");
  std::vector<tok> out;
  // The texts are copied because a token only views its text, and lx is gone once this function
  // returns.
  for (const token& t : lx.toks()) out.push_back({t.kind, std::string(t.text), t.pos});
  return out;
}

TEST(Lexer, Tokens) {
  struct Case {
    std::string text;
    std::vector<tok> want;
  };
  // A position is where the token starts in the input, even if its text was rewritten: @sum gives
  // SUM at 0 and its parenthesis at 4. The closing tokEnd sits at the text's length, so three
  // spaces give 3. An exponent needs digits, hence 1e is the number 1 and the name E, while 1.2.3
  // stays one number token that the parser rejects later.
  const std::vector<Case> cases = {
      {"SUM (A1)", {{tokFunc, "SUM", 0}, {tokOp, "(", 4}, {tokName, "A1", 5}, {tokOp, ")", 7}, {tokEnd, "", 8}}},
      {"A1 (2)", {{tokFunc, "A1", 0}, {tokOp, "(", 3}, {tokNumber, "2", 4}, {tokOp, ")", 5}, {tokEnd, "", 6}}},
      {"@sum(1)", {{tokFunc, "SUM", 0}, {tokOp, "(", 4}, {tokNumber, "1", 5}, {tokOp, ")", 6}, {tokEnd, "", 7}}},
      {"@pi", {{tokFunc, "PI", 0}, {tokEnd, "", 3}}},
      {R"("say ""hi""")", {{tokString, R"(say "hi")", 0}, {tokEnd, "", 12}}},
      {R"(1&"")", {{tokNumber, "1", 0}, {tokOp, "&", 1}, {tokString, "", 2}, {tokEnd, "", 4}}},
      {"'My Sheet'!A1", {{tokSheet, "My Sheet", 0}, {tokName, "A1", 11}, {tokEnd, "", 13}}},
      {"'It''s'!B2", {{tokSheet, "It's", 0}, {tokName, "B2", 8}, {tokEnd, "", 10}}},
      {"Sheet1!a1", {{tokSheet, "Sheet1", 0}, {tokName, "A1", 7}, {tokEnd, "", 9}}},
      {"#ref!+1", {{tokRefErr, "#REF!", 0}, {tokOp, "+", 5}, {tokNumber, "1", 6}, {tokEnd, "", 7}}},
      {"1 #and# 2", {{tokNumber, "1", 0}, {tokOp, "#AND#", 2}, {tokNumber, "2", 8}, {tokEnd, "", 9}}},
      {"#not#1#Or#0", {{tokOp, "#NOT#", 0}, {tokNumber, "1", 5}, {tokOp, "#OR#", 6}, {tokNumber, "0", 10},
                       {tokEnd, "", 11}}},
      {"A1:B2", {{tokName, "A1", 0}, {tokOp, ":", 2}, {tokName, "B2", 3}, {tokEnd, "", 5}}},
      {"A1..B2", {{tokName, "A1", 0}, {tokOp, "..", 2}, {tokName, "B2", 4}, {tokEnd, "", 6}}},
      {"A:C", {{tokName, "A", 0}, {tokOp, ":", 1}, {tokName, "C", 2}, {tokEnd, "", 3}}},
      {"1:5", {{tokNumber, "1", 0}, {tokOp, ":", 1}, {tokNumber, "5", 2}, {tokEnd, "", 3}}},
      {"1..5", {{tokNumber, "1", 0}, {tokOp, "..", 1}, {tokNumber, "5", 3}, {tokEnd, "", 4}}},
      {"1e5+1E-3+.5", {{tokNumber, "1e5", 0}, {tokOp, "+", 3}, {tokNumber, "1E-3", 4}, {tokOp, "+", 8},
                       {tokNumber, ".5", 9}, {tokEnd, "", 11}}},
      {"1e", {{tokNumber, "1", 0}, {tokName, "E", 1}, {tokEnd, "", 2}}},
      {"1e+", {{tokNumber, "1", 0}, {tokName, "E", 1}, {tokOp, "+", 2}, {tokEnd, "", 3}}},
      {"1.2.3", {{tokNumber, "1.2.3", 0}, {tokEnd, "", 5}}},
      {"T[[#Data],[Amount]]", {{tokTable, "T[[#Data],[Amount]]", 0}, {tokEnd, "", 19}}},
      {"T[a']b]+1", {{tokTable, "T[a']b]", 0}, {tokOp, "+", 7}, {tokNumber, "1", 8}, {tokEnd, "", 9}}},
      {"a<=b<>c>=d", {{tokName, "A", 0}, {tokOp, "<=", 1}, {tokName, "B", 3}, {tokOp, "<>", 4}, {tokName, "C", 6},
                      {tokOp, ">=", 7}, {tokName, "D", 9}, {tokEnd, "", 10}}},
      {"$A$1", {{tokName, "$A$1", 0}, {tokEnd, "", 4}}},
      {"nu.out_1", {{tokName, "NU.OUT_1", 0}, {tokEnd, "", 8}}},
      {"", {{tokEnd, "", 0}}},
      {"   ", {{tokEnd, "", 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(lexAll(c.text), c.want) << c.text;
}

TEST(Lexer, Errors) {
  struct Case {
    std::string text;
    std::string msg;
    std::int64_t pos;
  };
  // Unclosed quotes and brackets are reported where they open, not at the end of the text. A word
  // closed by a second # is an unknown operator; without that, the # itself is unexpected.
  const std::vector<Case> cases = {
      {"@", "Missing function name after @", 0},
      {"1+@(", "Missing function name after @", 2},
      {"\"abc", "Missing closing quote", 0},
      {"1&\"a\"\"", "Missing closing quote", 2},
      {"'x'A1", "Expected ! after a quoted sheet name", 0},
      {"'x", "Expected ! after a quoted sheet name", 0},
      {"''!A1", "Expected ! after a quoted sheet name", 0},
      {"#n/a", "Unexpected #", 0},
      {"1+#DIV/0!", "Unexpected #", 2},
      {"#xor#", "Unknown operator #XOR#", 0},
      {"1 #n/a#", "Unknown operator #N/A#", 2},
      {"1+\t2", "Unexpected '\\t'", 2},
      {"1[2]", "Unexpected '['", 1},
      {"a]", "Unexpected ']'", 1},
      {"1!", "Unexpected '!'", 1},
      {"1\\2", "Unexpected '\\\\'", 1},
      {"1+.", "Unexpected '.'", 2},
      {"x+é", "Unexpected 'é'", 2},
      {"1\n", "Unexpected '\\n'", 1},
      {"T[Amount", "Missing ] in a table reference", 1},
      {"1+Sales[[A]", "Missing ] in a table reference", 7},
  };
  for (const auto& c : cases) {
    lexed lx;
    auto err = lex(c.text, lx);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err->Msg, c.msg) << c.text;
    EXPECT_EQ(err->Pos, c.pos) << c.text;
  }
}

TEST(Lexer, OwnsOnlyChangedTexts) {
  lexed lx;
  ASSERT_FALSE(lex("SUM(A1,\"x\",'S'!B2)", lx));
  EXPECT_TRUE(lx.own.empty());
  ASSERT_FALSE(lex("sum(\"a\"\"b\",'It''s'!b2)", lx));
  // Rewritten texts land in own in token order: the upper-cased SUM and B2, and the two whose
  // doubled quotes became single. The first text needed no rewriting, so it left own empty.
  EXPECT_EQ(lx.own, "SUMa\"bIt'sB2");
  EXPECT_EQ(lx.toks()[0].text, "SUM");
  EXPECT_EQ(lx.toks()[2].text, "a\"b");
  EXPECT_EQ(lx.toks()[4].text, "It's");
}

}  // namespace
}  // namespace qel::formula
