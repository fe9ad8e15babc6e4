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
#include "functions/remote.h"

namespace qel::sheet {

// Where answers are looked up: the formula library's answer source, so that the host's answer cache serves both.
using functions::RemoteSource;

}  // namespace qel::sheet
