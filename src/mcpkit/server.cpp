// The MCP protocol server: JSON-RPC 2.0, the lifecycle, tools, resources, templates, prompts and subscriptions.

#include "mcpkit/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "base/later.h"
#include "base/stack.h"
#include "base/utf8.h"
#include "mcpkit/json_text.h"
#include "mcpkit/uri_template_internal.h"

namespace qel::mcpkit {
namespace {

// The protocol versions this library speaks, newest first. A client asking for one of them gets it; any other
// request gets the newest. Batches (a JSON array of messages) are taken only under 2025-03-26, the one version
// that has them.
constexpr std::array<std::string_view, 4> kVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::string_view kBatchVersion = "2025-03-26";
// Deeper nesting is refused before parsing: the parser recurses, and no MCP message needs it.
constexpr int kMaxDepth = 64;
// A JSON-RPC server error: too many calls at once.
constexpr int kBusy = -32000;
// How often a reader that waits for its answers to be read looks whether the client has ended its input.
constexpr std::chrono::milliseconds kHangupLook{100};

std::string dump(const Json& j) { return JsonText(j); }

// The deepest nesting of arrays and objects in text, counted outside strings; stops counting past the limit.
int nestingDepth(std::string_view text) {
  int depth = 0, most = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      most = std::max(most, ++depth);
      if (most > kMaxDepth) return most;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return most;
}

// The id of a request as its text gives it, found without parsing the message (which may be what memory can't be
// had for): the top-level member "id" when it is an integer or a string without escapes; null otherwise.
Json idOf(std::string_view text) {
  int depth = 0;
  bool key = false;  // the string just read was a member name at the top level
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end >= text.size()) return nullptr;
      std::string_view str = text.substr(i + 1, end - i - 1);
      std::size_t after = text.find_first_not_of(" \t\r\n", end + 1);
      key = depth == 1 && after != std::string_view::npos && text[after] == ':' && str == "id";
      i = end;
      if (!key) continue;
      std::size_t v = text.find_first_not_of(" \t\r\n", after + 1);
      if (v == std::string_view::npos) return nullptr;
      if (text[v] == '"') {
        std::size_t close = text.find('"', v + 1);
        if (close == std::string_view::npos) return nullptr;
        std::string_view id = text.substr(v + 1, close - v - 1);
        if (id.find('\\') != std::string_view::npos) return nullptr;
        return std::string(id);
      }
      std::size_t digits = v + (text[v] == '-' ? 1 : 0), stop = digits;
      while (stop < text.size() && text[stop] >= '0' && text[stop] <= '9') ++stop;
      if (stop == digits || stop - v > 18) return nullptr;
      return std::stoll(std::string(text.substr(v, stop - v)));
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
  }
  return nullptr;
}

// The id of a message known by its first and last bytes alone (one too long to read): read from its start, else
// from a last member "id" with a plain value, the one place of the end whose depth needs no reading of the rest.
Json idOfEnds(std::string_view head, std::string_view tail) {
  if (Json id = idOf(head); !id.is_null()) return id;
  auto back = [&](std::size_t end) {  // the last byte before end that isn't white space, or npos
    while (end > 0 && std::strchr(" \t\r\n", tail[end - 1]) != nullptr) --end;
    return end == 0 ? std::string_view::npos : end - 1;
  };
  std::size_t at = back(tail.size());
  if (at == std::string_view::npos || tail[at] != '}') return nullptr;
  std::size_t v = back(at);
  if (v == std::string_view::npos) return nullptr;
  std::size_t start = v;
  Json id;
  if (tail[v] == '"') {
    std::size_t open = v == 0 ? std::string_view::npos : tail.rfind('"', v - 1);
    if (open == std::string_view::npos || open == 0) return nullptr;
    std::string_view text = tail.substr(open + 1, v - open - 1);
    if (text.find('\\') != std::string_view::npos || tail[open - 1] == '\\') return nullptr;
    id = std::string(text);
    start = open;
  } else {
    while (start > 0 && tail[start - 1] >= '0' && tail[start - 1] <= '9') --start;
    if (start > 0 && tail[start - 1] == '-') --start;
    std::string_view digits = tail.substr(start, v + 1 - start);
    if (digits.empty() || digits == "-" || digits.size() > 18 || tail[v] < '0' || tail[v] > '9') return nullptr;
    id = std::stoll(std::string(digits));
  }
  std::size_t colon = back(start);
  if (colon == std::string_view::npos || tail[colon] != ':') return nullptr;
  std::size_t key = back(colon);
  if (key == std::string_view::npos || key < 3 || tail.substr(key - 3, 4) != "\"id\"") return nullptr;
  std::size_t before = back(key - 3);
  if (before == std::string_view::npos || (tail[before] != ',' && tail[before] != '{')) return nullptr;
  return id;
}

Json errorMessage(const Json& id, int code, std::string_view message, const Json& data = nullptr) {
  Json err = {{"code", code}, {"message", message}};
  if (!data.is_null()) err["data"] = data;
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(err)}};
}
Json errorMessage(const Json& id, const Error& e) {
  if (const RpcError* r = Detail<RpcError>(e)) return errorMessage(id, r->code, e.Message(), r->data);
  return errorMessage(id, kInternalError, e.Message());
}
Json resultMessage(const Json& id, Json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// "%s MB" with one decimal.
std::string megabytesOf(std::size_t n) { return fmt::format("{:.1f} MB", double(n) / 1048576.0); }

// The answer in place of one too large to send: a tool's error for a tool's result, else the request's error.
Json tooLarge(const Json& id, const Json& reply, std::size_t size, std::size_t max) {
  std::string why = fmt::format("the answer takes {}, more than the {} one answer may: ask for less at once",
                                megabytesOf(size), megabytesOf(max));
  auto r = reply.find("result");
  if (r != reply.end() && r->is_object() && r->contains("content")) {
    return resultMessage(id, {{"content", Json::array({TextContent(why)})}, {"isError", true}});
  }
  return errorMessage(id, kInternalError, "Internal error: " + why);
}

void putText(Json& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}
void putMeta(Json& o, const Json& meta) {
  if (!meta.is_null()) o["_meta"] = meta;
}

Json toJson(const Tool& t) {
  Json o = {{"name", t.name}};
  putText(o, "title", t.title);
  putText(o, "description", t.description);
  o["inputSchema"] = t.inputSchema.is_null() ? Json{{"type", "object"}} : t.inputSchema;
  if (!t.outputSchema.is_null()) o["outputSchema"] = t.outputSchema;
  if (t.annotations) {
    const ToolAnnotations& a = *t.annotations;
    Json ann = Json::object();
    putText(ann, "title", a.title);
    if (a.readOnlyHint) ann["readOnlyHint"] = *a.readOnlyHint;
    if (a.destructiveHint) ann["destructiveHint"] = *a.destructiveHint;
    if (a.idempotentHint) ann["idempotentHint"] = *a.idempotentHint;
    if (a.openWorldHint) ann["openWorldHint"] = *a.openWorldHint;
    o["annotations"] = std::move(ann);
  }
  putMeta(o, t.meta);
  return o;
}

Json toJson(const Resource& r) {
  Json o = {{"uri", r.uri}, {"name", r.name}};
  putText(o, "title", r.title);
  putText(o, "description", r.description);
  putText(o, "mimeType", r.mimeType);
  if (r.size) o["size"] = *r.size;
  putMeta(o, r.meta);
  return o;
}

Json toJson(const ResourceTemplate& t) {
  Json o = {{"uriTemplate", t.uriTemplate}, {"name", t.name}};
  putText(o, "title", t.title);
  putText(o, "description", t.description);
  putText(o, "mimeType", t.mimeType);
  putMeta(o, t.meta);
  return o;
}

Json toJson(const ResourceContents& c) {
  Json o = {{"uri", c.uri}};
  putText(o, "mimeType", c.mimeType);
  if (c.blob) {
    o["blob"] = *c.blob;
  } else {
    o["text"] = c.text;
  }
  putMeta(o, c.meta);
  return o;
}

Json toJson(const Prompt& p) {
  Json o = {{"name", p.name}};
  putText(o, "title", p.title);
  putText(o, "description", p.description);
  if (!p.arguments.empty()) {
    Json args = Json::array();
    for (const PromptArgument& a : p.arguments) {
      Json j = {{"name", a.name}};
      putText(j, "title", a.title);
      putText(j, "description", a.description);
      if (a.required) j["required"] = true;
      args.push_back(std::move(j));
    }
    o["arguments"] = std::move(args);
  }
  putMeta(o, p.meta);
  return o;
}

Json toJson(CallToolResult&& r) {
  Json o = {{"content", Json::array()}};
  Json& content = o["content"];
  for (Json& c : r.content) content.push_back(std::move(c));
  if (!r.structuredContent.is_null()) o["structuredContent"] = std::move(r.structuredContent);
  if (r.isError) o["isError"] = true;
  putMeta(o, r.meta);
  return o;
}

CallToolResult toolError(std::string message) {
  CallToolResult r;
  r.isError = true;
  r.content.push_back(TextContent(message));
  return r;
}

// A call's answer: the message, and its text when the call has made it already (else made when it is sent).
struct answer {
  answer(Json m) : msg(std::move(m)) {}  // a message alone is an answer, its text made when sent
  answer(Json m, std::string t) : msg(std::move(m)), text(std::move(t)) {}
  Json msg;
  std::string text;
};

// Whether a value holds enough to be worth a second thread: a few thousand values one level down.
bool big(const Json& j) {
  std::size_t n = 0;
  if (j.is_structured())
    for (const Json& e : j) n += e.is_structured() ? e.size() : 1;
  return n >= 2048;
}

// Checks a result's structured content against the output schema (when there is one) and writes its text (when
// the result asks for it): for a big one both at once, on two threads. The text, once the content passes, is
// made the result's first text item and returned.
Result<std::string> checkAndWrite(const Json* schema, CallToolResult& res) {
  const Json& content = res.structuredContent;
  const bool write = res.textOfStructured && !content.is_null();
  std::string text;
  Status valid = Ok();
  if (write && schema != nullptr && big(content)) {
    std::exception_ptr fault;
    {
      std::jthread writer([&] {
        try {
          text = JsonText(content);
        } catch (...) {
          fault = std::current_exception();
        }
      });
      valid = Validate(*schema, content);
    }
    if (fault) std::rethrow_exception(fault);
  } else {
    if (schema != nullptr) valid = Validate(*schema, content);
    if (valid && write) text = JsonText(content);
  }
  if (!valid) return std::unexpected(std::move(valid.error()));
  if (write) res.content.insert(res.content.begin(), TextContent(text));
  return text;
}

// A tool's result as the answer to its call. Structured content whose text is made already (the result's text)
// is written as that text, not again from its values.
answer toolAnswer(const Json& id, CallToolResult&& res, const std::string& made) {
  const bool reuse = !made.empty() && !res.isError && !res.structuredContent.is_null();
  Json msg = resultMessage(id, toJson(std::move(res)));
  if (!reuse) return msg;
  const Json& structured = msg["result"]["structuredContent"];
  std::string text = JsonText(msg, &structured, made);
  return {std::move(msg), std::move(text)};
}

struct ToolEntry {
  Tool tool;
  ToolHandler handler;
};
struct ResourceEntry {
  Resource resource;
  ResourceHandler handler;
};
struct TemplateEntry {
  ResourceTemplate tmpl;
  detail::UriTemplate parsed;
  ResourceHandler handler;
};
struct PromptEntry {
  Prompt prompt;
  PromptHandler handler;
};

// The answers to one incoming message: sent at once for a single message, gathered into one array for a batch
// and sent when the last of its calls has answered.
class Replier {
 public:
  Replier(Session::Impl* s, bool batch) : s_(s), batch_(batch) {}
  bool Batch() const { return batch_; }
  void Reply(Json msg);
  // A reply whose text is already made.
  void Reply(Json msg, std::string text);
  void Expect() {
    std::lock_guard lk(mu_);
    ++outstanding_;
  }
  void Done();

 private:
  Session::Impl* s_;
  bool batch_;
  std::mutex mu_;
  Json gathered_ = Json::array();
  int outstanding_ = 1;
};

}  // namespace

// ---- Public helpers ----

Error RpcFailure(int code, std::string message, Json data) {
  return Error(std::move(message)).WithDetail(RpcError{code, std::move(data)});
}

Error ResourceNotFound(std::string_view uri) {
  return RpcFailure(kInvalidParams, "Resource not found", Json{{"uri", uri}});
}

namespace {
// The call running on this thread's flag of Committed.
thread_local std::atomic<bool>* committedHere = nullptr;
}  // namespace

void Committed() {
  if (committedHere) committedHere->store(true);
}

namespace {
// The steps the tool call running on this thread waits for before it answers (AnswerAfter).
thread_local std::vector<std::function<Status()>>* answerAfterHere = nullptr;

// The steps a tool's call said, waited for once its answer is made; those it never reached (the call ended
// first) go with it, on its thread.
struct afterSteps {
  std::vector<std::function<Status()>> list;
  afterSteps() { answerAfterHere = &list; }
  ~afterSteps() { answerAfterHere = nullptr; }
  afterSteps(const afterSteps&) = delete;
  afterSteps& operator=(const afterSteps&) = delete;
  // The first failure, each step run whatever the one before gave.
  Status run() {
    answerAfterHere = nullptr;
    Status st = Ok();
    for (auto& s : list) {
      Status one = s();
      if (st && !one) st = std::move(one);
    }
    list.clear();
    return st;
  }
};

}  // namespace

Status AnswerAfter(std::function<Status()> done) {
  if (!answerAfterHere) return done();
  answerAfterHere->push_back(std::move(done));
  return Ok();
}

Json TextContent(std::string_view text) { return {{"type", "text"}, {"text", text}}; }

Json ResourceLinkContent(const Resource& r) {
  Json o = toJson(r);
  o["type"] = "resource_link";
  return o;
}

Json EmbeddedResourceContent(const ResourceContents& c) { return {{"type", "resource"}, {"resource", toJson(c)}}; }

// ---- Server state ----

struct Server::Impl {
  Implementation info;
  ServerOptions opts;
  std::mutex mu;  // the tables and the session list
  std::vector<std::shared_ptr<const ToolEntry>> tools;
  std::vector<std::shared_ptr<const ResourceEntry>> resources;
  std::vector<std::shared_ptr<const TemplateEntry>> templates;
  std::vector<std::shared_ptr<const PromptEntry>> prompts;
  std::vector<Session::Impl*> sessions;
  std::uint64_t nextSession = 1;

  Json capabilities();
  void broadcastLocked(std::string_view method);
};

struct Session::Impl {
  struct InFlight {
    std::stop_source stop;
    bool cancelled = false;
    std::atomic<bool> committed{false};  // answered even when cancelled
  };
  struct Pending {
    bool done = false;
    Json result;
    std::optional<Error> error;
  };
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // A call read while the session ran as many as it may: it starts when a place frees.
  struct Queued {
    Json id;
    std::string key;
    std::shared_ptr<Replier> rep;
    std::function<answer(const Ctx&)> work;
    std::size_t bytes = 0;
  };
  // A call that could not start, to be answered once the lock is let go.
  struct Refused {
    Json id;
    std::shared_ptr<Replier> rep;
    std::string why;
  };

  Server::Impl* srv = nullptr;
  Session* self = nullptr;
  std::uint64_t id = 0;
  std::unique_ptr<Transport> tr;
  std::mutex writeMu;

  mutable std::mutex mu;  // everything below
  std::condition_variable_any cv;
  bool initialized = false;
  std::string version;
  Json clientCaps;
  bool closed = false;   // no request to the client can succeed any more
  bool closing = false;  // Close was called
  bool stoppedReading = false;  // the reader has read its last message
  bool ended = false;           // the reader has finished and the calls with it
  std::chrono::steady_clock::time_point stoppedAt;
  int waitingOnClient = 0;  // calls waiting for the client's answer to a request of ours
  int cancelledRunning = 0;  // calls cancelled that have not ended yet
  int answering = 0;         // calls done whose answers are being written: they keep their places meanwhile
  bool abandoning = false;   // the session is ending: no waiting call starts any more
  std::list<Queued> queued;  // in the order read
  std::size_t queuedBytes = 0;
  Status readStatus;
  std::map<std::string, std::shared_ptr<InFlight>> inflight;  // by the request id's JSON text
  std::map<std::int64_t, std::shared_ptr<Pending>> pending;
  std::int64_t nextId = 1;
  std::set<std::string> subscriptions;
  std::list<Worker> workers;
  std::jthread reader;

  std::atomic<int> writing{0};  // messages being written or waiting to be: the reader reads no more meanwhile
  std::atomic<std::uint64_t> dropped{0};

  Status send(const Json& msg) { return sendText(dump(msg)); }
  Status sendText(const std::string& text) {
    ++writing;
    Status st;
    {
      std::lock_guard lk(writeMu);
      st = tr->Write(text);
    }
    if (!st && Is(st.error(), kDropped)) ++dropped;
    if (--writing == 0) {
      // Taken and let go so that the reader, between its look at the count and its wait, misses no wake-up.
      { std::lock_guard lk(mu); }
      cv.notify_all();
    }
    return st;
  }

  void readLoop();
  void endSession();
  void failPendingLocked();
  void handleText(const std::string& text);
  void handleOne(const Json& msg, const std::shared_ptr<Replier>& rep, std::size_t bytes);
  void handleRequest(const Json& id, const std::string& method, const Json& params,
                     const std::shared_ptr<Replier>& rep, std::size_t bytes);
  // One request as the step of its method sees it.
  struct request {
    const Json& id;
    const std::string& method;
    const Json& params;
    Json meta;
    const std::shared_ptr<Replier>& rep;
    std::size_t bytes;
  };
  // Answers the request with "Invalid params: " and why.
  void invalid(const request& r, std::string_view why);
  // The steps of the methods, found by name in handleRequest's table.
  void ping(const request& r);
  void initializeRequest(const request& r);
  void toolsList(const request& r);
  void resourcesList(const request& r);
  void templatesList(const request& r);
  void promptsList(const request& r);
  void toolsCall(const request& r);
  void resourcesRead(const request& r);
  void promptsGet(const request& r);
  void subscription(const request& r);
  void handleNotification(const std::string& method, const Json& params);
  void handleResponse(const Json& msg);
  Json initialize(const Json& id, const Json& params);
  void spawn(const Json& id, const std::shared_ptr<Replier>& rep, std::size_t bytes,
             std::function<answer(const Ctx&)> work);
  // Whether one more call may run now.
  bool roomLocked() const {
    int freed = std::min(cancelledRunning, srv->opts.maxCalls);
    // A call whose answer waits on a client that reads nothing holds its place, so that such a client starts no
    // more calls (and their threads and memory) than the bound.
    return static_cast<int>(inflight.size()) + answering - waitingOnClient - freed < srv->opts.maxCalls;
  }
  // Starts the call on a thread of its own; the reason when it can't.
  std::optional<std::string> startLocked(Queued call);
  // Starts the waiting calls that have room now, in order.
  void pumpLocked(std::vector<Refused>& refused);
  void answerRefused(std::vector<Refused>& refused);
  Result<Json> call(const Ctx& ctx, std::string_view method, Json params);
};

namespace {

void Replier::Reply(Json msg) {
  if (!batch_) {
    (void)s_->send(msg);
    return;
  }
  std::lock_guard lk(mu_);
  gathered_.push_back(std::move(msg));
}

void Replier::Reply(Json msg, std::string text) {
  if (!batch_) {
    (void)s_->sendText(text);
    return;
  }
  std::lock_guard lk(mu_);
  gathered_.push_back(std::move(msg));
}

void Replier::Done() {
  if (!batch_) return;
  Json out;
  {
    std::lock_guard lk(mu_);
    if (--outstanding_ > 0 || gathered_.empty()) return;
    out = std::move(gathered_);
  }
  (void)s_->send(out);
}

}  // namespace

Json Server::Impl::capabilities() {
  Json caps = Json::object();
  if (!tools.empty()) caps["tools"] = {{"listChanged", true}};
  bool subscribable = opts.subscribe && opts.unsubscribe;
  if (!resources.empty() || !templates.empty() || subscribable) {
    caps["resources"] = {{"listChanged", true}};
    if (subscribable) caps["resources"]["subscribe"] = true;
  }
  if (!prompts.empty()) caps["prompts"] = {{"listChanged", true}};
  if (opts.capabilities.is_object()) caps.merge_patch(opts.capabilities);
  return caps;
}

void Server::Impl::broadcastLocked(std::string_view method) {
  Json msg = {{"jsonrpc", "2.0"}, {"method", method}};
  for (Session::Impl* s : sessions) {
    bool ready;
    {
      std::lock_guard lk(s->mu);
      ready = s->initialized && !s->closed;
    }
    if (ready) (void)s->send(msg);
  }
}

// ---- Server ----

Server::Server(Implementation impl, ServerOptions opts) : impl_(std::make_unique<Impl>()) {
  // Each call's thread would otherwise take a malloc arena of its own, 64 MiB of address space apiece.
  BoundMallocArenas();
  impl_->info = std::move(impl);
  impl_->opts = std::move(opts);
  if (impl_->opts.maxCalls < 1) impl_->opts.maxCalls = 1;
}

Server::~Server() = default;

Status Server::AddTool(Tool tool, ToolHandler handler) {
  if (tool.name.empty()) return Fail("a tool needs a name");
  if (!tool.inputSchema.is_null() &&
      !(tool.inputSchema.is_object() && tool.inputSchema.value("type", Json()) == Json("object"))) {
    return Fail("tool {}: the input schema must be an object schema", tool.name);
  }
  if (!handler) return Fail("tool {}: no handler", tool.name);
  auto e = std::make_shared<const ToolEntry>(ToolEntry{std::move(tool), std::move(handler)});
  std::lock_guard lk(impl_->mu);
  auto& v = impl_->tools;
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& t) { return t->tool.name == e->tool.name; });
  if (it != v.end()) {
    *it = e;
  } else {
    v.push_back(e);
  }
  impl_->broadcastLocked("notifications/tools/list_changed");
  return Ok();
}

Status Server::AddResource(Resource resource, ResourceHandler handler) {
  if (resource.uri.empty()) return Fail("a resource needs a URI");
  if (!handler) return Fail("resource {}: no reader", resource.uri);
  auto e = std::make_shared<const ResourceEntry>(ResourceEntry{std::move(resource), std::move(handler)});
  std::lock_guard lk(impl_->mu);
  auto& v = impl_->resources;
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& r) { return r->resource.uri == e->resource.uri; });
  if (it != v.end()) {
    *it = e;
  } else {
    v.push_back(e);
  }
  impl_->broadcastLocked("notifications/resources/list_changed");
  return Ok();
}

void Server::RemoveResources(std::span<const std::string> uris) {
  std::lock_guard lk(impl_->mu);
  auto& v = impl_->resources;
  auto before = v.size();
  std::erase_if(v, [&](const auto& r) { return std::find(uris.begin(), uris.end(), r->resource.uri) != uris.end(); });
  if (v.size() != before) impl_->broadcastLocked("notifications/resources/list_changed");
}

Status Server::AddResourceTemplate(ResourceTemplate tmpl, ResourceHandler handler) {
  auto parsed = detail::ParseUriTemplate(tmpl.uriTemplate);
  if (!parsed) return std::unexpected(parsed.error());
  if (!handler) return Fail("resource template {}: no reader", tmpl.uriTemplate);
  auto e =
      std::make_shared<const TemplateEntry>(TemplateEntry{std::move(tmpl), std::move(*parsed), std::move(handler)});
  std::lock_guard lk(impl_->mu);
  impl_->templates.push_back(std::move(e));
  impl_->broadcastLocked("notifications/resources/list_changed");
  return Ok();
}

Status Server::AddPrompt(Prompt prompt, PromptHandler handler) {
  if (prompt.name.empty()) return Fail("a prompt needs a name");
  if (!handler) return Fail("prompt {}: no handler", prompt.name);
  auto e = std::make_shared<const PromptEntry>(PromptEntry{std::move(prompt), std::move(handler)});
  std::lock_guard lk(impl_->mu);
  auto& v = impl_->prompts;
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& p) { return p->prompt.name == e->prompt.name; });
  if (it != v.end()) {
    *it = e;
  } else {
    v.push_back(e);
  }
  impl_->broadcastLocked("notifications/prompts/list_changed");
  return Ok();
}

void Server::ResourceUpdated(std::string_view uri) {
  Json msg = {{"jsonrpc", "2.0"}, {"method", "notifications/resources/updated"}, {"params", {{"uri", uri}}}};
  std::lock_guard lk(impl_->mu);
  for (Session::Impl* s : impl_->sessions) {
    bool subscribed;
    {
      std::lock_guard slk(s->mu);
      subscribed = !s->closed && s->subscriptions.contains(std::string(uri));
    }
    if (subscribed) (void)s->send(msg);
  }
}

std::shared_ptr<Session> Server::Connect(std::unique_ptr<Transport> transport) {
  auto impl = std::make_unique<Session::Impl>();
  impl->srv = impl_.get();
  impl->tr = std::move(transport);
  Session::Impl* raw = impl.get();
  std::shared_ptr<Session> s(new Session(std::move(impl)));
  raw->self = s.get();
  {
    std::lock_guard lk(impl_->mu);
    raw->id = impl_->nextSession++;
    impl_->sessions.push_back(raw);
  }
  try {
    raw->reader = std::jthread([raw] { raw->readLoop(); });
  } catch (const std::exception& e) {
    // No reader: the session has ended before it began, and Wait says why.
    {
      std::lock_guard lk(raw->mu);
      raw->readStatus = Fail("can't start the session: {}", e.what());
    }
    raw->endSession();
  }
  return s;
}

Status Server::Run(std::unique_ptr<Transport> transport) { return Connect(std::move(transport))->Wait(); }

// ---- Session: reading and dispatch ----

void Session::Impl::readLoop() {
  // The input ended while answers waited to be written: from then on a write waits only the stall.
  bool ended = false;
  for (;;) {
    // A client that does not read its answers is not read from either: its calls end, their answers wait in
    // writes, and no new request starts a call (and its thread and memory) meanwhile.
    // A client that has ended its input while it waits gets its answers if it reads them; one that reads none has
    // its answers dropped after the stall, and the session ends then, whatever requests are still buffered.
    {
      std::unique_lock lk(mu);
      while (!cv.wait_for(lk, kHangupLook, [&] { return writing.load() == 0 || closing || (ended && dropped > 0); })) {
        if (ended) continue;
        lk.unlock();
        ended = tr->InputEnded();
        if (ended) tr->EndWrites(srv->opts.endStall);
        lk.lock();
      }
    }
    if (ended && dropped > 0) break;
    Result<std::string> text = FailCode(kEndOfInput, "");
    try {
      text = tr->Read();
    } catch (const std::bad_alloc& e) {
      // Out of memory for the message: what was read stays buffered, so the message is read again once a call
      // has ended and given its memory back. With none running, none will: the session ends.
      std::unique_lock lk(mu);
      if (inflight.empty() || closing) {
        readStatus = Fail("reading a message: {}", e.what());
        break;
      }
      std::size_t running = inflight.size();
      cv.wait_for(lk, kHangupLook, [&] { return inflight.size() < running || closing; });
      continue;
    } catch (const std::exception& e) {
      std::lock_guard lk(mu);
      readStatus = Fail("reading a message: {}", e.what());
      break;
    }
    if (text) {
      // A request answered here (a listing, a ping) is written by this thread, which then can't look at the input
      // while the write waits: an input that has ended bounds that write by the stall before it starts.
      if (!ended) {
        ended = tr->InputEnded();
        if (ended) tr->EndWrites(srv->opts.endStall);
      }
      // Handlers do not throw; this keeps a library fault in one message from ending the process, and a request
      // still has its answer under its id.
      try {
        handleText(*text);
      } catch (const std::bad_alloc& e) {
        try {
          (void)send(errorMessage(idOf(*text), kBusy, fmt::format("Server busy: out of memory for the request ({})",
                                                                  e.what())));
        } catch (const std::exception&) {
        }
      } catch (const std::exception& e) {
        try {
          (void)send(errorMessage(idOf(*text), kInternalError, fmt::format("Internal error: {}", e.what())));
        } catch (const std::exception&) {
        }
      }
      continue;
    }
    if (Is(text.error(), kTooLarge)) {
      const SkippedMessage* ends = Detail<SkippedMessage>(text.error());
      (void)send(errorMessage(ends ? idOfEnds(ends->head, ends->tail) : Json(nullptr), kInvalidRequest,
                              text.error().Message()));
      continue;
    }
    if (!Is(text.error(), kEndOfInput)) {
      std::lock_guard lk(mu);
      readStatus = std::unexpected(text.error());
    }
    break;
  }
  endSession();
}

void Session::Impl::failPendingLocked() {
  closed = true;
  for (auto& [_, p] : pending) {
    if (!p->done) {
      p->done = true;
      p->error = Error("the session has ended");
    }
  }
  pending.clear();
  cv.notify_all();
}

void Session::Impl::endSession() {
  std::list<Worker> running;
  std::list<Queued> unstarted;
  {
    std::unique_lock lk(mu);
    failPendingLocked();
    stoppedReading = true;
    stoppedAt = std::chrono::steady_clock::now();
    cv.notify_all();
    if (!closing) {
      // At the end of the input the calls under way, and those waiting their turn, may still answer, for a while.
      cv.wait_for(lk, srv->opts.endGrace, [&] { return (inflight.empty() && queued.empty()) || closing; });
    }
    // From here no waiting call starts, so that every call's thread is among those joined below.
    abandoning = true;
    unstarted.swap(queued);
    queuedBytes = 0;
    for (auto& [_, f] : inflight) f->stop.request_stop();
    running.swap(workers);
  }
  // A call whose answer waits on a client that reads nothing would keep the session from ending.
  tr->EndWrites(srv->opts.endStall);
  for (Queued& q : unstarted) {
    q.rep->Reply(errorMessage(q.id, kBusy, "Server busy: the session ended before the call could start"));
    q.rep->Done();
  }
  unstarted.clear();
  running.clear();  // joins every call still running
  {
    std::lock_guard lk(srv->mu);
    std::erase(srv->sessions, this);
  }
  std::lock_guard lk(mu);
  ended = true;
  cv.notify_all();
}

void Session::Impl::handleText(const std::string& text) {
  if (nestingDepth(text) > kMaxDepth) {
    (void)send(errorMessage(nullptr, kParseError, fmt::format("Parse error: nested deeper than {} levels", kMaxDepth)));
    return;
  }
  Json msg = Json::parse(text, nullptr, false);
  if (msg.is_discarded()) {
    // JSON that is whole but for its bytes is a request all the same: its answer goes under its id.
    if (!utf8::Valid(text)) {
      (void)send(errorMessage(idOf(text), kParseError, "Parse error: the message isn't valid UTF-8"));
      return;
    }
    (void)send(errorMessage(nullptr, kParseError, "Parse error"));
    return;
  }
  if (!msg.is_array()) {
    handleOne(msg, std::make_shared<Replier>(this, false), text.size());
    return;
  }
  std::string v;
  {
    std::lock_guard lk(mu);
    v = version;
  }
  if (v != kBatchVersion) {
    (void)send(errorMessage(nullptr, kInvalidRequest,
                            v.empty() ? std::string("Invalid Request: no batches before initialize")
                                      : fmt::format("Invalid Request: protocol version {} has no batches", v)));
    return;
  }
  if (msg.empty()) {
    (void)send(errorMessage(nullptr, kInvalidRequest, "Invalid Request: an empty batch"));
    return;
  }
  auto rep = std::make_shared<Replier>(this, true);
  std::size_t share = text.size() / msg.size() + 1;
  for (const Json& one : msg) {
    if (one.is_array()) {
      rep->Reply(errorMessage(nullptr, kInvalidRequest, "Invalid Request: a batch inside a batch"));
    } else {
      handleOne(one, rep, share);
    }
  }
  rep->Done();
}

void Session::Impl::handleOne(const Json& msg, const std::shared_ptr<Replier>& rep, std::size_t bytes) {
  if (!msg.is_object()) {
    rep->Reply(errorMessage(nullptr, kInvalidRequest, "Invalid Request: a message is a JSON object"));
    return;
  }
  auto idIt = msg.find("id");
  bool hasId = idIt != msg.end();
  bool goodId = hasId && (idIt->is_string() || idIt->is_number_integer());
  Json id = goodId ? *idIt : Json(nullptr);
  auto rpc = msg.find("jsonrpc");
  if (rpc == msg.end() || *rpc != "2.0") {
    rep->Reply(errorMessage(id, kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\""));
    return;
  }
  auto m = msg.find("method");
  if (m == msg.end()) {
    if (goodId && (msg.contains("result") || msg.contains("error"))) {
      handleResponse(msg);
      return;
    }
    rep->Reply(errorMessage(id, kInvalidRequest, "Invalid Request: not a request, a notification or a response"));
    return;
  }
  if (!m->is_string()) {
    rep->Reply(errorMessage(id, kInvalidRequest, "Invalid Request: method must be a string"));
    return;
  }
  Json params = msg.value("params", Json());
  if (!hasId) {
    handleNotification(m->get<std::string>(), params);
    return;
  }
  if (!goodId) {
    rep->Reply(errorMessage(nullptr, kInvalidRequest, "Invalid Request: an id is a string or an integer"));
    return;
  }
  if (!params.is_null() && !params.is_object()) {
    rep->Reply(errorMessage(id, kInvalidParams, "Invalid params: params must be an object"));
    return;
  }
  if (params.is_null()) params = Json::object();
  handleRequest(id, m->get<std::string>(), params, rep, bytes);
}

void Session::Impl::handleNotification(const std::string& method, const Json& params) {
  if (method == "notifications/cancelled") {
    if (!params.is_object() || !params.contains("requestId")) return;
    const std::string key = params["requestId"].dump();
    std::vector<Refused> refused;
    std::shared_ptr<Replier> dropped;
    {
      std::lock_guard lk(mu);
      if (auto it = inflight.find(key); it != inflight.end()) {
        // Its place is free at once: the next call need not wait for this one to notice its cancellation.
        if (!it->second->cancelled) ++cancelledRunning;
        it->second->cancelled = true;
        it->second->stop.request_stop();
      } else if (auto q = std::find_if(queued.begin(), queued.end(), [&](const Queued& c) { return c.key == key; });
                 q != queued.end()) {
        // A call that hadn't started never will; like any cancelled call it gets no answer.
        queuedBytes -= q->bytes;
        dropped = std::move(q->rep);
        queued.erase(q);
      }
      pumpLocked(refused);
    }
    cv.notify_all();
    if (dropped) dropped->Done();
    answerRefused(refused);
  } else if (method == "notifications/roots/list_changed") {
    if (srv->opts.rootsListChanged) srv->opts.rootsListChanged(*self);
  }
  // notifications/initialized, progress and anything unknown need nothing.
}

void Session::Impl::handleResponse(const Json& msg) {
  const Json& id = msg["id"];
  if (!id.is_number_integer()) return;
  std::lock_guard lk(mu);
  auto it = pending.find(id.get<std::int64_t>());
  if (it == pending.end()) return;
  auto p = it->second;
  pending.erase(it);
  p->done = true;
  if (auto e = msg.find("error"); e != msg.end()) {
    int code = kInternalError;
    std::string text = "the client failed the request";
    if (e->is_object()) {
      if (auto c = e->find("code"); c != e->end() && c->is_number_integer()) code = c->get<int>();
      if (auto t = e->find("message"); t != e->end() && t->is_string()) text = t->get<std::string>();
    }
    p->error = RpcFailure(code, fmt::format("client: {}", text), e->is_object() ? e->value("data", Json()) : Json());
  } else {
    p->result = msg["result"];
  }
  cv.notify_all();
}

Json Session::Impl::initialize(const Json& id, const Json& params) {
  auto pv = params.find("protocolVersion");
  if (pv == params.end() || !pv->is_string()) {
    return errorMessage(id, kInvalidParams, "Invalid params: initialize needs protocolVersion");
  }
  std::string asked = pv->get<std::string>();
  std::string chosen(kVersions[0]);
  for (std::string_view v : kVersions) {
    if (v == asked) chosen = asked;
  }
  Json result = {{"protocolVersion", chosen}};
  {
    std::lock_guard lk(srv->mu);
    result["capabilities"] = srv->capabilities();
  }
  Json info = {{"name", srv->info.name}, {"version", srv->info.version}};
  if (!srv->info.title.empty()) info["title"] = srv->info.title;
  result["serverInfo"] = std::move(info);
  if (!srv->opts.instructions.empty()) result["instructions"] = srv->opts.instructions;
  std::lock_guard lk(mu);
  auto caps = params.find("capabilities");
  clientCaps = caps != params.end() && caps->is_object() ? *caps : Json::object();
  version = chosen;
  return resultMessage(id, std::move(result));
}

void Session::Impl::invalid(const request& r, std::string_view why) {
  r.rep->Reply(errorMessage(r.id, kInvalidParams, fmt::format("Invalid params: {}", why)));
}

void Session::Impl::handleRequest(const Json& id, const std::string& method, const Json& params,
                                  const std::shared_ptr<Replier>& rep, std::size_t bytes) {
  // Built once: the method's step, whether it waits for the session to be initialized, and whether it is one of
  // the subscription methods, which are found only when the server takes subscriptions.
  struct entry {
    void (Impl::*run)(const request&);
    bool afterInit;
    bool subscription;
  };
  static const std::map<std::string, entry, std::less<>> methods = {
      {"ping", {&Impl::ping, false, false}},
      {"initialize", {&Impl::initializeRequest, false, false}},
      {"tools/list", {&Impl::toolsList, true, false}},
      {"resources/list", {&Impl::resourcesList, true, false}},
      {"resources/templates/list", {&Impl::templatesList, true, false}},
      {"prompts/list", {&Impl::promptsList, true, false}},
      {"tools/call", {&Impl::toolsCall, true, false}},
      {"resources/read", {&Impl::resourcesRead, true, false}},
      {"prompts/get", {&Impl::promptsGet, true, false}},
      {"resources/subscribe", {&Impl::subscription, true, true}},
      {"resources/unsubscribe", {&Impl::subscription, true, true}},
  };
  const request r{id, method, params, params.value("_meta", Json()), rep, bytes};
  auto it = methods.find(method);
  if (it == methods.end() || (it->second.subscription && !(srv->opts.subscribe && srv->opts.unsubscribe))) {
    rep->Reply(errorMessage(id, kMethodNotFound, fmt::format("Method not found: {}", method)));
    return;
  }
  if (it->second.afterInit) {
    bool ready;
    {
      std::lock_guard lk(mu);
      ready = initialized;
    }
    if (!ready) {
      rep->Reply(errorMessage(id, kInvalidRequest, "Invalid Request: the session is not initialized"));
      return;
    }
  }
  (this->*it->second.run)(r);
}

void Session::Impl::ping(const request& r) { r.rep->Reply(resultMessage(r.id, Json::object())); }

void Session::Impl::initializeRequest(const request& r) {
  bool again;
  {
    std::lock_guard lk(mu);
    again = !version.empty();
  }
  if (again || r.rep->Batch()) {
    r.rep->Reply(
        errorMessage(r.id, kInvalidRequest,
                     again ? "Invalid Request: already initialized" : "Invalid Request: initialize in a batch"));
    return;
  }
  // Initialised before the answer is written, under the write lock, so that a list change made as soon as
  // the client has the answer is announced, and never ahead of the answer.
  Json reply = initialize(r.id, r.params);
  std::string text = dump(reply);
  std::lock_guard w(writeMu);
  {
    std::lock_guard lk(mu);
    initialized = reply.contains("result");
  }
  (void)tr->Write(text);
}

namespace {

// A list method's answer: what the server registered, each entry as its record, under the list's key.
template <typename Entries, typename Record>
Json listed(std::mutex& mu, const Entries& entries, Record record) {
  Json list = Json::array();
  std::lock_guard lk(mu);
  for (const auto& e : entries) list.push_back(toJson(record(*e)));
  return list;
}

}  // namespace

void Session::Impl::toolsList(const request& r) {
  Json list = listed(srv->mu, srv->tools, [](const auto& e) -> const auto& { return e.tool; });
  r.rep->Reply(resultMessage(r.id, {{"tools", std::move(list)}}));
}

void Session::Impl::resourcesList(const request& r) {
  Json list = listed(srv->mu, srv->resources, [](const auto& e) -> const auto& { return e.resource; });
  r.rep->Reply(resultMessage(r.id, {{"resources", std::move(list)}}));
}

void Session::Impl::templatesList(const request& r) {
  Json list = listed(srv->mu, srv->templates, [](const auto& e) -> const auto& { return e.tmpl; });
  r.rep->Reply(resultMessage(r.id, {{"resourceTemplates", std::move(list)}}));
}

void Session::Impl::promptsList(const request& r) {
  Json list = listed(srv->mu, srv->prompts, [](const auto& e) -> const auto& { return e.prompt; });
  r.rep->Reply(resultMessage(r.id, {{"prompts", std::move(list)}}));
}

void Session::Impl::toolsCall(const request& r) {
  auto name = r.params.find("name");
  if (name == r.params.end() || !name->is_string()) return invalid(r, "tools/call needs a tool name");
  Json args = r.params.value("arguments", Json::object());
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) return invalid(r, "arguments must be an object");
  const std::string& wanted = name->get_ref<const std::string&>();
  std::shared_ptr<const ToolEntry> tool;
  {
    std::lock_guard lk(srv->mu);
    for (const auto& t : srv->tools) {
      if (t->tool.name == wanted) tool = t;
    }
  }
  if (!tool) return invalid(r, fmt::format("unknown tool \"{}\"", wanted));
  spawn(r.id, r.rep, r.bytes, [this, tool, args = std::move(args), meta = r.meta, id = r.id](const Ctx& ctx) {
    afterSteps after;
    CallToolResult res;
    std::string text;  // the structured content's, once written
    const Json& in = tool->tool.inputSchema;
    // A name the tool does not take is told as such, with those it takes, before the required one it was probably
    // meant to be is found missing.
    if (auto unknown = in.is_null() ? std::nullopt : FirstUnknownKey(in, args)) {
      res = toolError(fmt::format("invalid arguments for {0}: \"{1}\" is not an argument of {0}; it takes {2}",
                                  tool->tool.name, unknown->key, unknown->keys));
    } else if (auto ok = in.is_null() ? Ok() : Validate(in, args); !ok) {
      res = toolError(fmt::format("invalid arguments for {}: {}", tool->tool.name, ok.error().Message()));
    } else {
      ToolCall call{{ctx, *self, meta}, tool->tool.name, nullptr};
      auto r = tool->handler(call, args);
      if (!r) {
        res = toolError(r.error().Message());
      } else {
        res = std::move(*r);
        const Json& out = tool->tool.outputSchema;
        const bool checked = !res.isError && !out.is_null();
        if (checked && res.structuredContent.is_null()) {
          res = toolError(fmt::format("tool {} gave no structured content", tool->tool.name));
        } else if (auto written = checkAndWrite(checked ? &out : nullptr, res); !written) {
          res = toolError(fmt::format("tool {} gave a result its output schema refuses: {}", tool->tool.name,
                                      written.error().Message()));
        } else {
          text = std::move(*written);
        }
      }
    }
    const bool failed = res.isError;
    auto ans = toolAnswer(id, std::move(res), text);
    // The answer goes out only once what the handler left to finish is done: it says what was done.
    Status st = after.run();
    if (!st && !failed) return toolAnswer(id, toolError(st.error().Message()), "");
    return ans;
  });
}

void Session::Impl::resourcesRead(const request& r) {
  auto uri = r.params.find("uri");
  if (uri == r.params.end() || !uri->is_string()) return invalid(r, "resources/read needs a uri");
  std::string u = uri->get<std::string>();
  ResourceHandler handler;
  {
    std::lock_guard lk(srv->mu);
    for (const auto& res : srv->resources) {
      if (res->resource.uri == u) handler = res->handler;
    }
    for (const auto& t : srv->templates) {
      if (!handler && MatchUriTemplate(t->parsed, u)) handler = t->handler;
    }
  }
  if (!handler) {
    r.rep->Reply(errorMessage(r.id, ResourceNotFound(u)));
    return;
  }
  spawn(r.id, r.rep, r.bytes, [this, handler, u, meta = r.meta, id = r.id](const Ctx& ctx) {
    ResourceRead read{{ctx, *self, meta}, u};
    auto r = handler(read);
    if (!r) return errorMessage(id, r.error());
    Json contents = Json::array();
    for (const ResourceContents& c : r->contents) contents.push_back(toJson(c));
    Json out = {{"contents", std::move(contents)}};
    putMeta(out, r->meta);
    return resultMessage(id, std::move(out));
  });
}

void Session::Impl::promptsGet(const request& r) {
  auto name = r.params.find("name");
  if (name == r.params.end() || !name->is_string()) return invalid(r, "prompts/get needs a prompt name");
  std::map<std::string, std::string> args;
  if (auto a = r.params.find("arguments"); a != r.params.end() && !a->is_null()) {
    if (!a->is_object()) return invalid(r, "arguments must be an object");
    for (const auto& [k, v] : a->items()) {
      if (!v.is_string()) return invalid(r, fmt::format("argument {} must be a string", k));
      args[k] = v.get<std::string>();
    }
  }
  const std::string& wanted = name->get_ref<const std::string&>();
  std::shared_ptr<const PromptEntry> prompt;
  {
    std::lock_guard lk(srv->mu);
    for (const auto& p : srv->prompts) {
      if (p->prompt.name == wanted) prompt = p;
    }
  }
  if (!prompt) return invalid(r, fmt::format("unknown prompt \"{}\"", wanted));
  spawn(r.id, r.rep, r.bytes, [this, prompt, args = std::move(args), meta = r.meta, id = r.id](const Ctx& ctx) {
    PromptGet get{{ctx, *self, meta}, prompt->prompt.name, args};
    auto r = prompt->handler(get);
    if (!r) return errorMessage(id, r.error());
    Json messages = Json::array();
    for (const PromptMessage& m : r->messages) messages.push_back({{"role", m.role}, {"content", m.content}});
    Json out = {{"messages", std::move(messages)}};
    putText(out, "description", r->description);
    putMeta(out, r->meta);
    return resultMessage(id, std::move(out));
  });
}

void Session::Impl::subscription(const request& r) {
  auto uri = r.params.find("uri");
  if (uri == r.params.end() || !uri->is_string()) return invalid(r, fmt::format("{} needs a uri", r.method));
  std::string u = uri->get<std::string>();
  bool sub = r.method == "resources/subscribe";
  Status st = sub ? srv->opts.subscribe(*self, u) : srv->opts.unsubscribe(*self, u);
  if (!st) {
    r.rep->Reply(errorMessage(r.id, st.error()));
    return;
  }
  {
    std::lock_guard lk(mu);
    if (sub) {
      subscriptions.insert(u);
    } else {
      subscriptions.erase(u);
    }
  }
  r.rep->Reply(resultMessage(r.id, Json::object()));
}

void Session::Impl::spawn(const Json& id, const std::shared_ptr<Replier>& rep, std::size_t bytes,
                          std::function<answer(const Ctx&)> work) {
  std::string key = id.dump();
  std::vector<Refused> refused;
  {
    std::unique_lock lk(mu);
    bool waiting = std::any_of(queued.begin(), queued.end(), [&](const Queued& c) { return c.key == key; });
    if (inflight.contains(key) || waiting) {
      lk.unlock();
      rep->Reply(errorMessage(id, kInvalidRequest, "Invalid Request: a request with this id is still running"));
      return;
    }
    if (!queued.empty() || !roomLocked()) {
      // The reader reads on meanwhile, so that a cancellation or the end of the input behind it is seen; what
      // waits is bounded, and a request past the bound is answered at once.
      const auto& o = srv->opts;
      if (static_cast<int>(queued.size()) >= o.maxWaiting || queuedBytes + bytes > o.maxWaitingBytes) {
        std::size_t n = queued.size();
        lk.unlock();
        rep->Reply(errorMessage(id, kBusy,
                                fmt::format("Server busy: {} calls are running and {} more wait to start; send fewer "
                                            "at once",
                                            o.maxCalls, n)));
        return;
      }
      rep->Expect();
      queuedBytes += bytes;
      queued.push_back(Queued{id, std::move(key), rep, std::move(work), bytes});
      return;
    }
    rep->Expect();
    if (auto why = startLocked(Queued{id, std::move(key), rep, std::move(work), bytes}))
      refused.push_back(Refused{id, rep, std::move(*why)});
  }
  answerRefused(refused);
}

std::optional<std::string> Session::Impl::startLocked(Queued call) {
  // The finished calls' threads are joined, whichever thread starts the next, so that their stacks go back.
  std::erase_if(workers, [](const Worker& w) { return w.done->load(); });
  auto flight = std::make_shared<InFlight>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  if (closing) flight->stop.request_stop();
  const std::string key = call.key;
  inflight.emplace(key, flight);
  auto body = [this, rep = call.rep, flight, done, key, id = call.id, work = std::move(call.work)] {
    Ctx ctx;
    ctx.stop = flight->stop.get_token();
    Json reply;
    std::string text;
    // Kept without allocating, since the fault may be that memory ran out.
    char fault[256] = {};
    bool failed = false, noMemory = false;
    committedHere = &flight->committed;
    // What the call lets go of goes once its answer is out.
    std::optional<HoldFrees> hold(std::in_place);
    try {
      answer a = work(ctx);
      reply = std::move(a.msg);
      text = a.text.empty() ? dump(reply) : std::move(a.text);
      if (text.size() > srv->opts.maxReplyBytes) {
        reply = tooLarge(id, reply, text.size(), srv->opts.maxReplyBytes);
        text = dump(reply);
      }
    } catch (const std::bad_alloc& e) {
      failed = noMemory = true;
      std::snprintf(fault, sizeof fault, "%s", e.what());
    } catch (const std::exception& e) {
      failed = true;
      std::snprintf(fault, sizeof fault, "%s", e.what());
    }
    committedHere = nullptr;
    bool cancelled;
    std::vector<Refused> refused;
    {
      std::lock_guard lk2(mu);
      if (flight->cancelled) --cancelledRunning;
      cancelled = flight->cancelled && !flight->committed.load();
      inflight.erase(key);
      if (!cancelled) ++answering;
      pumpLocked(refused);
    }
    cv.notify_all();
    // A cancelled request gets no answer, the client has stopped waiting for it, unless it did what it can't take
    // back. Memory that runs out on the way
    // is said under the request's own id, in an answer made without the reply that couldn't be.
    if (!cancelled) {
      try {
        if (failed) {
          reply = noMemory ? errorMessage(id, kBusy, fmt::format("Server busy: out of memory for the call ({})", fault))
                           : errorMessage(id, kInternalError, fmt::format("Internal error: {}", fault));
          text = dump(reply);
        }
        rep->Reply(std::move(reply), std::move(text));
        hold.reset();
      } catch (const std::exception&) {
        reply = nullptr;
        text.clear();
        text.shrink_to_fit();
        char line[512];
        std::snprintf(line, sizeof line,
                      R"({"jsonrpc":"2.0","id":%s,"error":{"code":%d,"message":"Server busy: out of memory for the )"
                      R"(answer"}})",
                      key.c_str(), kBusy);
        try {
          (void)sendText(line);
        } catch (const std::exception&) {
        }
      }
    }
    hold.reset();
    try {
      rep->Done();
    } catch (const std::exception&) {
    }
    if (!cancelled) {
      std::lock_guard lk2(mu);
      --answering;
      pumpLocked(refused);
    }
    cv.notify_all();
    try {
      answerRefused(refused);
    } catch (const std::exception&) {
    }
    done->store(true);
  };
  // Out of threads or memory, the call is refused like one past the limit, and the session goes on.
  try {
    workers.push_back(Worker{std::jthread(), done});
    try {
      workers.back().thread = std::jthread(std::move(body));
    } catch (...) {
      workers.pop_back();
      throw;
    }
  } catch (const std::exception& e) {
    inflight.erase(key);
    return std::string(e.what());
  }
  return std::nullopt;
}

void Session::Impl::pumpLocked(std::vector<Refused>& refused) {
  while (!queued.empty() && !abandoning && roomLocked()) {
    Queued next = std::move(queued.front());
    queued.pop_front();
    queuedBytes -= next.bytes;
    Json id = next.id;
    auto rep = next.rep;
    if (auto why = startLocked(std::move(next))) refused.push_back(Refused{std::move(id), std::move(rep), std::move(*why)});
  }
}

void Session::Impl::answerRefused(std::vector<Refused>& refused) {
  for (Refused& r : refused) {
    r.rep->Reply(errorMessage(r.id, kBusy, fmt::format("Server busy: no call can start now ({})", r.why)));
    r.rep->Done();
  }
  refused.clear();
}

// ---- Session: requests to the client ----

Result<Json> Session::Impl::call(const Ctx& ctx, std::string_view method, Json params) {
  auto p = std::make_shared<Pending>();
  std::int64_t reqId;
  {
    std::lock_guard lk(mu);
    if (closed) return Fail("{}: the session has ended", method);
    reqId = nextId++;
    pending.emplace(reqId, p);
  }
  Json msg = {{"jsonrpc", "2.0"}, {"id", reqId}, {"method", method}};
  if (!params.is_null()) msg["params"] = std::move(params);
  if (auto st = send(msg); !st) {
    std::lock_guard lk(mu);
    pending.erase(reqId);
    return FailWrap(st.error(), "{}: ", method);
  }
  std::unique_lock lk(mu);
  auto ready = [&] { return p->done; };
  ++waitingOnClient;
  {
    // A call that waits on the client frees its place for the next.
    std::vector<Refused> refused;
    pumpLocked(refused);
    if (!refused.empty()) {
      lk.unlock();
      answerRefused(refused);
      lk.lock();
    }
  }
  cv.notify_all();
  if (ctx.deadline) {
    cv.wait_until(lk, ctx.stop, *ctx.deadline, ready);
  } else {
    cv.wait(lk, ctx.stop, ready);
  }
  --waitingOnClient;
  if (!p->done) {
    pending.erase(reqId);
    lk.unlock();
    Status why = ctx.Err();
    if (why) why = FailCode(kCanceled, "canceled");
    (void)send({{"jsonrpc", "2.0"},
                {"method", "notifications/cancelled"},
                {"params", {{"requestId", reqId}, {"reason", why.error().Message()}}}});
    return FailWrap(why.error(), "{}: ", method);
  }
  if (p->error) return std::unexpected(*p->error);
  return std::move(p->result);
}

// ---- Session ----

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Session::~Session() {
  Close();
  (void)Wait();
}

std::uint64_t Session::Id() const { return impl_->id; }

Json Session::ClientCapabilities() const {
  std::lock_guard lk(impl_->mu);
  return impl_->clientCaps;
}

std::string Session::ProtocolVersion() const {
  std::lock_guard lk(impl_->mu);
  return impl_->version;
}

Result<Json> Session::Call(const Ctx& ctx, std::string_view method, Json params) {
  return impl_->call(ctx, method, std::move(params));
}

Result<std::vector<Root>> Session::ListRoots(const Ctx& ctx) {
  if (!ClientCapabilities().contains("roots")) return Fail("roots/list: the client offers no roots");
  auto r = Call(ctx, "roots/list", Json::object());
  if (!r) return std::unexpected(r.error());
  const Json* list = r->is_object() && r->contains("roots") ? &(*r)["roots"] : nullptr;
  if (list == nullptr || !list->is_array()) return Fail("roots/list: the client's answer has no list of roots");
  std::vector<Root> roots;
  for (const Json& one : *list) {
    if (!one.is_object() || !one.contains("uri") || !one["uri"].is_string()) continue;
    Root root{one["uri"].get<std::string>(), {}};
    if (auto n = one.find("name"); n != one.end() && n->is_string()) root.name = n->get<std::string>();
    roots.push_back(std::move(root));
  }
  return roots;
}

Result<ElicitResult> Session::Elicit(const Ctx& ctx, const ElicitRequest& req) {
  if (!ClientCapabilities().contains("elicitation")) return Fail("elicitation: the client cannot ask its user");
  Json schema =
      req.requestedSchema.is_null() ? Json{{"type", "object"}, {"properties", Json::object()}} : req.requestedSchema;
  auto r = Call(ctx, "elicitation/create", {{"message", req.message}, {"requestedSchema", std::move(schema)}});
  if (!r) return std::unexpected(r.error());
  ElicitResult out;
  if (r->is_object()) {
    if (auto a = r->find("action"); a != r->end() && a->is_string()) out.action = a->get<std::string>();
    if (auto c = r->find("content"); c != r->end() && c->is_object()) out.content = *c;
  }
  if (out.action != "accept" && out.action != "decline" && out.action != "cancel") {
    return Fail("elicitation: the client answered with no valid action");
  }
  if (out.action != "accept") out.content = nullptr;
  return out;
}

void Session::Close() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->closing = true;
    for (auto& [_, f] : impl_->inflight) f->stop.request_stop();
    impl_->failPendingLocked();
  }
  impl_->tr->Close();
  // The reader itself may be waiting to write to a client that reads nothing.
  impl_->tr->EndWrites(impl_->srv->opts.endStall);
}

Status Session::Wait() {
  std::unique_lock lk(impl_->mu);
  impl_->cv.wait(lk, [&] { return impl_->ended; });
  return impl_->readStatus;
}

std::optional<Status> Session::Wait(std::chrono::milliseconds callGrace) {
  std::unique_lock lk(impl_->mu);
  impl_->cv.wait(lk, [&] { return impl_->stoppedReading || impl_->ended; });
  if (!impl_->cv.wait_until(lk, impl_->stoppedAt + callGrace, [&] { return impl_->ended; })) return std::nullopt;
  return impl_->readStatus;
}

std::uint64_t Session::Dropped() const { return impl_->dropped.load(); }

}  // namespace qel::mcpkit
