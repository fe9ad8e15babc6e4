// Any bytes as a client's stream of JSON-RPC messages to a server with a tool, a resource template and a prompt:
// every line gets its answer or is dropped, and the session ends when the input does; never a crash, a hang or a
// leak.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mcpkit/server.h"
#include "mcpkit/tool.h"
#include "mcpkit/transport.h"

namespace mk = qel::mcpkit;

namespace {

mk::Server& server() {
  static mk::Server* s = [] {
    auto* srv = new mk::Server({"fuzz", "", "1"}, {});
    mk::Tool echo{.name = "echo"};
    echo.inputSchema = {{"type", "object"},
                        {"properties", {{"text", {{"type", "string"}}}, {"n", {{"type", "integer"}}}}},
                        {"required", {"text"}}};
    if (!srv->AddTool(echo, [](mk::ToolCall&, const mk::Json& args) -> qel::Result<mk::CallToolResult> {
          mk::CallToolResult r;
          r.content.push_back({{"type", "text"}, {"text", args.value("text", "")}});
          return r;
        }))
      std::abort();
    if (!srv->AddResourceTemplate({.uriTemplate = "t://{x}", .name = "t"},
                                  [](mk::ResourceRead& r) -> qel::Result<mk::ReadResourceResult> {
                                    return mk::ReadResourceResult{{{r.uri, "text/plain", "x", {}, nullptr}}, nullptr};
                                  }))
      std::abort();
    if (!srv->AddPrompt({.name = "p"}, [](mk::PromptGet&) -> qel::Result<mk::GetPromptResult> { return {}; }))
      std::abort();
    return srv;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int none = open("/dev/null", O_RDWR);
  if (none < 0) std::abort();
  mk::StreamOptions o;
  o.buffered.assign(reinterpret_cast<const char*>(data), size);
  o.maxMessageBytes = 1 << 16;
  (void)server().Run(mk::NewStreamTransport(none, none, o));
  return 0;
}
