#pragma once
// The program's side of the judgement functions (WEK.TEST, WEK.PROB, WEK.CLASSIFY, WEK.SCORE).
//
// A formula's judgement call (`RemoteCall`) is looked up in the answer `Cache`, which queues unanswered calls; a
// runner takes queued calls, asks each with `Ask` through a `Client` and stores the answers, after which the waiting
// cells are recalculated. `Describe` renders an answer for the cell line; `Check` tests a key with a fixed question.
// Finding the key itself is in wek/key.h.
//
// Threads: one Cache is shared by every thread that evaluates, asks or stores; its one mutex serialises each
// operation and nothing calls out while holding it. Ask holds no lock and may run on many threads with one Client.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "vornkit/vorn.h"
#include "functions/remote.h"

namespace qel::wek {

using functions::RemoteAnswer;
using functions::RemoteCall;
using functions::RemoteSource;
using functions::RemoteMap;
using functions::RemoteValue;

// --- The service as the program uses it ------------------------------------------------------------------------

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<vorn::PlinthResponse> Plinth(const Ctx& ctx, vorn::PlinthRequest req) = 0;
};

// The service client for a key, a base URL (VORN_BASE_URL, then the library's default, when empty) and a model (the
// library's default when empty). A non-empty base URL must pass config::CheckBaseURL (https, or http to a local
// host); its error, and the library's, are returned unchanged.
Result<std::shared_ptr<Client>> NewClient(std::string_view key, std::string_view baseURL, std::string_view model);

// A client that runs `connect` once, at its first question (callers arriving meanwhile wait), and then passes every
// question to the client it made, or fails every question with the error it gave without running it again.
using Connect = std::function<Result<std::shared_ptr<Client>>()>;
std::shared_ptr<Client> NewLazyClient(Connect connect);

// --- Asking ----------------------------------------------------------------------------------------------------

// Asks one call as the question named "answer" about the state {"value": State}, with the client's model. Never
// fails: a failure is an answer whose Failed holds the error's text ("unknown question kind %q", a "vorn: " error of
// the client, or an accessor's "answer not found: answer" / "answer has unexpected type: answer").
RemoteAnswer Ask(const Ctx& ctx, Client& client, const RemoteCall& call);

// The cell-line text: "WEK couldn't answer: ..." for a failure, "WEK: 73% likely yes", "WEK: red, 90% confident",
// or "WEK: score 3 on 0 to 4, 50% confident".
std::string Describe(const RemoteCall& call, const RemoteAnswer& answer);

// Asks whether 2 + 2 = 4 to test that the key works. The error is a short sentence for the user: "the service
// refused the key (HTTP %d)", "the service answered HTTP %d", "the service didn't answer in time", "couldn't reach
// the service: ...", or the error's own text without "vorn: ".
Status Check(const Ctx& ctx, Client& client);

// --- The answer cache ------------------------------------------------------------------------------------------

class Cache final : public RemoteSource {
 public:
  // The stored answer (a failure included); otherwise nothing, and the call is queued unless it already waits.
  std::optional<RemoteAnswer> Lookup(const RemoteCall& call) override;
  // The stored answer, without queuing.
  std::optional<RemoteAnswer> Answer(const RemoteCall& call);
  // Up to n queued calls, oldest first; they count as in flight until stored.
  std::vector<RemoteCall> Take(std::int64_t n);
  // Stores the answer of a call handed out by Take (each exactly once), replacing any.
  void Store(const RemoteCall& call, RemoteAnswer answer);
  // Drops the stored answers of the calls; a forgotten call is queued again at its next Lookup unless it is still
  // being asked.
  void Forget(const std::vector<RemoteCall>& calls);

  struct Counts {
    std::int64_t InFlight = 0;
    std::int64_t Queued = 0;
  };
  Counts Busy() const;

 private:
  mutable std::mutex mu;
  std::map<std::string, RemoteAnswer> answers;
  std::vector<RemoteCall> queue;  // oldest first
  std::set<std::string> waiting;  // keys queued or being asked
  std::int64_t inFlight = 0;
};

}  // namespace qel::wek
