#pragma once
// A judgement question made by a formula, its answer, and the source through which the evaluator looks answers
// up. These records belong with the function library, which makes the calls; they live here until that package
// exists, with no dependency beyond src/base so that they can move there as they are.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qel::wek {

// One cell's value as a state: a number, a text (the empty text for a blank cell) or a logical value.
using Scalar = std::variant<double, std::string, bool>;
// The rows of a range, each a list of cell values in column order.
using Rows = std::vector<std::vector<Scalar>>;
// What a question is about: one value, or the rows of a range.
using CallState = std::variant<double, std::string, bool, Rows>;
// What yes means and what no means; either may be empty.
using YesNo = std::pair<std::string, std::string>;
// Per kind: noul a YesNo, choice a map from label to description, score the level texts (level 0 first).
using CallCriteria = std::variant<std::monostate, YesNo, std::map<std::string, std::string>, std::vector<std::string>>;

struct RemoteCall {
  std::string Kind;  // "noul", "choice" or "score"
  CallState State;
  std::string Instructions;  // trimmed, never empty
  CallCriteria Criteria;

  // The canonical key: equal exactly when kind, instructions, state and criteria are equal. The kind and the
  // instructions are length-prefixed ("4:noul3:abc"), then the state and the criteria by shape: "n" nothing,
  // "f" shortest number ";", "s" text, "T"/"F", "l" level texts, "p" yes/no pair, "m" map in key order, "r" rows of
  // "a" value lists. A noul call about 5 asking abc with no meanings has the key 4:noul3:abcf5;p0:0:.
  std::string Key() const;

  bool operator==(const RemoteCall&) const = default;
};

struct RemoteAnswer {
  double Noul = 0;  // likelihood of yes
  std::string Choice;
  double Score = 0;
  double Confidence = 0;
  std::string Failed;  // non-empty when the call failed: the reason
};

// Where the evaluator finds judgement answers. Lookup never waits for the service: it gives the answer stored
// under the call's key (a failed one included), or nothing, in which case the source queues the call once.
class RemoteSource {
 public:
  virtual ~RemoteSource() = default;
  virtual std::optional<RemoteAnswer> Lookup(const RemoteCall& call) = 0;
};

}  // namespace qel::wek
