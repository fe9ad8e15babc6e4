#pragma once
// Step evaluation: how a formula reached its result. A formula is evaluated once while the values of chosen
// sub-expressions are recorded, each the first time it is evaluated; a sub-expression never evaluated (the branch
// of an IF not taken) stays unreached. The formula stepper chooses the sub-expressions by path and later shows the
// formula with a part's value in its place through ReplaceAt.
//
// A path is the list of child indexes from the root to one node:
//   Call        the argument index
//   Invoke      0 the called expression, k ≥ 1 argument k − 1
//   Binary      0 the left operand, any other the right
//   Unary       any index the operand
//   Array       the element's position counted row by row
// A rewritten operator of the exact-decimal mode is numbered as the operator it replaces, so a path taken on the
// stored tree names the same sub-expression in the rewritten one.

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "functions/eval.h"

namespace qel::functions {

// What was recorded for one sub-expression.
struct Part {
  value::Value Value;    // the value of its first evaluation
  ArrayRef Array;        // a preview of the array it gave, when it gave one
  bool Lambda = false;   // it gave a function value
  bool Reached = false;  // it was evaluated at least once
};

using Path = std::vector<std::int64_t>;

// Evaluates tree once at a (a whole-cell formula, arrays allowed) on r and records one Part per path, in order.
// Only operators, calls and invocations are recorded: a path to any other node, past the children of a node, or
// repeating an earlier path leaves its part unreached. The top Part is the result, with the preview of the array
// the evaluation left to spill. The tree is only read.
std::pair<Part, std::vector<Part>> EvalParts(const Node& tree, std::span<const Path> paths, Reader& r, Addr a);

// A copy of tree with the node at path replaced by f of it (the root for an empty path). Nodes off the path are
// shared; a path past the children of a node leaves the tree as it is and f is not called.
Node ReplaceAt(const Node& tree, std::span<const std::int64_t> path, const std::function<Node(const Node&)>& f);

// A copy of n with child i replaced by f of it (numbering above); n itself when it has no such child.
Node withChild(const Node& n, std::int64_t i, const std::function<Node(const Node&)>& f);

// The top-left 8 × 8 entries of a, with a's full size and fill.
ArrayRef preview(const Array& a);

}  // namespace qel::functions
