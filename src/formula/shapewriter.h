#pragma once
// The writer's side of a shape key (formula/shape.h): the text of each cell of a shape, made without reading the
// key again for every cell.

#include <string>
#include <string_view>
#include <vector>

#include "formula/ref.h"

namespace qel::formula {

// A shape key taken apart once, for the many cells of one shape a file writer writes: text(at, out) appends what
// ShapeText(key, at) gives, each literal piece of it (what lies between the references that move) passed once,
// here, through `literal` (a writer escaping the text for its format), and each moving reference written in place.
// Whatever `literal` does to a piece must not depend on the text around it beyond the references' own letters,
// digits and "$".
class ShapeWriter {
 public:
  using Literal = void (*)(std::string& out, std::string_view piece);
  ShapeWriter() = default;
  ShapeWriter(std::string_view key, Literal literal);
  // The key was well formed; a malformed one gives no text, as ShapeText.
  bool ok() const { return ok_; }
  // Appends the text at `at`; false, with out in no particular state, where ShapeText of the key fails there.
  bool text(Addr at, std::string& out) const;

 private:
  // A run of text_, then (unless it is the last) one reference that moves: each part fixed or a distance.
  struct Piece {
    std::size_t from = 0, len = 0;
    bool ref = false, fixedCol = false, fixedRow = false;
    std::int64_t col = 0, row = 0;
  };
  std::string text_;  // the literal pieces as `literal` gave them, references fixed on both axes among them
  std::vector<Piece> pieces_;
  bool ok_ = false;
};

}  // namespace qel::formula
