// Making the client, asking one call, describing its answer, testing a key, and the answer cache.

#include <algorithm>
#include <cstdlib>

#include "base/text.h"
#include "base/numtext.h"
#include "base/quote.h"
#include "config/config.h"
#include "wek/wek.h"

namespace qel::wek {
namespace {

// Adapts the concrete vorn client to the Client interface, so that Ask and Check can work with it
// or with any other implementation.
class serviceClient final : public Client {
 public:
  explicit serviceClient(vorn::Client c) : c_(std::move(c)) {}
  Result<vorn::PlinthResponse> Plinth(const Ctx& ctx, vorn::PlinthRequest req) override {
    return c_.Plinth(ctx, std::move(req));
  }

 private:
  vorn::Client c_;
};

// Puts off connecting until the first call. The outcome is kept either way: after a failed
// connect, each later call returns the same error without trying again.
class lazyClient final : public Client {
 public:
  explicit lazyClient(Connect connect) : connect_(std::move(connect)) {}
  Result<vorn::PlinthResponse> Plinth(const Ctx& ctx, vorn::PlinthRequest req) override {
    // Callers that arrive together wait here until the one connect attempt is done. That also
    // makes client_ and err_ readable below without a lock, as nothing changes them afterwards.
    std::call_once(once_, [&] {
      auto r = connect_ ? connect_() : Result<std::shared_ptr<Client>>(Fail("no way to connect"));
      // A connect that succeeds but hands back a null pointer counts as a failure too and gets its
      // own error text.
      if (r && *r) {
        client_ = std::move(*r);
      } else {
        err_ = r ? Error("no client") : r.error();
      }
    });
    if (!client_) return std::unexpected(err_);
    return client_->Plinth(ctx, std::move(req));
  }

 private:
  std::once_flag once_;
  Connect connect_;
  std::shared_ptr<Client> client_;
  Error err_;
};

using List = std::vector<RemoteValue>;
using Map = RemoteMap;

// Converts recursively, so lists and maps may be nested: a list of the text a and an empty value
// becomes ["a",null].
vorn::JSON toJSON(const RemoteValue& v) {
  return std::visit(
      [](const auto& x) -> vorn::JSON {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, List>) {
          vorn::JSON out = vorn::JSON::array();
          for (const auto& e : x) out.push_back(toJSON(e));
          return out;
        } else if constexpr (std::is_same_v<T, Map>) {
          vorn::JSON out = vorn::JSON::object();
          for (const auto& [k, e] : x) out[k] = toJSON(e);
          return out;
        } else {
          return vorn::JSON(x);
        }
      },
      v.V);
}

// The texts of a criteria list; nothing when it is not a list of texts.
std::optional<std::vector<std::string>> texts(const RemoteValue& v) {
  const List* l = std::get_if<List>(&v.V);
  if (!l) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *l) {
    const std::string* s = std::get_if<std::string>(&e.V);
    // One element that isn't a text rejects the whole list. An empty list is different: it gives
    // an empty vector.
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

// Criteria of the wrong shape are no error here; they leave the question's criteria empty. Only an
// unknown kind fails.
Result<vorn::Question> question(const RemoteCall& call) {
  vorn::JSON instructions = call.Instructions;
  if (call.Kind == "noul") {
    vorn::NoulQuestion q{instructions};
    // The first text describes yes and the second no. If one is empty it gets a default, so "Late"
    // and "" become "Late" and "No."; if both are empty, no criteria are set.
    if (auto p = texts(call.Criteria); p && p->size() == 2 && (!(*p)[0].empty() || !(*p)[1].empty())) {
      const std::string &yes = (*p)[0], &no = (*p)[1];
      q.Criteria = vorn::NoulCriteria{yes.empty() ? "Yes." : yes, no.empty() ? "No." : no};
    }
    return q;
  }
  if (call.Kind == "choice") {
    vorn::ChoiceQuestion q{instructions};
    if (const Map* m = std::get_if<Map>(&call.Criteria.V)) {
      for (const auto& [label, desc] : *m) {
        // A label whose description isn't a text is left out of the question.
        if (const std::string* d = std::get_if<std::string>(&desc.V)) q.Criteria[label] = *d;
      }
    }
    return q;
  }
  if (call.Kind == "score") {
    vorn::ScoreQuestion q{instructions};
    if (auto l = texts(call.Criteria)) {
      for (auto& level : *l) q.Criteria.push_back(std::move(level));
    }
    return q;
  }
  return Fail("unknown question kind {}", Quote(call.Kind));
}

// The question name "answer" is the one Ask and Check use to read the response, so it must change
// in all three places together. The value is wrapped in an object because a bare number isn't
// accepted as state: 42 becomes {"value":42}.
vorn::PlinthRequest request(vorn::JSON value, vorn::Question q) {
  vorn::PlinthRequest r;
  r.State = vorn::JSON{{"value", std::move(value)}};
  r.Questions.emplace("answer", std::move(q));
  return r;
}

// Takes a fraction from 0 to 1, so 0.25 gives 25%.
std::string percent(double fraction) { return numtext::Fixed(100 * fraction, 0) + "%"; }

// The innermost error in the chain that carries the code.
const Error* deepest(const Error& err, std::string_view code) {
  const Error* found = nullptr;
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    // There is no break, so a match further down the chain replaces an earlier one. The result
    // points into err's own chain and is null when nothing matches.
    if (e->Code() == code) found = e;
  }
  return found;
}

// Turns an error into one short sentence for the person testing a key. The order decides: an HTTP
// status wins over a timeout, and a timeout over the network codes.
Error checkError(const Error& err) {
  if (int st = vorn::StatusOf(err)) {
    if (st == 401 || st == 403) return Error(fmt::format("the service refused the key (HTTP {})", st));
    return Error(fmt::format("the service answered HTTP {}", st));
  }
  if (Is(err, kDeadlineExceeded)) return Error("the service didn't answer in time");
  // The codes are tried in this order, and the first one found anywhere in the chain supplies the
  // message.
  for (const char* code : {vorn::kNetSystem, vorn::kNetResolve, vorn::kNetOther}) {
    if (const Error* e = deepest(err, code)) return Error("couldn't reach the service: " + e->Message());
  }
  std::string_view msg = err.Message();
  // Six is the length of the prefix "vorn: ".
  if (msg.starts_with("vorn: ")) msg.remove_prefix(6);
  return Error(std::string(msg));
}

}  // namespace

Result<std::shared_ptr<Client>> NewClient(std::string_view key, std::string_view baseURL, std::string_view model) {
  std::string url(baseURL);
  if (url.empty()) {
    const char* env = std::getenv("VORN_BASE_URL");
    url = env == nullptr ? "" : std::string(TrimSpace(env));
  }
  // A URL from the environment is looked up just for this check; only the baseURL argument becomes
  // an option below.
  if (!url.empty()) QEL_TRY(config::CheckBaseURL(url));
  std::vector<vorn::Option> opts{vorn::WithAPIKey(std::string(key))};
  if (!baseURL.empty()) opts.push_back(vorn::WithBaseURL(std::string(baseURL)));
  if (!model.empty()) opts.push_back(vorn::WithModel(std::string(model)));
  auto c = vorn::NewClient(std::move(opts));
  if (!c) return std::unexpected(c.error());
  return std::make_shared<serviceClient>(std::move(*c));
}

std::shared_ptr<Client> NewLazyClient(Connect connect) { return std::make_shared<lazyClient>(std::move(connect)); }

// Never returns an error as such: a bad kind, a failed call or an answer of the wrong type all end
// up as text in Failed, which Describe looks at first.
RemoteAnswer Ask(const Ctx& ctx, Client& client, const RemoteCall& call) {
  auto failed = [](const Error& e) {
    RemoteAnswer a;
    a.Failed = e.Message();
    return a;
  };
  auto q = question(call);
  if (!q) return failed(q.error());
  auto resp = client.Plinth(ctx, request(toJSON(call.State), std::move(*q)));
  if (!resp) return failed(resp.error());
  RemoteAnswer a;
  if (call.Kind == "noul") {
    auto n = resp->Noul("answer");
    if (!n) return failed(n.error());
    a.Noul = n->Noul;
  } else if (call.Kind == "choice") {
    auto c = resp->Choice("answer");
    if (!c) return failed(c.error());
    a.Choice = c->Choice;
    a.Confidence = c->Confidence;
  } else {
    auto s = resp->Score("answer");
    if (!s) return failed(s.error());
    a.Score = s->Score;
    a.Confidence = s->Confidence;
  }
  return a;
}

std::string Describe(const RemoteCall& call, const RemoteAnswer& answer) {
  if (!answer.Failed.empty()) return "WEK couldn't answer: " + answer.Failed;
  if (call.Kind == "noul") return "WEK: " + percent(answer.Noul) + " likely yes";
  if (call.Kind == "choice") return "WEK: " + answer.Choice + ", " + percent(answer.Confidence) + " confident";
  const List* levels = std::get_if<List>(&call.Criteria.V);
  std::int64_t top = static_cast<std::int64_t>(levels ? levels->size() : 0) - 1;
  return fmt::format("WEK: score {} on 0 to {}, {} confident", numtext::General(answer.Score, 2), top,
                     percent(answer.Confidence));
}

Status Check(const Ctx& ctx, Client& client) {
  auto resp = client.Plinth(ctx, request("2 + 2 = 4", vorn::NoulQuestion{"Is this arithmetic correct?"}));
  if (!resp) return std::unexpected(checkError(resp.error()));
  if (auto n = resp->Noul("answer"); !n) return std::unexpected(checkError(n.error()));
  return Ok();
}

// --- Cache -----------------------------------------------------------------------------------------------------

std::optional<RemoteAnswer> Cache::Lookup(const RemoteCall& call) {
  std::lock_guard lk(mu);
  std::string key = functions::Key(call);
  if (auto it = answers.find(key); it != answers.end()) return it->second;
  if (waiting.insert(key).second) queue.push_back(call);
  return std::nullopt;
}

std::optional<RemoteAnswer> Cache::Answer(const RemoteCall& call) {
  std::lock_guard lk(mu);
  if (auto it = answers.find(functions::Key(call)); it != answers.end()) return it->second;
  return std::nullopt;
}

std::vector<RemoteCall> Cache::Take(std::int64_t n) {
  std::lock_guard lk(mu);
  auto k = static_cast<std::ptrdiff_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(queue.size())));
  std::vector<RemoteCall> out(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.begin() + k));
  queue.erase(queue.begin(), queue.begin() + k);
  inFlight += k;
  return out;
}

void Cache::Store(const RemoteCall& call, RemoteAnswer answer) {
  std::lock_guard lk(mu);
  std::string key = functions::Key(call);
  answers.insert_or_assign(key, std::move(answer));
  waiting.erase(key);
  --inFlight;
}

void Cache::Forget(const std::vector<RemoteCall>& calls) {
  std::lock_guard lk(mu);
  for (const auto& c : calls) answers.erase(functions::Key(c));
}

Cache::Counts Cache::Busy() const {
  std::lock_guard lk(mu);
  return {inFlight, static_cast<std::int64_t>(queue.size())};
}

}  // namespace qel::wek
