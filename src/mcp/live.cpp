// The tools and the resource that exist only in live mode. Each handler calls one operation of the Live and copies
// its result; refusals are the Live's sentences.
#include <fmt/format.h>

#include "mcp/live.h"
#include "mcp/mcp_internal.h"
#include "mcpkit/tool.h"

namespace qel::mcp {
namespace {

using mcpkit::Embed;
using mcpkit::Field;
using mcpkit::OmitEmpty;

// Fields() is the tool's contract with the agent: it pairs each member with the name and
// description used for it, and mcpkit works from that list. A member left out of the tuple is not
// part of the tool's input or output. The other argument and result types here follow the same
// pattern.
struct focusIn {
  std::string ref;
  static constexpr auto Fields() {
    return std::tuple{
        Field("ref", &focusIn::ref, "the cell or range to point at: B7, Q3!A1:C9, a named range or a table")};
  }
};
struct focusOut {
  std::string at;
  static constexpr auto Fields() {
    return std::tuple{Field("at", &focusOut::at, "where the pointer is, with its sheet")};
  }
};
struct undoOut {
  std::string undone;
  static constexpr auto Fields() { return std::tuple{Field("undone", &undoOut::undone, "what the step undone did")}; }
};
struct askIn {
  std::string message;
  // Stays a default-constructed Json when the agent sends no schema, which is how a plain yes or
  // no question is told from one that asks for values.
  Json requestedSchema;
  static constexpr auto Fields() {
    return std::tuple{
        Field("message", &askIn::message, "the question, shown to the person"),
        Field("requestedSchema", &askIn::requestedSchema,
              "what to ask for, as an elicitation request's: an object schema of top-level string, number, integer "
              "and boolean properties, strings with enum for a choice; none for a yes or no question",
              OmitEmpty)};
  }
};
struct askOut {
  std::string action;
  Json content;
  static constexpr auto Fields() {
    return std::tuple{Field("action", &askOut::action, "accept, decline or cancel, as an elicitation's answer"),
                      Field("content", &askOut::content, "with accept, the answers by property", OmitEmpty)};
  }
};
// Shared by the suggestions tool and the suggestions resource, so a field added or renamed here
// changes both answers.
struct suggestionsOut {
  std::string scope;
  std::vector<Suggestion> suggestions;
  static constexpr auto Fields() {
    return std::tuple{Field("scope", &suggestionsOut::scope, "what the person let you change"),
                      Field("suggestions", &suggestionsOut::suggestions)};
  }
};
struct runCellIn {
  // Embedded rather than named: bookIn's own fields stand beside notebook and cell in the
  // arguments, not under a "book" key.
  bookIn book;
  std::string notebook;
  // Counted from 1, so the initial 0 names no cell. The handler passes the number on unchanged,
  // with no shift to a zero-based index.
  std::int64_t cell = 0;
  static constexpr auto Fields() {
    return std::tuple{Embed(&runCellIn::book), Field("notebook", &runCellIn::notebook, "the notebook tab's name"),
                      Field("cell", &runCellIn::cell, "the cell's number, 1 for the first, as describe lists them")};
  }
};
struct liveRunOut {
  std::string status;
  static constexpr auto Fields() { return std::tuple{Field("status", &liveRunOut::status)}; }
};

// An empty optional leaves that hint unstated, which differs from false; openWorld must always be
// given. The arguments go by position: undo's (nullopt, true, nullopt, false) says destructive and
// not open world, and nothing about read only or idempotent.
mcpkit::ToolAnnotations hints(std::optional<bool> readOnly, std::optional<bool> destructive,
                              std::optional<bool> idempotent, bool openWorld) {
  mcpkit::ToolAnnotations a;
  a.readOnlyHint = readOnly;
  a.destructiveHint = destructive;
  a.idempotentHint = idempotent;
  a.openWorldHint = openWorld;
  return a;
}

// In and Out are named by the caller because they select the Fields() lists; F is deduced from the
// lambda.
template <typename In, typename Out, typename F>
void liveTool(mcpkit::Server& proto, std::string name, std::string description, mcpkit::ToolAnnotations a,
              F handler) {
  mcpkit::Tool t;
  // Copied, not moved, because the failure message below still needs the name after t has been
  // moved away.
  t.name = name;
  t.description = std::move(description);
  t.annotations = std::move(a);
  auto st = mcpkit::AddTool<In, Out>(proto, std::move(t), std::move(handler));
  // A tool that can't be registered stops the process at startup instead of leaving a server that
  // lacks it.
  if (!st) {
    fmt::print(stderr, "qel: the tool {} can't be registered: {}\n", name, st.error().Message());
    std::abort();
  }
}

// The one source for both the tool and the resource, which keeps their answers alike. An error
// from Suggestions is returned before Scope is asked.
Result<suggestionsOut> listed(Live& live, const Ctx& ctx) {
  suggestionsOut out;
  auto s = live.Suggestions(ctx);
  QEL_TRY(s);
  out.suggestions = std::move(*s);
  out.scope = live.Scope();
  return out;
}

}  // namespace

// Runs fn through Make and returns only the list of changes. The last parameter is unnamed because
// this implementation ignores it.
Result<std::vector<headless::DiffChange>> Live::Change(const Ctx& ctx, std::string_view label, bool dry,
                                                       const WorkbookFn& fn, diff::ChangeCut* cut, bool) {
  auto made = Make(ctx, Making{std::string(label), "", dry, fn});
  QEL_TRY(made);
  // The cut comes after Make, so it shortens the list reported and not what fn did. A null cut
  // returns the list whole.
  if (cut) diff::CutChanges(made->Changes, *cut);
  return std::move(made->Changes);
}

// Every handler captures the shared_ptr by value, so the Live stays alive as long as any handler
// does. Read only leaves the resource, focus, ask and suggestions; otherwise undo and
// run_notebook_cell are added.
void addLiveTools(mcpkit::Server& proto, std::shared_ptr<Live> live, bool readOnly) {
  (void)proto.AddResource(
      mcpkit::Resource{std::string(kLiveSuggestionsURI), "suggestions", "",
                       "Your suggestions and what became of each, as the suggestions tool lists them; subscribe to "
                       "hear when the person settles one",
                       "application/json", std::nullopt, nullptr},
      [live](mcpkit::ResourceRead& r) -> Result<mcpkit::ReadResourceResult> {
        auto out = listed(*live, r.ctx);
        QEL_TRY(out);
        mcpkit::ReadResourceResult res;
        // The contents carry the same URI constant the resource is registered under, with the
        // encoded result as JSON text.
        res.contents.push_back(mcpkit::ResourceContents{std::string(kLiveSuggestionsURI), "application/json",
                                                        mcpkit::Encode(*out).dump(), std::nullopt, nullptr});
        return res;
      });

  liveTool<focusIn, focusOut>(
      proto, "focus",
      "Move your pointer to a cell or range, where the person sees it with your name, to show where you're working.",
      hints(std::nullopt, std::nullopt, true, false),
      [live](mcpkit::ToolCall& call, const focusIn& in) -> Result<focusOut> {
        auto at = live->Focus(call.ctx, in.ref);
        QEL_TRY(at);
        return focusOut{std::move(*at)};
      });
  // Read only, the agent changes nothing: it is offered nothing that would.
  if (!readOnly) {
    liveTool<mcpkit::NoArgs, undoOut>(
        proto, "undo",
        "Take back your own latest change that was made (accepted, or made directly), as Edit > Undo does for the "
        "person: never theirs.",
        hints(std::nullopt, true, std::nullopt, false),
        [live](mcpkit::ToolCall& call, const mcpkit::NoArgs&) -> Result<undoOut> {
          auto label = live->Undo(call.ctx);
          QEL_TRY(label);
          return undoOut{std::move(*label)};
        });
  }
  liveTool<askIn, askOut>(
      proto, "ask",
      "Ask the person a question on their screen and wait for the answer: yes or no, a choice, or values, as an "
      "elicitation request asks. Use it before a change they might not expect (\"Overwrite B2:B40?\").",
      hints(true, std::nullopt, std::nullopt, false),
      [live](mcpkit::ToolCall& call, const askIn& in) -> Result<askOut> {
        // The arguments are const, so message and schema are copied into the request.
        auto got = live->Ask(call.ctx, mcpkit::ElicitRequest{in.message, in.requestedSchema});
        QEL_TRY(got);
        // Decline and cancel are ordinary results told by action, not errors; only a failure of
        // Ask itself returns through QEL_TRY.
        return askOut{std::move(got->action), std::move(got->content)};
      });
  liveTool<mcpkit::NoArgs, suggestionsOut>(
      proto, "suggestions",
      "Your suggestions and what became of each: pending, accepted, accepted in part or rejected, with how many "
      "cells; and what the person let you change.",
      hints(true, std::nullopt, true, false),
      [live](mcpkit::ToolCall& call, const mcpkit::NoArgs&) -> Result<suggestionsOut> {
        return listed(*live, call.ctx);
      });
  // Whatever is registered below this line is missing in read only mode, so a tool meant for both
  // modes belongs above it.
  if (readOnly) return;
  liveTool<runCellIn, liveRunOut>(
      proto, "run_notebook_cell",
      "Have the person's session run a notebook tab's code cell with nushell, once they allow it: its output arrives "
      "in the workbook as when they run it, to read with describe or read_range.",
      hints(std::nullopt, false, std::nullopt, true),
      [live](mcpkit::ToolCall& call, const runCellIn& in) -> Result<liveRunOut> {
        // The path names the workbook as every tool's does; the live session has only the one.
        auto status = live->RunCell(call.ctx, in.notebook, in.cell);
        QEL_TRY(status);
        // Carries just the status RunCell gave; the cell's output is read from the workbook with
        // other tools.
        return liveRunOut{std::move(*status)};
      });
}

}  // namespace qel::mcp
