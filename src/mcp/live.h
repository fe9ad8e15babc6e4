#pragma once
// Live mode: the server attached to a workbook open on a person's screen. A Live is that session as the tools see
// it; it is also the one Backend of the server, so the reading and writing tools reach the live workbook through
// it unchanged. Writes go through Make, which decides whether a change becomes a suggestion for the person or is
// made at once; the tools themselves hold no state and never touch the workbook.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "mcp/mcp_internal.h"
#include "mcpkit/schema.h"
#include "mcpkit/server.h"

namespace qel::mcp {

// A change an agent asks for.
struct Making {
  std::string Label;    // the writing tool's label
  std::string Message;  // why, from the tool's message argument
  bool DryRun = false;
  WorkbookFn Fn;  // kept with the suggestion and run again on acceptance: it owns all it reads
};

// What became of it.
struct Made {
  std::vector<headless::DiffChange> Changes;  // the whole difference the change makes
  bool Applied = false;                       // the change is now in the workbook
  std::int64_t Suggestion = 0;                // the number of the suggestion made; 0 for none
  std::vector<std::string> Notices;           // news of earlier suggestions, each told once
};

// One of the agent's suggestions, as the suggestions tool lists it.
struct Suggestion {
  std::int64_t id = 0;
  std::string label, message, state;
  std::int64_t cells = 0, accepted = 0, rejected = 0;
  static constexpr auto Fields() {
    using mcpkit::Field;
    return std::tuple{Field("id", &Suggestion::id),
                      Field("label", &Suggestion::label),
                      Field("message", &Suggestion::message, "", mcpkit::OmitEmpty),
                      Field("state", &Suggestion::state, "pending, accepted, accepted in part, rejected, or undone by your undo"),
                      Field("cells", &Suggestion::cells, "the cells it sets"),
                      Field("accepted", &Suggestion::accepted, "the cells the person accepted"),
                      Field("rejected", &Suggestion::rejected, "the cells the person rejected")};
  }
};

class Live : public Backend {
 public:
  // Asks the person and waits; the context's end withdraws the question.
  virtual Result<mcpkit::ElicitResult> Ask(const Ctx& ctx, const mcpkit::ElicitRequest& req) = 0;
  // Moves the agent's pointer; where it now is, with its sheet.
  virtual Result<std::string> Focus(const Ctx& ctx, std::string_view ref) = 0;
  virtual Result<Made> Make(const Ctx& ctx, Making m) = 0;
  // Has the person's program run a notebook cell (1 for the first).
  virtual Result<std::string> RunCell(const Ctx& ctx, std::string_view notebook, std::int64_t cell) = 0;
  // What the person lets the agent change, as text.
  virtual std::string Scope() = 0;
  virtual Result<std::vector<Suggestion>> Suggestions(const Ctx& ctx) = 0;
  // Takes back the agent's own latest change; its label.
  virtual Result<std::string> Undo(const Ctx& ctx) = 0;

  // The Backend change: a Make without a message.
  Result<std::vector<headless::DiffChange>> Change(const Ctx& ctx, std::string_view label, bool dry,
                                                   const WorkbookFn& fn, diff::ChangeCut* cut = nullptr,
                                                   bool movesRows = false) override;
};

inline constexpr std::string_view kLiveSuggestionsURI = "qel://live/suggestions";

// Registers the live resource and the five live tools on the protocol server; read only, not undo and
// run_notebook_cell, which change the workbook.
void addLiveTools(mcpkit::Server& proto, std::shared_ptr<Live> live, bool readOnly);

}  // namespace qel::mcp
