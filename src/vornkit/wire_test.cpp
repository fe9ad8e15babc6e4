/*
 * Checks the wire format of the vorn types in both directions: what a request must hold before it
 * is sent, the JSON it turns into, and how answers, responses and model lists are read back. Small
 * builders make questions of a chosen size and wrap them in a request, so a table row can sit
 * exactly on a limit. The tables share one convention: an empty wanted text means success, and any
 * other text is matched against the error message. The tests after the tables look at the
 * resulting values, at round trips and at the typed accessors of a response.
 */
#include <gtest/gtest.h>

#include "vornkit/vorn.h"

namespace qel::vorn {
namespace {

// The labels l0, l1 and so on are distinct, so the criteria hold exactly n entries; choice(2)
// gives l0 and l1. The limit rows for 1, 255 and 256 labels depend on that.
ChoiceQuestion choice(int n) {
  ChoiceQuestion c{"pick"};
  for (int i = 0; i < n; ++i) c.Criteria["l" + std::to_string(i)] = "d";
  return c;
}

// Levels are told apart by position, so repeating the same text still gives n of them.
ScoreQuestion score(int n) {
  ScoreQuestion s{"rate"};
  for (int i = 0; i < n; ++i) s.Criteria.push_back("level");
  return s;
}

// The question is always named "q", which is why the wanted messages below begin with question
// "q". The default state is an object that passes validation, so a row that leaves it out tests
// the question alone.
PlinthRequest req(Question q, JSON state = JSON{{"value", 42}}) {
  PlinthRequest r;
  r.State = std::move(state);
  r.Questions.emplace("q", std::move(q));
  return r;
}

struct ValidateCase {
  const char* name;
  PlinthRequest req;
  // Matched as a prefix of the message, so a row may stop before the part it doesn't want to pin
  // down.
  const char* want;  // "" for no error
};

TEST(Validate, Table) {
  // The byte 0xff can't occur in UTF-8 at all, so this text can't be written as JSON.
  std::string badUTF8 = "\xff";
  ScoreQuestion nullLevel = score(5);
  // A null score level is an error while a null choice description, set up below, is accepted; the
  // two rows pin down that difference. Index 3 is the one that must come back in the message as
  // criteria[3].
  nullLevel.Criteria[3] = nullptr;
  ScoreQuestion numLevel = score(3);
  numLevel.Criteria[1] = 7;
  ChoiceQuestion numDesc = choice(2);
  numDesc.Criteria["l1"] = true;
  ChoiceQuestion nullDesc = choice(2);
  nullDesc.Criteria["l1"] = nullptr;
  // Has a state but no questions, so the state check passes and the error has to come from the
  // empty question map.
  PlinthRequest none;
  none.State = "x";
  // The request keeps its valid question "q" next to the unnamed one, so only the empty name can
  // make it fail.
  PlinthRequest emptyName = req(NoulQuestion{"x"});
  emptyName.Questions.emplace("", NoulQuestion{"y"});

  ValidateCase cases[] = {
      {"state number", req(NoulQuestion{"x"}, 42), "state: must be a JSON string, object, array, or null"},
      {"state null", req(NoulQuestion{"x"}, nullptr), "state is required and must not be null"},
      {"state object", req(NoulQuestion{"x"}), ""},
      {"state bad utf8", req(NoulQuestion{"x"}, badUTF8), "state: must be valid JSON: "},
      {"no questions", none, "questions must contain at least one question"},
      {"empty name", emptyName, "question name must not be empty"},
      {"noul empty instructions", req(NoulQuestion{""}), ""},
      {"noul nothing", req(NoulQuestion{}), "question \"q\" noul requires instructions or criteria"},
      {"noul null criteria texts", req(NoulQuestion{nullptr, NoulCriteria{}}),
       "question \"q\" noul requires instructions or criteria"},
      {"noul criteria only", req(NoulQuestion{nullptr, NoulCriteria{"yes", nullptr}}), ""},
      {"noul number instructions", req(NoulQuestion{1}), "question \"q\" instructions: must be a JSON string"},
      {"noul bool true", req(NoulQuestion{"x", NoulCriteria{true, "no"}}), "question \"q\" criteria.true: must be"},
      {"noul bool false", req(NoulQuestion{"x", NoulCriteria{"y", 2.5}}), "question \"q\" criteria.false: must be"},
      {"choice 255", req(choice(255)), ""},
      {"choice 256", req(choice(256)), "question \"q\" choice criteria must contain at most 255 labels"},
      {"choice 1", req(choice(1)), "question \"q\" choice criteria must contain at least two labels"},
      {"choice number description", req(numDesc), "question \"q\" criteria[\"l1\"]: must be a JSON string"},
      {"choice null description", req(nullDesc), ""},
      {"choice number instructions", req(ChoiceQuestion{3, choice(2).Criteria}), "question \"q\" instructions: "},
      {"score 10", req(score(10)), ""},
      {"score 11", req(score(11)), "question \"q\" score criteria must contain at most 10 levels"},
      {"score 1", req(score(1)), "question \"q\" score criteria must contain at least two levels"},
      {"score null level", req(nullLevel), "question \"q\" criteria[3]: score level must not be null"},
      {"score number level", req(numLevel), "question \"q\" criteria[1]: must be a JSON string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = c.req.Validate();
    // The view compares the text; comparing the pointers would say nothing about whether the text
    // is empty.
    if (std::string_view(c.want).empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() isn't called
      // on a status that holds a value.
      EXPECT_TRUE(s.has_value()) << s.error().Message();
    } else {
      // ASSERT leaves the test at once. Going on would call error() on a successful status in the
      // next line, at the price of skipping the remaining rows.
      ASSERT_FALSE(s.has_value());
      EXPECT_TRUE(s.error().Message().starts_with(c.want)) << s.error().Message();
    }
  }
}

TEST(Marshal, RequestAndQuestions) {
  PlinthRequest r = req(NoulQuestion{"is it?", NoulCriteria{"Yes.", "No."}});
  auto text = r.MarshalJSON();
  // The text is dereferenced from here on, so a failed marshal has to end the test here.
  ASSERT_TRUE(text) << text.error().Message();
  // Members of the record in field order; no "model" when empty.
  EXPECT_TRUE(text->starts_with(R"({"state":{"value":42},"questions":{"q":)")) << *text;
  EXPECT_EQ(text->find("\"model\""), std::string::npos);
  // The question is compared as parsed JSON, so the line break and indentation in the literal
  // don't matter; the layout of the outer record is checked on the raw text above.
  auto back = JSON::parse(*text);
  EXPECT_EQ(back["questions"]["q"], JSON::parse(R"({"type":"noul","instructions":"is it?",
                                                     "criteria":{"true":"Yes.","false":"No."}})"));
  // With a model set, the member appears, and as the last one of the record.
  r.Model = "m1";
  EXPECT_TRUE(r.MarshalJSON()->ends_with(R"(,"model":"m1"})"));

  // A noul question without criteria still writes the member, as null, and doesn't leave it out.
  EXPECT_EQ(JSON::parse(*MarshalJSON(Question{NoulQuestion{"x"}})),
            JSON::parse(R"({"type":"noul","instructions":"x","criteria":null})"));
  EXPECT_EQ(JSON::parse(*MarshalJSON(Question{choice(2)})),
            JSON::parse(R"({"type":"choice","instructions":"pick","criteria":{"l0":"d","l1":"d"}})"));
  EXPECT_EQ(JSON::parse(*MarshalJSON(Question{score(2)})),
            JSON::parse(R"({"type":"score","instructions":"rate","criteria":["level","level"]})"));
  // 0xc3 opens a two-byte UTF-8 sequence that never gets its second byte, so marshalling has to
  // return an error and no text.
  EXPECT_FALSE(req(NoulQuestion{std::string("\xc3")}).MarshalJSON());
}

struct AnswerCase {
  const char* name;
  const char* json;
  // Looked for anywhere in the message, unlike the prefix match for requests, since the reader may
  // put other text before it.
  const char* want;  // "" for success
};

TEST(UnmarshalAnswer, Table) {
  AnswerCase cases[] = {
      {"noul", R"({"type":"noul","noul":1})", ""},
      {"noul over 1", R"({"type":"noul","noul":1.2})", "invalid noul answer"},
      {"noul missing", R"({"type":"noul"})", "invalid noul answer"},
      {"noul null", R"({"type":"noul","noul":null})", "invalid noul answer"},
      {"noul text", R"({"type":"noul","noul":"0.5"})", "decode noul answer: "},
      {"no type", R"({"noul":0.5})", "answer type is required"},
      {"null type", R"({"type":null})", "answer type must be a non-empty string"},
      {"empty type", R"({"type":""})", "answer type must be a non-empty string"},
      {"number type", R"({"type":3})", "answer type must be a non-empty string"},
      {"null object", "null", "expected JSON object"},
      {"repeated member", R"({"type":"noul","noul":0.1,"noul":0.2})", "duplicate member"},
      {"bad utf8", "{\"type\":\"x\xff\"}", "parse error"},
      {"choice", R"({"type":"choice","choice":"red","confidence":0.9,"probabilities":{"red":0.9,"blue":0.8}})", ""},
      {"choice not among labels", R"({"type":"choice","choice":"green","confidence":0.9,"probabilities":{"red":1}})",
       "invalid choice answer"},
      {"choice empty", R"({"type":"choice","choice":"","confidence":0.9,"probabilities":{"":1}})",
       "invalid choice answer"},
      {"choice no confidence", R"({"type":"choice","choice":"red","probabilities":{"red":1}})",
       "invalid choice answer"},
      {"choice confidence 2", R"({"type":"choice","choice":"red","confidence":2,"probabilities":{"red":1}})",
       "invalid choice answer"},
      {"choice null probability",
       R"({"type":"choice","choice":"red","confidence":1,"probabilities":{"red":1,"b":null}})",
       "invalid choice answer"},
      {"choice empty probabilities", R"({"type":"choice","choice":"red","confidence":1,"probabilities":{}})",
       "invalid choice answer"},
      {"choice probability over 1", R"({"type":"choice","choice":"red","confidence":1,"probabilities":{"red":1.5}})",
       "invalid choice answer"},
      {"score",
       R"({"type":"score","score":3,"confidence":0.5,"legend":{"0":"a","1":"b"},"probabilities":{"0":0.5,"1":0.5}})",
       ""},
      {"score legend key missing",
       R"({"type":"score","score":3,"confidence":0.5,"legend":{"0":"a","2":"b"},"probabilities":{"0":0.5,"1":0.5}})",
       "invalid score answer"},
      {"score sizes differ",
       R"({"type":"score","score":3,"confidence":0.5,"legend":{"0":"a"},"probabilities":{"0":0.5,"1":0.5}})",
       "invalid score answer"},
      {"score no legend", R"({"type":"score","score":3,"confidence":0.5,"probabilities":{"0":0.5}})",
       "invalid score answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = UnmarshalAnswer(c.json);
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(a.has_value()) << a.error().Message();
    } else {
      ASSERT_FALSE(a.has_value());
      EXPECT_NE(a.error().Message().find(c.want), std::string::npos) << a.error().Message();
    }
  }
}

TEST(UnmarshalAnswer, KnownAndUnknownRecords) {
  auto c = UnmarshalAnswer(R"({"type":"choice","choice":"red","confidence":0.9,"probabilities":{"red":0.9,"b":0.8}})");
  ASSERT_TRUE(c);
  // A reference into c, used again at the end of the test, so c must stay alive and unchanged
  // until then.
  const auto& ca = std::get<ChoiceAnswer>(*c);
  EXPECT_EQ(ca.Choice, "red");
  EXPECT_DOUBLE_EQ(ca.Confidence, 0.9);
  EXPECT_EQ(ca.Probabilities.size(), 2u);

  // A type without a record of its own is no error. The answer keeps its type name and its JSON
  // text, so it can be inspected or passed on.
  auto u = UnmarshalAnswer(R"({"type":"rank","order":[1,2]})");
  ASSERT_TRUE(u);
  ASSERT_TRUE(std::holds_alternative<UnknownAnswer>(*u));
  EXPECT_EQ(answerType(*u), "rank");
  EXPECT_EQ(JSON::parse(std::get<UnknownAnswer>(*u).Raw), JSON::parse(R"({"type":"rank","order":[1,2]})"));
  // An unknown answer writes its bytes back unchanged; a known one round-trips.
  EXPECT_EQ(*MarshalJSON(*u), std::get<UnknownAnswer>(*u).Raw);
  // Goes through text and back, so writer and reader have to agree on the member names and on the
  // probabilities.
  auto again = UnmarshalAnswer(*MarshalJSON(*c));
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<ChoiceAnswer>(*again).Probabilities, ca.Probabilities);
  // JSON has no way to write NaN, so marshalling must fail here.
  EXPECT_FALSE(MarshalJSON(Answer{NoulAnswer{std::nan("")}}));
}

TEST(PlinthResponse, Reading) {
  struct Case {
    const char* name;
    const char* json;
    // Empty for success; otherwise a text that must occur somewhere in the message.
    const char* want;
  } cases[] = {
      {"ok",
       R"({"model":"m","answers":{"answer":{"type":"noul","noul":0.5}},"usage":{"input_tokens":3,"output_tokens":4}})",
       ""},
      {"empty answers", R"({"model":"m","answers":{},"usage":{"input_tokens":0,"output_tokens":0}})", ""},
      {"no usage", R"({"model":"m","answers":{}})", "response requires model, answers, and usage"},
      {"null model", R"({"model":null,"answers":{},"usage":{}})", "response requires model, answers, and usage"},
      {"usage lacks output", R"({"model":"m","answers":{},"usage":{"input_tokens":1}})",
       "usage requires input_tokens and output_tokens"},
      {"empty model", R"({"model":"","answers":{},"usage":{"input_tokens":1,"output_tokens":1}})",
       "response has invalid required fields"},
      {"fractional tokens", R"({"model":"m","answers":{},"usage":{"input_tokens":1.5,"output_tokens":1}})",
       "input_tokens"},
      {"answer without type",
       R"({"model":"m","answers":{"a":{"noul":1}},"usage":{"input_tokens":1,"output_tokens":1}})",
       "answer \"a\": answer type is required"},
      {"model twice", R"({"model":"m","model":"n","answers":{},"usage":{"input_tokens":1,"output_tokens":1}})",
       "duplicate member \"model\""},
      {"not json", "{", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlinthResponse r;
    // A marker value: if a failing read has touched the response, the check at the end of the loop
    // sees it. A read either fills the whole response or leaves it as it was.
    r.Model = "before";
    auto s = r.UnmarshalJSON(c.json);
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Message();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_NE(s.error().Message().find(c.want), std::string::npos) << s.error().Message();
      EXPECT_EQ(r.Model, "before");  // unchanged on failure
    }
  }
}

// Holds one noul answer and one of an unknown type, enough to tell the accessor's two errors
// apart: no answer under that name, and an answer of another type.
TEST(PlinthResponse, TypedAccess) {
  PlinthResponse r;
  ASSERT_TRUE(r.UnmarshalJSON(R"({"model":"m","answers":{"answer":{"type":"noul","noul":0.25},
      "other":{"type":"rank"}},"usage":{"input_tokens":3,"output_tokens":4}})"));
  EXPECT_EQ(r.Usage.InputTokens, 3);
  EXPECT_DOUBLE_EQ(r.Noul("answer")->Noul, 0.25);
  auto missing = r.Noul("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "answer not found: nope");
  EXPECT_TRUE(Is(missing.error(), ErrAnswerNotFound));
  // The name exists but holds a noul answer, so this must be the type error and not the not-found
  // one.
  auto wrong = r.Choice("answer");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "answer has unexpected type: answer");
  EXPECT_TRUE(Is(wrong.error(), ErrAnswerType));
  // An answer of unknown type counts as present, so asking for it as a noul is also a type error.
  EXPECT_TRUE(Is(r.Noul("other").error(), ErrAnswerType));
}

TEST(ListModelsResponse, Reading) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"models":[{"name":"a","description":"d","release_date":"2025-01-01"}]})", ""},
      {R"({})", "response requires models"},
      {R"({"models":{}})", "models must be an array"},
      {R"({"models":[3]})", "models[0]: "},
      {R"({"models":[{"name":"a","description":"d"}]})", "models[0]: missing required fields"},
      {R"({"models":[{"name":"a","description":"d","release_date":"x"},{"name":"","description":"d","release_date":"x"}]})",
       "models[1]: name must not be empty"},
  };
  for (const auto& c : cases) {
    // The rows have no name, so the JSON itself labels a failure.
    SCOPED_TRACE(c.json);
    ListModelsResponse r;
    auto s = r.UnmarshalJSON(c.json);
    if (std::string_view(c.want).empty()) {
      // An ASSERT, because at(0) on the next line throws when the list is empty.
      ASSERT_TRUE(s.has_value()) << s.error().Message();
      // Runs for each row that wants success, so a new one needs a first model with this same
      // date.
      EXPECT_EQ(r.Models.at(0).ReleaseDate, "2025-01-01");
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_TRUE(s.error().Message().starts_with(c.want)) << s.error().Message();
      // Matters most for the row whose first model is valid and whose second isn't: the first must
      // not be left behind in the list.
      EXPECT_TRUE(r.Models.empty());
    }
  }
}

}  // namespace
}  // namespace qel::vorn
