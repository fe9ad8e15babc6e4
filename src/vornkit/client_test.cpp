/*
 * Runs the client against a local TestService that answers from a lambda and records the requests
 * it receives, so the tests can check both the result and what went over the wire. The fixture
 * clears the client's environment variables around each test and builds clients with a known key
 * and the service's URL. Several tests judge waits and cancellation by real elapsed time, within
 * bounds that leave room for a slow machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "vornkit/test_service.h"
#include "vornkit/vorn.h"

namespace qel::vorn {
namespace {

using namespace std::chrono_literals;
using testing::Request;
using testing::Response;
using testing::TestService;

constexpr const char* kKey = "sk-test-SECRET-4711";

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values set on the developer's machine, or by an earlier test, would otherwise become
    // defaults in NewClient.
    for (const char* v : {"VORN_API_KEY", "VORN_BASE_URL", "VORN_DEFAULT_MODEL"}) ::unsetenv(v);
  }
  void TearDown() override { SetUp(); }

  // A client of the service with fast retries unless a test sets its own policy.
  static Client client(const std::string& url, std::vector<Option> more = {}) {
    // The extra options follow the two basic ones and so can override them.
    std::vector<Option> opts{WithAPIKey(kKey), WithBaseURL(url)};
    for (auto& o : more) opts.push_back(std::move(o));
    auto c = NewClient(std::move(opts));
    EXPECT_TRUE(c) << c.error().Message();
    return *c;
  }
  // Both delays are set together because validation demands that MaxDelay is not below
  // InitialDelay. The waits are then at most 10 ms and 20 ms.
  static Option fast(std::int64_t retries = 2) {
    return [retries](clientConfig& c) {
      c.retry.MaxRetries = retries;
      c.retry.InitialDelay = 10ms;
      c.retry.MaxDelay = 20ms;
      return Ok();
    };
  }
  // A valid request, which tests use as it is or damage in one place. Its model stays empty so
  // that the client's default is filled in.
  static PlinthRequest question() {
    PlinthRequest r;
    r.State = JSON{{"value", "2 + 2 = 4"}};
    r.Questions.emplace("answer", NoulQuestion{"Is this arithmetic correct?"});
    return r;
  }
  // The key never shows in an error.
  static std::string text(const Error& e) {
    EXPECT_EQ(e.Message().find(kKey), std::string::npos) << e.Message();
    return e.Message();
  }
};

TEST_F(ClientTest, Construction) {
  // Lowers MaxDelay alone, which puts it below the initial delay still in force from the defaults.
  auto badRetry = [](clientConfig& c) {
    c.retry.MaxDelay = 1ms;
    return Ok();
  };
  auto badJitter = [](clientConfig& c) {
    // NaN is neither below 0 nor above 1, so this catches a range check written without NaN in
    // mind.
    c.retry.Jitter = std::nan("");
    return Ok();
  };
  auto failing = [](clientConfig&) -> Status { return Fail("mine"); };
  const char* http = "vorn: base URL must be an HTTP(S) URL without credentials, query, or fragment";
  struct Case {
    const char* name;
    std::vector<Option> opts;
    const char* want;
  } cases[] = {
      {"ok", {WithAPIKey(kKey)}, ""},
      {"no key", {}, "vorn: API key required; use WithAPIKey or VORN_API_KEY"},
      {"blank key", {WithAPIKey("  ")}, "vorn: API key required; use WithAPIKey or VORN_API_KEY"},
      {"key with line break", {WithAPIKey("a\nb")}, "vorn: API key must not contain line breaks"},
      {"empty model", {WithAPIKey(kKey), WithModel(" ")}, "vorn: default model must not be empty"},
      {"nil option", {WithAPIKey(kKey), Option{}}, "vorn: option must not be nil"},
      {"option's own error", {failing, WithAPIKey(kKey)}, "mine"},
      {"ftp", {WithAPIKey(kKey), WithBaseURL("ftp://h.example")}, http},
      {"user info", {WithAPIKey(kKey), WithBaseURL("https://u:p@h.example")}, http},
      {"bare query", {WithAPIKey(kKey), WithBaseURL("https://h.example/?")}, http},
      {"fragment", {WithAPIKey(kKey), WithBaseURL("https://h.example/#x")}, http},
      {"no host", {WithAPIKey(kKey), WithBaseURL("https:///x")}, http},
      {"capital scheme", {WithAPIKey(kKey), WithBaseURL("HTTPS://h.example/")}, ""},
      {"bad port", {WithAPIKey(kKey), WithBaseURL("https://h.example:x1")}, "vorn: invalid base URL"},
      {"bad escape", {WithAPIKey(kKey), WithBaseURL("https://h.example/%zz")}, "vorn: invalid base URL"},
      {"retry delays", {WithAPIKey(kKey), badRetry}, "vorn: invalid retry count or delays"},
      {"jitter", {WithAPIKey(kKey), badJitter}, "vorn: retry jitter must be between 0 and 1"},
  };
  // Not const, because the options are moved out of the table into NewClient.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = NewClient(std::move(c.opts));
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      // Stops the test here on an unexpected success, since r.error() may not be read then.
      ASSERT_FALSE(r);
      EXPECT_EQ(text(r.error()), c.want);
    }
  }
}

TEST_F(ClientTest, EnvironmentDefaultsAndOverrides) {
  // The variables below are padded with blanks, and the checks on the path and the authorization
  // header show that these are trimmed.
  TestService svc([](const Request&, int) { return Response{200, {}, testing::NoulBody(0.5)}; });
  ::setenv("VORN_API_KEY", "  env-key  ", 1);
  ::setenv("VORN_BASE_URL", (" " + svc.URL() + "/env ").c_str(), 1);
  ::setenv("VORN_DEFAULT_MODEL", "env-model", 1);
  auto c = NewClient({});
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE(c->Plinth(Ctx::Background(), question()));
  Request got = svc.Requests().at(0);
  EXPECT_EQ(got.path, "/env/v1/plinth");
  EXPECT_EQ(got.header("authorization"), "Bearer env-key");
  EXPECT_EQ(JSON::parse(got.body)["model"], "env-model");
  // An empty WithAPIKey clears the key taken from the environment.
  EXPECT_EQ(NewClient({WithAPIKey("")}).error().Message(), "vorn: API key required; use WithAPIKey or VORN_API_KEY");
}

TEST_F(ClientTest, PlinthExchange) {
  TestService svc([](const Request&, int) {
    return Response{200, {{"request-id", "req-9"}}, testing::NoulBody(0.75)};
  });
  // The trailing slashes must disappear: the path checked below is "/x/v1/plinth".
  Client c = client(svc.URL() + "/x///");
  auto r = c.Plinth(Ctx::Background(), question());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->RequestID, "req-9");
  EXPECT_DOUBLE_EQ(r->Noul("answer")->Noul, 0.75);

  Request got = svc.Requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/x/v1/plinth");
  EXPECT_EQ(got.header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(got.header("accept"), "application/json");
  EXPECT_EQ(got.header("user-agent"), "vornkit/0.2.0");
  EXPECT_EQ(got.header("x-vorn-sdk"), "vornkit/0.2.0");
  // Expects the operating system part of the runtime header to be linux, so this check holds only
  // there.
  EXPECT_NE(got.header("x-vorn-runtime").find(" linux/"), std::string::npos);
  EXPECT_EQ(got.header("content-type"), "application/json");
  // The first attempt carries no retry count; repeats are numbered from 1.
  EXPECT_FALSE(got.has("x-vorn-retry-count"));
  JSON body = JSON::parse(got.body);
  EXPECT_EQ(body["model"], "wek-latest");
  EXPECT_EQ(body["state"], JSON({{"value", "2 + 2 = 4"}}));
  EXPECT_EQ(body["questions"]["answer"]["type"], "noul");
}

TEST_F(ClientTest, ListModelsIsAGetWithoutContentType) {
  TestService svc([](const Request&, int) {
    return Response{200,
                    {{"X-Vorn-Request-Id", "m-1"}},
                    R"({"models":[{"name":"wek-latest","description":"d","release_date":"2025-05-01"}]})"};
  });
  auto r = client(svc.URL()).ListModels(Ctx::Background());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->RequestID, "m-1");
  EXPECT_EQ(r->Models.at(0).Name, "wek-latest");
  Request got = svc.Requests().at(0);
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.path, "/v1/models");
  EXPECT_FALSE(got.has("content-type"));
}

TEST_F(ClientTest, StatusesAndRetries) {
  // For the statuses that are retried, attempts is retries + 1. For 401, 404 and 302 it is 1,
  // although two retries are allowed.
  struct Case {
    const char* name;
    int status;
    std::int64_t retries;
    int attempts;
    const char* want;
  } cases[] = {
      {"503 three times", 503, 2, 3, "vorn: POST returned HTTP 503 Service Unavailable"},
      {"500", 500, 2, 3, "vorn: POST returned HTTP 500 Internal Server Error"},
      {"408", 408, 1, 2, "vorn: POST returned HTTP 408 Request Timeout"},
      {"no retries", 503, 0, 1, "vorn: POST returned HTTP 503 Service Unavailable"},
      {"401", 401, 2, 1, "vorn: POST returned HTTP 401 Unauthorized"},
      {"404", 404, 2, 1, "vorn: POST returned HTTP 404 Not Found"},
      {"302 not followed", 302, 2, 1, "vorn: POST returned HTTP 302 Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer always names another location, so a followed redirect would show up as a request
    // for "/elsewhere".
    TestService svc([&](const Request&, int) {
      return Response{c.status, {{"Location", "/elsewhere"}}, "{\"error\":\"no\"}"};
    });
    auto r = client(svc.URL(), {fast(c.retries)}).Plinth(Ctx::Background(), question());
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), c.want);
    EXPECT_EQ(StatusOf(r.error()), c.status);
    auto got = svc.Requests();
    // Has to stop the test on a mismatch, because the lines below index into got by the expected
    // count.
    ASSERT_EQ(static_cast<int>(got.size()), c.attempts);
    EXPECT_FALSE(got[0].has("x-vorn-retry-count"));
    for (int i = 1; i < c.attempts; ++i) EXPECT_EQ(got[i].header("x-vorn-retry-count"), std::to_string(i));
    for (const auto& g : got) EXPECT_EQ(g.path, "/v1/plinth");  // the redirect was not followed
  }
}

TEST_F(ClientTest, DefaultWaitsAreJitteredExponential) {
  TestService svc([](const Request&, int) { return Response{503}; });
  // Uses the default policy and not fast, as the default waits are what is measured here.
  auto r = client(svc.URL()).Plinth(Ctx::Background(), question());
  ASSERT_FALSE(r);
  auto got = svc.Requests();
  ASSERT_EQ(got.size(), 3u);
  auto first = got[1].at - got[0].at, second = got[2].at - got[1].at;
  // Jitter only shortens a wait, so the lower bounds are the shortened delays and the upper ones
  // leave room for the exchange itself. The second lower bound is twice the first, as the delay
  // doubles.
  EXPECT_GT(first, 375ms);
  EXPECT_LT(first, 700ms);
  EXPECT_GT(second, 750ms);
  EXPECT_LT(second, 1300ms);
}

// Writes the time in the IMF-fixdate form, in UTC and with English names whatever the locale.
// Fractions of a second are lost: 2 s ahead of 10.9 s is 12.9 s and is written as 12, which leaves
// 1.1 s to wait.
std::string httpDateIn(std::chrono::seconds ahead) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + ahead);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The first answer is 429 with the header under test, the second succeeds, and the gap between the
// two requests is the wait. Ignored values fall back to the default first delay, hence the 375 to
// 700 ms range. The date row starts at 900 ms because whole seconds can cut its 2 s to little more
// than one.
TEST_F(ClientTest, ServerAskedWaits) {
  struct Case {
    const char* name;
    std::string header, value;
    std::chrono::milliseconds low, high;
  } cases[] = {
      {"Retry-After 2", "Retry-After", "2", 1990ms, 2400ms},
      {"Retry-After over the cap is ignored", "Retry-After", "120", 375ms, 700ms},
      {"retry-after-ms 1500", "retry-after-ms", "1500", 1490ms, 1900ms},
      {"Retry-After as a date 2 s ahead", "Retry-After", "", 900ms, 2400ms},
      {"Retry-After not a number", "Retry-After", "soon", 375ms, 700ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The date is made just before its own request; built along with the table, it would be in the
    // past once the earlier rows had waited.
    std::string value = c.value.empty() ? httpDateIn(2s) : c.value;
    TestService svc([&](const Request&, int i) {
      if (i == 0) return Response{429, {{c.header, value}}};
      return Response{200, {}, testing::NoulBody(1)};
    });
    auto r = client(svc.URL()).Plinth(Ctx::Background(), question());
    ASSERT_TRUE(r) << r.error().Message();
    auto got = svc.Requests();
    ASSERT_EQ(got.size(), 2u);
    auto wait = got[1].at - got[0].at;
    EXPECT_GE(wait, c.low);
    EXPECT_LE(wait, c.high);
  }
}

TEST_F(ClientTest, ResponseSizeLimit) {
  // A valid body padded with blanks to exactly the limit, then one byte more.
  std::string body = testing::NoulBody(0.5);
  // JSON allows blanks after the value, so the padding changes the size but not the meaning.
  std::string exact = body + std::string(static_cast<size_t>(kMaxBody) - body.size(), ' ');
  for (bool over : {false, true}) {
    SCOPED_TRACE(over ? "over" : "exact");
    TestService svc([&](const Request&, int) { return Response{200, {}, over ? exact + " " : exact}; });
    auto r = client(svc.URL(), {fast()}).Plinth(Ctx::Background(), question());
    if (!over) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(text(r.error()), "vorn: invalid API response");
      EXPECT_TRUE(Is(r.error(), kResponseError));
      ASSERT_NE(r.error().Cause(), nullptr);
      EXPECT_EQ(r.error().Cause()->Message(), "response exceeds 16 MiB limit");
    }
    // Retries are enabled, so a single request shows that a response that is too long is not
    // treated as a transport failure.
    EXPECT_EQ(svc.Count(), 1);
  }
}

TEST_F(ClientTest, UndecodableBodyIsNotRetried) {
  // The body is well-formed JSON but not a complete response, so the failure comes from decoding
  // and not from the exchange.
  TestService svc([](const Request&, int) { return Response{200, {}, R"({"model":"m"})"}; });
  auto r = client(svc.URL(), {fast()}).Plinth(Ctx::Background(), question());
  ASSERT_FALSE(r);
  EXPECT_EQ(text(r.error()), "vorn: invalid API response");
  EXPECT_EQ(svc.Count(), 1);
}

TEST_F(ClientTest, CancelDuringAttempt) {
  // The answer is held back for 1500 ms and the stop comes after 150 ms. Returning in under 1000
  // ms proves that the call did not sit out the answer.
  TestService svc([](const Request&, int) { return Response{200, {}, testing::NoulBody(1), 1500ms}; });
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(150ms);
    stop.request_stop();
  });
  Ctx ctx{stop.get_token()};
  auto began = std::chrono::steady_clock::now();
  auto r = client(svc.URL()).Plinth(ctx, question());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kCanceled)) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1000ms);
  // The attempt ended by the stop is not repeated, although the default policy has retries left.
  EXPECT_EQ(svc.Count(), 1);

  // An ended context stops a call before anything is sent.
  auto again = client(svc.URL()).Plinth(ctx, question());
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), kCanceled));
  EXPECT_EQ(svc.Count(), 1);
}

TEST_F(ClientTest, AttemptTimeoutIsARetriedTransportFailure) {
  TestService svc([](const Request&, int) { return Response{200, {}, testing::NoulBody(1), 2000ms}; });
  auto shortAttempts = [](clientConfig& c) {
    // This limits a single attempt. The caller's context has no deadline, so the expired attempt
    // is repeated once, which makes two requests.
    c.timeout = 150ms;
    return Ok();
  };
  auto r = client(svc.URL(), {fast(1), shortAttempts}).Plinth(Ctx::Background(), question());
  ASSERT_FALSE(r);
  EXPECT_EQ(text(r.error()), "vorn: HTTP transport failed: deadline exceeded");
  EXPECT_TRUE(Is(r.error(), kDeadlineExceeded));
  EXPECT_EQ(svc.Count(), 2);
  // No HTTP answer arrived, so there is no status to find in the chain of causes.
  EXPECT_EQ(StatusOf(r.error()), 0);
}

TEST_F(ClientTest, ConnectionRefused) {
  std::string url;
  {
    // The service is destroyed at the end of this block and nothing listens on its address any
    // more, so the connection attempt fails at once.
    TestService gone([](const Request&, int) { return Response{}; });
    url = gone.URL();
  }
  auto r = client(url, {fast()}).Plinth(Ctx::Background(), question());
  ASSERT_FALSE(r);
  EXPECT_TRUE(text(r.error()).starts_with("vorn: HTTP transport failed: ")) << r.error().Message();
  // The operating system's error is still recognisable beneath the transport message.
  EXPECT_TRUE(Is(r.error(), kNetSystem)) << r.error().Message();
}

TEST_F(ClientTest, CallErrorsBeforeSending) {
  // A default-constructed Client has no state, and its methods must report that instead of
  // following a null pointer.
  EXPECT_EQ(Client().Plinth(Ctx::Background(), question()).error().Message(),
            "vorn: construct the client with NewClient");
  EXPECT_EQ(Client().ListModels(Ctx::Background()).error().Message(), "vorn: construct the client with NewClient");
  TestService svc([](const Request&, int) { return Response{}; });
  PlinthRequest bad = question();
  bad.State = nullptr;
  auto r = client(svc.URL()).Plinth(Ctx::Background(), bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "vorn: invalid request: state is required and must not be null");
  PlinthRequest unencodable = question();
  unencodable.Questions.clear();
  // The byte 0xff cannot occur in UTF-8, so this text has no JSON form. It is caught by
  // validation, as the prefix of the message shows, and not later by the encoder.
  unencodable.Questions.emplace("answer", NoulQuestion{std::string("\xff")});
  EXPECT_TRUE(client(svc.URL())
                  .Plinth(Ctx::Background(), unencodable)
                  .error()
                  .Message()
                  .starts_with("vorn: invalid request: question \"answer\" instructions: must be valid JSON: "));
  // The service was running throughout, so a count of zero means that the faulty requests were
  // stopped inside the client.
  EXPECT_EQ(svc.Count(), 0);
}

}  // namespace
}  // namespace qel::vorn
