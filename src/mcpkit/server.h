#pragma once
// An MCP server: JSON-RPC 2.0 over a Transport, the MCP lifecycle, and what a server offers a client: tools,
// resources and resource templates, prompts, resource subscriptions; and what it may ask of the client: its roots
// and elicitation (questions to the user).
//
// One Server holds what is registered; each Connect of a transport makes a Session, one client. A session's
// reader thread reads messages and answers the quick methods itself; tools/call, resources/read and prompts/get
// run on a worker thread each, so the reader keeps reading (the client's cancellations, and its answers to
// the server's own requests, arrive while a call runs). Writes are serialised. A call is cancelled by the
// client's notifications/cancelled or by Session::Close, through the stop token of its Ctx. When the input
// ends, the session stops reading, fails the requests it had sent the client, lets running calls finish and
// answer (those still running after a grace are cancelled), and ends. An ending session never waits for ever on
// a client that reads nothing: a write that makes no progress for a while is dropped, and counted.
//
// Registration may happen before or while sessions run; a change to the tools, resources or prompts is
// announced to every initialised session with the list-changed notification of its kind.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "mcpkit/schema.h"
#include "mcpkit/transport.h"

namespace qel::mcpkit {

// ---- JSON-RPC errors ----

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The JSON-RPC error an Error becomes when a handler returns it (as its Detail); without one a handler's error
// is an internal error carrying the error's message.
struct RpcError {
  int code = kInternalError;
  Json data;  // null for none
};
// An error that reaches the client with this code and data.
Error RpcFailure(int code, std::string message, Json data = nullptr);
// The answer to a resources/read that names no resource: code -32602, "Resource not found", data {"uri": uri}.
Error ResourceNotFound(std::string_view uri);


// ---- What the server offers ----

// Content items of tool results and prompt messages, as JSON.
Json TextContent(std::string_view text);
struct Resource;
struct ResourceContents;
Json ResourceLinkContent(const Resource& r);
Json EmbeddedResourceContent(const ResourceContents& c);

struct ToolAnnotations {
  std::string title;
  std::optional<bool> readOnlyHint, destructiveHint, idempotentHint, openWorldHint;
};

struct Tool {
  std::string name;
  std::string title;  // empty for none
  std::string description;
  Json inputSchema;   // an object schema; null admits any object of arguments
  Json outputSchema;  // null for none; when given, every successful result's structuredContent must pass it
  std::optional<ToolAnnotations> annotations;
  Json meta;  // the tool's _meta object, or null
};

struct CallToolResult {
  std::vector<Json> content;  // content items (TextContent, ...)
  Json structuredContent;     // null for none
  // Whether structuredContent's JSON text is the result's first text item, written when the call is answered
  // (the typed AddTool sets it).
  bool textOfStructured = false;
  bool isError = false;
  Json meta;  // the result's _meta, or null
};

class Session;

// What a handler learns of the request it serves.
struct Request {
  Ctx ctx;           // stopped when the client cancels the call or the session closes
  Session& session;  // the client that asked
  Json meta;         // the request's params._meta, or null
};

struct ToolCall : Request {
  std::string name;
  // A handler may set this to attach a _meta object to its result (the typed AddTool reads it).
  Json ResultMeta;
};

// A tool's handler. Its arguments have passed the tool's input schema. An error becomes a result marked isError
// whose text is the error's message, never a protocol error.
using ToolHandler = std::function<Result<CallToolResult>(ToolCall&, const Json& arguments)>;

struct Resource {
  std::string uri;
  std::string name;
  std::string title;
  std::string description;
  std::string mimeType;
  std::optional<std::int64_t> size;
  Json meta;  // null for none
};

struct ResourceTemplate {
  std::string uriTemplate;  // RFC 6570 with {var} and {+var} expressions
  std::string name;
  std::string title;
  std::string description;
  std::string mimeType;
  Json meta;
};

struct ResourceContents {
  std::string uri;
  std::string mimeType;
  std::string text;
  std::optional<std::string> blob;  // base64 bytes; when set, text is not sent
  Json meta;
};

struct ReadResourceResult {
  std::vector<ResourceContents> contents;
  Json meta;
};

struct ResourceRead : Request {
  std::string uri;  // as the client wrote it
};

// Reads a resource. A listed resource's reader, or the reader of the first template the URI matches; it may
// still answer ResourceNotFound.
using ResourceHandler = std::function<Result<ReadResourceResult>(ResourceRead&)>;

struct PromptArgument {
  std::string name;
  std::string title;
  std::string description;
  bool required = false;
};

struct Prompt {
  std::string name;
  std::string title;
  std::string description;
  std::vector<PromptArgument> arguments;
  Json meta;
};

struct PromptMessage {
  std::string role;  // "user" or "assistant"
  Json content;      // one content item
};

struct GetPromptResult {
  std::string description;
  std::vector<PromptMessage> messages;
  Json meta;
};

struct PromptGet : Request {
  std::string name;
  std::map<std::string, std::string> arguments;  // as the client gave them; required ones are not enforced
};

using PromptHandler = std::function<Result<GetPromptResult>(PromptGet&)>;

// ---- What the server asks of the client ----

struct Root {
  std::string uri;   // a file: URI as the client wrote it
  std::string name;  // may be empty
};

struct ElicitRequest {
  std::string message;
  Json requestedSchema;  // an object schema of flat properties; null sends an empty object schema
};

struct ElicitResult {
  std::string action;  // "accept", "decline" or "cancel"
  Json content;        // with accept, the answers by property; else null
};

// Said by a handler, on its call's thread, once the call has done what can't be taken back (a file saved): the
// call is then answered even if the client cancels it, so that the client learns what was done. Elsewhere it does
// nothing.
void Committed();

// Said by a tool's handler, on its call's thread, of a last step that only waits (a save's sync to the disk) and
// whose outcome its answer does not depend on but for failing: the answer is made meanwhile and sent once done has
// ended, and a failure of done is the answer instead, as the handler's error would be. Steps said in turn run in
// that order, each whatever the one before gave. Outside a tool's call done runs at once and its status is returned.
Status AnswerAfter(std::function<Status()> done);

// ---- Server and sessions ----

struct Implementation {
  std::string name;
  std::string title;
  std::string version;
};

struct ServerOptions {
  std::string instructions;  // empty for none
  // Merged (as a JSON merge patch) over the capabilities derived from what is registered, for extensions.
  Json capabilities;
  // Called on the reader thread when a client says its roots changed; it must not wait on the client.
  std::function<void(Session&)> rootsListChanged;
  // With both set, resources offer subscriptions: each handler decides whether a resources/subscribe or
  // unsubscribe is accepted (an error refuses it); the library keeps each session's subscriptions for
  // ResourceUpdated. They run on the reader thread.
  std::function<Status(Session&, std::string_view uri)> subscribe;
  std::function<Status(Session&, std::string_view uri)> unsubscribe;
  // The most calls one session runs at once. Past it the calls wait their turn, in order, while the session reads
  // on (the client's cancellations, its answers to the server's requests, the end of its input), so a client that
  // sends many at once has them all answered in turn. Calls waiting for the client's own answers don't count, nor
  // do cancelled calls that have not ended yet (up to as many again).
  int maxCalls = 64;
  // The most calls, and bytes of their requests, that wait for their turn; past either a request is answered
  // "Server busy" at once.
  int maxWaiting = 4096;
  std::size_t maxWaitingBytes = std::size_t{64} << 20;
  // Once the input has ended, how long running calls have to finish before they are cancelled.
  std::chrono::milliseconds endGrace{1000};
  // Once the session is ending, how long one write may wait on a client that reads nothing before its message is
  // dropped (and every later one).
  std::chrono::milliseconds endStall{1000};
  // The largest answer to one request, in bytes as sent; a larger one is replaced by an error that says so (a
  // tool's, for a tool call), so that no reply outgrows what a client reads.
  std::size_t maxReplyBytes = std::size_t{16} << 20;
};

class Server {
 public:
  Server(Implementation impl, ServerOptions opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers a tool, replacing one of the same name. Fails on an empty name or an input schema that is not an
  // object schema.
  Status AddTool(Tool tool, ToolHandler handler);
  // Adds or replaces a listed resource.
  Status AddResource(Resource resource, ResourceHandler handler);
  // Takes the resources with these URIs off the list, with one list-changed notification.
  void RemoveResources(std::span<const std::string> uris);
  // Fails on a template that does not parse or uses an expression other than {var} and {+var}.
  Status AddResourceTemplate(ResourceTemplate tmpl, ResourceHandler handler);
  Status AddPrompt(Prompt prompt, PromptHandler handler);

  // Tells every session subscribed to uri that the resource changed (notifications/resources/updated).
  void ResourceUpdated(std::string_view uri);

  // Starts a session on the transport, at once reading from it on a thread of its own. The server must outlive
  // its sessions.
  std::shared_ptr<Session> Connect(std::unique_ptr<Transport> transport);
  // Connect, then Wait: serves one client until its input ends. Fails when reading failed otherwise.
  Status Run(std::unique_ptr<Transport> transport);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class Session {
 public:
  ~Session();  // closes and waits
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A number that tells this session from the server's others.
  std::uint64_t Id() const;
  // What the client announced in initialize (null objects before).
  Json ClientCapabilities() const;
  std::string ProtocolVersion() const;

  // Asks the client for its roots (roots/list). Fails when the client did not announce the roots capability,
  // when it answers with an error, or when ctx ends first (the request is then cancelled at the client).
  Result<std::vector<Root>> ListRoots(const Ctx& ctx);
  // Asks the client to ask its user (elicitation/create). Fails like ListRoots, for the elicitation capability.
  Result<ElicitResult> Elicit(const Ctx& ctx, const ElicitRequest& req);
  // Any request to the client; its result.
  Result<Json> Call(const Ctx& ctx, std::string_view method, Json params);

  // Ends the session: stops reading, cancels running calls and fails pending requests to the client.
  void Close();
  // Returns once the session has ended and all its calls have finished. The error of a failed read, if any.
  Status Wait();
  // Waits until the session stops reading, then at most callGrace for its calls to finish: Wait's result once
  // the session has ended, nothing when calls still run (a call that never looks at its stop token).
  std::optional<Status> Wait(std::chrono::milliseconds callGrace);
  // The messages to the client that were dropped because it read nothing while the session ended.
  std::uint64_t Dropped() const;

  struct Impl;

 private:
  friend class Server;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qel::mcpkit
