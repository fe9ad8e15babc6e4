/*
 * Checks the question side of the module against a scripted local TestService: the handler decides
 * each reply, and the bodies it recorded are read back to check what Ask sent. Check, NewClient
 * and NewLazyClient are exercised for the exact messages they give and for how often they connect
 * or retry. Describe and Cache are tested without a service, on answers built by hand. In the
 * cache tests a call moves from queued by Lookup, to in flight by Take, to answered by Store, with
 * Busy counting the first two states.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "vornkit/test_service.h"
#include "wek/wek.h"

namespace qel::wek {
namespace {

using namespace std::chrono_literals;
using vorn::JSON;
using vorn::testing::Request;
using vorn::testing::Response;
using vorn::testing::TestService;

constexpr const char* kKey = "sk-wek-SECRET-0815";

using List = std::vector<RemoteValue>;
using Map = RemoteMap;

RemoteValue text(const char* t) { return {std::string(t)}; }
// Wraps all the strings into one list value, because the criteria of a noul or score call are a
// single RemoteValue and not several.
RemoteValue texts(std::initializer_list<const char*> ts) {
  List l;
  for (const char* t : ts) l.push_back(text(t));
  return {l};
}
// The pair holds the wording for yes and for no, in that order. The default of two blanks stands
// for a call with no criteria of its own, which goes out as null.
RemoteCall noulCall(std::pair<const char*, const char*> yn = {"", ""}) {
  return {"noul", text("the sky is green"), "Is this true?", texts({yn.first, yn.second})};
}
RemoteCall choiceCall() {
  return {"choice", {3.0}, "Which colour?", {Map{{"red", text("warm")}, {"blue", text("blue")}}}};
}
// The state is a nested list of one row with two cells, so it also shows that mixed types survive:
// it must arrive as [[1.0,"x"]].
RemoteCall scoreCall() {
  return {"score", {List{{List{{1.0}, text("x")}}}}, "How good?", texts({"bad", "ok", "good"})};
}

class AskTest : public ::testing::Test {
 protected:
  // NewClient falls back to this variable when its URL argument is empty, so a value from the
  // developer's shell would otherwise leak into the tests.
  void SetUp() override { ::unsetenv("VORN_BASE_URL"); }
  static std::shared_ptr<Client> client(const std::string& url) {
    // The empty last argument leaves the model to its default, which KindsRoundTrip sees on the
    // wire as "wek-latest".
    auto c = NewClient(kKey, url, "");
    EXPECT_TRUE(c) << c.error().Message();
    return *c;
  }
};

TEST_F(AskTest, KindsRoundTrip) {
  TestService svc([](const Request& r, int) {
    // The reply is chosen by the type in the request, so one service can serve all three kinds.
    // "answer" is the name Ask gives its single question, and the reply must use the same name.
    std::string type = JSON::parse(r.body)["questions"]["answer"]["type"];
    std::string answer =
        type == "noul" ? R"({"type":"noul","noul":0.734})"
        : type == "choice"
            ? R"({"type":"choice","choice":"red","confidence":0.9,"probabilities":{"red":0.9,"blue":0.1}})"
            : R"({"type":"score","score":2,"confidence":0.5,"legend":{"0":"bad","1":"ok","2":"good"},
                                  "probabilities":{"0":0.1,"1":0.4,"2":0.5}})";
    return Response{200,
                    {},
                    R"({"model":"wek-latest","answers":{"answer":)" + answer +
                        R"(},"usage":{"input_tokens":1,"output_tokens":1}})"};
  });
  auto c = client(svc.URL());
  RemoteAnswer n = Ask(Ctx::Background(), *c, noulCall());
  EXPECT_EQ(n.Failed, "");
  EXPECT_DOUBLE_EQ(n.Noul, 0.734);
  RemoteAnswer ch = Ask(Ctx::Background(), *c, choiceCall());
  EXPECT_EQ(ch.Choice, "red");
  EXPECT_DOUBLE_EQ(ch.Confidence, 0.9);
  RemoteAnswer s = Ask(Ctx::Background(), *c, scoreCall());
  EXPECT_DOUBLE_EQ(s.Score, 2);
  EXPECT_DOUBLE_EQ(s.Confidence, 0.5);

  // The three Ask calls ran one after another, so the recorded requests stand in the same order:
  // noul, choice, score.
  auto got = svc.Requests();
  ASSERT_EQ(got.size(), 3u);
  JSON first = JSON::parse(got[0].body);
  // A bare text is not sent as the state itself but wrapped in an object under "value"; the list
  // below is wrapped the same way.
  EXPECT_EQ(first["state"], JSON({{"value", "the sky is green"}}));
  EXPECT_EQ(first["model"], "wek-latest");
  EXPECT_EQ(first["questions"]["answer"]["instructions"], "Is this true?");
  EXPECT_TRUE(first["questions"]["answer"]["criteria"].is_null());
  EXPECT_EQ(JSON::parse(got[1].body)["questions"]["answer"]["criteria"], JSON({{"red", "warm"}, {"blue", "blue"}}));
  JSON third = JSON::parse(got[2].body);
  EXPECT_EQ(third["state"]["value"], JSON::parse(R"([[1.0,"x"]])"));
  EXPECT_EQ(third["questions"]["answer"]["criteria"], JSON::parse(R"(["bad","ok","good"])"));
}

// A blank side is filled in only when the other side has text: {"", "nothing"} becomes "Yes." and
// "nothing", {"sunny", ""} becomes "sunny" and "No.", while two blanks give null criteria.
TEST_F(AskTest, NoulCriteriaDefaults) {
  TestService svc([](const Request&, int) { return Response{200, {}, vorn::testing::NoulBody(0.5)}; });
  auto c = client(svc.URL());
  Ask(Ctx::Background(), *c, noulCall({"", "nothing"}));
  Ask(Ctx::Background(), *c, noulCall({"", ""}));
  Ask(Ctx::Background(), *c, noulCall({"sunny", ""}));
  auto got = svc.Requests();
  ASSERT_EQ(got.size(), 3u);
  auto crit = [&](int i) { return JSON::parse(got[i].body)["questions"]["answer"]["criteria"]; };
  EXPECT_EQ(crit(0), JSON({{"true", "Yes."}, {"false", "nothing"}}));
  EXPECT_TRUE(crit(1).is_null());
  EXPECT_EQ(crit(2), JSON({{"true", "sunny"}, {"false", "No."}}));
}

TEST_F(AskTest, Failures) {
  TestService svc([](const Request& r, int) {
    // The reply depends on the bearer token, so a second client with another key can reach the
    // HTTP 500 path on the same service.
    if (r.header("authorization") == std::string("Bearer ") + kKey) {
      return Response{200, {}, vorn::testing::NoulBody(0.5)};  // a noul answer whatever was asked
    }
    return Response{500};
  });
  auto c = client(svc.URL());
  RemoteCall rank{"rank", {1.0}, "q", {}};
  EXPECT_EQ(Ask(Ctx::Background(), *c, rank).Failed, "unknown question kind \"rank\"");
  EXPECT_EQ(svc.Count(), 0);  // no request for an unknown kind
  // The service answers 200 with a noul body to a choice question; the mismatch must become a
  // failure that names the question, not an answer with an empty Choice.
  EXPECT_EQ(Ask(Ctx::Background(), *c, choiceCall()).Failed, "answer has unexpected type: answer");
  // This service never sends such a text, so the message shows that the call is turned down on the
  // client's side for having one label where two are needed.
  RemoteCall oneLabel{"choice", {1.0}, "q", {Map{{"a", text("a")}}}};
  EXPECT_EQ(Ask(Ctx::Background(), *c, oneLabel).Failed,
            "vorn: invalid request: question \"answer\" choice criteria must contain at least two labels");
  auto other = NewClient("another-key", svc.URL(), "");
  RemoteAnswer refused = Ask(Ctx::Background(), **other, noulCall());
  EXPECT_EQ(refused.Failed, "vorn: POST returned HTTP 500 Internal Server Error");
  // A failed answer keeps Noul at 0, which is also a valid verdict, so callers must look at Failed
  // before reading the number.
  EXPECT_EQ(refused.Noul, 0);
}

// The kind of the call selects which fields of the answer are worded, and a non-empty Failed comes
// before all of them. Percentages are rounded to whole numbers, 0.734 giving 73%. The top of a
// score range is the number of levels less one, so five criteria read "0 to 4"; a whole score
// prints without decimals and 2.345 prints as 2.3.
TEST(Describe, Texts) {
  RemoteAnswer failed;
  failed.Failed = "vorn: POST returned HTTP 500 Internal Server Error";
  RemoteAnswer n;
  n.Noul = 0.734;
  RemoteAnswer c;
  c.Choice = "red";
  c.Confidence = 0.9;
  RemoteCall fiveLevels{"score", {1.0}, "q", texts({"a", "b", "c", "d", "e"})};
  RemoteAnswer s;
  s.Score = 3;
  s.Confidence = 0.5;
  RemoteAnswer frac;
  frac.Score = 2.345;
  frac.Confidence = 1;
  EXPECT_EQ(Describe(noulCall(), failed), "WEK couldn't answer: vorn: POST returned HTTP 500 Internal Server Error");
  EXPECT_EQ(Describe(noulCall(), n), "WEK: 73% likely yes");
  EXPECT_EQ(Describe(choiceCall(), c), "WEK: red, 90% confident");
  EXPECT_EQ(Describe(fiveLevels, s), "WEK: score 3 on 0 to 4, 50% confident");
  EXPECT_EQ(Describe(fiveLevels, frac), "WEK: score 2.3 on 0 to 4, 100% confident");
}

TEST_F(AskTest, CheckMessages) {
  struct Case {
    const char* name;
    int status;
    // A selector for the handler below, not the literal body: "" gives a noul of 1.0, "0" a noul
    // of 0.0, "choice" an answer of the wrong kind and "junk" an empty JSON object.
    const char* body;
    const char* want;  // "" when the key works
  } cases[] = {
      {"works", 200, "", ""},
      {"works whatever the verdict", 200, "0", ""},
      {"401", 401, "", "the service refused the key (HTTP 401)"},
      {"403", 403, "", "the service refused the key (HTTP 403)"},
      {"500 three times", 500, "", "the service answered HTTP 500"},
      {"not a noul answer", 200, "choice", "answer has unexpected type: answer"},
      {"bad body", 200, "junk", "invalid API response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own service, so the request count checked below starts from zero.
    TestService svc([&](const Request&, int) {
      std::string body = vorn::testing::NoulBody(std::string_view(c.body) == "0" ? 0.0 : 1.0);
      if (std::string_view(c.body) == "choice") {
        body = R"({"model":"m","answers":{"answer":{"type":"choice","choice":"a","confidence":1,
                  "probabilities":{"a":1}}},"usage":{"input_tokens":1,"output_tokens":1}})";
      }
      if (std::string_view(c.body) == "junk") body = "{}";
      return Response{c.status, {}, body};
    });
    Status s = Check(Ctx::Background(), *client(svc.URL()));
    // A noul of 0.0 passes as well as 1.0: Check asks whether the key gets a well-formed answer,
    // not whether the answer is right.
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(s) << s.error().Message();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), c.want);
      EXPECT_EQ(s.error().Message().find(kKey), std::string::npos);
    }
    // A 500 is retried: one Check makes three requests before it reports the status.
    if (c.status == 500) {
      EXPECT_EQ(svc.Count(), 3);
    }
    if (std::string_view(c.name) == "works") {
      JSON sent = JSON::parse(svc.Requests().at(0).body);
      EXPECT_EQ(sent["state"], JSON({{"value", "2 + 2 = 4"}}));
      EXPECT_EQ(sent["questions"]["answer"]["instructions"], "Is this arithmetic correct?");
    }
  }
}

TEST_F(AskTest, CheckUnreachableAndSlow) {
  std::string url;
  {
    // The service lives just long enough to hand out a URL. Once the block ends nothing listens on
    // that port, so connecting to it is refused.
    TestService gone([](const Request&, int) { return Response{}; });
    url = gone.URL();
  }
  Status refused = Check(Ctx::Background(), *client(url));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("couldn't reach the service: ")) << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("refused"), std::string::npos) << refused.error().Message();

  // The reply is held back for 3000 ms against a deadline of 300 ms, so the deadline must end the
  // wait, and it gets a message different from that of an unreachable service.
  TestService slow([](const Request&, int) { return Response{200, {}, vorn::testing::NoulBody(1), 3000ms}; });
  Status late = Check(Ctx::Background().WithTimeout(300ms), *client(slow.URL()));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "the service didn't answer in time");
}

TEST_F(AskTest, NewClientBaseURLRule) {
  ::setenv("VORN_BASE_URL", "http://judge.example.com", 1);
  // With an empty URL argument the address comes from the variable, and it must pass the same
  // https rule as one given directly.
  auto bad = NewClient(kKey, "", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "the WEK base URL must be https (http only for localhost)");
  // The variable still holds the rejected address here, so success also shows that an explicit URL
  // takes precedence over it.
  EXPECT_TRUE(NewClient(kKey, "http://localhost:8080", ""));
  EXPECT_TRUE(NewClient(kKey, "https://judge.example.com", "m2"));
  ::setenv("VORN_BASE_URL", "http://127.0.0.1:9", 1);
  // A loopback address counts as localhost, so plain http is accepted from the variable too.
  EXPECT_TRUE(NewClient(kKey, "", ""));
  ::unsetenv("VORN_BASE_URL");
  auto noKey = NewClient("", "", "");
  ASSERT_FALSE(noKey);
  EXPECT_EQ(noKey.error().Message(), "vorn: API key required; use WithAPIKey or VORN_API_KEY");
}

TEST_F(AskTest, LazyClientConnectsOnce) {
  TestService svc([](const Request&, int) { return Response{200, {}, vorn::testing::NoulBody(0.5)}; });
  std::atomic<int> runs{0};
  std::string url = svc.URL();
  auto lazy = NewLazyClient([&]() -> Result<std::shared_ptr<Client>> {
    ++runs;
    // The pause keeps the first connection open long enough for the other askers to arrive while
    // it is still running; without it they could run one after another and prove little about
    // sharing.
    std::this_thread::sleep_for(50ms);
    return NewClient(kKey, url, "");
  });
  EXPECT_EQ(runs, 0);  // nothing runs before the first question
  {
    // The threads join when the vector is destroyed at the end of the block, so both counts below
    // are read after all four questions are done.
    std::vector<std::jthread> askers;
    for (int i = 0; i < 4; ++i) {
      askers.emplace_back([&] { EXPECT_EQ(Ask(Ctx::Background(), *lazy, noulCall()).Failed, ""); });
    }
  }
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(svc.Count(), 4);

  std::atomic<int> failedRuns{0};
  auto broken = NewLazyClient([&]() -> Result<std::shared_ptr<Client>> {
    ++failedRuns;
    return Fail("wek-api-key-command: pass: exit status 1");
  });
  // A failed connection is remembered like a successful one: three questions get the same message
  // from a single run, so the key command isn't started again for each cell.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Ask(Ctx::Background(), *broken, noulCall()).Failed, "wek-api-key-command: pass: exit status 1");
  }
  EXPECT_EQ(failedRuns, 1);
}

// --- Cache -----------------------------------------------------------------------------------------------------

RemoteCall call(int i) { return {"noul", {static_cast<double>(i)}, "q", texts({"", ""})}; }

// Entries are matched by value: call(1) is built anew each time, yet the second Lookup finds the
// first one's entry and the queue stays at 1.
TEST(Cache, QueuesOncePerKey) {
  Cache c;
  EXPECT_FALSE(c.Lookup(call(1)));
  EXPECT_FALSE(c.Lookup(call(1)));  // a second cell with the same call
  EXPECT_EQ(c.Busy().Queued, 1);
  EXPECT_EQ(c.Busy().InFlight, 0);
  EXPECT_FALSE(c.Answer(call(2)));  // Answer never queues
  EXPECT_EQ(c.Busy().Queued, 1);
}

TEST(Cache, TakeAndStore) {
  Cache c;
  for (int i = 0; i < 3; ++i) c.Lookup(call(i));
  // A limit of zero or less takes nothing and leaves the queue as it was, which the next Take
  // confirms by still getting all three.
  EXPECT_TRUE(c.Take(0).empty());
  EXPECT_TRUE(c.Take(-5).empty());
  auto taken = c.Take(20);
  ASSERT_EQ(taken.size(), 3u);
  // Calls come out in the order in which they were queued.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(taken[i], call(i));
  EXPECT_EQ(c.Busy().InFlight, 3);
  EXPECT_EQ(c.Busy().Queued, 0);
  EXPECT_FALSE(c.Lookup(call(1)));  // being asked: not queued again
  EXPECT_EQ(c.Busy().Queued, 0);
  for (const auto& t : taken) {
    RemoteAnswer a;
    a.Noul = 0.25;
    c.Store(t, a);
  }
  EXPECT_EQ(c.Busy().InFlight, 0);
  auto got = c.Lookup(call(2));
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(got->Noul, 0.25);
}

TEST(Cache, ForgetAndFailures) {
  Cache c;
  c.Lookup(call(1));
  c.Lookup(call(2));
  // Both calls are now in flight, but only the first gets an answer below, so call(2) stays in
  // flight for the second half of the test.
  auto taken = c.Take(2);
  RemoteAnswer fail;
  fail.Failed = "vorn: HTTP transport failed: deadline exceeded";
  c.Store(taken[0], fail);
  // A stored failure is an answer until forgotten.
  auto f = c.Lookup(call(1));
  ASSERT_TRUE(f);
  EXPECT_EQ(Describe(call(1), *f), "WEK couldn't answer: vorn: HTTP transport failed: deadline exceeded");

  c.Forget({call(1)});
  EXPECT_FALSE(c.Lookup(call(1)));
  EXPECT_EQ(c.Busy().Queued, 1);  // queued again

  // Forget drops answers, not the in-flight mark. The 1 still queued below is call(1), and the
  // late Store for call(2) is accepted as usual.
  c.Forget({call(2)});  // still being asked: not queued again
  EXPECT_FALSE(c.Lookup(call(2)));
  EXPECT_EQ(c.Busy().Queued, 1);
  c.Store(taken[1], RemoteAnswer{});
  EXPECT_TRUE(c.Lookup(call(2)));
}

TEST(Cache, SharedAcrossThreads) {
  Cache c;
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < 4; ++t) {
      ts.emplace_back([&] {
        // All four threads look up the same 200 calls, 800 lookups in all, so a check and insert
        // that were not one atomic step could queue a call twice.
        for (int i = 0; i < 200; ++i) c.Lookup(call(i));
      });
    }
  }
  EXPECT_EQ(c.Busy().Queued, 200);
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < 4; ++t) {
      ts.emplace_back([&] {
        // Nothing is queued during this phase, so an empty Take means the work has run out. Each
        // thread stores what it took before taking more, which brings InFlight back to zero.
        for (auto taken = c.Take(8); !taken.empty(); taken = c.Take(8)) {
          for (const auto& k : taken) c.Store(k, RemoteAnswer{});
        }
      });
    }
  }
  EXPECT_EQ(c.Busy().InFlight, 0);
  EXPECT_EQ(c.Busy().Queued, 0);
  // Answer is used because Lookup would queue a missing call and so change the state being
  // checked.
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(c.Answer(call(i)));
}

}  // namespace
}  // namespace qel::wek
