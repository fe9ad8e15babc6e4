#pragma once
// Formula entries read in bulk. A file filled down a column holds the same formula a million times over,
// differing only in where its relative references point: the text of each is reduced to its shape key
// (formula/shape.h) and only the first text of a shape is parsed; every later one gets that tree moved to its
// own cell, as a copy of the cell would move it.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "formula/formula.h"
#include "formula/ref.h"
#include "formula/shape.h"
#include "sheet/store/cell.h"

namespace qel::sheet {

class FormulaShapes {
 public:
  // Reads a formula entry at `at` into out as readEntry(text, {}, adopt, false, {}) would, built in place since
  // a bulk read moves millions of them; gives none, leaving out alone, when the text is no "=" entry of
  // printable ASCII, and the caller reads it the long way; else the syntax error or Ok.
  std::optional<Status> read(std::string_view text, formula::Addr at, std::optional<Cell>& out);

  // Shapes seen, shared or not.
  std::size_t size() const { return shapes_.size(); }

 private:
  struct Shape {
    formula::Node tree;  // as parsed at `at`; none for a shape whose trees are not moved (parsed each time)
    formula::Addr at;
    // The code of the tree, which holds at every cell of a shape with derived lists; those cells share the
    // tree too instead of a tree each.
    std::shared_ptr<const formula::Code> code;
    // What setExpr derives from the tree at `at`, and for each reference (refs, then ranges, then xrefs) which
    // axes move with the cell (1 the column, 2 the row); unused when `derived` is false.
    InPlaceList<formula::Addr> refs;
    RareList<formula::Rect> ranges;
    RareList<XRef> xrefs;
    RareList<std::string> names;
    std::vector<std::uint8_t> moves;
    bool Volatile = false;
    bool derived = false;
    formula::ShapePattern pattern;  // the key taken apart, for the texts read after the first
  };
  // Fills the shape's derived lists from the cell parsed at its origin, when a probe move shows each
  // reference's axes.
  static void learn(Shape& sh, const Cell& c);
  // Parses a text whose key (key_) is of no shape seen yet, and keeps its shape.
  template <typename Parsed>
  Status readNew(formula::Addr at, std::int64_t refs, std::optional<Cell>& out, Parsed& parsed);
  std::unordered_map<std::string, Shape> shapes_;
  // The shape the last text read in a column was of, checked first (elements of the map stay where they are).
  struct Seen {
    std::int64_t col = 0;
    std::pair<const std::string, Shape>* shape = nullptr;
  };
  std::array<Seen, 16> lastIn_{};
  std::string key_;
};

// Whether a tree parsed from a text with `refs` cell references can be moved to another cell of its shape and
// read as that cell's own text would: each reference of the text is one corner in the tree, and no range
// could turn over or become whole lines as it moves.
bool movableShape(const formula::Node& tree, std::int64_t refs);

}  // namespace qel::sheet
