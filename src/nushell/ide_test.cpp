/*
 * Tests the questions put to nu and the readers of its answers. The Parse functions get literal
 * answers, while Answering and FuncRunner take the runner's place where the path goes through ask.
 * Unreadable answers are checked with Is and kTooOld, the kind of error that marks a nu whose IDE
 * mode is unknown. The last test asks a real nu and so checks the form of answer that the literal
 * ones assume.
 */
#include <gtest/gtest.h>

#include "nushell/nushell.h"
#include "nushell/testing_internal.h"

namespace qel::nushell {
namespace {

using testing::Answering;

TEST(Version, Rule) {
  struct Case {
    std::string v;
    bool ok;
  } cases[] = {
      {"0.100.0", true},   {"0.99.9", false},       {"0.101.0-nightly", true}, {"0.101", false},
      {"0.101.0+build", false}, {" 0.115.1\n", true}, {"1.0.0", true},         {"", false},
      {"a.b.c", false},    {"0.100.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AtLeast(c.v, "0.100.0"), c.ok) << c.v;
}

TEST(Version, OldOrUnreadableIsTooOld) {
  auto old = Answering("0.99.9\n");
  auto v = Version(Ctx::Background(), old);
  EXPECT_EQ(v.Text, "0.99.9");
  ASSERT_FALSE(v.Err);
  EXPECT_TRUE(Is(v.Err.error(), kTooOld));
  // The message holds the base text and then the answer, trimmed of its line feed.
  EXPECT_EQ(v.Err.error().Message(), "nu is too old to ask about pipelines: 0.99.9");
  auto good = Answering("0.100.0");
  EXPECT_TRUE(Version(Ctx::Background(), good).Err);
}

// The second entry has another type, the third no span and the fourth a shape without the "shape_"
// prefix. The fifth passes because keys are matched without regard to case.
TEST(ParseAST, KeepsOnlyAstShapesWithSpans) {
  auto shapes = ParseAST(
      R"([{"type":"ast","span":{"start":0,"end":2},"shape":"shape_internalcall"},)"
      R"({"type":"other","span":{"start":3,"end":4},"shape":"shape_int"},)"
      R"({"type":"ast","shape":"shape_int"},)"
      R"({"type":"ast","span":{"start":5,"end":6},"shape":"flag"},)"
      R"({"Type":"ast","SPAN":{"Start":7,"End":9},"Shape":"shape_pipe"}])");
  ASSERT_TRUE(shapes);
  EXPECT_EQ(*shapes, (std::vector<Shape>{{0, 2, "shape_internalcall"}, {7, 9, "shape_pipe"}}));
  // Empty text, bad JSON and JSON that is not a list all end as too old.
  for (auto bad : {"", "not json", "{}"}) {
    auto r = ParseAST(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(Is(r.error(), kTooOld)) << bad;
  }
}

TEST(ParseCheck, Lines) {
  auto r = ParseCheck(
      R"({"type":"diagnostic","severity":"Error","message":"Unclosed delimiter.","span":{"start":19,"end":20}})"
      "\n\n"
      R"({"type":"hint","typename":"int","position":{"start":4,"end":5}})"
      "\n"
      R"({"type":"diagnostic","severity":"Error","message":"Unclosed delimiter.","span":{"start":19,"end":20}})"
      "\n"
      R"({"type":"diagnostic","severity":"Warning","message":"x","span":{"start":1,"end":1}})");
  ASSERT_TRUE(r.Err);
  // The repeated diagnostic is kept once and the hint is skipped. A span of zero length, 1 to 1,
  // still counts.
  EXPECT_EQ(r.Problems,
            (std::vector<Problem>{{19, 20, "Error", "Unclosed delimiter."}, {1, 1, "Warning", "x"}}));
  EXPECT_TRUE(ParseCheck("").Problems.empty());
  EXPECT_TRUE(ParseCheck("").Err);
  auto bad = ParseCheck(R"({"type":"diagnostic","span":{"start":1,"end":2}})"
                        "\nnot json\n");
  ASSERT_FALSE(bad.Err);
  EXPECT_TRUE(Is(bad.Err.error(), kTooOld));
  // The good first line is not kept once a later line cannot be read.
  EXPECT_TRUE(bad.Problems.empty());
}

TEST(ParseCompleteAndHover, EmptyAndMalformedAnswers) {
  auto none = ParseComplete("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto some = ParseComplete(R"({"completions": ["sort", "sort-by"]})");
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, (std::vector<std::string>{"sort", "sort-by"}));
  auto noKey = ParseComplete("{\"other\": 1}\nsecond line");
  ASSERT_FALSE(noKey);
  EXPECT_TRUE(Is(noKey.error(), kTooOld));
  EXPECT_EQ(noKey.error().Message(), "nu is too old to ask about pipelines: {\"other\": 1}");

  auto empty = ParseHover("");
  ASSERT_TRUE(empty);
  // Empty is a valid answer with nothing found, not an error.
  EXPECT_FALSE(empty->Found);
  auto hover = ParseHover(R"({"hover":"int","span":{"start":10,"end":12}})");
  ASSERT_TRUE(hover);
  EXPECT_TRUE(hover->Found);
  EXPECT_EQ(hover->Text, "int");
  EXPECT_EQ(hover->From, 10);
  EXPECT_EQ(hover->To, 12);
  auto noSpan = ParseHover(R"({"hover":"int"})");
  ASSERT_FALSE(noSpan);
  EXPECT_TRUE(Is(noSpan.error(), kTooOld));
}

TEST(Ask, AnswerCapIsFourMebibytes) {
  // The answer has no white space, so trimming takes nothing off and the size shows the cap
  // exactly.
  auto exact = Answering(std::string(kAnswerMax, 'a'));
  auto r = ask(Ctx::Background(), exact, "x", {"--ide-ast"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), static_cast<std::size_t>(kAnswerMax));
  auto over = Answering(std::string(kAnswerMax + 1, 'a'));
  auto big = ask(Ctx::Background(), over, "x", {"--ide-ast"});
  ASSERT_FALSE(big);
  EXPECT_TRUE(Is(big.error(), kTooLarge));
}

TEST(Ask, QueryJobCarriesCodeAndFlagsOnly) {
  Job seen;
  std::string script;
  testing::FuncRunner runner([&](const Ctx&, const Job& job, std::string_view s, const Writer&) -> Status {
    seen = job;
    script = s;
    // Nothing is written, so the answers are empty, which HoverAt and Check take as success.
    return Ok();
  });
  ASSERT_TRUE(HoverAt(Ctx::Background(), runner, "ls -l", 3));
  EXPECT_EQ(seen.Command, "ls -l");
  EXPECT_EQ(script, "ls -l");
  EXPECT_EQ(seen.IDE, (std::vector<std::string>{"--ide-hover", "3"}));
  EXPECT_TRUE(seen.Tables.empty());
  EXPECT_FALSE(seen.Config);
  ASSERT_TRUE(Check(Ctx::Background(), runner, "ls", 20).Err);
  EXPECT_EQ(seen.IDE, (std::vector<std::string>{"--ide-check", "20"}));
}

// --- With the real nu --------------------------------------------------------------------------------------------

TEST(NuIDE, AnswersForASmallProgram) {
  QEL_NEED_NU();
  Nu nu(nu_path);
  testing::TempDir dir;
  auto v = Version(Ctx::Background(), nu);
  ASSERT_TRUE(v.Err) << v.Err.error().Message();
  EXPECT_TRUE(AtLeast(v.Text, "0.100.0"));

  std::string code = "let x = 1\nls -l | where size > 10kb | sort-by name\n";
  auto shapes = AST(Ctx::Background(), nu, code);
  ASSERT_TRUE(shapes) << shapes.error().Message();
  // "let x = 1" with its line feed is 10 bytes and "ls -l | " is 8, so "where" starts at 18 and
  // ends before 23.
  EXPECT_NE(std::find(shapes->begin(), shapes->end(), Shape{18, 23, "shape_internalcall"}), shapes->end());

  // 7 is the length of the code, so the question is about its end, just after "so".
  auto done = Complete(Ctx::Background(), nu, "ls | so", 7);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_NE(std::find(done->begin(), done->end(), "sort-by"), done->end());

  auto where = HoverAt(Ctx::Background(), nu, code, 18);
  ASSERT_TRUE(where) << where.error().Message();
  EXPECT_TRUE(where->Found);
  EXPECT_EQ(where->From, 18);
  EXPECT_EQ(where->To, 23);
  EXPECT_NE(where->Text.find("### Usage"), std::string::npos);

  // The let has no value, so at least one problem must come back. Problems in the code belong in
  // Problems and leave Err unset.
  auto problems = Check(Ctx::Background(), nu, "let x = \n", 20);
  ASSERT_TRUE(problems.Err) << problems.Err.error().Message();
  EXPECT_FALSE(problems.Problems.empty());
  EXPECT_TRUE(dir.empty());
}

}  // namespace
}  // namespace qel::nushell
