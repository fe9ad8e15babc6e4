#pragma once
// Where the changes and questions of attached agents wait for the person: one board per room, kept among the
// room's shared values under "agents". A suggestion is an agent's proposal (worked out on a private copy of the
// workbook) with a state for each cell it sets; an ask is a question put to the person, the agent's own or a
// request for permission. The board also holds what the person allows agents: the scope, direct edits, and the
// permissions granted for the session.
//
// The board has no lock of its own: it is read and changed only inside a seat's turn, under the room's mutex.
// The one thing that leaves the turn is an ask's reply queue, which the waiting agent reads outside it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "cowork/scope.h"
#include "mcpkit/schema.h"
#include "sheet/edit/proposal.h"

namespace qel::sheet {
class Workbook;
}

namespace qel::cowork {

using mcpkit::Json;

enum CellState { CellPending = 0, CellAccepted = 1, CellRejected = 2 };

struct Suggestion {
  std::int64_t ID = 0;
  std::int64_t Author = 0;  // the agent's seat id
  std::string Agent;
  int Color = 0;
  std::string Message;
  std::chrono::system_clock::time_point At{};
  sheet::Proposal Proposal;
  // One per proposed cell, or a single one for a proposal that does more than set cells or sets none.
  std::vector<CellState> States;
  std::string Failed;  // why the last acceptance failed
  bool reported = false;
  std::uint64_t step = 0;  // the logged operation of the undo step its acceptance filed; 0 for none
  bool Undone = false;     // its agent took that step back

  bool Pending() const;
  std::int64_t Count(CellState s) const;
  // "pending", "accepted", "accepted in part", "rejected" or, once its agent took it back, "undone".
  std::string Outcome() const;
  // "Suggestion %d (%s) was %s", with the part count and a failure when there are.
  std::string Notice() const;
  // The state that covers proposed cell i.
  CellState StateOf(std::size_t i) const;
  bool single() const { return Proposal.Whole() || Proposal.Cells.empty(); }
};

enum FieldKind { FieldText = 0, FieldNumber = 1, FieldInteger = 2, FieldBool = 3, FieldChoice = 4 };

struct Field {
  std::string Name, Title, Description;
  FieldKind Kind = FieldText;
  std::vector<std::string> Choices, Labels;
  bool Required = false;

  std::string Label() const { return Title.empty() ? Name : Title; }
  std::string ChoiceLabel(std::size_t i) const;
  // A number for a number field ("%s takes a number"), a whole number for an integer field ("%s takes a whole
  // number"), the text unchanged otherwise.
  Result<Json> Parse(std::string_view text) const;
};

// The fields of an elicitation's requested schema: required ones first, each group by name.
Result<std::vector<Field>> Fields(const Json& schema);

struct Answer {
  std::string Action;  // "accept", "decline" or "cancel"
  Json Content;        // with accept, the answers by field name
  bool Always = false; // a permission holds for the rest of the session
};

enum AskKind { AskQuestion = 0, AskGrant = 1 };

struct Ask {
  std::int64_t ID = 0;
  std::int64_t Author = 0;
  std::string Agent;
  int Color = 0;
  AskKind Kind = AskQuestion;
  std::string Message;
  std::vector<cowork::Field> Fields;
  std::string Grant;  // "wek" or "notebooks", for a permission
  std::shared_ptr<Chan<Answer>> reply = std::make_shared<Chan<Answer>>(1);
  std::int64_t taken = 0;  // the seat whose screen shows it
  bool done = false;

  Chan<Answer>& Reply() { return *reply; }
  bool Done() const { return done; }
};

// A question from an elicitation request: "ask needs a message: the question shown to the person" for an empty
// one, and the schema's refusals.
Result<std::shared_ptr<Ask>> NewAsk(std::string_view message, const Json& schema);

struct Grants {
  bool Notebooks = false;  // agents run notebook cells without asking
  bool WEK = false;        // direct edits may enter formulas that ask the judgement service
};

// The logged operation of the author's newest undo step; 0 for none.
std::uint64_t newestStep(const sheet::Workbook& wb, std::int64_t author);

class Board {
 public:
  cowork::Scope Scope;
  bool Direct = false;
  cowork::Grants Grants;
  std::int64_t Host = 0;  // the seat of the person who invited; 0 for none
  // The seat that follows the room's links trusts the workbook (its person answered "Follow them"): agents' copies
  // follow its links out of its folder as that screen does, also where no mark of this computer could be written.
  bool Follow = false;

  // --- Suggestions ---
  std::int64_t Add(Suggestion s);
  Suggestion* Get(std::int64_t id);
  std::vector<Suggestion*> Of(std::int64_t author);
  std::vector<Suggestion*> Pending();
  // That author's settled suggestions not yet reported, marked reported now.
  std::vector<Suggestion*> Resolved(std::int64_t author);
  struct Hit {
    Suggestion* s = nullptr;
    std::size_t cell = 0;
  };
  // The newest pending suggestion of that cell (sheet names compared exactly).
  std::optional<Hit> At(std::string_view sheet, formula::Addr a);
  // Without cells the whole suggestion. Accept applies the picked cells to wb as the agent's step.
  Status Accept(sheet::Workbook& wb, std::int64_t id, const std::optional<std::vector<std::int64_t>>& cells);
  // The agent took back the undo step of that logged operation (newestStep gave it): the suggestion whose acceptance
  // filed it is undone.
  void Undone(std::uint64_t step);
  Status Reject(std::int64_t id, const std::optional<std::vector<std::int64_t>>& cells);

  // --- Asks ---
  void AddAsk(std::shared_ptr<Ask> a);
  // The ask the person at seat should see next; present tells whether a seat is still in the room.
  std::shared_ptr<Ask> NextAsk(std::int64_t seat, const std::function<bool(std::int64_t)>& present);
  void Answer(Ask& a, cowork::Answer ans);
  void Withdraw(Ask& a);
  std::vector<std::shared_ptr<Ask>> Asks() const { return asks_; }

 private:
  std::vector<std::size_t> picked(const Suggestion& s, const std::optional<std::vector<std::int64_t>>& cells) const;
  Suggestion* waiting(std::int64_t id);

  std::deque<Suggestion> list_;
  std::int64_t next_ = 0;
  std::vector<std::shared_ptr<Ask>> asks_;
  std::int64_t nextAsk_ = 0;
};

}  // namespace qel::cowork
