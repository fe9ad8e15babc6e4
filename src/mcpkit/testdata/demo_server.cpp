// A small MCP server over standard input and output, for driving the library with a real client
// (testdata/client/client.mjs): typed tools, a failing tool, the client's roots, an elicitation, a call that
// waits to be cancelled, resources, a template, a view, a subscription and a prompt.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mcpkit/server.h"
#include "mcpkit/tool.h"

namespace mk = qel::mcpkit;
using mk::Embed;
using mk::Field;
using mk::Json;
using mk::OmitEmpty;

namespace {

// Registers tools, resources and a prompt on one server, then serves them over the standard
// streams until the run ends. A typed tool takes one record and returns another: their Fields
// tuples describe the members for the schemas, for decoding arguments and for encoding results, so
// a handler sees plain structs. Resource readers build their answers through one shared helper,
// and three atomic counters carry what the callbacks and the waiting tool saw to the tool that
// reports them. The registrations in main come before the run, and a failed one ends the process
// before a message is read.
struct addIn {
  double a = 0, b = 0;
  static constexpr auto Fields() {
    return std::tuple{Field("a", &addIn::a, "the first number"), Field("b", &addIn::b, "the second number")};
  }
};
struct addOut {
  double sum = 0;
  static constexpr auto Fields() { return std::tuple{Field("sum", &addOut::sum, "a plus b")}; }
};

struct whoIn {
  std::string name;
  static constexpr auto Fields() { return std::tuple{Field("name", &whoIn::name, "who to greet")}; }
};
struct greetIn {
  whoIn who;
  bool excited = false;
  std::vector<std::string> also;
  static constexpr auto Fields() {
    return std::tuple{Embed(&greetIn::who), Field("excited", &greetIn::excited, "end with !", OmitEmpty),
                      Field("also", &greetIn::also, "more names", OmitEmpty)};
  }
};
struct greetOut {
  std::string greeting;
  static constexpr auto Fields() { return std::tuple{Field("greeting", &greetOut::greeting)}; }
};

struct rootOut {
  std::string uri, name;
  static constexpr auto Fields() {
    return std::tuple{Field("uri", &rootOut::uri), Field("name", &rootOut::name, "", OmitEmpty)};
  }
};
struct rootsOut {
  std::vector<rootOut> roots;
  static constexpr auto Fields() { return std::tuple{Field("roots", &rootsOut::roots, "the client's roots")}; }
};

struct askIn {
  std::string message;
  // Raw JSON rather than a record, because the caller chooses the schema; the handler hands it to
  // the client without looking inside.
  Json requestedSchema;
  static constexpr auto Fields() {
    return std::tuple{Field("message", &askIn::message),
                      Field("requestedSchema", &askIn::requestedSchema, "", OmitEmpty)};
  }
};
struct askOut {
  std::string action;
  Json content;
  static constexpr auto Fields() {
    return std::tuple{Field("action", &askOut::action), Field("content", &askOut::content, "", OmitEmpty)};
  }
};

struct statsOut {
  int cancelled = 0, rootsChanged = 0, waiting = 0;
  static constexpr auto Fields() {
    return std::tuple{Field("cancelled", &statsOut::cancelled), Field("rootsChanged", &statsOut::rootsChanged),
                      Field("waiting", &statsOut::waiting)};
  }
};

struct uriIn {
  std::string uri;
  static constexpr auto Fields() { return std::tuple{Field("uri", &uriIn::uri)}; }
};
// Result of tools that have nothing to report. A record is still needed, since AddTool infers an
// output schema from it and encodes it as structured content.
struct emptyOut {
  static constexpr auto Fields() { return std::tuple<>{}; }
};

// Shared by handlers and callbacks, and atomic so that they need no lock between them. The stats
// tool loads them one after another, so its answer is not a single snapshot: a call that lands
// while a wait is ending can see waiting already lowered and cancelled not yet raised.
std::atomic<int> cancelled{0}, rootsChanged{0}, waiting{0};

// Reports on stderr because stdout carries the protocol, where a stray line would be read as a
// message. Exit code 2 marks a failed registration, while main returns 1 for a failed run. It ends
// the whole process, so it suits startup and not a handler.
void must(qel::Status s) {
  if (!s) {
    fmt::print(stderr, "demo: {}\n", s.error().Message());
    std::exit(2);
  }
}

// Wraps one body as a result with a single contents entry; meta is attached to that entry and
// stays null unless the caller gives one.
qel::Result<mk::ReadResourceResult> text(std::string uri, std::string mime, std::string body, Json meta = nullptr) {
  return mk::ReadResourceResult{
      {mk::ResourceContents{std::move(uri), std::move(mime), std::move(body), {}, std::move(meta)}}, nullptr};
}

}  // namespace

int main() {
  mk::ServerOptions opts;
  opts.instructions = "A demo server.";
  opts.capabilities = {{"extensions", {{"io.modelcontextprotocol/ui", Json::object()}}}};
  // Only counts the notification and does not fetch the roots again; the roots tool asks the
  // client on each call.
  opts.rootsListChanged = [](mk::Session&) { ++rootsChanged; };
  opts.subscribe = [](mk::Session&, std::string_view) { return qel::Ok(); };
  opts.unsubscribe = [](mk::Session&, std::string_view) { return qel::Ok(); };
  mk::Server server({"demo", "Demo server", "1.2.3"}, opts);

  must(mk::AddTool<addIn, addOut>(
      server,
      {.name = "add",
       .description = "Adds two numbers",
       .annotations = mk::ToolAnnotations{.readOnlyHint = true, .idempotentHint = true}},
      [](mk::ToolCall&, const addIn& in) -> qel::Result<addOut> { return addOut{in.a + in.b}; }));

  // The same view URI under a nested and a flat key. Both must equal the URI of the view resource
  // registered below, or the tool points at a view that can't be read.
  Json viewMeta = {{"ui", {{"resourceUri", "ui://demo/view"}}}, {"ui/resourceUri", "ui://demo/view"}};
  must(mk::AddTool<greetIn, greetOut>(server, {.name = "greet", .description = "Greets someone", .meta = viewMeta},
                                      [](mk::ToolCall& call, const greetIn& in) -> qel::Result<greetOut> {
                                        // For name "Ada", also ["Bob", "Cy"] and excited true this
                                        // builds "Hello, Ada and Bob and Cy!". The mark is added
                                        // last so that it ends the whole greeting.
                                        std::string g = "Hello, " + in.who.name;
                                        for (const auto& a : in.also) g += " and " + a;
                                        if (in.excited) g += "!";
                                        // Must be set before returning: AddTool moves it into the
                                        // result once the handler has succeeded, and an error
                                        // return would drop it.
                                        call.ResultMeta = {{"demo/view", {{"title", g}}}};
                                        return greetOut{g};
                                      }));

  must(mk::AddTool<mk::NoArgs, emptyOut>(server, {.name = "fail", .description = "Always fails"},
                                         [](mk::ToolCall&, const mk::NoArgs&) -> qel::Result<emptyOut> {
                                           return qel::Fail("the demo failed on purpose");
                                         }));

  must(mk::AddTool<mk::NoArgs, rootsOut>(server, {.name = "roots", .description = "The client's roots"},
                                         [](mk::ToolCall& call, const mk::NoArgs&) -> qel::Result<rootsOut> {
                                           // Sends a request back to the client while this call is
                                           // still open, under the call's own context. A failure
                                           // becomes this tool's error; an empty list is a success
                                           // with no roots.
                                           auto roots = call.session.ListRoots(call.ctx);
                                           if (!roots) return std::unexpected(roots.error());
                                           rootsOut out;
                                           for (auto& r : *roots) out.roots.push_back({r.uri, r.name});
                                           return out;
                                         }));

  must(mk::AddTool<askIn, askOut>(server, {.name = "ask", .description = "Asks the user"},
                                  [](mk::ToolCall& call, const askIn& in) -> qel::Result<askOut> {
                                    auto r = call.session.Elicit(call.ctx, {in.message, in.requestedSchema});
                                    if (!r) return std::unexpected(r.error());
                                    // The user's action is passed on as it came, so the calling
                                    // client tells the outcomes apart by action and not by an
                                    // error.
                                    return askOut{r->action, r->content};
                                  }));

  must(mk::AddTool<mk::NoArgs, emptyOut>(server, {.name = "wait", .description = "Waits until cancelled"},
                                         [](mk::ToolCall& call, const mk::NoArgs&) -> qel::Result<emptyOut> {
                                           // Raised before blocking, so that a stats answer
                                           // showing waiting above 0 tells the client that the
                                           // call is under way and can be cancelled.
                                           ++waiting;
                                           // Mutex and condition variable are local and nobody
                                           // notifies them; they exist because the wait that takes
                                           // a stop token needs both.
                                           std::mutex m;
                                           std::condition_variable_any cv;
                                           std::unique_lock lk(m);
                                           // The predicate is always false, so a spurious wake-up
                                           // goes back to sleep and only a stop request or the 30
                                           // second limit ends the wait. The limit keeps a call
                                           // that is never cancelled from holding its thread for
                                           // good.
                                           bool stopped = cv.wait_for(lk, call.ctx.stop, std::chrono::seconds(30),
                                                                      [] { return false; });
                                           (void)stopped;
                                           --waiting;
                                           // Asks the token itself, so a wait that ran out of time
                                           // is not counted as cancelled. Both endings return the
                                           // same error.
                                           if (call.ctx.stop.stop_requested()) ++cancelled;
                                           return qel::Fail("stopped waiting");
                                         }));

  must(mk::AddTool<mk::NoArgs, statsOut>(server, {.name = "stats", .description = "Counters"},
                                         [](mk::ToolCall&, const mk::NoArgs&) -> qel::Result<statsOut> {
                                           return statsOut{cancelled.load(), rootsChanged.load(), waiting.load()};
                                         }));

  // The URI is announced as given, with no lookup here. Capturing server by reference relies on it
  // living in main until the run is over.
  must(mk::AddTool<uriIn, emptyOut>(server, {.name = "touch", .description = "Says a resource changed"},
                                    [&server](mk::ToolCall&, const uriIn& in) -> qel::Result<emptyOut> {
                                      server.ResourceUpdated(in.uri);
                                      return emptyOut{};
                                    }));

  must(mk::AddTool<mk::NoArgs, emptyOut>(server, {.name = "grow", .description = "Lists one more resource"},
                                         [&server](mk::ToolCall&, const mk::NoArgs&) -> qel::Result<emptyOut> {
                                           // Registers while the server is running, so a failure
                                           // is returned as the tool's error instead of going
                                           // through must, which would end the session.
                                           QEL_TRY(server.AddResource(
                                               {.uri = "demo://extra", .name = "extra", .mimeType = "text/plain"},
                                               [](mk::ResourceRead& r) { return text(r.uri, "text/plain", "more"); }));
                                           return emptyOut{};
                                         }));

  // Uses the server's own AddTool, not the typed template: arguments arrive as raw JSON, no schema
  // is inferred, and the handler fills the content list itself without structured content.
  must(server.AddTool(
      {.name = "links", .description = "Returns links and an embedded resource"},
      [](mk::ToolCall&, const Json&) -> qel::Result<mk::CallToolResult> {
        mk::CallToolResult r;
        r.content.push_back(mk::TextContent("see these"));
        r.content.push_back(
            mk::ResourceLinkContent({.uri = "demo://readme", .name = "readme", .mimeType = "text/plain"}));
        // Carries its text inside the result. Reading the same URI goes through the notes template
        // instead and gives "note inline".
        r.content.push_back(mk::EmbeddedResourceContent({"demo://notes/inline", "text/plain", "inline note"}));
        return r;
      }));

  must(server.AddResource({.uri = "demo://readme",
                           .name = "readme",
                           .title = "Read me",
                           .description = "About the demo",
                           .mimeType = "text/plain"},
                          [](mk::ResourceRead& r) { return text(r.uri, "text/plain", "This is the demo."); }));
  Json uiMeta = {{"ui", {{"prefersBorder", true}, {"csp", Json::object()}}}};
  must(server.AddResource(
      {.uri = "ui://demo/view", .name = "demo view", .mimeType = "text/html;profile=mcp-app", .meta = uiMeta},
      [uiMeta](mk::ResourceRead& r) {
        return text(r.uri, "text/html;profile=mcp-app", "<!doctype html><p>view</p>", uiMeta);
      }));
  must(server.AddResourceTemplate(
      {.uriTemplate = "demo://notes/{name}", .name = "note", .description = "A note by name", .mimeType = "text/plain"},
      [](mk::ResourceRead& r) -> qel::Result<mk::ReadResourceResult> {
        std::string name = r.uri.substr(std::string_view("demo://notes/").size());
        if (name == "missing") return std::unexpected(mk::ResourceNotFound(r.uri));
        return text(r.uri, "text/plain", "note " + name);
      }));

  must(server.AddPrompt(
      {.name = "review",
       .title = "Review",
       .description = "Review something",
       .arguments = {{"topic", "", "what to review", true}, {"tone", "", "how", false}}},
      [](mk::PromptGet& g) -> qel::Result<mk::GetPromptResult> {
        // Tests for the key first and falls back to a visible placeholder, so a missing topic
        // still gives a readable prompt. With topic "parser" and no tone the text is "Review
        // parser kindly."
        std::string topic = g.arguments.contains("topic") ? g.arguments["topic"] : "{topic}";
        std::string tone = g.arguments.contains("tone") ? g.arguments["tone"] : "kindly";
        return mk::GetPromptResult{g.name, {{"user", mk::TextContent("Review " + topic + " " + tone + ".")}}, nullptr};
      }));

  // Blocks for the whole session. The transport does not own the standard descriptors and leaves
  // them open when destroyed.
  auto st = server.Run(mk::NewStdioTransport());
  if (!st) {
    fmt::print(stderr, "demo: {}\n", st.error().Message());
    return 1;
  }
  return 0;
}
