#pragma once
// Tools over records: one registration, generic over the argument and result records, infers both schemas
// (unless the definition brings its own), decodes the arguments, and returns the result record as the result's
// structured content and as its JSON text.

#include <utility>

#include "mcpkit/schema.h"
#include "mcpkit/server.h"

namespace qel::mcpkit {

// The argument record of a tool that takes none: an empty object.
struct NoArgs {
  static constexpr auto Fields() { return std::tuple<>{}; }
};

// Registers a tool whose handler is `Result<Out>(ToolCall&, const In&)`. The handler may set call.ResultMeta to
// give the result a _meta object. Its error becomes the tool's error result.
template <typename In, typename Out, typename F>
Status AddTool(Server& server, Tool tool, F handler) {
  if (tool.inputSchema.is_null()) tool.inputSchema = SchemaOf<In>();
  if (tool.outputSchema.is_null()) tool.outputSchema = SchemaOf<Out>();
  return server.AddTool(
      std::move(tool), [h = std::move(handler)](ToolCall& call, const Json& args) -> Result<CallToolResult> {
        In in{};
        if (auto s = Decode(args, in); !s) return FailWrap(s.error(), "arguments: ");
        Result<Out> out = h(call, std::as_const(in));
        if (!out) return std::unexpected(std::move(out.error()));
        CallToolResult r;
        r.structuredContent = Encode(std::move(*out));
        r.textOfStructured = true;
        r.meta = std::move(call.ResultMeta);
        return r;
      });
}

}  // namespace qel::mcpkit
