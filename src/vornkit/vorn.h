#pragma once
// vornkit: the client of the Vorn judgement service, an HTTPS JSON API with two operations:
//   Plinth      POST {base}/v1/plinth  a state and named questions in, one typed answer per question out;
//   ListModels  GET  {base}/v1/models  the models the service offers.
//
// This library depends on nothing of the program but src/base. Its records and their JSON come first, then the
// client, its options and its errors.
//
// Shape notes. A JSON value of any kind is an `nlohmann::json` (`JSON` below); a default one is null. The question
// and answer interfaces are closed variants of their records, so a question can never be "nil" or of a foreign
// type. Every failure is a `qel::Error`; the kinds a caller tells apart carry codes: `StatusOf` finds the HTTP status
// of an API error, `kResponseError` marks a response that could not be used, and a transport failure keeps the code
// of its cause (the context's `kCanceled` / `kDeadlineExceeded`, or one of the `kNet...` codes).
//
// Threads: a Client is immutable after NewClient and serves any number of calls from any threads at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"

namespace qel::vorn {

using JSON = nlohmann::json;
using Duration = std::chrono::nanoseconds;

inline constexpr const char* kVersion = "vornkit/0.2.0";
// The service root used when neither an option nor VORN_BASE_URL names one.
inline constexpr const char* kDefaultBaseURL = "https://api.vorn.dev";
inline constexpr const char* kDefaultModel = "wek-latest";
// The largest response body accepted.
inline constexpr std::int64_t kMaxBody = 16 * 1024 * 1024;

// --- Questions -------------------------------------------------------------------------------------------------
// A question travels as one object {"instructions", "criteria", "type"}; instructions and each criterion must be
// null, a string, an object or an array.

struct NoulCriteria {
  JSON True;   // what a yes means
  JSON False;  // what a no means
};

// A yes-or-no question; its answer is the likelihood of yes.
struct NoulQuestion {
  JSON Instructions;
  std::optional<NoulCriteria> Criteria;  // written as null when absent
};

// A choice among 2 to 255 labels, each with a description.
struct ChoiceQuestion {
  JSON Instructions;
  std::map<std::string, JSON> Criteria;
};

// A level on an ordered rubric of 2 to 10 levels, level 0 first.
struct ScoreQuestion {
  JSON Instructions;
  std::vector<JSON> Criteria;
};

using Question = std::variant<NoulQuestion, ChoiceQuestion, ScoreQuestion>;

// "noul", "choice" or "score".
std::string_view questionType(const Question& q);
// The question object with its "type"; fails on text that is not valid UTF-8.
Result<std::string> MarshalJSON(const Question& q);

// --- Answers ---------------------------------------------------------------------------------------------------
// An answer travels as one object: its members plus "type". An answer of a type this library does not know is kept
// whole as an UnknownAnswer.

struct NoulAnswer {
  double Noul = 0;  // likelihood of yes, 0 to 1
};

struct ChoiceAnswer {
  std::string Choice;
  double Confidence = 0;
  std::map<std::string, double> Probabilities;  // per label
};

struct ScoreAnswer {
  double Score = 0;
  double Confidence = 0;
  std::map<std::string, JSON> Legend;
  std::map<std::string, double> Probabilities;  // per legend key
};

struct UnknownAnswer {
  std::string Type;  // the answer's own "type"
  std::string Raw;   // the whole answer object's bytes
};

using Answer = std::variant<NoulAnswer, ChoiceAnswer, ScoreAnswer, UnknownAnswer>;

// The kind's wire name, or an unknown answer's own type.
std::string answerType(const Answer& a);
// The answer object with its "type"; an UnknownAnswer gives its raw bytes unchanged.
Result<std::string> MarshalJSON(const Answer& a);
// Reads one answer object and checks its content:
//   "answer type is required", "answer type must be a non-empty string", "decode %s answer: %w",
//   "invalid noul answer", "invalid choice answer", "invalid score answer".
Result<Answer> UnmarshalAnswer(std::string_view data);

// The causes wrapped by the typed accessors of PlinthResponse ("answer not found: NAME").
inline constexpr const char* ErrAnswerNotFound = "answer not found";
inline constexpr const char* ErrAnswerType = "answer has unexpected type";

// --- Requests and responses ------------------------------------------------------------------------------------

struct PlinthRequest {
  JSON State;                                 // what is judged; required, never null
  std::map<std::string, Question> Questions;  // at least one, names non-empty
  std::string Model;                          // left out when empty

  // The first problem found, in this order: the state ("state: %w", "state is required and must not be null"),
  // "questions must contain at least one question", then each question ("question name must not be empty",
  // "question %q instructions: %w", "question %q criteria.true: %w", "question %q criteria.false: %w",
  // "question %q noul requires instructions or criteria", "question %q choice criteria must contain at least two
  // labels" / "at most %d labels", "question %q criteria[%q]: %w", "question %q score criteria must contain at
  // least two levels" / "at most %d levels", "question %q criteria[%d]: %w", "question %q criteria[%d]: score
  // level must not be null"). A kind failure reads "must be valid JSON: %w" or "must be a JSON string, object,
  // array, or null".
  Status Validate() const;
  // {"state", "questions", "model"} in that order.
  Result<std::string> MarshalJSON() const;
};

struct Usage {
  std::int64_t InputTokens = 0;
  std::int64_t OutputTokens = 0;
};

struct PlinthResponse {
  std::string Model;
  std::map<std::string, Answer> Answers;
  vorn::Usage Usage;
  std::string RequestID;  // from the response headers, not the JSON

  // Fills the record from a response body, or leaves it unchanged and fails: "response requires model, answers,
  // and usage", "usage requires input_tokens and output_tokens", "response has invalid required fields",
  // "answer %q: %w", or the JSON reader's error (a repeated member or text that is not UTF-8 among them).
  Status UnmarshalJSON(std::string_view data);

  // A copy of the named answer as that record; fails with "answer not found: NAME" or "answer has unexpected
  // type: NAME" (codes ErrAnswerNotFound and ErrAnswerType).
  Result<NoulAnswer> Noul(std::string_view name) const;
  Result<ChoiceAnswer> Choice(std::string_view name) const;
  Result<ScoreAnswer> Score(std::string_view name) const;
};

struct ModelCard {
  std::string Name;
  std::string Description;
  std::string ReleaseDate;
};

struct ListModelsResponse {
  std::vector<ModelCard> Models;
  std::string RequestID;

  // "response requires models", "models must be an array", "models[%d]: %w", "models[%d]: missing required
  // fields", "models[%d]: name must not be empty"; the record is changed only on success.
  Status UnmarshalJSON(std::string_view data);
};

// --- Client configuration --------------------------------------------------------------------------------------

struct RetryPolicy {
  std::int64_t MaxRetries = 2;                             // attempts after the first
  Duration InitialDelay = std::chrono::milliseconds(500);  // computed wait before the first retry
  Duration MaxDelay = std::chrono::seconds(5);             // cap of the computed wait
  Duration MaxRetryAfter = std::chrono::seconds(60);       // longest server-asked wait that is obeyed
  double Jitter = 0.25;                                    // fraction a computed wait may be shortened by
  bool RetryConnectionErrors = true;
  bool RetryTimeouts = true;
};

// Header names map to their values; names are matched without regard to case when requests are made.
using Header = std::map<std::string, std::vector<std::string>>;

// What a Client is made from. NewClient starts from VORN_API_KEY, VORN_BASE_URL and VORN_DEFAULT_MODEL (trimmed;
// the built-in base URL and model when empty) and the defaults below, then applies the options. The transport is
// libcurl, opened at the first request; redirects are never followed.
struct clientConfig {
  std::string apiKey;
  std::string baseURL;
  std::string model;
  Duration timeout = std::chrono::seconds(10);  // one attempt, from sending to the end of the body
  RetryPolicy retry;
  Header headers;  // extra headers sent with every request
};

// Changes the configuration before validation; may fail.
using Option = std::function<Status(clientConfig&)>;

// Each stores its argument, trimmed. WithAPIKey("") clears a key taken from the environment.
Option WithAPIKey(std::string key);
Option WithBaseURL(std::string url);
Option WithModel(std::string model);

// --- Errors ----------------------------------------------------------------------------------------------------
// An API error (a status outside 200..299) reads "vorn: %s returned HTTP %d %s" (method, status, reason phrase).
// A response error reads "vorn: invalid API response". A transport error reads "vorn: HTTP transport failed: "
// and its cause: the context's error when the attempt's context ended, else the network's, or libcurl's failing to
// load or start (which is not retried).

inline constexpr const char* kResponseError = "vorn.response";
inline constexpr const char* kNetResolve = "vorn.net.resolve";  // "no such host NAME"
inline constexpr const char* kNetSystem = "vorn.net.system";    // the operating system's message for its code
inline constexpr const char* kNetOther = "vorn.net";            // any other network failure

// The HTTP status of an API error in err's chain, or 0 when there is none.
int StatusOf(const Error& err);
// The standard reason phrase of a status ("Too Many Requests"); empty for a code that has none.
std::string_view StatusText(int status);

// --- The client ------------------------------------------------------------------------------------------------

class Client {
 public:
  // A client not made by NewClient: every call fails with "vorn: construct the client with NewClient".
  Client() = default;

  // The judgement of every question in the request. An empty Model means the client's model. Fails with
  // "vorn: invalid request: %w", "vorn: encode request: %w", the context's error, a transport, API or response
  // error. 408, 429, 5xx and transport failures are retried by the policy.
  Result<PlinthResponse> Plinth(const Ctx& ctx, PlinthRequest req) const;
  // The service's models; fails as Plinth does ("missing models array" is a response error's cause).
  Result<ListModelsResponse> ListModels(const Ctx& ctx) const;

  struct State;  // the configuration and the connection pool

 private:
  friend Result<Client> NewClient(std::vector<Option> options);
  std::shared_ptr<const State> s_;
};

// Runs the options in order and validates: "vorn: option must not be nil", "vorn: API key required; use
// WithAPIKey or VORN_API_KEY", "vorn: API key must not contain line breaks", "vorn: default model must not be
// empty", "vorn: invalid base URL", "vorn: base URL must be an HTTP(S) URL without credentials, query, or
// fragment", "vorn: invalid retry count or delays", "vorn: retry jitter must be between 0 and 1". Trailing "/" of
// the base URL are removed.
Result<Client> NewClient(std::vector<Option> options);

}  // namespace qel::vorn
