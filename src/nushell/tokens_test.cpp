/*
 * Checks the tokenizer, word completion, word bounds and the highlight cache on short texts,
 * without running nu. The tokenizer's spans are compared as pieces of text with their kind
 * numbers, and odd input is checked just for order and bounds. The cache tests play the view's
 * part by hand: they ask for colours, fetch the queued jobs, run them and give the messages back.
 * One highlighter there answers late and has drafts, the other answers at once.
 */
#include <gtest/gtest.h>

#include "nushell/lang.h"

namespace qel::nushell {
namespace {

using Piece = std::pair<std::string, int>;

// The tokenizer's spans as the text they cover and their kind.
std::vector<Piece> pieces(std::string_view src) {
  std::vector<Piece> out;
  for (const auto& s : Tokenize(src)) {
    out.emplace_back(std::string(src.substr(static_cast<std::size_t>(s.From), static_cast<std::size_t>(s.To - s.From))),
                     s.Kind);
  }
  return out;
}

// The numbers are the span kinds: 0 command, 1 string, 2 variable, 3 literal, 4 keyword, 5
// operator, 6 comment. Text without a kind is missing from the lists, such as -l in the first case
// and the key in "{name: 1}".
TEST(Tokenize, Cases) {
  struct Case {
    std::string src;
    std::vector<Piece> want;
  } cases[] = {
      {"ls -l | where size > 10kb", {{"ls", 0}, {"|", 5}, {"where", 0}, {">", 5}, {"10kb", 3}}},
      {"total = ls | length", {{"total", 2}, {"=", 5}, {"ls", 0}, {"|", 5}, {"length", 0}}},
      {"x - 1", {{"x", 0}, {"-", 5}, {"1", 3}}},
      {"ls -1", {{"ls", 0}, {"-1", 3}}},
      {"a-b", {{"a-b", 0}}},
      {"$env.PATH | get 0", {{"$env.PATH", 2}, {"|", 5}, {"get", 0}, {"0", 3}}},
      {R"(echo "a\"b" 'c\' d')", {{"echo", 0}, {R"("a\"b")", 1}, {R"('c\')", 1}, {"'", 1}}},
      {"echo 'open", {{"echo", 0}, {"'open", 1}}},
      {"if true { ls } else { pwd }", {{"if", 4}, {"true", 4}, {"ls", 0}, {"else", 4}, {"pwd", 0}}},
      {"not $a", {{"not", 0}, {"$a", 2}}},
      {"$a not-in $b", {{"$a", 2}, {"not-in", 5}, {"$b", 2}}},
      {"{name: 1}", {{"1", 3}}},
      {"ls # list\nrm", {{"ls", 0}, {"# list", 6}, {"rm", 0}}},
      {"echo r#'raw 'x''#", {{"echo", 0}, {"r#'raw 'x''#", 1}}},
      {"a || b", {{"a", 0}, {"|", 5}, {"b", 0}}},
      {"1 == 2", {{"1", 3}, {"==", 5}, {"2", 3}}},
      {"try { x } catch { y }", {{"try", 4}, {"x", 0}, {"catch", 4}, {"y", 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(c.src), c.want) << c.src;
}

TEST(Tokenize, NeverLosesItsPlace) {
  // Unbalanced and odd input still gives ordered, non-overlapping spans inside the text.
  for (std::string_view src : {"(((", "\"", "$", "r#'", "= = =", "|||", "x = ", "#", "é = ls", "$sheet.'a"}) {
    std::int64_t last = 0;
    for (const auto& s : Tokenize(src)) {
      EXPECT_LE(last, s.From) << src;
      // An empty span would fail here, while spans that touch are allowed by the check above.
      EXPECT_LT(s.From, s.To) << src;
      EXPECT_LE(s.To, static_cast<std::int64_t>(src.size())) << src;
      last = s.To;
    }
  }
}

TEST(CompleteWords, Cases) {
  std::vector<Word> words{{"$total", "a cell's output"}, {"$tables", "a cell's variable"}, {"length", "command"},
                          {"ls", "command"}};
  auto texts = [&](std::string_view src, std::int64_t at) {
    std::vector<std::string> out;
    for (const auto& c : completeWords(words, src, at)) out.push_back(c.Text);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(texts("$t", 2), (V{"$total", "$tables"}));
  EXPECT_EQ(texts("$ta", 3), (V{"$tables"}));
  EXPECT_EQ(texts("le", 2), (V{"length"}));
  EXPECT_EQ(texts("x = le", 6), (V{"length"}));
  // The word after == is a value and not a command, so nothing is offered.
  EXPECT_EQ(texts("x == le", 7), V{});
  EXPECT_EQ(texts("ls -a", 5), V{});
  // A word already typed in full isn't offered again.
  EXPECT_EQ(texts("$total", 6), V{});
  EXPECT_EQ(texts("ng", 2), (V{"length"}));
  EXPECT_EQ(texts("g", 1), V{});
  // The offset 99 is brought back to the text's end at 7, and LE matches length without regard to
  // case.
  EXPECT_EQ(texts("ls | LE", 99), (V{"length"}));
  auto c = completeWords(words, "ls | $to", 8);
  ASSERT_EQ(c.size(), 1u);
  // The last two numbers are the bytes to replace: $to runs from 5 up to 8.
  EXPECT_EQ(c[0], (Completion{"$total", "a cell's output", 5, 8}));
}

TEST(Words, CallsTheFunctionEachTime) {
  int calls = 0;
  Words w([&] {
    ++calls;
    return std::vector<Word>{{"$x", "a cell's output"}};
  });
  EXPECT_EQ(w.Complete(Ctx::Background(), "$", 1).size(), 1u);
  EXPECT_EQ(w.Complete(Ctx::Background(), "$", 1).size(), 1u);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(answersAtOnce(&w));
}

TEST(WordBounds, Separators) {
  EXPECT_EQ(wordBounds("ls -l | where", 4), (std::pair<std::int64_t, std::int64_t>{3, 5}));
  EXPECT_EQ(wordBounds("$sheet.A1:B2 | x", 3), (std::pair<std::int64_t, std::int64_t>{0, 12}));
  EXPECT_EQ(wordBounds("ab", 99), (std::pair<std::int64_t, std::int64_t>{0, 2}));
  // Byte 2 is the space, so the answer is the last byte of ab before it.
  EXPECT_EQ(wordAt("ab cd", 2), 1);
  EXPECT_EQ(wordAt("ab cd", 3), 3);
  // Bytes 1 and 2 are both spaces, so there is no word on either side.
  EXPECT_EQ(wordAt("a  b", 2), std::nullopt);
}

TEST(KindsAndBlend, PerCharacter) {
  // "é" is one character of two bytes; the later span wins where spans overlap.
  auto k = kindsOf("é ab", {{0, 2, 1}, {3, 5, 0}, {4, 5, 2}});
  EXPECT_EQ(k, (std::vector<std::int8_t>{1, -1, 0, 2}));
  // The 9s mark what comes from the new list, so the result shows which characters kept their old
  // kind.
  std::vector<std::int8_t> oldK{0, 0, -1, 3, 3}, newK{9, 9, -1, 9, 9, 9, 9};
  // "ab 12" edited to "ab 1xx2": the start "ab 1" and the end "2" keep the old kinds.
  EXPECT_EQ(blend("ab 12", "ab 1xx2", oldK, newK), (std::vector<std::int8_t>{0, 0, -1, 3, 9, 9, 3}));
  EXPECT_EQ(blend("ab", "abc", std::vector<std::int8_t>{1}, newK), newK) << "a list of the wrong length";
  // Both characters of "aa" match the old start, so the first two old values are kept and none is
  // taken from the old end.
  EXPECT_EQ(blend("aaa", "aa", std::vector<bool>{true, false, true}, std::vector<bool>{false, false}),
            (std::vector<bool>{true, false}));
}

// A highlighter that answers later, with a draft meanwhile, and counts its exact answers.
class Slow final : public Highlighter, public Drafter {
 public:
  // Marks the whole text as one string, a kind the drafts in this test don't give, so exact
  // answers can be told from drafts.
  std::vector<Span> Highlight(const Ctx&, std::string_view src) override {
    ++exact;
    return {{0, static_cast<std::int64_t>(src.size()), KindString}};
  }
  std::vector<Span> Draft(std::string_view src) override { return Tokenize(src); }
  int exact = 0;
};

TEST(SyntaxCache, DraftsFirstThenExactAnswers) {
  auto slow = std::make_shared<Slow>();
  Providers p{slow, nullptr, nullptr, nullptr};
  EXPECT_TRUE(asksLater(p));
  SyntaxCache c;
  auto first = c.spansFor(p, "ls", false, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (std::vector<std::int8_t>{0, 0}));
  c.spansFor(p, "ls", false, false);
  EXPECT_EQ(c.want, std::vector<std::string>{"ls"}) << "asked once while pending";
  EXPECT_FALSE(c.spansFor(p, "ls", true, false)) << "notes are never coloured";

  auto jobs = c.Fetch(p);
  EXPECT_TRUE(c.want.empty());
  ASSERT_EQ(jobs.size(), 1u);
  auto msg = jobs[0]();
  // Marking the answer as an edit's makes Receive remember "ls" in last, the base for the blend
  // below.
  msg.edited = true;
  c.Receive(msg);
  EXPECT_EQ(*c.spansFor(p, "ls", false, false), (std::vector<std::int8_t>{1, 1}));
  EXPECT_EQ(c.last, "ls");
  // While editing, the unchanged start keeps its exact colour around the draft of the new part.
  EXPECT_EQ(*c.spansFor(p, "ls -l", false, true), (std::vector<std::int8_t>{1, 1, -1, -1, -1}));
  EXPECT_TRUE(c.want.empty()) << "the editor asks after its own pause";
  EXPECT_FALSE(c.spansFor(Providers{}, "ls", false, false));
}

TEST(SyntaxCache, InstantHighlighterAnswersNowAndTheCacheStartsAgain) {
  Providers p{std::make_shared<Tokens>(), nullptr, nullptr, nullptr};
  EXPECT_FALSE(asksLater(p));
  SyntaxCache c;
  // The loop asks for kSyntaxCacheTexts + 2 different texts. The last one finds the cache one over
  // its limit and empties it before it is added, so "ls 0" is gone.
  for (std::size_t i = 0; i <= kSyntaxCacheTexts + 1; ++i) c.spansFor(p, "ls " + std::to_string(i), false, false);
  EXPECT_TRUE(c.want.empty());
  EXPECT_LE(c.roles.size(), kSyntaxCacheTexts + 1);
  EXPECT_FALSE(c.roles.contains("ls 0")) << "forgotten after more than 512 texts";
}

}  // namespace
}  // namespace qel::nushell
