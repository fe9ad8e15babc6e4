#pragma once
// Formula entries read in bulk. A file filled down a column holds the same formula a million times over,
// differing only in where its relative references point: the text of each is reduced to its shape key
// (formula/shape.h) and only the first text of a shape is parsed; every later one gets that tree moved to its
// own cell, as a copy of the cell would move it.

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "formula/formula.h"
#include "formula/ref.h"
#include "sheet/store/cell.h"

namespace qel::sheet {

class FormulaShapes {
 public:
  // The cell readEntry(text, {}, adopt, false, {}) makes of a formula entry at `at`; none when the text is no
  // "=" entry of printable ASCII, and the caller reads it the long way.
  std::optional<Result<std::optional<Cell>>> entry(std::string_view text, formula::Addr at);

  // Shapes seen, shared or not.
  std::size_t size() const { return shapes_.size(); }

 private:
  struct Shape {
    formula::Node tree;  // as parsed at `at`; none for a shape whose trees are not moved (parsed each time)
    formula::Addr at;
  };
  std::unordered_map<std::string, Shape> shapes_;
  std::string key_;
};

// Whether a tree parsed from a text with `refs` cell references can be moved to another cell of its shape and
// read as that cell's own text would: each reference of the text is one corner in the tree, and no range
// could turn over or become whole lines as it moves.
bool movableShape(const formula::Node& tree, std::int64_t refs);

}  // namespace qel::sheet
