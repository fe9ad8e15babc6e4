#pragma once
// The agents' tools over an open workbook: Filter puts an autofilter on a range and sets its columns' criteria
// (each sheet operation its own undo step), Find searches sheets for matching cells, Evaluate enters a formula as
// one step "evaluate" and reads back what it gives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "headless/read.h"
#include "headless/value.h"

namespace qel::sheet {
class Workbook;
}

namespace qel::headless {

// "column", "condition", "value", "hide".
struct FilterColumn {
  std::string Column, Condition, Value;
  std::vector<std::string> Hide;
};
Status Filter(sheet::Workbook& wb, std::string_view ref, const std::vector<FilterColumn>& cols, bool remove);

// "ref", "match_case", "whole_cell", "regex", "in_formulas", "limit".
struct FindOptions {
  std::string Ref;
  bool MatchCase = false, WholeCell = false, Regex = false, InFormulas = false;
  std::int64_t Limit = 0;  // 100 when 0 or below
};
// "cell", "text", "input".
struct Match {
  std::string Cell, Text, Input;
};
// "matches", "total".
struct Found {
  std::vector<Match> Matches;
  std::int64_t Total = 0;
  // Why some sheets were not searched: the tabs of linked sources, whose rows are their files'.
  std::vector<std::string> Notes;
};
Result<Found> Find(const sheet::Workbook& wb, std::string_view query, const FindOptions& o);
std::string JSON(const Found& f);

// "cell", "value", "text", "error", "spill" (left out when absent).
struct Evaluated {
  std::string Cell;
  headless::Value Value;
  std::string Text;
  std::string Error;
  std::optional<Range> Spill;
};
// The formula (a "=" added when missing) typed into the cell, or below the active sheet's data when cell is empty.
// On failure the Evaluated holds only Cell, when known.
std::pair<Evaluated, Status> Evaluate(sheet::Workbook& wb, std::string_view formula, std::string_view cell);
std::string JSON(const Evaluated& e);

}  // namespace qel::headless
