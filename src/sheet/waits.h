#pragma once
// Judgement waits. Formulas never wait for the judgement service: a judgement function asks the workbook (Ask of
// its reader), which looks the question up in the answer source the host installed. An answer there is used at
// once; a missing one shows "Loading…" and files the cell under the question's key. When the host has fetched
// answers it calls RecalcAnswered with the questions, and exactly the cells that waited for them recalculate.
// Without a source installed every judgement function shows "#N/A".
//
// Hosts use Workbook::SetRemote, Sheet::RemoteCalls (which questions a cell makes, so that they can be fetched)
// and Workbook::RecalcAnswered.

#include <optional>
#include <string>

#include "functions/eval.h"

namespace qel::sheet {

// Where answers are looked up. Lookup returns at once: on a miss the source only queues the question.
class RemoteSource {
 public:
  virtual ~RemoteSource() = default;
  virtual std::optional<functions::RemoteAnswer> Lookup(const functions::RemoteCall& call) = 0;
};

// The canonical text of a question, equal exactly for equal questions: the kind and the instructions
// length-prefixed, then the state and the criteria by shape ("n" nothing, "f" number ";", "s" length-prefixed
// text, "T"/"F", "l" list of n entries, "m" map of n length-prefixed keys and values).
std::string remoteKey(const functions::RemoteCall& call);

}  // namespace qel::sheet
